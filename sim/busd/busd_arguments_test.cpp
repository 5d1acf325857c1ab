// The command lines of krv-simbusd and krv-simbus: what each is read as, and
// the one line of a refusal.

#include "sim/busd/busd_arguments.h"

#include "testsupport/memory_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct ScriptCase {
    std::vector<std::string> args;
    std::optional<int> status;
    std::string request;  // as JSON text, when read
    std::string err;
};

TEST(BusdArguments, TheScriptToolReadsWhatItCanSend)
{
    const ScriptCase cases[] = {
        {{"reenumerate", "vexa-base", "0x4319"}, std::nullopt, R"({"id":"vexa-base","op":"reenumerate","productId":17177})", ""},
        {{"--socket", "/run/a.sock", "held", "h"}, std::nullopt, R"({"id":"h","op":"held"})", ""},
        // No product id at all is no product id 0.
        {{"reenumerate", "vexa-base", ""}, 2, "", "krv-simbus: bad product id \n"},
        {{"reenumerate", "vexa-base", " "}, 2, "", "krv-simbus: bad product id  \n"},
        // Negative numbers (after white space, else they are options), which
        // strtoul wraps around, are refused, also the one that wraps to 1.
        {{"reenumerate", "vexa-base", " -1"}, 2, "", "krv-simbus: bad product id  -1\n"},
        {{"reenumerate", "vexa-base", " -18446744073709551615"}, 2, "", "krv-simbus: bad product id  -18446744073709551615\n"},
        // A device id that JSON cannot carry is refused, not sent.
        {{"plug", "\xff"}, 2, "", "krv-simbus: bad device id \\xff (not UTF-8 text)\n"},
        // An empty socket path is no path: the variable does not stand in.
        {{"--socket", "", "list"}, 2, "", "krv-simbus: --socket needs a path\n"},
    };
    for (const ScriptCase& c : cases) {
        testsupport::MemoryFile out;
        testsupport::MemoryFile err;
        const auto read = sim::busd::readScriptArguments(c.args, out.get(), err.get());
        const std::string shown = c.args.back();
        EXPECT_EQ(read.status, c.status) << shown;
        if (!c.status)
            EXPECT_EQ(read.request.dump(), c.request) << shown;
        EXPECT_EQ(err.text(), c.err) << shown;
        EXPECT_EQ(out.text(), "") << shown;
    }
}

TEST(BusdArguments, TheDaemonTakesOneScenario)
{
    struct Case {
        std::vector<std::string> args;
        std::optional<int> status;
        std::string scenario;
        std::string err;
    };
    const Case cases[] = {
        {{"/a.json", "--socket", "/run/a.sock"}, std::nullopt, "/a.json", ""},
        // An empty argument is a scenario as much as any other: two are refused
        // whichever comes first.
        {{"", "/a.json"}, 2, "", "krv-simbusd: one scenario only (see --help)\n"},
        {{"/a.json", ""}, 2, "", "krv-simbusd: one scenario only (see --help)\n"},
        {{""}, std::nullopt, "", ""},
        {{"/a.json", "--socket", ""}, 2, "", "krv-simbusd: --socket needs a path\n"},
    };
    for (const Case& c : cases) {
        testsupport::MemoryFile out;
        testsupport::MemoryFile err;
        const auto read = sim::busd::readDaemonArguments(c.args, out.get(), err.get());
        EXPECT_EQ(read.status, c.status) << c.args.size();
        if (!c.status)
            EXPECT_EQ(read.scenario, c.scenario);
        EXPECT_EQ(err.text(), c.err) << c.args.size();
    }
}

} // namespace
