/*
 * Sends a firmware image to an AD05 device in output reports and waits for the device to
 * acknowledge each command except abort. Start checks and reads the file, attaches, and learns the
 * report id and length; do_update then sends initialize, the data chunks and finalize. Commands
 * pass through exchange, which turns to dfu_retry when no good answer comes, and exhausted retries
 * or a failed write unwind to do_update as exceptions. Answers arrive in onReportData, which hands
 * them through acks_ to the waiting sender. The device handles are shared under deviceMutex_.
 */
#include "flashmanager/drivers/ad05_dfu.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "flashmanager/drivers/ad05_ack.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/firmware_file_seam.h"
#include "flashmanager/drivers/start_barrier.h"
#include "flashmanager/manager/dfu_texts.h"

namespace flashmanager {

using drivers::DriverTrace;

namespace ad05 {

constexpr uint16_t kVendorId = 0x047F;
constexpr int kInputReports = 0;
constexpr int kOutputReports = 1;
constexpr uint16_t kPipeUsage = 0x30;
constexpr int kRetries = 4;

void logError(const std::string& text, const char* function)
{
    std::ostringstream line;
    line << text;
    drivers::LogErrorStream(line, function);
}

} // namespace ad05

//                                         name          code  acknowledgement wait (ms)
const AD05DFU::Command AD05DFU::kInitialize{"initialize", 0x58, 60000};
const AD05DFU::Command AD05DFU::kData{"data", 0x5A, 5000};
const AD05DFU::Command AD05DFU::kFinalize{"finalize", 0x59, 60000};
// The wait of 0 makes exchange return straight after the write, so an abort can never lead back
// into dfu_retry, which sends it.
const AD05DFU::Command AD05DFU::kAbort{"abort", 0x5B, 0};
const AD05DFU::Command AD05DFU::kRetry{"retry", 0x5C, 5000};

AD05DFU::AD05DFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder)
    : DFUBase(std::move(component), std::move(configuration), std::move(extract_folder))
{
    DriverTrace trace("AD05DFU::AD05DFU");
}

AD05DFU::~AD05DFU()
{
    DriverTrace trace("AD05DFU::~AD05DFU");
    // The events were begun with this object as their receiver, so they have to end before its
    // members are destroyed.
    detach_from_device();
}

bool AD05DFU::Start()
{
    DriverTrace trace("AD05DFU::Start");
    return drivers::runStartSteps(*this, "AD05DFU::Start", [this] { return startSteps(); });
}

bool AD05DFU::startSteps()
{
    // The order carries data: the size test needs the image_ just read, and prepare_for_update
    // needs the attributes stored by attach_to_device. The size test also guarantees do_update at
    // least one byte to send once the trailer is taken off.
    return drivers::runStepTable(
        *this,
        {{[this] { return validate_firmware_file(get_file_path()); }, "Unable to validate the firmware file."},
         {[this] { return read_firmware_file(); }, "Failed to read firmware file."},
         {[this] { return image_.size() > kTrailerBytes; }, "Firmware file does not contain enough data."},
         {[this] { return attach_to_device(); }, "Unable to attach to the device."},
         {[this] { return prepare_for_update(); }, "Update preparations failed."}},
        "Starting device firmware update.",
        {{[this] { return do_update(); }, "Device firmware upgrade failed."}},
        "Firmware update succeeded.");
}

bool AD05DFU::attach_to_device()
{
    DriverTrace trace("AD05DFU::attach_to_device");
    std::lock_guard<std::mutex> lock(deviceMutex_);
    device = device_manager.getDevice(ad05::kVendorId, component.pid);
    if (device.empty())
        return false;
    DeviceEvents events = device.getDeviceEvents();
    if (!events.device())
        return false;
    device_attributes = device.getDeviceAttributes();
    if (!device_attributes.get())
        return false;
    output_usage_ = device_attributes.GetDeviceUsage(ad05::kOutputReports);
    if (output_usage_.empty())
        return false;
    // Begun last, when the handles are in place, because reports may reach onReportData from here
    // on. An earlier return leaves the handles set so far; detach_from_device clears them.
    events_.begin(std::move(events), this);
    return events_.active();
}

void AD05DFU::detach_from_device()
{
    DriverTrace trace("AD05DFU::detach_from_device");
    std::lock_guard<std::mutex> lock(deviceMutex_);
    // The events end before the handles are replaced, and all of it happens under the lock that
    // write_raw_output takes, so a write never meets half-cleared handles.
    events_.end();
    device_attributes = DeviceAttributes();
    output_usage_ = DeviceUsage();
    device = Device();
}

