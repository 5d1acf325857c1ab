#pragma once

// LiskDFU: updates a Lisk-platform device from an Intel HEX file. It reads the
// file into flash records and the firmware header (lisk_hex.h), switches the
// device into its download mode (the CorruptDevice usage 0x98 of page 0xFFA2,
// else the raw report 0x61 0x30), finds it again under the download-mode ids
// of dfu.config and writes the flash with the init, write and finish reports
// of lisk_dfu_protocol.h, each answered by one input report. A device behind
// a KLB4xx host adapter is reached through the adapter: its peripheral asks
// the adapter into download mode, and the update goes on with the adapter
// found under the download-mode ids.

#include <cstdint>
#include <string>
#include <vector>

#include "flashmanager/client/device_events.h"
#include "flashmanager/drivers/lisk_hex.h"
#include "flashmanager/drivers/reply_waiter.h"
#include "flashmanager/drivers/report_subscription.h"
#include "flashmanager/manager/dfu_base.h"

namespace flashmanager {

class LiskDFU : public DFUBase, public IReportDataCallback {
public:
    LiskDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~LiskDFU() override;

    bool Start() override;
    bool corrupt_device() override;
    void onReportData(std::vector<uint8_t> report, std::wstring device) override;

    static constexpr int kAnswerTimeoutMs = 4000;
    static constexpr int kFindTries = 60;
    static constexpr int kFindPauseMs = 1000;

private:
    bool startSteps();
    void keepDevice(Device found);
    void detach_device();
    bool findHostKLB4xx();
    bool write_raw_output(const std::vector<uint8_t>& bytes);
    uint32_t get_output_report_length();
    bool find_vendor_device_wait(uint16_t vendor_id, uint16_t product_id);
    bool find_vendor_device(uint16_t vendor_id, uint16_t product_id);
    bool parse_firmware_file();
    bool flash_firmware_to_device();
    bool init_flash();
    bool write_flash(const drivers::lisk::FlashRecord& record, uint8_t sequence);
    bool finish_flash(uint8_t count);
    // After the finish: whether the device back from its restart names the
    // archive's version.
    bool check_version();
    // The update went through the host road: the device was reached through
    // its peripheral, and no device with the component's id is listed.
    bool through_host_ = false;
    // Sends one command report and waits for its answer; false (logged) on
    // any failure.
    bool exchange(const std::vector<uint8_t>& report, const char* function);

    drivers::lisk::HexImage image_;
    drivers::ReplyWaiter response_;
    // After the response: ending it waits for a delivery in progress.
    drivers::ReportSubscription events_;
};

} // namespace flashmanager
