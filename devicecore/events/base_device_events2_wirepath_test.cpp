// The newer decoder's Wirepath road: segments joined into packets on the
// reader thread, events and Quillon messages raised on the decoder's worker.

#include "devicecore/events/base_device_events2_test_rig.h"

#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

namespace {

using namespace krvtest::events2;
using Bytes = std::vector<uint8_t>;
using Fault = sim::wirepath::WirepathHidEndpoint::SegmentFault;
namespace ev = sim::headset::events;

constexpr uint8_t kWirepathId = sim::headset::report::kPipe;

// An event 0x0E99 of 40 bytes: header 10 26, route 00 00 00 0A, id 0E 99,
// then the payload bytes 00 to 1F.
Bytes fortyByteEvent()
{
    Bytes packet = {0x10, 0x26, 0x00, 0x00, 0x00, 0x0A, 0x0E, 0x99};
    for (uint8_t b = 0; b < 0x20; ++b)
        packet.push_back(b);
    return packet;
}

// One input report of the headset: 21 bytes, report id, segment, count, data.
Bytes segment(uint8_t number, uint8_t count, const Bytes& packet, size_t from, size_t n)
{
    Bytes report = {kWirepathId, number, count};
    report.insert(report.end(), packet.begin() + static_cast<std::ptrdiff_t>(from),
                  packet.begin() + static_cast<std::ptrdiff_t>(from + n));
    report.resize(ev::kInputLength, 0);
    return report;
}

void feed(NewerRig& rig, const Bytes& report)
{
    ASSERT_EQ(rig.events->setInputReport(report.data(), static_cast<int32_t>(report.size())), DM_RESULT_SUCCESS);
}

const Bytes kHeadsetConnected = {kWirepathId, 1, 1, 0x10, 0x06, 0x00, 0x00, 0x00, 0x0A, 0x0C, 0x00};

TEST(NewerDecoderWirepath, SegmentsAreJoinedOnceTheLastArrives)
{
    NewerRig rig;
    const Bytes single = {kWirepathId, 1, 1, 0x10, 0x07, 0x00, 0x00, 0x00, 0x0A, 0x0E, 0x99, 0x01};
    feed(rig, single);
    EXPECT_EQ(rig.recorder.takeUntil("quillon 9"), Strings{});
    EXPECT_EQ(rig.recorder.takeQuillon(), (std::vector<Bytes>{{0x10, 0x07, 0x00, 0x00, 0x00, 0x0A, 0x0E, 0x99, 0x01}}));

    // Three segments give one packet, after the third; nothing before it.
    const Bytes packet = fortyByteEvent();
    feed(rig, segment(1, 3, packet, 0, 18));
    feed(rig, segment(2, 3, packet, 18, 18));
    feed(rig, segment(3, 3, packet, 36, 4));
    EXPECT_EQ(rig.recorder.takeUntil("quillon 40"), Strings{});
    feed(rig, kHeadsetConnected);
    EXPECT_EQ(rig.recorder.takeUntil("base 35"), Strings{});
    EXPECT_EQ(rig.recorder.takeQuillon(), std::vector<Bytes>{packet});

    // A Type-2 event's length (3) does not count its body (77 0A 12 34): it
    // comes whole, with the report's padding, and is not cut to 5 bytes.
    Bytes type2 = {0x20, 0x03, 0x77, 0x0A, 0x12, 0x34};
    feed(rig, segment(1, 1, type2, 0, type2.size()));
    EXPECT_EQ(rig.recorder.takeUntil("quillon 18"), Strings{});
    type2.resize(ev::kInputLength - 3, 0);
    EXPECT_EQ(rig.recorder.takeQuillon(), std::vector<Bytes>{type2});
}

// A Wirepath event raises base events 35 and 36 on the decoder's worker, every
// other id (none: id 0) a Quillon message with the whole packet.
TEST(NewerDecoderWirepath, EventsFromTheHeadset)
{
    NewerRig rig;
    ASSERT_TRUE(rig.device->attach());
    auto& device = rig.headset->wirepath();
    device.sendEvent(0x0C00, {});
    EXPECT_EQ(rig.recorder.takeUntil("base 35"), Strings{});
    const auto worker = rig.recorder.lastThread;
    EXPECT_EQ(rig.events_(), Strings{});
    EXPECT_NE(rig.recorder.lastThread, worker) << "the MOC report comes on the reader thread";
    device.sendEvent(0x0C02, {});
    EXPECT_EQ(rig.recorder.takeUntil("base 36"), Strings{});
    EXPECT_EQ(rig.recorder.lastThread, worker);
    // 20 bytes: two reports of 18 data bytes.
    device.sendEvent(0x0E99, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    device.sendRaw({0x10, 0x04, 0x00, 0x00, 0x00, 0x0A});
    EXPECT_EQ(rig.recorder.takeUntil("quillon 6"), Strings{"quillon 20"});
    EXPECT_EQ(rig.recorder.lastThread, worker);
    EXPECT_EQ(rig.recorder.takeQuillon(),
              (std::vector<Bytes>{{0x10, 0x12, 0x00, 0x00, 0x00, 0x0A, 0x0E, 0x99, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                                  {0x10, 0x04, 0x00, 0x00, 0x00, 0x0A}}));
}

TEST(NewerDecoderWirepath, LostOrRepeatedSegmentsGiveNoDuplicateOrCorruptPacket)
{
    struct Case {
        Fault fault;
        size_t segment;
        bool delivered; // the disturbed packet still comes through whole
    } cases[] = {
        {Fault::Lose, 1, false},  {Fault::Lose, 2, false},  {Fault::Lose, 3, false},
        {Fault::Repeat, 1, true}, {Fault::Repeat, 2, false}, {Fault::Repeat, 3, true},
    };
    NewerRig rig;
    ASSERT_TRUE(rig.device->attach());
    const Bytes packet = fortyByteEvent();
    const Bytes elements(packet.begin() + 8, packet.end());
    for (const auto& c : cases) {
        krvtest::LogCapture log;
        rig.headset->wirepathEndpoint().disturbNextMessage(c.fault, c.segment);
        rig.headset->wirepath().sendEvent(0x0E99, elements);
        rig.headset->wirepath().sendEvent(0x0E99, elements);
        rig.headset->wirepath().sendEvent(0x0C00, {});
        const Strings expected = c.delivered ? Strings{"quillon 40", "quillon 40"} : Strings{"quillon 40"};
        EXPECT_EQ(rig.recorder.takeUntil("base 35"), expected) << c.segment;
        for (const Bytes& got : rig.recorder.takeQuillon())
            EXPECT_EQ(got, packet) << c.segment;
        EXPECT_TRUE(log.contains("dropped")) << "a dropped packet is logged";
    }
}

// A rebuilt single-segment report may be longer than an input report. A
// message that a Quillon record cannot hold whole reaches the engine only.
TEST(NewerDecoderWirepath, LongMessagesAndTheQuillonRecord)
{
    NewerRig rig;
    krvtest::LogCapture log;
    for (size_t total : {size_t{4096}, size_t{4097}}) {
        const size_t length = total - 2;
        Bytes report = {kWirepathId, 1, 1, static_cast<uint8_t>(0x10 | (length >> 8)), static_cast<uint8_t>(length),
                        0x00, 0x00, 0x00, 0x03, 0x0E, 0x99};
        report.resize(3 + total, 0x5A);
        feed(rig, report);
    }
    feed(rig, kHeadsetConnected);
    EXPECT_EQ(rig.recorder.takeUntil("base 35"), Strings{"quillon 4096"});
    EXPECT_TRUE(log.contains("Wirepath message of 4097 bytes is longer than a Quillon record (4096 bytes); not "
                             "delivered to the Quillon subscribers"));
    EXPECT_EQ(log.count("WPPacket received."), 2u) << "both went to the settings engine";
}

TEST(NewerDecoderWirepath, TheSegmentBufferStopsAtTheLargestPacket)
{
    NewerRig rig;
    krvtest::LogCapture log;
    Bytes report(64, 0x11);
    report[0] = kWirepathId;
    report[2] = 200;
    for (unsigned n = 1; n <= 70; ++n) {
        report[1] = static_cast<uint8_t>(n);
        feed(rig, report);
    }
    feed(rig, kHeadsetConnected);
    EXPECT_EQ(rig.recorder.takeUntil("base 35"), Strings{});
    EXPECT_TRUE(log.contains("the packet grows past the largest Wirepath packet"));
    EXPECT_TRUE(log.contains("it does not follow the segment before"));
}

} // namespace
