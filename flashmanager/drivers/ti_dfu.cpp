/*
 * Updates a device's firmware over a vendor HID pipe, with startSteps fixing the order: check the
 * file, attach, switch modes, write, reset, find the device again and compare versions. Each
 * exchange builds output_report_, arms reply_, sends, and then waits; the device's answer comes in
 * through onReportBytes, which delivers it to reply_. The answer is judged against output_report_,
 * so that buffer must stay as sent until the verdict. pipeReportsReady sizes the buffers and finds
 * the report ids, so it has to run before the first command. The version read at the end shares
 * the deadline set when the wait for the device began.
 */
#include "flashmanager/drivers/ti_dfu.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>

#include "devicecore/commands/base_host_command2.h"
#include "flashmanager/client/host_command.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/firmware_file_seam.h"
#include "flashmanager/drivers/host_version_read.h"
#include "flashmanager/drivers/start_barrier.h"
#include "flashmanager/drivers/ti_image_header.h"
#include "flashmanager/drivers/ti_reply.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/drivers/wirepath_transfer_driver.h"
#include "platform/text/control_escape.h"

namespace flashmanager {

using drivers::DriverTrace;

namespace {

constexpr uint16_t kVendorId = 0x047F;
constexpr uint16_t kPipePage = 0xFFA2;
constexpr uint16_t kPipeUsage = 0x30;
constexpr int kInputUsage = 0;
constexpr int kOutputUsage = 1;
constexpr size_t kPacketOverhead = 8; // id, command, sequence, n, address
// Under this the output report holds no two data bytes; a reply needs its
// response code in byte 3.
constexpr size_t kMinOutputReport = 10;
constexpr size_t kMinInputReport = 4;
constexpr int32_t kPacketTimeoutMs = 5000;
constexpr int64_t kRestartSettleMs = 10000;
constexpr int kReattachTries = 12;
constexpr int64_t kReattachPauseMs = 5000;
constexpr int64_t kVersionSettleMs = 5000;
constexpr uint16_t kLegacyPid = 0x0410;
constexpr uint16_t kDefaultLanguage = 0x0409;

enum : uint8_t { kEnterDfu = 0x91, kExitDfu = 0x92, kInitDfu = 0x94, kResetTI = 0x97, kWriteVerify = 0x99 };

// The commands the driver sends, each with how its exchange is judged and
// what is logged when it fails.
struct CommandStep {
    uint8_t command;
    const char* function;
    int32_t timeoutMs; // 0: the reply is not awaited
    // When false, send_command reports success whatever became of the write or the reply.
    bool countFailures;
    bool checkSequence;
    // Null where no failure line is wanted: the reset step can't fail, since its failures are not
    // counted.
    const char* failure;
};

const CommandStep kSteps[] = {
    {kExitDfu, "TIDFU::exit_dfu", 30000, true, false, "Exit DFU failed"},
    {kEnterDfu, "TIDFU::enter_dfu", 30000, true, true, "Enter DFU failed"},
    {kInitDfu, "TIDFU::init_dfu", 30000, true, true, "Init DFU failed"},
    {kResetTI, "TIDFU::reset_device", 0, false, false, nullptr},
};

const CommandStep& step(uint8_t command)
{
    for (const CommandStep& s : kSteps)
        if (s.command == command)
            return s;
    // The commands passed by this file are all in the table. Another one would be sent under its
    // own command byte but with the timeout and checks of the exit step.
    return kSteps[0];
}

// Component types and the version kinds the device is asked for.
struct VersionKind {
    const char* type;
    int kind;
};
const VersionKind kVersionKinds[] = {{"usb", 1}, {"bootloader", 2}, {"tuning", 3}, {"tuningpackage", 5}, {"lang", 6}};

// Gives lower-case digits without prefix or leading zeros: 0x0123 becomes "123" and 0x012A becomes
// "12a". The version check depends on this form.
std::string hexText(uint32_t value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

void logError(const std::string& text, const char* function)
{
    std::ostringstream stream;
    stream << text;
    drivers::LogErrorStream(stream, function);
}

void dump_buffer(const char* prefix, const std::vector<uint8_t>& bytes, const char* function)
{
    std::ostringstream text;
    text << prefix << std::hex << std::setfill('0');
    // The cast to unsigned makes the byte print as a number, not as a character. The width holds
    // for one item only and is set again each time, while hex and the zero fill persist.
    for (uint8_t b : bytes)
        text << std::setw(2) << unsigned(b) << ' ';
    drivers::logDriverInfo(text, function);
}

// A text of decimal digits only, read whole: nothing for an empty text, a
// sign, white space, any other character, or a value beyond 64 bits.
std::optional<uint64_t> decimalOf(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before the multiplication, as an overflow could not be seen afterwards. With
        // value 1844674407370955161, the digit 5 still fits and gives the 64-bit maximum, while
        // the digit 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

const char* TIDFU::commandName(uint8_t command) { return drivers::ti::command_name(command); }

const char* TIDFU::responseName(uint8_t code) { return drivers::ti::response_name(code); }

TIDFU::TIDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder)
    : DFUBase(std::move(component), std::move(configuration), std::move(extract_folder))
{
    DriverTrace trace("TIDFU::TIDFU");
}

TIDFU::~TIDFU()
{
    DriverTrace trace("TIDFU::~TIDFU");
    // Ended while the whole object still exists, because a delivery in progress uses reply_ and
    // the pipe's report id.
    events_.end();
}

bool TIDFU::Start()
{
    DriverTrace trace("TIDFU::Start");
    return drivers::runStartSteps(*this, "TIDFU::Start", [this] { return startSteps(); });
}

bool TIDFU::startSteps()
{
    // The file is checked and read into memory before any device is looked for, so a bad image
    // ends the update with the device untouched.
    if (!validate_firmware_file(get_file_path())) {
        report_error("The requested firmware file was not found or is invalid.");
        return false;
    }
    if (!process_firmware_file()) {
        report_error("Process firmware file failed.");
        return false;
    }
    if (!attach_device(component.pid)) {
        report_error("Could not attach to device.");
        return false;
    }
    if (is_legacy_device()) {
        report_error("Device doesn't support DFU");
        return false;
    }
    // Reported only once a device that can be updated is attached; the earlier failures report an
    // error without a start.
    report_status(FWU_STATUS_STARTED, "Starting device firmware update.");
    if (!switch_to_dfu_mode()) {
        detach_device();
        report_error("Failed to switch to DFU mode.");
        return false;
    }
    if (!write_firmware()) {
        detach_device();
        report_error("Write firmware failed.");
        return false;
    }
    // There is no result to test: what shows that the reset worked is that the device is found
    // again below.
    reset_device();
    if (!wait_and_attach_device(get_post_update_pid())) {
        report_error("Device failed to be restored after DFU");
        return false;
    }
    // Asked again because the device object is a new one by now, possibly under another product
    // id.
    if (is_legacy_device()) {
        report_error("Device doesn't support DFU");
        detach_device();
        return false;
    }
    // Gives the restarted device time before it is asked for its version. These 5 s count against
    // restore_deadline_, which is already running.
    drivers::sleepMs(kVersionSettleMs);
    if (!check_component_version()) {
        report_error("Version check failed");
        return false;
    }
    detach_device();
    report_status(FWU_STATUS_COMPLETED, "Firmware update succeeded.");
    return true;
}

bool TIDFU::process_firmware_file()
{
    DriverTrace trace("TIDFU::process_firmware_file");
    if (!read_dfu_file()) {
        logError("DFU file can't be read", "TIDFU::process_firmware_file");
        return false;
    }
    if (!verify_image_header()) {
        logError("Image header is invalid", "TIDFU::process_firmware_file");
        return false;
    }
    return true;
}

bool TIDFU::read_dfu_file()
{
    DriverTrace trace("TIDFU::read_dfu_file");
    std::error_code error;
    const auto size = std::filesystem::file_size(get_file_path(), error);
    std::ifstream in(get_file_path(), std::ios::binary);
    // When file_size fails, size holds no usable length, so the error has to be tested before the
    // buffer is sized from it.
    if (error || !in.good())
        return false;
    drivers::firmwareFileSized();
    dfu_file_.assign(static_cast<size_t>(size), 0);
    in.read(reinterpret_cast<char*>(dfu_file_.data()), static_cast<std::streamsize>(dfu_file_.size()));
    // A file that became shorter after it was sized gives fewer bytes than asked for and is
    // refused. One that grew is read only up to the size found before.
    return static_cast<size_t>(in.gcount()) == dfu_file_.size();
}

bool TIDFU::verify_image_header()
{
    DriverTrace trace("TIDFU::verify_image_header");
    // This has to pass before the versions are logged below, since they are read at fixed offsets
    // into the file.
    if (!drivers::ti::read_image_header(dfu_file_)) {
        logError("DFU file size is incorrect", "TIDFU::verify_image_header");
        return false;
    }
    std::ostringstream text;
    text << "Image header info: majorVersion: 0x" << std::hex
         << get_32bit_value_by_index(drivers::ti::kMajorVersionOffset)
         << " minorVersion: 0x" << get_32bit_value_by_index(drivers::ti::kMinorVersionOffset);
    drivers::logDriverInfo(text, "TIDFU::verify_image_header");
    return true;
}

uint32_t TIDFU::get_32bit_value_by_index(size_t index) const
{
    DriverTrace trace("TIDFU::get_32bit_value_by_index");
    return drivers::ti::be32_at(dfu_file_, index);
}

bool TIDFU::attach_device(uint16_t product_id)
{
    DriverTrace trace("TIDFU::attach_device");
    // sent_away_ is empty on the first attach. After a reset it is the object that was told to
    // restart, which lets the lookup tell it from the device that is back.
    Device found = device_manager.getReturnedDevice(kVendorId, product_id, sent_away_);
    if (found.empty())
        return false;
    DeviceEvents events = found.getDeviceEvents();
    if (!events.device())
        return false;
    // The members change only after both tests have passed. A failed try leaves device and
    // sent_away_ as they were, so wait_and_attach_device can simply repeat the call.
    device = found;
    sent_away_ = Device();
    events_.begin(std::move(events), this);
    return true;
}

// May be called with no device attached, as the version check does when it looks for a device that
// has left.
void TIDFU::detach_device()
{
    DriverTrace trace("TIDFU::detach_device");
    // The attributes are left as they are: the next attach reads them anew.
    events_.end();
    if (!device.empty())
        device = Device();
}

bool TIDFU::is_legacy_device()
{
    DriverTrace trace("TIDFU::is_legacy_device");
    // The product id alone does not decide: a device with this id is refused only if it also
    // reports usage page 0x000C and has the button usage asked for below.
    if (device.getProductID() != kLegacyPid)
        return false;
    DeviceAttributes attributes = device.getDeviceAttributes();
    return attributes.GetDeviceCaps().usagePage == 0x000C && attributes.HasBtnUsage(0xFFA0, 0xB4, 0);
}

bool TIDFU::switch_to_dfu_mode()
{
    DriverTrace trace("TIDFU::switch_to_dfu_mode");
    // Must come before the two commands, which need the output report id and a buffer of the right
    // length.
    if (!pipeReportsReady())
        return false;
    // The enter command is sent only if the exit command was accepted. The exit reply is judged
    // without its sequence number, the enter reply with it.
    return command_step(kExitDfu) && command_step(kEnterDfu);
}

// The pipe's report ids and lengths, and the data bytes a packet carries:
// an odd count is rounded down, so that a full packet never runs past the
// report's data area when it is made even.
bool TIDFU::pipeReportsReady()
{
    const char* const kName = "TIDFU::switch_to_dfu_mode";
    device_attributes = device.getDeviceAttributes();
    if (!device_attributes.get()) {
        logError("Device attributes is not found", kName);
        return false;
    }
    // Report id 0 stands for "not found" here, for the input as well as the output, and
    // onReportBytes relies on the same meaning.
    output_report_id_ = device_attributes.GetDeviceUsage(kOutputUsage).GetReportID(kPipePage, kPipeUsage);
    if (output_report_id_ == 0) {
        logError("Output HID pipe data usage is not found", kName);
        return false;
    }
    const uint8_t input_id = device_attributes.GetDeviceUsage(kInputUsage).GetReportID(kPipePage, kPipeUsage);
    if (input_id == 0) {
        logError("Input HID pipe data usage is not found", kName);
        return false;
    }
    // From here on onReportBytes lets reports through; until this is set it drops every one.
    input_report_id_ = input_id;
    const DeviceCaps caps = device_attributes.GetDeviceCaps();
    // The lower limit also keeps the subtraction of the packet overhead below from wrapping
    // around.
    if (caps.outputReportByteLength < kMinOutputReport || caps.inputReportByteLength < kMinInputReport) {
        logError("HID pipe report size is invalid", kName);
        return false;
    }
    output_report_.assign(caps.outputReportByteLength, 0);
    input_report_.assign(caps.inputReportByteLength, 0);
    // A 64-byte report leaves 56 data bytes; a 63-byte report leaves 55, rounded down to 54. The
    // smallest length accepted, 10, leaves 2, so the write loop always advances.
    maximum_data_ = static_cast<uint16_t>((caps.outputReportByteLength - kPacketOverhead) & ~size_t(1));
    return true;
}

bool TIDFU::write_firmware()
{
    DriverTrace trace("TIDFU::write_firmware");
    if (!command_step(kInitDfu))
        return false;
    const size_t total = dfu_file_.size();
    // For a file of 101 bytes and 54 data bytes a packet, the first packet takes 54 and leaves 47.
    // That is rounded up to 48, offset becomes 102 and the loop ends. An empty file would send no
    // packet and never reach the division by total.
    for (size_t offset = 0; offset < total;) {
        size_t n = std::min<size_t>(maximum_data_, total - offset);
        // Only the last packet can be odd, because maximum_data_ is even. For the same reason the
        // rounded-up count still fits within maximum_data_.
        if (n % 2 != 0) {
            std::ostringstream text;
            text << "*** packet size: " << n;
            drivers::logDriverInfo(text, "TIDFU::write_firmware");
            ++n;
        }
        // The offset in the file is also the address sent to the device, so the image is written
        // from address 0 without gaps.
        init_output_report_with_dfu_data(static_cast<uint32_t>(offset), offset, n);
        // Armed before the write: arming empties the reply, so doing it afterwards could throw
        // away a quick answer.
        reply_.arm();
        if (!write_output_report())
            return false;
        // The next packet goes out only after this one is acknowledged with its own sequence
        // number; a failed packet ends the transfer and is not sent again.
        if (!read_and_verify_input_report(kPacketTimeoutMs, true))
            return false;
        offset += n;
        // The rounded-up last packet runs one byte past the file: 100 at most.
        const auto percent = static_cast<uint32_t>(uint64_t(std::min(offset, total)) * 100 / total);
        report_progress(percent, "Writing", DFU_PHASE_TRANSFER);
    }
    return true;
}

void TIDFU::reset_device()
{
    // Kept before detach_device clears device, since the search for the restarted device needs it.
    sent_away_ = device;
    // The result carries nothing: the reset step awaits no reply and does not count a failed
    // write, so it is always true.
    command_step(kResetTI);
    detach_device();
}

uint16_t TIDFU::get_post_update_pid() const
{
    DriverTrace trace("TIDFU::get_post_update_pid");
    // A newPid of 0 means that the device comes back under the id it had before.
    return component.newPid != 0 ? component.newPid : component.pid;
}

bool TIDFU::wait_and_attach_device(uint16_t product_id)
{
    DriverTrace trace("TIDFU::wait_and_attach_device");
    // 10000 + 12 * 5000 ms gives 70 s, counted from before the first sleep.
    // check_component_version reads within this same limit and does not start a wait of its own.
    restore_deadline_ =
        drivers::steadyNow() + std::chrono::milliseconds(kRestartSettleMs + kReattachTries * kReattachPauseMs);
    drivers::sleepMs(kRestartSettleMs);
    for (int attempt = 0; attempt < kReattachTries; ++attempt) {
        if (attach_device(product_id))
            return true;
        // The pause also follows the last failed try, so the whole wait is used up before false is
        // returned.
        drivers::sleepMs(kReattachPauseMs);
    }
    drivers::logDriverInfo("Failed to find device after restart", "TIDFU::wait_and_attach_device");
    return false;
}

bool TIDFU::check_component_version()
{
    DriverTrace trace("TIDFU::check_component_version");
    const auto found = std::find_if(std::begin(kVersionKinds), std::end(kVersionKinds),
                                    [&](const VersionKind& k) { return component.type == k.type; });
    // A component type without an entry in the table passes without its version being read.
    if (found == std::end(kVersionKinds))
        return true;
    // A device that left before it answered is looked for again while the
    // wait for it lasts, and the object that is back is read.
    const uint16_t product_id = get_post_update_pid();
    // Returns the device in hand while it is still there. Otherwise it drops that object and makes
    // one attempt to attach, giving an empty Device when none is found.
    const auto lookUp = [&] {
        if (!device.empty() && !device_manager.hasLeft(device))
            return device;
        detach_device();
        return attach_device(product_id) ? device : Device();
    };
    const auto read = [&](Device back) { return read_component_version(back, found->kind); };
    // The deadline, the pause and the two steps go in together: lookUp supplies the device and
    // read questions it. The outcome then decides whether the update counts as done.
    return drivers::deviceRunsArchiveVersion(
        drivers::readBackWithinWait(restore_deadline_, std::chrono::milliseconds(kReattachPauseMs), lookUp, read),
        "TIDFU::check_component_version");
}

// The result takes one of three forms: departed when the device has left again, unconfirmed with a
// reason when no comparison is possible, or named together with archives, which tells whether the
// versions agree.
drivers::VersionReadBack TIDFU::read_component_version(Device back, int kind)
{
    HostCommandInternal command(back.getHostCommand());
    // Its Wirepath answers are awaited on the drivers' time seam.
    if (auto* newer = dynamic_cast<KRVDeviceCore::BaseHostCommand2*>(command.get()))
        newer->setWirepathWaitClock(drivers::driverWaitClock());
    drivers::VersionReadBack read;
    uint32_t version = 0;
    if (command.getComponentVersion(kind, &version) != 0) {
        // A device without the query, or one that refuses it, names none; a
        // device that has left again told nothing of what it runs.
        read.departed = device_manager.hasLeft(back);
        if (!read.departed)
            read.unconfirmed = "the device answers no version query";
        return read;
    }
    // The device's number is written as hexadecimal digits and that text read
    // as a decimal number (0x0123 agrees with the archive's "123"); each text
    // is read whole, uncut: a device version with a digit a-f is another than
    // any decimal one, and an archive text that is no decimal number is one
    // the device's cannot name.
    const std::string device_text = hexText(version);
    const std::optional<uint64_t> device_version = decimalOf(device_text);
    const std::optional<uint64_t> archive_version = decimalOf(component.version);
    std::ostringstream text;
    text << "Version in rules.json: ";
    // Both log lines show the decimal reading in hexadecimal, not the digits as written: an
    // archive "123" and a device number 0x0123 both appear as 0x7b.
    if (archive_version)
        text << "0x" << std::hex << *archive_version;
    else
        text << "no decimal number: " << platform::text::escapeControls(component.version);
    drivers::logDriverInfo(text, "TIDFU::check_component_version");
    std::ostringstream line;
    line << "Version from device:   ";
    if (device_version)
        line << "0x" << std::hex << *device_version;
    else
        line << "no decimal number: " << device_text;
    drivers::logDriverInfo(line, "TIDFU::check_component_version");
    read.named = device_text;
    // A device text that is no decimal number leaves device_version empty, which is unequal to any
    // archive number. So 0x012A counts as a different version, not as an unconfirmed one.
    if (archive_version)
        read.archives = device_version == archive_version;
    else
        read.unconfirmed = "the archive's version is no decimal number, which the device's cannot name";
    return read;
}

// One exchange of the boot loader's command table: build, send, and (unless
// the reply is not awaited) judge the reply against what was sent.
// One command as a step of its own: traced under the step's name, which
// also writes the step's line when the exchange fails.
bool TIDFU::command_step(uint8_t command)
{
    const CommandStep& s = step(command);
    DriverTrace trace(s.function);
    if (send_command(command, s.timeoutMs, s.countFailures, s.checkSequence))
        return true;
    if (s.failure)
        logError(s.failure, s.function);
    return false;
}

bool TIDFU::send_command(uint8_t command, int32_t timeout_ms, bool count_failures, bool check_sequence)
{
    DriverTrace trace("TIDFU::send_command");
    init_output_report(command);
    reply_.arm();
    const bool written = write_output_report();
    // A failed write ends the exchange only when failures count. The reset goes on to the next
    // test and returns true there.
    if (!written && count_failures)
        return false;
    if (timeout_ms == 0)
        return true;
    const bool verified = read_and_verify_input_report(timeout_ms, check_sequence);
    // With count_failures false the reply would still be waited for, but its verdict would not
    // change the result.
    return verified || !count_failures;
}

void TIDFU::init_output_report(uint8_t command)
{
    DriverTrace trace("TIDFU::init_output_report");
    // Cleared whole so that nothing of an earlier data packet is sent behind a short command.
    std::fill(output_report_.begin(), output_report_.end(), uint8_t(0));
    // Until pipeReportsReady has sized it the buffer is empty; nothing is built then and the
    // sequence number is not used up.
    if (output_report_.size() < 3)
        return;
    output_report_[0] = output_report_id_;
    output_report_[1] = command;
    output_report_[2] = sequence_;
    // Moved on at once, although the reply is still to come: the check takes the number from
    // output_report_, not from sequence_.
    increment_sequence_number();
}

void TIDFU::init_output_report_with_dfu_data(uint32_t address, size_t offset, size_t length)
{
    DriverTrace trace("TIDFU::init_output_report_with_dfu_data");
    std::fill(output_report_.begin(), output_report_.end(), uint8_t(0));
    output_report_[0] = output_report_id_;
    output_report_[1] = kWriteVerify;
    output_report_[2] = sequence_;
    output_report_[3] = static_cast<uint8_t>(length);
    // The address goes out low byte first: 0x00012345 becomes 45 23 01 00 in bytes 4 to 7.
    for (int i = 0; i < 4; ++i)
        output_report_[4 + i] = static_cast<uint8_t>(address >> (8 * i));
    // Limits the copy to what the file still holds. With 101 bytes, offset 54 and length 48 it
    // gives 47, and the 48th data byte stays zero from the fill. The inner minimum keeps the
    // subtraction from wrapping if offset lies beyond the end.
    const size_t from_file = std::min(length, dfu_file_.size() - std::min(offset, dfu_file_.size()));
    const size_t room = output_report_.size() - kPacketOverhead;
    std::copy_n(dfu_file_.begin() + static_cast<std::ptrdiff_t>(offset), std::min(from_file, room),
                output_report_.begin() + kPacketOverhead);
    std::ostringstream text;
    text << "address: 0x" << std::hex << address;
    drivers::logDriverInfo(text, "TIDFU::init_output_report_with_dfu_data");
    dump_buffer("Report Data >>> ", output_report_, "TIDFU::init_output_report_with_dfu_data");
    increment_sequence_number();
}

void TIDFU::increment_sequence_number()
{
    DriverTrace trace("TIDFU::increment_sequence_number");
    // An 8-bit count that goes from 255 back to 0. It runs on through commands and data packets
    // alike and is not reset between them.
    ++sequence_;
}

bool TIDFU::write_output_report()
{
    DriverTrace trace("TIDFU::write_output_report");
    // The attributes are asked of the device for each write, not taken from the copy that
    // pipeReportsReady stored.
    DeviceAttributes attributes = device.getDeviceAttributes();
    if (!attributes.get())
        return false;
    DeviceUsage output = attributes.GetDeviceUsage(kOutputUsage);
    return !output.empty() && output.WriteReport(output_report_);
}

bool TIDFU::read_and_verify_input_report(int32_t timeout_ms, bool check_sequence)
{
    DriverTrace trace("TIDFU::read_and_verify_input_report");
    const char* const kName = "TIDFU::read_and_verify_input_report";
    {
        const char* const kRead = "TIDFU::read_input_report";
        // The inner block gives the wait a trace of its own, which closes before the reply is
        // judged.
        DriverTrace trace(kRead);
        if (!reply_.waitFor(timeout_ms)) {
            logError("Read input report for DFU command response is failed", kRead);
            return false;
        }
    }
    // arm() before each send empties the reply, so one reply is never taken twice.
    const std::vector<uint8_t> reply = reply_.reply();
    // onReportBytes has already matched the id, but it cuts the report afterwards: one with a
    // received count of 0 arrives here empty.
    if (reply.empty() || reply[0] != input_report_id_) {
        logError("Read input report for DFU command response is failed", kName);
        return false;
    }
    // Cleared first so that no bytes of an earlier, longer reply remain behind this one. A reply
    // longer than the buffer is cut to fit it.
    std::fill(input_report_.begin(), input_report_.end(), uint8_t(0));
    input_received_ = std::min(reply.size(), input_report_.size());
    std::copy_n(reply.begin(), input_received_, input_report_.begin());
    if (!verify_input_report(check_sequence)) {
        logError("Verify input report for DFU command response is failed", kName);
        return false;
    }
    return true;
}

bool TIDFU::verify_input_report(bool check_sequence)
{
    DriverTrace trace("TIDFU::verify_input_report");
    using drivers::ti::ReplyFault;
    // Only what the device sent: a short reply is not completed by the zero fill.
    const drivers::ti::ReplyCheck check = drivers::ti::check_reply(
        output_report_, std::span<const uint8_t>(input_report_).first(input_received_), check_sequence);
    std::ostringstream text;
    // A reply without fault returns at once; the other cases only write their text and share the
    // log line and the false below.
    switch (check.fault) {
    case ReplyFault::kNone:
        return true;
    // In this case the two fields hold byte counts: how many arrived, and how many the reply's
    // fields need. In the others they hold the values compared or the failed command and its code.
    case ReplyFault::kShort:
        text << "Bad response from device: reply of " << unsigned(check.received) << " bytes, shorter than the "
             << unsigned(check.sent) << " of its fields";
        break;
    case ReplyFault::kReportId:
        text << "Bad response from device: report ID does not match, out: " << std::hex << unsigned(check.sent)
             << ", in: " << unsigned(check.received);
        break;
    case ReplyFault::kCommand:
        text << "Bad response from device: command does not match, out: " << commandName(check.sent)
             << ", in: " << commandName(check.received);
        break;
    case ReplyFault::kSequence:
        text << "Bad response from device: sequence number does not match, out: " << std::hex
             << unsigned(check.sent) << ", in: " << unsigned(check.received);
        break;
    case ReplyFault::kResponse:
        text << "command: " << commandName(check.sent) << " failed with response code: " << responseName(check.received);
        break;
    }
    drivers::LogErrorStream(text, "TIDFU::verify_input_report");
    return false;
}

void TIDFU::onReportData(std::vector<uint8_t> report, std::wstring devicePath)
{
    // Taken before the call, because the order in which arguments are evaluated is not fixed and
    // the move could empty the vector first.
    const size_t received = report.size();
    onReportBytes(std::move(report), std::move(devicePath), received);
}

// The device's input report as IReportDataCallback::onReportData delivers it,
// with the count of bytes the device sent: traced as that operation.
void TIDFU::onReportBytes(std::vector<uint8_t> report, std::wstring, size_t received)
{
    DriverTrace trace("TIDFU::onReportData");
    // Loaded once so that the test for 0 and the comparison with the report see the same value.
    const uint8_t pipe = input_report_id_.load();
    if (pipe == 0 || report.empty() || report[0] != pipe)
        return;
    // Logged before the cut below, so the dump also shows the fill behind the bytes that were
    // sent.
    dump_buffer("Report Data <<< ", report, "TIDFU::onReportData");
    // The minimum lets the resize only shorten the report, never pad it with zeros that could pass
    // for an answer.
    report.resize(std::min(report.size(), received));
    reply_.deliver(std::move(report));
}

void TIDFU::FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t language, std::string)
{
    DriverTrace trace("TIDFU::FilterDFUComponents");
    uint16_t wanted = language;
    // Language 0 means that the device's own language is wanted; 0x0409 is used when the device
    // can't tell it.
    if (wanted == 0 && !get_device_language(&wanted))
        wanted = kDefaultLanguage;
    // Only "lang" components are filtered: with 0x0409 wanted, one for 0x0407 is removed, while a
    // "usb" component stays whatever its language. Those that remain keep their order.
    components.erase(std::remove_if(components.begin(), components.end(),
                                    [&](const DFUComponent& c) { return c.type == "lang" && c.languageId != wanted; }),
                     components.end());
}

} // namespace flashmanager

using flashmanager::TIDFU;
// Used at global scope with the bare class name, which the using declaration above makes visible.
KRV_REGISTER_DFU_DRIVER(TIDFU)
