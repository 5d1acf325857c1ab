// Device management against the simulated device: partitions walked and
// changed as an update driver does it, power state, update readiness,
// language, stack version and remote lock, the 310 bytes of an indirect event
// simulation, and which device each request goes to behind a base.

#include "devicecore/wirepath/wp_operations_test_rig.h"
#include "sim/wirepath/device_management_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace KRVDeviceCore;
using krvtest::OperationsRig;
using sim::wirepath::DeviceManagementModel;
using sim::wirepath::Metadata;
using ::testing::ElementsAre;

// Both id lists come from the model itself, so the metadata the engine starts with stays in step
// with the ids the simulated device claims to know.
Metadata managementMetadata()
{
    Metadata m;
    m.settings = DeviceManagementModel::settingIds();
    m.commands = DeviceManagementModel::commandIds();
    return m;
}

// Each test prepares and inspects the simulated device through device_ and calls the engine
// through commands(). The member initialiser creates the model before SetUp runs, so startWith
// gets a live object, and tests can still change its state after the start.
class DeviceManagementTest : public ::testing::Test {
protected:
    void SetUp() override { rig_.startWith(managementMetadata(), device_); }

    IWPCommands& commands() { return rig_.engine(); }

    OperationsRig rig_;
    std::shared_ptr<DeviceManagementModel> device_ = std::make_shared<DeviceManagementModel>();
};

TEST_F(DeviceManagementTest, WalksAndChangesThePartitions)
{
    // Each entry is content, version and id. The partition number is not part of it: it follows
    // from the position, 0 for the first entry and 1 for the second.
    device_->setPartitions({{0x0100, 3, 1}, {0x0200, 5, 2}});
    std::vector<std::array<uint16_t, 4>> seen;
    // The loop has no bound of its own and relies on the get failing past the last partition, here
    // at index 2. The call overwrites its partition argument with the answer, so it gets a copy
    // and the counter stays intact.
    for (uint16_t index = 0;; ++index) {
        uint16_t partition = index, content = 0, version = 0, id = 0;
        if (commands().getPartitionInfoX(partition, &content, &version, &id) != DM_RESULT_SUCCESS)
            break;
        seen.push_back({partition, content, version, id});
    }
    EXPECT_THAT(seen, ElementsAre(std::array<uint16_t, 4>{0, 0x0100, 3, 1}, std::array<uint16_t, 4>{1, 0x0200, 5, 2}));

    // Removal goes by the content value 0x0100, not by index 0 or id 1. The repeat fails because
    // no entry with that content is left.
    EXPECT_EQ(commands().removePartitionX(0x0100), DM_RESULT_SUCCESS);
    EXPECT_EQ(commands().removePartitionX(0x0100), DM_RESULT_ERROR);
    ASSERT_EQ(device_->partitions().size(), 1u);
    EXPECT_EQ(device_->partitions()[0].content, 0x0200);

    EXPECT_EQ(commands().setTargetPartitionX(2), DM_RESULT_SUCCESS);
    uint16_t target = 0;
    EXPECT_EQ(commands().getTargetPartitionX(&target), DM_RESULT_SUCCESS);
    EXPECT_EQ(target, 2);
    EXPECT_EQ(commands().mountPartitionX(2, 1033, 5), DM_RESULT_SUCCESS);
    EXPECT_THAT(device_->mounts(), ElementsAre(std::array<uint16_t, 3>{2, 1033, 5}));
}

