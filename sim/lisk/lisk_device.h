#pragma once

// A Lisk-platform device from its side. In its normal identity it is the Lisk
// host of sim/families (usage table on page 0xFFA0, output report 0x61 the
// firmware-update switch) or, in its newer variant, a device of page 0xFFA2
// with the CorruptDevice output button 0x98 (no report ids). The switch [0x61, 0x30] or a press of
// 0x98 makes it restart under its download identity:
//   vendor page 0xFFA0 (or 0xFFA2), input report 0x61, output report 0x61 of
//   `outputLength` bytes (report id included)
// where it takes the download commands and answers each in input report
// 0x61: [0x61, command, status, 0...], status 0 success, 1 refused.
//   0x31 init   bytes 2-5 start, 6-9 end (u32 LE): clears the flash
//   0x32 write  byte 2 sequence (0, 1, ... mod 256), byte 3 length n (<= 64),
//               bytes 4-7 address inside [start, end], bytes 8.. the data
//   0x33 finish byte 2 records written (mod 256), byte 3 20, bytes 4-23
//               magic 0xCAFEBABE, header checksum (the byte sums of magic,
//               start, length and byte sum), start, length, byte sum (the
//               data it received added)
// It keeps the flash by address. After an accepted finish it restarts under
// its normal identity, running the image written (its release number the one
// the image names).
//
// KLB4xx host adapter: the device is not on the bus at first; a newer
// headset plugged as its peripheral (peripheral 0x13 on, host product id 0x3C
// = the adapter's normal id) brings it up under its download identity when
// the host presses the peripheral's output button 0x3C.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/bus.h"
#include "sim/device_model.h"

namespace sim::headset {
class NewerHeadset;
}

namespace sim::lisk {

inline constexpr uint8_t kSwitch = 0x30; // also the CorruptDevice press

// What the device does wrong at one command (the `occurrence`-th time, from 0).
struct LiskFault {
    enum class Kind {
        None,
        Refuse,      // status 1; at the switch: stays where it is
        Silent,      // no answer; at the switch: nothing happens
        Late,        // the answer (or the return) after `lateMs` of real time
        Unplug,      // leaves the bus instead of answering
        NeverReturn, // at the switch, or after an accepted finish: leaves and stays away
        Corrupt,     // keeps a wrong byte of this write: the byte sum no longer matches
    } kind = Kind::None;
    uint8_t command = 0;
    int occurrence = 0;
    int lateMs = 30;
};

struct LiskSwitches {
    uint16_t normalPid = 0;
    uint16_t downloadVid = 0x047F;
    uint16_t downloadPid = 0;
    bool corruptUsage = false;    // the newer variant (page 0xFFA2, button 0x98)
    uint16_t downloadPage = 0xFFA0;
    size_t outputLength = 73;     // of the download identity's output report
    size_t inputLength = 65;      // of its answers
    uint16_t release = 0x0100;    // the USB release number of the firmware it runs
    // The release number the image written names; none: the image names none,
    // and the device shows its old one after the finish too.
    std::optional<uint16_t> imageRelease;
    // The finish is answered, but the device comes back only as a replug
    // brings it: still running its old firmware.
    bool missesRestart = false;
    LiskFault fault;
};

struct LiskCommand {
    uint8_t command = 0;
    uint8_t sequence = 0; // byte 2
    uint32_t address = 0; // write: bytes 4-7
    size_t length = 0;    // the report's bytes
};

class LiskDevice : public Responder, public std::enable_shared_from_this<LiskDevice> {
public:
    LiskDevice(std::shared_ptr<Bus> bus, LiskSwitches switches);

    DeviceConfig normalConfig() const;
    DeviceConfig downloadConfig() const;
    // Creates the model and plugs it in, in its normal or download identity.
    std::shared_ptr<DeviceModel> plug(bool downloadMode = false);
    // Creates the model without plugging it (a KLB4xx adapter that shows
    // itself only when its peripheral asks); the caller keeps it.
    std::shared_ptr<DeviceModel> create();
    // Plugs the created model in under its download identity.
    void comeUpForDownload();

    void onReport(DeviceModel& device, const WriteRecord& report) override;

    std::vector<LiskCommand> commands() const;
    std::vector<std::vector<uint8_t>> reports() const; // every command report, whole
    std::map<uint32_t, uint8_t> flash() const;
    // The flash bytes from `from`, as many as were written contiguously.
    std::vector<uint8_t> image(uint32_t from) const;
    bool finished() const;      // an accepted finish
    bool downloadMode() const;
    int switches() const;       // download-mode switches received
    uint16_t release() const;   // of the firmware it runs

private:
    uint8_t handle(const LiskCommand& c, const std::vector<uint8_t>& report, bool corrupt);
    bool switchRequested(const std::vector<uint8_t>& report) const;
    void restartAs(DeviceModel& device, DeviceConfig config, bool returns, int lateMs);

    const std::shared_ptr<Bus> bus_;
    const LiskSwitches sw_;
    std::weak_ptr<DeviceModel> model_; // the model holds this responder
    mutable std::mutex mutex_;
    bool downloadMode_ = false;
    int switches_ = 0;
    bool initialised_ = false;
    bool finished_ = false;
    uint16_t release_ = 0;
    uint32_t start_ = 0, end_ = 0;
    uint32_t records_ = 0, received_ = 0, byteSum_ = 0;
    std::map<uint32_t, uint8_t> flash_;
    std::vector<LiskCommand> commands_;
    std::vector<std::vector<uint8_t>> reports_;
};

// The KLB4xx peripheral: a newer headset that reports `adapter`'s normal id
// as its host's and brings the adapter up when its 0x3C button is pressed.
class LiskPeripheral : public Responder, public std::enable_shared_from_this<LiskPeripheral> {
public:
    // `pressWorks` false: the press is taken but the adapter does not come up.
    LiskPeripheral(std::shared_ptr<LiskDevice> adapter, bool pressWorks = true);
    // Creates a newer headset of `productId` with this responder and plugs it in.
    std::shared_ptr<DeviceModel> plug(const std::shared_ptr<Bus>& bus, uint16_t productId);
    int presses() const;

    void onReport(DeviceModel& device, const WriteRecord& report) override;
    std::optional<std::vector<uint8_t>> onGetFeature(DeviceModel& device, uint8_t reportId) override;
    std::optional<std::vector<uint8_t>> onGetInputReport(DeviceModel& device, uint8_t reportId) override;

private:
    std::shared_ptr<headset::NewerHeadset> headset_;
    const std::shared_ptr<LiskDevice> adapter_;
    const bool pressWorks_;
    mutable std::mutex mutex_;
    int presses_ = 0;
};

} // namespace sim::lisk
