#include "devicecore/manager/device_manager.h"

#include "devicecore/hid/hidal_access.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/handler_module.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/device_manager_hold.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_listener.h"
#include "platform/hid/guid.h"

#include <thread>
#include <vector>

namespace KRVDeviceCore {
namespace {

// Construction holds `making` while it starts the notifier threads; the
// pointer and the reapers are guarded by `mutex`, which is never held while
// another lock is taken, so a Release from a notifier callback (which holds
// that notifier's callback lock) cannot wait on a construction in progress.
struct Singleton {
    std::mutex making;
    std::mutex mutex;
    DeviceManager* manager = nullptr;
    // Threads that end managers released from one of their own threads.
    std::vector<std::thread> reapers;
    // Holds of the libraries built on this one, on `manager`, and whether the
    // host has taken that manager through getDeviceManager.
    size_t holds = 0;
    bool hostTook = false;

    ~Singleton() { joinReapers(); }
    void joinReapers()
    {
        std::vector<std::thread> ending;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending.swap(reapers);
        }
        for (std::thread& reaper : ending)
            reaper.join();
    }
};

Singleton& singleton()
{
    static Singleton instance;
    return instance;
}

// The manager whose notifiers are running. The notifier threads find it here
// rather than through instance(): they never wait for the singleton mutex,
// which construction holds while it starts those very threads, and a late
// notification cannot bring a released manager back.
std::atomic<DeviceManager*> notifiedManager{nullptr};

std::atomic<std::chrono::milliseconds::rep> notifierReadyTimeout{
    KRVHID::DeviceNotification::kReadyTimeout.count()};

std::unique_ptr<KRVHID::IDeviceNotification> makeNotifier(const wchar_t* windowClass, platform::hid::Guid guid,
                                                          KRVHID::DeviceNotificationCallback handler,
                                                          const char* failure)
{
    auto notifier = std::make_unique<KRVHID::DeviceNotification>(
        windowClass, guid, std::chrono::milliseconds(notifierReadyTimeout.load()));
    if (notifier->Init() == 0)
        notifier->Register(handler);
    else
        LogWriter_error(failure, "KRVDeviceCore::DeviceManager::DeviceManager", kLoggerDeviceManager);
    return notifier;
}

// The device's listener, when it has one.
IDeviceListener* listenerOf(IDevice* device)
{
    IDeviceListener* listener = nullptr;
    if (device->getDeviceListener(&listener) != DM_RESULT_SUCCESS)
        return nullptr;
    return listener;
}

} // namespace

DeviceManager* DeviceManager::instance()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::instance", kLoggerDeviceManager);
    return xcptnet<DeviceManager*>(nullptr, [] {
        std::lock_guard<std::mutex> making(singleton().making);
        {
            std::lock_guard<std::mutex> lock(singleton().mutex);
            if (singleton().manager)
                return singleton().manager;
        }
        auto* made = new DeviceManager();
        std::lock_guard<std::mutex> lock(singleton().mutex);
        singleton().manager = made;
        singleton().holds = 0;
        singleton().hostTook = false;
        return made;
    });
}

DeviceManager::DeviceManager()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::DeviceManager", kLoggerDeviceManager);
    if (KRVHID::hidal_init() != 0)
        LogWriter_error("hidal_init() failed", "KRVDeviceCore::DeviceManager::DeviceManager", kLoggerDeviceManager);
    // Everything a notification needs is ready before the first can come.
    registerHandlerFactory();
    worker.Start();
    notifiedManager.store(this);
    try {
        hidNotifier = makeNotifier(L"HIDWindow", platform::hid::kHidInterfaceClass, &HandleHidDeviceNotification,
                                   "HID Device Notifier init failed");
        usbRawNotifier = makeNotifier(L"USBRAWWindow", platform::hid::kUsbDeviceInterfaceClass,
                                      &HandleUsbRawDeviceNotification, "USB RAW notifier init failed");
    } catch (...) {
        hidNotifier.reset();
        usbRawNotifier.reset();
        notifiedManager.store(nullptr);
        worker.Stop();
        throw;
    }
}

DeviceManager* DeviceManager::notificationTarget() { return notifiedManager.load(); }

DeviceManager::~DeviceManager()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::~DeviceManager", kLoggerDeviceManager);
    // Held-back arrivals keep their references until the manager goes.
    std::multimap<ApbKey, ParkedDevice> parked;
    {
        std::lock_guard<std::mutex> lock(apbLock);
        parked.swap(apbDevices);
        apbKeysByDevice.clear();
    }
}

