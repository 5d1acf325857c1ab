#pragma once

// The call-control face of one device for the application, the uniform record
// in which it re-publishes the device's events, and its query object.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"
#include "krvdevicecore/idisposable.h"

#include <cstdint>
#include <cwchar>

struct IDeviceListenerQuery;
struct IBrannockListener;      // reports of a Brannock mute or state change
struct IDisplayDeviceListener; // the display of a device with a display

// Kinds: 1 headset button, 2 headset state, 3 base event, 4 base state, 6 mobile call state.
struct DeviceListenerEventArgs {
    uint32_t kind = 0;
    uint32_t headsetButton = 0;
    uint32_t headsetState = 0;
    uint32_t baseEvent = 0;
    uint32_t dialedKey = 0;
    uint32_t baseState = 0;
    int32_t mobileState = -1;
    wchar_t devicePath[1024] = {};
    wchar_t deviceId[1024] = {};

    DeviceListenerEventArgs() = default;
    // Each text keeps at most 1023 characters and its terminator.
    DeviceListenerEventArgs(const wchar_t* path, const wchar_t* id)
    {
        copyText(devicePath, path);
        copyText(deviceId, id);
    }

private:
    static void copyText(wchar_t (&field)[1024], const wchar_t* source)
    {
        if (!source || !*source)
            return;
        size_t n = std::wcslen(source);
        if (n > 1023)
            n = 1023;
        std::wmemcpy(field, source, n);
        field[n] = L'\0';
    }
};

// Implemented by the application; records arrive on device threads.
struct KRV_API IDeviceListenerCallback {
    virtual void onHeadsetButtonEvent(const DeviceListenerEventArgs& args) = 0;
    virtual void onHeadsetStateEvent(const DeviceListenerEventArgs& args) = 0;
    virtual void onBaseEvent(const DeviceListenerEventArgs& args) = 0;
    virtual void onBaseStateEvent(const DeviceListenerEventArgs& args) = 0;
    virtual void onMobileStateEvent(const DeviceListenerEventArgs& args) = 0;
    virtual ~IDeviceListenerCallback() = default;
};

// Lines: 0 PSTN, 1 VOIP, 2 mobile. Audio states: 1 on, 2 off.
struct KRV_API IDeviceListener {
    // Owned by the listener.
    virtual IDeviceListenerQuery* getInterfaceQuery() = 0;
    virtual DMResult ring(bool on) = 0;
    virtual DMResult getAudioState(int32_t* state) = 0;
    virtual DMResult setAudioState(int32_t state) = 0;
    virtual DMResult getMute(bool* muted) = 0;
    virtual DMResult setMute(bool muted) = 0;
    virtual DMResult getDocksense(bool* enabled) = 0;
    virtual DMResult setDocksense(bool enabled) = 0;
    virtual DMResult getAudioMixerState(uint32_t* state) = 0;
    virtual DMResult setAudioMixerState(uint32_t state) = 0;
    virtual DMResult getDefaultLine(uint32_t* line) = 0;
    virtual DMResult setDefaultLine(uint32_t line) = 0;
    virtual DMResult inCall(bool active) = 0;
    virtual DMResult setActiveLink(uint32_t line, bool on) = 0;
    virtual DMResult isLineActive(uint32_t line, bool* active) = 0;
    virtual DMResult hold(uint32_t line, bool on) = 0;
    virtual DMResult getHoldState(uint32_t line, bool* held) = 0;
    virtual DMResult getAudioLinkState(uint32_t* state) = 0;
    virtual DMResult getAudioLocation(uint32_t* location) = 0;
    virtual DMResult registerCallback(IDeviceListenerCallback* callback) = 0;
    virtual DMResult unregisterCallback(IDeviceListenerCallback* callback) = 0;
    virtual DMResult unregisterAllCallbacks() = 0;
    virtual ~IDeviceListener() = default;
};

// The handle a device keeps and callers release.
struct KRV_API IDeviceListenerDisposable : IDisposable, IDeviceListener {
    virtual ~IDeviceListenerDisposable() = default;
};

struct KRV_API IDeviceListenerQuery {
    virtual bool query(IBrannockListener** out) = 0;
    virtual bool query(IDisplayDeviceListener** out) = 0;
    virtual bool query(IDeviceListener** out) = 0;

protected:
    // Lives and dies with the listener that embeds it.
    ~IDeviceListenerQuery() = default;
};
