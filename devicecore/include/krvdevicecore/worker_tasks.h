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

// A worker's own task that waits on a test's clock, or for another
// executor's workers to end, hands nothing on until that wait ends; nor can
// the tasks queued behind it on its executor's one worker start. While such
// a wait lasts, that executor counts no task: a clock that waits for the
// workers to settle does not wait for the very task that waits on it. On a
// thread that runs no task it does nothing.
KRV_API void markOwnTaskWaiting(bool waiting);

class OwnTaskWaits {
public:
    OwnTaskWaits() { markOwnTaskWaiting(true); }
    ~OwnTaskWaits() { markOwnTaskWaiting(false); }
    OwnTaskWaits(const OwnTaskWaits&) = delete;
    OwnTaskWaits& operator=(const OwnTaskWaits&) = delete;
};

} // namespace KRVDeviceCore::testhooks
