#pragma once

// Where the library runs and who runs it.

#include <optional>
#include <string>

// True when the environment has KRVNEXO_SDK, whatever its value.
bool IsSdkEnvironment();
// 0 and the folder when obtained; 1 and the text unchanged otherwise.
int GetLocalAppDataFolder(std::wstring& out);
int GetCommonAppDataFolder(std::wstring& out);
// The device table to open: the common application-data copy, else the one
// beside the library; empty when neither exists (never a relative name).
std::wstring GetDevicesConfigPath();

namespace korvane::utility {
class SystemInfo {
public:
    // The account name of the process's user in lower case.
    static bool getCurrentUserId(std::wstring& out);
};
} // namespace korvane::utility

namespace krv::paths {
// Test hook: the file that GetDevicesConfigPath takes for the library's own;
// an empty optional restores the real one.
void overrideLibraryFileForTests(std::optional<std::string> file);
} // namespace krv::paths