bool AD05DFU::read_firmware_file()
{
    DriverTrace trace("AD05DFU::read_firmware_file");
    std::error_code error;
    const auto size = std::filesystem::file_size(get_file_path(), error);
    std::ifstream in(get_file_path(), std::ios::binary);
    if (error || !in.good())
        return false;
    drivers::firmwareFileSized();
    image_.assign(static_cast<size_t>(size), 0);
    in.read(reinterpret_cast<char*>(image_.data()), static_cast<std::streamsize>(image_.size()));
    // A file that shrank after it was sized gives a smaller count and fails here; bytes added
    // since then are not read. An empty file passes and is refused by the size test in startSteps.
    return static_cast<size_t>(in.gcount()) == image_.size();
}

// A device whose output report cannot hold a full data report is refused:
// cutting the reports would drop image bytes.
bool AD05DFU::prepare_for_update()
{
    static const char* const kName = "AD05DFU::prepare_for_update";
    DriverTrace trace(kName);
    DeviceAttributes attributes;
    {
        // The attributes are taken under the lock and queried after it is released.
        std::lock_guard<std::mutex> lock(deviceMutex_);
        attributes = device_attributes;
    }
    if (!attributes.get())
        return false;
    DeviceUsage input = attributes.GetDeviceUsage(ad05::kInputReports);
    if (input.empty())
        return false;
    const DeviceCaps caps = attributes.GetDeviceCaps();
    report_id_ = input.GetReportID(caps.usagePage, ad05::kPipeUsage);
    output_report_length_ = caps.outputReportByteLength;
    if (output_report_length_ < kMinOutputLength) {
        ad05::logError("Output report length " + std::to_string(output_report_length_) + " is below " +
                     std::to_string(kMinOutputLength) + ": a data report would lose image bytes",
                 kName);
        return false;
    }
    return true;
}

// The cause of a failure is logged here; Start reports the one failure.
bool AD05DFU::do_update()
{
    static const char* const kName = "AD05DFU::do_update";
    DriverTrace trace(kName);
    try {
        dfu_initialize();
        // The trailer at the end of the file is not sent. The size test in startSteps keeps this
        // subtraction above zero, and with it the divisor in dfu_write.
        image_size_ = static_cast<uint32_t>(image_.size()) - kTrailerBytes;
        for (uint32_t offset = 0; offset < image_size_;) {
            const auto n = static_cast<uint8_t>(std::min(kMaxChunk, image_size_ - offset));
            dfu_write(offset, n);
            // Reached only when the chunk, or a retry for it, was acknowledged with status 0;
            // otherwise dfu_write has thrown and no later chunk goes out.
            offset += n;
        }
        dfu_finalize();
        return true;
    } catch (const retries_exceeded&) {
        // This is the status of the last retry's answer. It is 0 when that retry got no usable
        // answer, which leads to the general message below.
        const uint8_t status = last_status_;
        if (status >= 1 && status <= 15)
            ad05::logError(dfuStatusText(status), kName);
        else
            ad05::logError("Maximum retries exceeded.", kName);
    } catch (const raw_write_failed&) {
        ad05::logError("Writing to the device failed.", kName);
    }
    return false;
}

void AD05DFU::dfu_initialize()
{
    DriverTrace trace("AD05DFU::dfu_initialize");
    report_progress(0, "Writing", DFU_PHASE_TRANSFER);
    exchange(kInitialize, {0x1E, 0x08});
}

void AD05DFU::dfu_write(uint32_t offset, uint8_t length)
{
    DriverTrace trace("AD05DFU::dfu_write");
    // Counts the chunk about to be sent, so the last one shows 100 before it is written: offset
    // 150 and length 50 of 200 give 100. The 64-bit product is needed because 32 bits would
    // overflow for images above about 42 million bytes.
    report_progress(static_cast<uint32_t>((uint64_t(offset) + length) * 100 / image_size_), "Writing",
                    DFU_PHASE_TRANSFER);
    std::vector<uint8_t> payload{length};
    payload.insert(payload.end(), image_.begin() + offset, image_.begin() + offset + length);
    exchange(kData, payload);
}

void AD05DFU::dfu_finalize()
{
    DriverTrace trace("AD05DFU::dfu_finalize");
    // Progress stands at 100 while the finalize answer is awaited, for up to 60 seconds, so only
    // the result of Start tells success.
    report_progress(100, "Writing", DFU_PHASE_TRANSFER);
    exchange(kFinalize, {});
}

