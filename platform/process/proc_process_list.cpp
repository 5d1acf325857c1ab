/*
 * Lists the running processes by walking a folder laid out as /proc: entries with a numeric name
 * are processes, and each gets its program's name from the "exe" link or, failing that, from
 * "comm". Processes may end during the walk, so one that can no longer be read is left out and is
 * no error.
 */
#include "platform/process/process_list.h"

#include "platform/process/process_owner.h"

#include "platform/text/text_convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace platform::process {

std::optional<uint32_t> pidOfEntry(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : name) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Checking the limit after each digit keeps the 64-bit value from overflowing:
        // "4294967295" passes, "4294967296" gives nothing.
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::optional<std::string> readOpenedText(int fd)
{
    // A process's own small files: a budget no read of them comes near.
    LookBudget whole({}, std::chrono::hours(24), SIZE_MAX);
    return whole.read(fd);
}

std::string programNameOfComm(std::string_view text)
{
    // Without a newline, find() gives npos and the whole text is kept.
    return std::string(text.substr(0, text.find('\n')));
}

namespace {

// The program a process's "exe" link names, " (deleted)" left off.
std::optional<std::string> programFileAt(const std::filesystem::path& exe)
{
    std::error_code ec;
    auto target = std::filesystem::read_symlink(exe, ec);
    if (ec || target.empty())
        return std::nullopt;
    std::string path = target.string();
    constexpr std::string_view kDeleted = " (deleted)";
    // The kernel adds this mark once the file is unlinked: "/opt/a (deleted)" becomes "/opt/a".
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted))
        path.resize(path.size() - kDeleted.size());
    return path;
}

} // namespace

std::optional<std::string> programFileOf(uint32_t pid)
{
    return programFileAt("/proc/" + std::to_string(pid) + "/exe");
}

std::optional<std::map<uint32_t, std::wstring>> runningProcesses(int& error)
{
    return runningProcessesIn("/proc", error);
}

std::optional<std::map<uint32_t, std::wstring>> runningProcessesIn(const std::string& procFolder, int& error)
{
    std::map<uint32_t, std::wstring> processes;
    std::error_code ec;
    std::filesystem::directory_iterator it(procFolder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto pid = pidOfEntry(it->path().filename().string());
        if (!pid)
            continue;
        std::string program;
        // The link is preferred because "comm" holds at most 15 characters. It cannot be read for
        // kernel threads, or for other users' processes without the rights.
        if (auto file = programFileAt(it->path() / "exe")) {
            program = std::filesystem::path(*file).filename().string();
        } else {
            const int comm = ::open((it->path() / "comm").c_str(), O_RDONLY | O_CLOEXEC);
            const std::optional<std::string> text = comm < 0 ? std::nullopt : readOpenedText(comm);
            if (comm >= 0)
                ::close(comm);
            if (!text || text->empty())
                continue; // ended while we looked
            program = programNameOfComm(*text);
        }
        processes[*pid] = platform::text::utf8ToWideKeepingBytes(program);
    }
    // A failed walk also ends the loop, so the partial list is dropped here and not passed off as
    // complete.
    if (ec) {
        error = ec.value();
        return std::nullopt;
    }
    return processes;
}

} // namespace platform::process
