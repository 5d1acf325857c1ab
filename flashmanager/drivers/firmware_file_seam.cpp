/*
 * Holds one hook for the whole program, so a hook set by a test runs in whichever driver reaches
 * this moment.
 */
#include "flashmanager/drivers/firmware_file_seam.h"

#include <utility>

#include "platform/test_hook.h"

namespace flashmanager::drivers {

namespace {

platform::TestHook<> sizedHook;

} // namespace

void firmwareFileSized() { sizedHook.run(); }

namespace testhooks {

void setFirmwareFileSizedHook(std::function<void()> hook) { sizedHook.set(std::move(hook)); }

} // namespace testhooks

} // namespace flashmanager::drivers
