#pragma once

// A DECT base from its module's side, as the update library on the host sees
// it. Its HID interface (vendor page 0xFFA0) has input report 3 (DFUAck,
// usage 0x88, one byte), input report 4 (DFUData, usage 0x30, 63 bytes) and
// output report 4 (usage 0x30, 63 bytes). Every output report taken is
// answered by a DFUAck; mails travel in 64-byte reports: the first
// {4, 0x20, mail length, mail...}, continuations {4, 0x80, mail...}.
//
// In .fwu mode the module enables, notifies device 0, takes the update, asks
// for every byte of its ranges in blocks, asks the CRC-16 of each range and
// checks it against the image it expects, sends progress and completes; then
// it reports device 0 up to date. Switches make it refuse, go silent, enable
// without ever notifying a device, reset
// or leave the bus and return at a step, report a CRC mismatch, no response
// or no capability, send KRV and progress indications, show a DFUData report
// of another size, or take a .fws image whole in ext-data chunks; once it took
// an image it restarts into it (or misses the restart, see AfterImage). A base that
// left and came back tells the host it restarted once a reader is open, and
// again every 20 ms until a mail comes; until then it is busy (BusyHold).

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sim/bus.h"
#include "sim/device_model.h"

namespace sim::dect {

// The steps of an exchange at which a base can reset or leave: its answer to
// the enable request (or the FWS init), to the update request, to the first
// block, to the first CRC, and its completion.
enum class DectStep { Enable, Update, Block, Crc, Complete };

// What the module does once it took a whole image (a .fwu completed with a
// good closing status, or a .fws "done" followed by the host's terminate with
// boot): restart into it, telling the host with a reset indication, and from
// then on name the image's LinkDate with update mode "main"; or miss that
// restart, leave the bus and come back still running its old image; or leave
// for good; or restart into an image that names no LinkDate (0xFF...). Or,
// once its image is verified, fall silent: no completion, no status, still
// plugged in.
enum class AfterImage { Restart, MissRestart, Leave, NameNothing, SilentAfterVerify };

struct DectSwitches {
    uint16_t productId = 0;
    uint32_t deviceId = 0x1234;
    uint8_t linkDate[5] = {0x24, 0x01, 0x02, 0x03, 0x04};
    uint32_t rangeStart = 0;
    uint32_t rangeSize = 0;
    std::vector<uint8_t> expected;       // the image the module expects over its range (.fws: the file)
    uint32_t blockSize = 128;
    bool refuseEnable = false;           // ENABLE_CFM with a failure status
    bool silent = false;                 // takes reports, answers nothing (acks still go)
    bool neverNotifies = false;          // confirms every enable, never notifies a device
    bool crcMismatch = false;            // reports device 0 failed after a wrong CRC
    std::optional<uint8_t> finalRss;     // the RSS code of the closing status (default 0)
    // Once, at the step: a reset indication instead of the answer, and the base starts over.
    std::optional<DectStep> resetAt;
    // Once, at the step: the base leaves the bus instead of answering, comes back
    // and, once the host reads it again, sends a reset indication.
    std::optional<DectStep> unplugAt;
    bool krv = false;                    // KRV flash and validate indications before completing
    bool progress = false;               // a checking CRC first, then erase progress indications
    uint8_t dataReportBytes = 63;        // the size of input report 4 (DFUData)
    // .fws mode: the module answers the FWS init with its image info, takes
    // the image in ext-data chunks and ends with FWS status 6. It leaves the
    // FWU enable unanswered, or refuses it with refuseEnable.
    bool fws = false;
    uint8_t fwsId[16] = {};
    uint32_t fwsNumber = 0;
    AfterImage afterImage = AfterImage::Restart;
};

class DectBase : public Responder, public std::enable_shared_from_this<DectBase> {
public:
    DectBase(std::shared_ptr<Bus> bus, DectSwitches switches);
    ~DectBase() override;

    static DeviceConfig config(uint16_t productId, uint8_t dataReportBytes = 63);
    std::shared_ptr<DeviceModel> plug();

    void onReport(DeviceModel& device, const WriteRecord& report) override;
    void onReaderOpened(DeviceModel& device) override;

    // The bytes served for each address of the range, and the CRC checks made.
    std::vector<uint8_t> served() const;
    int crcChecks() const;
    int crcFailures() const;
    bool completed() const;
    std::vector<std::vector<uint8_t>> mailsReceived() const;
    // The .fws bytes taken, in order of their offsets.
    std::vector<uint8_t> fwsReceived() const;
    int resets() const;

    static uint16_t crc16(const uint8_t* bytes, size_t count);

private:
    void onMail(DeviceModel& device, const std::vector<uint8_t>& mail);
    void send(DeviceModel& device, const std::vector<uint8_t>& mail);
    bool fallenSilent() const;
    void askNext(DeviceModel& device);
    // True when the step's reset or unplug is due (once each); does it.
    bool interrupt(DeviceModel& device, DectStep step);
    void startOver();
    // Back on the bus after leaving: a reset indication is owed to the host.
    void oweReset(DeviceModel& device);
    // Waits a repeat's pause; sends the indication again unless the host
    // has answered, the base is ending or the device left. False: no more.
    bool repeatReset(const std::weak_ptr<DeviceModel>& device);
    void sendFwsInit(DeviceModel& device);
    // The module took its whole image: it restarts, or not, as the switches say.
    void tookImage(DeviceModel& device);
    std::vector<uint8_t> deviceNotify();
    void onExtData(DeviceModel& device, const std::vector<uint8_t>& mail);

    const std::shared_ptr<Bus> bus_;
    const DectSwitches sw_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> incoming_;
    size_t incomingLength_ = 0;
    std::vector<std::vector<uint8_t>> mails_;
    std::vector<uint8_t> served_;
    std::vector<bool> have_;
    std::vector<std::pair<uint32_t, uint32_t>> ranges_;
    uint32_t ctx_ = 0;
    size_t range_ = 0;
    uint32_t next_ = 0;
    bool verifying_ = false;
    int crcChecks_ = 0;
    int crcFailures_ = 0;
    bool completed_ = false;
    bool fallenSilent_ = false; // verified its image and answers nothing more (SilentAfterVerify)
    bool checked_ = false; // the checking CRC of progress mode asked
    std::vector<uint8_t> checking_; // that request, until its answer
    bool resetDone_ = false;
    bool unplugDone_ = false;
    int resets_ = 0;
    std::vector<uint8_t> fwsReceived_;
    uint8_t running_[5] = {};  // the LinkDate of the image it runs
    uint8_t offered_[5] = {};  // the LinkDate of the image the host sends
    uint8_t mode_ = 0;         // its update mode: AFM_FWU until it runs an image it took
    std::condition_variable changed_;
    bool resetOwed_ = false;
    BusyHold owedHold_; // while the reset indication is owed
    bool stopping_ = false;
    std::thread repeater_;
};

} // namespace sim::dect
