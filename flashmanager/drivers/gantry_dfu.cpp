/*
 * Updates the firmware of one target of a base station, from finding the device to confirming the
 * version it runs afterwards. Start runs startSteps, which checks the file, attaches, brings the
 * device into the mode the target needs, selects the target, writes the image, resets and reads
 * the version back. Each command passes through exchange, which blocks until onReportData delivers
 * a report into the shared reply_. Once attached, a step that fails throws, so later steps can
 * rely on earlier ones. The variants at the end supply just a selector and a mode.
 */
#include "flashmanager/drivers/gantry_dfu.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/gantry_protocol.h"
#include "flashmanager/drivers/host_version_read.h"
#include "flashmanager/drivers/start_barrier.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/manager/flash_manager.h"
#include "platform/safefs/whole_file.h"

namespace flashmanager {

using drivers::DriverTrace;
using namespace drivers::gantry;

namespace {

constexpr uint16_t kVendorId = 0x047F;
constexpr int kReplyTimeoutMs = 15000;
constexpr int kAttachAttempts = 20;
// Twenty attempts with this pause add up to 300 seconds, which is also the length of the reset
// deadline.
constexpr int kAttachPauseMs = 15000;
constexpr int kVersionPauseMs = 1000; // between two reads of the version after the reset
constexpr int kSelectSettleMs = 5000;

// The variants: target selector and whether the update runs in DFU mode.
constexpr uint32_t kDcx = kSelectBaseDcx, kTm4c = kSelectBaseTm4c, kFlash = kSelectBaseFlash,
                   kEeprom = kSelectBaseEeprom;

// The version the base names, through its host command, for what a target
// holds: the USB release number for the DCX, the base version for the TM4C.
// None for the flash: the "hs" component's version is the headset's, which
// the base's reset does not change. None for the EEPROM: its language data
// has no version the host command reads.
DFUVersionType shownVersion(uint32_t target)
{
    switch (target) {
    case kDcx: return DFU_VERSION_USB;
    case kTm4c: return DFU_VERSION_BASE;
    default: return DFU_VERSION_NONE;
    }
}

// Ends the update from any depth of the steps, so the void methods need no result for their
// callers to check.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

void logResponse(uint8_t status, const char* function)
{
    drivers::logDriverInfo("Response: " + to_status_text(status), function);
}

} // namespace

// A dfu_mode of 1 makes startSteps enter DFU mode first, and 0 makes it leave that mode.
GantryDFU::GantryDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder,
                     uint32_t target_selector, uint32_t dfu_mode)
    : DFUBase(std::move(component), std::move(configuration), std::move(extract_folder)),
      target_selector_(target_selector),
      dfu_mode_(dfu_mode)
{
    DriverTrace trace("GantryDFU::GantryDFU");
}

GantryDFU::~GantryDFU()
{
    DriverTrace trace("GantryDFU::~GantryDFU");
    // Ends the subscription while reply_ still exists, so no report is delivered into an object
    // being destroyed.
    events_.end();
}

bool GantryDFU::Start()
{
    DriverTrace trace("GantryDFU::Start");
    return drivers::runStartSteps(*this, "GantryDFU::Start", [this] { return startSteps(); });
}

void GantryDFU::onReportData(std::vector<uint8_t> report, std::wstring)
{
    DriverTrace trace("GantryDFU::onReportData");
    // Wakes the exchange that is waiting for this report.
    reply_.deliver(std::move(report));
}

bool GantryDFU::startSteps()
{
    // Checked before attaching, so a bad file ends the update before any command is sent.
    if (!validate_firmware_file(get_file_path())) {
        report_error("The requested firmware file was not found or is invalid.");
        return false;
    }
    // The operational id is tried first; a device already in DFU mode is found under the second
    // one.
    if (!attach_to_device() && !attach_to_dfu_device()) {
        report_error("Could not attach to Gantry device.");
        return false;
    }
    report_status(FWU_STATUS_STARTED, "Starting device firmware update.");
    // The mode comes from the device's own answer, not from the id it was found under.
    const bool in_dfu = is_in_dfu_mode();
    // The DCX variant (1) on an operational base enters DFU mode, and the TM4C variant (0) on a
    // base in DFU mode leaves it. When the two already agree, nothing is sent.
    if (!in_dfu && dfu_mode_ == 1)
        enter_dfu_mode();
    else if (in_dfu && dfu_mode_ == 0)
        exit_dfu_mode();
    // Selected after the mode switch, because the switch attaches to the device anew and the
    // selection must reach the one that takes the image.
    select_target();
    drivers::sleepMs(kSelectSettleMs);
    read_firmware_file();
    write_firmware();
    reset_device();
    if (!check_version())
        fail("The device does not run the new firmware after the update.");
    report_status(FWU_STATUS_COMPLETED, "Firmware update succeeded.");
    return true;
}

