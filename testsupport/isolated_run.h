#pragma once

// Runs a program the way a machine would that the test must not change: in
// a mount namespace of its own, with fresh empty folders (tmpfs) over the
// system folders it could write (the default unit folder, the machine hive),
// and, when asked, as a child of PID 1 on a machine that systemd runs (a PID
// namespace whose init is the helper, and /run/systemd/system present), as a
// service started by systemd finds itself. Needs root; callers skip
// otherwise.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace krvtest {

struct Isolation {
    // Existing folders each hidden under an empty tmpfs.
    std::vector<std::string> emptyFolders;
    // The program's parent is PID 1 of a new PID namespace, /proc is that
    // namespace's own proc, and /run is a tmpfs holding /run/systemd/system.
    // Its own pid there is 2.
    bool underInit = false;
    // With underInit: the unit ("<service>.service") whose control group the
    // program finds itself in, as systemd puts a service it starts: its
    // /proc/self/cgroup reads "0::/system.slice/<unit>". Empty: the group it
    // inherits (a console's).
    std::string unitControlGroup;
    // For a test of the helper itself, with underInit: once the program is
    // forked, the namespace's first process writes one byte to `reached` and
    // reads one from `release` before its forwarding handler is in place.
    struct Hold {
        int reached = -1;
        int release = -1;
    } holdFirstProcess;
};

// How long a program spawnIsolated started may take to end once it is asked
// to (or, for runIsolated, to run): a bound that only ends a hang.
inline constexpr std::chrono::seconds kIsolatedEndBound{120};

// Why a program cannot be run under init here, or nothing when it can: it
// needs root, and a threaded process under ThreadSanitizer does not survive
// the second fork the helper makes.
inline const char* cannotRunUnderInit()
{
#if defined(__SANITIZE_THREAD__)
    return "the helper's nested fork hangs under ThreadSanitizer";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return "the helper's nested fork hangs under ThreadSanitizer";
#endif
#endif
    return ::geteuid() == 0 ? nullptr : "a child of PID 1 needs a PID namespace of its own (root)";
}

// Starts `args` (args[0] a path) with the environment `env` (the process's
// own when null). Standard output and error go to `outputFd` when it is not
// -1. The pid returned stands for the program: SIGTERM and SIGINT sent to it
// reach the program, and its exit status is the program's (125 when the
// namespaces could not be made). -1 when nothing could be started.
pid_t spawnIsolated(const std::vector<std::string>& args, const Isolation& isolation,
                    const std::vector<std::string>* env = nullptr, int outputFd = -1);

// Waits for a program spawnIsolated started to end: its exit status, or -1
// when it did not exit normally. One that has not ended within `bound` is
// killed with its namespace, and the test fails, saying so.
int waitIsolated(pid_t child, std::chrono::seconds bound = kIsolatedEndBound);

// Sends SIGTERM to a program spawnIsolated started (as systemctl stop does)
// and waits for it as waitIsolated does.
int stopIsolated(pid_t child);

// Runs to the end; `output` receives standard output and error together.
// The exit status, or -1 when the program did not exit normally (or did not
// end within kIsolatedEndBound: it is killed and the test fails).
int runIsolated(const std::vector<std::string>& args, const Isolation& isolation, std::string* output = nullptr,
                const std::vector<std::string>* env = nullptr);

// Runs `body` in a forked child that has a mount namespace of its own, every
// mount in it private (nothing it mounts is seen outside, and all of it goes
// with the child), and hands back the text `body` returned (or, when the
// child ended without one, a text that says so). Nothing, with `whyNot` set,
// when the namespace cannot be made (it needs root).
std::optional<std::string> runInOwnMounts(const std::function<std::string()>& body, std::string* whyNot = nullptr);

} // namespace krvtest
