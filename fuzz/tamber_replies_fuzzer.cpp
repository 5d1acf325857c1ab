// Fuzz target of Tamber's reply reader. The first byte picks the reply the
// host waits for; the rest is what the port gives, in reads as short as the
// bytes left. A reply is either refused with the protocol's error or its
// header is the expected one and its payload comes from the bytes after it,
// never longer than the header says.

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "flashmanager/drivers/tamber_dfu.h"

namespace {

using namespace flashmanager::drivers::tamber;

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

constexpr uint16_t kExpected[] = {kHelloReply, kHeaderReply, kDataReply};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint16_t expected = kExpected[data[0] % std::size(kExpected)];
    BytesSource source(data + 1, size - 1);
    std::vector<uint8_t> payload;
    try {
        payload = read_reply(source, expected);
    } catch (const boost::system::system_error&) {
        return 0;
    }
    // Accepted: sync, a header naming the expected command, then the payload.
    if (size - 1 < 4 + kMessageHeaderSize || read_le_u32(0, {data + 1, data + 5}) != kSyncWord)
        std::abort();
    const MessageHeader header = to_MessageHeader({data + 5, data + 5 + kMessageHeaderSize});
    if (header.command != expected || payload.size() > header.payload_length)
        std::abort();
    if (source.consumed() != 4 + kMessageHeaderSize + payload.size())
        std::abort();
    if (!std::equal(payload.begin(), payload.end(), data + 1 + 4 + kMessageHeaderSize))
        std::abort();
    const bool valid = validate(payload);
    if (valid != (payload.size() >= 3 && payload[0] == 0x11 && payload[1] == 0x01 && payload[2] == 0x00))
        std::abort();
    return 0;
}