void AD05DFU::exchange(const Command& command, const std::vector<uint8_t>& payload)
{
    write_raw_output(makeReport(command, payload));
    if (command.ackWaitMs == 0)
        return;
    // A timeout and a non-zero status are treated alike. Returning normally means the command or
    // one of its retries was accepted; the test of the code keeps a retry command from starting
    // another round of retries.
    if (!wait_for_ack(command.ackWaitMs) && command.code != kRetry.code)
        dfu_retry();
}

// The retry report carries no data: the device answers for what it holds.
void AD05DFU::dfu_retry()
{
    static const char* const kName = "AD05DFU::dfu_retry";
    DriverTrace trace(kName);
    // A silent device holds a data command for its own 5 seconds plus four retries of 5, 25
    // seconds in all, before the abort.
    for (int attempt = 0; attempt < ad05::kRetries; ++attempt) {
        drivers::logDriverInfo("Retry number: " + std::to_string(attempt), kName);
        write_raw_output(makeReport(kRetry, {}));
        if (wait_for_ack(kRetry.ackWaitMs))
            return;
    }
    // If the abort itself cannot be written, raw_write_failed leaves here instead, and do_update
    // logs that cause.
    dfu_abort();
    throw retries_exceeded();
}

void AD05DFU::dfu_abort()
{
    DriverTrace trace("AD05DFU::dfu_abort");
    exchange(kAbort, {});
}

std::vector<uint8_t> AD05DFU::makeReport(const Command& command, const std::vector<uint8_t>& payload) const
{
    std::vector<uint8_t> report{report_id_.load(), command.code};
    report.insert(report.end(), payload.begin(), payload.end());
    // Every report is filled with zeros to the length the device declares. The resize would also
    // cut a longer one, which the minimum checked in prepare_for_update is there to prevent.
    report.resize(output_report_length_, 0x00);
    return report;
}

// The acknowledgement slot is cleared with the arrival flag before the write,
// never after it: an answer may come before the worker starts to wait.
void AD05DFU::write_raw_output(const std::vector<uint8_t>& report)
{
    DriverTrace trace("AD05DFU::write_raw_output");
    // Held across the write so that detach_from_device cannot replace the usage in the middle of
    // it.
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (output_usage_.empty())
        throw raw_write_failed();
    acks_.arm();
    if (!output_usage_.WriteReport(report))
        throw raw_write_failed();
}

bool AD05DFU::wait_for_ack(uint32_t milliseconds)
{
    DriverTrace trace("AD05DFU::wait_for_ack");
    // Cleared first so that a timeout does not leave the status of an earlier answer for do_update
    // to report.
    last_status_ = 0;
    if (!acks_.waitFor(static_cast<int32_t>(milliseconds)))
        return false;
    const drivers::ad05::Ack ack = drivers::ad05::read_ack(acks_.reply(), report_id_.load());
    if (ack.kind != drivers::ad05::AckKind::kAck)
        return false;
    last_status_ = ack.status;
    return last_status_ == 0;
}

// Works without deviceMutex_, since an answer may arrive while write_raw_output still holds it.
void AD05DFU::onReportData(std::vector<uint8_t> report, std::wstring)
{
    static const char* const kName = "AD05DFU::onReportData";
    DriverTrace trace(kName);
    const drivers::ad05::Ack ack = drivers::ad05::read_ack(report, report_id_.load());
    if (ack.kind == drivers::ad05::AckKind::kNotAck)
        return;
    // A short acknowledgement does not wake the sender, which goes on waiting for a full one until
    // its time runs out.
    if (ack.kind == drivers::ad05::AckKind::kShort) {
        drivers::logDriverInfo("Acknowledgement of " + std::to_string(report.size()) + " bytes dropped (" +
                                   std::to_string(kAckLength) + " expected)",
                               kName);
        return;
    }
    std::ostringstream line;
    line << "DFU_EVENT_ACK_DATA. State: " << int(ack.state) << " Status: " << int(ack.status);
    drivers::logDriverInfo(line, kName);
    // Refusals are delivered too, so a non-zero status ends the wait at once and the retry need
    // not sit out the timeout.
    acks_.deliver(std::move(report));
}

} // namespace flashmanager

using flashmanager::AD05DFU;
// The macro is given the bare class name, which the using-declaration above makes visible outside
// the namespace.
KRV_REGISTER_DFU_DRIVER(AD05DFU)
