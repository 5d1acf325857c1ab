// The program-wide tables that other parts of the library read.

#include "devicecore/runtime/constants.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

namespace {

// regex_match must consume the whole text, so "12a" fails although its first two characters would
// match alone.
TEST(Constants, DialStringPatternAcceptsStarHashPlusAndDigitsOnly)
{
    const std::wregex dial(krv::constants::kDialStringPattern);
    for (const wchar_t* number : {L"12", L"+4930123", L"*31#", L"#21#", L"+*#", L"0099"})
        EXPECT_TRUE(std::regex_match(number, dial)) << number;
    // One character is never enough, and a plus may only come first: "+4930123" passes, "12+" and
    // "++49" do not.
    for (const wchar_t* number : {L"", L"1", L"+", L"++49", L"12+", L"12a", L"1 2", L"-12"})
        EXPECT_FALSE(std::regex_match(number, dial)) << number;
}

TEST(Constants, SerialNumberSourcesKnowThreeKeys)
{
    const auto& sources = krv::constants::kSerialNumberSources;
    EXPECT_EQ(sources.at(0), 0x0A15);
    EXPECT_EQ(sources.at(1), 0x0A17);
    EXPECT_EQ(sources.at(2), 0x0A19);
    // An unknown key throws instead of yielding a default, so a caller must expect out_of_range.
    EXPECT_THROW(sources.at(3), std::out_of_range);
    EXPECT_THROW(sources.at(-1), std::out_of_range);
}

TEST(Constants, LevelNamesAreExactAndCaseSensitive)
{
    EXPECT_EQ(krv::constants::levelByName("off"), 1);
    EXPECT_EQ(krv::constants::levelByName("verbose"), 5);
    // An empty optional, not a level number, marks an unknown name; a prefix is unknown too.
    EXPECT_EQ(krv::constants::levelByName("Verbose"), std::nullopt);
    EXPECT_EQ(krv::constants::levelByName("verb"), std::nullopt);
}

} // namespace
