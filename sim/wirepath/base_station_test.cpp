// The simulated base station, message by message: headsets on its ports
// announced and dropped by connection events, each answering from its own
// route; events from a reserved route on demand.

#include "sim/wirepath/connected_headset.h"
#include "sim/wirepath/wirepath_device.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace sim::wirepath;

Bytes hex(const std::string& text)
{
    Bytes bytes;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair)
        bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
    return bytes;
}

struct Sent {
    std::vector<Bytes> messages;
    WirepathDevice::Sink sink()
    {
        return [this](const Bytes& m) { messages.push_back(m); };
    }
};

TEST(SimBaseStation, RouteOnPortTakesTheFirstFreeNibble)
{
    const struct {
        Route route;
        uint8_t port;
        std::optional<Route> child;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, 2, Route{0x20, 0x00, 0x00, 0x00}},
        {{0x10, 0x00, 0x00, 0x00}, 2, Route{0x12, 0x00, 0x00, 0x00}},
        {{0x12, 0x30, 0x00, 0x00}, 4, Route{0x12, 0x34, 0x00, 0x00}},
        {{0x12, 0x34, 0x56, 0x70}, 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WirepathDevice::routeOnPort(c.route, c.port), c.child);
}

TEST(SimBaseStation, ConnectAnswerAndDisconnect)
{
    Sent sent;
    WirepathDevice base(sent.sink());
    ConnectedHeadsetOptions options;
    options.port = 2;
    options.productId = 0xC057;
    options.name = "AB";
    ASSERT_NE(connectHeadset(base, options), nullptr);
    // Event 0x0C00 with port 2, from the base's route.
    ASSERT_EQ(sent.messages.size(), 1u);
    EXPECT_EQ(sent.messages[0], hex("10 07 00 00 00 0A 0C 00 02"));

    // A get of 0x0A00 and of 0x0A02 for route 20 00 00 00 is answered from there.
    base.receive(hex("10 06 20 00 00 02 0A 00"));
    base.receive(hex("10 06 20 00 00 02 0A 02"));
    // A request for the base's own route that it cannot answer, and one for an empty port.
    base.receive(hex("10 06 30 00 00 02 0A 00"));
    ASSERT_EQ(sent.messages.size(), 3u);
    EXPECT_EQ(sent.messages[1], hex("10 0C 20 00 00 03 0A 00 00 02 00 41 00 42"));
    EXPECT_EQ(sent.messages[2], hex("10 08 20 00 00 03 0A 02 C0 57"));

    base.disconnectChild(2);
    ASSERT_EQ(sent.messages.size(), 4u);
    EXPECT_EQ(sent.messages[3], hex("10 07 00 00 00 0A 0C 02 02"));
    base.receive(hex("10 06 20 00 00 02 0A 00"));
    EXPECT_EQ(sent.messages.size(), 4u);
}

TEST(SimBaseStation, QuietHeadsetsAreAnnouncedAfterTheProtocolAnswer)
{
    Sent sent;
    WirepathDevice base(sent.sink());
    ConnectedHeadsetOptions options;
    options.port = 1;
    ASSERT_NE(connectHeadset(base, options, false), nullptr);
    EXPECT_TRUE(sent.messages.empty());
    base.receive(hex("10 07 00 00 00 01 01 02 00"));
    ASSERT_EQ(sent.messages.size(), 3u); // protocol version, metadata, connection
    EXPECT_EQ(sent.messages[2], hex("10 07 00 00 00 0A 0C 00 01"));
    // The child answers the protocol request on its own route.
    base.receive(hex("10 07 10 00 00 01 01 02 00"));
    ASSERT_EQ(sent.messages.size(), 5u);
    EXPECT_EQ(sent.messages[3], hex("10 06 10 00 00 08 01 02"));
}

TEST(SimBaseStation, EventFromAReservedRoute)
{
    Sent sent;
    WirepathDevice base(sent.sink());
    base.sendEventFrom({0x20, 0x00, 0x00, 0x00}, 0x0C00, {0x01});
    ASSERT_EQ(sent.messages.size(), 1u);
    EXPECT_EQ(sent.messages[0], hex("10 07 20 00 00 0A 0C 00 01"));
}

} // namespace
