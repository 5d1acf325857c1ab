#pragma once

// Builders of the event records and the names of the mobile call states.

#include "krvdevicecore/device_event_args.h"
#include "krvdevicecore/idevice_usage.h"

#include <cstdint>

namespace KRVDeviceCore {

// Only the usage's value is read.
ButtonEventArgs makeButtonEventArgs(uint32_t buttonId, const UsageEntry& usage);
BaseEventArgs makeBaseEventArgs(uint32_t eventType);
// Copies the report into data (1 to 64 bytes), the password (type 2) and the
// base serial number (type 30) when the report is long enough.
BaseEventArgs makeBaseEventArgs(uint32_t eventType, int32_t size, const uint8_t* report);
// Kind 12 with the headset serial number of bytes 2 to 17 when present.
HeadsetStateEventArgs makeHeadsetStateEventArgs(const uint8_t* report, int32_t size);
HeadsetStateEventArgs makeHeadsetValueEventArgs(uint32_t kind, uint32_t value, const wchar_t* text);
HeadsetStateEventArgs makeHeadsetTextEventArgs(uint32_t kind, const wchar_t* text, const char* name);
DFUEventArgs makeDFUEventArgs(uint32_t kind, const uint8_t* report, int32_t size);

// The MOC state that byte 1 of a MOC report (report 7) names: its bit and
// its log text.
struct MOCStateCode {
    uint8_t code;
    uint32_t bit;
    const char* name;
};
// Null for a code that names no state.
const MOCStateCode* findMOCStateCode(uint8_t code);

// "MOBILE_CALL_STATE_IDLE" ... "MOBILE_CALL_STATE_CALLER_ID", else "Unknown Mobile call state".
const char* MobileCallStateToString(uint32_t state);

} // namespace KRVDeviceCore
