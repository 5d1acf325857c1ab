// The simulated headset's side of a firmware update by file transfer: a file
// closed into the target partition, reboots through the bus (modes 2 and 4),
// the new firmware's version after mode 4, a headset that restarts by itself
// after the close, refusals with a chosen offset, leaving at a named step and
// holding the answers from one.

#include "sim/bus.h"
#include "sim/headset/newer_headset.h"
#include "sim/scenario.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using namespace sim;
using namespace sim::headset;
using wirepath::Bytes;
using wirepath::PayloadWriter;
using wirepath::SimMessage;

// A simulated image of version 0x0210: the header, then the body.
const Bytes kImage = {'K', 'R', 'V', 'S', 'I', 'M', 'F', 'W', 0x02, 0x10, 0xDE, 0xAD, 0xBE, 0xEF};

SimMessage request(uint8_t packetType, uint8_t messageType, Bytes payload)
{
    SimMessage m;
    m.packetType = packetType;
    m.messageType = messageType;
    m.payload = std::move(payload);
    return m;
}

struct Rig {
    // `quick`: the headset leaves and comes back at once.
    Rig(UpdateOptions options = {}, bool quick = true)
    {
        DeviceConfig config;
        config.id = "hs";
        config.productId = 0x4319;
        config.version = 0x0123;
        config.serial = L"VX-1";
        model = bus.plug(config);
        headset = attachNewerHeadset(model);
        if (quick)
            options.rebootDelay = std::chrono::milliseconds(0);
        headset->enableUpdate(options);
        headset->setPartitionsFromJson(nlohmann::json(3));
        bus.addListener([this](const BusEvent& e) {
            if (e.kind != BusEvent::Kind::Power)
                events.push_back((e.kind == BusEvent::Kind::Plugged ? "plug " : "unplug ") +
                                 std::to_string(e.config.version));
        });
    }
    // Sends a request to the headset's Wirepath parts as the device receives it.
    std::vector<SimMessage> send(const SimMessage& m)
    {
        std::vector<SimMessage> answers;
        bool taken = headset->update().onRequest(m, answers) ||
                     headset->deviceManagement().onRequest(m, answers) || headset->fileStore().onRequest(m, answers);
        EXPECT_TRUE(taken);
        return answers;
    }
    void setTarget(uint16_t id) { send(request(1, wirepath::kPerformCommand, PayloadWriter().u16(0x0E24).u16(id).data())); }
    uint32_t open(uint32_t size)
    {
        auto a = send(request(3, 0, PayloadWriter().u16(1).u32(0).u32(size).data()));
        if (a.empty())
            return 0;
        wirepath::PayloadReader r(a.at(0).payload);
        r.u16();
        return r.u32().value_or(0);
    }
    std::vector<SimMessage> write(uint32_t handle, uint32_t offset, const Bytes& block, bool ack = true)
    {
        return send(request(3, 0,
                            PayloadWriter().u16(ack ? 6 : 9).u32(handle).u32(offset).u32(uint32_t(block.size())).raw(block).data()));
    }
    void close(uint32_t handle) { send(request(3, 0, PayloadWriter().u16(2).u32(handle).data())); }
    void powerState(uint8_t mode) { send(request(1, wirepath::kPerformCommand, PayloadWriter().u16(0x0814).u8(mode).data())); }

    Bus bus;
    std::shared_ptr<DeviceModel> model;
    std::shared_ptr<NewerHeadset> headset;
    std::vector<std::string> events;
};

TEST(SimHeadsetUpdate, UpgradeModeMakesACompleteImageTheRunningFirmware)
{
    Rig rig;
    ASSERT_EQ(rig.headset->deviceManagement().partitions().size(), 3u);
    rig.setTarget(1);
    const uint32_t handle = rig.open(uint32_t(kImage.size()));
    rig.write(handle, 0, kImage);
    rig.close(handle);
    const auto stored = rig.headset->deviceManagement().stored(1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->image, kImage);
    EXPECT_TRUE(stored->complete);

    rig.powerState(4);
    rig.bus.waitForRestarts();
    EXPECT_EQ(rig.events, (std::vector<std::string>{"unplug 291", "plug 528"})); // 0x0123, then 0x0210
    EXPECT_EQ(rig.model->config().version, 0x0210);
    EXPECT_EQ(rig.headset->deviceManagement().partitions()[0].version, 0x0210);
    EXPECT_EQ(rig.headset->update().runningVersion(), 0x0210);
}

