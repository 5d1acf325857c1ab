/*
 * Runs a notification thread that turns device events of one interface class into callback calls
 * and a set of present paths. Init fills the set, starts the thread and waits until it has tried
 * to subscribe. Arrivals and removals then pass through the window procedures to their handlers
 * and on to the callbacks, which run on that thread under the callback lock. The path set has a
 * lock of its own, free during callbacks so that they can ask HasArrived. The destructor closes
 * the event source and joins the thread.
 */
#include "devicecore/hid/device_notification.h"

#include "devicecore/hid/device_paths.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/text_convert.h"
#include "platform/hid/hid_backend.h"
#include "platform/notify/device_monitor.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace KRVHID {

namespace {

using platform::notify::DeviceEvent;

const char* powerEventName(uint32_t code)
{
    switch (code) {
    case 0: return "PBT_APMQUERYSUSPEND";
    case 1: return "PBT_APMQUERYSTANDBY";
    case 2: return "PBT_APMQUERYSUSPENDFAILED";
    case 3: return "PBT_APMQUERYSTANDBYFAILED";
    case 4: return "PBT_APMSUSPEND";
    case 5: return "PBT_APMSTANDBY";
    case 6: return "PBT_APMRESUMECRITICAL";
    case 7: return "PBT_APMRESUMESUSPEND";
    case 8: return "PBT_APMRESUMESTANDBY";
    case 9: return "PBT_APMBATTERYLOW";
    case 10: return "PBT_APMPOWERSTATUSCHANGE";
    case 11: return "PBT_APMOEMEVENT";
    case 18: return "PBT_APMRESUMEAUTOMATIC";
    case 0x8013: return "PBT_POWERSETTINGCHANGE";
    default: return "unknown";
    }
}

// Milliseconds since the system started, in 32 bits, as event times are logged.
uint32_t tickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so the value starts again at 0 after 4294967296 ms, about
    // 49.7 days.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string pointerText(const void* handle)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", handle);
    return text;
}

std::string hexText(uint32_t value)
{
    // Eight digits and the terminator at most, so 16 bytes are enough. No 0x is added; callers
    // that want it put it in front.
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

void log(int level, const char* function, const std::string& message)
{
    LogWriter_proxy(level, message.c_str(), function, kLoggerPlain);
}

constexpr int kError = 2, kInfo = 4, kDebug = 5;

} // namespace

// Starts no thread; Init does that. A null class name becomes an empty string, since a
// std::wstring must not be built from a null pointer.
DeviceNotification::DeviceNotification(const wchar_t* windowClassName, platform::hid::Guid interfaceClass,
                                       std::chrono::milliseconds readyTimeout)
    : windowClassName_(windowClassName ? windowClassName : L""), interfaceClass_(interfaceClass),
      readyTimeout_(readyTimeout)
{
    KRV_TRACE_SCOPE("KRVHID::DeviceNotification::DeviceNotification", kLoggerPlain);
}

// Waits for the notification thread to end, so it must not run on that thread, that is, from
// inside a callback.
DeviceNotification::~DeviceNotification()
{
    KRV_TRACE_SCOPE("KRVHID::DeviceNotification::~DeviceNotification", kLoggerPlain);
    unsubscribeForDeviceMessages();
    {
        std::lock_guard<std::mutex> lock(pathsLock_);
        knownPaths_.clear();
    }
    if (windowThread_) {
        {
            std::lock_guard<std::mutex> lock(windowLock_);
            // Set under the lock that createWindow takes to store the window, so either this code
            // closes the window or createWindow sees the flag and closes it itself.
            closing_ = true;
            if (window_)
                window_->close();
        }
        closingCondition_.notify_all();
        windowThread_->join();
    }
    // The thread uses window_ without a lock in places, so the window may go only after the join.
    window_.reset();
    std::lock_guard<std::recursive_mutex> lock(callbackLock_);
    callbacks_.clear();
}

int DeviceNotification::Init()
{
    KRV_TRACE_SCOPE("KRVHID::DeviceNotification::Init", kLoggerPlain);
    // Both locks are held until Init returns, through the wait as well. An arrival or removal that
    // the new thread handles meanwhile stops at one of them, so callbacks begin after Init is
    // done. The thread takes neither lock before it reports ready, so it is not held up on its way
    // there.
    std::scoped_lock locks(callbackLock_, pathsLock_);
    if (windowThread_) {
        // Started already: a second thread would only watch the same events.
        std::lock_guard<std::mutex> lock(readyLock_);
        return ready_ ? 0 : -1;
    }
    knownPaths_.clear();
    for (auto& path : DMUtility::WinPathUtils::get_all_device_paths(interfaceClass_))
        knownPaths_.insert(path);
    {
        std::lock_guard<std::mutex> lock(readyLock_);
        ready_ = false;
    }
    windowThread_ = std::make_unique<std::thread>([this] { threadEntry(); });
    std::unique_lock<std::mutex> lock(readyLock_);
    if (ready_)
        return 0;
    // The predicate is tested under readyLock_, so a notification sent before the wait starts is
    // not missed. After a timeout the thread keeps running, and a later Init returns 0 once ready_
    // is set.
    return readyCondition_.wait_for(lock, readyTimeout_, [&] { return ready_; }) ? 0 : -1;
}

