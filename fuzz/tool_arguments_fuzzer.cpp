// The command line krvlist and krvinfo share, read left to right until an
// argument ends the run:
// - "--help" or "-h": the usage on standard output, status 0;
// - "--version": one line "<tool> <version>" on standard output, status 0;
// - "--scenario FILE" (FILE the next argument, whatever it holds) or
//   "--scenario=FILE" (FILE not empty): a FILE the walk of a privileged
//   process refuses ends the run with status 1 and one line naming the
//   option, the file and why; any other becomes KRV_SIM_SCENARIO (a later one
//   replacing an earlier one, and staying set when a later argument ends
//   the run); "--scenario" as the last argument: status 2 and "<tool>:
//   --scenario needs a file";
// - anything else: status 2, one line "<tool>: unknown argument "<it>"",
//   then the usage, on standard error;
// - no argument ends the run: the tool goes on (no status), nothing printed.
// Nothing else is printed; every text of an argument is shown as the one
// escaping rule writes it, so no line holds a control character.
//
// Input: a first byte (bit 0: krvinfo instead of krvlist; bit 1: no
// argument at all), then the arguments separated by NUL bytes.

#include "fuzz/console_lines.h"
#include "fuzz/nul_separated.h"
#include "platform/env/environment.h"
#include "platform/hid/hid_backend.h"
#include "platform/text/control_escape.h"
#include "testsupport/memory_file.h"
#include "tools/tool_options.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "tool arguments: %s\n", what);
    std::abort();
}

using platform::text::escapeControls;

struct Expected {
    std::optional<int> status;
    std::string out;          // the whole of standard output, or its start
    bool outWhole = true;
    std::string err;          // the whole of standard error, or its start
    bool errWhole = true;
    std::optional<std::string> scenario;
};

Expected model(const char* name, const char* summary, const std::vector<std::string>& args)
{
    Expected e;
    const std::string tool(name);
    const std::string usage = "Usage: " + tool + " [--scenario FILE] [--help] [--version]\n" + summary + "\n";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            e.status = 0;
            e.out = usage;
            e.outWhole = false;
            return e;
        }
        if (arg == "--version") {
            e.status = 0;
            e.out = tool + " ";
            e.outWhole = false;
            return e;
        }
        std::string file;
        if (arg == "--scenario") {
            if (i + 1 == args.size()) {
                e.status = 2;
                e.err = tool + ": --scenario needs a file\n";
                return e;
            }
            file = args[++i];
        } else if (arg.rfind("--scenario=", 0) == 0 && arg.size() > 11) {
            file = arg.substr(11);
        } else {
            e.status = 2;
            e.err = tool + ": unknown argument \"" + escapeControls(arg) + "\"\n" + usage;
            e.errWhole = false;
            return e;
        }
        // Whether the file may be used is the walk's to say, on this machine.
        std::string why;
        if (!platform::env::openValue("--scenario", file, platform::env::PathKind::File, &why)) {
            e.status = 1;
            e.err = tool + ": --scenario " + escapeControls(file) + " cannot be used: " + escapeControls(why) + "\n";
            return e;
        }
        e.scenario = file;
    }
    return e;
}

void compare(const std::string& said, const std::string& expected, bool whole, const char* what)
{
    if (whole ? said != expected : said.rfind(expected, 0) != 0)
        fail(what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool info = data[0] & 1;
    const char* name = info ? "krvinfo" : "krvlist";
    const char* summary = info ? "Shows where the library looks for its files." : "Lists the devices.";
    const std::vector<std::string> args = (data[0] & 2) ? std::vector<std::string>() : krvfuzz::nulSeparated(data + 1, size - 1);

    std::vector<std::string> words{name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    ::unsetenv(platform::hid::kScenarioVariable);
    testsupport::MemoryFile out;
    testsupport::MemoryFile err;
    const krvtools::ToolInfo tool{name, summary};
    const auto status = krvtools::parseArguments(tool, static_cast<int>(argv.size()), argv.data(), out.get(), err.get());

    const Expected expected = model(name, summary, args);
    if (status != expected.status)
        fail("the run ends otherwise than its arguments say");
    const std::string said = out.text();
    const std::string refused = err.text();
    compare(said, expected.out, expected.outWhole, "standard output is not what the arguments ask");
    compare(refused, expected.err, expected.errWhole, "standard error is not the line of the refusal");
    if (expected.status == 0 && !expected.outWhole && expected.out.back() == ' ' &&
        (said.size() <= expected.out.size() + 1 || said.find('\n') != said.size() - 1))
        fail("the version is not one line");
    if (!krvfuzz::cleanConsoleLines(said) || !krvfuzz::cleanConsoleLines(refused))
        fail("a line is not ended, or holds a control character");
    const char* set = std::getenv(platform::hid::kScenarioVariable);
    if (expected.scenario != (set ? std::optional<std::string>(set) : std::nullopt))
        fail("KRV_SIM_SCENARIO is not the last scenario taken");
    ::unsetenv(platform::hid::kScenarioVariable);
    return 0;
}
