#pragma once

// SIGINT, SIGTERM and SIGHUP (a terminal or ssh session that went away) for
// the whole run. The handler does no work of its own: the first signal is
// handed through a pipe to a watcher thread, which runs the caller's reaction
// there; a second signal ends the process at once with status 128 + its
// number. A stop signal that was ignored when the object came (SIGHUP under
// nohup, SIGINT in a background job) stays ignored. SIGPIPE is ignored
// meanwhile: a reader that closed our output must not end an update half-way,
// a failed write is all it costs. The handlers that were in place come back
// when the object goes.

#include <atomic>
#include <functional>
#include <thread>

namespace flashtool {

// "SIGINT", "SIGTERM" or "SIGHUP"; "signal" for any other.
const char* stopSignalName(int signal);

// Blocks the stop signals in the calling thread (and the threads it starts)
// until a StopSignals takes them: one that comes meanwhile waits for it.
void holdStopSignals();

class StopSignals {
public:
    // `onFirst` runs on the watcher thread with the first signal's number.
    explicit StopSignals(std::function<void(int)> onFirst);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first signal's number, 0 before one came.
    int received() const;
    // Readable from the first signal on (and never drained): a wait that
    // polls it ends when a stop is asked.
    int stoppedFd() const { return stopped_[0]; }
    // Waits `milliseconds`, less when a stop comes first.
    void pause(int milliseconds) const;

private:
    void watch();

    std::function<void(int)> onFirst_;
    int wake_[2] = {-1, -1};    // handler (and destructor) to watcher
    int stopped_[2] = {-1, -1}; // written once, at the first signal
    std::thread watcher_;
};

} // namespace flashtool
