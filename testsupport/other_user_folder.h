#pragma once

// For a test that runs something as another user (nobody): a scratch folder
// that user can reach, and copies of built programs in it. The build tree,
// and TMPDIR, may lie in a folder only its owner can enter (a checkout in
// root's home, mode 0700): a program of the build tree run as another user
// would not even start, and a folder made there is out of that user's reach.

#include "testsupport/temp_dir.h"

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace krvtest {

class OtherUserFolder {
public:
    // A new folder directly in /tmp, mode 0755: /tmp is open to every user,
    // whatever TMPDIR names.
    OtherUserFolder();

    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(const std::string& relative) const { return folder_ / relative; }

    // Copies `program` and the libraries it needs that lie beside it (found
    // through its run path's $ORIGIN), theirs too, into this folder, each
    // mode 0755: the copy's path. Throws when a file cannot be copied or is
    // no program or library with a dynamic section.
    std::filesystem::path copyProgram(const std::filesystem::path& program) const;

    // Empty when the user `uid` of group `gid` (and no other group) can
    // enter this folder; otherwise which folder on the way keeps it out.
    std::string unreachableBy(uid_t uid, gid_t gid) const;

private:
    TempDir folder_;
};

} // namespace krvtest
