// The kernel's lock tables as the lock's refusal reads them, checked against
// a model written from proc(5):
// - /proc/locks: the taker of a flock of a file is the pid of the first line
//   whose fields (apart by white space: space, tab, vertical tab, form feed,
//   carriage return) are a number, "FLOCK", two words, the pid and the file
//   "<major>:<minor>:<inode>" (major and minor hexadecimal, the inode decimal,
//   each digits only, within 64 bits) naming that file, and whose pid is a
//   whole decimal number from 1 to 4294967295; a waiter's line ("->" before
//   "FLOCK") and a line of another lock kind name no taker;
// - a descriptor's fdinfo lists a flock of the file when one of its lines is
//   "lock:", a tab and such a line of that file, whatever its pid field.
// The files asked about are those the text's own lines name (so that the
// model's reading, not the product's, picks them) and a fixed one.

#include "platform/hid/hidraw_lock.h"

#include "fuzz/text_lines.h"

#include <sys/sysmacros.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

using krvfuzz::lines;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "lock tables: %s\n", what);
    std::abort();
}

struct File {
    uint64_t major = 0, minor = 0, inode = 0;
    bool operator==(const File&) const = default;
};

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> result;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && blank(line[at]))
            ++at;
        const size_t start = at;
        while (at < line.size() && !blank(line[at]))
            ++at;
        if (at > start)
            result.push_back(line.substr(start, at - start));
    }
    return result;
}

int digitOf(char c, unsigned base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<uint64_t> number(std::string_view text, unsigned base)
{
    if (text.empty())
        return std::nullopt;
    unsigned __int128 value = 0;
    for (const char c : text) {
        const int digit = digitOf(c, base);
        if (digit < 0)
            return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
        if (value > UINT64_MAX)
            return std::nullopt;
    }
    return static_cast<uint64_t>(value);
}

// A flock line: its pid field and its file.
struct Lock {
    std::string_view pid;
    File file;
};

std::optional<Lock> lockOf(std::string_view line)
{
    const auto f = fields(line);
    if (f.size() < 6 || f[1] != "FLOCK")
        return std::nullopt;
    const std::string_view file = f[5];
    const size_t first = file.find(':');
    if (first == std::string_view::npos)
        return std::nullopt;
    const size_t second = file.find(':', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const auto major = number(file.substr(0, first), 16);
    const auto minor = number(file.substr(first + 1, second - first - 1), 16);
    const auto inode = number(file.substr(second + 1), 10);
    if (!major || !minor || !inode)
        return std::nullopt;
    return Lock{f[4], File{*major, *minor, *inode}};
}

std::optional<uint32_t> modelTaker(std::string_view text, const File& wanted)
{
    for (const std::string_view line : lines(text)) {
        const auto lock = lockOf(line);
        if (!lock || !(lock->file == wanted))
            continue;
        const auto pid = number(lock->pid, 10);
        if (pid && *pid >= 1 && *pid <= 0xFFFFFFFFu)
            return static_cast<uint32_t>(*pid);
    }
    return std::nullopt;
}

bool modelListed(std::string_view text, const File& wanted)
{
    for (const std::string_view line : lines(text)) {
        if (line.substr(0, 6) != "lock:\t")
            continue;
        const auto lock = lockOf(line.substr(6));
        if (lock && lock->file == wanted)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<File> files{{0x103, 0x2a, 77}};
    for (const std::string_view line : lines(text)) {
        std::string_view own = line.substr(0, 6) == "lock:\t" ? line.substr(6) : line;
        if (const auto lock = lockOf(own))
            files.push_back(lock->file);
        if (files.size() > 8)
            break;
    }
    for (const File& file : files) {
        // A device number holds a major and a minor of 32 bits each.
        if (file.major > 0xFFFFFFFFu || file.minor > 0xFFFFFFFFu)
            continue;
        const dev_t device = ::makedev(static_cast<unsigned>(file.major), static_cast<unsigned>(file.minor));
        if (::major(device) != file.major || ::minor(device) != file.minor)
            continue;
        const auto inode = static_cast<ino_t>(file.inode);
        if (platform::hid::hidraw::flockHolder(text, device, inode) != modelTaker(text, file))
            fail("the lock table names another taker of the file than its first holder's line");
        if (platform::hid::hidraw::fdinfoListsFlock(text, device, inode) != modelListed(text, file))
            fail("a descriptor's lock lines are read otherwise than the model reads them");
    }
    return 0;
}
