/*
 * Updates a device over output reports: it switches the device to download mode, finds it again
 * under the corrupt ids, sends the parsed hex image record by record and checks the version that
 * comes back. If the normal device is not listed, the switch may go through an attached peripheral
 * instead, and through_host_ remembers this for the version check. Answers travel from events_ to
 * onReportData and into response_, where exchange waits after each write, so one command ends
 * before the next starts. The image must be parsed and the events begun before flashing.
 */
#include "flashmanager/drivers/lisk_dfu.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "flashmanager/client/host_command.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/host_version_read.h"
#include "flashmanager/drivers/lisk_dfu_protocol.h"
#include "flashmanager/drivers/start_barrier.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/manager/flash_manager.h"
#include "flashmanager/manager/module_log.h"
#include "platform/safefs/whole_file.h"

namespace flashmanager {

using drivers::DriverTrace;
namespace lisk = drivers::lisk;

namespace liskdfu {

constexpr uint16_t kVendorId = 0x047F;
constexpr uint16_t kCorruptPage = 0xFFA2;
constexpr uint16_t kCorruptUsage = 0x98;
constexpr int kOutputReport = 1;
constexpr int kNewerPageFeature = 19;
constexpr uint16_t kNewerPage = 0xFFA2;
constexpr uint16_t kOlderPage = 0xFFA0;

void logInfo(const std::string& text, const char* function) { drivers::logDriverInfo(text, function); }

} // namespace liskdfu

LiskDFU::LiskDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder)
    : DFUBase(std::move(component), std::move(configuration), std::move(extract_folder))
{
    DriverTrace trace("LiskDFU::LiskDFU");
}

LiskDFU::~LiskDFU()
{
    DriverTrace trace("LiskDFU::~LiskDFU");
    // events_ was given this object as its receiver, so it must end before the members go.
    detach_device();
}

bool LiskDFU::Start()
{
    DriverTrace trace("LiskDFU::Start");
    return drivers::runStartSteps(*this, "LiskDFU::Start", [this] { return startSteps(); });
}

void LiskDFU::onReportData(std::vector<uint8_t> report, std::wstring)
{
    DriverTrace trace("LiskDFU::onReportData");
    response_.deliver(std::move(report));
}

bool LiskDFU::startSteps()
{
    // Checked before the device is touched, so a file refused here does not leave it in download
    // mode.
    if (!validate_firmware_file(get_file_path())) {
        report_error("The requested firmware file was not found or is invalid.");
        return false;
    }
    report_status(FWU_STATUS_STARTED, "Starting device firmware update.");
    // Finding neither the normal device nor a host is no error yet: a device already in download
    // mode is found by its corrupt ids further down.
    bool found_through_host = false;
    {
        DriverTrace trace("LiskDFU::attach_device");
        Device normal = device_manager.getDevice(liskdfu::kVendorId, component.pid);
        if (!normal.empty()) {
            keepDevice(normal);
            if (!corrupt_device()) {
                report_error("Unable to put device in DFU mode.");
                return false;
            }
            detach_device();
        } else if (findHostKLB4xx()) {
            moduleLog(kLogInfo, "Lisk DFU of Host device, with peripheral device attached.", "LiskDFU::Start",
                      drivers::kDriverLogger);
            // The local flag skips the second search; the member lasts until check_version, which
            // judges the host road differently.
            found_through_host = true;
            through_host_ = true;
        }
    }
    if (!parse_firmware_file()) {
        report_error("Failed to parse firmware file.");
        return false;
    }
    // The host road has found the adapter in download mode already.
    if (!found_through_host && !find_vendor_device_wait(configuration.corrupt.vid, configuration.corrupt.pid)) {
        report_error("Cannot find normal or corrupted device.");
        return false;
    }
    DeviceEvents events = device.getDeviceEvents();
    if (!events.device()) {
        report_error("Unable to retrieve device events.");
        return false;
    }
    // Begun before the first command, since the answers exchange waits for come through these
    // events.
    events_.begin(std::move(events), this);
    if (!flash_firmware_to_device()) {
        report_error("Failed to flash firmware to device.");
        return false;
    }
    if (!check_version()) {
        report_error("The device does not run the new firmware after the update.");
        return false;
    }
    report_status(FWU_STATUS_COMPLETED, "Firmware update succeeded.");
    return true;
}

