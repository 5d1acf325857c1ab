#pragma once

// TIDFU: updates the TI chip of a device through its boot loader, whose
// sequence-numbered commands travel in the vendor HID pipe reports (usage
// 0x30 of page 0xFFA2). It leaves and enters DFU mode, streams the whole DFU
// file in WriteVerify packets that the device acknowledges one by one, resets
// the device, finds it again (under "new pid" when the component has one) and
// compares the running component version with the archive's.
//
// Pipe reports (every output report is cleared to zeros first):
//   command (out)  report id, command, sequence number, zeros
//   data (out)     report id, 0x99, sequence number, n, address u32 LE, n data bytes, zeros
//   reply (in)     report id, command, sequence number, response code, ...
// Response codes 0 (Accepted), 1 (Completed) and 14 (BadSequence) count as success.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "flashmanager/client/device_events.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/reply_waiter.h"
#include "flashmanager/drivers/report_subscription.h"
#include "flashmanager/manager/dfu_base.h"

namespace flashmanager {

class TIDFU : public DFUBase, public IReportDataCallback {
public:
    TIDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~TIDFU() override;

    bool Start() override;
    void FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t language, std::string text) override;
    void onReportData(std::vector<uint8_t> report, std::wstring devicePath) override;
    // A reply is judged on the bytes the device sent, not on the zero fill after them.
    void onReportBytes(std::vector<uint8_t> report, std::wstring devicePath, size_t received) override;

    // The boot loader's commands and response codes, as logged.
    static const char* commandName(uint8_t command);
    static const char* responseName(uint8_t code);

private:
    bool startSteps();
    bool process_firmware_file();
    bool read_dfu_file();
    bool verify_image_header();
    uint32_t get_32bit_value_by_index(size_t index) const;
    bool attach_device(uint16_t product_id);
    void detach_device();
    bool is_legacy_device();
    bool switch_to_dfu_mode();
    bool pipeReportsReady();
    bool write_firmware();
    void reset_device();
    uint16_t get_post_update_pid() const;
    bool wait_and_attach_device(uint16_t product_id);
    bool check_component_version();
    // The version `back` names for the kind, against the archive's.
    drivers::VersionReadBack read_component_version(Device back, int kind);
    bool command_step(uint8_t command);
    bool send_command(uint8_t command, int32_t timeout_ms, bool count_failures, bool check_sequence);
    void init_output_report(uint8_t command);
    void init_output_report_with_dfu_data(uint32_t address, size_t offset, size_t length);
    void increment_sequence_number();
    bool write_output_report();
    bool read_and_verify_input_report(int32_t timeout_ms, bool check_sequence);
    bool verify_input_report(bool check_sequence);

    uint8_t output_report_id_ = 0;
    std::atomic<uint8_t> input_report_id_{0};
    std::vector<uint8_t> output_report_;
    std::vector<uint8_t> input_report_;
    size_t input_received_ = 0; // the bytes of input_report_ the device sent
    uint16_t maximum_data_ = 0;
    uint8_t sequence_ = 0;
    std::vector<uint8_t> dfu_file_;
    // The device object told to restart, held until another one is back: the
    // manager may hand it out until it has left.
    Device sent_away_;
    // The end of the wait for the device back from its reset (10 s and 12
    // tries 5 s apart), within which its version is read.
    std::chrono::steady_clock::time_point restore_deadline_{};
    drivers::ReplyWaiter reply_;
    // After the reply: ending it waits for a delivery in progress.
    drivers::ReportSubscription events_;
};

} // namespace flashmanager
