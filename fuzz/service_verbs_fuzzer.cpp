// The command lines of the two services, devlog_agent and
// TovaVexaWindowsUpdateService:
// - no argument: the service itself;
// - one argument, exactly one of the program's verbs ("install",
//   "uninstall"; devlog_agent also "collect-log" and "dev-version"): that
//   verb, nothing printed;
// - one argument "--help" or "-h": the usage line and the help on standard
//   output; "--version": one line "<program> <version>";
// - one other argument: refused with "unknown argument "<it>"; usage: <the
//   usage line>"; more than one argument (whatever they are, verbs and
//   --help among them): "too many arguments; usage: <the usage line>".
// The refusal's line holds no control character (the argument shown
// escaped by the escaping rule as the fuzz targets' model reads it), and the
// usage line names every verb.
//
// Input: a first byte (bit 0: the update service instead of devlog_agent;
// bit 1: no argument at all), then the arguments separated by NUL bytes.

#include "fuzz/console_lines.h"
#include "fuzz/nul_separated.h"
#include "platform/service/service_console.h"
#include "fuzz/utf8_model.h"
#include "services/devlog_agent/log_service.h"
#include "services/updateservice/update_service.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "service verbs: %s\n", what);
    std::abort();
}

using Kind = platform::service::CommandLine::Kind;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool update = data[0] & 1;
    const auto& console = update ? updateservice::serviceConsole() : devlog::logServiceConsole();
    const std::string program = update ? "TovaVexaWindowsUpdateService" : "devlog_agent";
    const std::vector<std::string> verbs = update ? std::vector<std::string>{"install", "uninstall"}
                                                  : std::vector<std::string>{"install", "uninstall", "collect-log",
                                                                             "dev-version"};
    const std::vector<std::string> args =
        (data[0] & 2) ? std::vector<std::string>() : krvfuzz::nulSeparated(data + 1, size - 1);

    if (console.program != program)
        fail("the console is another program's");
    const std::string usage = console.usage;
    for (const std::string& verb : verbs)
        if (usage.find(verb + " |") == std::string::npos)
            fail("the usage line does not name a verb");

    std::ostringstream out;
    const auto read = platform::service::readCommandLine(console, args, out);
    const std::string said = out.str();

    Kind kind = Kind::Refused;
    std::string refusal;
    if (args.empty()) {
        kind = Kind::Service;
    } else if (args.size() > 1) {
        refusal = "too many arguments; usage: " + usage;
    } else if (args[0] == "--help" || args[0] == "-h" || args[0] == "--version") {
        kind = Kind::Answered;
    } else {
        for (const std::string& verb : verbs)
            if (args[0] == verb)
                kind = Kind::Verb;
        if (kind == Kind::Refused)
            refusal = "unknown argument \"" + utf8model::escape(args[0]) + "\"; usage: " + usage;
    }
    if (read.kind != kind)
        fail("the command line is read as another kind");
    if (kind == Kind::Verb && read.verb != args[0])
        fail("another verb is read");
    if (kind != Kind::Verb && !read.verb.empty())
        fail("a verb is read where none was given");
    if (read.refusal != refusal)
        fail("the refusal is not its line");
    if (!krvfuzz::cleanConsoleLines(read.refusal + "\n"))
        fail("the refusal holds a control character");
    if (kind != Kind::Answered && !said.empty())
        fail("something is printed where nothing was asked");
    if (!krvfuzz::cleanConsoleLines(said))
        fail("the answer is not whole lines free of control characters");
    if (kind == Kind::Answered) {
        const std::string expected = args[0] == "--version" ? program + " " : "Usage: " + usage + "\n";
        if (said.rfind(expected, 0) != 0 || said.back() != '\n')
            fail("the answer is not the one asked for");
        if (args[0] == "--version" && (said.size() <= expected.size() + 1 || said.find('\n') != said.size() - 1))
            fail("the version is not one line");
    }
    return 0;
}
