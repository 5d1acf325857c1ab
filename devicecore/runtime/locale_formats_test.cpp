// Locale date and time pictures, and the failure for an unknown locale id.

#include "devicecore/runtime/locale_formats.h"

#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

// Logging is reset on both sides of each test, since the tests compare exact record counts and
// texts.
class LocaleFormatsTest : public ::testing::Test {
protected:
    void SetUp() override { krvtest::resetLogging(); }
    void TearDown() override { krvtest::resetLogging(); }
};

TEST_F(LocaleFormatsTest, KnownLocalesGiveTheirPicturesWithoutSeconds)
{
    // Each row holds the id, both expected pictures and the end of both log lines. 0x0409 is 1033
    // in hexadecimal, so the first two rows must agree. For "h:mm:ss tt" the first 's' is at 5 and
    // the last at 6, so positions 4 to 6 go and "h:mm tt" is left.
    const std::tuple<uint32_t, std::wstring, std::wstring, const char*, const char*> cases[] = {
        {1033, L"M/d/yyyy", L"h:mm tt", "return format=M/d/yyyy", "return format=h:mm tt"},
        {0x0409, L"M/d/yyyy", L"h:mm tt", "return format=M/d/yyyy", "return format=h:mm tt"},
        {1031, L"dd.MM.yyyy", L"HH:mm", "return format=dd.MM.yyyy", "return format=HH:mm"},
        {1036, L"dd/MM/yyyy", L"HH:mm", "return format=dd/MM/yyyy", "return format=HH:mm"},
    };
    krvtest::LogCapture cap;
    for (const auto& [locale, date, time, dateLine, timeLine] : cases) {
        SCOPED_TRACE(locale);
        // Drops the previous row's records, because the checks below index from 0 and expect
        // exactly two.
        cap.clear();
        EXPECT_EQ(DMUtility::GetShortDateFormat(locale), date);
        EXPECT_EQ(DMUtility::GetShortTimeFormat(locale), time);
        const auto records = cap.records();
        ASSERT_EQ(records.size(), 2u);
        // The function name shows twice: once as the prefix before " - ", and once because
        // logResult starts its message with it.
        EXPECT_EQ(records[0].text, std::string("DMUtility::GetShortDateFormat - DMUtility::GetShortDateFormat ") + dateLine);
        EXPECT_EQ(records[1].text, std::string("DMUtility::GetShortTimeFormat - DMUtility::GetShortTimeFormat ") + timeLine);
        EXPECT_EQ(records[0].level, log4cplus::INFO_LOG_LEVEL);
    }
}

TEST_F(LocaleFormatsTest, UnknownLocaleLogsTheFirstQueryFailureAndGivesNothing)
{
    krvtest::LogCapture cap;
    // Neither id is in the locale table, so the size query already fails and the second query is
    // not reached.
    EXPECT_EQ(DMUtility::GetShortDateFormat(0xFFFF), L"");
    EXPECT_EQ(DMUtility::GetShortTimeFormat(0), L"");
    const auto records = cap.records();
    // Each getter leaves two records: the error from readPicture, then the result line, which is
    // written for an empty picture too.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].level, log4cplus::ERROR_LOG_LEVEL);
    EXPECT_EQ(records[0].text,
              "DMUtility::GetShortDateFormat - DMUtility::GetShortDateFormat GetLocaleInfo[1] FAILED. err=87");
    EXPECT_EQ(records[1].text, "DMUtility::GetShortDateFormat - DMUtility::GetShortDateFormat return format=");
    EXPECT_EQ(records[2].text,
              "DMUtility::GetShortTimeFormat - DMUtility::GetShortTimeFormat GetLocaleInfo[1] FAILED. err=87");
    EXPECT_EQ(records[3].text, "DMUtility::GetShortTimeFormat - DMUtility::GetShortTimeFormat return format=");
}

TEST(RemoveSecondsField, CutsTheSecondsAndTheSeparatorBeforeThem)
{
    // With "ss" there is no character before the first 's', so the cut starts at 0 and empties the
    // text. In the "Uhr" row the cut ends at the last 's', which keeps the quoted literal.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"HH:mm:ss", L"HH:mm"}, {L"h:mm:ss tt", L"h:mm tt"}, {L"ss", L""},
        {L"s", L""},             {L"HH:mm", L"HH:mm"},        {L"H.mm.ss' Uhr'", L"H.mm' Uhr'"},
        {L"", L""},
    };
    for (const auto& [picture, expected] : cases)
        EXPECT_EQ(krv::removeSecondsField(picture), expected);
}

} // namespace
