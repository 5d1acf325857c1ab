#pragma once

// What the drivers' tests share: the manager's sequence of calls on a driver,
// and ProbeDFU, a driver that follows the frame's shape of Start and is
// registered only in the test programs.

#include <atomic>
#include <functional>
#include <string>

#include "flashmanager/client/device.h"
#include "flashmanager/drivers/reply_waiter.h"
#include "flashmanager/drivers/report_subscription.h"
#include "flashmanager/manager/dfu_base.h"
#include "flashmanager/manager/update_test_support.h"

namespace krvtest::drivers {

// Create, RegisterCallback, setClearTuningFileDirectory, Start,
// UnregisterCallback, delete: the manager's order. The reports reach `sink`.
// A name that is not registered fails the test with the registry's message,
// which also reaches `sink` as the one report, and gives false.
bool runAsManager(const std::string& name, const flashmanager::DFUComponent& component,
                  const flashmanager::DFUConfiguration& configuration, const std::string& folder,
                  krvtest::update::RecordingSink& sink);

class ProbeDFU : public flashmanager::DFUBase, public IReportDataCallback {
public:
    ProbeDFU(flashmanager::DFUComponent component, flashmanager::DFUConfiguration configuration, std::string folder);
    ~ProbeDFU() override;

    bool Start() override;
    void onReportData(std::vector<uint8_t> report, std::wstring devicePath) override;

    // Set by a test before the run: the device Start talks to, and a step
    // that runs once the device is subscribed (it may throw).
    static Device& nextDevice(); // never destroyed: empty at process exit
    static std::function<void(ProbeDFU&)> step;
    // Reports that reached any probe.
    static std::atomic<int> reportsReceived;

    flashmanager::drivers::ReplyWaiter replies;
    flashmanager::drivers::ReportSubscription subscription;
};

} // namespace krvtest::drivers