bool GantryDFU::exchange(const std::vector<uint8_t>& packet, std::vector<uint8_t>& reply, uint8_t& status)
{
    // A packet that cannot be handed over leaves this value in place. It also stays after a
    // successful exchange, so callers must take the real status from the reply.
    status = kStatusFailed;
    // Armed before the packet goes out, so that a reply arriving at once is not missed.
    reply_.arm();
    if (host_command_.setData(kSetDataKind, packet) != 0)
        return false;
    if (!reply_.waitFor(kReplyTimeoutMs)) {
        status = kStatusTimedOut;
        return false;
    }
    reply = reply_.reply();
    return true;
}

// With ignore_failure set, a missing reply or a refusal is neither logged nor thrown, though the
// call still waits for the reply until the time-out.
void GantryDFU::send_short_command(uint8_t command, uint8_t sequence, bool ignore_failure)
{
    DriverTrace trace("GantryDFU::send_short_command");
    std::ostringstream text;
    text << "Command: " << to_command_name(command) << ", Sequence: " << unsigned(sequence);
    drivers::logDriverInfo(text, "GantryDFU::send_short_command");
    std::vector<uint8_t> reply;
    uint8_t status = kStatusFailed;
    if (exchange(to_vector(command, sequence, 0, 0, {}), reply, status))
        status = short_status(reply);
    if (!ignore_failure && status != kStatusCompleted) {
        logResponse(status, "GantryDFU::send_short_command");
        fail(to_status_text(status));
    }
}

// Returns the first data byte of the reply, or 0 when it carries none. Any status but completed
// throws.
uint8_t GantryDFU::send_long_command(uint8_t command, uint8_t sequence, uint32_t address, uint8_t length,
                                     const std::vector<uint8_t>& data)
{
    DriverTrace trace("GantryDFU::send_long_command");
    std::ostringstream text;
    text << "Command: " << to_command_name(command) << ", Sequence: " << unsigned(sequence) << ", Address: "
         << std::hex << address << std::dec << ", Length: " << unsigned(length);
    drivers::logDriverInfo(text, "GantryDFU::send_long_command");
    std::vector<uint8_t> bytes;
    uint8_t status = kStatusFailed;
    Reply reply;
    if (exchange(to_vector(command, sequence, address, length, data), bytes, status)) {
        reply = to_structure(bytes);
        status = reply.status;
    }
    if (status != kStatusCompleted) {
        logResponse(status, "GantryDFU::send_long_command");
        fail(to_status_text(status));
    }
    return reply.data.empty() ? 0 : reply.data.front();
}

bool GantryDFU::attach(uint16_t vendor, uint16_t product)
{
    // Passing sent_away_ lets the manager tell a device that has come back from the object that
    // was told to leave.
    device = device_manager.getReturnedDevice(vendor, product, sent_away_);
    if (device.empty())
        return false;
    DeviceEvents events = device.getDeviceEvents();
    if (!events.device())
        return false;
    host_command_ = device.getHostCommand();
    if (!host_command_.get())
        return false;
    // Cleared only once the attach has fully succeeded, so that a failed attempt keeps the old
    // object excluded from the next one.
    sent_away_ = Device();
    events_.begin(std::move(events), this);
    return true;
}

bool GantryDFU::attach_to_device()
{
    DriverTrace trace("GantryDFU::attach_to_device");
    return attach(kVendorId, component.pid);
}

bool GantryDFU::attach_to_dfu_device()
{
    DriverTrace trace("GantryDFU::attach_to_dfu_device");
    return attach(configuration.corrupt.vid, configuration.corrupt.pid);
}

void GantryDFU::detach_from_device()
{
    DriverTrace trace("GantryDFU::detach_from_device");
    events_.end();
    host_command_ = HostCommand();
    device = Device();
}

