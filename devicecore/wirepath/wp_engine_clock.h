#pragma once

// The clock a Wirepath engine starts with, and the test hook that sets it.

#include "devicecore/wirepath/wp_wait_clock.h"
#include "krvdevicecore/export.h"

#include <memory>

namespace KRVDeviceCore {

// The clock a test set; else, while a test's simulated bus is the HID backend
// (platform::hid::testhooks::setBackend), virtual time on that bus, which runs
// a wait out only once the bus and the device core's workers are settled;
// else the steady clock.
std::shared_ptr<WPWaitClock> engineWaitClock();

namespace testhooks {
// The clock of every Wirepath engine made from now on, the waits of its
// device's arrival (the protocol negotiation) included; null: the steady
// clock again (or a test bus's). Engines already made keep theirs.
KRV_API void setEngineWaitClock(std::shared_ptr<WPWaitClock> clock);
} // namespace testhooks

} // namespace KRVDeviceCore
