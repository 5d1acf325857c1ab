#pragma once

// The HID-pipe message coder of a display device: turns the display
// listener's operations into messages and writes them report by report
// through the host command.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/idisplay_device_listener.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct IDeviceSettings;

namespace KRVDeviceCore {

class HidPipeDataEncode {
public:
    // reportLength -1: unknown (nothing is sent); settings may be null.
    HidPipeDataEncode(int32_t reportLength, IDeviceSettings* settings, uint8_t pipeReportId);

    // Every operation answers its last write's result, 0 when all went out,
    // 1 before anything is sent when the length or the settings are missing.
    DMResult SetLocale(uint32_t locale);
    DMResult SetPresence(uint8_t first, uint8_t second);
    DMResult SetDefaultSoftphone(uint8_t softphone);
    DMResult SetSoftphoneName(uint8_t softphone, const wchar_t* name);
    DMResult SetDateTime(const DisplayDateTime* dateTime);
    DMResult SetDateTimeFormat(uint32_t locale);
    DMResult SetMultiCallState(uint8_t count, ICallInfo** calls);

    // One message, without a lock. `secret`: the reports carry a caller's
    // name or number and are kept out of the HID layer's log.
    DMResult SendData(uint8_t type, const std::vector<uint8_t>& payload, bool secret = false);

    // UTF-16LE code units, low byte first; a character past U+FFFF as a surrogate pair.
    static void AppendWideString(std::vector<uint8_t>& payload, const wchar_t* text);

private:
    DMResult writeReport(const std::vector<uint8_t>& report, bool secret);
    DMResult sendName(uint8_t type, ICallInfo& call, const wchar_t* name);

    int32_t reportLength_;
    IDeviceSettings* settings_;
    uint8_t pipeReportId_;
    std::mutex mutex_; // one operation's reports are never interleaved with another's
};

} // namespace KRVDeviceCore
