// Call-routing settings against the simulated device's per-line settings: a
// value written for one line lands on that line only and reads back, whether
// the device speaks the newer per-line ids or only the older shared ones; and
// which device a request goes to on the engine of a device behind a base.

#include "devicecore/wirepath/wp_operations_test_rig.h"
#include "krvdevicecore/wirepath/wp_type1_address.h"
#include "sim/wirepath/call_routing_settings.h"
#include "testsupport/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace KRVDeviceCore;
using krvtest::OperationsRig;
using sim::wirepath::CallRoutingSettings;
using sim::wirepath::Metadata;

using Get = DMResult (IDeviceSettings::*)(uint32_t*);
using Set = DMResult (IDeviceSettings::*)(uint32_t);

struct LineCase {
    const char* name;
    Get get;
    Set set;
    CallRoutingSettings::Setting setting;
    uint8_t line;
    uint32_t value;
};

const LineCase kLineCases[] = {
    {"VOIPRing", &IDeviceSettings::getVOIPRing, &IDeviceSettings::setVOIPRing, CallRoutingSettings::kRing, 1, 3},
    {"PSTNRing", &IDeviceSettings::getPSTNRing, &IDeviceSettings::setPSTNRing, CallRoutingSettings::kRing, 0, 2},
    {"MobileRing", &IDeviceSettings::getMobileRing, &IDeviceSettings::setMobileRing, CallRoutingSettings::kRing, 2, 1},
    {"VOIPBandwidth", &IDeviceSettings::getVOIPBandwidth, &IDeviceSettings::setVOIPBandwidth,
     CallRoutingSettings::kBandwidth, 1, 2},
    {"PSTNBandwidth", &IDeviceSettings::getPSTNBandwidth, &IDeviceSettings::setPSTNBandwidth,
     CallRoutingSettings::kBandwidth, 0, 1},
    {"MobileBandwidth", &IDeviceSettings::getMobileBandwidth, &IDeviceSettings::setMobileBandwidth,
     CallRoutingSettings::kBandwidth, 2, 2},
    {"VOIPRingVolume", &IDeviceSettings::getVOIPRingVolume, &IDeviceSettings::setVOIPRingVolume,
     CallRoutingSettings::kRingVolume, 1, 2},
    {"PSTNRingVolume", &IDeviceSettings::getPSTNRingVolume, &IDeviceSettings::setPSTNRingVolume,
     CallRoutingSettings::kRingVolume, 0, 1},
    {"MobileRingVolume", &IDeviceSettings::getMobileRingVolume, &IDeviceSettings::setMobileRingVolume,
     CallRoutingSettings::kRingVolume, 2, 2},
    {"VOIPToneControl", &IDeviceSettings::getVOIPToneControl, &IDeviceSettings::setVOIPToneControl,
     CallRoutingSettings::kToneControl, 1, 6},
    {"PSTNToneControl", &IDeviceSettings::getPSTNToneControl, &IDeviceSettings::setPSTNToneControl,
     CallRoutingSettings::kToneControl, 0, 5},
};

void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.name;
}

// The device lists either the per-line ids or only the shared ones, with the
// line list and the tone control in both cases.
Metadata metadataFor(bool newerIds)
{
    const std::vector<uint16_t> perLine{0x0F15, 0x0F16, 0x0F17, 0x0F18, 0x0F19, 0x0F1B, 0x0F1D, 0x0F1F, 0x0F21};
    const std::vector<uint16_t> shared{0x0F02, 0x0F04, 0x0F06};
    Metadata m;
    m.commands = newerIds ? perLine : shared;
    m.commands.push_back(0x0F1A);
    m.settings = m.commands;
    m.settings.push_back(0x0F00);
    return m;
}

class LineSettingTest : public ::testing::TestWithParam<std::tuple<LineCase, bool>> {};

TEST_P(LineSettingTest, WritesOneLineAndReadsItBack)
{
    const auto& [c, newerIds] = GetParam();
    OperationsRig rig;
    auto device = std::make_shared<CallRoutingSettings>();
    rig.startWith(metadataFor(newerIds), device);
    IDeviceSettings& settings = rig.engine();

    ASSERT_EQ((settings.*c.set)(c.value), DM_RESULT_SUCCESS);
    for (uint8_t line = 0; line < 3; ++line)
        EXPECT_EQ(device->get(c.setting, line), line == c.line ? c.value : 0) << "line " << +line;
    uint32_t read = 99;
    EXPECT_EQ((settings.*c.get)(&read), DM_RESULT_SUCCESS);
    EXPECT_EQ(read, c.value);
}

INSTANTIATE_TEST_SUITE_P(Wirepath, LineSettingTest,
                         ::testing::Combine(::testing::ValuesIn(kLineCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "NewerIds" : "SharedIds");
                         });

// A line the device does not have: its bandwidth is neither read nor written.
TEST(CallRouting, LeavesTheBandwidthOfAMissingLineAlone)
{
    OperationsRig rig;
    auto device = std::make_shared<CallRoutingSettings>();
    device->setLines({0, 1});
    rig.startWith(metadataFor(true), device);

    EXPECT_EQ(rig.engine().setMobileBandwidth(2), DM_RESULT_NOT_SUPPORTED);
    uint32_t read = 99;
    EXPECT_EQ(rig.engine().getMobileBandwidth(&read), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(read, 99u);
    EXPECT_EQ(device->get(CallRoutingSettings::kBandwidth, 2), 0);
    bool mobile = true;
    EXPECT_EQ(rig.engine().isMobileSupported(&mobile), DM_RESULT_SUCCESS);
    EXPECT_FALSE(mobile);
}

// On the engine of a device behind a base, a set (guarded) goes to that
// device; a get through its slot (empty context) goes to the route 00 00 00 00.
TEST(CallRouting, SetsGoToTheDeviceBehindABaseAndSlotGetsToTheOwnRoute)
{
    krvtest::EngineRigOptions options;
    options.route = {0x12, 0x00, 0x00, 0x00};
    OperationsRig rig(options);
    auto device = std::make_shared<CallRoutingSettings>();
    rig.startWith(metadataFor(true), device);
    krvtest::LogCapture log;

    EXPECT_EQ(rig.engine().setVOIPRing(2), DM_RESULT_SUCCESS);
    EXPECT_EQ(device->get(CallRoutingSettings::kRing, 1), 2);
    uint32_t read = 99;
    EXPECT_EQ(rig.engine().getVOIPRing(&read), DM_RESULT_ERROR); // nobody answers at 00 00 00 00
    EXPECT_EQ(read, 99u);
    // A context the caller gives is used as it is.
    auto address = std::make_shared<WPType1Address>();
    address->setRoute({0x12, 0x00, 0x00, 0x00});
    auto context = std::make_shared<WPConnectedDeviceData>(address, rig.engine().getMetadata());
    EXPECT_EQ(rig.engine().getVOIPRingX(&read, context), DM_RESULT_SUCCESS);
    EXPECT_EQ(read, 2u);
    EXPECT_THAT(rig.takeRequests(), ::testing::ElementsAre("10 07 12 00 00 05 0F 16 02", "10 06 00 00 00 02 0F 16",
                                                           "10 06 12 00 00 02 0F 16"));
    // The slot traces under the name of the context form it runs.
    EXPECT_TRUE(log.contains("KRVDeviceCore::WPDeviceSettings::getVOIPRingX - entry"));
    EXPECT_TRUE(log.contains("KRVDeviceCore::WPDeviceSettings::setVOIPRingX - entry"));
}

} // namespace
