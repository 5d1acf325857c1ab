#pragma once

// DSPTuningDFU: stores a DSP tuning file in the device's tuning-file
// directory. It finds the next free token (optionally clearing the directory
// first), writes the file's header and data blocks under consecutive tokens,
// has the device verify the checksum and adds a directory entry. Every
// exchange is one tuning packet (dsp_tuning_dfu_file.h) sent through the
// device's KRVDeviceCore::IDSPTuningCommand.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flashmanager/client/host_command.h"
#include "flashmanager/drivers/dsp_tuning_dfu_file.h"
#include "flashmanager/manager/dfu_base.h"

namespace flashmanager {

class DSPTuningDFU : public DFUBase {
public:
    DSPTuningDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~DSPTuningDFU() override;

    bool Start() override;
    bool setClearTuningFileDirectory() override;

    static constexpr uint32_t kCommandTimeoutMs = 8000;

private:
    bool startSteps();
    bool read_tuning_file();
    bool attach_device(uint16_t product_id);
    void detach_device();
    bool write_tuning_file();
    bool prepare_directory();
    bool find_start_token();
    bool extract_tuning_file_header();
    bool write_tuning_file_blocks();

    bool init_tuning_interface();
    bool get_tuning_file_base_token(uint16_t& token);
    bool get_tuning_file_count(uint16_t& count);
    bool get_entry_token(uint16_t index, uint16_t& token);
    bool add_directory_entry();
    bool clear_tuning_file_directory();
    bool write_tuning_file_header();
    bool write_tuning_file_block(const drivers::dsp_tuning::TuningBlock& block);
    bool verify_tuning_file_checksum();

    // One packet of the table: sent, answered, its fields there and its
    // success rule met.
    bool exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer);
    bool send_command(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer);

    std::unique_ptr<HostCommandInternal> host_command_;
    std::vector<uint8_t> file_;
    uint16_t position_ = 0;
    bool clear_directory_ = false;
    uint16_t start_token_ = 0;
    drivers::dsp_tuning::TuningFileHeader header_;
    uint16_t current_token_ = 0;
    uint16_t block_count_ = 0;
};

} // namespace flashmanager
