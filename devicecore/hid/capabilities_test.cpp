// The capability list of one report type: insertion order, finds, counts.

#include "devicecore/hid/capabilities.h"

#include <gtest/gtest.h>

namespace KRVDeviceCore {
namespace {

KRVHID::HIDAL_ButtonCaps button(uint16_t page, uint16_t usage, uint8_t reportId)
{
    KRVHID::HIDAL_ButtonCaps caps;
    caps.usagePage = page;
    caps.usage = usage;
    caps.reportId = reportId;
    return caps;
}

// Leaves isRange at its default; FindValueCaps matches such a record only while that default is
// false.
KRVHID::HIDAL_ValueCaps value(uint16_t page, uint16_t usage, uint8_t reportId)
{
    KRVHID::HIDAL_ValueCaps caps;
    caps.usagePage = page;
    caps.reportId = reportId;
    caps.notRange.usage = usage;
    return caps;
}

KRVHID::HIDAL_ValueCaps valueRange(uint16_t page, uint16_t min, uint16_t max)
{
    KRVHID::HIDAL_ValueCaps caps;
    caps.usagePage = page;
    caps.isRange = true;
    caps.range.usageMin = min;
    caps.range.usageMax = max;
    return caps;
}

// Two records share page 0xFFA0 and usage 0x8D; the search stops at the earlier one, so report id
// 2 comes back and not 5.
TEST(Capabilities, FindsTheFirstRecordAddedWithPageAndUsage)
{
    Capabilities caps;
    caps.AddButtonCaps(button(0xFFA0, 0x8D, 2));
    caps.AddButtonCaps(button(0xFFA0, 0x8D, 5));
    caps.AddButtonCaps(button(0x0B, 0x20, 1));

    const auto* found = caps.FindButtonCaps(0xFFA0, 0x8D);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->reportId, 2);
    EXPECT_EQ(caps.FindButtonCaps(0xFFA2, 0x8D), nullptr) << "the right usage on another page";
    // Usage 0x8D was added on page 0xFFA0 only, so page and usage have to match within one record.
    EXPECT_EQ(caps.FindButtonCaps(0x0B, 0x8D), nullptr);
    EXPECT_EQ(caps.GetButtonCapsCount(), 3u);
}

// The range 0x40 to 0x43 covers 0x41 and was added first, yet a search for 0x41 skips it and
// returns the single-usage record with report id 7.
TEST(Capabilities, NeverFindsAValueRange)
{
    Capabilities caps;
    caps.AddValueCaps(valueRange(0xFFA0, 0x40, 0x43));
    caps.AddValueCaps(value(0xFFA0, 0x41, 7));
    EXPECT_EQ(caps.FindValueCaps(0xFFA0, 0x40), nullptr) << "first usage of a range";
    const auto* found = caps.FindValueCaps(0xFFA0, 0x41);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->reportId, 7);
    EXPECT_EQ(caps.FindValueCaps(0xFFA2, 0x41), nullptr);
}

TEST(Capabilities, HandsOutItsRecordsInOrder)
{
    Capabilities caps;
    // Non-null pointers and a count of 99 go in, so the null and 0 expected below must have been
    // written by the getters rather than left over.
    const KRVHID::HIDAL_ButtonCaps someButton;
    const KRVHID::HIDAL_ValueCaps someValue{};
    const KRVHID::HIDAL_ButtonCaps* buttons = &someButton;
    const KRVHID::HIDAL_ValueCaps* values = &someValue;
    uint32_t count = 99;
    EXPECT_EQ(caps.FindButtonCaps(0xFFA0, 0x8D), nullptr);
    EXPECT_EQ(caps.FindValueCaps(0xFFA0, 0x41), nullptr);
    EXPECT_EQ(caps.GetButtonCaps(&buttons, &count), DM_RESULT_SUCCESS);
    EXPECT_EQ(buttons, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(caps.GetValueCaps(&values, &count), DM_RESULT_SUCCESS);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(caps.GetValueCapsCount(), 0u);

    // Usage 0xBE goes in before 0xBF, and the array has to show them in that order, at indexes 0
    // and 1.
    caps.AddValueCaps(value(0xFFA2, 0xBE, 5));
    caps.AddValueCaps(value(0xFFA2, 0xBF, 6));
    ASSERT_EQ(caps.GetValueCaps(&values, &count), DM_RESULT_SUCCESS);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(values[0].notRange.usage, 0xBE);
    EXPECT_EQ(values[1].notRange.usage, 0xBF);
}

TEST(Capabilities, ReleaseEndsTheObject)
{
    // Made with new because Release deletes the object; caps must not be used after it.
    ICapabilities* caps = new Capabilities();
    caps->AddButtonCaps(button(1, 2, 3));
    caps->Release(); // the sanitizers report a leak or a double free
}

} // namespace
} // namespace KRVDeviceCore
