#pragma once

// Who another process is, for a line that names the holder of something
// (a device's lock): its program, the verb it was given, its id and its
// users; and which processes hold a file open now.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

// What one look at other processes (naming a lock's holder) may spend: time
// on a steady clock and bytes read from /proc. Another process chooses how
// many descriptors it has and how long their texts are (an epoll's watches,
// a file's byte-range locks), so the look stops once either is spent and
// says what it knows by then. One budget serves one look, on one thread.
class LookBudget {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kTime{1000};
    static constexpr size_t kBytes = size_t{4} << 20;

    // `clock` empty: the look clock (setLookClockForTests), else the steady clock.
    explicit LookBudget(Clock clock = {}, std::chrono::steady_clock::duration time = kTime, size_t bytes = kBytes);

    // True once the time is up or the bytes are read; it stays spent.
    bool spent();
    // The text of an open file, read while the budget lasts, at most `keep`
    // bytes of it (a longer text is cut there, not read on). Nothing when a
    // read fails or the budget runs out before the text's end or `keep`.
    std::optional<std::string> read(int fd, size_t keep = SIZE_MAX);

private:
    Clock clock_;
    std::chrono::steady_clock::time_point deadline_;
    size_t left_;
    bool spent_ = false;
};

// The clock of every budget made without one, for a test that drives the
// time a look takes; empty: the steady clock again.
void setLookClockForTests(LookBudget::Clock clock);

// The longest a program's name in a holder's description gets, in bytes of
// its escaped text, the cut mark left out.
inline constexpr size_t kMaxProgramBytes = 200;
// The mark that ends a program's name that was cut.
inline constexpr std::string_view kCutMark = "...";

// The program a /proc/<pid>/cmdline text names: the last part of its first
// argument between quotation marks, its backslashes and quotation marks
// escaped with a backslash and then its control characters escaped, cut at a
// character to at most kMaxProgramBytes with kCutMark after the closing mark,
// followed by the second argument when that is a verb (lower-case letters and
// '-', as "collect-log", at most 32): "\"devlog_agent\" collect-log". A name
// is whatever its process chose, so it never reads as more of a holders'
// list. Empty for an empty name.
std::string programOfCommandLine(std::string_view cmdline);

// The real and the effective user of a process.
struct ProcessUsers {
    uid_t real = 0;
    uid_t effective = 0;
    bool operator==(const ProcessUsers&) const = default;
};
// The users a /proc/<pid>/status text gives: its line "Uid:" followed by four
// decimal numbers (real, effective, saved, file system; tabs between), each
// within 32 bits. Nothing when there is no such line.
std::optional<ProcessUsers> usersOfStatus(std::string_view status);

// "process <pid>, user <real>: <program>", with ", effective <name>" after
// the real user where the effective one differs (a set-uid program): the
// id and users first, whatever the program's name; the users from its status
// file (left out when it cannot be read), a user's name from the password
// database, else its number; the program from the first bytes of its
// command line, as programOfCommandLine shows it (": <program>" left out
// when it cannot be read). Within the
// budget: what it cannot read in time is left out.
std::string describeProcess(uint32_t pid, LookBudget& budget);
std::string describeProcess(uint32_t pid);

// Whether the process whose folder is open as `pidFolder` holds the thing
// by its descriptor named `fd` (a name of its "fd" folder); reads of its
// files go through `budget`.
using HoldsTest = std::function<bool(int pidFolder, const std::string& fd, LookBudget& budget)>;

// The processes found holding something, and whether the look was whole.
struct Holders {
    std::vector<uint32_t> pids; // ascending, each once
    bool complete = true;       // false: the budget ran out first
};

// The processes under `procRoot` (a folder laid out as /proc: numbered
// folders with "fd" and "fdinfo") that have an open descriptor for which
// `holds` is true. Processes whose descriptors cannot be listed (ended,
// another user's) are passed over. Stops where the budget runs out.
Holders processesWithDescriptor(const std::string& procRoot, const HoldsTest& holds, LookBudget& budget);

// The processes that hold something now, by `holds` as above: only `likely`
// (the one that took it) when it still does, found with one look at its own
// descriptors; else every process processesWithDescriptor finds (a child it
// was handed to), `likely` never named once it holds nothing.
Holders currentHolders(const std::string& procRoot, uint32_t likely, const HoldsTest& holds, LookBudget& budget);

// The most holders a refusal names one by one; the rest are counted.
inline constexpr size_t kMaxNamedHolders = 3;
// The text after "is held by " in a refusal: the current holders (as
// currentHolders finds them) each described, " and " between, at most
// kMaxNamedHolders of them ("and <n> more processes" for the rest); "another
// process" when none is found. Where the budget ran out before the look was
// whole: "another process; its holder could not be named in time" when none
// was found, else those found and "; others could not be named in time".
std::string nameHolders(const std::string& procRoot, uint32_t likely, const HoldsTest& holds, LookBudget& budget);

// The text of the process folder's fdinfo/<fd>; the target of its fd/<fd>
// link. Nothing when it cannot be read within the budget.
std::optional<std::string> descriptorInfo(int pidFolder, const std::string& fd, LookBudget& budget);
std::optional<std::string> descriptorLink(int pidFolder, const std::string& fd, LookBudget& budget);

} // namespace platform::process
