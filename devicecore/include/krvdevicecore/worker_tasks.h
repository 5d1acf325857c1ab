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

} // namespace KRVDeviceCore::testhooks
