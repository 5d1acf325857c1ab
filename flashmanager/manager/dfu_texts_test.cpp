/*
 * Checks both lookups at the ends of their tables, at one entry between, and past the end.
 */
#include "flashmanager/manager/dfu_texts.h"

#include <gtest/gtest.h>

namespace {

TEST(DfuTexts, StatusAndStateLookups)
{
    EXPECT_STREQ(flashmanager::dfuStatusText(0x00), "OK");
    EXPECT_STREQ(flashmanager::dfuStatusText(0x09),
                 "Received DFU_DNLOAD with wLength = 0, but device does not think it has all of the data yet");
    EXPECT_STREQ(flashmanager::dfuStatusText(0x0F), "Device stalled on an unexpected request");
    // 0x10 is 16, the first index past the status table.
    EXPECT_STREQ(flashmanager::dfuStatusText(0x10), "");
    EXPECT_EQ(flashmanager::dfuStateText(0), "AppIdle");
    EXPECT_EQ(flashmanager::dfuStateText(8), "DfuMainfestWaitReset");
    EXPECT_EQ(flashmanager::dfuStateText(10), "DfuError");
    EXPECT_EQ(flashmanager::dfuStateText(11), "11");
    // 255 is the largest uint8_t, so no state lies beyond this case.
    EXPECT_EQ(flashmanager::dfuStateText(255), "255");
}

} // namespace
