#pragma once

// The one device manager of the library, created by the first getDeviceManager
// and ended by its Release. It discovers the maker's HID interfaces, applies
// the support rules and the device table, gives every device its handler
// objects by handler name, keeps the opened devices by device id and tells the
// host's callbacks of arrivals, removals and power changes.
//
// Threads: the two notifier threads ("HIDWindow", "USBRAWWindow") call the
// static handlers; one worker delivers onDeviceAdded and onDeviceRemoved in
// queue order; device reader threads call the IDeviceManagerInternal face.
// The manager is never ended on its worker or a notifier thread: a Release
// from one of them cancels every callback registration and hands the ending
// to a thread of its own, which joins them with no lock held.
//
// Locks: devicesLock before apbLock, nothing else nested. No callback runs
// while a manager lock is held, and no attached device is detached or
// released under one: devices leave the tables under the lock and are let go
// after it, so a reader thread that is being joined can always take the lock
// it waits for.
//
// References: every entry of `devices` holds one reference of its device; so
// does every held-back (APB) arrival and every queued arrival notification.
// notifyDeviceAdded never takes over the caller's reference.

#include "devicecore/hid/device_notification.h"
#include "devicecore/manager/callback_holder.h"
#include "devicecore/manager/device_manager_internal.h"
#include "devicecore/manager/filtered_device_lists.h"
#include "devicecore/manager/handler_creators.h"
#include "devicecore/manager/wp_devices_data.h"
#include "devicecore/runtime/executor.h"
#include "krvdevicecore/idevice_manager.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace KRVDeviceCore {

class Device;
class HandlerModule;

// True for a device of the maker's vendor id whose product id is blocked from
// announcement (it is opened and kept, but nobody is told of it).
bool isBlacklisted(IDevice* device);

class DeviceManager : public IDeviceManager, public IDeviceManagerInternal, public IFilteredDeviceLists {
public:
    // The manager, made on first use; null when making it failed.
    static DeviceManager* instance();

    // Notifier entry points (kind 0 arrival, 1 removal, 2 suspend, 3 resume).
    static void HandleHidDeviceNotification(int kind, const wchar_t* devicePath);
    static void HandleUsbRawDeviceNotification(int kind, const wchar_t* devicePath);

    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // IDeviceManager
    void Release() override;
    DMResult getDevice(const wchar_t* devicePath, IDevice** device) override;
    DMResult getDevice(unsigned int vendorId, IDevice** device) override;
    DMResult getDevice(unsigned int vendorId, unsigned int productId, unsigned short usagePage,
                       IDevice** device) override;
    DMResult getDevice(unsigned int vendorId, unsigned int productId, IDevice** device) override;
    DMResult getRawDevice(const wchar_t* devicePath, IDevice** device) override;
    DMResult getDevices(unsigned int vendorId, unsigned int productId, IDeviceGroup** devices) override;
    DMResult getDevices(unsigned int vendorId, IDeviceGroup** devices) override;
    DMResult getDevices(IDeviceGroup** devices) override;
    DMResult setOption(int option, void* value) override;
    DMResult getOption(int option, void* buffer, uint32_t size, uint32_t* written) override;
    DMResult registerCallback(IGenericDeviceCallback* callback) override;
    DMResult registerCallback(IDeviceManagerCallback* callback) override;
    DMResult unregisterCallback(IGenericDeviceCallback* callback) override;
    DMResult unregisterCallback(IDeviceManagerCallback* callback) override;
    DMResult setDeviceFilterEnabled(bool enabled) override;
    bool getDeviceFilterEnabled() override;
    void setCallControl(bool enabled) override;

    // IDeviceManagerInternal
    int getNonOperDeviceInfo(void* first, void* second, void* third) override;
    int issueAPB(uint32_t productId, const wchar_t* serialNumber) override;
    int cancelAPB(uint32_t productId, const wchar_t* serialNumber) override;
    // 0 dropped (or call control off), 1 the device table is busy, 4 no such id.
    int dropDevice(void* unused, const wchar_t* deviceId) override;
    void notifyDeviceAdded(IDevice* device, const wchar_t* devicePath, const wchar_t* deviceId) override;
    void notifyDeviceRemoved(const wchar_t* devicePath, const wchar_t* deviceId) override;
    void HandleWPDeviceNotification(int kind, IDevice* device, const wchar_t* deviceId) override;

    // IFilteredDeviceLists
    DMResult getDevicesFiltered(bool filter, IDeviceGroup** devices) override;
    DMResult getDevicesFiltered(unsigned int vendorId, unsigned int productId, bool filter,
                                IDeviceGroup** devices) override;

    // The handler factory: creators by handler name (a later registration
    // under a name replaces the earlier one). The maps are read without a
    // lock: they are filled while the manager is made, before any device can
    // arrive (tests add their own creators before they plug devices).
    void AddBehaveHC(std::wstring name, HostCommandCreator creator);
    void AddBehaveDE(std::wstring name, DeviceEventsCreator creator);
    void AddBehaveDL(std::wstring name, DeviceListenerCreator creator);
    const HostCommandCreators& hostCommandCreatorMap() const { return hostCommandCreators; }
    const DeviceEventsCreators& deviceEventsCreatorMap() const { return deviceEventsCreators; }
    const DeviceListenerCreators& deviceListenerCreatorMap() const { return deviceListenerCreators; }

