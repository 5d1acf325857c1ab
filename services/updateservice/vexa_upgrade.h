#pragma once

// The VEXA device step through dfu-util: the listing finds the device in
// run-time (095d:9160) or DFU mode (095d:927b); in run-time mode a detach
// sends it into DFU mode; in DFU mode the package is downloaded. The target
// version is the device release number of the package's USB DFU suffix.

#include "platform/text/escaping_stream.h"
#include "services/updateservice/upgrade_common.h"

#include <iostream>

namespace updateservice {

class VexaUpgradeProcess {
public:
    // `console` stands for standard output, which gets the mode, the device's
    // fields and the download lines without a result word.
    VexaUpgradeProcess(EventSources& sources, const UpdateSettings& settings, std::ostream& console = std::cout)
        : events_(sources.vexa), settings_(settings), console_(console) {}

    int initDfuDevList();
    int doUpgrade();
    bool writeVersion();

    bool initUpgradeInfo(const std::string& folder);
    void analyseBuffer(const std::string& output, int mode);
    void initDev(const std::string& line);
    bool checkVersion(const std::string& current);

    int mode() const { return mode_; }
    int result() const { return result_; }
    bool upgradeNeeded() const { return upgradeNeeded_; }
    const std::string& targetVersion() const { return targetVersion_; }
    const std::string& serial() const { return serial_; }
    int configuration() const { return cfgId_; }

    static constexpr const char* kVendor = "095d";
    static constexpr const char* kRuntimeProduct = "9160";
    static constexpr const char* kDfuProduct = "927B";

private:
    // `line` is the command line its events show (empty: the vector's).
    ChildOutput run(const std::vector<std::string>& argv, std::chrono::milliseconds sleepBeforeRead, ChildPipe pipe,
                    std::string line = {});
    // A pipe for the next child; "CreatePipe Failed!" as an event (or on
    // standard output) when it cannot be made.
    ChildPipe makePipe(bool onConsole);
    void doDevDetach();
    std::string deviceFilter() const;

    EventSource& events_;
    const UpdateSettings& settings_;
    // Device strings, a child's output and package names reach the console
    // escaped, as in the event log.
    platform::text::EscapingStream console_;
    int result_ = 7;
    bool upgradeNeeded_ = false;
    std::string currentVersion_;
    int cfgId_ = 0;
    std::string serial_;
    int mode_ = 2;
    std::string package_;
    std::string targetVersion_;
};

// The device release number of a file's USB DFU suffix (its last 16 bytes,
// little-endian first field) as four lower-case hexadecimal digits; empty
// when the file cannot be read or is shorter than a suffix.
std::string dfuSuffixVersion(const std::string& path);

// True for a serial number that may go on a command line: [0-9A-Za-z]+.
bool usableSerial(const std::string& serial);

} // namespace updateservice
