#pragma once

// The output report entries of a host command: one usage object per output
// report id, built at construction or sign-on and released at sign-off. A
// sign-off may run on another thread than a button write (the notification
// thread detaches an unplugged device while the application rings), so an
// entry is only ever used inside withEntry, under the list's mutex, and
// release waits for that use to end. No command lock is taken while the
// mutex is held.

#include "devicecore/logwriter/log_writer.h"

#include <cstdint>
#include <mutex>
#include <vector>

struct IDeviceUsage;
class ICapabilities;

namespace KRVDeviceCore {

class OutputReportEntries {
public:
    OutputReportEntries() = default;
    ~OutputReportEntries();
    OutputReportEntries(const OutputReportEntries&) = delete;
    OutputReportEntries& operator=(const OutputReportEntries&) = delete;

    // Takes over the usage object; entries of one id are kept in order and the first serves.
    void add(uint8_t reportId, IDeviceUsage* usage);
    // Releases every usage object, after any use in progress has ended.
    void releaseAll();
    // Calls `use` with the first entry of the id, or null when there is none,
    // and returns what it returns; the entry stays while `use` runs.
    template <class Use>
    auto withEntry(uint8_t reportId, Use&& use) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return use(findLocked(reportId));
    }
    // As withEntry, found as the owner's lookup operation finds it: that
    // operation's "entry" and "exit" lines (`lookup`, its qualified name) are
    // written as a call of it writes them, before `use` runs.
    template <class Use>
    auto withEntry(uint8_t reportId, const char* lookup, Use&& use) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        IDeviceUsage* entry = nullptr;
        {
            LogWriterScope scope(lookup, kLoggerDeviceManager);
            entry = findLocked(reportId);
        }
        return use(entry);
    }
    // The first entry of the id, or null. Valid only until the next release:
    // a caller that writes through it uses withEntry instead.
    IDeviceUsage* find(uint8_t reportId) const;

private:
    struct Entry {
        uint8_t reportId;
        IDeviceUsage* usage; // owned
    };
    IDeviceUsage* findLocked(uint8_t reportId) const;

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The report id of an output usage: the first button record of the page and
// usage, else the first value record that is not a range. False when none
// names it (or there are no capabilities). Writes no line: the traced lookup
// is each command's getReportIdForOutputUsage.
bool outputReportIdOf(ICapabilities* capabilities, uint16_t usagePage, uint16_t usage, uint8_t* reportId);

} // namespace KRVDeviceCore
