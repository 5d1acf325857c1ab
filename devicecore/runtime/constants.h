#pragma once

// Program-wide constant texts and tables.

#include <cstdint>
#include <map>
#include <string>

namespace krv::constants {

inline constexpr const char* kMainLoggerName = "Calder";
inline const std::wstring kOwnLibraryFile = L"libKRVDeviceCore.so";
inline const std::wstring kDevicesConfigFile = L"Devices.config";
// Relative to the common application-data folder.
inline const std::wstring kProductConfigFolder = L"Korvane/Calder/Config/";
inline const std::wstring kSdkConfigFolder = L"Korvane/Calder SDK/Config/";
inline constexpr const char* kSdkEnvironmentVariable = "KRVNEXO_SDK";

} // namespace krv::constants
