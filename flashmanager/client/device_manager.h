#pragma once

// The update side's handle on the device manager: device lists with the
// device filter set for the call, and arrival and removal notices forwarded
// to IDMCallback. GetDeviceManager hands out copies of one process-wide
// instance, so all copies share one list of forwarding objects.
//
// Threads: no lock. The first GetDeviceManager runs while the update manager
// is made; subscribe and unsubscribe of all copies, and the filter
// save-set-restore of getDevices, must not overlap.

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
    explicit DeviceManager(IDeviceManager* manager);

    std::vector<Device> getDevices(bool filter);
    std::vector<Device> getDevices(uint16_t vendorId, uint16_t productId);
    Device getDevice(uint16_t vendorId, uint16_t productId);
    Device getDevice(const std::wstring& devicePath);
    void subscribe(IDMCallback* callback);
    void unsubscribe(IDMCallback* callback);

    IDeviceManager* get() const { return manager_; }
    // The forwarding objects created by subscribe (shared by all copies).
    size_t forwarderCount() const { return callbacks_->size(); }

private:
    IDeviceManager* manager_;
    std::shared_ptr<std::vector<DevMgrCallback*>> callbacks_;
};

// A copy of the process-wide DeviceManager, made on the first successful
// call; a manager over null when the device manager's export fails.
DeviceManager GetDeviceManager();

// One line at level 5 through the module log callback.
void LogInfo(const char* message, const char* function, const char* logger);

namespace flashmanager::testhooks {
// Replaces the device manager's export for the next GetDeviceManager calls
// (null restores it); the process-wide instance is forgotten.
void setDeviceManagerSource(int (*source)(IDeviceManager**));
} // namespace flashmanager::testhooks
