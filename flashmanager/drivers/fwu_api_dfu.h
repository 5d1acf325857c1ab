#pragma once

// FwuApiDFU: updates a DECT module through the update library (FwuApi). It
// finds the device, learns which input reports carry the library's mails
// (usage 0x88 "DFUAck", usage 0x30 "DFUData"), runs one FwuApi object over
// them with a library timer polled every 99 ms and a 5-minute watchdog that
// only the update's progress re-arms (never a mere confirm), and
// turns the library's statuses and progress into the manager's reports. An
// update is done only when the module, back from the restart that follows the
// image it took, names that image (the library's match of its LinkDate).
//
// Threads: the manager's worker runs Start and the waiting loop; the device's
// report thread runs onReportData; the device manager's notification threads
// run onDeviceAdded/onDeviceRemoved; the watchdog thread runs
// watchdog_function. The device lock guards the device pieces; it is taken
// under the FwuApi lock (TxReport), so a report subscription is ended with no
// lock held.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flashmanager/client/device_events.h"
#include "flashmanager/client/device_manager.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/fwu/fwu_api.h"
#include "flashmanager/drivers/report_subscription.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/manager/dfu_base.h"
#include "flashmanager/manager/watchdog_timer.h"

namespace flashmanager {

class FwuApiDFU : public DFUBase, public drivers::fwu::FwuEvents, public IReportDataCallback, public IDMCallback {
public:
    FwuApiDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~FwuApiDFU() override;

    bool Start() override;
    void FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t language, std::string text) override;
    uint16_t select_device_pid() override;
    bool get_device_language(uint16_t* language) override;

    bool attach_to_device();
    void detach_from_device();
    bool prepare_for_update();
    bool do_update();
    bool set_fwuapi_log_path();
    void check_fwu_timer();
    void notify_dfu_is_done(bool ok);
    void watchdog_function();
    void write_raw_output(const uint8_t* bytes, int length);

    // FwuEvents
    int StartTimer(int ms) override;
    void StopTimer(int id) override;
    void Status(int deviceNr, int mode, unsigned status) override;
    void Progress(int deviceNr, int mode, unsigned progress, int percent) override;
    void TxMessage(const void* mail, int length) override;
    void TxReport(const void* report, int length) override;
    void VersionNamed(int deviceNr, const uint8_t* linkDate, unsigned result) override;
    void ImageTaken(int deviceNr) override;

    // After an update, true only when the module named the archive's image
    // (a run that updated nothing has nothing to show).
    bool check_device_version();

    // IReportDataCallback
    void onReportData(std::vector<uint8_t> report, std::wstring devicePath) override;
    // IDMCallback
    void onDeviceAdded(Device device, const std::wstring& devicePath, const std::wstring& deviceId) override;
    void onDeviceRemoved(const std::wstring& devicePath, const std::wstring& deviceId) override;
    void onSystemSuspending() override;
    void onSystemResuming() override;

    // Read-outs and hooks for tests.
    bool done() const { return done_; }
    bool result() const { return result_; }
    int timerRemaining();
    int lastOverallPercent() const { return lastOverall_; }
    uint8_t ackReportId() const { return ackId_; }
    uint8_t dataReportId() const { return dataId_; }
    uint32_t dataReportLength() const { return dataLength_; }
    // The report ids and DFUData length prepare_for_update learns from the device.
    void setReportInfoForTests(uint8_t ack, uint8_t data, uint32_t length)
    {
        ackId_ = ack;
        dataId_ = data;
        dataLength_ = length;
    }
    // Makes the update object (closing a previous one) as do_update does.
    drivers::fwu::FwuApi& makeFwuApi();

    static constexpr std::chrono::milliseconds kWatchdogTimeout{300000};
    static constexpr int64_t kLoopPauseMs = 99;

private:
    bool startSteps();
    std::shared_ptr<drivers::fwu::FwuApi> api();

    std::mutex apiMutex_;
    std::shared_ptr<drivers::fwu::FwuApi> fwuApi_;

    std::mutex timerMutex_;
    int timerMs_ = 0;
    drivers::TimeSeam::Clock::time_point lastCheck_{};

    std::atomic<bool> done_{false};
    std::atomic<bool> result_{false};
    std::atomic<int> lastOverall_{0};
    // An update was asked for or made in this run: from then on only the
    // module's word on the image it runs ends the run as a success.
    std::atomic<bool> updating_{false};
    // The watchdog ended the run after the module verified its image (99 %):
    // a success by the module's own rule, whatever it names after.
    std::atomic<bool> silentAfterVerify_{false};
    std::atomic<uint32_t> takenDevices_{0}; // a bit per device number that took its whole image
    std::mutex readBackMutex_;
    std::optional<drivers::VersionReadBack> readBack_;
    WatchDogTimer watchdog_;

    std::mutex deviceMutex_;
    DeviceEvents events_;
    DeviceUsage output_;
    std::wstring deviceId_;
    std::unique_ptr<drivers::ReportSubscription> subscription_;
    std::atomic<uint8_t> ackId_{0};
    std::atomic<uint8_t> dataId_{0};
    std::atomic<uint32_t> dataLength_{0};
};

} // namespace flashmanager