void DeviceManager::Release()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::Release", kLoggerDeviceManager);
    void_xcptnet([&] {
        {
            std::lock_guard<std::mutex> lock(singleton().mutex);
            if (singleton().manager == this)
                singleton().manager = nullptr;
        }
        if (!worker.runsOnCurrentThread() && !onNotifierThread()) {
            Exit();
            delete this;
            return;
        }
        // Exit joins the worker and the notifier threads, and the call that
        // got here is still running on one of them: the manager is ended on
        // a thread of its own, once that call has returned. The host hears
        // nothing more from it.
        for (const auto& holder : managerCallbacks())
            holder->cancel();
        for (const auto& holder : genericCallbacks())
            holder->cancel();
        std::lock_guard<std::mutex> lock(singleton().mutex);
        singleton().reapers.emplace_back([this] {
            void_xcptnet([&] {
                Exit();
                delete this;
            });
        });
    });
}

void DeviceManager::waitForReleasesForTests() { singleton().joinReapers(); }

void DeviceManager::Exit()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::Exit", kLoggerDeviceManager);
    worker.Stop();
    if (hidNotifier) {
        hidNotifier->Unregister(&HandleHidDeviceNotification);
        hidNotifier.reset();
    }
    if (usbRawNotifier) {
        usbRawNotifier->Unregister(&HandleUsbRawDeviceNotification);
        usbRawNotifier.reset();
    }
    DeviceManager* self = this;
    notifiedManager.compare_exchange_strong(self, nullptr);
    unloadHandlerModules();
    KRVHID::hidal_deinit();

    // Detaching joins each device's reader, which may wait for devicesLock:
    // the table is emptied under the lock and the devices handled after it.
    std::map<std::wstring, IDevice*> registered;
    {
        std::lock_guard<std::mutex> lock(devicesLock);
        registered.swap(devices);
    }
    for (auto& [id, device] : registered) {
        device->detach();
        if (IDeviceListener* listener = listenerOf(device))
            listener->unregisterAllCallbacks();
        if (auto* own = dynamic_cast<Device*>(device); own && !device->getParent())
            own->clearConnectedDevices();
        device->Release();
    }
}

void DeviceManager::unloadHandlerModules()
{
    std::vector<std::pair<std::wstring, std::shared_ptr<HandlerModule>>> modules;
    {
        std::lock_guard<std::mutex> lock(modulesLock);
        modules.assign(moduleRegistry.begin(), moduleRegistry.end());
    }
    for (auto& [name, module] : modules) {
        if (module->tryUnload() == 0) {
            std::lock_guard<std::mutex> lock(modulesLock);
            moduleRegistry.erase(name);
        }
    }
}

void DeviceManager::addHandlerModule(const std::wstring& name, std::shared_ptr<HandlerModule> module)
{
    std::lock_guard<std::mutex> lock(modulesLock);
    moduleRegistry[name] = std::move(module);
}

bool DeviceManager::hasHandlerModule(const std::wstring& name)
{
    std::lock_guard<std::mutex> lock(modulesLock);
    return moduleRegistry.count(name) != 0;
}

DMResult DeviceManager::setOption(int, void*)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::setOption", kLoggerDeviceManager);
    return DM_RESULT_ERROR;
}

DMResult DeviceManager::getOption(int, void*, uint32_t, uint32_t*)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::getOption", kLoggerDeviceManager);
    return DM_RESULT_ERROR;
}

void DeviceManager::setNotifierReadyTimeoutForTests(std::chrono::milliseconds timeout)
{
    notifierReadyTimeout.store(timeout.count());
}

} // namespace KRVDeviceCore

namespace KRVDeviceCore {

// The hold is counted under the singleton's mutex on the manager that is the
// singleton then; one made in between by another caller is taken again.
int holdDeviceManager(IDeviceManager** manager)
{
    if (!manager)
        return DM_RESULT_INVALID_ARGUMENT;
    *manager = nullptr;
    for (;;) {
        DeviceManager* made = DeviceManager::instance();
        if (!made)
            return 0;
        std::lock_guard<std::mutex> lock(singleton().mutex);
        if (singleton().manager != made)
            continue;
        ++singleton().holds;
        *manager = made;
        return 0;
    }
}

void releaseDeviceManagerHold(IDeviceManager* manager)
{
    DeviceManager* ending = nullptr;
    {
        std::lock_guard<std::mutex> lock(singleton().mutex);
        Singleton& s = singleton();
        if (!manager || s.manager != manager || s.holds == 0)
            return;
        if (--s.holds == 0 && !s.hostTook) {
            // Out of the singleton at once: nobody takes it from here on.
            ending = s.manager;
            s.manager = nullptr;
        }
    }
    if (ending)
        ending->Release();
}

} // namespace KRVDeviceCore

extern "C" KRV_API int getDeviceManager(IDeviceManager** manager)
{
    // Nowhere to store the manager: nothing is made.
    if (!manager)
        return DM_RESULT_INVALID_ARGUMENT;
    auto* made = KRVDeviceCore::DeviceManager::instance();
    if (made) {
        std::lock_guard<std::mutex> lock(KRVDeviceCore::singleton().mutex);
        if (KRVDeviceCore::singleton().manager == made)
            KRVDeviceCore::singleton().hostTook = true;
    }
    *manager = made;
    return 0;
}
