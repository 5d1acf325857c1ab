#pragma once

// For tests that run the device core on a simulated bus and move a clock of
// their own: whether its workers have handed on all they were given (an
// arrival or a removal to the device manager's callbacks, a device's events
// to their decoder). A wait for a device's announcement has not run out
// while a task that carries it is still queued.

#include <cstdint>

#include "krvdevicecore/export.h"

namespace KRVDeviceCore::testhooks {

// Tasks of the device core's workers queued or under way, in the whole process.
KRV_API uint64_t workerTasksPending();

// The same without the tasks whose worker waits on `clock` (markOwnTaskWaiting),
// nor the tasks queued behind them: what a test's clock asks before it runs
// a wait out, since a task that waits on it hands nothing on until then.
KRV_API uint64_t workerTasksPendingBesides(const void* clock);

// Marks the task the calling worker runs as waiting on `on` (a test's clock;
// null: no longer waiting). On a thread that runs no task it does nothing.
KRV_API void markOwnTaskWaiting(const void* on);

class OwnTaskWaits {
public:
    explicit OwnTaskWaits(const void* on) { markOwnTaskWaiting(on); }
    ~OwnTaskWaits() { markOwnTaskWaiting(nullptr); }
    OwnTaskWaits(const OwnTaskWaits&) = delete;
    OwnTaskWaits& operator=(const OwnTaskWaits&) = delete;
};

} // namespace KRVDeviceCore::testhooks
