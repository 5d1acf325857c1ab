// The "SetNvs" tuning file: which lines take part, how their tokens become
// bytes at addresses, and the files that are refused whole.

#include <gtest/gtest.h>

#include "flashmanager/drivers/tuning_file.h"

namespace {

using flashmanager::tuning::TuningData;

// Runs whole files through parseTuningFile and compares the complete map, so a stray extra byte
// fails a row as surely as a missing one. In "later line wins", the first line puts 2 at 0x31 and
// the second replaces it with 9, while 0x30 keeps 1.
TEST(TuningFile, LinesThatTakePartAndTheirBytes)
{
    struct Row {
        const char* name;
        std::string file;
        TuningData data;
        size_t lines; // lines containing "SetNvs"
    };
    // Many rows end in a spare token because a line needs more than 4. "SetNvs 1 1 5 0" has five;
    // its count of 1 takes the 5 and leaves the 0 unread.
    const Row rows[] = {
        {"plain line", "SetNvs 0200 2 11 22\n", {{0x0200, 0x11}, {0x0201, 0x22}}, 1},
        {"all three optional words", "@%KVMAIL% SetNvs %KVMAILOPTIONS% 0x10 1 AB\n", {{0x0010, 0xAB}}, 1},
        {"words in lower case", "@%kvmail% setnvs %kvmailoptions% 10 1 ab\n", {{0x0010, 0xAB}}, 1},
        {"keyword inside a trailing comment", "0 1 7 8 ;SETNVS\n", {{0x0000, 0x07}}, 1},
        {"CR LF endings, CR dropped", "SetNvs 1 1 5 0\r\nSetNvs 2 1 6 0\r\n", {{1, 5}, {2, 6}}, 2},
        {"last line without LF", "SetNvs 1 1 5 0", {{1, 5}}, 1},
        {"later line wins", "SetNvs 30 2 1 2\nSetNvs 31 1 9 0\n", {{0x30, 1}, {0x31, 9}}, 2},
        {"count 0 stores nothing", "SetNvs 40 0 1 2\n", {}, 1},
        {"four tokens are ignored", "SetNvs 40 1 5\n", {}, 1},
        {"other lines ignored", "# tuning\nWrite 40 1 5 6\n", {}, 0},
        {"address keeps 16 bits, bytes 8", "SetNvs 1FFFF 2 1AB 0x2CD\n", {{0xFFFF, 0xAB}, {0x0000, 0xCD}}, 1},
        {"reading stops at a non-hex character", "SetNvs 12zz 1 7q 0\n", {{0x12, 0x07}}, 1},
        {"count beyond 8 bits keeps 8", "SetNvs 0 101 5 6\n", {{0, 5}}, 1},
        {"tabs separate tokens", "SetNvs\t50\t1\t3\t0\n", {{0x50, 3}}, 1},
    };
    for (const Row& row : rows) {
        TuningData data;
        // Starts at a value no row expects, so the row with 0 lines also proves that the parser
        // wrote the count.
        size_t lines = 99;
        std::string error;
        EXPECT_TRUE(flashmanager::tuning::parseTuningFile(row.file, data, lines, error)) << row.name << ": " << error;
        EXPECT_EQ(data, row.data) << row.name;
        EXPECT_EQ(lines, row.lines) << row.name;
    }
}

// In the first row the line for address 10 is applied before "zz" refuses the next one, so the
// final empty check shows that stored values are dropped again.
TEST(TuningFile, ABadNumberOrAShortLineRefusesTheWholeFile)
{
    struct Row {
        const char* name;
        std::string file;
        std::string error;
    };
    // The row with all three optional words has five tokens and so passes splitLine. After those
    // words only address 10 and count 1 remain, which leaves 0 data bytes for a count of 1.
    const Row rows[] = {
        {"data byte not hex", "SetNvs 10 1 5\nSetNvs 20 2 1 zz\n", "data byte is not a hexadecimal number: zz"},
        {"address not hex", "SetNvs 1 1 5\nSetNvs gg 1 1 1\n", "address is not a hexadecimal number: gg"},
        {"count not hex", "SetNvs 10 - 1 2\n", "count is not a hexadecimal number: -"},
        {"count beyond the tokens", "SetNvs 10 5 1 2 3\n", "count 5 beyond the line's 3 data bytes"},
        {"beyond 32 bits", "SetNvs 100000000 1 1 1\n", "address is not a hexadecimal number: 100000000"},
        {"only the optional words and two tokens", "@%KVMAIL% SetNvs %KVMAILOPTIONS% 10 1\n",
         "count 1 beyond the line's 0 data bytes"},
        {"a bare 0x", "SetNvs 10 1 0xg 9\n", ""},
    };
    for (const Row& row : rows) {
        TuningData data;
        size_t lines = 0;
        std::string error;
        const bool parsed = flashmanager::tuning::parseTuningFile(row.file, data, lines, error);
        // An empty error text marks a row that must be accepted, and the `continue` keeps it away
        // from the refusal checks.
        if (row.error.empty()) { // "0xg" reads as 0, as reading stops at the x
            EXPECT_TRUE(parsed) << row.name;
            EXPECT_EQ(data, (TuningData{{0x10, 0}})) << row.name;
            continue;
        }
        EXPECT_FALSE(parsed) << row.name;
        EXPECT_EQ(error, row.error) << row.name;
        EXPECT_TRUE(data.empty()) << row.name;
    }
}

// Calls setNvsLines directly, since the characters in question follow the data and would not show
// in a parsed map.
TEST(TuningFile, BytesAboveSevenBitsAreOneCharacterEach)
{
    const std::string file = "SetNvs 1 1 2 \xE9\xFF\r\n";
    const auto lines = flashmanager::tuning::setNvsLines(file);
    // An ASSERT, because lines[0] below must not be read from an empty vector.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::wstring(L"SetNvs 1 1 2 \u00E9\u00FF"));
}

} // namespace
