#pragma once

// What the older decoder hands to the HID-pipe codec: the first packet of a
// multi-call-state, caller-name or friendly-name message, a further packet,
// and the subscribers of the completed messages (IMOCEventsExt).
//
// The library's codec is HidPipeDataDecode (hid_pipe_data_decode.h).

#include "krvdevicecore/idevice_events.h"

#include <cstdint>
#include <memory>
#include <vector>

struct IDeviceSettings;

namespace KRVDeviceCore {

class HidPipeDecoding : public IMOCEventsExt {
public:
    virtual void DecodeMultiCallState(const std::vector<uint8_t>& report) = 0;
    virtual void DecodeCallerName(const std::vector<uint8_t>& report) = 0;
    virtual void DecodeFriendlyName(const std::vector<uint8_t>& report) = 0;
    virtual void AppendPacket(const std::vector<uint8_t>& report) = 0;
};

// Makes the codec of one decoder (tests put a recording double in its place).
using HidPipeDecodingFactory =
    std::unique_ptr<HidPipeDecoding> (*)(int32_t reportLength, IDeviceSettings* settings, uint8_t pipeReportId);

} // namespace KRVDeviceCore
