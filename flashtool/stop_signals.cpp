/*
 * Turns the first stop signal into a callback on an ordinary thread. The handler records the
 * number and writes it as one byte to the wake pipe; the watcher reads it, marks the stopped pipe
 * so that waits end, then runs the callback. Handler and object meet in file-wide variables, so
 * only one StopSignals may live at a time.
 */
#include "flashtool/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace flashtool {

namespace {

struct StopSignal {
    int number;
    const char* name;
};
constexpr StopSignal kSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

// Lock-free atomics: safe to touch in a signal handler.
std::atomic<int> firstSignal{0};
std::atomic<int> wakeWriteFd{-1};
struct sigaction previous[std::size(kSignals)];
struct sigaction previousPipe;

void onStopSignal(int signal)
{
    // The exchange lets one signal see 0; a later one leaves here, so SIGINT followed by SIGTERM
    // (15) exits with 143.
    if (firstSignal.exchange(signal) != 0)
        ::_exit(128 + signal);
    // The write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    if (const int fd = wakeWriteFd.load(); fd >= 0)
        (void)!::write(fd, &byte, 1);
    errno = saved;
}

sigset_t stopSignalSet()
{
    sigset_t stops;
    sigemptyset(&stops);
    for (const StopSignal& known : kSignals)
        sigaddset(&stops, known.number);
    return stops;
}

void closeBoth(int (&fds)[2])
{
    for (int& fd : fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace

const char* stopSignalName(int signal)
{
    for (const StopSignal& known : kSignals)
        if (known.number == signal)
            return known.name;
    return "signal";
}

void holdStopSignals()
{
    const sigset_t stops = stopSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

StopSignals::StopSignals(std::function<void(int)> onFirst) : onFirst_(std::move(onFirst))
{
    // Held until now (holdStopSignals): from here on they are taken, or
    // have their default action.
    const sigset_t stops = stopSignalSet();
    if (::pipe2(wake_, O_CLOEXEC) != 0 || ::pipe2(stopped_, O_CLOEXEC) != 0) {
        closeBoth(wake_);
        closeBoth(stopped_);
        ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
        return; // no watcher: the signals keep their default action
    }
    // Cleared before the handlers go in: a number left by an earlier object would make the next
    // signal exit as a second one.
    firstSignal = 0;
    wakeWriteFd = wake_[1];
    // When the caller held the signals, the thread inherits that mask and the handler runs on
    // other threads.
    watcher_ = std::thread([this] { watch(); });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        // One ignored when we started stays ignored: `nohup` leaves SIGHUP
        // ignored, a shell leaves SIGINT ignored in a background job.
        if (::sigaction(kSignals[i].number, nullptr, &previous[i]) == 0 && previous[i].sa_handler == SIG_IGN)
            continue;
        ::sigaction(kSignals[i].number, &action, &previous[i]);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previousPipe);
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

StopSignals::~StopSignals()
{
    if (!watcher_.joinable())
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i].number, &previous[i], nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    wakeWriteFd = -1;
    const char stop = 0;
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    // Joined before the pipes close, since the watcher still reads one; this also waits for a
    // running callback.
    watcher_.join();
    closeBoth(wake_);
    closeBoth(stopped_);
}

int StopSignals::received() const
{
    return firstSignal.load();
}

void StopSignals::pause(int milliseconds) const
{
    // Without a pipe the count is 0 and poll is a plain sleep.
    pollfd stopped{stopped_[0], POLLIN, 0};
    ::poll(&stopped, stopped_[0] >= 0 ? 1 : 0, milliseconds);
}

void StopSignals::watch()
{
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(wake_[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // No signal has number 0, so that byte is the destructor's request to end.
        if (n <= 0 || byte == 0)
            return;
        // Marked ahead of the callback, so pause() ends even while that runs.
        const char mark = 1;
        (void)!::write(stopped_[1], &mark, 1);
        onFirst_(static_cast<unsigned char>(byte));
    }
}

} // namespace flashtool
