#pragma once

// The first interface of every host command, its disposable handle, its
// one-time start and the query object through which its other interfaces are
// found.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"
#include "krvdevicecore/idisposable.h"

#include <cstdint>

struct IHostCommandQuery;
struct IWPCommandInternal;
struct IAdvanceSettingsExt;
struct IHostCommandOption;
struct IDeviceExtendedInfo;
struct IDeviceSettingsExt;
struct IAudioSense;
struct IVOIPCall;
struct IATDCommand;
struct IRavikCommand; // a device family's own command interface
struct IMOCCommandExt;
struct IMOCCommand;
struct IAdvanceSettings;
struct IDeviceSettings;
struct IHostCommandExt;
struct IDisplayDeviceCommand;
struct IExtendedVersion;

struct KRV_API IHostCommand {
    // The command's query object (owned by the command), or null for classes
    // that are reached by a cast instead.
    virtual IHostCommandQuery* getInterfaceQuery() = 0;
    virtual DMResult setRing(bool ring) = 0;
    // Audio states: 1 on, 2 off.
    virtual DMResult getAudioState(int32_t* state) = 0;
    virtual DMResult setAudioState(int32_t state) = 0;
    virtual DMResult getMute(bool* muted) = 0;
    // 13 when the device has attached (1 and 5 alike), 2 when it detaches.
    virtual DMResult registerCommand(int32_t state) = 0;
    virtual DMResult getVersion(int32_t kind, wchar_t* buffer, int32_t size) = 0;
    virtual bool isSupported(int32_t feature) = 0;
    virtual ~IHostCommand() = default;
};

// The handle a device keeps: Release ends the command at once.
struct KRV_API IHostCommandDisposable : IDisposable, IHostCommand {
    virtual ~IHostCommandDisposable() = default;
};

struct KRV_API IHostCommandInit {
    virtual void init() = 0;
    virtual ~IHostCommandInit() = default;
};

// Each query stores the command as the target interface (null when it does not
// implement it) and answers whether the result is not null.
struct KRV_API IHostCommandQuery {
    virtual bool query(IWPCommandInternal** out) = 0;
    virtual bool query(IAdvanceSettingsExt** out) = 0;
    virtual bool query(IHostCommandOption** out) = 0;
    virtual bool query(IDeviceExtendedInfo** out) = 0;
    virtual bool query(IDeviceSettingsExt** out) = 0;
    virtual bool query(IAudioSense** out) = 0;
    virtual bool query(IVOIPCall** out) = 0;
    virtual bool query(IATDCommand** out) = 0;
    virtual bool query(IRavikCommand** out) = 0;
    virtual bool query(IMOCCommandExt** out) = 0;
    virtual bool query(IMOCCommand** out) = 0;
    virtual bool query(IAdvanceSettings** out) = 0;
    virtual bool query(IDeviceSettings** out) = 0;
    virtual bool query(IHostCommandExt** out) = 0;
    virtual bool query(IDisplayDeviceCommand** out) = 0;
    virtual bool query(IExtendedVersion** out) = 0;
    virtual bool query(IHostCommand** out) = 0;

protected:
    // Lives and dies with the command that embeds it.
    ~IHostCommandQuery() = default;
};
