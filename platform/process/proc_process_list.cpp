#include "platform/process/process_list.h"

#include "platform/text/text_convert.h"

#include <filesystem>
#include <fstream>

namespace platform::process {
namespace {

bool isPid(const std::string& name)
{
    return !name.empty() && name.size() < 11 && name.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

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
        const std::string name = it->path().filename().string();
        if (!isPid(name))
            continue;
        const auto pid = static_cast<uint32_t>(std::stoul(name));
        std::string program;
        if (auto file = programFileOf(pid)) {
            program = std::filesystem::path(*file).filename().string();
        } else {
            std::ifstream comm(it->path() / "comm");
            if (!std::getline(comm, program))
                continue; // ended while we looked
        }
        processes[pid] = platform::text::utf8ToWideKeepingBytes(program);
    }
    if (ec) {
        error = ec.value();
        return std::nullopt;
    }
    return processes;
}

} // namespace platform::process
