#pragma once

// A headset on the Bluetooth chip maker's chips, from the device's side. In
// its normal mode (vendor 0x047F) it is the newer headset (battery life over
// Wirepath) with three more reports of vendor page 0xFFA2:
//   0x50 input    byte 1: 0x95, non-zero once the internal copy has ended
//   0x51 feature  bit 0: 0x96, set when the internal copy failed;
//                 bit 1: 0x97, set when the new image must be copied
//                 (one-bit buttons: the host reads them as a usage list)
//   0x52 output   bit 0: 0x97 switch to the chip's DFU mode, bit 1: 0x9A start
//                 the internal copy, bit 2: 0x9B reset
// 0x97 makes it restart under the chip's DFU ids, where it is the DFU-over-
// feature device of sim/dfu; that device's reset request [3, 0xFF] brings it
// back in normal mode. 0x9A runs the copy: the result goes to 0x96 and input
// report [0x50, 1] tells the host it has ended.

#include "sim/bus.h"
#include "sim/device_model.h"
#include "sim/dfu/dfu_hid_device.h"
#include "sim/headset/newer_headset.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim::ardentc {

namespace report {
inline constexpr uint8_t kCopyDone = 0x50;
inline constexpr uint8_t kCopyState = 0x51;
inline constexpr uint8_t kCommands = 0x52;
} // namespace report

// Where the device leaves the bus for good.
// CopyCheck: the host's first read of report 0x51 after the download finds
// the device gone (it leaves before it answers, and comes back at once).
enum class UnplugAt { Never, Switch, Download, Reset, Copy, CopyCheck };

struct ArdentcSwitches {
    uint16_t productId = 0;
    uint16_t corruptVid = 0x0A12;
    uint16_t corruptPid = 0xFFFF;
    bool batteryReadable = true;   // false: the battery setting is not there
    uint16_t batteryLife = 600;    // remaining minutes, as the host reads "battery life"
    bool neverSwitch = false;      // 0x97 is ignored
    bool stayInDfuMode = false;    // comes back from its reset under the DFU ids again
    std::chrono::milliseconds reappearAfter{0}; // real time away after a reset
    bool copyRequired = true;      // what 0x97 of report 0x51 reads after a download
    bool neverSignalCopy = false;  // the copy never sends input report 0x50
    bool copyNotDoneFirst = false; // the copy's 0x50 reading 1 comes after one reading 0
    uint8_t copyError = 0;         // what 0x96 reads after the copy
    bool listedOnDfuClass = false; // also listed on the chip maker's DFU interface class
    bool startInDfuMode = false;   // plugged in under the DFU ids (a corrupted device)
    UnplugAt unplugAt = UnplugAt::Never;
    uint16_t release = 0x0123;      // the release number of the firmware it runs
    // The release number of the image it is sent (the model does not read
    // it from the image), running from the restart that starts it: the reset
    // after the copy, or the DFU reset when no copy is required.
    uint16_t imageRelease = 0x0124;
    // It misses that restart: it is unplugged and plugged back, as by hand,
    // and comes back in normal mode still running what it ran.
    bool missesRestart = false;
    // Runs (on the bus's restart thread) while the device is away after the
    // reset that ends the download, just before it comes back; a test holds
    // the host's view of the return here.
    std::function<void()> whileAwayAfterDownload;
    sim::dfu::DfuSwitches dfu;     // the DFU machine (unplugAtBlock is set for UnplugAt::Download)
};

// The chip maker's DFU interface class, as the bus lists it.
inline constexpr const char* kArdentDfuInterfaceClass = "{f12d3cf8-b11d-457e-8641-be2af2d6d204}";

class ArdentcHeadset : public Responder, public std::enable_shared_from_this<ArdentcHeadset> {
public:
    ArdentcHeadset(std::shared_ptr<Bus> bus, ArdentcSwitches switches);

    DeviceConfig normalConfig() const;
    DeviceConfig dfuConfig() const;
    static std::vector<uint8_t> normalDescriptor();
    // Creates the model with this responder and plugs it in.
    std::shared_ptr<DeviceModel> plug();

    void onReport(DeviceModel& device, const WriteRecord& report) override;
    std::optional<std::vector<uint8_t>> onGetFeature(DeviceModel& device, uint8_t reportId) override;
    std::optional<std::vector<uint8_t>> onGetInputReport(DeviceModel& device, uint8_t reportId) override;

    headset::NewerHeadset& headset() { return *headset_; }
    // The image of the last download into DFU mode (empty before one).
    std::vector<uint8_t> downloaded() const;
    bool inDfuMode() const;
    int switches() const;   // 0x97 writes
    int dfuResets() const;  // reset requests in DFU mode
    int copies() const;     // 0x9A writes
    int deviceResets() const; // 0x9B writes

private:
    void onCommands(DeviceModel& device, uint8_t bits);
    void onDfuReport(DeviceModel& device, const WriteRecord& report);
    void restartAs(DeviceModel& device, bool dfuMode, bool returns, std::chrono::milliseconds away,
                   std::function<void()> whileAway = {});
    // Under mutex_: the restart that starts the downloaded image.
    void startImage();

    const std::shared_ptr<Bus> bus_;
    const ArdentcSwitches sw_;
    std::weak_ptr<DeviceModel> model_; // the model holds this responder
    std::shared_ptr<headset::NewerHeadset> headset_;
    mutable std::mutex mutex_;
    bool dfuMode_ = false;
    std::shared_ptr<sim::dfu::DfuHidDevice> dfu_;
    std::vector<uint8_t> downloaded_;
    bool copyRequired_ = false;
    uint8_t copyError_ = 0;
    int switches_ = 0;
    int dfuResets_ = 0;
    int copies_ = 0;
    int deviceResets_ = 0;
    bool leftAtCheck_ = false; // UnplugAt::CopyCheck has happened
    uint16_t running_;          // the release number of the firmware it runs
};

} // namespace sim::ardentc
