// The command lines of krv-simbusd and krv-simbus, read left to right until
// an argument ends the run:
// - "--help" or "-h": the usage on standard output, status 0; "--version":
//   one line "<program> <version>", status 0;
// - "--socket PATH": PATH the next argument whatever it holds, a later one
//   replacing an earlier one; none, or an empty one: status 2 and
//   "<program>: --socket needs a path";
// - any other argument starting with "-": status 2 and
//   "<program>: unknown option "<it>" (see --help)";
// - krv-simbusd: the first other argument (an empty one too) is the
//   scenario, a second one ends the run with status 2 and "krv-simbusd: one
//   scenario only (see --help)"; none at all: the usage on standard error,
//   status 2;
// - krv-simbus: the other arguments are the words, read once all are seen:
//   "list"; "plug", "unplug", "held" or "release" with an id;
//   "reenumerate" with an id and a product id (decimal, 0x hex or 0 octal
//   after white space and an optional "+", the whole text, at most 0xFFFF,
//   never negative), else "krv-simbus: bad product id <it>"; any other
//   words: "krv-simbus: expected list, ..."; an id that is not UTF-8 (JSON
//   cannot carry it): "krv-simbus: bad device id <it> (not UTF-8 text)";
//   each refusal with status 2.
// The request read is the JSON the model builds from the words; each line is
// free of control characters (the arguments shown escaped).
//
// Input: a first byte (bit 0: krv-simbus instead of krv-simbusd), then the
// arguments separated by NUL bytes.

#include "fuzz/console_lines.h"
#include "fuzz/nul_separated.h"
#include "fuzz/utf8_model.h"
#include "sim/busd/busd_arguments.h"
#include "testsupport/memory_file.h"
#include "fuzz/digit_model.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "bus daemon arguments: %s\n", what);
    std::abort();
}

using utf8model::escape;

struct Expected {
    std::optional<int> status;
    std::string out;  // the start of standard output
    std::string err;  // standard error, whole unless errStart
    bool errStart = false;
    std::string socket;
    std::string scenario;
    std::vector<std::string> words;
};

// The options both programs share; true when the run ends at args[i].
bool option(const std::string& program, const std::vector<std::string>& args, size_t& i, Expected& e)
{
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
        e.status = 0;
        e.out = "usage: " + program + " ";
        return true;
    }
    if (arg == "--version") {
        e.status = 0;
        e.out = program + " ";
        return true;
    }
    if (arg == "--socket") {
        if (i + 1 == args.size() || args[i + 1].empty()) {
            e.status = 2;
            e.err = program + ": --socket needs a path\n";
            return true;
        }
        e.socket = args[++i];
        return false;
    }
    e.status = 2;
    e.err = program + ": unknown option \"" + escape(arg) + "\" (see --help)\n";
    return true;
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::optional<unsigned> productIdOf(const std::string& text)
{
    size_t at = 0;
    while (at < text.size() && isSpace(text[at]))
        ++at;
    if (at < text.size() && text[at] == '+')
        ++at;
    unsigned base = 10;
    if (at < text.size() && text[at] == '0') {
        base = 8;
        // "0x" counts as hex only with a hex digit after it; else the "0" is
        // the number and the "x" is left over.
        if (at + 2 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
            digitmodel::anyBaseDigit(text[at + 2]) < 16) {
            base = 16;
            at += 2;
        }
    }
    const size_t first = at;
    uint64_t value = 0;
    for (; at < text.size() && digitmodel::anyBaseDigit(text[at]) < static_cast<int>(base); ++at) {
        value = value * base + digitmodel::anyBaseDigit(text[at]);
        if (value > 0xFFFF)
            return std::nullopt;
    }
    if (at == first || at != text.size())
        return std::nullopt;
    return static_cast<unsigned>(value);
}

