#pragma once

// GantryDFU: updates one target of a Gantry base station (DCX, TM4C, flash
// or EEPROM) with command packets through the host command (data kind 3),
// each answered by one input report. Only the four variants register; they
// differ in the target selector and in whether the update runs with the
// device in its DFU mode.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "flashmanager/client/device_events.h"
#include "flashmanager/client/host_command.h"
#include "flashmanager/drivers/reply_waiter.h"
#include "flashmanager/drivers/report_subscription.h"
#include "flashmanager/manager/dfu_base.h"

namespace flashmanager {

class GantryDFU : public DFUBase, public IReportDataCallback {
public:
    GantryDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder,
              uint32_t target_selector, uint32_t dfu_mode);
    ~GantryDFU() override;

    bool Start() override;
    void onReportData(std::vector<uint8_t> report, std::wstring devicePath) override;

protected:
    void send_short_command(uint8_t command, uint8_t sequence, bool ignore_failure);
    uint8_t send_long_command(uint8_t command, uint8_t sequence, uint32_t address, uint8_t length,
                              const std::vector<uint8_t>& data);
    bool attach_to_device();
    bool attach_to_dfu_device();
    bool attach_to_dfu_device_wait();
    bool attach_to_device_wait();
    void detach_from_device();
    void enter_dfu_mode();
    void read_firmware_file();
    void write_firmware();
    bool is_in_dfu_mode();
    void exit_dfu_mode();
    void select_target();
    void reset_device();
    // After the reset: whether the base names the archive's version.
    bool check_version();

private:
    bool startSteps();
    bool attach(uint16_t vendor, uint16_t product);
    // Hands the packet over and waits for its reply; the reply, or nothing on
    // failure with `status` set to 9 or 15.
    bool exchange(const std::vector<uint8_t>& packet, std::vector<uint8_t>& reply, uint8_t& status);
    uint8_t nextSequence() { return ++sequence_; }

    HostCommand host_command_;
    // The device object told to leave (a switch of mode, the reset), held
    // until another one is back: the manager may hand it out until it has left.
    Device sent_away_;
    // The end of the wait for the base back from its reset, within which its
    // version is read.
    std::chrono::steady_clock::time_point reset_deadline_{};
    drivers::ReplyWaiter reply_;
    // After the reply: ending it waits for a delivery in progress.
    drivers::ReportSubscription events_;
    const uint32_t target_selector_;
    const uint32_t dfu_mode_;
    std::vector<uint8_t> image_;
    uint8_t sequence_ = 0;
};

class GantryDCXDFU : public GantryDFU {
public:
    GantryDCXDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~GantryDCXDFU() override;
};

class GantryTM4CDFU : public GantryDFU {
public:
    GantryTM4CDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~GantryTM4CDFU() override;
};

class GantryFlashDFU : public GantryDFU {
public:
    GantryFlashDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~GantryFlashDFU() override;
};

class GantryEEPROMDFU : public GantryDFU {
public:
    GantryEEPROMDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~GantryEEPROMDFU() override;
};

} // namespace flashmanager