TEST_F(DeviceManagementTest, ReadsAndSetsTheDeviceState)
{
    device_->setPowerStateValue(4, 20);
    device_->setOTAReady(true);
    device_->setSupportedLanguages({1033, 1036});
    device_->setStackVersion(1, 0x0203, 0x0407);

    EXPECT_EQ(commands().setDevicePowerStateX(4), DM_RESULT_SUCCESS);
    EXPECT_THAT(device_->powerStatesSet(), ElementsAre(4));
    uint16_t wait = 0;
    // The 4 travels in the request and comes back as element 1; the 20 stored for that state is
    // read from element 2.
    EXPECT_EQ(commands().getDevicePowerStateX(4, &wait), DM_RESULT_SUCCESS);
    EXPECT_EQ(wait, 20);
    bool ready = false;
    EXPECT_EQ(commands().getOTADFUReadyX(&ready), DM_RESULT_SUCCESS);
    EXPECT_TRUE(ready);

    EXPECT_EQ(commands().setLanguageX(1036), DM_RESULT_SUCCESS);
    uint16_t language = 0;
    EXPECT_EQ(commands().getLanguageX(&language), DM_RESULT_SUCCESS);
    EXPECT_EQ(language, 1036);
    uint16_t languages[2] = {};
    // The count goes in as the room in the array and comes back as the number of languages copied.
    // A list longer than the room is refused, not cut short.
    uint32_t count = 2;
    EXPECT_EQ(commands().getSupportedLanguagesX(languages, &count), DM_RESULT_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_THAT(languages, ElementsAre(1033, 1036));
    // The missing array is noticed after the device has answered, and count keeps its value on
    // that path.
    count = 2;
    EXPECT_EQ(commands().getSupportedLanguagesX(nullptr, &count), DM_RESULT_INVALID_ARGUMENT);

    uint8_t a = 0;
    uint16_t b = 0, stack = 0;
    EXPECT_EQ(commands().getStackVersionX(&a, &b, &stack), DM_RESULT_SUCCESS);
    EXPECT_EQ(stack, 0x0407);

    EXPECT_EQ(commands().setSingleRemoteLockX(true), DM_RESULT_SUCCESS);
    EXPECT_TRUE(device_->singleRemoteLock());
    EXPECT_EQ(commands().clearTombstone(), DM_RESULT_SUCCESS);
    EXPECT_EQ(device_->tombstoneClears(), 1u);
    EXPECT_EQ(commands().setTestInterface(true), DM_RESULT_SUCCESS);
    EXPECT_TRUE(device_->testInterface());
}

// 310 bytes whatever the counts say, 16-bit values low byte first.
TEST_F(DeviceManagementTest, SendsTheIndirectEventSimulationWhole)
{
    SimulatedEvent s;
    // These values, like value4 below, are wider than a byte, so the checks can tell that just the
    // low byte travels: 0x111 becomes 0x11.
    s.value1 = 0x111;
    s.value2 = 0x222;
    s.value3 = 0x333;
    s.octet1 = 0x44;
    s.octet2 = 0x55;
    s.count1 = 100;
    // Neighbouring entries differ, so a list shifted by one entry would show up in the offset
    // checks.
    for (int i = 0; i < 100; ++i) {
        s.list1[i] = static_cast<uint16_t>(0x0A00 + i);
        s.list2[i] = static_cast<int16_t>(-i);
    }
    // The zero count stands beside a filled list2, whose entries must still arrive at offsets 210
    // and 308.
    s.count2 = 0;
    s.value4 = 0x466;

    ASSERT_EQ(commands().setIndirectEventSimulation(0x0102, s), DM_RESULT_SUCCESS);
    const auto sent = device_->simulations();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 0x0102);
    const auto& bytes = sent[0].bytes;
    ASSERT_EQ(bytes.size(), 310u);
    // Three low bytes and the two octets, then count1 of 100 as 64 00, then the first entry 0x0A00
    // as 00 0A.
    EXPECT_THAT(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9),
                ElementsAre(0x11, 0x22, 0x33, 0x44, 0x55, 0x64, 0x00, 0x00, 0x0A));
    EXPECT_EQ(bytes[7 + 2 * 99], 99);   // last entry of the first list, low byte
    EXPECT_EQ(bytes[7 + 2 * 99 + 1], 0x0A);
    EXPECT_EQ(bytes[207], 0x00);        // second count
    EXPECT_EQ(bytes[208], 0x00);
    EXPECT_EQ(bytes[209 + 1], 0xFF);    // -1, low byte
    // As 16 bits, -99 is 0xFF9D, and the high byte is dropped.
    EXPECT_EQ(bytes[209 + 99], 0x9D);   // -99, low byte
    EXPECT_EQ(bytes[309], 0x66);

    // Empties the record of the successful send, so the final check sees just the refused calls.
    rig_.takeRequests();
    // 101 is the first count past the 100 entries, tried in each field. 0x0102 is 258, but its low
    // byte is 2, so a check on the low byte alone would let it through.
    for (auto [first, second] : {std::pair{101, 0}, std::pair{0, 101}, std::pair{0x0102, 0}}) {
        s.count1 = static_cast<uint16_t>(first);
        s.count2 = static_cast<uint16_t>(second);
        EXPECT_EQ(commands().setIndirectEventSimulation(1, s), DM_RESULT_INVALID_ARGUMENT);
    }
    // The counts are checked before a packet is built, so a refusal sends nothing.
    EXPECT_TRUE(rig_.takeRequests().empty());
}

// Behind a base the guarded operations address that device; the tombstone,
// the test interface and the event simulation always go to 00 00 00 00.
TEST(DeviceManagementRoute, AddressesTheDeviceBehindABaseWhereGuarded)
{
    krvtest::EngineRigOptions options;
    options.route = {0x12, 0x00, 0x00, 0x00};
    OperationsRig rig(options);
    auto device = std::make_shared<DeviceManagementModel>();
    rig.startWith(managementMetadata(), device);

    EXPECT_EQ(rig.engine().setLanguageX(0x0409), DM_RESULT_SUCCESS);
    EXPECT_EQ(device->language(), 0x0409);
    EXPECT_EQ(rig.engine().clearTombstone(), DM_RESULT_ERROR); // nobody answers at 00 00 00 00
    EXPECT_EQ(rig.engine().setTestInterface(false), DM_RESULT_ERROR);
    // The second byte counts the bytes after it: 8 for the language command, whose value 0x0409
    // goes high byte first, unlike the simulation bytes. The two failed calls are listed too,
    // since they were sent and merely got no answer.
    EXPECT_THAT(rig.takeRequests(), ElementsAre("10 08 12 00 00 05 0E 1A 04 09", "10 06 00 00 00 05 0A 3A",
                                                "10 07 00 00 00 05 10 00 00"));
}

} // namespace