Expected daemon(const std::vector<std::string>& args)
{
    Expected e;
    bool scenario = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (!args[i].empty() && args[i][0] == '-') {
            if (option("krv-simbusd", args, i, e))
                return e;
        } else if (!scenario) {
            e.scenario = args[i];
            scenario = true;
        } else {
            e.status = 2;
            e.err = "krv-simbusd: one scenario only (see --help)\n";
            return e;
        }
    }
    if (!scenario) {
        e.status = 2;
        e.err = "usage: krv-simbusd ";
        e.errStart = true;
    }
    return e;
}

Expected script(const std::vector<std::string>& args, nlohmann::json& request)
{
    Expected e;
    for (size_t i = 0; i < args.size(); ++i) {
        if (!args[i].empty() && args[i][0] == '-') {
            if (option("krv-simbus", args, i, e))
                return e;
        } else {
            e.words.push_back(args[i]);
        }
    }
    const auto& w = e.words;
    const bool named = w.size() == 2 && (w[0] == "plug" || w[0] == "unplug" || w[0] == "held" || w[0] == "release");
    if (w.size() == 1 && w[0] == "list") {
        request = {{"op", "list"}};
        return e;
    }
    if (named || (w.size() == 3 && w[0] == "reenumerate")) {
        if (w.size() == 3) {
            const auto productId = productIdOf(w[2]);
            if (!productId) {
                e.status = 2;
                e.err = "krv-simbus: bad product id " + escape(w[2]) + "\n";
                return e;
            }
            request = {{"op", "reenumerate"}, {"id", w[1]}, {"productId", *productId}};
        } else {
            request = {{"op", w[0]}, {"id", w[1]}};
        }
        if (!utf8model::wellFormed(w[1])) {
            e.status = 2;
            e.err = "krv-simbus: bad device id " + escape(w[1]) + " (not UTF-8 text)\n";
            request = nullptr;
        }
        return e;
    }
    e.status = 2;
    e.err = "krv-simbus: expected list, plug <id>, unplug <id>, reenumerate <id> <product id>, held <id> or release "
            "<id> (see --help)\n";
    return e;
}

void checkPrinted(const Expected& e, const std::string& program, const std::string& out, const std::string& err)
{
    if (out.rfind(e.out, 0) != 0 || (e.out.empty() && !out.empty()))
        fail("standard output is not what the arguments ask");
    if (e.out == program + " " && (out.size() <= e.out.size() + 1 || out.find('\n') != out.size() - 1))
        fail("the version is not one line");
    if (e.errStart ? err.rfind(e.err, 0) != 0 : err != e.err)
        fail("standard error is not the line of the refusal");
    if (!krvfuzz::cleanConsoleLines(out) || !krvfuzz::cleanConsoleLines(err))
        fail("a line is not ended, or holds a control character");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::vector<std::string> args = krvfuzz::nulSeparated(data + 1, size - 1);
    testsupport::MemoryFile out;
    testsupport::MemoryFile err;
    if (data[0] & 1) {
        const auto read = sim::busd::readScriptArguments(args, out.get(), err.get());
        nlohmann::json request;
        const Expected e = script(args, request);
        if (read.status != e.status)
            fail("krv-simbus ends otherwise than its arguments say");
        checkPrinted(e, "krv-simbus", out.text(), err.text());
        if (!e.status) {
            if (read.socket != e.socket)
                fail("krv-simbus's socket is not the last one given");
            if (read.request != request)
                fail("krv-simbus asks otherwise than its words say");
            if (read.id != (e.words.size() > 1 ? e.words[1] : ""))
                fail("krv-simbus names another device");
            (void)read.request.dump();
        }
    } else {
        const auto read = sim::busd::readDaemonArguments(args, out.get(), err.get());
        const Expected e = daemon(args);
        if (read.status != e.status)
            fail("krv-simbusd ends otherwise than its arguments say");
        checkPrinted(e, "krv-simbusd", out.text(), err.text());
        if (!e.status && (read.scenario != e.scenario || read.socket != e.socket))
            fail("krv-simbusd's scenario or socket is not the one given");
    }
    return 0;
}
