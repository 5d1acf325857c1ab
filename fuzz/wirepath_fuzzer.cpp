// Reads any bytes as a Wirepath packet. Whatever reads must either be refused
// when written again (a Type-2 address, or a length the 12-bit field cannot
// hold) or be written with a true length field and read back as the same
// packet, byte for byte on a second write. The route functions then run on the
// packet's address as the device manager runs them on received packets.

#include "krvdevicecore/wirepath/wp_packet.h"
#include "krvdevicecore/wirepath/wp_route.h"
#include "krvdevicecore/wirepath/wp_type2_address.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
    if (packet.deserialize(in) != 0)
        return 0;
    if (in.size() > size)
        fail("reading added bytes");
    (void)packet.toString();
    for (std::size_t i = 0; i < packet.elementCount() + 2; ++i)
        (void)wp_element_u16(packet.element(i));
    checkRoundTrip(packet);
    checkRoutes(packet, size > 0 ? data[size - 1] : 0);
    return 0;
}
