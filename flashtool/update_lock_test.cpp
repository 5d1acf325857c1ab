// The per-device update lock: the HID layer's lock of each device, held
// while its object lives and refused to a second holder, whatever folders
// the caller's environment names.

#include "flashtool/update_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/hid/sim_backend.h"
#include "sim/descriptors.h"

namespace {

using flashtool::DeviceUpdateLock;
using LockResult = DeviceUpdateLock::Result;
using platform::hid::SimBackend;
using platform::hid::kHidInterfaceClass;

std::vector<std::wstring> pathsOf(const std::shared_ptr<sim::DeviceModel>& device)
{
    return SimBackend::interfacePaths(device->config(), kHidInterfaceClass);
}

TEST(DeviceUpdateLock, OneHolderPerDeviceUntilItGoesWhateverTheRuntimeFolder)
{
    platform::hid::testhooks::ScopedSimBus bus;
    sim::DeviceConfig c;
    c.id = "headset";
    c.productId = 0x4319;
    c.descriptor = sim::descriptors::kTwoCollections; // two interfaces
    const auto headset = bus->plug(c);
    c.id = "other";
    c.descriptor = sim::descriptors::kVendorHeadset;
    const auto other = bus->plug(c);
    const auto interfaces = pathsOf(headset);
    ASSERT_EQ(interfaces.size(), 2u);

    std::string why;
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent/first", 1);
    std::optional<DeviceUpdateLock> first(std::in_place);
    ASSERT_EQ(first->take({interfaces[0], L"", interfaces[1]}, why), LockResult::Taken) << why;
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent/second", 1);
    DeviceUpdateLock second;
    EXPECT_EQ(second.take({pathsOf(other)[0], interfaces[1]}, why), LockResult::Busy);
    EXPECT_NE(why.find("headset"), std::string::npos) << why;
    ::unsetenv("XDG_RUNTIME_DIR");
    // Refused, the second holds nothing: the other device is free.
    DeviceUpdateLock third;
    EXPECT_EQ(third.take(pathsOf(other), why), LockResult::Taken) << why;
    first.reset();
    EXPECT_EQ(second.take({interfaces[1]}, why), LockResult::Taken) << why;
    // Nothing attached: nothing to lock.
    DeviceUpdateLock none;
    EXPECT_EQ(none.take({}, why), LockResult::Taken);
}

TEST(DeviceUpdateLock, ADeviceWhoseLockCannotBeTakenIsUnavailableWithTheReason)
{
    platform::hid::testhooks::ScopedSimBus bus;
    DeviceUpdateLock lock;
    std::string why;
    EXPECT_EQ(lock.take({L"\\\\?\\hid#vid_047f&pid_4319#7&0&0&0000#{gone}"}, why), LockResult::Unavailable);
    EXPECT_NE(why.find("no device has the interface"), std::string::npos) << why;
}

} // namespace
