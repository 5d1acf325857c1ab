#include "devicecore/manager/device_id.h"

#include <gtest/gtest.h>

namespace {

using KRVDeviceCore::makeDeviceId;

// Expected ids computed independently from the UTF-16LE bytes of each path.
TEST(DeviceId, IsFnv1aOverUtf16LittleEndianInDecimal)
{
    const struct {
        const wchar_t* path;
        const wchar_t* id;
    } cases[] = {
        {L"", L"2166136261"},
        {L"abc", L"2921240957"},
        {L"\\\\?\\hid#vid_047f&pid_c056", L"3752152157"},
        {L"caf\u00e9", L"1310180728"},    // a code unit above 0xFF: its high byte counts
        {L"\U0001F3A7", L"2894426143"},   // above U+FFFF: hashed as its surrogate pair
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.id, makeDeviceId(c.path)) << "path index " << (&c - cases);
}

} // namespace
