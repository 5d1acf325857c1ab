// The vendor-page usage lists: what a report of the simulated Vardel device
// holds, and what changed between two lists.

#include "devicecore/legacyhandlers/usage_list.h"

#include "devicecore/manager/device_attributes.h"
#include "platform/hid/sim_backend.h"
#include "sim/families/host_families_model.h"
#include "sim/families/vardel_model.h"
#include "testsupport/sim_device.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using KRVDeviceCore::UsageList;

// Each row is run once and both lists are compared in order, so {0xB1, 0xA1} has to come back
// unsorted. The row with the same three usages in another order has to give no change at all.
TEST(UsageListDifference, AddedInCurrentOrderRemovedInPreviousOrder)
{
    struct Case {
        UsageList previous, current, added, removed;
    } cases[] = {
        {{}, {}, {}, {}},
        {{}, {0xB1, 0xA1}, {0xB1, 0xA1}, {}},
        {{0xB1, 0xA1}, {}, {}, {0xB1, 0xA1}},
        {{0xA1, 0xB5}, {0xB1, 0xB5}, {0xB1}, {0xA1}},
        {{0xB7, 0xB5, 0xA1}, {0xA1, 0xB5, 0xB7}, {}, {}},
        // Duplicates stay; a zero entry is a usage like any other.
        {{0xB1}, {0xB2, 0xB2, 0xB1, 0}, {0xB2, 0xB2, 0}, {}},
        {{0xB3, 0xB3, 0xB4}, {0xB4}, {}, {0xB3, 0xB3}},
    };
    for (const auto& c : cases) {
        const auto change = KRVDeviceCore::usageListDifference(c.previous, c.current);
        EXPECT_EQ(change.added, c.added);
        EXPECT_EQ(change.removed, c.removed);
    }
}

TEST(UsageListOfReport, ListsTheButtonsThatAreOnOrThrows)
{
    // Declared first, so it is destroyed after the model and the other locals that use the bus.
    platform::hid::testhooks::ScopedSimBus bus;
    const auto rows = sim::families::vardelUsageRows();
    auto model = bus->plug(sim::families::familyConfig("vardel", 0xAD12, 0x0042, rows));
    model->setResponder(std::make_shared<sim::families::VardelModel>(*model));
    const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
    opened.device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
    IDeviceAttributes* attributes = nullptr;
    ASSERT_EQ(opened.device->getDeviceAttributes(&attributes), DM_RESULT_SUCCESS);
    IDeviceUsage* usage = attributes->GetDeviceUsage(0);
    ASSERT_NE(usage, nullptr);

    // Input report 5: A1 A5 B1 B2 B3 B4 B5 B6 | B7.
    const uint8_t keys[] = {0x05, 0x05, 0x01};
    // Bits count from the low end: 0x05 has bits 0 and 2 set, which are A1 and B1, and bit 0 of
    // the last byte is B7.
    EXPECT_EQ(KRVDeviceCore::usageListOfReport(usage, keys, 3), (UsageList{0xA1, 0xB1, 0xB7}));
    const uint8_t none[] = {0x05, 0x00, 0x00};
    // The list has to be empty, not filled with the zero entries it was allocated with.
    EXPECT_EQ(KRVDeviceCore::usageListOfReport(usage, none, 3), UsageList{});
    // One byte shorter than the reports above. It has to be refused as a whole, although its key
    // byte has every bit set.
    const uint8_t shortReport[] = {0x05, 0xFF};
    try {
        KRVDeviceCore::usageListOfReport(usage, shortReport, 2);
        ADD_FAILURE() << "a report shorter than the device's was read";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GetUsages failed");
    }
    // The usage came from the device's attributes, so it is released before the device.
    usage->Release();
    opened.device->Release();
}

} // namespace
