#include "testsupport/isolated_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace krvtest {
namespace {

volatile pid_t gForwardTo = -1;

void forward(int signal)
{
    if (gForwardTo > 0)
        ::kill(gForwardTo, signal);
}

// The signals a stop sends, which each helper process passes on.
sigset_t stopSignals()
{
    sigset_t stops;
    ::sigemptyset(&stops);
    ::sigaddset(&stops, SIGTERM);
    ::sigaddset(&stops, SIGINT);
    return stops;
}

// In a forked child, whose stop signals are blocked since the fork (so that
// none is lost, nor ends it, before the handler is in place: a namespace's
// first process would drop one): passes them on to `child` and ends with
// its status.
[[noreturn]] void standFor(pid_t child)
{
    gForwardTo = child;
    struct sigaction action {};
    action.sa_handler = forward;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    const sigset_t stops = stopSignals();
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
}

// A seam's byte, written or read whole; false on an error or the pipe's end.
bool passByte(int fd, bool write)
{
    char byte = 1;
    for (;;) {
        const ssize_t n = write ? ::write(fd, &byte, 1) : ::read(fd, &byte, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Ends a program spawnIsolated started that outlived its bound: its process
// group is killed, and with the helper (under init) the namespace's first
// process and so every process in the namespace.
void killIsolated(pid_t child, std::chrono::seconds bound)
{
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    ADD_FAILURE() << "the isolated program (helper pid " << child << ") did not end within " << bound.count()
                  << " s: it was killed with its namespace";
}

// What is left to read from `fd`, up to its end, an error or `deadline`.
std::string readToEnd(int fd, std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max())
{
    std::string text;
    char buffer[4096];
    for (;;) {
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0)
                return text;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace

pid_t spawnIsolated(const std::vector<std::string>& args, const Isolation& isolation,
                    const std::vector<std::string>* env, int outputFd)
{
    if (args.empty())
        return -1;
    // Everything the child needs is made before the fork: after it, only
    // system calls.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (const auto& e : *env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    char* const* environment = env ? envp.data() : environ;
    std::vector<const char*> folders;
    for (const auto& f : isolation.emptyFolders)
        folders.push_back(f.c_str());
    const std::string groupLine =
        isolation.unitControlGroup.empty() ? std::string() : "0::/system.slice/" + isolation.unitControlGroup + "\n";

    const Isolation::Hold hold = isolation.holdFirstProcess;

    // Blocked in every process forked from here until its handler is in
    // place; the program gets the caller's mask back.
    const sigset_t stops = stopSignals();
    sigset_t callersMask;
    ::pthread_sigmask(SIG_BLOCK, &stops, &callersMask);
    // The helper leads a process group of its own, which the program and
    // what it starts share, so that a program that outlives its bound goes
    // with everything it started.
    const pid_t helper = ::fork();
    if (helper != 0) {
        if (helper > 0)
            ::setpgid(helper, helper);
        ::pthread_sigmask(SIG_SETMASK, &callersMask, nullptr);
        return helper;
    }
    ::setpgid(0, 0);
    if (outputFd >= 0) {
        ::dup2(outputFd, STDOUT_FILENO);
        ::dup2(outputFd, STDERR_FILENO);
    }
    if (::unshare(CLONE_NEWNS | (isolation.underInit ? CLONE_NEWPID : 0)) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        ::_exit(125);
    for (const char* folder : folders)
        if (::access(folder, F_OK) == 0 && ::mount("tmpfs", folder, "tmpfs", 0, "mode=0755") != 0)
            ::_exit(125);
    if (isolation.underInit) {
        if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || ::mkdir("/run/systemd", 0755) != 0 ||
            ::mkdir("/run/systemd/system", 0755) != 0)
            ::_exit(125);
        const pid_t init = ::fork();
        if (init < 0)
            ::_exit(125);
        if (init > 0)
            standFor(init);
        // Killing the helper ends the namespace.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // PID 1 of the new namespace. A proc of its own over the machine's
        // (in the private mount namespace): /proc/<pid> and /proc/self then
        // name the namespace's processes, as they do for a service that
        // systemd starts. Over the machine's proc, /proc/2 (the program's
        // pid here) would be some other process or none, and what reads it
        // (LeakSanitizer reads /proc/<its pid>/task) would fail or read a
        // stranger's.
        if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            ::_exit(125);
        // The program is its child.
        const pid_t program = ::fork();
        if (program < 0)
            ::_exit(125);
        if (program > 0) {
            if (hold.reached >= 0 && (!passByte(hold.reached, true) || !passByte(hold.release, false)))
                ::_exit(125);
            standFor(program);
        }
        // The program's own view of its control group, in its private mount
        // namespace: bound over /proc/self/cgroup of the namespace's proc
        // (its /proc/2/cgroup).
        if (!groupLine.empty()) {
            const int file = ::open("/run/krvtest-cgroup", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (file < 0 || ::write(file, groupLine.data(), groupLine.size()) != static_cast<ssize_t>(groupLine.size()) ||
                ::close(file) != 0 || ::mount("/run/krvtest-cgroup", "/proc/self/cgroup", nullptr, MS_BIND, nullptr) != 0)
                ::_exit(125);
        }
    }
    ::sigprocmask(SIG_SETMASK, &callersMask, nullptr);
    ::execve(argv[0], argv.data(), environment);
    ::_exit(127);
}

int waitIsolated(pid_t child, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (ended < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            killIsolated(child, bound);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int stopIsolated(pid_t child)
{
    ::kill(child, SIGTERM);
    return waitIsolated(child);
}

int runIsolated(const std::vector<std::string>& args, const Isolation& isolation, std::string* output,
                const std::vector<std::string>* env)
{
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = spawnIsolated(args, isolation, env, pipeFds[1]);
    ::close(pipeFds[1]);
    const auto deadline = std::chrono::steady_clock::now() + kIsolatedEndBound;
    const std::string text = child > 0 ? readToEnd(pipeFds[0], deadline) : std::string();
    ::close(pipeFds[0]);
    if (output)
        *output = text;
    if (child < 0)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    return waitIsolated(child, std::max(left, std::chrono::seconds(0)));
}

std::optional<std::string> runInOwnMounts(const std::function<std::string()>& body, std::string* whyNot)
{
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (whyNot)
            *whyNot = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // The first byte says whether the rest is the body's text or why
        // there is none.
        std::string reply;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reply = std::string("-a mount namespace of its own: ") + std::strerror(errno);
        } else {
            try {
                reply = "+" + body();
            } catch (...) {
                reply = "-the body threw";
            }
        }
        const char* data = reply.data();
        size_t left = reply.size();
        while (left > 0) {
            const ssize_t n = ::write(pipeFds[1], data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            data += n;
            left -= static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    const std::string text = child > 0 ? readToEnd(pipeFds[0]) : std::string();
    ::close(pipeFds[0]);
    int status = 0;
    if (child < 0) {
        if (whyNot)
            *whyNot = std::string("fork: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || text.empty())
        return "the child ended without a reply (status " + std::to_string(status) + ")";
    if (text.front() == '-') {
        if (whyNot)
            *whyNot = text.substr(1);
        return std::nullopt;
    }
    return text.substr(1);
}

} // namespace krvtest