// Sets both members together, so device_attributes belongs to device and is empty when device is.
void LiskDFU::keepDevice(Device found)
{
    device = std::move(found);
    device_attributes = device.empty() ? DeviceAttributes() : device.getDeviceAttributes();
}

void LiskDFU::detach_device()
{
    DriverTrace trace("LiskDFU::detach_device");
    events_.end();
    device_attributes = DeviceAttributes();
    device = Device();
}

// Switches the device by its declared usage when the attributes have it, otherwise by a raw report
// built for the output report length. Missing attributes also lead to the raw way.
bool LiskDFU::corrupt_device()
{
    DriverTrace trace("LiskDFU::corrupt_device");
    bool has_usage = false;
    {
        DriverTrace check("LiskDFU::has_corrupt_usage");
        has_usage = device_attributes.get() && device_attributes.HasBtnUsage(liskdfu::kCorruptPage, liskdfu::kCorruptUsage, liskdfu::kOutputReport);
    }
    if (has_usage) {
        DriverTrace via("LiskDFU::corrupt_via_usage");
        // The device leaves at once; the write's result says nothing more.
        DeviceUsage output = device_attributes.GetDeviceUsage(liskdfu::kOutputReport);
        if (!output.empty() && output.SetOutputUsage(liskdfu::kCorruptPage, liskdfu::kCorruptUsage, 1))
            output.WriteReport();
        // Success shows only later, when the device is found under the corrupt ids.
        return true;
    }
    DriverTrace via("LiskDFU::corrupt_via_raw_write");
    const uint32_t length = get_output_report_length();
    if (length == 0)
        return false;
    const std::vector<uint8_t> report = lisk::enterDownloadReport(length);
    if (report.empty()) {
        liskdfu::logInfo("Output report too short for the download-mode switch: " + std::to_string(length),
                "LiskDFU::corrupt_via_raw_write");
        return false;
    }
    return write_raw_output(report);
}

bool LiskDFU::write_raw_output(const std::vector<uint8_t>& bytes)
{
    DriverTrace trace("LiskDFU::write_raw_output");
    DeviceAttributes attributes = device.empty() ? DeviceAttributes() : device.getDeviceAttributes();
    if (!attributes.get())
        return true;
    DeviceUsage output = attributes.GetDeviceUsage(liskdfu::kOutputReport);
    if (output.empty())
        return true;
    return output.WriteReport(bytes);
}

// Reads the length from freshly fetched attributes rather than from device_attributes. 0 covers no
// device, no attributes and no length alike; corrupt_device, init_flash and finish_flash refuse to
// go on with it.
uint32_t LiskDFU::get_output_report_length()
{
    DriverTrace trace("LiskDFU::get_output_report_length");
    DeviceAttributes attributes = device.empty() ? DeviceAttributes() : device.getDeviceAttributes();
    const uint32_t length = attributes.get() ? attributes.GetDeviceCaps().outputReportByteLength : 0;
    if (length == 0)
        liskdfu::logInfo("No output report length found.", "LiskDFU::get_output_report_length");
    return length;
}

// Asks the first listed device only. It must call itself a peripheral whose host has the
// component's pid; its host is then switched, and true means the download-mode device is already
// kept in device.
bool LiskDFU::findHostKLB4xx()
{
    DriverTrace trace("LiskDFU::findHostKLB4xx");
    std::vector<Device> devices = device_manager.getDevices(true);
    if (devices.empty())
        return false;
    HostCommand command = devices.front().getHostCommand();
    if (!command.get())
        return false;
    HostCommandInternal internal(command);
    int host_pid = 0;
    // The order matters: host_pid is compared only after the read returned 0, and the mode is set
    // only after the ids match, so a different host is not switched.
    if (!internal.isPeripheralDevice() || internal.getHostDeviceProductId(&host_pid) != 0 ||
        host_pid != component.pid)
        return false;
    moduleLog(kLogInfo, "Correct device found.", "LiskDFU::findHostKLB4xx", drivers::kDriverLogger);
    if (internal.setHostDeviceDFUMode() != 0)
        return false;
    return find_vendor_device_wait(configuration.corrupt.vid, configuration.corrupt.pid);
}

