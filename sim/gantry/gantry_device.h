#pragma once

// A Gantry base station from its side. It shows one of two identities, both
// vendor 0x047F: operational (its normal product id) and DFU mode (its DFU
// product id). The host's commands come as output report 3 (41 bytes:
// 03, command, sequence, address MSB first, length, 00, 32 data bytes); it
// answers each with input report 3: a short command's status in byte 3, a
// long command's data length in byte 7, status in byte 8, data from byte 9.
// "enter DFU" and "exit DFU" make it restart under the other identity,
// "reset DFU" under its operational one, running the image whose MD5 was
// checked (its release number the one the image names); it shows that
// identity from its next plug on, however it comes back (by the restart, or
// plugged in again after an unplug cut it short). It keeps every command it
// received and the image written (by address).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/bus.h"
#include "sim/device_model.h"

namespace sim::gantry {

// What the device does wrong at one command (the `occurrence`-th time, from 0,
// that it receives `command`).
struct GantryFault {
    enum class Kind {
        None,
        Refuse,     // answers with `status`
        Silent,     // no answer
        Late,       // the answer after `lateMs` of real time
        Unplug,     // leaves the bus instead of answering
        CorruptInfo // "get info" says DFU mode with a data byte of `status`
    } kind = Kind::None;
    uint8_t command = 0;
    int occurrence = 0;
    uint8_t status = 12;
    int lateMs = 30;
};

struct GantrySwitches {
    uint16_t normalPid = 0;
    uint16_t dfuPid = 0;
    bool enterDfuWorks = true;   // false: "enter DFU" is answered but the device stays
    bool exitDfuWorks = true;    // false: "exit DFU" is answered but the device stays
    bool returnsAfterReset = true;
    uint16_t release = 0x0100; // the USB release number of the firmware it runs
    // The release number the image written names; none: the image names none,
    // and the device shows its old one after the reset too.
    std::optional<uint16_t> imageRelease;
    // "reset DFU" is answered, but the device restarts only as a replug
    // brings it back: still running its old firmware.
    bool missesReset = false;
    // The base names its firmware version as the older host command reads
    // it: feature report 4, vendor usage 0x09, two bytes whose first three
    // nibbles are the release number's last three hexadecimal digits.
    bool firmwareVersionFeature = false;
    // The base has the version report of the newer host command (input
    // report 5, vendor usage 0x84: the base version), which it sends only
    // when the test pushes it.
    bool versionReport = false;
    GantryFault fault;
};

struct GantryCommand {
    uint8_t command = 0;
    uint8_t sequence = 0;
    uint32_t address = 0;
    uint8_t length = 0;
    bool dfuMode = false; // the identity it arrived under
};

class GantryDevice : public Responder, public std::enable_shared_from_this<GantryDevice> {
public:
    GantryDevice(std::shared_ptr<Bus> bus, GantrySwitches switches);

    static DeviceConfig config(uint16_t productId, bool dfuMode, uint16_t release = 0x0100,
                               const GantrySwitches& switches = {});
    std::shared_ptr<DeviceModel> plug(bool dfuMode = false);

    void onReport(DeviceModel& device, const WriteRecord& report) override;
    std::optional<std::vector<uint8_t>> onGetFeature(DeviceModel& device, uint8_t reportId) override;

    std::vector<GantryCommand> commands() const;
    std::vector<std::vector<uint8_t>> packets() const; // every output report 3, whole
    std::vector<uint8_t> image() const;                // the bytes written, by address
    std::optional<uint8_t> selected() const;           // the last target selector
    bool md5Checked() const;
    bool dfuMode() const;
    uint16_t release() const; // of the firmware it runs

private:
    // The status of a command; sets `data` for a long one.
    uint8_t handle(const GantryCommand& c, const std::vector<uint8_t>& packet, std::vector<uint8_t>& data,
                   bool& restart, bool& toDfu);
    // What it shows on the bus in its mode, with its firmware's release number.
    DeviceConfig identityLocked() const;

    const std::shared_ptr<Bus> bus_;
    const GantrySwitches sw_;
    mutable std::mutex mutex_;
    bool dfuMode_ = false;
    std::optional<uint8_t> selected_;
    bool initialised_ = false;
    bool md5_ = false;
    uint16_t release_ = 0;
    uint8_t sequence_ = 0; // of the last numbered command
    std::vector<uint8_t> image_;
    std::vector<GantryCommand> commands_;
    std::vector<std::vector<uint8_t>> packets_;
};

} // namespace sim::gantry
