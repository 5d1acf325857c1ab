// The symbols libFlashManager.so exports, read with nm from the built library.

#include <gtest/gtest.h>

#include <boost/dll/import.hpp>

#include <array>
#include <mutex>
#include <vector>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "flashmanager/manager/flash_manager_interfaces.h"

namespace {

// Tests the built library from outside, through the file KRV_FLASHMANAGER_SO names. Two helpers
// run nm and objdump on it and pick symbols out of their text, for the tests of what it exports.
// The last test loads the same file, calls its creation function and watches the log lines that
// come back, which captureLog gathers in a vector shared under logMutex.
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
        // In a line such as "0000000000001a20 T ProcWatch_Add" the address is skipped and not
        // counted, so 2 means that type and name were both read. 'T' keeps global code symbols
        // only; a data symbol such as FlashManager_create is passed over.
        if (std::sscanf(line.data(), "%*s %c %399s", &type, name) == 2 && type == 'T')
            names.insert(name);
    }
    return names;
}

// The driver table stays inside: no host reaches it, and a process that
// defined a function of the same name must not take the library's drivers.
TEST(FlashManagerLibrary, ExportsTheProcessWatcherFunctionsAndNoOtherCode)
{
    const std::set<std::string> expected = {
        "ProcWatch_IsRunning", "ProcWatch_IsWatchedRunning", "ProcWatch_Add",       "ProcWatch_Add_AllProc",
        "ProcWatch_Remove",    "ProcWatch_Remove_AllProc",   "ProcWatch_LastPid",
    };
    // Whole sets are compared, so an extra export fails the test as much as a missing one, and so
    // does the empty set left when nm gives nothing.
    EXPECT_EQ(exportedFunctions(), expected);
}

std::string dynamicSymbolLine(const std::string& name)
{
    const std::string command = std::string("objdump -T ") + KRV_FLASHMANAGER_SO;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::array<char, 512> line{};
    while (pipe && std::fgets(line.data(), line.size(), pipe.get())) {
        const std::string text = line.data();
        // The space before and the newline after tie the match to the whole last field, so a
        // longer symbol containing the name is not taken.
        if (text.find(" " + name + "\n") != std::string::npos)
            return text;
    }
    return "";
}

TEST(FlashManagerLibrary, CreationFunctionIsADataAliasInTheBoostdllSection)
{
    const std::string line = dynamicSymbolLine("FlashManager_create");
    // objdump marks a dynamic data object "DO" and a function "DF". The empty string for a symbol
    // not found fails both checks.
    EXPECT_NE(line.find(" DO "), std::string::npos) << line;
    EXPECT_NE(line.find("boostdll"), std::string::npos) << line;
}

std::mutex logMutex;
std::vector<std::string> logged;
void captureLog(int, const char* message, const char* function, const char*)
{
    // Lets the library log from another thread while the test reads the count.
    std::lock_guard<std::mutex> lock(logMutex);
    logged.push_back(std::string(function) + ": " + message);
}
size_t loggedCount()
{
    std::lock_guard<std::mutex> lock(logMutex);
    return logged.size();
}

class CountingCallback : public flashmanager::IDFUCallback {
public:
    void DFU_Started(const std::vector<flashmanager::DFUComponent>&) override {}
    void DFU_Progress(const flashmanager::DFUComponent&, const uint32_t&, const uint32_t&) override {}
    void DFU_Error(const flashmanager::DFUComponent&, const flashmanager::DFUPhase&) override {}
    void DFU_Failed() override {}
    void DFU_Completed() override {}
    void DFU_ActionRequest(const uint32_t&, const uint16_t&) override {}
};

TEST(FlashManagerLibrary, LoadedByPathItCreatesManagersThatLogThroughTheFirstCallback)
{
    // One test per process: the module log callback is never reset. The
    // library stays loaded to the end, as it does in the console updater
    // (its process-wide device manager lives as long as the process).
    static auto* loaded = new auto(boost::dll::import_alias<flashmanager::FlashManagerCreateFunction>(
        boost::dll::fs::path(KRV_FLASHMANAGER_SO), "FlashManager_create"));
    auto& create = *loaded;
    {
        flashmanager::FlashManagerHandle silent = create(nullptr);
        ASSERT_NE(silent, nullptr);
        EXPECT_FALSE(silent->IsDFUInProgress());
    }
    flashmanager::FlashManagerHandle first = create(&captureLog);
    ASSERT_NE(first, nullptr);
    const size_t afterFirst = loggedCount();
    EXPECT_GT(afterFirst, 0u);
    flashmanager::FlashManagerHandle second = create(nullptr);
    // Created with null, yet the count must grow: the callback given with the first manager stays
    // in force.
    EXPECT_GT(loggedCount(), afterFirst);

    CountingCallback callback;
    EXPECT_TRUE(second->RegisterCallback(&callback));
    // A second registration of the same pointer is refused until it has been unregistered.
    EXPECT_FALSE(second->RegisterCallback(&callback));
    second->UnregisterCallback(&callback);
    EXPECT_TRUE(second->RegisterCallback(&callback));
    // The callback is declared after both handles and would be destroyed before them, so it is
    // taken out while still alive.
    second->UnregisterCallback(&callback);
    second.reset();
    first.reset();
}

} // namespace
