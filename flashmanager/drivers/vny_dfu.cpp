/*
 * Updates a device through input and output reports. Start runs startSteps, which loads the file,
 * searches for the device under its corrupt ids, downloads, resets, waits for the return and
 * checks the version. The download is a state machine: downloadLoop acts on the state last
 * reported, and the step it runs yields the next one. The steps share the read position and the
 * flags for the last block and the end marker. Failed reports and bad states travel as exceptions
 * up to write_device_firmware, which turns them into false.
 */
#include "flashmanager/drivers/vny_dfu.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "flashmanager/client/host_command.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/firmware_file_seam.h"
#include "flashmanager/drivers/host_version_read.h"
#include "flashmanager/drivers/start_barrier.h"
#include "flashmanager/drivers/vny_reports.h"
#include "flashmanager/manager/dfu_texts.h"

namespace flashmanager {

using drivers::DriverTrace;

namespace vny {

constexpr uint16_t kVendorId = 0x047F;
constexpr int kOutputReport = 1;
constexpr int kInputReport = 0;
constexpr size_t kInputBufferSize = 256;
constexpr uint32_t kBlockSize = 2048;
constexpr int kFindTries = 60;
constexpr int kFindPauseMs = 1000;
constexpr int kSettleMs = 5000;
// Twelve passes of 5000 ms make a wait of one minute for the device to return.
constexpr int kReturnPasses = 12;
constexpr int kReturnPauseMs = 5000;

// Report ids, placed in byte 0. The block report is written; the other four are read, the reset
// included.
enum : uint8_t { kStatusReport = 1, kStateReport = 2, kBeforeBlockReport = 4, kBlockReport = 8, kResetReport = 9 };
// The numbers are the bState values of the USB DFU specification.
enum : uint8_t { dfuIDLE = 2, dfuDNLOAD_SYNC = 3, dfuDNBUSY = 4, dfuDNLOAD_IDLE = 5, dfuMANIFEST_SYNC = 6 };

// The log names states through the update manager's table of DFU states.
std::string stateName(uint8_t state) { return dfuStateText(state); }

void logInfo(const std::string& text, const char* function) { drivers::logDriverInfo(text, function); }

} // namespace vny

VnyDFU::VnyDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder)
    : DFUBase(std::move(component), std::move(configuration), std::move(extract_folder))
{
    DriverTrace trace("VnyDFU::VnyDFU");
}

VnyDFU::~VnyDFU() { DriverTrace trace("VnyDFU::~VnyDFU"); }

bool VnyDFU::Start()
{
    DriverTrace trace("VnyDFU::Start");
    return drivers::runStartSteps(*this, "VnyDFU::Start", [this] { return startSteps(); });
}

bool VnyDFU::startSteps()
{
    if (!validate_firmware_file(get_file_path())) {
        report_error("Unable to validate the firmware file.");
        return false;
    }
    if (!read_firmware_file()) {
        report_error("Failed to read firmware file.");
        return false;
    }
    // A device found under component.pid is passed to corrupt_device() first. Finding none is no
    // error: the search below still runs, so a device already under the corrupt ids can be
    // updated.
    if (attach_device(component.pid))
        corrupt_device();
    report_status(FWU_STATUS_STARTED, "Starting device firmware update.");
    bool found = false;
    {
        DriverTrace trace("VnyDFU::find_vendor_device_wait");
        for (int attempt = 0; attempt < vny::kFindTries && !found; ++attempt) {
            found = find_vendor_device(configuration.corrupt.vid, configuration.corrupt.pid);
            // Pauses after each miss, so the search lasts about a minute at most, 60 tries one
            // second apart, plus the time of the look-ups.
            if (!found)
                drivers::sleepMs(vny::kFindPauseMs);
        }
    }
    if (!found) {
        report_error("Cannot find normal or corrupted device.");
        return false;
    }
    if (!update_device()) {
        report_error("Error occurred while updating device.");
        return false;
    }
    if (!check_device_version()) {
        report_error("The device does not run the new firmware after the update.");
        return false;
    }
    report_status(FWU_STATUS_COMPLETED, "Firmware update succeeded.");
    return true;
}

