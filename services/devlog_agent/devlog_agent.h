#pragma once

// devlog_agent's work with the VEXA device: JSON requests over HID feature
// report 5, the system log stored as a "vexalog-<time>-<serial>.zip" file in
// the log folder (kept below a size limit), and the device's software
// version. Every diagnostic goes to the output stream given.

#include "platform/text/escaping_stream.h"
#include "services/devlog_agent/hid_api.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace devlog {

inline constexpr uint16_t kVexaVendorId = 0x095D;
// What a verb says, on standard output and in its line on standard error,
// when no VEXA interface is attached.
inline constexpr char kNoDeviceFound[] = "no VEXA device found";
inline constexpr uint16_t kVexaProductId = 0x9160;
inline constexpr uint16_t kVexaUsagePage = 0xFFA0;
inline constexpr size_t kReportBufferSize = 2048;
inline constexpr uint64_t kLogFolderLimit = 100000000;

inline constexpr const char* kDeviceInfoRequest = R"({"type":"GET","url":"device_info","msg-id":"2"})";
inline constexpr const char* kSystemLogRequest = R"({"type":"GET","url":"system_log","msg-id":"1"})";

// The agent's waits, so that a test runs them in virtual time.
class Waits {
public:
    virtual ~Waits() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Sleeps `duration`, or less once the service is asked to stop: true
    // when the whole duration passed, false when a stop cut it short.
    virtual bool sleepFor(std::chrono::microseconds duration) = 0;
};
// Real time: the steady clock and the services' one stoppable wait
// (platform::service::sleepUnlessStopped), a plain sleep outside the service.
std::shared_ptr<Waits> realWaits();

struct Settings {
    std::filesystem::path logFolder = "/opt/tova/log";
    uint64_t logFolderLimit = kLogFolderLimit;
    // How long one response may take in all before the reading gives up.
    std::chrono::milliseconds responseLimit{60000};
    // Seconds since 1970 for the log file name.
    std::function<int64_t()> epochSeconds;
    std::shared_ptr<Waits> waits;
    // Stores the software version ("TOVA VEXA"); false when it could not.
    std::function<bool(const std::string& version)> storeVersion;
    // Test seam: runs in a prune between the listing and the first removal.
    std::function<void()> betweenListingAndRemoval;
    // True once the program is asked to stop: a wait for the device's answer
    // ends then, storing nothing. Unset: no stop comes.
    std::function<bool()> stopRequested;
};

// The request report: id 5, used length, flags 0x38, text length, body length 0.
std::vector<uint8_t> buildRequest(const std::string& text);

// In a log file name, every character outside [A-Za-z0-9_-] becomes '_'.
std::string safeFileNamePart(const std::wstring& serial);

class Agent {
public:
    Agent(HidApi& hid, Settings settings, std::ostream& out);

    // Reads the system log into a new log file in a log folder that no one
    // but root (or this user) can change (made, 0700, when it is missing),
    // holding the device's update lock meanwhile: a device another collection,
    // a dev-version or an update holds is left alone. The log file is private
    // (0600) from its creation. The answer goes to a temporary file of the
    // folder, which the collection holds an flock of while it writes; the
    // temporary files of collections that ended without finishing (killed)
    // are removed first. The answer takes its name only once it is a whole
    // zip archive;
    // the name is never one that exists already: a taken name gets a random
    // suffix before ".zip". Whatever fails, no file stays behind. 0, or -1
    // when the device was not found, could not be locked or opened, or the
    // request not sent. `serial` receives the device's serial number.
    int collectLog(uint16_t vendorId, uint16_t productId, std::string& serial);
    // True once collectLog stored a log file.
    bool storedLog() const { return storedLog_; }
    // Why the last collectLog stored no log: the device could not be locked
    // or opened, its answer broke off or was no whole zip archive, or the
    // log folder could not be made, trusted or written; empty when a log was
    // stored, and when no device was found.
    const std::string& storeFailure() const { return storeFailure_; }
    // Removes this program's own logs (isOwnLogName) in name order while they
    // hold more than the limit: only directly in the log folder, which must
    // pass the same trust check, and by its descriptor. The unfinished logs
    // of collections that ended (forEachEndedPart) count too and are removed
    // first. Other files, sub-folders and links are neither counted nor
    // touched.
    void pruneLogFolder();
    // The device's software version ("0" when its answer has no "version_sw"),
    // stored through the settings; nothing when no JSON object came. The
    // device's update lock is held while it is asked, as collectLog holds it:
    // a held device is refused at once (failure() names the holder).
    std::optional<std::string> devVersion();
    // The version devVersion read and could not store; nothing when it was
    // stored (or none was read).
    const std::optional<std::string>& unstoredVersion() const { return unstoredVersion_; }
    // Why the last devVersion gave no version (the device held or refused,
    // its answer incomplete); empty when it gave one, and when no device was
    // found.
    const std::string& failure() const { return failure_; }
    // The last request found no VEXA interface to open.
    bool noDevice() const { return noDevice_; }

private:
    enum class Request { DeviceInfo, SystemLog };
    struct Opened {
        std::unique_ptr<platform::hid::DeviceLock> lock; // released after the device is closed
        std::unique_ptr<HidDevice> device;
        std::wstring serial;
    };
    // With `lock`, the device's update lock is taken before it is opened.
    // Nothing when that fails, `failure_` saying why (empty for no device).
    std::optional<Opened> openDevice(uint16_t vendorId, uint16_t productId, Request request, bool lock = false);
    // Reads chunks until the last; the body (device information) or false,
    // `failure_` saying why.
    bool readResponse(HidDevice& device, Request request, std::vector<uint8_t>* body, std::FILE* file);
    // Writes the log answer into a temporary file of the log folder and
    // renames it into place when it is a whole zip archive; false, with
    // `storeFailure_` set and nothing left behind, otherwise.
    bool storeLog(HidDevice& device, const std::string& serial);

    HidApi& hid_;
    Settings settings_;
    // Device strings (its path, its version) reach the console escaped.
    platform::text::EscapingStream out_;
    bool storedLog_ = false;
    std::string storeFailure_;
    std::string failure_;
    bool noDevice_ = false;
    std::optional<std::string> unstoredVersion_;
};

// A name collectLog gives its logs: "vexalog-<seconds>-<serial>.zip", the
// serial possibly followed by "-" and random letters.
bool isOwnLogName(const std::string& name);
// A name collectLog gives a log while it is written: "." + the log's name with
// ".part" for ".zip".
bool isOwnPartName(const std::string& name);

// The temporary files (isOwnPartName) directly in the log folder `folder`
// whose collection has ended: no process holds their flock. Each is passed
// to `ended` with its size while this process holds its flock and the folder
// is kept from new temporary files, so that `ended` may remove it (by name
// through `folder`) with no writer left to lose it.
void forEachEndedPart(int folder, const std::function<void(const std::string& name, uint64_t size)>& ended);

// One collection, then the prune, which runs only after a log was stored;
// collectLog's result.
int collectAndPrune(Agent& agent);

// The programs's verbs: exit codes as the program returns them.
int runCollectLog(Agent& agent);
int runDevVersion(Agent& agent, std::ostream& out);

} // namespace devlog
