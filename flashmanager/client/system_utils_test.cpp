#include "flashmanager/client/system_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/sysinfo/host_paths.h"
#include "platform/sysinfo/sysinfo.h"
#include "testsupport/temp_dir.h"

#include <algorithm>
#include <sys/stat.h>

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

    // Beside the module holding the code (here the test program), whether or
    // not it is there: never a bare name that the current folder would answer.
    const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "dfu.config";
    const bool besideExisted = fs::exists(beside);
    EXPECT_EQ(Korvane::SystemUtils::FindConfigFile(), beside.string());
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

// Points $TMPDIR at a folder of the test for the life of the object.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::string& folder)
    {
        if (const char* old = std::getenv("TMPDIR"))
            saved_ = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~ScopedTmpDir()
    {
        if (saved_)
            ::setenv("TMPDIR", saved_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> saved_;
};

bool isAlphabetPermutation(std::string name)
{
    std::string alphabet = "qwertyuioplkjhgfdsazxcvbnm1234567890";
    std::sort(name.begin(), name.end());
    std::sort(alphabet.begin(), alphabet.end());
    return name == alphabet;
}

TEST(SystemUtilsTest, MakeTempFolderMakesPrivateRandomFolders)
{
    krvtest::TempDir temp;
    ScopedTmpDir tmp(temp.path().string());
    std::string folder;
    ASSERT_TRUE(Korvane::SystemUtils::GetTempFolder(folder));
    EXPECT_EQ(folder, temp.path().string() + "/");

    std::string first, second;
    ASSERT_TRUE(Korvane::SystemUtils::MakeTempFolder(first));
    ASSERT_TRUE(Korvane::SystemUtils::MakeTempFolder(second));
    const std::string root = folder + "KorvaneNexo-" + std::to_string(::geteuid());
    for (const auto& made : {first, second}) {
        EXPECT_EQ(fs::path(made).parent_path().string(), root);
        EXPECT_TRUE(isAlphabetPermutation(fs::path(made).filename().string())) << made;
        EXPECT_TRUE(fs::is_directory(made));
    }
    EXPECT_NE(first, second);
    struct stat st{};
    ASSERT_EQ(::lstat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(SystemUtilsTest, MakeTempFolderRefusesAParentItDoesNotOwnPrivately)
{
    krvtest::TempDir temp;
    ScopedTmpDir tmp(temp.path().string());
    const fs::path root = temp.path() / ("KorvaneNexo-" + std::to_string(::geteuid()));
    const fs::path elsewhere = temp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);

    // Refusals: a folder others may enter, a link to a folder, a plain file.
    const std::vector<std::function<void()>> plant = {
        [&] { fs::create_directory(root); ::chmod(root.c_str(), 0777); },
        [&] { fs::create_directory(root); ::chmod(root.c_str(), 0750); },
        [&] { fs::create_directory_symlink(elsewhere, root); },
        [&] { touch(root); },
    };
    for (size_t i = 0; i < plant.size(); ++i) {
        fs::remove_all(root);
        plant[i]();
        std::string made = "untouched";
        EXPECT_FALSE(Korvane::SystemUtils::MakeTempFolder(made)) << "case " << i;
        EXPECT_EQ(made, "untouched");
    }
    fs::remove_all(root);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(SystemUtilsTest, ProgramFolderAndHidBootLibrary)
{
    std::wstring folder;
    ASSERT_EQ(Korvane::SystemUtils::GetProgramFolder(folder), 0);
    const auto program = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(folder, program.parent_path().wstring());
    // Always the components folder of the program, never a search-path name.
    EXPECT_EQ(Korvane::SystemUtils::GetHidBootLibraryPath(), folder + L"/Components/FlashManager/libhidBoot.so");
    EXPECT_EQ(Korvane::SystemUtils::GetMakerFolderName(), fs::path("Korvane"));
    std::string local;
    krvtest::TempDir data;
    platform::sysinfo::overrideFoldersForTests(data.path().string(), std::nullopt);
    EXPECT_EQ(Korvane::SystemUtils::GetLocalAppDataPath(local), 0);
    EXPECT_EQ(local, data.path().string());
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
}

} // namespace
