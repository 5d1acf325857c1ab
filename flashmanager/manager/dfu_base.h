/*
 * Declares the operations update drivers inherit and the protected state they share with them. A
 * driver overrides Start, fills the device and identity members as it learns them, and calls the
 * report operations as the update advances.
 */
#pragma once

// DFUBase: the frame every update driver derives from. It keeps the driver's
// subscribers, turns the report_* calls into FWUpdateProgress records, and
// gives every IFWUpdate operation but Start its default behaviour.

#include <cstdint>
#include <string>
#include <vector>

#include "flashmanager/client/device.h"
#include "flashmanager/client/device_attributes.h"
#include "flashmanager/client/device_manager.h"
#include "flashmanager/manager/callback_list.h"
#include "flashmanager/manager/dfu_configuration.h"
#include "flashmanager/manager/dfu_rules.h"
#include "flashmanager/manager/fw_update.h"

namespace flashmanager {

class DFUBase : public IFWUpdate {
public:
    DFUBase(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~DFUBase() override;

    bool RegisterCallback(IFWUEventsCallback* callback) override;
    void UnregisterCallback(IFWUEventsCallback* callback) override;
    bool Start() override;
    bool getEnableSKUValidation() override;
    void setEnableSKUValidation(bool enable) override;
    bool ValidateSKU(uint16_t pid, const std::string& filename) override;
    void setRestoreState(uint32_t first, uint32_t second) override;
    bool setClearTuningFileDirectory() override;
    void FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t language, std::string version) override;
    void report_status(FWUpdateStatus status, std::string message) override;
    void report_error(std::string message) override;
    void report_progress(uint32_t percentage, std::string message, DFUPhase phase) override;
    bool validate_firmware_file(const std::string& path) override;
    std::string get_file_path() override;
    // Decides which device get_headset_id asks; the default is the component's pid.
    uint16_t select_device_pid() override;
    bool get_device_language(uint16_t* language) override;
    int get_headset_id() override;
    bool corrupt_device() override;

protected:
    CallbackList<IFWUEventsCallback> observers;
    DeviceManager device_manager;
    // Nothing in the base fills this or device_attributes, yet corrupt_device needs both and
    // returns false without them.
    Device device;
    DeviceAttributes device_attributes;
    DFUComponent component;
    DFUConfiguration configuration;
    std::string extract_folder;
    // Off by default, which makes ValidateSKU accept any name.
    bool sku_validation = false;
    // Identity copied into each outgoing record; distinct from component.pid, which drives the
    // file check and device lookups.
    uint16_t vid = 0;
    uint16_t pid = 0;
    // Highest percentage fired so far. The base never resets it, so a driver that starts a second
    // pass from a low percentage must do so itself.
    uint32_t last_percentage = 0;

private:
    // Common end of the three report operations; it applies no filter of its own.
    void fireReport(FWUpdateStatus status, DFUPhase phase, uint32_t percentage, const std::string& message);
};

} // namespace flashmanager