// However an unplug cuts the restart that takes up a new image short (before
// the headset leaves, or while it is away), the headset plugged again shows
// one firmware: its release number, the firmware-version setting and its
// firmware partition all name the image's version.
TEST(SimHeadsetUpdate, AnUnplugThatEndsTheRestartLeavesReleaseAndWirepathVersionAgreeing)
{
    enum class Cut { BeforeLeaving, WhileAway };
    struct Case {
        const char* what;
        bool restartsAfterClose; // else power-state mode 4 restarts it
        Cut cut;
    };
    const Case cases[] = {
        {"mode 4, unplugged before it leaves", false, Cut::BeforeLeaving},
        {"mode 4, unplugged while it is away", false, Cut::WhileAway},
        {"restart after the close, unplugged before it leaves", true, Cut::BeforeLeaving},
        {"restart after the close, unplugged while it is away", true, Cut::WhileAway},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateOptions options;
        options.restartsAfterClose = c.restartsAfterClose;
        // The step the unplug cuts lasts until the unplug ends it.
        options.rebootDelay = c.cut == Cut::BeforeLeaving ? krvtest::kHangBound : std::chrono::milliseconds(0);
        options.awayFor = krvtest::kHangBound;
        Rig rig(options, false);
        rig.setTarget(1);
        const uint32_t handle = rig.open(uint32_t(kImage.size()));
        rig.write(handle, 0, kImage);
        rig.close(handle);
        if (!c.restartsAfterClose)
            rig.powerState(4);
        if (c.cut == Cut::WhileAway)
            ASSERT_TRUE(krvtest::eventually([&] { return rig.bus.devices().empty(); }));
        rig.bus.unplug(rig.model);
        rig.bus.waitForRestarts();
        rig.bus.plug(rig.model);

        EXPECT_EQ(rig.model->config().version, 0x0210);
        EXPECT_EQ(rig.headset->deviceManagement().partitions()[0].version, 0x0210);
        const auto answers = rig.send(request(1, wirepath::kGetSetting, PayloadWriter().u16(0x0A04).data()));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].payload, (Bytes{0x0A, 0x04, 0x00, 0x00, 0x00, 0xD2})); // 210
        EXPECT_EQ(rig.headset->update().runningVersion(), 0x0210);
    }
}

// The firmware-version get (0x0A04) is answered with two words, the running
// firmware's release number second, its digits read as a decimal number; a
// release with a digit above 9 gets a setting exception. After an upgrade the
// answer names the new firmware.
TEST(SimHeadsetUpdate, NamesItsRunningFirmwareInTheFirmwareVersionSetting)
{
    const auto ask = [](Rig& rig) {
        const auto answers = rig.send(request(1, wirepath::kGetSetting, PayloadWriter().u16(0x0A04).data()));
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? SimMessage{} : answers.front();
    };
    struct Case {
        uint16_t release;
        uint8_t messageType;
        Bytes payload;
    };
    const Case cases[] = {
        {0x0123, wirepath::kSettingSuccess, {0x0A, 0x04, 0x00, 0x00, 0x00, 0x7B}},
        {0x0200, wirepath::kSettingSuccess, {0x0A, 0x04, 0x00, 0x00, 0x00, 0xC8}},
        {0x9999, wirepath::kSettingSuccess, {0x0A, 0x04, 0x00, 0x00, 0x27, 0x0F}},
        {0x0000, wirepath::kSettingSuccess, {0x0A, 0x04, 0x00, 0x00, 0x00, 0x00}},
        {0x012A, wirepath::kSettingException, {0x0A, 0x04}},
        {0xA000, wirepath::kSettingException, {0x0A, 0x04}},
    };
    Rig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        rig.model->setVersion(c.release);
        const SimMessage answer = ask(rig);
        EXPECT_EQ(answer.messageType, c.messageType);
        EXPECT_EQ(answer.payload, c.payload);
    }

    rig.model->setVersion(0x0123);
    rig.setTarget(1);
    const uint32_t handle = rig.open(uint32_t(kImage.size()));
    rig.write(handle, 0, kImage);
    rig.close(handle);
    rig.powerState(4);
    rig.bus.waitForRestarts();
    EXPECT_EQ(ask(rig).payload, (Bytes{0x0A, 0x04, 0x00, 0x00, 0x00, 0xD2})); // 210, for 0x0210
}

// A close with CRC (code 10) that names another CRC than the image's is
// answered with the close error 0x4002 and its error code; the image never
// reaches the partition. Its own CRC-32 (zlib's: B0F4ED8E) is taken.
TEST(SimHeadsetUpdate, TakesAClosedImageOnlyWithItsOwnCrc)
{
    for (const uint32_t crc : {0xB0F4ED8Fu, 0xB0F4ED8Eu}) {
        SCOPED_TRACE(crc);
        Rig rig;
        rig.setTarget(1);
        const uint32_t handle = rig.open(uint32_t(kImage.size()));
        rig.write(handle, 0, kImage);
        const auto answers = rig.send(request(3, 0, PayloadWriter().u16(10).u32(handle).u32(crc).data()));
        ASSERT_EQ(answers.size(), 1u);
        const bool taken = crc == 0xB0F4ED8Eu;
        EXPECT_EQ(answers[0].packetType, 3);
        EXPECT_EQ(answers[0].payload, taken ? (Bytes{0x80, 0x02, 0x00, 0x00, 0x00, 0x07}) : (Bytes{0x40, 0x02, 0x00, 0x01}));
        EXPECT_EQ(rig.headset->deviceManagement().stored(1).has_value(), taken);
    }
}

