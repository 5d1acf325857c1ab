// The symbols libFlashManager.so exports, read with nm from the built library.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace {

std::set<std::string> exportedFunctions()
{
    std::set<std::string> names;
    const std::string command = std::string("nm -D --defined-only ") + KRV_FLASHMANAGER_SO;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return names;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), pipe.get())) {
        char type = 0;
        char name[400] = {};
        if (std::sscanf(line.data(), "%*s %c %399s", &type, name) == 2 && type == 'T')
            names.insert(name);
    }
    return names;
}

TEST(FlashManagerLibrary, ExportsTheSevenProcessWatcherFunctionsAndNoOtherCode)
{
    const std::set<std::string> expected = {
        "ProcWatch_IsRunning", "ProcWatch_IsWatchedRunning", "ProcWatch_Add",       "ProcWatch_Add_AllProc",
        "ProcWatch_Remove",    "ProcWatch_Remove_AllProc",   "ProcWatch_LastPid",
    };
    EXPECT_EQ(exportedFunctions(), expected);
}

} // namespace
