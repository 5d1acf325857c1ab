// Reads any bytes as a Wirepath packet. Whatever reads must either be refused
// when written again (a Type-2 address, or a length the 12-bit field cannot
// hold) or be written with a true length field and read back as the same
// packet, byte for byte on a second write. The route functions then run on the
// packet's address as the device manager runs them on received packets.
// What reads is also judged by the header's layout written out here: the
// packet type in the first byte's high nibble and a 12-bit length of the
// bytes that follow (1 and 3 read only those: a 4-byte route whose last
// byte's low nibble is the message type, or none when fewer are counted and
// the first byte is the message type; 2 reads on: one skipped byte, then the
// message-type byte), and for the id-carrying messages (2, 3, 5, 6, 10, and
// every file-transfer packet) a big-endian 16-bit id after it.

#include "krvdevicecore/wirepath/wp_packet.h"
#include "krvdevicecore/wirepath/wp_route.h"
#include "krvdevicecore/wirepath/wp_type2_address.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "wirepath round trip: %s\n", what);
    std::abort();
}

constexpr std::size_t kMaxLength = 0x0FFF;

void checkRoundTrip(const WPPacket& packet)
{
    const bool type2 = dynamic_cast<const WPType2Address*>(packet.getAddress().get()) != nullptr;
    const std::size_t length = packet.getAddress()->size() + (packet.payload ? packet.payload->size() : 0);

    WPByteQueue first;
    if (packet.serialize(first) != 0) {
        if (!type2 && length <= kMaxLength)
            fail("a packet that fits was refused");
        if (!first.empty())
            fail("a refused packet left bytes behind");
        return;
    }
    if (type2)
        fail("a Type-2 packet was written");
    if (first.size() < 2 || ((std::size_t{first[0]} & 0x0F) << 8 | first[1]) != first.size() - 2)
        fail("the length field does not count the bytes after the header");

    WPByteQueue in = first;
    WPPacket reread;
    if (reread.deserialize(in) != 0)
        fail("a written packet does not read");
    if (!in.empty())
        fail("a written packet reads short");
    if (reread.type.value != packet.type.value || reread.messageType != packet.messageType)
        fail("packet or message type changed");
    if (!reread.getAddress()->equals(*packet.getAddress()))
        fail("address changed");
    if (reread.elementCount() != packet.elementCount())
        fail("element count changed");
    if (reread.toString() != packet.toString())
        fail("trace text changed");

    WPByteQueue second;
    if (reread.serialize(second) != 0 || second != first)
        fail("the second write differs from the first");
}

struct Reading {
    unsigned type;
    unsigned char messageType;
    std::vector<unsigned char> route;
    std::optional<unsigned> id; // for the messages that carry one: 0 when cut off
};

std::optional<Reading> readHeader(const uint8_t* data, std::size_t size)
{
    if (size < 3 || (data[0] >> 4) < 1 || (data[0] >> 4) > 3)
        return std::nullopt;
    Reading r{static_cast<unsigned>(data[0] >> 4), 0, {}, std::nullopt};
    // Type 1 and 3 read only the bytes the length counts; Type 2 all there is.
    const std::size_t length = std::size_t(data[0] & 0x0F) << 8 | data[1];
    const uint8_t* body = data + 2;
    const std::size_t count = r.type == 2 ? size - 2 : std::min(length, size - 2);
    std::size_t at = 0;
    if (r.type == 2) {
        at = 1; // the skipped address byte
    } else if (count >= 4) {
        r.route = {body[0], body[1], body[2], static_cast<unsigned char>(body[3] & 0xF0)};
        at = 3; // the fourth route byte is also the message-type byte
    } else {
        r.route = {0, 0, 0, 0}; // a route cut short is not read
    }
    if (at >= count)
        return std::nullopt;
    r.messageType = body[at++] & 0x0F;
    const unsigned mt = r.messageType;
    if (r.type == 3 || mt == 2 || mt == 3 || mt == 5 || mt == 6 || mt == 10)
        r.id = count - at >= 2 ? unsigned(body[at] << 8 | body[at + 1]) : 0u;
    return r;
}

// The trace text's start for each message type.
const char* const kTraceTexts[16] = {
    "D->H: Raw Engine Message",       "H->D: Host protocol version",  "H->D: Get setting. ID = ",
    "D->H: Setting success. ID = ",   "D->H: Setting exception. ID = ", "H_>D: Perform command. ID = ",
    "D->H: Command success. ID = ",   "D->H: Command exception. ID = ", "D->H: Protocol version",
    "D->H: Metadata ",                "D->H: Event",                  "Close session",
    "D->H: Protocol rejection",       "Unknown packet",               "Unknown packet",
    "Unknown packet",
};

void checkReading(const Reading& r, const WPPacket& packet)
{
    // A Type-2 packet keeps the type value a new packet has.
    if (packet.type.value != (r.type == 3 ? 3 : 1) || packet.messageType != r.messageType)
        fail("the packet or message type is not the header's");
    if (packet.getAddress()->getRoute() != r.route)
        fail("the route is not the header's");
    if (r.id && wp_element_u16(packet.element(0)) != *r.id)
        fail("the id is not the big-endian word after the message type");
    if (r.type != 3 && packet.toString().rfind(kTraceTexts[r.messageType], 0) != 0)
        fail("the trace text is not the message type's");
    const bool tracesId = r.messageType >= 2 && r.messageType <= 7;
    if (r.type != 3 && r.id && tracesId && packet.toString() != kTraceTexts[r.messageType] + std::to_string(*r.id))
        fail("the trace text does not end with the id");
}

void checkWritten(const Reading& r, const WPPacket& packet)
{
    WPByteQueue out;
    if (r.type == 2 || packet.serialize(out) != 0)
        return;
    if (out.size() < 6 || out[0] >> 4 != r.type || out[2] != r.route[0] || out[3] != r.route[1] ||
        out[4] != r.route[2] || out[5] != (r.route[3] | r.messageType))
        fail("the written header is not the type, route and message type read");
}

void checkRoutes(const WPPacket& packet, unsigned char port)
{
    const auto route = packet.getAddress()->getRoute();
    std::vector<unsigned char> child;
    if (extendRoute(route, port, child) && child.size() != route.size())
        fail("a child route differs in length from its parent's");
    const auto clone = cloneAddress(packet.getAddress());
    if (!clone || clone->size() != packet.getAddress()->size())
        fail("cloneAddress changed the address kind");
    (void)isReservedRoute(child);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WPByteQueue in(data, data + size);
    WPPacket packet;
    const std::optional<Reading> reading = readHeader(data, size);
    if ((packet.deserialize(in) == 0) != reading.has_value())
        fail(reading ? "a packet with its header, address and message type is refused" : "a packet cut short is read");
    if (!reading)
        return 0;
    checkReading(*reading, packet);
    checkWritten(*reading, packet);
    if (in.size() > size)
        fail("reading added bytes");
    (void)packet.toString();
    for (std::size_t i = 0; i < packet.elementCount() + 2; ++i)
        (void)wp_element_u16(packet.element(i));
    checkRoundTrip(packet);
    checkRoutes(packet, size > 0 ? data[size - 1] : 0);
    return 0;
}
