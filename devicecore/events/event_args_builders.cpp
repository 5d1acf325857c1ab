/*
 * Turns raw report bytes and plain values into the event records handed to listeners, and maps
 * state codes to their text. Each builder starts from a freshly constructed record and fills in
 * just what its input supports. Input that is null or too short still yields a record, with the
 * affected field as constructed; the fixed-size report copies also log a warning. The functions
 * share no mutable state, so no call order is needed.
 */
#include "devicecore/events/event_args_builders.h"

#include "devicecore/logwriter/log_writer.h"

#include <cstring>

namespace KRVDeviceCore {

ButtonEventArgs makeButtonEventArgs(uint32_t buttonId, const UsageEntry& usage)
{
    ButtonEventArgs args;
    args.buttonId = buttonId;
    // Button 8 reports press and release as 1 and 2, so a usage value of 0 gives 2; button 5 uses
    // onOff instead. Other ids ignore the usage value.
    if (buttonId == 8)
        args.pressState = usage.value != 0 ? 1 : 2;
    if (buttonId == 5)
        args.onOff = usage.value != 0;
    return args;
}

BaseEventArgs makeBaseEventArgs(uint32_t eventType)
{
    BaseEventArgs args;
    args.eventType = eventType;
    return args;
}

BaseEventArgs makeBaseEventArgs(uint32_t eventType, int32_t size, const uint8_t* report)
{
    constexpr const char* fn = "KRVDeviceCore::makeBaseEventArgs";
    BaseEventArgs args;
    args.eventType = eventType;
    args.size = static_cast<uint32_t>(size);
    const bool valid = report && size >= 1 && size <= 64;
    if (valid)
        std::memcpy(args.data, report, static_cast<size_t>(size));
    else
        LogWriter_warn("Invalid report size", fn, kLoggerDeviceManager);
    // Checked apart from the 64-byte limit above: a 70-byte report is refused for data, yet its
    // password is still copied. The guard leaves 30 bytes after offset 3, so a larger password
    // field would need a larger minimum.
    if (eventType == 2) {
        if (report && size >= 33)
            std::memcpy(args.password, report + 3, sizeof args.password);
        else
            LogWriter_warn("Invalid report size (password)", fn, kLoggerDeviceManager);
    }
    if (eventType == BASE_EVENT_TYPE_SERIAL_NUMBER) {
        if (report && size >= 18)
            std::memcpy(args.serialNumber, report + 2, sizeof args.serialNumber);
        else
            LogWriter_warn("Invalid report size (serial number)", fn, kLoggerDeviceManager);
    }
    return args;
}

HeadsetStateEventArgs makeHeadsetStateEventArgs(const uint8_t* report, int32_t size)
{
    HeadsetStateEventArgs args;
    args.kind = 12;
    // 18 is the 2 leading bytes plus the 16 of the serial number. Kind 12 is set either way.
    if (report && size >= 18)
        std::memcpy(args.serialNumber, report + 2, sizeof args.serialNumber);
    else
        LogWriter_warn("serial number report buffer size too small", "makeHeadsetStateEventArgs",
                       kLoggerDeviceManager);
    return args;
}

HeadsetStateEventArgs makeHeadsetValueEventArgs(uint32_t kind, uint32_t value, const wchar_t* text)
{
    HeadsetStateEventArgs args;
    args.kind = kind;
    args.value = value;
    args.setText(text);
    return args;
}

HeadsetStateEventArgs makeHeadsetTextEventArgs(uint32_t kind, const wchar_t* text, const char* name)
{
    HeadsetStateEventArgs args;
    args.kind = kind;
    if (name) {
        size_t n = std::strlen(name);
        // Cuts a long name to leave the last byte unwritten. The copy omits the terminator, so the
        // name relies on the record starting zeroed.
        if (n > sizeof args.name - 1)
            n = sizeof args.name - 1;
        std::memcpy(args.name, name, n);
    }
    args.setText(text);
    return args;
}

DFUEventArgs makeDFUEventArgs(uint32_t kind, const uint8_t* report, int32_t size)
{
    DFUEventArgs args;
    // Copies the bytes with no upper limit, so the caller may reuse its buffer afterwards.
    if (report && size > 0)
        args.data.assign(report, report + size);
    args.kind = kind;
    return args;
}

const char* MobileCallStateToString(uint32_t state)
{
    static const char* const names[] = {"MOBILE_CALL_STATE_IDLE", "MOBILE_CALL_STATE_INCOMING",
                                        "MOBILE_CALL_STATE_OUTGOING", "MOBILE_CALL_STATE_ONCALL",
                                        "MOBILE_CALL_STATE_CALLER_ID"};
    // The bound must match the table's length, and the table's order is the state's numbering: 3
    // gives MOBILE_CALL_STATE_ONCALL, 5 the fallback.
    return state < 5 ? names[state] : "Unknown Mobile call state";
}

const MOCStateCode* findMOCStateCode(uint8_t code)
{
    static const MOCStateCode kCodes[] = {{0x09, MOC_STATE_MUTE, " MOC_STATE_MUTE"},
                                          {0x17, MOC_STATE_HOOK, " MOC_STATE_HOOK"},
                                          {0x18, MOC_STATE_RING, " MOC_STATE_RING"},
                                          {0x1E, MOC_STATE_SPEAKER, " MOC_STATE_SPEAKER"},
                                          {0x2A, MOC_STATE_ONLINE, " MOC_STATE_ONLINE"},
                                          {0x20, MOC_STATE_HOLD, " MOC_STATE_HOLD"}};
    // Codes are sparse, hence a search rather than an index. The result points into the static
    // table, so it stays valid and must not be freed.
    for (const MOCStateCode& c : kCodes)
        if (c.code == code)
            return &c;
    return nullptr;
}

} // namespace KRVDeviceCore
