#pragma once

// The device manager as its devices see it.

#include "krvdevicecore/export.h"

#include <cstdint>

struct IDevice;

struct KRV_API IDeviceManagerInternal {
    virtual int getNonOperDeviceInfo(void* first, void* second, void* third) = 0;
    virtual int issueAPB(uint32_t productId, const wchar_t* serialNumber) = 0;
    virtual int cancelAPB(uint32_t productId, const wchar_t* serialNumber) = 0;
    virtual int dropDevice(void* unused, const wchar_t* deviceId) = 0;
    virtual void notifyDeviceAdded(IDevice* device, const wchar_t* devicePath, const wchar_t* deviceId) = 0;
    virtual void notifyDeviceRemoved(const wchar_t* devicePath, const wchar_t* deviceId) = 0;
    // Kind 0: a device behind this one arrived (the call hands over one
    // reference); kind 1: it went away (device null).
    virtual void HandleWPDeviceNotification(int kind, IDevice* device, const wchar_t* deviceId) = 0;
    virtual ~IDeviceManagerInternal() = default;
};
