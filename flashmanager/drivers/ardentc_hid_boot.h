#pragma once

// ArdentcHidBoot: updates devices built on the Bluetooth-chip maker's chips.
// It switches the headset into the chip's driverless DFU mode (a second HID
// identity, the corrupt ids of dfu.config), lets the HID DFU library
// (libhidBoot.so, loaded at run time) download the file, resets the device,
// waits for it in normal mode and, where the new image asks for it, starts
// and watches the chip's internal copy.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "flashmanager/client/device_events.h"
#include "flashmanager/client/host_command.h"
#include "flashmanager/drivers/ardentc_hid_api.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/manager/dfu_base.h"

namespace flashmanager {

class ArdentcHidBoot : public DFUBase, public IReportDataCallback {
public:
    ArdentcHidBoot(DFUComponent component, DFUConfiguration configuration, std::string folder);
    ~ArdentcHidBoot() override;

    bool Start() override;
    void FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t language, std::string version) override;
    void onReportData(std::vector<uint8_t> report, std::wstring devicePath) override;

    using DFUBase::corrupt_device;
    virtual bool find_device(uint16_t vendorId, uint16_t productId);
    virtual bool check_battery(HostCommand command);
    virtual bool corrupt_device(Device device);
    virtual bool wait_for_device(uint16_t vendorId, uint16_t productId);
    virtual bool perform_update();
    virtual bool wait_for_update();
    virtual bool wait_for_updated_device();
    virtual bool post_process();
    virtual bool is_copy_required();
    virtual bool is_release_firmware();
    virtual bool perform_copy();
    virtual bool wait_for_copy();
    virtual bool is_copy_successful();
    virtual bool reset_device();

    ArdentcHidApi& api() { return *api_; }

private:
    bool bring_into_dfu_mode();
    // The device in normal mode once the device manager hands it out; empty
    // after 5 minutes without.
    Device wait_for_device_manager();
    std::chrono::steady_clock::time_point restore_deadline_{}; // of that wait
    // Whether the device back from the update names the archive's version:
    // `restored` first, then the device handed out while that wait lasts.
    bool check_release_number(Device restored);
    // Logs "<label><value>" under `function`, the operation that asked.
    // `asked`: the device object read from (empty when the manager handed out none).
    bool read_feature_value(uint16_t usage, const char* label, uint32_t* value, const char* function,
                            Device* asked = nullptr);
    bool write_output(Device device, uint16_t usage);
    // Logs the library's last error under `function`, the operation that met it.
    void log_library_error(const char* function);
    void ramp_progress(uint32_t round);

    std::unique_ptr<ArdentcHidApi> api_;
    // The device object last told to leave (the switch into DFU mode, the
    // reset after the copy), held so that no other object can take its
    // place; empty once the device has come back.
    Device sent_away;
    // The device object wait_for_updated_device took as back, until the
    // checks after the download have used it.
    Device returned;
    // is_copy_required found no answer because the device had left: no
    // answer is no "no copy needed", and the update fails.
    bool copy_check_lost = false;
    drivers::SeamEvent copy_done;
    uint32_t write_percentage = 0;
};

} // namespace flashmanager
