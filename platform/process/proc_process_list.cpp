#include "platform/process/process_list.h"

#include "platform/text/text_convert.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform::process {

std::optional<uint32_t> pidOfEntry(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : name) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::string programNameOfComm(std::string_view text)
{
    return std::string(text.substr(0, text.find('\n')));
}

std::optional<std::string> programFileOf(uint32_t pid)
{
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || target.empty())
        return std::nullopt;
    std::string path = target.string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted))
        path.resize(path.size() - kDeleted.size());
    return path;
}

std::optional<std::map<uint32_t, std::wstring>> runningProcesses(int& error)
{
    std::map<uint32_t, std::wstring> processes;
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto pid = pidOfEntry(it->path().filename().string());
        if (!pid)
            continue;
        std::string program;
        if (auto file = programFileOf(*pid)) {
            program = std::filesystem::path(*file).filename().string();
        } else {
            std::ifstream comm(it->path() / "comm", std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(comm)), std::istreambuf_iterator<char>());
            if (!comm.is_open() || text.empty())
                continue; // ended while we looked
            program = programNameOfComm(text);
        }
        processes[*pid] = platform::text::utf8ToWideKeepingBytes(program);
    }
    if (ec) {
        error = ec.value();
        return std::nullopt;
    }
    return processes;
}

} // namespace platform::process