bool LiskDFU::find_vendor_device_wait(uint16_t vendor_id, uint16_t product_id)
{
    DriverTrace trace("LiskDFU::find_vendor_device_wait");
    for (int attempt = 0; attempt < kFindTries; ++attempt) {
        // The look comes before the pause, so a device already there is taken at once; a full miss
        // costs kFindTries pauses besides the looks.
        if (find_vendor_device(vendor_id, product_id))
            return true;
        drivers::sleepMs(kFindPauseMs);
    }
    return false;
}

// Of several interfaces with these ids, the one on the vendor page its host
// command works with: 0xFFA2 when it has that page's features, else 0xFFA0.
bool LiskDFU::find_vendor_device(uint16_t vendor_id, uint16_t product_id)
{
    DriverTrace trace("LiskDFU::find_vendor_device");
    std::vector<Device> found = device_manager.getDevices(vendor_id, product_id);
    // A single match is taken without checking its usage page; the page only decides between
    // several.
    if (found.size() == 1) {
        keepDevice(found.front());
        return true;
    }
    for (Device& candidate : found) {
        DeviceAttributes attributes = candidate.getDeviceAttributes();
        HostCommand command = candidate.getHostCommand();
        // An interface that lacks either cannot be judged by its page and is passed over; the
        // first that fits is kept.
        if (!attributes.get() || !command.get())
            continue;
        const uint16_t page = command.isSupported(liskdfu::kNewerPageFeature) ? liskdfu::kNewerPage : liskdfu::kOlderPage;
        if (attributes.GetDeviceCaps().usagePage == page) {
            keepDevice(candidate);
            return true;
        }
    }
    return false;
}

bool LiskDFU::parse_firmware_file()
{
    DriverTrace trace("LiskDFU::parse_firmware_file");
    const std::string path = get_file_path();
    bool regular = false;
    {
        DriverTrace size("LiskDFU::get_file_size");
        std::error_code error;
        // With the error_code form a missing path gives false instead of an exception, and text
        // then stays empty for readHex to judge.
        regular = std::filesystem::is_regular_file(path, error);
    }
    std::string text;
    if (regular)
        platform::safefs::readWholeFile(path, text);
    const auto result = lisk::readHex(text, image_, [this](uint64_t done, uint64_t total) {
        // Parsing fills the first half of the bar: 300 of 1200 gives 300 * 50 / 1200 = 12, and min
        // holds the result at 50. total must not be 0.
        report_progress(static_cast<uint32_t>(std::min<uint64_t>(done, total) * 50 / total), "Writing",
                        DFU_PHASE_TRANSFER);
    });
    if (!result.ok)
        liskdfu::logInfo(result.reason, "LiskDFU::parse_firmware_file");
    return result.ok;
}

bool LiskDFU::flash_firmware_to_device()
{
    DriverTrace trace("LiskDFU::flash_firmware_to_device");
    if (!init_flash()) {
        liskdfu::logInfo("init_flash failed.", "LiskDFU::flash_firmware_to_device");
        return false;
    }
    const size_t total = image_.records.size();
    for (size_t i = 0; i < total; ++i) {
        // Writing fills the second half: with 200 records the first gives 0 + 50 = 50 and the last
        // 199 * 50 / 200 + 50 = 99. With no records the loop body, and so the division, is not
        // reached.
        report_progress(static_cast<uint32_t>(i * 50 / total + 50), "Writing", DFU_PHASE_TRANSFER);
        const lisk::FlashRecord& record = image_.records[i];
        // The sequence byte wraps, so record 256 is sent as 0 again. The first refused record ends
        // the flashing; none is sent twice.
        if (!write_flash(record, static_cast<uint8_t>(i % 256))) {
            liskdfu::logInfo("write_flash failed at: " + std::to_string(record.address), "LiskDFU::flash_firmware_to_device");
            return false;
        }
    }
    // The count wraps like the sequence: 300 records give 44, the number the next record would
    // have had.
    return finish_flash(static_cast<uint8_t>(total % 256));
}

