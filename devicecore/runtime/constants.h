#pragma once

// Program-wide constant texts and tables, taken from this one place by every
// reader. The program-wide containers live with their owners: the component
// logger names and the scrub texts in logwriter/log_state.h.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace krv::constants {

// The maker's USB vendor id.
inline constexpr uint16_t kKorvaneVendorId = 0x047F;

// Logging front and path queries.
inline constexpr const char* kMainLoggerName = "Calder";
inline constexpr std::wstring_view kOwnLibraryFile = L"libKRVDeviceCore.so";
inline constexpr std::wstring_view kDevicesConfigFile = L"Devices.config";
// Relative to the common application-data folder, each ending in a separator.
inline constexpr std::wstring_view kProductFolder = L"Korvane/Calder/";
inline constexpr std::wstring_view kConfigFolder = L"Config/";
inline constexpr std::wstring_view kProductConfigFolder = L"Korvane/Calder/Config/";
inline constexpr std::wstring_view kSdkConfigFolder = L"Korvane/Calder SDK/Config/";
static_assert(kProductConfigFolder.substr(0, kProductFolder.size()) == kProductFolder &&
              kProductConfigFolder.substr(kProductFolder.size()) == kConfigFolder);
inline constexpr const char* kSdkEnvironmentVariable = "KRVNEXO_SDK";

// Level names accepted by SetLogLevelByName and the level number each selects.
struct LevelName {
    std::string_view name;
    int level;
};
inline constexpr std::array<LevelName, 5> kLevelNames = {{
    {"off", 1},
    {"low", 2},
    {"medium", 3},
    {"high", 4},
    {"verbose", 5},
}};
// Exact, case-sensitive lookup.
constexpr std::optional<int> levelByName(std::string_view name)
{
    for (const auto& entry : kLevelNames) {
        if (entry.name == name)
            return entry.level;
    }
    return std::nullopt;
}

// Serial-number sources: the identifier the serial-number request asks for, by
// key. Lookups use at(), so any other key fails with std::out_of_range.
inline const std::map<int, uint16_t> kSerialNumberSources = {
    {0, 0x0A15},
    {1, 0x0A17},
    {2, 0x0A19},
};

// Dialled numbers the mobile-number check accepts: a star, hash, plus or digit,
// then at least one star, hash or digit.
inline constexpr const wchar_t* kDialStringPattern = L"^[\\*\\#\\+0-9][\\*\\#0-9]+$";

// Text commands of the handlers built on the Ravik command base.
namespace ravik {
inline constexpr const char* kQuery1000_006 = "ODP,01,1000,006,Q";
inline constexpr const char* kQuery1000_022 = "ODP,01,1000,022,Q"; // battery query among others
inline constexpr const char* kQuery1100_031 = "ODP,01,1100,031,Q";
inline constexpr const char* kSet1100_031_0 = "ODP,01,1100,031,0";
inline constexpr const char* kSet1100_031_2 = "ODP,01,1100,031,2";
inline constexpr const char* kSet1100_031_4 = "ODP,01,1100,031,4";
inline constexpr const char* kSet0000_002_1 = "ODP,01,0000,002,1";
inline constexpr const char* kSet1000_066_00 = "ODP,01,1000,066,00";
inline constexpr const char* kSet1000_066_01 = "ODP,01,1000,066,01";
inline constexpr const char* kQuery1000_062_0 = "ODP,01,1000,062,0Q";
} // namespace ravik

} // namespace krv::constants