TEST(SimHeadsetUpdate, RebootModeAndAnIncompleteImageKeepTheVersion)
{
    for (uint8_t mode : {uint8_t{2}, uint8_t{4}}) {
        Rig rig;
        rig.setTarget(1);
        const uint32_t handle = rig.open(uint32_t(kImage.size()) + 1); // one byte short
        rig.write(handle, 0, kImage);
        rig.close(handle);
        rig.powerState(mode);
        rig.bus.waitForRestarts();
        EXPECT_EQ(rig.events, (std::vector<std::string>{"unplug 291", "plug 291"})) << int(mode);
        EXPECT_EQ(rig.headset->update().restarts(), 1u);
    }
}

TEST(SimHeadsetUpdate, ComesBackWithAnotherSerialOrNever)
{
    UpdateOptions other;
    other.serialAfterReboot = L"VX-2";
    Rig rig(other);
    rig.powerState(2);
    rig.bus.waitForRestarts();
    EXPECT_EQ(rig.model->config().serial, std::wstring(L"VX-2"));
    ASSERT_EQ(rig.bus.devices().size(), 1u);

    UpdateOptions never;
    never.returnsAfterReboot = false;
    Rig gone(never);
    gone.powerState(4);
    gone.bus.waitForRestarts();
    EXPECT_EQ(gone.events, (std::vector<std::string>{"unplug 291"}));
    EXPECT_TRUE(gone.bus.devices().empty());
}

TEST(SimHeadsetUpdate, RestartsByItselfAfterTheClose)
{
    UpdateOptions ilo;
    ilo.restartsAfterClose = true;
    Rig rig(ilo);
    const uint32_t handle = rig.open(uint32_t(kImage.size()));
    rig.write(handle, 0, kImage);
    rig.close(handle);
    rig.bus.waitForRestarts();
    EXPECT_EQ(rig.events, (std::vector<std::string>{"unplug 291", "plug 528"}));
}

TEST(SimHeadsetUpdate, RemovalEmptiesThePartitionAndAMountFillsIt)
{
    Rig rig;
    rig.headset->setPartitionsFromJson(nlohmann::json::parse(
        R"([{"content": "0x8002", "version": "0x0123", "id": 1}, {"content": "0x409", "version": 3, "id": 2},
            {"content": "0x407", "version": 3, "id": 3}])"));
    rig.send(request(1, wirepath::kPerformCommand, PayloadWriter().u16(0x0E1C).u16(0x409).data()));
    auto partitions = rig.headset->deviceManagement().partitions();
    ASSERT_EQ(partitions.size(), 3u);
    EXPECT_EQ(partitions[1].content, 0);
    EXPECT_EQ(partitions[1].id, 2);
    rig.send(request(1, wirepath::kPerformCommand, PayloadWriter().u16(0x0E26).u16(2).u16(0x40C).u16(5).data()));
    partitions = rig.headset->deviceManagement().partitions();
    EXPECT_EQ(partitions[1].content, 0x40C);
    EXPECT_EQ(partitions[1].version, 5);
}

TEST(SimHeadsetUpdate, RefusesABlockWithTheChosenOffset)
{
    Rig rig;
    const Bytes block(102, 0x11);
    // Block 1 refused twice, asking for the file again from past its end.
    rig.headset->fileStore().failBlockAt(102, 2, 4096);
    const uint32_t handle = rig.open(204);
    rig.write(handle, 0, block, false);
    EXPECT_TRUE(rig.write(handle, 102, block, false).size() == 1u);
    EXPECT_EQ(rig.headset->fileStore().refusedOffsets(), (std::vector<uint32_t>{4096}));
    rig.write(handle, 102, block);
    EXPECT_EQ(rig.headset->fileStore().refusedOffsets(), (std::vector<uint32_t>{4096, 4096}));
    rig.write(handle, 102, block);
    EXPECT_EQ(rig.headset->fileStore().refusedOffsets(), (std::vector<uint32_t>{4096, 4096, 4096}))
        << "the device wants the file from 4096: block 102 is out of turn";
}

