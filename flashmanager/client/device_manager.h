#pragma once

// The update side's handle on the device manager: device lists with the
// device filter given with each request (the device manager's own setting
// is the host's and is never changed here), and arrival and removal notices forwarded
// to IDMCallback. GetDeviceManager hands out copies of one process-wide
// instance, so all copies share one list of forwarding objects. The instance
// holds the device manager (KRVDeviceCore::holdDeviceManager) while a copy of
// it lives; the last copy gone gives the hold back, so the device manager's
// threads end with the update manager and the program that took it.
//
// Threads: GetDeviceManager is guarded; getDevices may be called from any
// thread. Subscribe and unsubscribe of all copies must not overlap.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flashmanager/client/device.h"
#include "krvdevicecore/idevice_manager.h"

class IDMCallback {
public:
    virtual void onDeviceAdded(Device device, const std::wstring& devicePath, const std::wstring& deviceId) = 0;
    virtual void onDeviceRemoved(const std::wstring& devicePath, const std::wstring& deviceId) = 0;
    virtual void onSystemSuspending() = 0;
    virtual void onSystemResuming() = 0;
    virtual ~IDMCallback() = default;
};

// Forwards the device manager's notices to one client callback.
class DevMgrCallback : public IDeviceManagerCallback {
public:
    explicit DevMgrCallback(IDMCallback* target);
    void onDeviceAdded(IDevice* device, const wchar_t* devicePath, const wchar_t* deviceId) override;
    void onDeviceRemoved(const wchar_t* devicePath, const wchar_t* deviceId) override;
    void onSystemSuspending() override;
    void onSystemResuming() override;

    IDMCallback* target() const { return target_; }

private:
    IDMCallback* target_;
};

class DeviceManager {
public:
    // Over `manager` without a hold: nothing is given back.
    explicit DeviceManager(IDeviceManager* manager);
    DeviceManager(const DeviceManager&) = default;
    DeviceManager& operator=(const DeviceManager&) = default;
    ~DeviceManager();

    std::vector<Device> getDevices(bool filter);
    std::vector<Device> getDevices(uint16_t vendorId, uint16_t productId);
    Device getDevice(uint16_t vendorId, uint16_t productId);
    Device getDevice(const std::wstring& devicePath);
    // The device of the ids the manager hands out, when it is another object
    // than `sentAway`, the one a driver told to leave (a reset, a switch of
    // mode): until that device has left, the manager hands it out still.
    // Empty otherwise; with `sentAway` empty, as getDevice.
    Device getReturnedDevice(uint16_t vendorId, uint16_t productId, const Device& sentAway);
    // True when the manager no longer hands out this device object by its
    // path: its interface has left, whether or not the removal has been
    // announced yet.
    bool hasLeft(Device device);
    void subscribe(IDMCallback* callback);
    void unsubscribe(IDMCallback* callback);

    IDeviceManager* get() const { return manager_; }
    // The forwarding objects created by subscribe (shared by all copies).
    size_t forwarderCount() const;

    struct Shared; // what the copies share

private:
    explicit DeviceManager(std::shared_ptr<Shared> shared);
    friend DeviceManager GetDeviceManager();
    // True when a manager without per-request filters lists under `filter`.
    bool ownFilterIs(bool filter);

    IDeviceManager* manager_;
    std::shared_ptr<Shared> shared_;
};

// A copy of the process-wide DeviceManager, made by the first successful call
// after the last copy has gone; a manager over null when the device
// manager's export fails.
DeviceManager GetDeviceManager();

// One line at level 5 through the module log callback.
void LogInfo(const char* message, const char* function, const char* logger);

namespace flashmanager::testhooks {
// Replaces the device manager's source for the next GetDeviceManager calls
// (null restores the hold of KRVDeviceCore), with what gives a manager back
// when the last copy goes (null: nothing); the process-wide instance is
// forgotten, its copies give their manager back as they were made to.
void setDeviceManagerSource(int (*source)(IDeviceManager**), void (*release)(IDeviceManager*) = nullptr);
} // namespace flashmanager::testhooks
