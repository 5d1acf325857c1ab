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
