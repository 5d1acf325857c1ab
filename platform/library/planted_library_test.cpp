// A built program run from a folder where another user left libraries under
// the names of the ones it needs loads none of them.

#include "testsupport/elf_run_path.h"
#include "testsupport/run_program.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Every library name any program or library of the build folder needs.
std::set<std::string> neededNames(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            if (const auto dynamic = krvtest::readDynamicSection(entry.path()))
                names.insert(dynamic->needed.begin(), dynamic->needed.end());
    }
    return names;
}

// Runs a program with the given folder as its current folder.
int runIn(const fs::path& folder, const std::vector<std::string>& args)
{
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    const int status = krvtest::runProgram(args);
    fs::current_path(before);
    return status;
}

TEST(PlantedLibrary, ABuiltProgramDoesNotLoadALibraryPlantedInTheCurrentFolder)
{
    const fs::path bin = fs::path(KRV_FLASHTOOL).parent_path();
    krvtest::TempDir downloads;
    const auto names = neededNames(bin);
    // libudev.so.1 and libpulse.so.0 among them, which the platform library needs.
    ASSERT_TRUE(names.count("libudev.so.1") && names.count("libpulse.so.0"));
    for (const auto& name : names)
        fs::copy_file(KRV_PLANTED_LIBRARY, downloads / name);
    // The programs' data (their logs) in a folder of the test's own, where a
    // program run as root takes it too.
    krvtest::TempDir data{krvtest::productScratchBase()};
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    ::setenv("KRV_SIM_SCENARIO", KRV_EMPTY_SCENARIO, 1);

    struct Row {
        const char* program;
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {KRV_KRVLIST, {"--version"}, 0},
        // Without arguments it prints its usage, after loading its update library.
        {KRV_FLASHTOOL, {}, 0},
        // An unknown verb: refused after start-up.
        {KRV_UPDATE_SERVICE, {"--bogus"}, 255},
        {KRV_DEVLOG_AGENT, {"--bogus"}, 255},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args{row.program};
        args.insert(args.end(), row.args.begin(), row.args.end());
        EXPECT_EQ(runIn(downloads.path(), args), row.status) << row.program;
        EXPECT_FALSE(fs::exists(downloads / "planted-library-loaded")) << row.program;
        fs::remove(downloads / "planted-library-loaded");
    }
    ::unsetenv("KRV_SIM_SCENARIO");
    ::unsetenv("XDG_DATA_HOME");
}

} // namespace
