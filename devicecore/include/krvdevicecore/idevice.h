#pragma once

// One opened HID interface of a device, as callers hold it, and the raw-report
// subscriber interface of a device.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"
#include "krvdevicecore/idisposable.h"

#include <cstdint>

struct IDeviceAttributes;
struct IHostCommand;
struct IDeviceEvents;
struct IDeviceListener;
struct IDeviceManager;
struct InputReportRecord; // one input report as the report reader delivers it

// Receives every input report of one device, on that device's reader thread.
struct KRV_API IDeviceCallback {
    virtual void onDataReceived(const InputReportRecord& record) = 0;
    virtual ~IDeviceCallback() = default;
};

// Text getters take a wide buffer and its size in characters: 3 for a negative
// size, 1 for a null buffer, 2 when the text and its terminator do not fit,
// 0 after copying.
struct KRV_API IDevice : IDisposable {
    // Release (from IDisposable) drops one reference.
    virtual void addRef() = 0;
    virtual void dispose() = 0;
    virtual IDevice* getParent() = 0;
    virtual uint16_t getProductID() = 0;
    virtual uint16_t getVendorID() = 0;
    virtual uint16_t getVersionNumber() = 0;
    virtual DMResult getDevicePath(wchar_t* buffer, int size) = 0;
    virtual DMResult getDeviceID(wchar_t* buffer, int size) = 0;
    virtual DMResult getDeviceName(wchar_t* buffer, int size) = 0;
    virtual DMResult getProductName(wchar_t* buffer, int size) = 0;
    virtual DMResult getManufacturerName(wchar_t* buffer, int size) = 0;
    virtual DMResult getSerialNumber(wchar_t* buffer, int size) = 0;
    virtual bool isAttached() = 0;
    virtual bool attach() = 0;
    virtual bool detach() = 0;
    virtual bool isSupported(uint16_t usage) = 0;
    virtual DMResult getDeviceAttributes(IDeviceAttributes** attributes) = 0;
    virtual DMResult getHostCommand(IHostCommand** hostCommand) = 0;
    virtual DMResult getDeviceEvents(IDeviceEvents** events) = 0;
    virtual DMResult getDeviceListener(IDeviceListener** listener) = 0;
    // Two reserved slots: a directly attached device answers 5, a device
    // reached through another one answers 1.
    virtual DMResult reservedQuery(void* first, void* second) = 0;
    virtual DMResult reservedRequest(void* first, void* second, void* third, void* fourth) = 0;
    virtual DMResult registerCallback(IDeviceCallback* callback) = 0;
    virtual DMResult unregisterCallback(IDeviceCallback* callback) = 0;
    virtual DMResult getFeatureKinds(const uint32_t* capacity, uint32_t* kinds) = 0;
    virtual DMResult getWirepathAddress(void* buffer, int32_t* size) = 0;
    virtual IDeviceManager* getManager() = 0;

protected:
    virtual ~IDevice() = default;
};
