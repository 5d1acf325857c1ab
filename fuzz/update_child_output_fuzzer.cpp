// The update service's reading of a child's output (FlashTool for the Walrin
// headset, dpkg for the log service), checked against models of its own:
// - the text read from the pipe is well-formed UTF-8 that keeps every
//   well-formed sequence of the bytes and replaces the others;
// - the Walrin listing finds the headset only when the first line holding
//   "VEXA Headset : PID =" gives "0x4319" after it, up to the first comma,
//   carriage returns and spaces removed;
// - the Walrin update run's result is 3 when a line holds "DFU_Failed" or
//   "DFU_Completed" and stays 6 otherwise; each line before the first such
//   one, but FlashTool's progress lines (those that begin "DFU_Progress"),
//   is shown on the console as "Can't find Status= in <line>", one console
//   line each, with no control character in it.
//
// Input: the child's output as it comes from the pipe.

#include "services/updateservice/child_process.h"
#include "services/updateservice/upgrade_common.h"
#include "services/updateservice/walrin_upgrade.h"

#include "fuzz/utf8_model.h"
#include "fuzz/vexa_fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "child output: %s\n", what);
    std::abort();
}

std::u32string withoutReplacements(std::u32string text)
{
    std::erase(text, char32_t{0xFFFD});
    return text;
}

// The output's lines: cut at each '\n', empty pieces left out.
std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> result;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end != 0)
            result.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return result;
}

bool headsetListed(std::string_view text)
{
    constexpr std::string_view kKey = "VEXA Headset : PID =";
    for (std::string_view line : lines(text)) {
        const size_t at = line.find(kKey);
        if (at == std::string_view::npos)
            continue;
        std::string_view field = line.substr(at + kKey.size());
        field = field.substr(0, field.find(','));
        std::string value;
        for (char c : field)
            if (c != '\r' && c != ' ')
                value += c;
        return value == "0x4319";
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace updateservice;
    static const bool quiet = [] {
        vexafuzz::dropEvents();
        return true;
    }();
    (void)quiet;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);

    const std::string text = outputText(raw);
    if (!utf8model::wellFormed(text))
        fail("the output text is not well-formed UTF-8");
    if (withoutReplacements(utf8model::decode(text, false)) != withoutReplacements(utf8model::decode(raw, false)))
        fail("the output text loses or adds a character");
    if (utf8model::wellFormed(raw) && text != raw)
        fail("well-formed output is changed");

    EventSources sources;
    UpdateSettings settings;
    std::ostringstream listingConsole;
    WalrinUpgradeProcess listing(sources, settings, listingConsole);
    listing.analyseBuffer(text, 0);
    if (listing.present() != headsetListed(text))
        fail(listing.present() ? "the headset is found in a listing without it" : "a listed headset is not found");

    std::ostringstream console;
    WalrinUpgradeProcess update(sources, settings, console);
    update.analyseBuffer(text, 2);
    size_t shown = 0;
    bool result = false;
    for (std::string_view line : lines(text)) {
        if (line.find("DFU_Failed") != std::string_view::npos || line.find("DFU_Completed") != std::string_view::npos) {
            result = true;
            break;
        }
        if (!line.starts_with("DFU_Progress"))
            ++shown;
    }
    if (update.updateResult() != (result ? 3 : 6))
        fail("the update result is not what the output's result words give");
    const std::string consoleText = console.str();
    size_t consoleLines = 0;
    for (size_t at = 0; at < consoleText.size();) {
        const size_t end = consoleText.find('\n', at);
        if (end == std::string::npos)
            fail("a console line is not ended");
        const std::string_view line(consoleText.data() + at, end - at);
        if (!line.starts_with("Can't find Status= in "))
            fail("the console shows another line");
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                fail("a console line holds a control character");
        ++consoleLines;
        at = end + 1;
    }
    if (consoleLines != shown)
        fail("not every line before the result is shown once on the console");
    return 0;
}
