#pragma once

// AD05DFU: writes a firmware image into a device whose Bluetooth chip takes
// its firmware as vendor HID output reports, each answered by an
// acknowledgement input report. Every report starts with the id of the input
// report that holds usage 0x30 on the device's top-level page and is padded
// with 0x00 to the device's output report length:
//   initialize  id 58 1E 08
//   data        id 5A n (1..30) + n image bytes
//   finalize    id 59
//   abort       id 5B          (not answered)
//   retry       id 5C          (no data: the last report is not sent again)
//   ack (in)    id 5C status b3 b4 b5 state ...   (status 0: accepted)
// The file's last 16 bytes are not sent.

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "flashmanager/client/device_events.h"
#include "flashmanager/drivers/ad05_ack.h"
#include "flashmanager/drivers/reply_waiter.h"
#include "flashmanager/drivers/report_subscription.h"
#include "flashmanager/manager/dfu_base.h"

namespace flashmanager {

class AD05DFU : public DFUBase, public IReportDataCallback {
public:
    AD05DFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~AD05DFU() override;

    bool Start() override;
    void onReportData(std::vector<uint8_t> report, std::wstring device) override;

    struct retries_exceeded : std::exception {};
    struct raw_write_failed : std::exception {};

    // One command of the protocol: its code and how long its acknowledgement
    // may take (0: none is awaited).
    struct Command {
        const char* name;
        uint8_t code;
        uint32_t ackWaitMs;
    };
    static const Command kInitialize;
    static const Command kData;
    static const Command kFinalize;
    static const Command kAbort;
    static const Command kRetry;

    // A data report carries at most this many image bytes; with the id, the
    // command and the count it needs an output report of 33 bytes.
    static constexpr uint32_t kMaxChunk = 30;
    static constexpr uint16_t kMinOutputLength = 33;
    static constexpr size_t kAckLength = drivers::ad05::kAckLength;
    static constexpr uint32_t kTrailerBytes = 16;

private:
    bool startSteps();
    bool attach_to_device();
    void detach_from_device();
    bool read_firmware_file();
    bool prepare_for_update();
    bool do_update();
    void dfu_initialize();
    void dfu_write(uint32_t offset, uint8_t length);
    void dfu_finalize();
    void dfu_retry();
    void dfu_abort();
    // Sends the command (with its payload) and waits for its acknowledgement;
    // a missing or refused one runs the retry loop.
    void exchange(const Command& command, const std::vector<uint8_t>& payload);
    void write_raw_output(const std::vector<uint8_t>& report);
    bool wait_for_ack(uint32_t milliseconds);
    std::vector<uint8_t> makeReport(const Command& command, const std::vector<uint8_t>& payload) const;

    std::mutex deviceMutex_;
    drivers::ReportSubscription events_;
    DeviceUsage output_usage_;
    std::vector<uint8_t> image_;
    uint32_t image_size_ = 0;
    // The last acknowledgement since the last write: cleared together with
    // its arrival flag before every write, so a refusal that comes before the
    // wait still counts.
    drivers::ReplyWaiter acks_;
    // The status of the acknowledgement the last wait saw (0: none came).
    uint8_t last_status_ = 0;
    std::atomic<uint8_t> report_id_{0};
    uint16_t output_report_length_ = 0;
};

} // namespace flashmanager
