#pragma once

// The one simulated bus and device manager of the Lisk and SetID tests, with
// the Devices.config both need: the Lisk device (page 0xFFA0), the KLB4xx
// adapter's peripheral and the newer headset with its set-ID store (page
// 0xFFA2). The first download-mode ids are left out, so that the device
// manager gives each of their interfaces its generic handlers; the second
// (page 0xFFA2) is listed, as a newer interface must be.

#include <gtest/gtest.h>

#include <memory>

#include "flashmanager/drivers/sim_driver_rig.h"

namespace krvtest::lisk {

inline constexpr uint16_t kLiskPid = 0xAD65;
inline constexpr uint16_t kLiskUsagePid = 0xAD69; // the newer variant with the CorruptDevice usage
inline constexpr uint16_t kDownloadPid = 0xAD66;
inline constexpr uint16_t kDownloadPid2 = 0xAD67; // a download identity of page 0xFFA2, listed
inline constexpr uint16_t kAdapterPid = 0xAD68;
inline constexpr uint16_t kPeripheralPid = 0xAC41;
inline constexpr uint16_t kHeadsetPid = 0xAC40;

// Ends the rig after the last test, before static destruction, so that the
// device manager's threads are done with the Wirepath tables they read.
class RigEnvironment : public ::testing::Environment {
public:
    explicit RigEnvironment(std::unique_ptr<drivers::SimDriverRig>& rig) : rig_(rig) {}
    void TearDown() override { rig_.reset(); }

private:
    std::unique_ptr<drivers::SimDriverRig>& rig_;
};

inline drivers::SimDriverRig& rig()
{
    static std::unique_ptr<drivers::SimDriverRig> rig;
    if (!rig) {
        rig = std::make_unique<drivers::SimDriverRig>(R"({ "devices": [
        { "Name": "Lisk", "ProductID": "AD65", "usagePage": "0xFFA0", "HostCommandHandler": "LiskHostCommand" },
        { "Name": "Lisk 2", "ProductID": "AD69", "usagePage": "0xFFA2" },
        { "Name": "Lisk download 2", "ProductID": "AD67", "usagePage": "0xFFA2",
          "HostCommandHandler": "BaseHostCommand2" },
        { "Name": "KLB4xx", "ProductID": "AD68", "usagePage": "0xFFA0", "HostCommandHandler": "LiskHostCommand" },
        { "Name": "KLB4xx Peripheral", "ProductID": "AC41", "usagePage": "0xFFA2",
          "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" },
        { "Name": "Newer Headset", "ProductID": "AC40", "usagePage": "0xFFA2",
          "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" } ] })");
        ::testing::AddGlobalTestEnvironment(new RigEnvironment(rig));
    }
    return *rig;
}

} // namespace krvtest::lisk
