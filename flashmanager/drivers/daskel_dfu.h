#pragma once

// DaskelDFU: writes a firmware image or a language pack into one of the
// headset's three partitions as the file "pera.txt", then reboots the headset
// into it (power-state modes 2 and 4) and selects the language again.

#include <cstdint>
#include <string>
#include <vector>

#include "flashmanager/drivers/wirepath_transfer_driver.h"

namespace flashmanager::drivers {

struct PartitionInfo {
    uint16_t index = 0;
    uint16_t content_id = 0; // 0 empty, 0x8002 firmware, else a language id
    uint16_t version = 0;
    uint16_t partition_id = 0;
    bool needs_removal = false;
};

class DaskelDFU : public WirepathTransferDriver {
public:
    DaskelDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~DaskelDFU() override;

    bool Start() override;
    void FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t language, std::string version) override;

    void enumerate_partitions(std::vector<PartitionInfo>& partitions);
    bool find_suitable_partition(const std::vector<PartitionInfo>& partitions, PartitionInfo& chosen);
    bool reboot_device_with_single_lock(uint8_t mode);
    bool reboot_device(uint8_t mode);
    bool get_language_and_version(uint16_t& language, uint16_t& version);

private:
    bool startSteps();
    bool choosePartition(PartitionInfo& chosen);
    bool finishLanguagePack(const PartitionInfo& chosen, uint16_t version);
    bool finishFirmware();
    bool check_firmware_version();
    bool check_language_pack(uint16_t version);
};

} // namespace flashmanager::drivers