    // Handler modules that Release offers to unload.
    void addHandlerModule(const std::wstring& name, std::shared_ptr<HandlerModule> module);
    bool hasHandlerModule(const std::wstring& name);
    // Unloads every module whose "CanUnload" agrees and forgets it.
    void unloadHandlerModules();

    // The support rules and the behaviour set-up of one opened device. The
    // filter is the request's; without one, the manager's own setting.
    bool isSupportedDevice(IDevice* device, std::optional<bool> filter = std::nullopt);
    // 0 when the device got its handler objects, -1 when it is not handled.
    int setDeviceBehavior(IDevice* device);

    // The text between the two '&' that follow the second '#' of the path:
    // shared by every interface of one physical device; empty when missing.
    static std::wstring extractHardwareKeyFromDevicePath(const std::wstring& devicePath);
    // The text read as hexadecimal (wcstol base 16) equals the page; an empty
    // text never does.
    static bool usagePagesEqual(const wchar_t* text, unsigned short usagePage);

    // Returns once every manager released from one of its own threads has
    // ended.
    static void waitForReleasesForTests();

    // How long construction waits for each notifier thread to get ready
    // (10 s); tests shorten it. Applies to managers made afterwards.
    static void setNotifierReadyTimeoutForTests(std::chrono::milliseconds timeout);

protected:
    ~DeviceManager() override;

private:
    using ApbKey = std::pair<uint32_t, std::wstring>;
    using ManagerCallbackHolder = CallbackHolder<IDeviceManagerCallback>;
    using GenericCallbackHolder = CallbackHolder<IGenericDeviceCallback>;
    struct ParkedDevice {
        std::wstring id;
        DeviceReference device;
    };
    struct Candidate {
        IDevice* device;
        std::wstring path;
    };
    using PathFilter = std::function<bool(const std::wstring&)>;

    DeviceManager();
    void Exit();
    // True inside a notifier thread's call of one of the static handlers.
    static bool onNotifierThread();
    // The manager the notifier threads serve; null outside its lifetime.
    static DeviceManager* notificationTarget();
    void registerHandlerFactory();

    // Discovery.
    IDevice* getDeviceImp(const wchar_t* devicePath, std::optional<bool> filter = std::nullopt);
    IDevice* getRawDeviceImp(const wchar_t* devicePath);
    DMResult getDevicesImpl(IDeviceGroup** devices, unsigned int productIdFilter, const PathFilter& pathFilter,
                            std::optional<bool> filter = std::nullopt);
    void filterMultiKrvHidInterfaces(std::vector<Candidate>& candidates);
    Device* openDevice(const wchar_t* devicePath);
    // True when the table holds a device of the path whose interface is not
    // known to have left.
    bool holdsLiveDevice(const std::wstring& devicePath);
    void appendChildDevices(std::vector<IDevice*>& result, unsigned int productIdFilter);
    DeviceReference forgetDevice(IDevice* device);

    // Behaviour set-up.
    bool hasSecondGenerationSibling(uint16_t productId);
    void giveGenericHandlers(Device& device, bool secondGeneration);

    // Notifications.
    void notifyGenericDeviceAdded(const std::wstring& deviceId);
    void notifyGenericDeviceRemoved(const std::wstring& deviceId);
    void notifyNonKrvDeviceAdded(const std::wstring& devicePath);
    void notifySuspend();
    void notifyResume();
    void notifyGenericSuspend();
    void notifyGenericResume();
    void deliverDeviceAdded(IDevice* device, const std::wstring& devicePath, const std::wstring& deviceId);
    void queueDeviceRemoved(const std::wstring& devicePath, const std::wstring& deviceId);
    void attachChildDevice(IDevice* child, const std::wstring& childId);
    // Under apbLock: takes the held-back arrival of the id out of the tables.
    std::vector<DeviceReference> unparkLocked(const std::wstring& deviceId);
    bool isParkedLocked(const std::wstring& deviceId) const;

    std::vector<std::shared_ptr<ManagerCallbackHolder>> managerCallbacks();
    std::vector<std::shared_ptr<GenericCallbackHolder>> genericCallbacks();

    std::atomic<bool> deviceFilterEnabled{true};
    std::atomic<bool> callControlEnabled{true};
    Executor worker;
    std::unordered_map<std::wstring, std::shared_ptr<HandlerModule>> moduleRegistry;
    std::mutex modulesLock;
    std::recursive_mutex callbacksLock;
    std::vector<std::shared_ptr<ManagerCallbackHolder>> deviceManagerCallbacks;
    std::mutex genericCallbacksLock;
    std::vector<std::shared_ptr<GenericCallbackHolder>> genericDeviceCallbacks;
    std::unique_ptr<KRVHID::IDeviceNotification> hidNotifier;
    std::unique_ptr<KRVHID::IDeviceNotification> usbRawNotifier;
    HostCommandCreators hostCommandCreators;
    DeviceEventsCreators deviceEventsCreators;
    DeviceListenerCreators deviceListenerCreators;
    std::mutex devicesLock;
    std::map<std::wstring, IDevice*> devices;
    std::set<ApbKey> apbRequests;
    std::multimap<ApbKey, ParkedDevice> apbDevices;
    std::map<std::wstring, ApbKey> apbKeysByDevice;
    mutable std::mutex apbLock;
};

} // namespace KRVDeviceCore
