/*
 * Follows reference counts through a group's life, using fakes that start with one reference each
 * and outlive the group.
 */
#include "devicecore/manager/device_group.h"

#include "devicecore/manager/manager_test_support.h"

#include <gtest/gtest.h>

namespace {

using krvtest::manager::FakeDevice;

TEST(DeviceGroup, HandsOutReferencesAndReleasesOnlyWhatNobodyTook)
{
    FakeDevice a, b, c;
    auto* group = new KRVDeviceCore::DeviceGroup({&a, &b, &c});
    EXPECT_EQ(3u, group->count());
    EXPECT_EQ(&a, group->next());
    EXPECT_EQ(&b, group->next());
    EXPECT_EQ(1u, group->count());
    // Deletes the group, so from here on only the fakes may be read.
    group->Release();
    // The caller now holds the references of a and b; the group gave back c's.
    EXPECT_EQ(1, a.references.load());
    EXPECT_EQ(1, b.references.load());
    EXPECT_EQ(0, c.references.load());
}

TEST(DeviceGroup, NextAtTheEndGivesNull)
{
    FakeDevice a;
    auto* group = new KRVDeviceCore::DeviceGroup({&a});
    EXPECT_EQ(&a, group->next());
    EXPECT_EQ(nullptr, group->next());
    // The extra next() left the position alone; moving it past the end would wrap the unsigned
    // count.
    EXPECT_EQ(0u, group->count());
    group->Release();
    EXPECT_EQ(1, a.references.load());
}

} // namespace
