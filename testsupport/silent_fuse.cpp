/*
 * Mounts FUSE at each point from the test's process, then forks a child that serves all the
 * devices from one poll loop. The child completes the INIT handshake of each mount; the first
 * other request makes it write the opcode to a pipe and exit. The parent keeps just the pipe's
 * read end, and gets the opcodes by ending the child first and then reading until the pipe is
 * empty. Nothing here unmounts: the mounts are left to the mount namespace.
 */
#include "testsupport/silent_fuse.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace krvtest {
namespace {

[[noreturn]] void answerOnlyInit(const std::vector<int>& devices, int report)
{
    std::vector<char> buffer(1 << 18);
    std::vector<pollfd> waits;
    for (const int device : devices)
        waits.push_back({device, POLLIN, 0});
    for (;;) {
        if (::poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR)
            ::_exit(1);
        for (const auto& wait : waits) {
            if ((wait.revents & POLLIN) == 0)
                continue;
            const ssize_t n = ::read(wait.fd, buffer.data(), buffer.size());
            // ENOENT means the request was withdrawn before it could be read, so the loop goes on.
            // Other errors fall through to the size check below, where -1 is too short and ends
            // the daemon.
            if (n < 0 && (errno == EINTR || errno == ENOENT || errno == EAGAIN))
                continue;
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header)))
                ::_exit(1);
            fuse_in_header in {};
            std::memcpy(&in, buffer.data(), sizeof in);
            if (in.opcode != FUSE_INIT) {
                (void)!::write(report, &in.opcode, sizeof in.opcode);
                ::_exit(0);
            }
            fuse_init_in init {};
            // A kernel with a shorter INIT body fills only the front of the struct; the rest stays
            // zero.
            std::memcpy(&init, buffer.data() + sizeof in, std::min(sizeof init, n - sizeof in));
            struct {
                fuse_out_header header;
                fuse_init_out init;
            } out {};
            out.header.len = sizeof out;
            // The kernel matches a reply to its request by this number.
            out.header.unique = in.unique;
            out.init.major = FUSE_KERNEL_VERSION;
            // The lower of the two minor versions, so neither side uses what the other lacks.
            out.init.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
            out.init.max_readahead = init.max_readahead;
            out.init.max_write = 4096;
            if (::write(wait.fd, &out, sizeof out) != static_cast<ssize_t>(sizeof out))
                ::_exit(1);
        }
    }
}

// The device's descriptor, or -1 with `why` set.
int mountFuse(const SilentFuse::Point& point, std::string& why)
{
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        why = std::string("/dev/fuse: ") + std::strerror(errno);
        return -1;
    }
    // The root mode is octal text: 40000 is a directory, 100000 a regular file.
    const std::string options = "fd=" + std::to_string(device) + ",rootmode=" + (point.folder ? "40000" : "100000") +
                                ",user_id=65534,group_id=65534,allow_other";
    if (::mount("krvtest", point.where.c_str(), "fuse.krvtest", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why = "mounting FUSE at " + point.where.string() + ": " + std::strerror(errno);
        ::close(device);
        return -1;
    }
    return device;
}

} // namespace

SilentFuse::SilentFuse(const std::vector<Point>& points)
{
    std::vector<int> devices;
    for (const auto& point : points) {
        const int device = mountFuse(point, failed_);
        if (device < 0)
            break;
        devices.push_back(device);
    }
    int report[2] = {-1, -1};
    if (failed_.empty() && ::pipe2(report, O_CLOEXEC) != 0)
        failed_ = std::string("pipe: ") + std::strerror(errno);
    if (failed_.empty()) {
        daemon_ = ::fork();
        if (daemon_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Does not return, so the child never runs the parent's steps below.
            answerOnlyInit(devices, report[1]);
        }
        if (daemon_ < 0)
            failed_ = std::string("fork: ") + std::strerror(errno);
        ::close(report[1]);
        report_ = report[0];
    }
    // The child has its own copies from the fork. With the parent's closed, the daemon's exit
    // drops the last ones, which is what aborts the connections.
    for (const int device : devices)
        ::close(device);
}

SilentFuse::~SilentFuse()
{
    requestsHeard();
    if (report_ >= 0)
        ::close(report_);
}

std::string SilentFuse::requestsHeard()
{
    // The daemon is reaped before the pipe is read: its write end is then closed, so the loop
    // below meets end of file instead of blocking. A second call, as from the destructor, skips
    // this and finds the pipe drained.
    if (daemon_ > 0) {
        ::kill(daemon_, SIGKILL);
        ::waitpid(daemon_, nullptr, 0);
        daemon_ = -1;
    }
    std::string heard;
    uint32_t opcode = 0;
    while (report_ >= 0 && ::read(report_, &opcode, sizeof opcode) == sizeof opcode)
        heard += "a request reached the daemon: opcode " + std::to_string(opcode) + "\n";
    return heard;
}

} // namespace krvtest