// An empty file is refused: it would leave nothing to send but padding.
bool VnyDFU::read_firmware_file()
{
    DriverTrace trace("VnyDFU::read_firmware_file");
    // With an error_code, file_size reports a missing file through `error` instead of throwing.
    std::error_code error;
    const auto size = std::filesystem::file_size(get_file_path(), error);
    std::ifstream in(get_file_path(), std::ios::binary);
    // Refusing size 0 also protects downloadLoop, which divides by the firmware size.
    if (error || !in || size == 0)
        return false;
    drivers::firmwareFileSized();
    firmware_.assign(static_cast<size_t>(size), 0);
    in.read(reinterpret_cast<char*>(firmware_.data()), static_cast<std::streamsize>(firmware_.size()));
    // A file that shrank after it was measured gives fewer bytes than asked, and the update stops
    // before the device is touched.
    return static_cast<size_t>(in.gcount()) == firmware_.size();
}

// Fills device, attributes, output usage and input usage in that order and stops at the first that
// is missing. Members set before the failure keep their new values, so callers must go by the
// result.
bool VnyDFU::keepDevice(Device found)
{
    device = found;
    if (device.empty())
        return false;
    device_attributes = device.getDeviceAttributes();
    if (!device_attributes.get())
        return false;
    output_usage_ = device_attributes.GetDeviceUsage(vny::kOutputReport);
    if (output_usage_.empty())
        return false;
    input_usage_ = device_attributes.GetDeviceUsage(vny::kInputReport);
    return !input_usage_.empty();
}

bool VnyDFU::attach_device(uint16_t product_id)
{
    DriverTrace trace("VnyDFU::attach_device");
    return keepDevice(device_manager.getDevice(vny::kVendorId, product_id));
}

// Leaves both usages empty, so until the next attach write_output and read_input throw instead of
// using handles of the device that was reset.
void VnyDFU::detach_device()
{
    DriverTrace trace("VnyDFU::detach_device");
    device_attributes = DeviceAttributes();
    output_usage_ = DeviceUsage();
    input_usage_ = DeviceUsage();
    device = Device();
}

bool VnyDFU::find_vendor_device(uint16_t vendor_id, uint16_t product_id)
{
    DriverTrace trace("VnyDFU::find_vendor_device");
    std::vector<Device> found = device_manager.getDevices(vendor_id, product_id);
    // Exactly one match is required: with two devices under these ids the choice would be
    // arbitrary, so startSteps goes on looking.
    if (found.size() != 1)
        return false;
    return keepDevice(found.front());
}

bool VnyDFU::update_device()
{
    DriverTrace trace("VnyDFU::update_device");
    if (!write_device_firmware())
        return false;
    drivers::sleepMs(vny::kSettleMs);
    {
        DriverTrace reset("VnyDFU::reset_device");
        std::vector<uint8_t> buffer(vny::kInputBufferSize, 0);
        buffer[0] = vny::kResetReport;
        // The reset is triggered by reading its report. The result is not examined; whether the
        // device comes back decides.
        if (!input_usage_.empty())
            input_usage_.ReadInput(buffer);
    }
    detach_device();
    DriverTrace wait("VnyDFU::attach_device_wait");
    // Kept in a member because check_device_version uses the rest of the same minute if the device
    // leaves again.
    return_deadline_ = drivers::steadyNow() + std::chrono::milliseconds(vny::kReturnPasses * vny::kReturnPauseMs);
    for (int pass = 0; pass < vny::kReturnPasses; ++pass) {
        vny::logInfo("wait for device, pass #" + std::to_string(pass), "VnyDFU::attach_device_wait");
        // The pause precedes the look-up, which gives the device five seconds to leave before the
        // first attempt to attach.
        drivers::sleepMs(vny::kReturnPauseMs);
        if (attach_device(component.pid))
            return true;
    }
    return false;
}

// Only the release number the device names once back from the reset decides
// against the update: a device that booted its old image names the old one.
// One that left again before it answered is looked for again while the wait
// for it lasts (its object still holds the number it had when it came, so a
// departure is looked at after the read), and the object back is read.
bool VnyDFU::check_device_version()
{
    static const char* const kName = "VnyDFU::check_device_version";
    DriverTrace trace(kName);
    // Keeps the current device while it is still present, otherwise attaches anew; an empty Device
    // means that none was found.
    const auto lookUp = [&] {
        if (!device.empty() && !device_manager.hasLeft(device))
            return device;
        return attach_device(component.pid) ? device : Device();
    };
    const auto read = [&](Device back) {
        HostCommand command = back.getHostCommand();
        return drivers::readHostVersion(DFU_VERSION_USB, command, device_manager, back, component.version);
    };
    return drivers::deviceRunsArchiveVersion(
        drivers::readBackWithinWait(return_deadline_, std::chrono::milliseconds(vny::kReturnPauseMs), lookUp, read),
        kName);
}

