#pragma once

// The Mirrow device's raw report connection (UsbHid) and its commands in
// normal and bootloader mode (Loader). One Loader serves one step of the
// driver; its subscription ends when it is destroyed.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flashmanager/client/device.h"
#include "flashmanager/client/device_attributes.h"
#include "flashmanager/client/device_events.h"
#include "flashmanager/client/device_manager.h"
#include "flashmanager/drivers/report_subscription.h"

namespace flashmanager::drivers {

class UsbHid : public IReportDataCallback {
public:
    static constexpr int32_t kReadTimeoutMs = 2000;

    UsbHid();
    ~UsbHid() override;
    UsbHid(const UsbHid&) = delete;
    UsbHid& operator=(const UsbHid&) = delete;

    bool Open(uint16_t vendorId, uint16_t productId);
    void Close();
    void onReportData(std::vector<uint8_t> report, std::wstring devicePath) override;

    // The payload of the next input report received since the last Write,
    // oldest first; empty when none came within 2000 ms. A reply that came
    // before a command never answers it.
    std::vector<uint8_t> Read();
    // As Read, with the time left given; nothing when none came.
    std::optional<std::vector<uint8_t>> Read(int32_t milliseconds);
    // The bytes in reports of the output length: report id, piece, zeros.
    bool Write(uint8_t reportId, const std::vector<uint8_t>& bytes);

protected:
    // Replies a read passes over: dropped where they wait, so that they
    // neither answer it nor end its wait.
    using Unanswering = std::function<bool(const std::vector<uint8_t>& payload)>;
    // As Read, in one wait that passes over what `skip` names.
    std::optional<std::vector<uint8_t>> Read(int32_t milliseconds, const Unanswering& skip);

    bool read_start();
    void read_stop();

    DeviceManager device_manager_;
    Device device_;
    DeviceAttributes attributes_;
    DeviceUsage output_usage_;
    ReportSubscription subscription_;

private:
    static constexpr size_t kMaxQueued = 64;
    uint16_t get_output_report_length();
    void clearReplies();
    std::optional<std::vector<uint8_t>> readFor(int32_t milliseconds, const Unanswering& skip);

    std::mutex reply_lock_;
    std::condition_variable reply_event_;
    std::deque<std::vector<uint8_t>> replies_;
    bool write_raw_output(const std::vector<uint8_t>& report);
};

class Loader : public UsbHid {
public:
    static constexpr uint16_t kNormalVendor = 0x047F;
    static constexpr uint8_t kNormalReport = 0x20;
    static constexpr uint8_t kBootReport = 0x00;

    // The device in bootloader mode.
    Loader(uint16_t vendorId, uint16_t productId);
    // The device in normal mode (vendor 0x047F).
    explicit Loader(uint16_t productId);
    ~Loader() override;

    bool IsOkay() const;
    std::string GetVersion();
    bool CheckDeviceState();
    void EnableBootloader();
    std::optional<uint8_t> CheckForDeviceReady();
    bool SendHostReady();
    bool WriteRecord(const std::vector<uint8_t>& record);
    // The record's status; nothing when the device did not answer it.
    std::optional<uint8_t> GetRecordResponse();
    // The update status; nothing when no final reply came.
    std::optional<uint8_t> GetUpdateResponse();

private:
    bool ok_ = false;
};

} // namespace flashmanager::drivers
