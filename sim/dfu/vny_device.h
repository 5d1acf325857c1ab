#pragma once

// A Vny-platform device from its side. In its normal mode (vendor 0x047F) it
// has the CorruptDevice output button (page 0xFFA0, usage 0x98, no report id);
// setting it makes the device come back under its download-mode ids, where
// it runs the DFU 1.1 machine of DfuHidDevice over HID reports: input report
// 2 gives the state, 1 the status (status, poll time-out u16 LE, next state),
// 4 is read before each block, 9 asks for the reset; output report 8 (2052
// bytes) carries a block (08 00 00 00 + 2048 bytes) or the end of the
// download (08 FF 00 00 + 2048 x FF). After the reset it comes back under its
// normal product id, naming (as its release number) the image it runs: the
// one sent, once manifested, unless told to boot its old one.

#include "sim/bus.h"
#include "sim/device_model.h"
#include "sim/dfu/dfu_hid_device.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim::dfu {

struct VnySwitches {
    DfuSwitches dfu;                  // the DFU machine under the reports
    uint16_t normalPid = 0;
    uint16_t downloadPid = 0;
    bool returnsAfterReset = true;    // false: stays away after the reset request
    bool idleAfterEnd = false;        // the first state look after the end block shows dfuDNLOAD-IDLE
    uint16_t release = 0x0000;        // the release number its running image names
    uint16_t imageRelease = 0x0001;   // the one the image it is sent names: run from a reset after a good download
    bool bootsOldImage = false;       // the reset brings its old image back up, the download lost
};

class VnyDevice : public Responder, public std::enable_shared_from_this<VnyDevice> {
public:
    VnyDevice(std::shared_ptr<Bus> bus, VnySwitches switches, DfuHidDevice::Clock clock = nullptr);

    static DeviceConfig normalConfig(uint16_t productId, uint16_t release = 0);
    static DeviceConfig downloadConfig(uint16_t productId);
    // Creates the model with this responder and plugs it in, in normal or download mode.
    std::shared_ptr<DeviceModel> plug(bool downloadMode = false);

    void onReport(DeviceModel& device, const WriteRecord& report) override;
    std::optional<std::vector<uint8_t>> onGetInputReport(DeviceModel& device, uint8_t reportId) override;

    // Every output report 8 received, whole.
    std::vector<std::vector<uint8_t>> blocks() const;
    // The host's requests in order: "G<id>" a read of input report id, "S8" a block.
    std::vector<std::string> looks() const;
    std::vector<uint8_t> downloaded() const { return dfu_->downloaded(); }
    int resets() const;
    DfuHidDevice& machine() { return *dfu_; }

private:
    void restartAs(DeviceModel& device, DeviceConfig config, bool returns);

    const std::shared_ptr<Bus> bus_;
    const VnySwitches sw_;
    const std::shared_ptr<DfuHidDevice> dfu_;
    mutable std::mutex mutex_;
    bool downloadMode_ = false;
    bool endSeen_ = false;
    uint16_t release_ = 0;
    bool idleShown_ = false;
    int resets_ = 0;
    std::vector<std::vector<uint8_t>> blocks_;
    std::vector<std::string> looks_;
};

} // namespace sim::dfu
