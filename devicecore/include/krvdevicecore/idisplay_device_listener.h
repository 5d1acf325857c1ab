#pragma once

// The display of a device with a screen and a dial pad: the application sends
// it the locale, presence, softphone names, date and time and the call list,
// each as one HID-pipe message; the display hands back the text last entered.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"

#include <cstdint>

struct DisplayDateTime {
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
};

// One call of the call list, implemented by the application. The encoder reads
// the getters only.
struct KRV_API ICallInfo {
    virtual void setCallId(const uint8_t* id) = 0;
    // Copies the 16-byte id into `buffer` and returns it.
    virtual const uint8_t* getCallId(uint8_t* buffer) = 0;
    virtual void setCallValue(uint32_t value) = 0;
    virtual uint32_t getCallValue() = 0;
    virtual void setCallState(uint8_t state) = 0;
    virtual uint8_t getCallState() = 0;
    virtual void setCallExtra(uint8_t extra) = 0;
    virtual uint8_t getCallExtra() = 0;
    virtual void setCallerName(const wchar_t* name) = 0;
    virtual const wchar_t* getCallerName() = 0;
    virtual void setFriendlyName(const wchar_t* name) = 0;
    virtual const wchar_t* getFriendlyName() = 0;
    virtual ~ICallInfo() = default;
};

struct KRV_API IDisplayDeviceListener {
    virtual DMResult SetLocale(uint32_t locale) = 0;
    virtual DMResult SetPresence(uint32_t first, uint32_t second) = 0;
    virtual DMResult SetDefaultSoftphone(uint32_t softphone) = 0;
    virtual DMResult SetDateTime(const DisplayDateTime* dateTime) = 0;
    // The locale whose short date and time formats the display uses.
    virtual DMResult SetDateTimeFormat(uint32_t locale) = 0;
    virtual DMResult SetSoftphoneName(uint32_t softphone, const wchar_t* name) = 0;
    virtual DMResult SetMultiCallState(uint8_t count, ICallInfo** calls) = 0;
    // The value of the display's last text message.
    virtual uint32_t GetDisplayValue() = 0;
    // The text taken by the last talk press; stays valid as long as the listener.
    virtual const wchar_t* GetDisplayText() = 0;
    virtual ~IDisplayDeviceListener() = default;
};
