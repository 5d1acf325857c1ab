// The readers of the process files, each fed the same text and checked
// against a model of its own:
// - a /proc entry name is a process id only when it is a whole decimal number
//   up to 4294967295, and then that number;
// - a "comm" file names its program by its first line, every byte kept (a
//   byte that is no UTF-8 stands for itself);
// - a pid file names a process only when it is a whole decimal number from 1
//   to the largest process id, alone or before one line end;
// - /proc/<pid>/maps gives the absolute path of every line mapped with
//   execute permission, each once, in the order of first mention, and no
//   other;
// - /proc/<pid>/cgroup puts the process into the unit "<name>.service" only
//   when the text after the last '/' of a systemd line ("0::<path>",
//   "N:name=systemd:<path>") is that unit's name; names are tried from the
//   text itself and a few fixed ones;
// - the walk over a folder laid out as /proc reports exactly the entries
//   that are folders named by a process id, each under the last part of
//   its "exe" link's target (" (deleted)" left off), else the first line of
//   its "comm" file; an entry that has neither a link nor a non-empty comm
//   file to read (ended, or no process) is left out, as is every entry of
//   another name and every file; a link to a process's folder counts as
//   that folder.
//
// Input: the file's text. The walk's folder is made of the same text: each
// line (sixteen at most) one entry, its first byte the shape (bits 0-1
// "exe": none, a link, a file, a folder; bits 2-3 "comm": none, a file, a
// folder, an empty file; bit 4 a file in place of the folder; bit 5 a link
// to the first entry in place of the folder; bit 6 comm ends in a line
// end), then the name, a tab, the link's target, a tab, comm's text.

#include "platform/process/process_list.h"
#include "platform/service/service_control.h"
#include "platform/text/text_convert.h"

#include "fuzz/scratch_folder.h"
#include "fuzz/text_lines.h"
#include "fuzz/utf8_model.h"

#include <sys/types.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using krvfuzz::lines;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "process files: %s\n", what);
    std::abort();
}