bool VnyDFU::write_device_firmware()
{
    DriverTrace trace("VnyDFU::write_device_firmware");
    try {
        downloadLoop();
        return true;
    } catch (const write_output_failed&) {
        // The three handlers differ just in their log line. An exception of another type is not
        // caught here and passes to the caller.
        vny::logInfo("Could not write to device.", "VnyDFU::write_device_firmware");
    } catch (const read_input_failed&) {
        vny::logInfo("Could not read from device.", "VnyDFU::write_device_firmware");
    } catch (const firmware_update_failed&) {
        vny::logInfo("Firmware update failed.", "VnyDFU::write_device_firmware");
    }
    return false;
}

// The DFU download states as the device reports them, until manifestation.
// A state outside vny::dfuIDLE..dfuMANIFEST-SYNC, or a device that stays in
// dfuDNLOAD-SYNC/vny::dfuDNBUSY without taking a block, ends the download.
uint8_t VnyDFU::downloadLoop()
{
    std::vector<uint8_t> buffer(vny::kInputBufferSize, 0);
    uint8_t state = 0;
    {
        DriverTrace trace("VnyDFU::handle_startup");
        state = readReport(vny::kStateReport, buffer);
    }
    // The stall clock starts here and restarts with each block in sendNextBlock, so state changes
    // alone do not extend the limit.
    last_block_at_ = drivers::steadyNow();
    for (;;) {
        // Widened to 64 bits because position times 100 exceeds 32 bits from about 43 MB on.
        // Position 50000 of 200000 gives 25 percent.
        const auto percent = static_cast<uint32_t>(static_cast<uint64_t>(read_position_) * 100 / firmware_.size());
        report_progress(percent, "Writing", DFU_PHASE_TRANSFER);
        vny::logInfo("device state = " + vny::stateName(state), "VnyDFU::write_device_firmware");
        if ((state == vny::dfuDNLOAD_SYNC || state == vny::dfuDNBUSY) && drivers::steadyNow() - last_block_at_ >= kStalledLimit)
            throw firmware_update_failed();
        switch (state) {
        case vny::dfuIDLE:
            state = handle_dfu_idle();
            break;
        // The status report supplies the next state as well as the poll timeout, which is stored
        // for the busy state to sleep on.
        case vny::dfuDNLOAD_SYNC: {
            DriverTrace trace("VnyDFU::handle_dfu_download_sync");
            readReport(vny::kStatusReport, buffer);
            const drivers::vny::DfuStatus status = drivers::vny::read_status(buffer);
            poll_timeout_ = status.pollTimeoutMs;
            vny::logInfo("timeout = " + std::to_string(poll_timeout_), "VnyDFU::handle_dfu_download_sync");
            state = status.nextState;
            break;
        }
        case vny::dfuDNBUSY: {
            DriverTrace trace("VnyDFU::handle_dfu_download_busy");
            // One millisecond more than the device asked for, so a timeout of 0 still pauses
            // between two state reads.
            drivers::sleepMs(static_cast<int64_t>(poll_timeout_) + 1);
            state = readReport(vny::kStateReport, buffer);
            break;
        }
        case vny::dfuDNLOAD_IDLE:
            state = handle_dfu_download_idle();
            break;
        // Returns normally when the manifest status is 0; any other status throws inside the
        // handler.
        case vny::dfuMANIFEST_SYNC:
            handle_dfu_manifest_sync();
            return state;
        default:
            throw firmware_update_failed();
        }
    }
}

// vny::dfuIDLE takes its block the way dfuDNLOAD-IDLE does, so a file shorter
// than one block is sent once, padded, and never read past its end.
uint8_t VnyDFU::handle_dfu_idle()
{
    DriverTrace trace("VnyDFU::handle_dfu_idle");
    std::vector<uint8_t> buffer(vny::kInputBufferSize, 0);
    readReport(vny::kBeforeBlockReport, buffer);
    sendNextBlock();
    return readReport(vny::kStateReport, buffer);
}

