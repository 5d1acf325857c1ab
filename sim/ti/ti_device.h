#pragma once

// A headset with a TI chip, from the device side: a newer headset (vendor
// page 0xFFA2, Wirepath, its headset settings with the component versions)
// whose HID pipe report (usage 0x30, report 12) also carries the TI boot
// loader's commands:
//   host   12, command, sequence, ...           (data: 12, 0x99, sequence, n, address u32 LE, n bytes)
//   device 12, command, sequence, response code, zeros
// ExitDfu (0x92) leaves DFU mode and takes the host's sequence number as its
// own; every later command must carry the next one (else 6 OutOfSequence).
// EnterDfu (0x91) enters DFU mode, InitDfu (0x94) starts an empty image
// (7 NotInDFU outside DFU mode), WriteVerify (0x99) writes n bytes at the
// address, which must be the image's end (13 AddressNotMatch), n even and
// within the report (5 InvalidLength), and reads them back (1 Completed, or
// 12 VerifyFailed). ResetTI (0x97) restarts the device: it leaves the bus
// and comes back under its product id after the update, with the component
// version it then runs.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/bus.h"
#include "sim/device_model.h"
#include "sim/headset/newer_headset.h"

namespace sim::ti {

// What the device does wrong at one command (the `occurrence`-th time, from
// 0, that it receives `command`).
struct TiFault {
    enum class Kind {
        None,
        Refuse,        // answers with response code `code`
        Silent,        // no answer
        Late,          // the answer after `lateMs` of real time
        Unplug,        // leaves the bus instead of answering
        StaleSequence, // answers with the sequence number before the one sent
        CorruptReadBack, // WriteVerify: one byte reads back wrong (12 VerifyFailed), kept wrong
        Short,         // sends only the first `replyBytes` bytes of its answer
    } kind = Kind::None;
    uint8_t command = 0;
    int occurrence = 0;
    uint8_t code = 9;
    int lateMs = 30;
    size_t replyBytes = 3;
};

struct TiSwitches {
    uint16_t pid = 0;
    uint16_t pidAfterReset = 0;  // 0: the same
    bool returnsAfterReset = true;
    // Component versions over Wirepath (headset settings), by selector: the
    // one it runs before and after the reset; 0 selectors: none answered.
    uint8_t versionSelector = 0;
    uint16_t versionBefore = 0;
    uint16_t versionAfter = 0;
    // Its output reports' length (report id included): above 16, the newer
    // headset's long output report pads them (at most 64).
    size_t outputReportLength = 0;
    TiFault fault;
};

struct TiCommand {
    uint8_t command = 0;
    uint8_t sequence = 0;
    uint8_t response = 0;
};

class TiDevice : public Responder, public std::enable_shared_from_this<TiDevice> {
public:
    TiDevice(std::shared_ptr<Bus> bus, TiSwitches switches);

    DeviceConfig config(uint16_t productId) const;
    // Plugs the device in (a new model each call) and gives it to the bus.
    std::shared_ptr<DeviceModel> plug();

    void onReport(DeviceModel& device, const WriteRecord& report) override;
    std::optional<std::vector<uint8_t>> onGetFeature(DeviceModel& device, uint8_t reportId) override;
    std::optional<std::vector<uint8_t>> onGetInputReport(DeviceModel& device, uint8_t reportId) override;

    std::vector<TiCommand> commands() const;
    std::vector<std::vector<uint8_t>> packets() const; // every TI pipe report, whole
    std::vector<uint8_t> image() const;
    bool dfuMode() const;
    unsigned resets() const;
    headset::NewerHeadset& headset() { return *headset_; }
    // Only counts; the packets are not kept (a long transfer in constant memory).
    void setKeepPackets(bool keep);

private:
    // The response code; `restart` for a reset.
    uint8_t handle(const TiCommand& c, const std::vector<uint8_t>& report, bool& restart, bool corrupt);
    void restart(DeviceModel& device);

    const std::shared_ptr<Bus> bus_;
    const TiSwitches sw_;
    headset::NewerHeadsetOptions options_;
    std::shared_ptr<headset::NewerHeadset> headset_;
    std::string id_;
    mutable std::mutex mutex_;
    bool dfuMode_ = false;
    bool initialised_ = false;
    bool synced_ = false;
    uint8_t sequence_ = 0;
    unsigned resets_ = 0;
    bool keepPackets_ = true;
    std::vector<uint8_t> image_;
    std::vector<TiCommand> commands_;
    std::vector<std::vector<uint8_t>> packets_;
};

} // namespace sim::ti
