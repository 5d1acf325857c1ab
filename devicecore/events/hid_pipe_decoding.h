#pragma once

// What the older decoder hands to the HID-pipe codec: the first packet of a
// multi-call-state, caller-name or friendly-name message, a further packet,
// and the subscribers of the completed messages (IMOCEventsExt).
//
// The codec itself is not part of this library yet: HidPipeDataDecode keeps
// its registration results and drops the packets.

#include "devicecore/events/observable_base.h"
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

class HidPipeDataDecode final : public HidPipeDecoding {
public:
    HidPipeDataDecode(int32_t reportLength, IDeviceSettings* settings, uint8_t pipeReportId)
        : reportLength_(reportLength), settings_(settings), pipeReportId_(pipeReportId)
    {
    }

    DMResult regCbMOCEventsExt(IMOCEventsExtCallback* callback) override
    {
        return DMUtility::subscribe(subscribers_, callback);
    }
    DMResult unregCbMOCEventsExt(IMOCEventsExtCallback* callback) override
    {
        return DMUtility::unsubscribe(subscribers_, callback);
    }
    void DecodeMultiCallState(const std::vector<uint8_t>&) override {}
    void DecodeCallerName(const std::vector<uint8_t>&) override {}
    void DecodeFriendlyName(const std::vector<uint8_t>&) override {}
    void AppendPacket(const std::vector<uint8_t>&) override {}

private:
    int32_t reportLength_;
    IDeviceSettings* settings_;
    uint8_t pipeReportId_;
    DMUtility::detail::ObservableBase<IMOCEventsExtCallback> subscribers_;
};

// Makes the codec of one decoder (tests put a recording double in its place).
using HidPipeDecodingFactory =
    std::unique_ptr<HidPipeDecoding> (*)(int32_t reportLength, IDeviceSettings* settings, uint8_t pipeReportId);

} // namespace KRVDeviceCore
