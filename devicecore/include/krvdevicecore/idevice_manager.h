#pragma once

// The device manager as the host sees it, the device lists it hands out and the
// two notification interfaces a host implements.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"
#include "krvdevicecore/idisposable.h"

#include <cstdint>

struct IDevice;

// A list of devices; every device handed out by next() carries one reference.
struct KRV_API IDeviceGroup : IDisposable {
    virtual IDevice* next() = 0;
    virtual uint32_t count() = 0;
    virtual ~IDeviceGroup() = default;
};

// The maker's devices. Added and removed arrive on the manager's worker thread;
// onDeviceAdded hands the callee one reference of the device.
struct KRV_API IDeviceManagerCallback {
    virtual void onDeviceAdded(IDevice* device, const wchar_t* devicePath, const wchar_t* deviceId) = 0;
    virtual void onDeviceRemoved(const wchar_t* devicePath, const wchar_t* deviceId) = 0;
    virtual void onSystemSuspending() = 0;
    virtual void onSystemResuming() = 0;
    virtual ~IDeviceManagerCallback() = default;
};

// Raw USB devices and HID devices of other vendors; called on the notifier thread.
struct KRV_API IGenericDeviceCallback {
    // The first argument is always null.
    virtual void onGenericDeviceAdded(void* reserved, const wchar_t* deviceId) = 0;
    virtual void onGenericDeviceRemoved(const wchar_t* deviceId) = 0;
    virtual void onSystemSuspending() = 0;
    virtual void onSystemResuming() = 0;
    virtual void onNonKrvDeviceAdded(const wchar_t* deviceId) = 0;
    virtual ~IGenericDeviceCallback() = default;
};

// Vendor and product ids hold 16-bit USB ids; the maker's vendor id is 0x047F.
struct KRV_API IDeviceManager : IDisposable {
    // Release (from IDisposable) shuts the manager down and deletes it. Called
    // from inside one of the manager's callbacks it returns at once: the
    // shutdown runs on a thread of its own once the callbacks in progress have
    // returned, and no callback starts after Release has returned.
    virtual DMResult getDevice(const wchar_t* devicePath, IDevice** device) = 0;
    virtual DMResult getDevice(unsigned int vendorId, IDevice** device) = 0;
    virtual DMResult getDevice(unsigned int vendorId, unsigned int productId, unsigned short usagePage,
                               IDevice** device) = 0;
    virtual DMResult getDevice(unsigned int vendorId, unsigned int productId, IDevice** device) = 0;
    virtual DMResult getRawDevice(const wchar_t* devicePath, IDevice** device) = 0;
    virtual DMResult getDevices(unsigned int vendorId, unsigned int productId, IDeviceGroup** devices) = 0;
    virtual DMResult getDevices(unsigned int vendorId, IDeviceGroup** devices) = 0;
    virtual DMResult getDevices(IDeviceGroup** devices) = 0;
    virtual DMResult setOption(int option, void* value) = 0;
    virtual DMResult getOption(int option, void* buffer, uint32_t size, uint32_t* written) = 0;
    virtual DMResult registerCallback(IGenericDeviceCallback* callback) = 0;
    virtual DMResult registerCallback(IDeviceManagerCallback* callback) = 0;
    // Waits for a delivery to the callback in progress on another thread, so
    // the caller may free the callback once it returns; a callback may
    // unregister itself from inside a call without waiting for itself.
    virtual DMResult unregisterCallback(IGenericDeviceCallback* callback) = 0;
    virtual DMResult unregisterCallback(IDeviceManagerCallback* callback) = 0;
    virtual DMResult setDeviceFilterEnabled(bool enabled) = 0;
    virtual bool getDeviceFilterEnabled() = 0;
    virtual void setCallControl(bool enabled) = 0;
    virtual ~IDeviceManager() = default;
};

extern "C" {
// Stores the one device manager (created on first use) in *manager; returns 0.
KRV_API int getDeviceManager(IDeviceManager** manager);
}