uint8_t VnyDFU::handle_dfu_download_idle()
{
    DriverTrace trace("VnyDFU::handle_dfu_download_idle");
    std::vector<uint8_t> buffer(vny::kInputBufferSize, 0);
    readReport(vny::kBeforeBlockReport, buffer);
    // Reaching this state again after the marker means the device has taken it, so the loop moves
    // on to manifestation without another write.
    if (end_marker_sent_)
        return vny::dfuMANIFEST_SYNC;
    // A file of 5000 bytes goes out as 2048, 2048 and 904 bytes, the last one padded; the next
    // pass through this state sends the end marker.
    if (!last_block_sent_) {
        sendNextBlock();
    } else {
        // The marker is as long as a data block, 2052 bytes, and differs in its header: FF 00 00
        // after the report id, where get_data puts 00 00 00.
        std::vector<uint8_t> end(4 + vny::kBlockSize, 0xFF);
        end[0] = vny::kBlockReport;
        end[1] = 0xFF;
        end[2] = 0x00;
        end[3] = 0x00;
        write_output(end);
        end_marker_sent_ = true;
    }
    return readReport(vny::kStateReport, buffer);
}

void VnyDFU::sendNextBlock()
{
    const uint32_t left = static_cast<uint32_t>(firmware_.size()) - read_position_;
    const uint32_t n = std::min(left, vny::kBlockSize);
    write_output(get_data(read_position_, n));
    // Advanced after the write, so a write that throws leaves the position and the progress at the
    // last block sent.
    read_position_ += n;
    last_block_at_ = drivers::steadyNow();
    // A file of exactly 4096 bytes sets the flag with its second block, and no empty block
    // follows.
    if (n == left)
        last_block_sent_ = true;
}

void VnyDFU::handle_dfu_manifest_sync()
{
    DriverTrace trace("VnyDFU::handle_dfu_manifest_sync");
    std::vector<uint8_t> buffer(vny::kInputBufferSize, 0);
    readReport(vny::kStatusReport, buffer);
    const uint8_t status = drivers::vny::read_status(buffer).status;
    vny::logInfo("next device state = " + vny::stateName(status), "VnyDFU::handle_dfu_manifest_sync");
    if (status != 0)
        throw firmware_update_failed();
}

void VnyDFU::write_output(const std::vector<uint8_t>& block)
{
    DriverTrace trace("VnyDFU::write_output");
    if (output_usage_.empty() || !output_usage_.WriteReport(block))
        throw write_output_failed();
}

void VnyDFU::read_input(std::vector<uint8_t>& buffer)
{
    DriverTrace trace("VnyDFU::read_input");
    if (input_usage_.empty() || !input_usage_.ReadInput(buffer))
        throw read_input_failed();
}

// Reads an input report into the 256-byte buffer; its byte 1.
uint8_t VnyDFU::readReport(uint8_t report_id, std::vector<uint8_t>& buffer)
{
    // The buffer is reused between reads; clearing it keeps bytes of an earlier report from being
    // taken for this one's.
    std::fill(buffer.begin(), buffer.end(), uint8_t(0));
    buffer[0] = report_id;
    read_input(buffer);
    return drivers::vny::read_state(buffer);
}

std::vector<uint8_t> VnyDFU::get_data(uint32_t position, uint32_t count)
{
    DriverTrace trace("VnyDFU::get_data");
    std::vector<uint8_t> block = {vny::kBlockReport, 0x00, 0x00, 0x00};
    // Both clamps keep the iterators inside the firmware: a position at the end gives no data
    // bytes, and the block is then all padding after its header.
    const size_t from = std::min<size_t>(position, firmware_.size());
    const size_t n = std::min<size_t>(count, firmware_.size() - from);
    block.insert(block.end(), firmware_.begin() + from, firmware_.begin() + from + n);
    // Pads a short block with 0xFF, so every block has the same length: a 4-byte header and 2048
    // bytes.
    block.resize(4 + vny::kBlockSize, 0xFF);
    return block;
}

} // namespace flashmanager

using flashmanager::VnyDFU;
KRV_REGISTER_DFU_DRIVER(VnyDFU)
