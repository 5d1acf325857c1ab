// Logging front, status texts and the exported utilities.

#include "QxAudioHid.h"
#include "qxaudiohid/logging.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <string>
#include <vector>

namespace {

struct Captured {
    std::vector<std::string> lines;
};

// The context is the Captured given at registration. The line is copied because LogMessage builds
// it in a local buffer that is gone after the call.
void capture(void* context, const char* line) { static_cast<Captured*>(context)->lines.emplace_back(line); }

// Gives each test its own pair of captures. The callbacks are global to the library and point into
// the fixture, so TearDown must clear them before the members go away.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogCallbackRoutine(&log, capture);
        SetErrorCallbackRoutine(&errors, capture);
    }
    void TearDown() override
    {
        SetLogCallbackRoutine(nullptr, nullptr);
        SetErrorCallbackRoutine(nullptr, nullptr);
    }
    Captured log;
    Captured errors;
};

// 0x08 and 0x10 lie outside the log mask and carry no error bit, so neither callback runs. 0x09
// adds the error bit, which is in the mask, and the same line reaches both.
TEST_F(LoggingTest, MaskAndErrorFlagChooseTheCallbacks)
{
    LogMessage(0x08, "io only");
    LogMessage(0x10, "contents only");
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(errors.lines.empty());

    LogMessage(0x09, "failed");
    ASSERT_EQ(log.lines.size(), 1u);
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], errors.lines[0]);
}

// Flags 0x03 log and keep error 5, so GetLastSystemError gives 5. The second line has 0x01 alone:
// it prints 7 but leaves the kept 5 in place.
TEST_F(LoggingTest, ErrorLineCarriesTheThreadsLastErrorAndKeepsIt)
{
    qxaudio::setLastError(5);
    LogMessage(0x03, "x");
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_EQ(errors.lines[0], "INFO: ERROR(00000005): x\r\n");
    EXPECT_EQ(GetLastSystemError(), 5u);
    qxaudio::setLastError(7);
    LogMessage(0x01, "not kept");
    EXPECT_EQ(GetLastSystemError(), 5u);
}

// Each case sets two neighbouring choices to show which one wins. The I/O case needs the extra
// 0x02, since 0x08 alone would not reach the log callback.
TEST_F(LoggingTest, PrefixFollowsTheFlagsInOrder)
{
    const struct {
        uint32_t flags;
        const char* line;
    } cases[] = {
        {0x80 | 0x04, "WARN: t\r\n"}, {0x04 | 0x20, "CON:  t\r\n"}, {0x20 | 0x40, "S37:  t\r\n"},
        {0x40 | 0x08, "SFS:  t\r\n"}, {0x08 | 0x02, "IO:   t\r\n"}, {0x02, "INFO: t\r\n"},
    };
    for (const auto& c : cases) {
        log.lines.clear();
        LogMessage(c.flags, "t");
        ASSERT_EQ(log.lines.size(), 1u) << c.flags;
        EXPECT_EQ(log.lines[0], c.line) << c.flags;
    }
}

// The cut falls on the formatted text before the prefix and line end are added, so 199 of the 300
// letters remain, the number is lost, and the line still ends in a line break.
TEST_F(LoggingTest, FormattedLinesAreCutAt199Characters)
{
    const std::string name(300, 'n');
    LogNumber(0x04, name.c_str(), 1);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "CON:  " + std::string(199, 'n') + "\r\n");

    log.lines.clear();
    // Negative values show as their 32-bit pattern in hex; the first number of LogNumber3 has no
    // decimal form.
    LogNumber3(0x04, "v", -1, 2, 3);
    EXPECT_EQ(log.lines.at(0), "CON:  v: 0xFFFFFFFF [0x2 (2) => 0x3 (3)]\r\n");
    log.lines.clear();
    LogNumber2(0x04, "p", 16, -2);
    EXPECT_EQ(log.lines.at(0), "CON:  p: 0x10 (16) -> 0xFFFFFFFE (-2)\r\n");
}

// Codes past the last text, such as 62 and 1000, fall back to "Invalid status" instead of reading
// beyond the table.
TEST(QxUtilities, StatusTexts)
{
    EXPECT_STREQ(QxAudioHidGetStatusStringAscii(0), "OK");
    EXPECT_STREQ(QxAudioHidGetStatusStringAscii(31), "Incompatible patch file (conflict with EEPROM size)");
    EXPECT_STREQ(QxAudioHidGetStatusStringAscii(61), "KESTA: Attempt to read/write beyond file");
    EXPECT_STREQ(QxAudioHidGetStatusStringAscii(62), "Invalid status");
    EXPECT_STREQ(QxAudioHidGetStatusStringUnicode(24), L"Device read error");
    EXPECT_STREQ(QxAudioHidGetStatusStringUnicode(1000), L"Invalid status");
    EXPECT_STREQ(QxAudioHidGetLibVersionStringAscii(), "1.0.60.9");
    EXPECT_STREQ(QxAudioHidGetMutexNameUnicode(), L"QxAudioHidLib");
}

