/*
 * Finds which processes hold something open, by a test the caller supplies on their descriptors,
 * and puts them into one line of text. nameHolders drives it: currentHolders tries the likely
 * process first and falls back to a walk of the whole process folder, then describeProcess turns
 * the ids found into program, verb and users. One LookBudget is passed by reference through search
 * and description, so time and bytes used by the first are gone for the second. A spent budget
 * shortens the answer instead of failing it. The only state shared between looks is the
 * replaceable clock, kept under a mutex.
 */
#include "platform/process/process_owner.h"

#include "platform/process/process_list.h"
#include "platform/text/control_escape.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <system_error>
#include <vector>

namespace platform::process {

namespace {

// The longest verb shown after a program's name.
constexpr size_t kMaxVerbBytes = 32;
// The bytes of a command line read: the name as far as it is shown, with
// room for its escapes, and a verb after it.
constexpr size_t kCommandLineBytes = 4096;

// Refusing a leading '-' keeps options out: "collect-log" passes, while "--all", "Run" and "log2"
// do not.
bool isVerb(std::string_view word)
{
    return !word.empty() && word.size() <= kMaxVerbBytes && word.front() != '-' &&
           std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

std::string userName(uid_t uid)
{
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    // An id without an entry gives 0 with `found` null, and an entry too large for the buffer
    // gives an error; both end in the bare number, as an empty name does.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name)
        return text::escapeControls(found->pw_name);
    return std::to_string(uid);
}

// The text of a file beneath an open folder of /proc, within the budget.
std::optional<std::string> readAt(int folder, const std::string& name, LookBudget& budget,
                                  size_t keep = SIZE_MAX)
{
    if (budget.spent())
        return std::nullopt;
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    auto text = budget.read(fd, keep);
    ::close(fd);
    return text;
}

// A name as it stands between quotes: its backslashes and quotation marks
// escaped first, so that an escape the control rule writes next is told
// apart from the same text in the name itself.
std::string quotable(std::string_view name)
{
    std::string plain;
    for (const char c : name) {
        // A backslash typed in the name is doubled here, so it can't pass for one that
        // escapeControls adds afterwards. Reversing the two steps would double the added ones as
        // well.
        if (c == '\\' || c == '"')
            plain.push_back('\\');
        plain.push_back(c);
    }
    return text::escapeControls(plain);
}

// The name shown between quotes, cut at a character so that it stays within
// `limit` bytes, and whether it was cut.
std::string escapedWithin(std::string_view name, size_t limit, bool& cut)
{
    // An escape stands for one character: cut the name, not its escapes.
    std::string_view part = text::cutAtCharacter(name, limit);
    std::string shown = quotable(part);
    // Escaping can lengthen the text past the limit again. With a limit of 200, a name of 150
    // quotation marks becomes 300 bytes, and characters are dropped from the end until 100 marks,
    // escaped to 200 bytes, remain.
    while (shown.size() > limit) {
        part = text::cutAtCharacter(part, part.size() - 1);
        shown = quotable(part);
    }
    // Compares unescaped lengths, since a name that merely grew by its escapes has not been cut.
    cut = part.size() < name.size();
    return shown;
}

} // namespace

namespace {

// Guards lookClock, which the setter may replace while another thread builds a budget.
std::mutex lookClockMutex;
LookBudget::Clock lookClock;

LookBudget::Clock clockOrLookClock(LookBudget::Clock clock)
{
    if (clock)
        return clock;
    std::lock_guard<std::mutex> lock(lookClockMutex);
    // Hands out a copy, so a budget keeps the clock it was built with even when the look clock is
    // replaced later.
    if (lookClock)
        return lookClock;
    return [] { return std::chrono::steady_clock::now(); };
}

} // namespace

void setLookClockForTests(LookBudget::Clock clock)
{
    std::lock_guard<std::mutex> lock(lookClockMutex);
    lookClock = std::move(clock);
}

// The deadline is taken from clock_, not from the moved-from parameter; this relies on clock_
// being declared before deadline_ in the class, as members are initialized in that order.
LookBudget::LookBudget(Clock clock, std::chrono::steady_clock::duration time, size_t bytes)
    : clock_(clockOrLookClock(std::move(clock))), deadline_(clock_() + time), left_(bytes)
{
}

bool LookBudget::spent()
{
    // Once set, the flag is never cleared, so a clock that steps back can't revive a budget, and
    // the clock is not asked again.
    if (!spent_ && (left_ == 0 || clock_() >= deadline_))
        spent_ = true;
    return spent_;
}

std::optional<std::string> LookBudget::read(int fd, size_t keep)
{
    std::string text;
    char buffer[4096];
    while (text.size() < keep) {
        // Asked before every read, including the one that would find the end: a text that uses up
        // exactly the bytes left gives nothing, unless it has also reached `keep`.
        if (spent())
            return std::nullopt;
        // At least 1 here, as the loop condition and spent() rule out zero, so a read of 0 bytes
        // can only mean the end of the text. It is also at most left_, which keeps the subtraction
        // below from wrapping.
        const size_t want = std::min({sizeof buffer, keep - text.size(), left_});
        const ssize_t n = ::read(fd, buffer, want);
        // Goes back through spent(), so repeated interruptions can't outlast the deadline.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        left_ -= static_cast<size_t>(n);
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

std::string programOfCommandLine(std::string_view cmdline)
{
    const size_t firstEnd = cmdline.find('\0');
    // Without a NUL the whole text is the first argument, and no verb is looked for.
    // "/usr/bin/devlog_agent", NUL, "collect-log", NUL gives "devlog_agent" in quotes, then
    // collect-log.
    std::string_view program = cmdline.substr(0, firstEnd);
    if (const size_t slash = program.rfind('/'); slash != std::string_view::npos)
        program.remove_prefix(slash + 1);
    if (program.empty())
        return {};
    bool cut = false;
    // Quoted: a name is anyone's choice and must not read as more holders.
    std::string shown = "\"" + escapedWithin(program, kMaxProgramBytes, cut) + "\"";
    if (cut)
        shown += kCutMark;
    if (firstEnd != std::string_view::npos) {
        std::string_view rest = cmdline.substr(firstEnd + 1);
        const std::string_view verb = rest.substr(0, rest.find('\0'));
        if (isVerb(verb))
            shown += " " + std::string(verb);
    }
    return shown;
}

std::optional<ProcessUsers> usersOfStatus(std::string_view status)
{
    while (!status.empty()) {
        const size_t end = status.find('\n');
        std::string_view line = status.substr(0, end);
        status.remove_prefix(end == std::string_view::npos ? status.size() : end + 1);
        if (!line.starts_with("Uid:"))
            continue;
        line.remove_prefix(4);
        uint32_t ids[4] = {};
        size_t count = 0;
        // Each number must follow exactly one tab. from_chars takes no sign or blank for an
        // unsigned type and reports a value beyond 32 bits as an error, so such a line stops short
        // of four.
        while (count < 4 && !line.empty() && line.front() == '\t') {
            line.remove_prefix(1);
            const char* const begin = line.data();
            const auto [next, error] = std::from_chars(begin, begin + line.size(), ids[count]);
            if (error != std::errc() || next == begin)
                break;
            line.remove_prefix(static_cast<size_t>(next - begin));
            ++count;
        }
        // Anything after the fourth number rejects the line too. "Uid:", then 1000, 0, 0, 0 with a
        // tab before each, gives real 1000 and effective 0.
        if (count == 4 && line.empty())
            return ProcessUsers{static_cast<uid_t>(ids[0]), static_cast<uid_t>(ids[1])};
        return std::nullopt;
    }
    return std::nullopt;
}

std::string describeProcess(uint32_t pid, LookBudget& budget)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    // Both files are opened through this one descriptor, so users and program come from the same
    // process even if its id is reused in between.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string program;
    std::optional<ProcessUsers> users;
    if (dir >= 0) {
        // The status file, not the folder's owner: a set-uid program's
        // folder belongs to root whoever runs it.
        if (const auto status = readAt(dir, "status", budget))
            users = usersOfStatus(*status);
        // Its start only: the rest of a long first argument is never shown.
        if (const auto cmdline = readAt(dir, "cmdline", budget, kCommandLineBytes))
            program = programOfCommandLine(*cmdline);
        ::close(dir);
    }
    // The parts build up to, for instance: process 812, user 1000, effective root: "devlog_agent"
    // collect-log. With nothing readable, "process 812" remains.
    std::string who = "process " + std::to_string(pid);
    if (users) {
        who += ", user " + userName(users->real);
        if (users->effective != users->real)
            who += ", effective " + userName(users->effective);
    }
    return program.empty() ? who : who + ": " + program;
}

std::string describeProcess(uint32_t pid)
{
    LookBudget budget;
    return describeProcess(pid, budget);
}

std::optional<std::string> descriptorInfo(int pidFolder, const std::string& fd, LookBudget& budget)
{
    return readAt(pidFolder, "fdinfo/" + fd, budget);
}

std::optional<std::string> descriptorLink(int pidFolder, const std::string& fd, LookBudget& budget)
{
    if (budget.spent())
        return std::nullopt;
    const std::string name = "fd/" + fd;
    std::string target(4096, '\0');
    const ssize_t length = ::readlinkat(pidFolder, name.c_str(), target.data(), target.size());
    // readlinkat doesn't tell when it truncates, so a target that fills the buffer counts as
    // unreadable; 4095 bytes is the longest accepted.
    if (length < 0 || static_cast<size_t>(length) >= target.size())
        return std::nullopt;
    target.resize(static_cast<size_t>(length));
    return target;
}

namespace {

// Whether the process in `folder` has a descriptor that `holds`; stops
// where the budget runs out.
bool holdsAny(int folder, const HoldsTest& holds, LookBudget& budget)
{
    const int fds = ::openat(folder, "fd", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // On success the stream owns the descriptor and closedir closes it; only a failed fdopendir
    // leaves it to be closed here.
    DIR* const list = fds >= 0 ? ::fdopendir(fds) : nullptr;
    if (fds >= 0 && !list)
        ::close(fds);
    if (!list)
        return false;
    bool found = false;
    while (!found && !budget.spent()) {
        const dirent* fd = ::readdir(list);
        if (!fd)
            break;
        // pidOfEntry serves as a plain number test here, which drops "." and "..". A false result
        // may also mean the budget ran out, so callers that need to know ask the budget.
        found = pidOfEntry(fd->d_name) && holds(folder, fd->d_name, budget);
    }
    ::closedir(list);
    return found;
}

} // namespace

Holders currentHolders(const std::string& procRoot, uint32_t likely, const HoldsTest& holds, LookBudget& budget)
{
    const std::string folderName = procRoot + "/" + std::to_string(likely);
    // Id 0 stands for no likely process and goes straight to the full walk.
    const int folder = likely == 0 ? -1 : ::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        const bool holding = holdsAny(folder, holds, budget);
        ::close(folder);
        // Complete even if the budget ended during this look: the answer is settled and no other
        // process is searched for.
        if (holding)
            return {{likely}, true};
    }
    return processesWithDescriptor(procRoot, holds, budget);
}

Holders processesWithDescriptor(const std::string& procRoot, const HoldsTest& holds, LookBudget& budget)
{
    Holders found;
    const int root = ::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return found;
    DIR* const entries = ::fdopendir(root);
    if (!entries) {
        ::close(root);
        return found;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (budget.spent())
            break;
        const auto pid = pidOfEntry(entry->d_name);
        if (!pid)
            continue;
        // Opened relative to `root`, which `entries` owns by now, so the stream has to stay open
        // until the walk is done.
        const int folder = ::openat(root, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            continue;
        if (holdsAny(folder, holds, budget))
            found.pids.push_back(*pid);
        ::close(folder);
    }
    ::closedir(entries);
    // Spent before the list's end: a process not looked at may hold it too.
    found.complete = !budget.spent();
    // readdir promises no order, and unique drops only neighbouring duplicates, so the sort must
    // come first.
    std::sort(found.pids.begin(), found.pids.end());
    found.pids.erase(std::unique(found.pids.begin(), found.pids.end()), found.pids.end());
    return found;
}

std::string nameHolders(const std::string& procRoot, uint32_t likely, const HoldsTest& holds, LookBudget& budget)
{
    // `complete` is settled by the search alone. If the budget runs out later, while holders are
    // described, their details are left out but no note about unnamed others is added.
    const Holders holders = currentHolders(procRoot, likely, holds, budget);
    if (holders.pids.empty())
        return holders.complete ? "another process" : "another process; its holder could not be named in time";
    std::string named;
    for (size_t i = 0; i < holders.pids.size() && i < kMaxNamedHolders; ++i)
        named += (named.empty() ? "" : " and ") + describeProcess(holders.pids[i], budget);
    // With 5 holders and 3 named, `more` is 2 and gives " and 2 more processes"; with 3 or fewer
    // it is 0 and nothing is added.
    if (const size_t more = holders.pids.size() - std::min(holders.pids.size(), kMaxNamedHolders))
        named += " and " + std::to_string(more) + (more == 1 ? " more process" : " more processes");
    if (!holders.complete)
        named += "; others could not be named in time";
    return named;
}

} // namespace platform::process
