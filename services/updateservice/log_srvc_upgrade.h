#pragma once

// The log-service package step: the first "*.deb" of the LogSrvc folder is
// installed with "dpkg --install <path>", its output appended to the
// installer log (only in a trusted folder, never through a link), and the
// package removed.

#include "platform/text/escaping_stream.h"
#include "services/updateservice/upgrade_common.h"

#include <iostream>

namespace updateservice {

class LogSrvcUpgradeProcess {
public:
    // `console` stands for standard output, which gets the installer's command line.
    LogSrvcUpgradeProcess(EventSources& sources, const UpdateSettings& settings, std::ostream& console = std::cout)
        : events_(sources.logSrvc), settings_(settings), console_(console) {}

    bool initUpgradeInfo(const std::string& folder);
    int doUpgrade();
    void cleanInstaller();

private:
    void appendToInstallLog(const std::string& text);

    EventSource& events_;
    const UpdateSettings& settings_;
    // Device strings, a child's output and package names reach the console
    // escaped, as in the event log.
    platform::text::EscapingStream console_;
    std::string package_;
};

} // namespace updateservice
