#pragma once

// The Walrin headset step: FlashTool's device listing says whether the
// headset is attached; then FlashTool updates it from the chosen "*.zip"
// package. Both runs are judged by their console text alone.

#include "platform/text/escaping_stream.h"
#include "services/updateservice/upgrade_common.h"

#include <iostream>

namespace updateservice {

class WalrinUpgradeProcess {
public:
    // `console` stands for standard output, which gets the update's command
    // line and every line of its output that holds no result word.
    WalrinUpgradeProcess(EventSources& sources, const UpdateSettings& settings, std::ostream& console = std::cout)
        : events_(sources.walrin), settings_(settings), console_(console) {}

    void initWalrin();
    int doUpgrade();

    bool initUpgradeInfo(const std::string& folder);
    void analyseBuffer(const std::string& output, int mode);
    bool checkDevicePresent(const std::string& line);

    bool present() const { return present_; }
    int updateResult() const { return updateResult_; }
    const std::string& package() const { return package_; }

private:
    EventSource& events_;
    const UpdateSettings& settings_;
    // Device strings, a child's output and package names reach the console
    // escaped, as in the event log.
    platform::text::EscapingStream console_;
    std::string package_;
    bool present_ = false;
    int updateResult_ = 6;
};

} // namespace updateservice
