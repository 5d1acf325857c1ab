// The folder for another user: whether that user can enter it is judged by
// every folder on the way, as the kernel judges a path.

#include "testsupport/other_user_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

TEST(OtherUserFolder, WhoCanEnterItIsJudgedByEachFolderOnTheWay)
{
    const krvtest::OtherUserFolder folder;
    const uid_t owner = ::geteuid();
    const uid_t other = owner == 65534 ? 65533 : 65534;
    EXPECT_EQ(folder.unreachableBy(other, other), "") << "a new folder is open to all";
    const struct {
        mode_t mode;
        uid_t user;
        bool enters;
    } cases[] = {
        {0700, other, false}, {0711, other, true}, {0750, other, false}, {0700, owner, true}, {0000, 0, true},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(folder.path().c_str(), c.mode), 0);
        const std::string why = folder.unreachableBy(c.user, c.user);
        EXPECT_EQ(why.empty(), c.enters) << std::oct << c.mode << std::dec << " for user " << c.user << ": " << why;
        if (!c.enters)
            EXPECT_EQ(why.rfind("user " + std::to_string(c.user) + " cannot enter " + folder.path().string() + " (mode 0",
                                0),
                      0u)
                << why;
    }
    ::chmod(folder.path().c_str(), 0700);
}

} // namespace