// The device restarts from its download mode after the finish; only the
// device that comes back (another object than the one that took the flash)
// within the wait for it, and names another version than the archive's,
// read and compared as the manager does when it decides that an update is
// needed, shows the update not done: a restart it missed (a replug in its
// place) leaves the old firmware. It names only its USB release number: a
// component whose type names another version is not judged here. On the
// host road no device with the component's id is listed, only the
// peripheral, which names its own version, not the host's: the update keeps
// its outcome, unconfirmed.
bool LiskDFU::check_version()
{
    const DFUVersionType kind = FlashManager::get_version_type(component.type);
    if (kind != DFU_VERSION_USB)
        return true;
    DriverTrace trace("LiskDFU::check_version");
    // Copied before detach_device clears the member, so the lookup can tell the returned object
    // from this one.
    const Device flashed = device;
    detach_device();
    drivers::VersionReadBack read;
    if (through_host_) {
        read.unconfirmed = "the device is reached through its peripheral, which names only its own version";
        return drivers::deviceRunsArchiveVersion(read, "LiskDFU::check_version");
    }
    // Set before the first pause, so that pause counts against the wait.
    const auto deadline = drivers::steadyNow() + std::chrono::milliseconds(kFindTries * kFindPauseMs);
    // Gives the device time to leave before the first look.
    drivers::sleepMs(kFindPauseMs);
    read = drivers::readBackWithinWait(
        deadline, std::chrono::milliseconds(kFindPauseMs),
        [&] { return device_manager.getReturnedDevice(liskdfu::kVendorId, component.pid, flashed); },
        [&](Device back) {
            keepDevice(back);
            HostCommand command = back.getHostCommand();
            return drivers::readHostVersion(kind, command, device_manager, back, component.version);
        });
    return drivers::deviceRunsArchiveVersion(read, "LiskDFU::check_version");
}

bool LiskDFU::init_flash()
{
    DriverTrace trace("LiskDFU::init_flash");
    const uint32_t length = get_output_report_length();
    if (length == 0) {
        liskdfu::logInfo("Output report length is 0", "LiskDFU::init_flash");
        return false;
    }
    const auto& header = image_.header;
    // The end address is inclusive, hence the - 1: start 0x1000 with length 0x200 ends at 0x11FF.
    return exchange(lisk::initReport(length, header.start, header.start + header.length - 1), "LiskDFU::init_flash");
}

bool LiskDFU::write_flash(const lisk::FlashRecord& record, uint8_t sequence)
{
    DriverTrace trace("LiskDFU::write_flash");
    const uint32_t length = get_output_report_length();
    const auto report = lisk::writeReport(length, sequence, record);
    if (report.empty()) {
        liskdfu::logInfo("buffer is not large enough to hold data", "LiskDFU::write_flash");
        return false;
    }
    return exchange(report, "LiskDFU::write_flash");
}

bool LiskDFU::finish_flash(uint8_t count)
{
    DriverTrace trace("LiskDFU::finish_flash");
    const uint32_t length = get_output_report_length();
    if (length == 0) {
        liskdfu::logInfo("Output report length is 0", "LiskDFU::finish_flash");
        return false;
    }
    return exchange(lisk::finishReport(length, count, image_.header), "LiskDFU::finish_flash");
}

// Sends one report and waits for its one answer. Each failure is logged under the caller's name
// and returned without another try, which makes the caller's flashing stop.
bool LiskDFU::exchange(const std::vector<uint8_t>& report, const char* function)
{
    if (report.empty()) {
        liskdfu::logInfo("Output report too short for the command", function);
        return false;
    }
    // Armed before the write, so an answer that arrives before the write returns is not missed.
    response_.arm();
    if (!write_raw_output(report)) {
        liskdfu::logInfo("write_raw_output failed", function);
        return false;
    }
    if (!response_.waitFor(kAnswerTimeoutMs)) {
        liskdfu::logInfo("Timeout occurred while waiting for a response", function);
        return false;
    }
    const std::vector<uint8_t> answer = response_.reply();
    // Checked first, so accepted is given at least 3 bytes.
    if (answer.size() < 3) {
        liskdfu::logInfo("Response too short: " + std::to_string(answer.size()) + " bytes", function);
        return false;
    }
    if (!lisk::accepted(answer)) {
        liskdfu::logInfo("Received error response from device", function);
        return false;
    }
    return true;
}

} // namespace flashmanager

using flashmanager::LiskDFU;
KRV_REGISTER_DFU_DRIVER(LiskDFU)
