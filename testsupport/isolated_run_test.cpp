// The isolation helpers: a stop reaches the program whenever it is sent, and
// a program that does not end is killed with its namespace.

#include "testsupport/isolated_run.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <vector>
#include <string>

#include "testsupport/eventually.h"
#include "testsupport/temp_dir.h"

namespace {

// The children of `pid` (a single-threaded process) by their pids here.
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::istringstream text(
        krvtest::readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> children;
    for (pid_t child; text >> child;)
        children.push_back(child);
    return children;
}

// Whether `signal` waits for `pid` (a whole process's pending set).
bool pendingAt(pid_t pid, int signal)
{
    std::istringstream text(krvtest::readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(text, line);)
        if (line.rfind("ShdPnd:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// Gone, or a zombie no one has reaped yet: in either case no longer running.
bool ended(pid_t pid)
{
    const std::string stat = krvtest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto state = stat.rfind(") ");
    return stat.empty() || (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0);
}

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    int fds[2] = {-1, -1};
};

// The namespace's first process is held after forking the program and before
// its forwarding handler is in place; a SIGTERM sent then (to it, or to the
// helper the test holds, which passes it on) waits for the handler and
// reaches the program. A namespace's first process without a handler would
// drop it, and the program would never stop.
TEST(IsolatedRun, AStopSentBeforeTheFirstProcessHasItsHandlerReachesTheProgram)
{
    if (const char* why = krvtest::cannotRunUnderInit())
        GTEST_SKIP() << why;
    for (const bool toHelper : {false, true}) {
        SCOPED_TRACE(toHelper ? "sent to the helper" : "sent to the namespace's first process");
        Pipe reached, release;
        krvtest::Isolation isolation{.underInit = true};
        isolation.holdFirstProcess = {reached.fds[1], release.fds[0]};
        const pid_t helper = krvtest::spawnIsolated({"/bin/sleep", "3600"}, isolation);
        ASSERT_GT(helper, 0);
        pollfd ready{reached.fds[0], POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, krvtest::kHangBoundMs), 1) << "the first process never came to its hold";
        char byte = 0;
        ASSERT_EQ(::read(reached.fds[0], &byte, 1), 1);
        const std::vector<pid_t> children = childrenOf(helper);
        ASSERT_EQ(children.size(), 1u);
        const pid_t first = children[0];

        ASSERT_EQ(::kill(toHelper ? helper : first, SIGTERM), 0);
        EXPECT_TRUE(krvtest::eventually([&] { return pendingAt(first, SIGTERM); }))
            << "the stop did not wait at the namespace's first process";
        ASSERT_EQ(::write(release.fds[1], "1", 1), 1);
        // The program ended of the SIGTERM, and each process above it with
        // 128 + its number.
        EXPECT_EQ(krvtest::waitIsolated(helper), 128 + SIGTERM);
    }
}

// A program that ignores the stop is killed once its bound has passed, with
// every process of its namespace, and the test that waited fails.
TEST(IsolatedRun, AProgramThatDoesNotStopIsKilledWithItsNamespace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a mount namespace of its own needs root";
    for (const bool underInit : {false, true}) {
        SCOPED_TRACE(underInit ? "under init" : "in a mount namespace");
        if (underInit && krvtest::cannotRunUnderInit())
            continue;
        krvtest::TempDir folder;
        const std::string started = (folder / "started").string();
        // The shell ignores SIGTERM, and so the sleep it starts.
        const pid_t helper = krvtest::spawnIsolated(
            {"/bin/sh", "-c", "trap '' TERM; sleep 3600 & : > " + started + "; wait"}, {.underInit = underInit});
        ASSERT_GT(helper, 0);
        ASSERT_TRUE(krvtest::eventually([&] { return ::access(started.c_str(), F_OK) == 0; }));
        // Every process of the program's, by its pid here.
        std::vector<pid_t> running{helper};
        for (size_t k = 0; k < running.size(); ++k)
            for (const pid_t child : childrenOf(running[k]))
                running.push_back(child);
        EXPECT_EQ(running.size(), underInit ? 4u : 2u);

        ::kill(helper, SIGTERM);
        int status = 0;
        EXPECT_NONFATAL_FAILURE(status = krvtest::waitIsolated(helper, std::chrono::seconds(1)),
                                "did not end within 1 s: it was killed with its namespace");
        EXPECT_EQ(status, -1);
        for (const pid_t pid : running)
            EXPECT_TRUE(krvtest::eventually([&] { return ended(pid); })) << "pid " << pid << " still runs";
    }
}

} // namespace
