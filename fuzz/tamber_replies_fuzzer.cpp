// Fuzz target of Tamber's reply reader, judged by the wire format written out
// here: the sync word DA DA DA DA, an 8-byte header (little-endian u16 total
// length, reserved, command, payload length at bytes 0, 2, 4 and 6), then the
// payload. The first byte picks the reply the host waits for (FF02 hello,
// 000F header, 0011 data); the rest is what the port gives, in reads as short
// as the bytes left. A reply is refused with its text when the sync word is
// missing ("Did not receive SYNC."), the header is cut short ("Did not
// receive full message header.") or names another command ("Did not receive
// expected reply."); otherwise its payload is the payload length's bytes
// after the header (fewer when the port has no more). A payload is valid when
// it begins 11 01 00.

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flashmanager/drivers/tamber_dfu.h"

namespace {

using namespace flashmanager::drivers::tamber;

[[noreturn]] void failed(const char* what)
{
    std::fprintf(stderr, "tamber replies: %s\n", what);
    std::abort();
}

class BytesSource : public ReplySource {
public:
    BytesSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    std::vector<uint8_t> Read(size_t n) override
    {
        const size_t take = std::min(n, size_ - at_);
        std::vector<uint8_t> bytes(data_ + at_, data_ + at_ + take);
        at_ += take;
        return bytes;
    }
    size_t consumed() const { return at_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

constexpr uint16_t kAwaited[] = {0xFF02, 0x000F, 0x0011};

uint16_t u16At(const uint8_t* bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

struct Outcome {
    const char* refusal = nullptr; // the text of a refused reply
    std::vector<uint8_t> payload;
};

Outcome model(const uint8_t* wire, size_t size, uint16_t awaited)
{
    if (size < 4 || wire[0] != 0xDA || wire[1] != 0xDA || wire[2] != 0xDA || wire[3] != 0xDA)
        return {"Did not receive SYNC.", {}};
    if (size < 12)
        return {"Did not receive full message header.", {}};
    if (u16At(wire, 8) != awaited)
        return {"Did not receive expected reply.", {}};
    const size_t length = std::min<size_t>(u16At(wire, 10), size - 12);
    return {nullptr, std::vector<uint8_t>(wire + 12, wire + 12 + length)};
}

// The framing the host writes: sync, header and hello as the format lays them.
void checkPackets(const uint8_t* wire, size_t size)
{
    if (to_packet() != std::vector<uint8_t>{0xDA, 0xDA, 0xDA, 0xDA})
        failed("the sync packet is not DA DA DA DA");
    if (to_packet(Hello{}) != std::vector<uint8_t>{0x01, 0x03, 0x03, 0xFF, 0xFF})
        failed("the hello packet is not 01 03 03 FF FF");
    if (size < 12)
        return;
    const MessageHeader header{u16At(wire, 4), u16At(wire, 6), u16At(wire, 8), u16At(wire, 10)};
    if (to_packet(header) != std::vector<uint8_t>(wire + 4, wire + 12))
        failed("a header is not written in its fields' order");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint16_t awaited = kAwaited[data[0] % std::size(kAwaited)];
    const uint8_t* wire = data + 1;
    const Outcome expected = model(wire, size - 1, awaited);
    checkPackets(wire, size - 1);
    BytesSource source(wire, size - 1);
    std::vector<uint8_t> payload;
    try {
        payload = read_reply(source, awaited);
    } catch (const boost::system::system_error& error) {
        if (!expected.refusal)
            failed("a well-framed reply is refused");
        if (std::string(error.what()).rfind(expected.refusal, 0) != 0)
            failed("a reply is refused with another text");
        return 0;
    }
    if (expected.refusal)
        failed("a reply the framing refuses is taken");
    if (payload != expected.payload)
        failed("the payload is not the bytes the header announces");
    if (source.consumed() != 12 + payload.size())
        failed("the reader took more than the reply");
    const bool valid = payload.size() >= 3 && payload[0] == 0x11 && payload[1] == 0x01 && payload[2] == 0x00;
    if (validate(payload) != valid)
        failed("a payload is judged against 11 01 00 wrongly");
    return 0;
}
