// The main of every test program. The tests assume the stop signals and
// SIGPIPE at their defaults, as ctest starts a program: a test that checks
// how a program it starts takes SIGINT, or that a signal ignored at its start
// stays ignored, passes on what it sets itself, never on what the shell that
// started the suite left (nohup ignores SIGHUP, a background job SIGINT).
// Whatever the program inherits, they are set back before any test runs:
// default dispositions, none of them blocked.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

int main(int argc, char** argv)
{
    sigset_t assumed;
    sigemptyset(&assumed);
    for (const int signal : {SIGINT, SIGHUP, SIGTERM, SIGPIPE}) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        sigaddset(&assumed, signal);
    }
    sigprocmask(SIG_UNBLOCK, &assumed, nullptr);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
