#pragma once

// The update service TovaVexaWindowsUpdateService: program entry and verbs,
// service main, control handler, and the worker that handles one queued VEXA
// arrival at a time (log-service package, Walrin headset, VEXA device).
// Devices are watched through platform::hid::activeBackend(): the hidraw and
// udev backends, or the simulated bus that KRV_SIM_SCENARIO selects. The
// children (FlashTool, dfu-util, devlog_agent) inherit the environment, so a
// bus shared between processes only has to sit behind that same backend.

#include "platform/service/service_console.h"
#include "platform/service/service_control.h"
#include "services/updateservice/upgrade_common.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace updateservice {

inline constexpr const char* kServiceName = "TovaVexaWindowsUpdateService";

// What the service's program tells a console user (its name starts each line) and
// the verbs it takes.
const platform::service::ServiceConsole& serviceConsole();

// The interface class of the service's device notification.
inline constexpr platform::hid::Guid kVexaInterfaceClass{
    0xAD87D424, 0x938D, 0x4A61, {0xB0, 0x6B, 0x23, 0x71, 0x36, 0x3E, 0xFC, 0x31}};

// One queued arrival.
struct UpdateParameter {
    platform::hid::Guid interfaceClass;
    std::wstring interfaceName;
};

class UpdateService {
public:
    explicit UpdateService(UpdateSettings settings);
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // The program entry: exit code 0 or -1.
    int main(const std::vector<std::string>& args);

    void serviceMain();
    bool initializeService();
    uint32_t handlerEx(uint32_t control, uint32_t eventType, const void* eventData);
    void onStop();
    bool installService();
    bool uninstallService();

    // Takes the front of the queue and handles it; false when it is empty.
    bool processNextEvent();
    size_t queueSize();
    // Starts the worker thread (initializeService does).
    void startWorker();
    // Ends the worker after its present event.
    void stopWorker();

    EventSources& events() { return events_; }

private:
    void workerLoop();
    void handleEvent(const UpdateParameter& event);
    void onDeviceArrival(const platform::service::DeviceBroadcast& broadcast);

    UpdateSettings settings_;
    EventSources events_;
    std::wstring lastInterfaceName_;
    std::atomic<bool> notificationRegistered_{false};
    // The worker stops the service after a handled device and then deletes it.
    std::atomic<bool> retiring_{false};
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::shared_ptr<UpdateParameter>> queue_;
    bool quit_ = false;
    bool stopped_ = false; // onStop ran: the worker takes no further event
    std::thread worker_;
};

} // namespace updateservice
