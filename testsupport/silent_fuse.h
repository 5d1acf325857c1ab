#pragma once

// FUSE mounts of the test's own, served by a daemon that answers the kernel's
// INIT and nothing after it, as another user's daemon that hangs would. Any
// later request is one the code under test sent: the daemon notes its opcode
// and ends, which aborts the connection, so that code ends with an error
// instead of waiting for ever. Needs root, in a mount namespace of the test's
// own (krvtest::runInOwnMounts).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace krvtest {

class SilentFuse {
public:
    struct Point {
        std::filesystem::path where;  // an existing folder or file
        bool folder = true;           // the mount's root: a folder or a regular file
    };

    // Mounts "fuse.krvtest" at each point for another user (user_id 65534)
    // that lets everyone in (allow_other), as a user's daemon with
    // `user_allow_other` set would, and starts the daemon.
    explicit SilentFuse(const std::vector<Point>& points);
    ~SilentFuse();
    SilentFuse(const SilentFuse&) = delete;
    SilentFuse& operator=(const SilentFuse&) = delete;

    // Why the mounts could not be made; empty when they were.
    const std::string& failed() const { return failed_; }
    // Ends the daemon; one line for each request that reached it.
    std::string requestsHeard();

private:
    std::string failed_;
    pid_t daemon_ = -1;
    int report_ = -1;
};

// The refusal every walk gives for such a mount.
inline constexpr const char* kSilentFuseRefusal = "lies on fuse.krvtest, a file system whose content a process serves";

} // namespace krvtest