bool DeviceNotification::HasArrived(const wchar_t* path)
{
    KRV_TRACE_SCOPE("KRVHID::DeviceNotification::HasArrived", kLoggerPlain);
    if (!path)
        return false;
    std::lock_guard<std::mutex> lock(pathsLock_);
    return knownPaths_.count(path) != 0;
}

uint32_t DeviceNotification::Register(DeviceNotificationCallback callback)
{
    KRV_TRACE_SCOPE("KRVHID::DeviceNotification::Register", kLoggerPlain);
    if (!callback)
        return 4;
    std::lock_guard<std::recursive_mutex> lock(callbackLock_);
    if (std::find(callbacks_.begin(), callbacks_.end(), callback) != callbacks_.end())
        return 3;
    callbacks_.push_back(callback);
    return 0;
}

// When called from another thread it waits for a round in progress, so the callback is not running
// and gets no further calls once this returns. The caller must not hold a lock that a callback
// needs.
uint32_t DeviceNotification::Unregister(DeviceNotificationCallback callback)
{
    KRV_TRACE_SCOPE("KRVHID::DeviceNotification::Unregister", kLoggerPlain);
    std::lock_guard<std::recursive_mutex> lock(callbackLock_);
    auto it = std::find(callbacks_.begin(), callbacks_.end(), callback);
    if (it == callbacks_.end())
        return 2;
    callbacks_.erase(it);
    return 0;
}

void DeviceNotification::threadEntry()
{
    KRV_TRACE_SCOPE("KRVHID::DeviceNotification::threadEntry", kLoggerPlain);
    platform::notify::nameCurrentThread(krv::wideToUtf8(windowClassName_));
    createWindow();
    subscribeForDeviceMessages();
    messageLoop();
}

void DeviceNotification::createWindow()
{
    KRV_TRACE_SCOPE("KRVHID::DeviceNotification::createWindow", kLoggerPlain);
    uint32_t error = 0;
    auto window = platform::hid::activeBackend()->openMonitor(interfaceClass_, error);
    if (!window) {
        log(kError, "KRVHID::DeviceNotification::createWindow",
            "CreateWindow failed, Windows error code: 0x" + hexText(error));
        // window_ stays null; the thread still goes on, reports ready and waits for the
        // destructor.
        return;
    }
    std::lock_guard<std::mutex> lock(windowLock_);
    window_ = std::move(window);
    // A destructor that came first has nothing else to close.
    if (closing_)
        window_->close();
}

void DeviceNotification::subscribeForDeviceMessages()
{
    KRV_TRACE_SCOPE("KRVHID::DeviceNotification::subscribeForDeviceMessages", kLoggerPlain);
    const char* function = "KRVHID::DeviceNotification::subscribeForDeviceMessages";
    uint32_t error = platform::hid::WinError::kInvalidParameter;  // no window to register
    const void* handle = nullptr;
    if (window_) {
        error = window_->subscribe();
        if (error == 0)
            handle = window_->handle();
    }
    {
        std::lock_guard<std::mutex> lock(windowLock_);
        notificationHandle_ = handle;
    }
    log(kInfo, function, "Opened handle: " + pointerText(handle) + " for device notifications");
    if (!handle)
        log(kError, function, "RegisterDeviceNotification failed, Windows error code: 0x" + hexText(error));
    {
        std::lock_guard<std::mutex> lock(readyLock_);
        // Set after a failed subscription too, so 0 from Init means that the attempt is over; a
        // failure shows in the log.
        ready_ = true;
    }
    readyCondition_.notify_all();
}

void DeviceNotification::messageLoop()
{
    if (!window_) {
        // Nothing to listen to: wait for the destructor.
        std::unique_lock<std::mutex> lock(windowLock_);
        closingCondition_.wait(lock, [&] { return closing_; });
        return;
    }
    DeviceEvent event;
    // Ends when next returns false; the destructor counts on close() to bring that about before it
    // joins.
    while (window_->next(event))
        StaticWindowProc(event);
}