// The value of a text of decimal digits only; nothing for any other text or
// one beyond 64 bits.
std::optional<uint64_t> decimal(std::string_view text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

void checkEntryName(std::string_view text)
{
    const auto value = decimal(text);
    const std::optional<uint32_t> expected =
        value && *value <= 0xFFFFFFFFu ? std::optional<uint32_t>(static_cast<uint32_t>(*value)) : std::nullopt;
    if (platform::process::pidOfEntry(text) != expected)
        fail("a /proc entry name gives another process id");
}

void checkComm(std::string_view text)
{
    const std::string name = platform::process::programNameOfComm(text);
    if (name != text.substr(0, text.find('\n')))
        fail("the program name is not the first line of comm");
    const std::u32string model = utf8model::decode(name, true);
    const std::wstring wide = platform::text::utf8ToWideKeepingBytes(name);
    if (std::u32string(wide.begin(), wide.end()) != model)
        fail("the program name loses or changes a byte");
}

void checkPidFile(std::string_view text)
{
    std::string_view digits = text;
    if (!digits.empty() && digits.back() == '\n')
        digits.remove_suffix(1);
    const auto value = decimal(digits);
    const std::optional<pid_t> expected =
        value && *value >= 1 && *value <= static_cast<uint64_t>(std::numeric_limits<pid_t>::max())
            ? std::optional<pid_t>(static_cast<pid_t>(*value))
            : std::nullopt;
    if (platform::service::pidOfPidFile(text) != expected)
        fail("a pid file gives another process id");
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void checkMaps(std::string_view text)
{
    std::vector<std::string> expected;
    std::set<std::string, std::less<>> seen;
    for (std::string_view line : lines(text)) {
        // Five fields (address, permissions, offset, device, inode), then
        // the path: the rest of the line after the blanks.
        std::vector<std::string_view> fields;
        size_t at = 0;
        while (fields.size() < 5) {
            while (at < line.size() && blank(line[at]))
                ++at;
            if (at == line.size())
                break;
            const size_t start = at;
            while (at < line.size() && !blank(line[at]))
                ++at;
            fields.push_back(line.substr(start, at - start));
        }
        while (at < line.size() && blank(line[at]))
            ++at;
        const std::string_view path = fields.size() == 5 ? line.substr(at) : std::string_view();
        const bool executable = fields.size() >= 2 && fields[1].size() >= 3 && fields[1][2] == 'x';
        if (executable && !path.empty() && path.front() == '/' && seen.insert(std::string(path)).second)
            expected.emplace_back(path);
    }
    if (platform::service::mappedCodeFiles(text) != expected)
        fail("the mapped code files differ from the executable mappings' paths");
}

void checkControlGroups(std::string_view text)
{
    // The units of the systemd lines.
    std::set<std::string, std::less<>> units;
    for (std::string_view line : lines(text)) {
        const size_t first = line.find(':');
        if (first == std::string_view::npos)
            continue;
        const size_t second = line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string_view hierarchy = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        const bool systemd = (hierarchy == "0" && controllers.empty()) || controllers == "name=systemd";
        const size_t slash = path.rfind('/');
        if (systemd && slash != std::string_view::npos)
            units.emplace(path.substr(slash + 1));
    }
    std::vector<std::string> names = {"S", "TovaVexaWindowsUpdateService", "system.slice/S", ""};
    // Names the text itself suggests: each line's last part, without ".service".
    for (std::string_view line : lines(text)) {
        const size_t slash = line.rfind('/');
        std::string_view last = line.substr(slash == std::string_view::npos ? 0 : slash + 1);
        if (last.ends_with(".service"))
            last.remove_suffix(8);
        names.emplace_back(last);
        // And with the part before the last '/', which holds one of its own.
        if (slash != std::string_view::npos) {
            const size_t before = line.rfind('/', slash == 0 ? 0 : slash - 1);
            if (before != std::string_view::npos && before < slash)
                names.emplace_back(line.substr(before + 1, line.size() - before - 1 -
                                                                (line.ends_with(".service") ? 8 : 0)));
        }
        if (names.size() > 16)
            break;
    }
    for (const std::string& name : names) {
        const bool expected = units.count(name + ".service") != 0;
        if (platform::service::inUnitGroup(text, name) != expected)
            fail(expected ? "the unit's own group is not recognised"
                          : "the process is taken to be in a unit's group it is not in");
    }
}

namespace fs = std::filesystem;

// Writes a file of the made-up /proc.
void writeFile(const fs::path& file, std::string_view text)
{
    if (!krvfuzz::writeFile(file, text))
        fail("cannot write the walk's folder");
}

// The text after the last '/'.
std::string lastPart(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// One process's folder; the name the walk must report it under, if any.
std::optional<std::string> layOutProcess(const fs::path& entry, uint8_t shape, const std::string& target,
                                         const std::string& comm)
{
    fs::create_directory(entry);
    std::optional<std::string> program;
    switch (shape & 3) {
    case 1:
        if (!target.empty() && target.find('\0') == std::string::npos) {
            fs::create_symlink(target, entry / "exe");
            std::string_view path = target;
            if (path.size() > 10 && path.ends_with(" (deleted)"))
                path.remove_suffix(10);
            program = lastPart(path);
        }
        break;
    case 2: writeFile(entry / "exe", target); break;
    case 3: fs::create_directory(entry / "exe"); break;
    }
    switch (shape >> 2 & 3) {
    case 1: writeFile(entry / "comm", comm); break;
    case 2: fs::create_directory(entry / "comm"); break;
    case 3: writeFile(entry / "comm", ""); break;
    }
    if (!program && (shape >> 2 & 3) == 1 && !comm.empty())
        program = comm.substr(0, comm.find('\n'));
    return program;
}

// Lays out the folder the lines describe; the names each process id may be
// reported under (several entries may name one id: "7" and "007").
std::map<uint32_t, std::set<std::string>> layOut(const fs::path& root, std::string_view text)
{
    std::map<uint32_t, std::set<std::string>> expected;
    std::set<std::string> made;
    std::string first;
    std::optional<std::string> firstProgram;
    size_t count = 0;
    for (std::string_view line : lines(text)) {
        if (line.empty())
            continue;
        if (++count > 16)
            break;
        const auto shape = static_cast<uint8_t>(line[0]);
        line.remove_prefix(1);
        const size_t tab = line.find('\t');
        const std::string name(line.substr(0, std::min<size_t>(tab, 64)));
        std::string_view rest = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
        const size_t tab2 = rest.find('\t');
        const std::string target(rest.substr(0, std::min<size_t>(tab2, 512)));
        std::string comm(tab2 == std::string_view::npos ? std::string_view() : rest.substr(tab2 + 1));
        if (shape & 0x40)
            comm += '\n';
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos || !made.insert(name).second)
            continue;
        const fs::path entry = root / name;
        if (shape & 0x10) {
            writeFile(entry, comm);
            continue;
        }
        std::optional<std::string> program;
        if (shape & 0x20 && !first.empty()) {
            fs::create_directory_symlink(first, entry);
            program = firstProgram;
        } else {
            program = layOutProcess(entry, shape, target, comm);
            if (first.empty()) {
                first = name;
                firstProgram = program;
            }
        }
        const auto value = decimal(name);
        if (program && value && *value <= 0xFFFFFFFFu)
            expected[static_cast<uint32_t>(*value)].insert(*program);
    }
    return expected;
}

void checkWalk(std::string_view text)
{
    // The made-up /proc, emptied for each input.
    static const krvfuzz::ScratchFolder folder("krv-proc-walk");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder.path, ec))
        fs::remove_all(entry.path(), ec);
    const auto expected = layOut(folder.path, text);
    int error = 0;
    const auto found = platform::process::runningProcessesIn(folder.path.string(), error);
    if (!found)
        fail("the walk cannot list its folder");
    if (found->size() != expected.size())
        fail("the walk reports other processes than the folder holds");
    for (const auto& [pid, name] : *found) {
        const auto names = expected.find(pid);
        if (names == expected.end())
            fail("the walk reports a process the folder does not hold");
        bool known = false;
        for (const std::string& program : names->second) {
            const std::u32string model = utf8model::decode(program, true);
            known = known || std::u32string(name.begin(), name.end()) == model;
        }
        if (!known)
            fail("the walk reports a process under another name than its exe link or comm gives");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkEntryName(text);
    checkComm(text);
    checkPidFile(text);
    checkMaps(text);
    checkControlGroups(text);
    checkWalk(text);
    return 0;
}
