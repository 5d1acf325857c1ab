#pragma once

// The HID-pipe message decoder of the older decoder: reassembles the
// multi-call-state, caller-name and friendly-name messages a display device
// sends and fires one CallInfoEventArgs per complete message. Fed from one
// thread (the device's reader).

#include "devicecore/events/hid_pipe_decoding.h"
#include "devicecore/events/observable_base.h"

#include <cstdint>
#include <vector>

namespace KRVDeviceCore {

class HidPipeDataDecode final : public HidPipeDecoding {
public:
    // reportLength -1: unknown (every report is dropped).
    HidPipeDataDecode(int32_t reportLength, IDeviceSettings* settings, uint8_t pipeReportId);
    ~HidPipeDataDecode() override;

    DMResult regCbMOCEventsExt(IMOCEventsExtCallback* callback) override;
    DMResult unregCbMOCEventsExt(IMOCEventsExtCallback* callback) override;

    void DecodeMultiCallState(const std::vector<uint8_t>& report) override;
    void DecodeCallerName(const std::vector<uint8_t>& report) override;
    void DecodeFriendlyName(const std::vector<uint8_t>& report) override;
    void AppendPacket(const std::vector<uint8_t>& report) override;

private:
    using Reports = std::vector<std::vector<uint8_t>>;

    void startMessage(uint8_t type, const std::vector<uint8_t>& report);
    void completeMessage();
    Reports* stored(uint8_t type);
    // The message's payload from its stored reports, cut at its total length;
    // empty when the sequence numbers have a gap.
    bool reassemble(const Reports& reports, std::vector<uint8_t>& payload) const;
    void decodeCalls(const std::vector<uint8_t>& payload);
    void decodeName(uint8_t type, const std::vector<uint8_t>& payload);

    int32_t reportLength_;
    IDeviceSettings* settings_;
    uint8_t pipeReportId_;
    uint8_t currentType_ = 0;
    Reports callStates_;
    Reports callerNames_;
    Reports friendlyNames_;
    DMUtility::detail::ObservableBase<IMOCEventsExtCallback> subscribers_;
    int32_t total_ = 0;
    int32_t received_ = 0;
};

} // namespace KRVDeviceCore
