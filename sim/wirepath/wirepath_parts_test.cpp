// The device parts that a scenario file adds to a simulated Wirepath device by
// name: they answer on the bus, and the ids they answer join the metadata.

#include "sim/bus.h"
#include "sim/scenario.h"
#include "sim/wirepath/wirepath_responder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace sim;
using namespace sim::wirepath;
using ::testing::ElementsAre;

Bytes padded(Bytes report)
{
    report.resize(32, 0x00);
    return report;
}

Bytes nextReport(InputQueue& queue)
{
    Bytes report;
    EXPECT_EQ(queue.pop(report), InputQueue::Wait::Report);
    return report;
}

constexpr const char* kScenario = R"({"devices": [{
    "productId": "0xC056", "descriptor": "06 A2 FF 09 01 A1 01 85 05 15 00 26 FF 00 75 08 95 1F 09 BE 81 02 95 1F 09 BE 91 02 C0",
    "model": "wirepath",
    "modelOptions": {"reportId": 5, "reportLength": 32, "parts": ["callRouting", "fileStore"]}}]})";

TEST(SimWirepathParts, ScenarioAddsThemByName)
{
    registerWirepathModel();
    Bus bus;
    loadScenarioText(bus, kScenario);
    ASSERT_EQ(bus.devices().size(), 1u);
    auto model = bus.devices()[0];
    auto queue = model->openInputQueue();

    // The line list of the call-routing part: all three lines.
    ASSERT_EQ(model->receive(Operation::Write,
                             padded({0x05, 0x01, 0x01, 0x10, 0x06, 0x00, 0x00, 0x00, 0x02, 0x0F, 0x00})),
              0u);
    EXPECT_EQ(nextReport(*queue),
              padded({0x05, 0x01, 0x01, 0x10, 0x0B, 0x00, 0x00, 0x00, 0x03, 0x0F, 0x00, 0x00, 0x03, 0x00, 0x01, 0x02}));
    // The file store: a close of a handle nobody opened is a close error.
    ASSERT_EQ(model->receive(Operation::Write,
                             padded({0x05, 0x01, 0x01, 0x30, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00,
                                     0x09})),
              0u);
    EXPECT_EQ(nextReport(*queue),
              padded({0x05, 0x01, 0x01, 0x30, 0x08, 0x00, 0x00, 0x00, 0x01, 0x40, 0x02, 0x00, 0x01}));
    model->closeInputQueue(queue);
}

TEST(SimWirepathParts, UnknownPartIsAScenarioError)
{
    registerWirepathModel();
    Bus bus;
    EXPECT_THROW(loadScenarioText(bus, R"({"devices": [{
        "productId": "0xC056", "descriptor": "06 A2 FF 09 01 A1 01 85 05 15 00 26 FF 00 75 08 95 1F 09 BE 81 02 95 1F 09 BE 91 02 C0",
        "model": "wirepath", "modelOptions": {"parts": ["jukebox"]}}]})"),
                 std::exception);
}

} // namespace