// A size is 256 << code: 256 << 9 = 131072. Code 23 reaches the sign bit of the 32-bit result, and
// 24 gives 0.
TEST(QxUtilities, EepromSizeCodes)
{
    EXPECT_EQ(EepromSizeCode2Bytes(5), 8192);
    EXPECT_EQ(EepromSizeCode2Bytes(23), 1 << 31);
    EXPECT_EQ(EepromSizeCode2Bytes(24), 0);
    EXPECT_EQ(EepromSizeCode2Bytes(0x105), 8192);  // only the low byte counts
    EXPECT_EQ(EepromSizeBytes2Code(8192), 5);
    EXPECT_EQ(EepromSizeBytes2Code(255), 0);
    EXPECT_EQ(EepromSizeBytes2Code(131072), 9);
}

// Commas, control characters, non-ASCII characters and empty text are refused. With 200 as the
// length, counting stops at the terminator, so 126 characters pass and 127 do not.
TEST(QxUtilities, SerialNumberRules)
{
    EXPECT_EQ(IsValidSerialNumberAscii("AB,C", 4), 0);
    EXPECT_EQ(IsValidSerialNumberAscii("ABC", 3), 1);
    EXPECT_EQ(IsValidSerialNumberAscii("AB\x1F", 3), 0);
    EXPECT_EQ(IsValidSerialNumberAscii("ABC", 0), 0);
    EXPECT_EQ(IsValidSerialNumberUnicode(L"SN-1", 4), 1);
    EXPECT_EQ(IsValidSerialNumberUnicode(L"S\u00e9", 2), 0);
    const std::wstring longest(126, L'A'), tooLong(127, L'A');
    EXPECT_EQ(IsValidSerialNumberUnicode(longest.c_str(), 200), 1);
    EXPECT_EQ(IsValidSerialNumberUnicode(tooLong.c_str(), 200), 0);
}

// Buffer sizes include the terminator: "QX20562" just fits in 8, while "QX20701-21Z" needs 12, so
// 9 returns 19.
TEST(QxUtilities, TextConversions)
{
    char text[16];
    EXPECT_EQ(ConvertChipCodeToString(text, 8, 20562, nullptr), 0);
    EXPECT_STREQ(text, "QX20562");
    EXPECT_EQ(ConvertChipCodeToString(text, 9, 20701, "21Z"), 19);
    EXPECT_EQ(ConvertChipCodeToString(text, 16, 20701, "21Z"), 0);
    EXPECT_STREQ(text, "QX20701-21Z");
    char version[28];
    const uint32_t v[4] = {0, 0x33, 1, 2};
    EXPECT_EQ(ConvertFirmwareVersionToString(version, 28, v, 1), 0);
    EXPECT_STREQ(version, "00.33.01.02");
    // The low byte of the hex argument decides, so 0x100 counts as zero and 0x33 prints as decimal
    // 51.
    EXPECT_EQ(ConvertFirmwareVersionToString(version, 28, v, 0x100), 0);
    EXPECT_STREQ(version, "0.51.1.2");
    const uint32_t signedParts[4] = {0xFFFFFFFFu, 0x80000000u, 1, 2}; // printed as signed numbers
    EXPECT_EQ(ConvertFirmwareVersionToString(version, 28, signedParts, 0), 0);
    EXPECT_STREQ(version, "-1.-2147483648.1.2");
    EXPECT_EQ(ConvertFirmwareVersionToString(version, 28, nullptr, 1), 7);
    EXPECT_EQ(CheckAndZeroBuffer(nullptr, 4, 1), 17);
    EXPECT_EQ(CheckAndZeroBuffer(version, 0, 1), 18);
    EXPECT_EQ(CheckAndZeroBuffer(version, 2, 3), 19);
    uint32_t value = 7;
    EXPECT_EQ(GetHexNumber("aF0", 3, &value), 1);
    EXPECT_EQ(value, 0xAF0u);
    // A bad digit fails the call and leaves the earlier value in place.
    EXPECT_EQ(GetHexNumber("1G", 2, &value), 0);
    EXPECT_EQ(value, 0xAF0u);
}

// A null window is refused with 8. Asking for a window to be created returns 2, while a null
// routine without one is accepted.
TEST(QxNotifications, RegistrationKeepsATokenAndNoWindowIsMade)
{
    EXPECT_EQ(QxRegisterForHidNotifications(nullptr), 8);
    EXPECT_EQ(QxRegisterForHidNotifications(reinterpret_cast<HWND>(0x1234)), 0);
    EXPECT_EQ(QxUnregisterForHidNotifications(), 0);
    EXPECT_EQ(QxSetHidDeviceArrivalCallbackRoutine(nullptr, nullptr, 0, 1), 2);
    EXPECT_EQ(QxSetHidDeviceRemovalCallbackRoutine(nullptr, nullptr, 0, 0), 0);
}

void setFlag(void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }

// The flag is atomic because another thread sets it. Waiting for it also keeps this local variable
// alive until the routine has written to it.
TEST(QxUtilities, RunFunctionInASeparateThreadRunsTheRoutine)
{
    EXPECT_EQ(RunFunctionInASeparateThread(nullptr, nullptr), 12);
    std::atomic<bool> ran{false};
    ASSERT_EQ(RunFunctionInASeparateThread(setFlag, &ran), 0);
    EXPECT_TRUE(krvtest::eventually([&] { return ran.load(); }));
}

} // namespace
