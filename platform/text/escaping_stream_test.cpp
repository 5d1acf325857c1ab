// The console stream: what a program prints of outside text reaches the
// terminal escaped, line by line, whatever pieces it was written in.

#include "platform/text/escaping_stream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::text::EscapingStream;

TEST(EscapingStream, EscapesOutsideTextButKeepsTheProgramsLineEnds)
{
    const struct {
        const char* name;
        std::vector<std::string> pieces; // written one after another, each followed by a flush
        std::string shown;
    } cases[] = {
        {"plain lines", {"a line\n", "another\n"}, "a line\nanother\n"},
        {"terminal controls in a line",
         {"name [\x1b]0;owned\x07\x1b[2K]\n"},
         "name [\\x1b]0;owned\\x07\\x1b[2K]\n"},
        {"a carriage return that would overwrite the line", {"ok\rFAILED\n"}, "ok\\rFAILED\n"},
        {"a right-to-left override", {"fw \xe2\x80\xae" "nib.exe\n"}, "fw \\u202enib.exe\n"},
        {"a line in pieces", {"updev.sn is ", "A\x1b" "B", "\n"}, "updev.sn is A\\x1bB\n"},
        {"a character cut by a flush is kept whole",
         {"caf\xc3", "\xa9 \xe2\x80", "\xae" "x\n"},
         "caf\xc3\xa9 \\u202ex\n"},
        {"an unfinished line at the end is written", {"1.2.3 "}, "1.2.3 "},
        {"a broken sequence at the end is escaped", {"end\xe2\x80"}, "end\\xe2\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream target;
        {
            EscapingStream out(target);
            for (const auto& piece : c.pieces)
                out << piece << std::flush;
        }
        EXPECT_EQ(target.str(), c.shown);
    }
}

// Text is passed on as it is written, line ends or not, so that what two
// streams over one console write keeps its order; only a character still
// missing its last bytes waits for them.
TEST(EscapingStream, TextReachesTheTargetAsItIsWritten)
{
    std::ostringstream target;
    EscapingStream out(target);
    out << "first\x1b\n" << "sec";
    EXPECT_EQ(target.str(), "first\\x1b\nsec");
    out << "ond caf\xc3";
    EXPECT_EQ(target.str(), "first\\x1b\nsecond caf");
    out << "\xa9\n";
    EXPECT_EQ(target.str(), "first\\x1b\nsecond caf\xc3\xa9\n");
}

} // namespace