TEST(SimHeadsetUpdate, LeavesAtANamedStepWithoutAnswering)
{
    // The update's requests in order; each run stops after the named one.
    const std::vector<std::string> steps = {"setTarget", "open", "block:0", "block:1", "close", "powerState"};
    for (size_t last = 0; last < steps.size(); ++last) {
        UpdateOptions options;
        options.unplugAt = steps[last];
        Rig rig(options);
        uint32_t handle = 0;
        std::vector<SimMessage> answers;
        for (size_t i = 0; i <= last; ++i) {
            switch (i) {
            case 0: rig.setTarget(1); break;
            case 1: handle = rig.open(4); break;
            case 2: answers = rig.write(handle, 0, {1, 2}); break;
            case 3: answers = rig.write(handle, 2, {3, 4}); break;
            case 4: rig.close(handle); break;
            case 5: rig.powerState(2); break;
            }
        }
        rig.bus.waitForRestarts();
        EXPECT_TRUE(rig.bus.devices().empty()) << steps[last];
        EXPECT_EQ(rig.events, (std::vector<std::string>{"unplug 291"})) << steps[last];
        if (last == 2 || last == 3) {
            EXPECT_TRUE(answers.empty()) << steps[last];
        }
    }
}

// Once it has decided to leave, the headset answers nothing more, however
// long the bus takes to unplug it.
TEST(SimHeadsetUpdate, AnswersNothingAfterLeaving)
{
    UpdateOptions options;
    options.unplugAt = "setTarget";
    Rig rig(options);
    rig.setTarget(1);
    EXPECT_TRUE(rig.write(0, 0, {1, 2}).empty());
    rig.bus.waitForRestarts();
}

// From the named step on, the headset's input waits until it is released:
// then it leaves in order, exactly as a headset without the hold sends it,
// and later answers go out at once.
TEST(SimHeadsetUpdate, HoldsItsAnswersFromANamedStepUntilReleased)
{
    UpdateOptions holding;
    holding.holdAt = "block:1";
    Rig held(holding);
    Rig plain;
    const auto input = held.model->openInputQueue();
    const auto plainInput = plain.model->openInputQueue();
    const auto drain = [](InputQueue& queue) {
        std::vector<Bytes> reports;
        Bytes report;
        while (queue.popFor(report, std::chrono::milliseconds(0)) == InputQueue::Wait::Report)
            reports.push_back(report);
        return reports;
    };
    // Through the Wirepath device, so that its answers become input reports.
    const auto block = [](Rig& rig, uint32_t handle, uint32_t offset) {
        rig.headset->wirepath().receive(
            request(3, 0, PayloadWriter().u16(6).u32(handle).u32(offset).u32(2).raw(Bytes{1, 2}).data()).encode());
    };
    const uint32_t handle = held.open(8);
    ASSERT_EQ(plain.open(8), handle);
    for (Rig* rig : {&held, &plain})
        for (uint32_t offset : {0u, 2u, 4u})
            block(*rig, handle, offset);
    const auto sent = drain(*plainInput);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(drain(*input), std::vector<Bytes>(sent.begin(), sent.begin() + 1));
    EXPECT_EQ(held.model->heldInput(), 2u);

    EXPECT_EQ(held.model->releaseHeldInput(), 2u);
    EXPECT_EQ(held.model->heldInput(), 0u);
    EXPECT_EQ(drain(*input), std::vector<Bytes>(sent.begin() + 1, sent.end()));
    block(held, handle, 6);
    block(plain, handle, 6);
    EXPECT_EQ(drain(*input), drain(*plainInput));
    EXPECT_EQ(held.model->releaseHeldInput(), 0u);
}

TEST(SimHeadsetUpdate, ScenarioOptions)
{
    registerNewerHeadsetModel();
    Bus bus;
    loadScenarioText(bus, R"({"devices": [{"id": "vexa", "productId": "0x4319", "model": "newerHeadset",
        "descriptor": "06 a2 ff 09 01 a1 01 c0",
        "modelOptions": {"parts": ["update"], "partitions": 3, "update": {"rebootDelayMs": 0, "unplugAt": "close",
        "holdAt": "block:2"}}}]})");
    ASSERT_EQ(bus.devices().size(), 1u);
    EXPECT_THROW(loadScenarioText(bus, R"({"devices": [{"productId": "0x4319", "model": "newerHeadset",
        "descriptor": "06 a2 ff 09 01 a1 01 c0", "modelOptions": {"update": {"returns": "yes"}}}]})"),
                 std::exception);
    EXPECT_THROW(loadScenarioText(bus, R"({"devices": [{"productId": "0x4319", "model": "newerHeadset",
        "descriptor": "06 a2 ff 09 01 a1 01 c0", "modelOptions": {"update": {"holdAt": 1}}}]})"),
                 std::exception);
}

} // namespace