bool GantryDFU::attach_to_device_wait()
{
    DriverTrace trace("GantryDFU::attach_to_device_wait");
    for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
        // Pauses before the first attempt too, which gives the device time to leave and restart.
        drivers::sleepMs(kAttachPauseMs);
        if (attach_to_device())
            return true;
    }
    return false;
}

void GantryDFU::enter_dfu_mode()
{
    DriverTrace trace("GantryDFU::enter_dfu_mode");
    // A device already under the DFU id gets no command even if it reports operational mode. It is
    // just released and attached again, and sent_away_ stays empty so the same object may be
    // taken.
    if (device.getProductID() != configuration.corrupt.pid) {
        sent_away_ = device;
        send_short_command(kEnterDfu, 0, true);
    }
    detach_from_device();
    if (!attach_to_dfu_device_wait())
        fail("Gantry device did not enter DFU mode.");
}

bool GantryDFU::attach_to_dfu_device_wait()
{
    DriverTrace trace("GantryDFU::attach_to_dfu_device_wait");
    for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
        // Tried before any pause, so a device already listed under its DFU id is taken without
        // delay.
        if (attach_to_dfu_device())
            return true;
        drivers::sleepMs(kAttachPauseMs);
    }
    return false;
}

void GantryDFU::exit_dfu_mode()
{
    DriverTrace trace("GantryDFU::exit_dfu_mode");
    // Remembered before the command, since a successful attach replaces device.
    sent_away_ = device;
    send_short_command(kExitDfu, 0, false);
    if (!attach_to_device_wait())
        fail("Gantry device did not exit DFU mode.");
}

bool GantryDFU::is_in_dfu_mode()
{
    DriverTrace trace("GantryDFU::is_in_dfu_mode");
    // Only a first data byte of 1 means DFU mode; a completed reply without data counts as
    // operational.
    const bool dfu = send_long_command(kGetInfo, 0, 0, 0, {}) == 1;
    drivers::logDriverInfo(std::string("Gantry device mode: ") + (dfu ? "dfu" : "operational"),
                           "GantryDFU::is_in_dfu_mode");
    return dfu;
}

void GantryDFU::select_target()
{
    DriverTrace trace("GantryDFU::select_target");
    // The selector is itself the command byte, so selecting a target needs no address or data.
    send_short_command(static_cast<uint8_t>(target_selector_), 0, false);
}

void GantryDFU::read_firmware_file()
{
    DriverTrace trace("GantryDFU::read_firmware_file");
    if (!platform::safefs::readWholeFile(get_file_path(), image_))
        fail("Unable to read Gantry firmware file.");
}

void GantryDFU::write_firmware()
{
    DriverTrace trace("GantryDFU::write_firmware");
    // Sent with sequence 0. The numbered commands start at 1 with the first write and continue
    // through the MD5 check and the reset.
    send_short_command(kInitDfu, 0, false);
    const size_t total = image_.size();
    // An empty image skips the loop, and with it the division by total, and goes straight to the
    // MD5 check.
    for (size_t sent = 0; sent < total;) {
        size_t length = std::min(total - sent, kMaxData);
        // Full-sized and zeroed for each write, so a short last block is followed by zeros and not
        // by bytes of the block before.
        std::vector<uint8_t> block(kMaxData, 0);
        std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(sent), length, block.begin());
        // For 33 bytes, the first write carries 32 at address 0. The second has one byte left,
        // rounded up to 2, at address 32.
        if (length % 2 != 0) {
            drivers::logDriverInfo("Odd number of bytes found!", "GantryDFU::write_firmware");
            ++length; // the block's zero after the last image byte
        }
        send_long_command(kWrite, nextSequence(), static_cast<uint32_t>(sent), static_cast<uint8_t>(length), block);
        sent += length;
        // Padding can push sent past the image, so it is capped: with 33 bytes, 32 * 100 / 33
        // gives 96, then 34 is cut to 33 and gives 100. The 64-bit product cannot overflow for a
        // large image.
        const auto percent = static_cast<uint32_t>(static_cast<uint64_t>(std::min(sent, total)) * 100 / total);
        report_progress(percent, "Writing", DFU_PHASE_TRANSFER);
    }
    send_short_command(kCheckMd5, nextSequence(), false);
}

