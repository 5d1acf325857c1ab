// The simulated Gantry base from the host's side of the bus: after an update
// it shows the release number of the image it runs, however its reset ended.

#include "sim/gantry/gantry_device.h"

#include "sim/bus.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using sim::gantry::GantryDevice;
using sim::gantry::GantryFault;
using sim::gantry::GantrySwitches;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPid = 0x01A0;
constexpr uint16_t kDfuPid = 0xA1A0;
constexpr uint16_t kOld = 0x0121;
constexpr uint16_t kNew = 0x0122;

// A base on a bus of its own, and a host that writes its commands and reads
// its answers.
struct Base {
    Base(GantrySwitches switches, bool dfuMode)
    {
        switches.normalPid = kPid;
        switches.dfuPid = kDfuPid;
        switches.release = kOld;
        switches.imageRelease = kNew;
        gantry = std::make_shared<GantryDevice>(bus, switches);
        model = gantry->plug(dfuMode);
        queue = model->openInputQueue();
    }
    ~Base()
    {
        // The bus holds the model, which holds the base, which holds the bus.
        bus->unplugAll();
        bus->waitForRestarts();
    }
    // Sends the command and takes its answer (none: the device left instead).
    void send(uint8_t command, uint8_t sequence, const Bytes& data = {})
    {
        Bytes packet(41, 0);
        packet[0] = 0x03;
        packet[1] = command;
        packet[2] = sequence;
        packet[7] = static_cast<uint8_t>(data.size());
        std::copy(data.begin(), data.end(), packet.begin() + 9);
        ASSERT_EQ(model->receive(sim::Operation::Write, packet), 0u);
        model->waitIdle();
        if (model->generation() == 0)
            return;
        Bytes answer;
        ASSERT_EQ(queue->popFor(answer, krvtest::kHangBound), sim::InputQueue::Wait::Report);
        ASSERT_EQ(answer[1], command);
    }
    // The target, an image of two bytes, its MD5 check.
    void write(uint8_t selector)
    {
        send(selector, 0);
        send(0x94, 0);
        send(0x98, 1, {0x12, 0x34});
        send(0x9F, 2);
    }
    // "reset DFU", without taking its answer: the restart waits for the host.
    void reset()
    {
        Bytes packet(41, 0);
        packet[0] = 0x03;
        packet[1] = 0x97;
        packet[2] = 3;
        ASSERT_EQ(model->receive(sim::Operation::Write, packet), 0u);
        model->waitIdle();
    }
    // The host takes the answer and waits on: the base leaves.
    void takeAnswerAndWaitForTheRestart()
    {
        Bytes answer;
        ASSERT_EQ(queue->popFor(answer, krvtest::kHangBound), sim::InputQueue::Wait::Report);
        EXPECT_EQ(queue->popFor(answer, krvtest::kHangBound), sim::InputQueue::Wait::Gone);
        bus->waitForRestarts();
    }

    std::shared_ptr<sim::Bus> bus = std::make_shared<sim::Bus>();
    std::shared_ptr<GantryDevice> gantry;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::InputQueue> queue;
};

// However the reset that takes up a checked image ends (the restart, an
// unplug before the base leaves, a base that stays away and is plugged in
// again, an unplug in place of the answer), the base plugged in again runs
// its operational firmware and shows the image's release number; a reset it
// refused or missed leaves it on its old firmware, and it shows that.
TEST(SimGantryBase, ItsReleaseNumberFollowsTheImageItRunsHoweverItsResetEnds)
{
    enum class End { Restart, UnplugBeforeLeaving, StaysAwayThenPlugged, UnplugInPlaceOfTheAnswer, Refused };
    const struct {
        const char* name;
        bool dfuMode; // the DCX is written in DFU mode, the TM4C in operation
        End end;
        bool missesReset;
        uint16_t running;
    } cases[] = {
        {"DCX, restarted", true, End::Restart, false, kNew},
        {"DCX, unplugged before it leaves", true, End::UnplugBeforeLeaving, false, kNew},
        {"TM4C, unplugged before it leaves", false, End::UnplugBeforeLeaving, false, kNew},
        {"TM4C, away for good, plugged in again", false, End::StaysAwayThenPlugged, false, kNew},
        {"DCX, unplugged in place of the answer", true, End::UnplugInPlaceOfTheAnswer, false, kNew},
        {"TM4C, the reset refused", false, End::Refused, false, kOld},
        {"TM4C, the reset missed, unplugged before it leaves", false, End::UnplugBeforeLeaving, true, kOld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GantrySwitches switches;
        switches.missesReset = c.missesReset;
        switches.returnsAfterReset = c.end != End::StaysAwayThenPlugged;
        if (c.end == End::UnplugInPlaceOfTheAnswer)
            switches.fault = {GantryFault::Kind::Unplug, 0x97};
        if (c.end == End::Refused)
            switches.fault = {GantryFault::Kind::Refuse, 0x97, 0, 9};
        Base base(switches, c.dfuMode);
        base.write(c.dfuMode ? 0xA0 : 0xA1);
        base.reset();
        switch (c.end) {
        case End::Restart:
        case End::StaysAwayThenPlugged:
            base.takeAnswerAndWaitForTheRestart();
            break;
        case End::UnplugBeforeLeaving:
        case End::Refused:
            base.bus->unplug(base.model);
            break;
        case End::UnplugInPlaceOfTheAnswer:
            break;
        }
        base.bus->waitForRestarts();
        base.bus->plug(base.model);

        EXPECT_EQ(base.gantry->release(), c.running);
        const sim::DeviceConfig shown = base.model->config();
        EXPECT_EQ(shown.version, c.running);
        // Its operational firmware: the new one, or the one it ran.
        EXPECT_EQ(shown.productId, kPid);
        EXPECT_EQ(shown.product, std::wstring(L"Gantry base"));
        EXPECT_FALSE(base.gantry->dfuMode());
    }
}

} // namespace
