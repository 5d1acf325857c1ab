#pragma once

// A Mirrow device from its side. In normal mode (vendor 0x047F) it takes
// output report 0x20: 0x83 answers the version text from payload byte 3,
// 0x50 the state in payload byte 3 (0x14: busy), 0x51 restarts it in its
// bootloader. The bootloader (report id 0x00) repeats 0xF1 until the host
// sends 0xF2, then takes framed records (0x01 ... 0x04, 0x10 escapes), answers
// each with 0x01 code status CRC-16/XMODEM(low, high) 0x04, escaped; after the
// last record of the image it sends [0xF3, verdict] and restarts in normal mode.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/bus.h"
#include "sim/device_model.h"

namespace sim::mirrow {

enum class Step { Version, State, Enable, Ready, Record, Final, Return };

// What the device does wrong at the named step (for Record: at record
// `record`, for Ready: at ready signal `record`; 0-based).
struct MirrowFault {
    enum class Kind {
        None,
        Refuse,          // State: busy; Record: status `status`; Final: verdict `status`
        Silent,          // no answer (Ready: never 0xF1; Return: stays away)
        Late,            // the answer (Ready: 0xF1 number `record`) after `lateMs` of real time
        Unplug,          // the device leaves instead of answering
        CorruptChecksum, // Record: the reply's CRC is off by one bit
    } kind = Kind::None;
    Step step = Step::Version;
    int record = 0;
    uint8_t status = 0x04;
    int lateMs = 30;
};

struct MirrowSwitches {
    std::string version = "2.41"; // the version text (0x83); it stays as set
    uint16_t release = 0x0241;      // the release number of the firmware it runs
    // The release number of the image it is sent (the record file's own, which
    // the model does not read), running from its restart after the verdict.
    uint16_t imageRelease = 0x0242;
    // It misses that restart: it is unplugged and plugged back, as by hand,
    // and comes back in normal mode still running `release`.
    bool missesRestart = false;
    uint8_t verdict = 0;      // the update status sent after the last record
    size_t imageRecords = 1;  // records in a whole image: the verdict follows the last
    MirrowFault fault;
};

class MirrowDevice : public Responder, public std::enable_shared_from_this<MirrowDevice> {
public:
    MirrowDevice(std::shared_ptr<Bus> bus, uint16_t normalPid, uint16_t bootPid, MirrowSwitches switches);
    ~MirrowDevice() override;

    static DeviceConfig normalConfig(uint16_t productId, uint16_t release);
    static DeviceConfig bootConfig(uint16_t productId);
    // Plugs the device in normal mode, or already in its bootloader.
    std::shared_ptr<DeviceModel> plug();
    std::shared_ptr<DeviceModel> plugInBootloader();

    void onReport(DeviceModel& device, const WriteRecord& report) override;
    void onReaderOpened(DeviceModel& device) override;

    std::vector<uint8_t> image() const;  // the records received, framed as sent
    size_t records() const;
    bool hostReadySeen() const;
    void stop();

private:
    void onNormal(DeviceModel& device, const std::vector<uint8_t>& bytes);
    void onBoot(DeviceModel& device, const std::vector<uint8_t>& bytes);
    void enterBootloader(DeviceModel& device);
    void recordDone(DeviceModel& device);
    void restartNormal(DeviceModel& device);
    // Sends the report unless the fault at this step says otherwise.
    void answer(DeviceModel& device, Step step, int record, std::vector<uint8_t> report);
    bool faultAt(Step step, int record, MirrowFault::Kind kind) const;
    void signalReady();

    const std::shared_ptr<Bus> bus_;
    const uint16_t normalPid_;
    const uint16_t bootPid_;
    const MirrowSwitches sw_;
    std::weak_ptr<DeviceModel> hid_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool hostReady_ = false;
    std::thread ready_;
    // While the bootloader waits for the host: held from the moment a reader
    // is owed a ready report (the bootloader starts, a host opens a handle)
    // until the next one is sent.
    BusyHold readyOwed_;
    // The record being received, and everything received.
    std::vector<uint8_t> current_;
    bool escaped_ = false;
    std::vector<uint8_t> image_;
    size_t records_ = 0;
    uint16_t running_; // the release number of the firmware it runs
};

} // namespace sim::mirrow
