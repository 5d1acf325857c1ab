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
// Which FILEs may be used is the model's own (the product's walk is not
// asked): an unprivileged run uses every one; a privileged run (root) refuses
// a FILE that is not an absolute path or has a ".." component, and decides the
// places the target lays out by how they are laid out: a file, or a missing
// one, in a folder of root's that only root may write is used, and so is one
// beneath a link in such a folder that leads to such a folder (a link is
// followed when no one else can write where it lies, its target walked the
// same way); one beneath a folder anyone may write (not sticky), beneath a
// missing folder or beneath a file is refused. Other absolute paths of this machine
// are left to the walk (either answer, each in its one line).
//
// Input: a first byte (bit 0: krvinfo instead of krvlist; bit 1: no
// argument at all), then the arguments separated by NUL bytes; an argument
// "@N" (or "--scenario=@N") names the target's place N (0 to 5).

#include "fuzz/console_lines.h"
#include "fuzz/nul_separated.h"
#include "fuzz/scratch_folder.h"
#include "platform/env/environment.h"
#include "platform/hid/hid_backend.h"
#include "fuzz/utf8_model.h"
#include "testsupport/memory_file.h"
#include "tools/tool_options.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

using utf8model::escape;

namespace fs = std::filesystem;

// The places the target lays out in its own folder (root's, mode 0700), and
// whether a privileged run may use each.
struct Place {
    std::string path;
    bool usable;
};

const std::vector<Place>& places()
{
    static const krvfuzz::ScratchFolder folder("krv-tool-arguments-fuzz");
    static const std::vector<Place> made = [] {
        const fs::path root = folder.path;
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace, ec);
        krvfuzz::writeFile(root / "scenario.json", "{}");
        fs::create_directory(root / "open", ec);
        fs::permissions(root / "open", fs::perms::all, fs::perm_options::replace, ec);
        fs::create_directory_symlink(root, root / "link", ec);
        krvfuzz::writeFile(root / "file.json", "{}");
        return std::vector<Place>{
            {(root / "scenario.json").string(), true},     {(root / "missing.json").string(), true},
            {(root / "open" / "scenario.json").string(), false}, {(root / "link" / "scenario.json").string(), true},
            {(root / "none" / "scenario.json").string(), false}, {(root / "file.json" / "x").string(), false},
        };
    }();
    // A privileged run here must take the places it may use, as the tools
    // check a scenario: where it refuses them (a "/" of another user's) the
    // set-up is refused, not the arguments.
    static const bool checked = [] {
        using platform::env::PathKind;
        if (::geteuid() == 0)
            for (const Place& place : made)
                if (std::string why; place.usable && !platform::env::openValue("--scenario", place.path, PathKind::File, &why))
                    krvfuzz::setUpRefused("tool arguments", place.path + " cannot be used: " + why);
        return true;
    }();
    (void)checked;
    return made;
}

// An argument naming a place, as the place's path.
std::string placed(const std::string& arg)
{
    for (const char* prefix : {"", "--scenario="}) {
        const std::string mark = std::string(prefix) + "@";
        if (arg.size() == mark.size() + 1 && arg.rfind(mark, 0) == 0 && arg.back() >= '0' && arg.back() <= '5')
            return std::string(prefix) + places()[static_cast<size_t>(arg.back() - '0')].path;
    }
    return arg;
}

// Whether a privileged run may use the FILE: true or false, nothing when it
// is the walk's to say on this machine.
std::optional<bool> usable(const std::string& file)
{
    if (::geteuid() != 0)
        return true;
    if (file.empty() || file[0] != '/')
        return false;
    size_t start = 0;
    while (start <= file.size()) {
        const size_t end = std::min(file.find('/', start), file.size());
        if (file.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    for (const Place& place : places())
        if (file == place.path)
            return place.usable;
    return std::nullopt;
}

struct Expected {
    std::optional<int> status;
    std::string out;          // the whole of standard output, or its start
    bool outWhole = true;
    std::string err;          // the whole of standard error, or its start
    bool errWhole = true;
    std::optional<std::string> scenario;
};

Expected model(const char* name, const char* summary, const std::vector<std::string>& args,
               const std::function<bool(const std::string&)>& walkTakes)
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
            e.err = tool + ": unknown argument \"" + escape(arg) + "\"\n" + usage;
            e.errWhole = false;
            return e;
        }
        const bool use = usable(file).value_or(walkTakes(file));
        if (!use) {
            e.status = 1;
            e.err = tool + ": --scenario " + escape(file) + " cannot be used: ";
            e.errWhole = false;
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
    std::vector<std::string> args = (data[0] & 2) ? std::vector<std::string>() : krvfuzz::nulSeparated(data + 1, size - 1);
    for (std::string& arg : args)
        arg = placed(arg);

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

    // A FILE the model leaves to the walk is taken unless the run ended in
    // its refusal (the walk is the same for the same text, and a refusal
    // ends the run).
    const std::string refusedText = err.text();
    const auto walkTakes = [&](const std::string& file) {
        const std::string refusal = std::string(name) + ": --scenario " + escape(file) + " cannot be used: ";
        return !(status == 1 && refusedText.rfind(refusal, 0) == 0);
    };
    const Expected expected = model(name, summary, args, walkTakes);

    if (status != expected.status) {
        std::fprintf(stderr, "status %d, expected %d; standard error: %s\n", status ? *status : -1,
                     expected.status ? *expected.status : -1, escape(err.text()).c_str());
        fail("the run ends otherwise than its arguments say");
    }
    const std::string said = out.text();
    const std::string refused = err.text();
    compare(said, expected.out, expected.outWhole, "standard output is not what the arguments ask");
    compare(refused, expected.err, expected.errWhole, "standard error is not the line of the refusal");
    if (expected.status == 0 && !expected.outWhole && expected.out.back() == ' ' &&
        (said.size() <= expected.out.size() + 1 || said.find('\n') != said.size() - 1))
        fail("the version is not one line");
    if (expected.status == 1 && std::count(refused.begin(), refused.end(), '\n') != 1)
        fail("a refused scenario is said in more or less than one line");
    if (!krvfuzz::cleanConsoleLines(said) || !krvfuzz::cleanConsoleLines(refused))
        fail("a line is not ended, or holds a control character");
    const char* set = std::getenv(platform::hid::kScenarioVariable);
    if (expected.scenario != (set ? std::optional<std::string>(set) : std::nullopt))
        fail("KRV_SIM_SCENARIO is not the last scenario taken");
    ::unsetenv(platform::hid::kScenarioVariable);
    return 0;
}
