// The one rule by which outside text is written to logs and terminals: what
// is escaped, what is kept, and where a record may be cut.

#include "platform/text/control_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using platform::text::cutAtCharacter;
using platform::text::escapeControls;
using platform::text::hasControls;

TEST(ControlEscape, EscapesEveryClassOfUnsafeTextAndKeepsTheRest)
{
    const std::pair<std::string, std::string> cases[] = {
        // C0 controls and DEL.
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("\0\x01\x1b[2K\x1f\x7f", 8), "\\x00\\x01\\x1b[2K\\x1f\\x7f"},
        // C1 controls, UTF-8 encoded.
        {"nel\xc2\x85 csi\xc2\x9b end\xc2\x9f", "nel\\u0085 csi\\u009b end\\u009f"},
        // Raw C1 bytes and other lone continuation bytes.
        {"csi\x9b[2J nel\x85", "csi\\x9b[2J nel\\x85"},
        {"\x80\xbf", "\\x80\\xbf"},
        // Bytes that start no sequence.
        {"\xc0\xc1\xf5\xff", "\\xc0\\xc1\\xf5\\xff"},
        // Overlong forms: a line feed in two bytes, a slash in three, NUL in four.
        {"a\xc0\x8a" "b", "a\\xc0\\x8ab"},
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"\xf0\x80\x80\x80", "\\xf0\\x80\\x80\\x80"},
        // Surrogates and code points above U+10FFFF.
        {"\xed\xa0\x80 \xed\xbf\xbf", "\\xed\\xa0\\x80 \\xed\\xbf\\xbf"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        // Sequences cut short, at the end and before other text.
        {"end\xe2\x80", "end\\xe2\\x80"},
        {"\xe2\x80" "a\xf0\x9f\x98" "b", "\\xe2\\x80a\\xf0\\x9f\\x98b"},
        {"\xc3", "\\xc3"},
        {"\xc2\x7f", "\\xc2\\x7f"},
        // Line and paragraph separators.
        {"one\xe2\x80\xa8two\xe2\x80\xa9", "one\\u2028two\\u2029"},
        // Bidirectional controls.
        {"\xe2\x80\x8e\xe2\x80\x8f", "\\u200e\\u200f"},
        {"fw\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae" "nib.exe",
         "fw\\u202a\\u202b\\u202c\\u202d\\u202enib.exe"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"\xd8\x9c", "\\u061c"},
        // Valid text is kept as it is: two-, three- and four-byte characters,
        // the neighbours of the escaped ones, backslashes and escapes already made.
        {"caf\xc3\xa9 \xc2\xa0 \xc2\xa0\xe2\x82\xac \xf0\x9f\x8e\xa7 \xf4\x8f\xbf\xbf",
         "caf\xc3\xa9 \xc2\xa0 \xc2\xa0\xe2\x82\xac \xf0\x9f\x8e\xa7 \xf4\x8f\xbf\xbf"},
        {"\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xef\xbb\xbf",
         "\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xef\xbb\xbf"},
        {"\xed\x9f\xbf\xee\x80\x80", "\xed\x9f\xbf\xee\x80\x80"},
        {"\\\\?\\hid#vid_047f already \\n \\x9b \\u202e", "\\\\?\\hid#vid_047f already \\n \\x9b \\u202e"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(escapeControls(text), expected);
        EXPECT_EQ(hasControls(text), expected != text);
        // What comes out is safe as it is: escaping it again changes nothing.
        EXPECT_EQ(escapeControls(expected), expected);
        EXPECT_FALSE(hasControls(expected));
    }
}

TEST(ControlEscape, ACutNeverEndsInPartOfACharacter)
{
    const struct {
        std::string text;
        size_t limit;
        std::string expected;
    } cases[] = {
        {"short", 10, "short"},
        {"exact", 5, "exact"},
        {"abcdef", 3, "abc"},
        {"ab\xe2\x82\xac", 4, "ab"},
        {"ab\xe2\x82\xac", 5, "ab\xe2\x82\xac"},
        {"\xf0\x9f\x8e\xa7x", 3, ""},
        {"a\xc3\xa9", 2, "a"},
        // Bytes of no valid sequence are units of their own and may be cut between.
        {"\x80\x80\x80\x80", 2, "\x80\x80"},
        {"ab\xe2\x82" "c", 3, "ab\xe2"},
        {"", 0, ""},
        {"a", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " to " + std::to_string(c.limit));
        EXPECT_EQ(std::string(cutAtCharacter(c.text, c.limit)), c.expected);
    }
}

} // namespace
