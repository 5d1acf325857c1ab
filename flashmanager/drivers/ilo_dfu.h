#pragma once

// IloDFU: writes a component as one file with every block acknowledged, lets
// the headset restart by itself, finds it again and finalises the update by
// opening the device file for reading and closing it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flashmanager/drivers/wirepath_transfer_driver.h"

namespace flashmanager::drivers {

class IloDFU : public WirepathTransferDriver {
public:
    IloDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~IloDFU() override;

    bool Start() override;
    void FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t language, std::string version) override;

    bool open_file_for_read(const std::string& name, uint32_t& handle);
    bool wait_for_reboot();
    bool finalize_transfer();
    // After the restart: whether the headset runs the archive's firmware or
    // holds its language pack (logged through the drivers' shared check).
    bool check_firmware_version(const VersionReadBack& deviceVersion);
    bool check_language_pack(std::optional<uint16_t> deviceVersion);

protected:
    void on_reattached() override;

private:
    bool startSteps();
    void useMessageTypeZero();
    int versionKind();
};

} // namespace flashmanager::drivers
