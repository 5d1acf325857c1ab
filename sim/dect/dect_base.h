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
// it reports device 0 up to date. Switches make it refuse, go silent, reset,
// report a CRC mismatch, no response or no capability.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/bus.h"
#include "sim/device_model.h"

namespace sim::dect {

struct DectSwitches {
    uint16_t productId = 0;
    uint32_t deviceId = 0x1234;
    uint8_t linkDate[5] = {0x24, 0x01, 0x02, 0x03, 0x04};
    uint32_t rangeStart = 0;
    uint32_t rangeSize = 0;
    std::vector<uint8_t> expected;       // the image the module expects over its range
    uint32_t blockSize = 128;
    bool refuseEnable = false;           // ENABLE_CFM with a failure status
    bool silent = false;                 // takes reports, answers nothing (acks still go)
    bool crcMismatch = false;            // reports device 0 failed after a wrong CRC
    std::optional<uint8_t> finalRss;     // the RSS code of the closing status (default 0)
};

class DectBase : public Responder, public std::enable_shared_from_this<DectBase> {
public:
    DectBase(std::shared_ptr<Bus> bus, DectSwitches switches);

    static DeviceConfig config(uint16_t productId);
    std::shared_ptr<DeviceModel> plug();

    void onReport(DeviceModel& device, const WriteRecord& report) override;

    // The bytes served for each address of the range, and the CRC checks made.
    std::vector<uint8_t> served() const;
    int crcChecks() const;
    int crcFailures() const;
    bool completed() const;
    std::vector<std::vector<uint8_t>> mailsReceived() const;

    static uint16_t crc16(const uint8_t* bytes, size_t count);

private:
    void onMail(DeviceModel& device, const std::vector<uint8_t>& mail);
    void send(DeviceModel& device, const std::vector<uint8_t>& mail);
    void askNext(DeviceModel& device);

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
};

} // namespace sim::dect
