// Fuzz target of the HID-pipe decoder: reports as a display device sends
// them, handed to the decoder by their message type as the older decoder
// does. Checks that every event it fires is well formed: a known kind, at
// most four calls, names terminated within their fields.
//
// Input: byte 0 gives the report length (10 + byte % 55, report id included);
// then reports, each one length byte (cut to the report length) and its bytes.

#include "devicecore/events/hid_pipe_data_decode.h"

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace {

struct Checker : IMOCEventsExtCallback {
    void onCallInfoReceived(const CallInfoEventArgs& args) override
    {
        if (args.kind < 1 || args.kind > 3 || args.count > 4)
            std::abort();
        for (const CallInfo& call : args.calls)
            if (wcsnlen(call.callerName, 128) == 128 || wcsnlen(call.friendlyName, 128) == 128)
                std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int32_t length = 10 + data[0] % 55;
    KRVDeviceCore::HidPipeDataDecode decoder(length, nullptr, 2);
    Checker checker;
    decoder.regCbMOCEventsExt(&checker);
    size_t at = 1;
    while (at < size) {
        const size_t n = std::min<size_t>(data[at++], static_cast<size_t>(length));
        const size_t take = std::min(n, size - at);
        const std::vector<uint8_t> report(data + at, data + at + take);
        at += take;
        if (report.size() < 4)
            continue;
        switch (report[3]) {
        case 9: decoder.DecodeMultiCallState(report); break;
        case 10: decoder.DecodeCallerName(report); break;
        case 11: decoder.DecodeFriendlyName(report); break;
        case 16: decoder.AppendPacket(report); break;
        default: break;
        }
    }
    decoder.unregCbMOCEventsExt(&checker);
    return 0;
}
