// What a simulated device keeps of the reports the host wrote to it, and
// when it counts as busy.

#include "sim/device_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> numbered(size_t i)
{
    return {0x01, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16)};
}

TEST(DeviceModelWrites, AWindowOfTheNewestIsKeptAndEveryWriteCounted)
{
    sim::DeviceConfig config;
    config.id = "writer";
    config.productId = 0x0101;
    sim::DeviceModel device(config);
    device.attach(1);
    constexpr size_t kPast = 3;
    const size_t total = sim::DeviceModel::kKeptWrites + kPast;
    size_t refused = 0;
    for (size_t i = 0; i < total; ++i)
        refused += device.receive(sim::Operation::Write, numbered(i)) != 0;
    ASSERT_EQ(refused, 0u);
    device.waitIdle();

    const auto writes = device.writes();
    ASSERT_EQ(writes.size(), sim::DeviceModel::kKeptWrites);
    EXPECT_EQ(writes.front().bytes, numbered(kPast));
    EXPECT_EQ(writes.back().bytes, numbered(total - 1));
    EXPECT_EQ(writes.back().operation, sim::Operation::Write);
    // Those that left the window still count.
    EXPECT_TRUE(device.waitForWrites(total, 0ms));

    device.clearWrites();
    EXPECT_TRUE(device.writes().empty());
    EXPECT_FALSE(device.waitForWrites(1, 0ms));
    ASSERT_EQ(device.receive(sim::Operation::SetFeature, numbered(7)), 0u);
    device.waitIdle();
    ASSERT_EQ(device.writes().size(), 1u);
    EXPECT_EQ(device.writes()[0].bytes, numbered(7));
}

// Counts the readers it heard of, and whether each was listed by then.
class OpenCounter : public sim::Responder {
public:
    void onReaderOpened(sim::DeviceModel& device) override
    {
        ++opened;
        listedAtOpen = device.openReaders();
        hold = device.holdBusy();
    }
    int opened = 0;
    size_t listedAtOpen = 0;
    sim::BusyHold hold;
};

// A hold keeps the device busy (not quiet) until every hold is let go, by
// release or its scope, and may outlive the device; a host's new reader is
// announced with its queue listed, before the handle's first read.
TEST(DeviceModelBusyHold, KeepsTheDeviceBusyUntilLetGoAndMayOutliveIt)
{
    sim::DeviceConfig config;
    config.id = "holder";
    auto device = std::make_shared<sim::DeviceModel>(config);
    device->attach(1);
    ASSERT_TRUE(device->quiet());
    sim::BusyHold first = device->holdBusy();
    {
        sim::BusyHold second = device->holdBusy();
        EXPECT_FALSE(device->quiet());
    }
    EXPECT_FALSE(device->quiet()) << "one hold is still held";
    sim::BusyHold moved = std::move(first);
    EXPECT_FALSE(first.held());
    first.release();
    EXPECT_FALSE(device->quiet());
    moved.release();
    EXPECT_TRUE(device->quiet());

    auto responder = std::make_shared<OpenCounter>();
    device->setResponder(responder);
    auto queue = device->openInputQueue();
    EXPECT_EQ(responder->opened, 1);
    EXPECT_EQ(responder->listedAtOpen, 1u);
    queue->cancel();
    EXPECT_FALSE(device->quiet()) << "the responder's hold";
    responder->hold.release();
    EXPECT_TRUE(device->quiet());

    sim::BusyHold outliving = device->holdBusy();
    device->closeInputQueue(queue);
    device.reset();
    outliving.release();
    EXPECT_FALSE(outliving.held());
}

} // namespace

namespace {

// A read ends with whichever of the device's removal and the host's cancel
// came first, however late the reader wakes: a reader that was still asleep
// when its device left and was then cancelled (the host closing the device
// the departure told it of) still reads the departure first, and so logs it.
TEST(DeviceModelReads, AReadEndsWithTheFirstOfRemovalAndCancel)
{
    using Wait = sim::InputQueue::Wait;
    const struct {
        const char* name;
        bool goneFirst;
        bool cancelled;
        Wait first;
        Wait then;
    } rows[] = {
        {"removed, then cancelled", true, true, Wait::Gone, Wait::Cancelled},
        {"cancelled, then removed", false, true, Wait::Cancelled, Wait::Cancelled},
        {"removed only", true, false, Wait::Gone, Wait::Gone},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim::DeviceConfig config;
        config.id = "leaving";
        config.productId = 0x0102;
        auto device = std::make_shared<sim::DeviceModel>(config);
        device->attach(1);
        auto queue = device->openInputQueue();
        device->pushInput({0x01, 0x02});
        if (!row.goneFirst)
            queue->cancel();
        device->detach();
        if (row.goneFirst && row.cancelled)
            queue->cancel();
        std::vector<uint8_t> report;
        EXPECT_EQ(queue->pop(report), row.first);
        EXPECT_EQ(queue->popFor(report, 0ms), row.then);
        EXPECT_TRUE(report.empty());
    }
}

} // namespace
