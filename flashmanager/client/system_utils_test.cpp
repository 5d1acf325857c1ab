#include "flashmanager/client/system_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/sysinfo/sysinfo.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{}";
}

// One test: the program's own folder is shared by every case.
TEST(SystemUtilsTest, FindConfigFileOrderAndSdkFolder)
{
    const fs::path common = fs::path(::testing::TempDir()) / "krv-common-appdata";
    fs::remove_all(common);
    fs::create_directories(common);
    platform::sysinfo::overrideFoldersForTests(std::nullopt, common.string());
    ::unsetenv("KRVNEXO_SDK");

    EXPECT_EQ(Korvane::SystemUtils::FindConfigFile(), "dfu.config");

    // Beside the module holding the code (here the test program).
    const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "dfu.config";
    const bool besideExisted = fs::exists(beside);
    if (!besideExisted)
        touch(beside);
    EXPECT_EQ(Korvane::SystemUtils::FindConfigFile(), beside.string());

    const fs::path product = common / "Korvane" / "Calder" / "Config" / "dfu.config";
    touch(product);
    EXPECT_EQ(Korvane::SystemUtils::FindConfigFile(), product.string());

    // The SDK variant looks only in its own folder.
    ::setenv("KRVNEXO_SDK", "", 1);
    EXPECT_TRUE(Korvane::SystemUtils::IsSdkEnvironment());
    EXPECT_EQ(Korvane::SystemUtils::FindConfigFile(), beside.string());
    const fs::path sdk = common / "Korvane" / "Calder SDK" / "Config" / "dfu.config";
    touch(sdk);
    EXPECT_EQ(Korvane::SystemUtils::FindConfigFile(), sdk.string());
    ::unsetenv("KRVNEXO_SDK");

    ::setenv("krvnexo_sdk", "1", 1);
    EXPECT_FALSE(Korvane::SystemUtils::IsSdkEnvironment());
    ::unsetenv("krvnexo_sdk");

    if (!besideExisted)
        fs::remove(beside);
    fs::remove_all(common);
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
}

} // namespace