void GantryDFU::reset_device()
{
    DriverTrace trace("GantryDFU::reset_device");
    sent_away_ = device;
    // Set before the command, so waiting for the reply, attaching and reading the version all draw
    // on the same 300 seconds.
    reset_deadline_ = drivers::steadyNow() + std::chrono::milliseconds(kAttachAttempts * kAttachPauseMs);
    send_short_command(kResetDfu, nextSequence(), false);
    detach_from_device();
    if (!attach_to_device_wait())
        fail("Gantry device did not reset.");
}

// The base back from the reset names its version, read and compared as the
// manager does when it decides that an update is needed; the reset it missed
// (a replug in its place) leaves the old one. Its base version may come only
// with its version report, and in the host command's own form: the read
// waits for it, looking the base up again each second while the wait for it
// lasts. A component whose type names a version the target's update does
// not show is not judged here.
bool GantryDFU::check_version()
{
    const DFUVersionType kind = FlashManager::get_version_type(component.type);
    // Both must agree: a "base" component on the TM4C target is judged, while flash and EEPROM
    // updates pass here whatever their type.
    if (kind == DFU_VERSION_NONE || kind != shownVersion(target_selector_))
        return true;
    DriverTrace trace("GantryDFU::check_version");
    const auto lookUp = [&] {
        // Keeps the attached device while it is still present; one that has left is released and
        // looked up again.
        if (!device.empty() && !device_manager.hasLeft(device))
            return device;
        detach_from_device();
        return attach(kVendorId, component.pid) ? device : Device();
    };
    const auto read = [&](Device back) {
        HostCommand command = back.getHostCommand();
        return drivers::readHostVersion(kind, command, device_manager, back, component.version);
    };
    // The comparison ignores how the version is written: an archive's "122" matches a base that
    // names "0122" or "1.2.2".
    return drivers::deviceRunsArchiveVersion(
        drivers::readBackWithinWait(reset_deadline_, std::chrono::milliseconds(kVersionPauseMs), lookUp, read),
        "GantryDFU::check_version");
}

// The one variant that updates in DFU mode.
GantryDCXDFU::GantryDCXDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder)
    : GantryDFU(std::move(component), std::move(configuration), std::move(extract_folder), kDcx, 1)
{
    DriverTrace trace("GantryDCXDFU::GantryDCXDFU");
}
GantryDCXDFU::~GantryDCXDFU() { DriverTrace trace("GantryDCXDFU::~GantryDCXDFU"); }

GantryTM4CDFU::GantryTM4CDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder)
    : GantryDFU(std::move(component), std::move(configuration), std::move(extract_folder), kTm4c, 0)
{
    DriverTrace trace("GantryTM4CDFU::GantryTM4CDFU");
}
GantryTM4CDFU::~GantryTM4CDFU() { DriverTrace trace("GantryTM4CDFU::~GantryTM4CDFU"); }

GantryFlashDFU::GantryFlashDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder)
    : GantryDFU(std::move(component), std::move(configuration), std::move(extract_folder), kFlash, 0)
{
    DriverTrace trace("GantryFlashDFU::GantryFlashDFU");
}
GantryFlashDFU::~GantryFlashDFU() { DriverTrace trace("GantryFlashDFU::~GantryFlashDFU"); }

// Its version cannot be read back, so success rests on the MD5 check and the return after the
// reset.
GantryEEPROMDFU::GantryEEPROMDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder)
    : GantryDFU(std::move(component), std::move(configuration), std::move(extract_folder), kEeprom, 0)
{
    DriverTrace trace("GantryEEPROMDFU::GantryEEPROMDFU");
}
GantryEEPROMDFU::~GantryEEPROMDFU() { DriverTrace trace("GantryEEPROMDFU::~GantryEEPROMDFU"); }

} // namespace flashmanager

using flashmanager::GantryDCXDFU;
using flashmanager::GantryEEPROMDFU;
using flashmanager::GantryFlashDFU;
using flashmanager::GantryTM4CDFU;
// Registration lets a driver be chosen by its class name.
KRV_REGISTER_DFU_DRIVER(GantryDCXDFU)
KRV_REGISTER_DFU_DRIVER(GantryTM4CDFU)
KRV_REGISTER_DFU_DRIVER(GantryEEPROMDFU)
KRV_REGISTER_DFU_DRIVER(GantryFlashDFU)
