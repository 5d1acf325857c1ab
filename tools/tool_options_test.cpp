// The tools' shared command line: what each argument ends with, and what of
// it reaches the console.

#include "tools/tool_options.h"

#include "testsupport/memory_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Case {
    std::vector<std::string> args;
    std::optional<int> status;
    std::string out;  // the start of what is printed on standard output
    std::string err;  // the start of what is printed on standard error
};

TEST(ToolOptions, EachArgumentEndsAsItShould)
{
    const Case cases[] = {
        {{"--version"}, 0, "krvlist ", ""},
        {{"-h", "--bogus"}, 0, "Usage: krvlist [--scenario FILE]", ""},
        {{"--scenario"}, 2, "", "krvlist: --scenario needs a file\n"},
        {{"--scenario="}, 2, "", "krvlist: unknown argument \"--scenario=\"\nUsage: krvlist "},
        // The argument is shown as the one escaping rule writes it: a
        // terminal control in it does not reach the console.
        {{"--bogus\x1b]0;owned\x07\r\n"}, 2, "", "krvlist: unknown argument \"--bogus\\x1b]0;owned\\x07\\r\\n\"\nUsage: krvlist "},
        {{"\xff\xfe"}, 2, "", "krvlist: unknown argument \"\\xff\\xfe\"\n"},
        {{}, std::nullopt, "", ""},
    };
    const krvtools::ToolInfo tool{"krvlist", "Lists the devices."};
    for (const Case& c : cases) {
        std::vector<std::string> words{"krvlist"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        testsupport::MemoryFile out;
        testsupport::MemoryFile err;
        const auto status = krvtools::parseArguments(tool, static_cast<int>(argv.size()), argv.data(), out.get(), err.get());
        const std::string shown = c.args.empty() ? std::string() : c.args[0];
        EXPECT_EQ(status, c.status) << shown;
        EXPECT_EQ(out.text().substr(0, c.out.size()), c.out) << shown;
        EXPECT_EQ(out.text().empty(), c.out.empty()) << shown;
        EXPECT_EQ(err.text().substr(0, c.err.size()), c.err) << shown;
        EXPECT_EQ(err.text().empty(), c.err.empty()) << shown;
    }
}

} // namespace
