#pragma once

// VnyDFU: switches a Vny-platform device into its download mode through the
// CorruptDevice usage, finds it under the download-mode ids of dfu.config and
// runs the USB DFU 1.1 download itself over HID reports: the state in input
// report 2, the status in input report 1 (status, poll time-out u16 LE, next
// state), input report 4 before each block, input report 9 as the reset, and
// each firmware block as output report 8:
//   byte 0: 0x08   byte 1: 0x00 (a block) or 0xFF (the end of the download)
//   bytes 2-3: 0x00 0x00   bytes 4-2051: 2048 bytes of firmware, 0xFF-padded
// Then it waits for the device to come back under its normal product id and
// takes the update as done only when the release number it names there is
// the component's version.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/manager/dfu_base.h"

namespace flashmanager {

class VnyDFU : public DFUBase {
public:
    VnyDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~VnyDFU() override;

    bool Start() override;

    struct write_output_failed : std::exception {};
    struct read_input_failed : std::exception {};
    struct firmware_update_failed : std::exception {};

    // A device in dfuDNLOAD-SYNC or dfuDNBUSY that takes no block for this
    // long has stopped: the download fails.
    static constexpr std::chrono::milliseconds kStalledLimit{60000};

private:
    bool startSteps();
    bool read_firmware_file();
    bool attach_device(uint16_t product_id);
    bool keepDevice(Device found);
    void detach_device();
    bool find_vendor_device(uint16_t vendor_id, uint16_t product_id);
    bool update_device();
    bool check_device_version();
    bool write_device_firmware();
    uint8_t downloadLoop();
    uint8_t handle_dfu_idle();
    uint8_t handle_dfu_download_idle();
    void sendNextBlock();
    void handle_dfu_manifest_sync();
    void write_output(const std::vector<uint8_t>& block);
    void read_input(std::vector<uint8_t>& buffer);
    uint8_t readReport(uint8_t report_id, std::vector<uint8_t>& buffer);
    std::vector<uint8_t> get_data(uint32_t position, uint32_t count);

    DeviceUsage output_usage_;
    DeviceUsage input_usage_;
    std::vector<uint8_t> firmware_;
    uint32_t read_position_ = 0;
    uint32_t poll_timeout_ = 0;
    bool last_block_sent_ = false;
    bool end_marker_sent_ = false;
    drivers::TimeSeam::Clock::time_point last_block_at_{};
    // The end of the wait for the device back from its reset, within which
    // its version is read.
    drivers::TimeSeam::Clock::time_point return_deadline_{};
};

} // namespace flashmanager
