#include "platform/process/process_list.h"

#include <filesystem>
#include <fstream>

namespace platform::process {
namespace {

// UTF-8 to wide text; a byte that does not start a valid sequence stands for itself.
std::wstring widenUtf8(const std::string& text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int extra = c >= 0xF8 ? -1 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : c >= 0x80 ? -1 : 0;
        char32_t code = extra <= 0 ? c : c & (0x3F >> extra);
        bool valid = extra >= 0;
        for (int k = 1; valid && k <= extra; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                valid = false;
            else
                code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (!valid) {
            out.push_back(static_cast<wchar_t>(c));
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(code));
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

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

std::map<uint32_t, std::wstring> runningProcesses()
{
    std::map<uint32_t, std::wstring> processes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (!isPid(name))
            continue;
        const auto pid = static_cast<uint32_t>(std::stoul(name));
        std::string program;
        if (auto file = programFileOf(pid)) {
            program = std::filesystem::path(*file).filename().string();
        } else {
            std::ifstream comm(entry.path() / "comm");
            if (!std::getline(comm, program))
                continue; // ended while we looked
        }
        processes[pid] = widenUtf8(program);
    }
    return processes;
}

} // namespace platform::process
