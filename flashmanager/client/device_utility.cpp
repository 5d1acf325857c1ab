/*
 * Lists device interface paths through the active HID backend, reads the vendor and product ids
 * out of such a path, loads a library at run time and converts text between wide and byte strings.
 * Both path getters go through one helper that filters and lower-cases, and the id parser relies
 * on that lower case because its pattern is case-sensitive. Apart from the pattern, compiled once,
 * nothing is kept between calls.
 */
#include "flashmanager/client/device_utility.h"

#include "platform/text/text_convert.h"
#include "flashmanager/manager/module_log.h"
#include "platform/hid/hid_backend.h"
#include "platform/library/shared_library.h"

#include <cwctype>
#include <regex>
#include <string>

using flashmanager::kClientLogger;
using flashmanager::TraceScope;

namespace {

// {F12D3CF8-B11D-457E-8641-BE2AF2D6D204}
constexpr platform::hid::Guid kArdentDfuInterfaceClass{
    0xF12D3CF8, 0xB11D, 0x457E, {0x86, 0x41, 0xBE, 0x2A, 0xF2, 0xD6, 0xD2, 0x04}};

// The present, installed interfaces of the class, in lower case.
std::vector<std::wstring> allDevicePaths(const platform::hid::Guid& interfaceClass)
{
    TraceScope trace("DMUtility::WinPathUtils::get_all_device_paths", kClientLogger);
    std::vector<std::wstring> paths;
    for (auto& interface : platform::hid::activeBackend()->enumerate(interfaceClass)) {
        if (interface.installState != 0)
            continue;
        std::wstring path = interface.path;
        // Lower case is needed by get_vid_and_pid: "VID_047F" would not match its pattern.
        for (auto& c : path)
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        paths.push_back(std::move(path));
    }
    return paths;
}

} // namespace

namespace DeviceUtility {

std::vector<std::wstring> hid_get_all_paths()
{
    TraceScope trace("DeviceUtility::hid_get_all_paths", kClientLogger);
    TraceScope inner("KRVHID::hidal_get_all_paths", kClientLogger);
    return allDevicePaths(platform::hid::kHidInterfaceClass);
}

std::vector<std::wstring> ardent_get_all_paths()
{
    TraceScope trace("DeviceUtility::ardent_get_all_paths", kClientLogger);
    return allDevicePaths(kArdentDfuInterfaceClass);
}

std::pair<uint16_t, uint16_t> get_vid_and_pid(std::wstring devicePath)
{
    TraceScope trace("DeviceUtility::get_vid_and_pid", kClientLogger);
    // The vendor must come before the product, with an ampersand somewhere between. The greedy
    // middle part means the last pid_ group in the path counts.
    static const std::wregex pattern(L"vid_([0-9a-f]+)&.*pid_([0-9a-f]+)", std::regex::ECMAScript);
    std::wsmatch match;
    if (!std::regex_search(devicePath, match, pattern))
        return {0, 0};
    // A number past 32 bits saturates, so its low half reads 0xFFFF; a smaller one such as fffff
    // is cut to its low 16 bits.
    const auto vendor = platform::text::wideToLong32(match.str(1).c_str(), 16);
    const auto product = platform::text::wideToLong32(match.str(2).c_str(), 16);
    return {static_cast<uint16_t>(vendor & 0xFFFF), static_cast<uint16_t>(product & 0xFFFF)};
}

} // namespace DeviceUtility

namespace DMUtility {

ModuleHandle* LoadSharedLibraryRaw(int loadKind, std::wstring path)
{
    // Only the low three bits choose: 2 and 10 both load, while 1 returns here without a log line.
    if ((loadKind & 7) != 2)
        return nullptr;
    constexpr const char* kFunction = "DMUtility::LoadSharedLibraryRaw";
    constexpr uint32_t kLibraryRefused = 5;
    uint32_t error = 0;
    std::string why;
    void* handle = platform::library::load(platform::text::wideToUtf8(path), &error, &why);
    // Logged before the handle is checked, so a successful load leaves this line too.
    const std::string line = "LoadLibrary error: " + std::to_string(error);
    flashmanager::moduleLog(flashmanager::kLogTrace, line.c_str(), kFunction, kClientLogger);
    if (!handle) {
        // A refusal puts its reason ahead of the general failure line, giving three lines instead
        // of two.
        if (error == kLibraryRefused)
            flashmanager::moduleLog(2, ("LoadLibrary: " + why).c_str(), kFunction, kClientLogger);
        flashmanager::moduleLog(2, "LoadLibrary: handle == nullptr", kFunction, kClientLogger);
        return nullptr;
    }
    return new ModuleHandle(handle);
}

} // namespace DMUtility

std::string NarrowAscii(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) {
        // The lower bound matters where wchar_t is signed: a negative value would otherwise pass
        // as below 128.
        if (c >= 0 && c < 128)
            out.push_back(static_cast<char>(c));
    }
    return out;
}

std::wstring WidenBytes(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    // Going through int8_t gives the same result whether char is signed or not: 0xE9 becomes -23,
    // then 0xFFE9.
    for (char c : text)
        out.push_back(static_cast<wchar_t>(static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(c)))));
    return out;
}
