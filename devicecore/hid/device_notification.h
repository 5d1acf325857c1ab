#pragma once

// Arrival and removal of the interfaces of one interface class, delivered on
// a thread of the notifier's own to plain callback functions, with the
// lower-case interface path. The notifier keeps the set of present paths.

#include "platform/hid/guid.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform::notify {
class DeviceMonitor;
struct DeviceEvent;
} // namespace platform::notify

namespace KRVHID {

// kind 0: arrival, 1: removal. The path is valid only during the call.
extern "C" {
typedef void (*DeviceNotificationCallback)(int kind, const wchar_t* devicePath);
}

class IDeviceNotification {
public:
    // 0 ready, -1 the notification thread did not get ready in time.
    virtual int Init() = 0;
    virtual bool HasArrived(const wchar_t* path) = 0;
    // 0 added, 3 already registered, 4 null callback.
    virtual uint32_t Register(DeviceNotificationCallback callback) = 0;
    // 0 removed, 2 not registered.
    virtual uint32_t Unregister(DeviceNotificationCallback callback) = 0;
    virtual ~IDeviceNotification() = default;
};

class DeviceNotification : public IDeviceNotification {
public:
    static constexpr std::chrono::milliseconds kReadyTimeout{10000};

    // `readyTimeout` is how long Init waits for the notification thread;
    // tests shorten it.
    DeviceNotification(const wchar_t* windowClassName, platform::hid::Guid interfaceClass,
                       std::chrono::milliseconds readyTimeout = kReadyTimeout);
    ~DeviceNotification() override;
    DeviceNotification(const DeviceNotification&) = delete;
    DeviceNotification& operator=(const DeviceNotification&) = delete;

    int Init() override;
    bool HasArrived(const wchar_t* path) override;
    uint32_t Register(DeviceNotificationCallback callback) override;
    uint32_t Unregister(DeviceNotificationCallback callback) override;

private:
    void threadEntry();
    void createWindow();
    void subscribeForDeviceMessages();
    void messageLoop();
    void StaticWindowProc(const platform::notify::DeviceEvent& event);
    void WindowProc(const platform::notify::DeviceEvent& event);
    void onArrival(const platform::notify::DeviceEvent& event);
    void onRemoval(const platform::notify::DeviceEvent& event);
    void DoTheCallback(int kind, const std::wstring& path);
    std::wstring getDevicePath(const platform::notify::DeviceEvent& event);
    bool is_installed(const std::wstring& path, const platform::hid::Guid& interfaceClass);
    void unsubscribeForDeviceMessages();

    // The "window": the source of device events, made on the notification thread.
    std::unique_ptr<platform::notify::DeviceMonitor> window_;
    std::unique_ptr<std::thread> windowThread_;
    const std::wstring windowClassName_;
    const platform::hid::Guid interfaceClass_;
    const void* notificationHandle_ = nullptr;
    std::vector<DeviceNotificationCallback> callbacks_;
    // Held while callbacks run. Recursive so that a callback may register or
    // unregister on its own notifier without waiting for itself.
    std::recursive_mutex callbackLock_;
    std::set<std::wstring> knownPaths_;
    std::mutex pathsLock_;
    std::mutex readyLock_;
    std::condition_variable readyCondition_;
    bool ready_ = false;
    // Guards window_, notificationHandle_ and closing_ between the
    // notification thread and the destructor.
    std::mutex windowLock_;
    std::condition_variable closingCondition_;
    bool closing_ = false;
    const std::chrono::milliseconds readyTimeout_;
};

} // namespace KRVHID