void DeviceNotification::StaticWindowProc(const DeviceEvent& event)
{
    KRV_TRACE_SCOPE("KRVHID::DeviceNotification::StaticWindowProc", kLoggerPlain);
    WindowProc(event);
}

void DeviceNotification::WindowProc(const DeviceEvent& event)
{
    KRV_TRACE_SCOPE("KRVHID::DeviceNotification::WindowProc", kLoggerPlain);
    const char* function = "KRVHID::DeviceNotification::WindowProc";
    switch (event.kind) {
    case DeviceEvent::Kind::Arrival:
        onArrival(event);
        break;
    case DeviceEvent::Kind::Removal:
        onRemoval(event);
        break;
    case DeviceEvent::Kind::Changed:
        log(kDebug, function, "WM_DEVICECHANGE: " + hexText(event.code) + ", time: " + std::to_string(tickCount()));
        break;
    case DeviceEvent::Kind::Power:
        log(kDebug, function, std::string("WM_POWERBROADCAST: ") + powerEventName(event.code));
        break;
    }
}

void DeviceNotification::onArrival(const DeviceEvent& event)
{
    const std::wstring path = krv::toLower(getDevicePath(event));
    // Asks the backend at the time of handling, so a device already gone again counts as not
    // installed and is dropped.
    const bool installed = is_installed(path, interfaceClass_);
    const uint32_t time = tickCount();
    log(kDebug, "KRVHID::DeviceNotification::WindowProc",
        "DBT_DEVICEARRIVAL : path: " + krv::wideToUtf8(path) + ", time: " + std::to_string(time) +
            ", installed: " + (installed ? "1" : "0"));
    if (!installed)
        return;
    {
        std::lock_guard<std::mutex> lock(pathsLock_);
        // Comes before the callbacks, so that HasArrived is true for the path while they run. A
        // second arrival of a known path leaves the set as it is but is still told.
        knownPaths_.insert(path);
    }
    DoTheCallback(0, path);
}

void DeviceNotification::onRemoval(const DeviceEvent& event)
{
    const std::wstring path = krv::toLower(getDevicePath(event));
    const uint32_t time = tickCount();
    log(kDebug, "KRVHID::DeviceNotification::WindowProc",
        "DBT_DEVICEREMOVECOMPLETE : path: " + krv::wideToUtf8(path) + ", time: " + std::to_string(time));
    // Told even if the path was never in the set, as for a device that was not installed on
    // arrival. The path is erased afterwards, so callbacks still find a known path with
    // HasArrived.
    DoTheCallback(1, path);
    std::lock_guard<std::mutex> lock(pathsLock_);
    knownPaths_.erase(path);
}

void DeviceNotification::DoTheCallback(int kind, const std::wstring& path)
{
    KRV_TRACE_SCOPE("KRVHID::DeviceNotification::DoTheCallback", kLoggerPlain);
    std::lock_guard<std::recursive_mutex> lock(callbackLock_);
    const std::wstring copy = path;
    // Callbacks may change callbacks_, which would invalidate iterators over it. With A and B
    // registered, if A unregisters B, B is still in the copy but the find below fails and it is
    // skipped; if A registers C, C is not in the copy and is first called for the next event.
    const std::vector<DeviceNotificationCallback> round = callbacks_;
    for (DeviceNotificationCallback callback : round) {
        // A callback unregistered earlier in this round is not called.
        if (std::find(callbacks_.begin(), callbacks_.end(), callback) != callbacks_.end())
            callback(kind, copy.c_str());
    }
}

std::wstring DeviceNotification::getDevicePath(const DeviceEvent& event)
{
    KRV_TRACE_SCOPE("KRVHID::DeviceNotification::getDevicePath", kLoggerPlain);
    return event.path;
}

bool DeviceNotification::is_installed(const std::wstring& path, const platform::hid::Guid& interfaceClass)
{
    KRV_TRACE_SCOPE("KRVHID::DeviceNotification::is_installed", kLoggerPlain);
    for (auto& interface : platform::hid::activeBackend()->enumerate(interfaceClass))
        if (krv::toLower(interface.path) == path)
            return interface.installState == 0;
    return false;
}

void DeviceNotification::unsubscribeForDeviceMessages()
{
    KRV_TRACE_SCOPE("KRVHID::DeviceNotification::unsubscribeForDeviceMessages", kLoggerPlain);
    const void* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(windowLock_);
        handle = notificationHandle_;
    }
    // The subscription ends when the destructor closes the event source.
    log(kInfo, "KRVHID::DeviceNotification::unsubscribeForDeviceMessages",
        "UnregisterDeviceNotification handle: " + pointerText(handle));
}

} // namespace KRVHID
