#pragma once

// The clock a Wirepath engine starts with, and the test hook that sets it.

#include "devicecore/wirepath/wp_wait_clock.h"
#include "krvdevicecore/export.h"

#include <memory>

namespace KRVDeviceCore {

// The steady clock unless a test set another.
std::shared_ptr<WPWaitClock> engineWaitClock();

namespace testhooks {
// The clock of every Wirepath engine made from now on, the waits of its
// device's arrival (the protocol negotiation) included; null: the steady
// clock again. Engines already made keep theirs.
KRV_API void setEngineWaitClock(std::shared_ptr<WPWaitClock> clock);
} // namespace testhooks

} // namespace KRVDeviceCore
