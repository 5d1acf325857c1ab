#pragma once

// What DaskelDFU and IloDFU share: attaching to the headset, following its
// removal and arrival, the NAK slot fed from the file-transfer answers in its
// input reports, the transfer handle file, reading the component file, the
// component lookups and the block-transfer engine. The two classes differ in
// the few points of TransferStyle.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devicecore/wirepath/wp_exchange_end.h"
#include "flashmanager/client/device_events.h"
#include "flashmanager/client/device_manager.h"
#include "flashmanager/client/host_command.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/drivers/report_subscription.h"
#include "flashmanager/manager/dfu_base.h"

struct IWPCommands;
namespace KRVDeviceCore {
class WPWaitClock;
}

namespace flashmanager::drivers {

// Where the two drivers' transfers differ.
struct TransferStyle {
    const char* className;
    std::string deviceFileName;
    uint32_t blockSize;
    bool ackEveryBlock;     // false: an acknowledged block after every ten without
    bool closeFailedOpens;  // close the handle a failed open left
    bool checksumAndCrc;    // local sum, device checksum and a close with CRC
};

class WirepathTransferDriver : public DFUBase, public IReportDataCallback, public IDMCallback {
public:
    WirepathTransferDriver(const TransferStyle& style, DFUComponent component, DFUConfiguration configuration,
                           std::string extract_folder);
    ~WirepathTransferDriver() override;

    // IReportDataCallback
    void onReportData(std::vector<uint8_t> report, std::wstring devicePath) override;
    // IDMCallback
    void onDeviceAdded(Device device, const std::wstring& devicePath, const std::wstring& deviceId) override;
    void onDeviceRemoved(const std::wstring& devicePath, const std::wstring& deviceId) override;
    void onSystemSuspending() override;
    void onSystemResuming() override;

    bool get_device();
    bool prepare_device();
    DeviceEvents get_device_events();
    void cleanup_device();

    void set_NAK_offset(uint32_t offset);
    bool get_NAK_offset(uint32_t& offset);
    void clear_NAK_offset();

    std::string get_handle_file_path();
    bool save_handle_to_file(uint32_t handle, uint32_t crc);
    bool restore_handle_from_file(uint32_t& handle, uint32_t& crc);
    bool remove_handle_file();

    bool read_firmware_file();

    DFUComponent get_language_component(const std::vector<DFUComponent>& components) const;
    DFUComponent get_firmware_component(const std::vector<DFUComponent>& components) const;
    uint16_t get_component_version(const DFUComponent& component) const;
    std::string ft_response_to_string(uint16_t code) const;

    bool open_file_for_write(const std::string& name, uint32_t& handle);
    bool transfer_firmware();

protected:
    // Ends the device manager's and the device's notices to this object. The
    // classes below call it first in their destructors: a notice still
    // running while the derived part is torn down would call into it.
    void stopNotices();
    // "Class::operation" for traces and log lines.
    std::string qualified(const char* operation) const;
    void log(const std::string& text, const char* operation) const;
    void logError(const std::string& text, const char* operation) const;
    // The Wirepath settings object of the attached device's command; null
    // when there is none or the command is not the newer class.
    IWPCommands* wirepath() const;
    // How the last Wirepath exchange of this thread ended (forgotten once
    // read): whether an error result is the device's answer or its departure.
    KRVDeviceCore::WPExchangeEnd takeExchangeEnd() const;
    // After a failed request: true, with a line naming the request, when the
    // device left before it answered (no refusal of the device's).
    bool leftBeforeAnswering(const char* request, const char* operation);
    void logLeft(const char* request, const char* operation) const;
    // A copy of the device under the lock the notification thread takes.
    Device currentDevice();
    // From now on an arrival of another object than the attached device is
    // taken as its return (DaskelDFU's, which takes the arriving device
    // itself): call before the device is told to restart.
    void await_return();
    // The returned device, once its arrival has been announced, attached as
    // `device`; empty when none came within `milliseconds`. It is kept apart
    // from `device` until then: a headset back before the worker has let go
    // of the one that left must not be dropped with it.
    Device take_returned_device(int64_t milliseconds);
    // Stops taking arrivals as a return (take_returned_device ends with it).
    void end_return_wait();
    // The device's version text of that kind read as a hexadecimal number;
    // nothing when the query fails or the text is no number.
    std::optional<uint16_t> query_device_version(int kind);
    // What the firmware version the headset named (none: it named none)
    // says of the archive's.
    VersionReadBack firmware_read(std::optional<uint16_t> running) const;
    // Asks the headset back from the update's restart through `ask` (on the
    // attached headset). One that leaves before it answered sends the driver
    // back to its wait for the headset's return, which ends at
    // `return_deadline`: every `pause`, or at an arrival notice, the headset
    // with the component's product id is looked up, attached when it is
    // another object than the one that left, and asked again.
    VersionReadBack read_after_restart(std::chrono::milliseconds pause, const std::function<VersionReadBack()>& ask);
    // Whether that read shows the archive's firmware, logged under `operation`.
    bool runs_archive_firmware(const VersionReadBack& read, const char* operation);
    // Runs after read_after_restart has attached a headset that came back.
    virtual void on_reattached() {}
    // Closes a handle an interrupted transfer left, then removes the file.
    void close_stale_handle(bool withCrc);

    const TransferStyle& style_;
    std::unique_ptr<HostCommandInternal> host_command;
    ReportSubscription device_events;
    uint8_t report_id = 0;
    SeamEvent device_removed;
    SeamEvent device_added;
    std::mutex nak_mutex;
    std::condition_variable ft_answer_seen; // under nak_mutex
    uint64_t ft_answers = 0;                // file-transfer refusals seen in input reports
    bool nak_pending = false;
    uint32_t nak_offset = 0;
    std::mutex device_mutex; // `device` between the worker and the notification thread
    Device arrived_device;   // under device_mutex
    Device sent_away;        // under device_mutex: the device told to restart
    bool awaiting_return = false; // under device_mutex
    // The end of the wait for the headset's return after the last restart,
    // on the drivers' clock.
    TimeSeam::Clock::time_point return_deadline{};
    std::wstring device_path;
    std::wstring device_id;
    std::wstring serial_number;
    std::vector<uint8_t> firmware_image;

private:
    bool attach_returned(const Device& headset);
    bool write_block(bool acknowledged, uint32_t handle, uint32_t offset, uint32_t length);
    uint64_t answers_seen();
    void wait_for_answer_after(uint64_t seen);
    bool recover_from_nak(uint32_t handle, uint32_t total, uint32_t& offset);
    bool close_transfer(uint32_t handle, uint32_t localSum);
};

// A hexadecimal text (digits only, an optional "0x" before them) as a 16-bit
// value (cut to 16 bits); nothing when the whole text is no hexadecimal number
// (a sign, white space or anything after the digits) or it exceeds 64 bits.
std::optional<uint16_t> parseHex16(const std::string& text);
std::string toUtf8(const std::wstring& text);
std::string hex(uint32_t value);
// The Wirepath engine's answer waits measured on the drivers' time seam, for
// every driver that talks to a device through the newer host command.
std::shared_ptr<KRVDeviceCore::WPWaitClock> driverWaitClock();

} // namespace flashmanager::drivers
