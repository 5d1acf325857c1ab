#pragma once

// The moment a driver has taken its firmware file's size and not yet read the
// bytes. Another process may change the file there; a test does it through
// the hook, to show that a file that then reads short is not sent.

#include <functional>

namespace flashmanager::drivers {

// Called by a driver between taking its firmware file's size and reading it.
void firmwareFileSized();

namespace testhooks {
// Runs inside every firmwareFileSized (null: nothing).
void setFirmwareFileSizedHook(std::function<void()> hook);
} // namespace testhooks

} // namespace flashmanager::drivers
