// The per-device update lock: held while its object lives, refused to a
// second holder, never taken in a folder others may write to or through a
// link.

#include "flashtool/update_lock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using flashtool::DeviceUpdateLock;
using LockResult = DeviceUpdateLock::Result;

fs::path ownFolder(const krvtest::TempDir& dir)
{
    const fs::path folder = dir / "run";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    return folder;
}

TEST(DeviceUpdateLock, OneHolderPerDeviceUntilItGoes)
{
    krvtest::TempDir dir;
    const fs::path folder = ownFolder(dir);
    std::string why;
    std::optional<DeviceUpdateLock> first(std::in_place);
    ASSERT_EQ(first->take({"USB\\VID_047F&PID_4319\\1", "USB\\VID_047F&PID_4319\\1"}, why, folder), LockResult::Taken)
        << why;
    DeviceUpdateLock second;
    EXPECT_EQ(second.take({"other", "USB\\VID_047F&PID_4319\\1"}, why, folder), LockResult::Busy);
    EXPECT_NE(why.find("another process updates"), std::string::npos) << why;
    // Refused, the second holds nothing: "other" is free.
    DeviceUpdateLock third;
    EXPECT_EQ(third.take({"other"}, why, folder), LockResult::Taken) << why;
    first.reset();
    EXPECT_EQ(second.take({"USB\\VID_047F&PID_4319\\1"}, why, folder), LockResult::Taken) << why;
    // The file name keeps only plain characters and tells the identifiers apart.
    const std::string name = DeviceUpdateLock::fileName("USB\\VID_047F&PID_4319\\1");
    EXPECT_EQ(name.rfind("flashtool-USB_VID_047F_PID_4319_1-", 0), 0u) << name;
    EXPECT_NE(name, DeviceUpdateLock::fileName("USB/VID_047F&PID_4319/1"));
}

TEST(DeviceUpdateLock, NoLockInAFolderOthersMayWriteOrThroughALink)
{
    struct Row {
        const char* name;
        void (*prepare)(const fs::path& folder);
    };
    const Row rows[] = {
        {"folder writable by others",
         [](const fs::path& folder) { fs::permissions(folder, fs::perms::all, fs::perm_options::replace); }},
        {"lock file is a link",
         [](const fs::path& folder) {
             fs::create_symlink(folder / "elsewhere", folder / DeviceUpdateLock::fileName("headset"));
         }},
        {"folder missing", [](const fs::path& folder) { fs::remove_all(folder); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        krvtest::TempDir dir;
        const fs::path folder = ownFolder(dir);
        row.prepare(folder);
        DeviceUpdateLock lock;
        std::string why;
        EXPECT_EQ(lock.take({"headset"}, why, folder), LockResult::Unavailable);
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(fs::exists(folder / "elsewhere"));
    }
}

} // namespace
