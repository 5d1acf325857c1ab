// The test programs' main: whatever signal dispositions a program inherits,
// its tests run with the ones they assume.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

constexpr int kAssumed[] = {SIGINT, SIGHUP, SIGTERM, SIGPIPE};

// Run only by the case below, in a program started with each of them ignored
// and blocked.
TEST(TestProgram, DISABLED_SeesTheSignalsAtTheirDefaults)
{
    sigset_t blocked;
    ASSERT_EQ(::sigprocmask(SIG_BLOCK, nullptr, &blocked), 0);
    for (const int signal : kAssumed) {
        SCOPED_TRACE(::strsignal(signal));
        struct sigaction current {};
        ASSERT_EQ(::sigaction(signal, nullptr, &current), 0);
        EXPECT_EQ(current.sa_handler, SIG_DFL);
        EXPECT_FALSE(::sigismember(&blocked, signal));
    }
}

// Started under nohup or as a background job, a test program still gives its
// tests the default dispositions, none of them blocked.
TEST(TestProgram, SetsTheSignalsItsTestsAssumeWhateverItInherits)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sigset_t all;
        ::sigemptyset(&all);
        for (const int signal : kAssumed) {
            ::signal(signal, SIG_IGN);
            ::sigaddset(&all, signal);
        }
        ::sigprocmask(SIG_BLOCK, &all, nullptr);
        char filter[] = "--gtest_filter=TestProgram.DISABLED_SeesTheSignalsAtTheirDefaults";
        char disabled[] = "--gtest_also_run_disabled_tests";
        char self[] = "/proc/self/exe";
        char* argv[] = {self, filter, disabled, nullptr};
        ::execv(self, argv);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

} // namespace
