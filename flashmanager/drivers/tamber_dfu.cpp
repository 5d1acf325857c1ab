/*
 * Updates a device in two stages: one raw HID report switches it to download mode, then the
 * firmware goes over the serial port it comes back as. Start runs the steps in order inside the
 * barrier, and the first that fails reports one error. The packet methods share the loaded file
 * and a read position that get_data alone moves forward, so header, blocks and progress follow
 * from the order of calls. Protocol and port errors travel as boost system errors up to
 * update_device, which logs them and returns false.
 */
#include "flashmanager/drivers/tamber_dfu.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <boost/system/system_error.hpp>

#include "flashmanager/client/system_utils.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/firmware_file_seam.h"
#include "flashmanager/drivers/start_barrier.h"
#include "flashmanager/drivers/time_seam.h"
#include "platform/text/text_convert.h"

namespace flashmanager {

using namespace drivers::tamber;
using drivers::DriverTrace;

namespace {

constexpr uint16_t kVendorId = 0x047F;
// With the pause below, the search for the port gives up after 60 sleeps of 1000 ms, about a
// minute.
constexpr int kPortRounds = 60;
constexpr int kPortRoundMs = 1000;
constexpr int kSettleMs = 3000;
constexpr int kOutputReport = 1;

// Lets the shared reply reader draw on the serial port. It only borrows the port, so it must not
// outlive it; read_reply makes one for each reply.
class PortReplies : public ReplySource {
public:
    explicit PortReplies(drivers::SerialPort& port) : port_(port) {}
    std::vector<uint8_t> Read(size_t n) override { return port_.Read(n); }

private:
    drivers::SerialPort& port_;
};

} // namespace

TamberDFU::TamberDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder)
    : DFUBase(std::move(component), std::move(configuration), std::move(extract_folder))
{
    DriverTrace trace("TamberDFU::TamberDFU");
}

TamberDFU::~TamberDFU() { DriverTrace trace("TamberDFU::~TamberDFU"); }

bool TamberDFU::Start()
{
    DriverTrace trace("TamberDFU::Start");
    return drivers::runStartSteps(*this, "TamberDFU::Start", [this] { return startSteps(); });
}

// The private steps return false without reporting, and the error text is chosen here, so a failed
// run gives one error and not two.
bool TamberDFU::startSteps()
{
    if (!validate_firmware_file(get_file_path())) {
        report_error("The requested firmware file was not found or is invalid.");
        return false;
    }
    if (!read_firmware_file()) {
        report_error("Failed to read firmware file.");
        return false;
    }
    // Finding no HID device is not an error: it may be in download mode already, and the port
    // search decides. A device that is found but cannot be switched ends the run.
    if (attach_device()) {
        if (!corrupt_device()) {
            report_error("Unable to put device in DFU mode.");
            return false;
        }
        detach_device();
    }
    if (!find_serial_port_wait()) {
        report_error("Serial port for DFU not found.");
        return false;
    }
    // Reported only once the port is found, so a run that fails earlier gives its error without a
    // started status.
    report_status(FWU_STATUS_STARTED, "Starting device firmware update.");
    drivers::sleepMs(kSettleMs);
    if (!update_device()) {
        report_error("Firmware update failed.");
        return false;
    }
    report_status(FWU_STATUS_COMPLETED, "Firmware update succeeded.");
    return true;
}

// Measures the file, then reads exactly that many bytes; a file that shrank in between gives a
// short count and false. An empty file passes here and is refused later, at the header.
bool TamberDFU::read_firmware_file()
{
    DriverTrace trace("TamberDFU::read_firmware_file");
    std::error_code error;
    const auto size = std::filesystem::file_size(get_file_path(), error);
    std::ifstream in(get_file_path(), std::ios::binary);
    if (error || !in)
        return false;
    drivers::firmwareFileSized();
    firmware_.assign(static_cast<size_t>(size), 0);
    in.read(reinterpret_cast<char*>(firmware_.data()), static_cast<std::streamsize>(firmware_.size()));
    // A file that changed under us is not sent half read.
    return static_cast<size_t>(in.gcount()) == firmware_.size();
}

// The members are set only when both the device and its attributes were obtained; on false they
// keep their former values.
bool TamberDFU::attach_device()
{
    DriverTrace trace("TamberDFU::attach_device");
    Device found = device_manager.getDevice(kVendorId, component.pid);
    if (found.empty())
        return false;
    DeviceAttributes attributes = found.getDeviceAttributes();
    if (!attributes.get())
        return false;
    device = found;
    device_attributes = attributes;
    return true;
}

void TamberDFU::detach_device()
{
    DriverTrace trace("TamberDFU::detach_device");
    device_attributes = DeviceAttributes();
    device = Device();
}

// The report has the full length the device states, with zeros after the first two bytes. The
// length check also keeps those two writes inside the vector.
bool TamberDFU::corrupt_device()
{
    DriverTrace trace("TamberDFU::corrupt_device");
    const size_t length = device_attributes.GetDeviceCaps().outputReportByteLength;
    if (length < 2) {
        std::ostringstream text;
        text << "Tamber report is too short. Probably already converted to DFU mode";
        drivers::LogErrorStream(text, "TamberDFU::corrupt_device");
        return false;
    }
    std::vector<uint8_t> report(length, 0);
    report[0] = 0x1C;
    report[1] = 0x20;
    return write_raw_output(report);
}

// With no matching output usage nothing is written and the result is still true; the run then
// depends on the port search.
bool TamberDFU::write_raw_output(const std::vector<uint8_t>& bytes)
{
    DriverTrace trace("TamberDFU::write_raw_output");
    DeviceUsage output = device_attributes.GetDeviceUsage(kOutputReport);
    if (output.empty())
        return true;
    return output.WriteReport(bytes);
}

// Each round sleeps before it looks, so even a port that is already there costs one second.
bool TamberDFU::find_serial_port_wait()
{
    DriverTrace trace("TamberDFU::find_serial_port_wait");
    for (int round = 0; round < kPortRounds; ++round) {
        drivers::sleepMs(kPortRoundMs);
        std::wstring port;
        if (korvane::utility::System::FindSerialPort(port, L"MARWICK DFU")) {
            port_name_ = platform::text::wideToUtf8(port);
            return true;
        }
    }
    return false;
}

// Only boost system errors are caught here; other exceptions go on to the barrier in Start. The
// port stays open until the driver object is destroyed.
bool TamberDFU::update_device()
{
    DriverTrace trace("TamberDFU::update_device");
    try {
        serial_port_ = std::make_unique<drivers::SerialPort>(port_name_);
        send_hello();
        send_header();
        send_firmware();
        send_footer();
        return true;
    } catch (const boost::system::system_error& e) {
        drivers::logDriverInfo(std::string("Update exception: ") + e.what(), "TamberDFU::update_device");
        return false;
    }
}

// The reply must be the expected command, but its payload is dropped unchecked, so an empty one
// will do.
void TamberDFU::send_hello()
{
    DriverTrace trace("TamberDFU::send_hello");
    send_packet(kHello, to_packet(Hello{}));
    read_reply(kHelloReply);
}

// The magic is checked before the packet goes out, so a wrong file never sends its header to the
// device.
void TamberDFU::send_header()
{
    DriverTrace trace("TamberDFU::send_header");
    const std::vector<uint8_t> header = get_data(kFirmwareHeaderSize);
    if (to_FirmwareHeader(header).magic != kFirmwareMagic)
        fail("Magic number was not found in firmware header.");
    send_packet(kHeader, header);
    if (!validate(read_reply(kHeaderReply)))
        fail("Invalid reply received.");
    reportWriting();
}

// Each block waits for an accepted reply before the next is cut. After the header, a 1060-byte
// file has 1000 bytes left: blocks of 512 and 488, then an empty one that ends the loop. A 60-byte
// file sends no block.
void TamberDFU::send_firmware()
{
    DriverTrace trace("TamberDFU::send_firmware");
    for (std::vector<uint8_t> block = get_data(kBlockSize); !block.empty(); block = get_data(kBlockSize)) {
        send_packet(kData, block);
        if (!validate(read_reply(kDataReply)))
            fail("Invalid reply received.");
        reportWriting();
    }
}

// The device does not answer the footer, so no reply is read.
void TamberDFU::send_footer()
{
    DriverTrace trace("TamberDFU::send_footer");
    send_packet(kFooter, {});
}

// The total length counts header and payload but not the sync word: 60 bytes of payload give 68.
// An empty payload gets no third write.
void TamberDFU::send_packet(uint16_t command, const std::vector<uint8_t>& payload)
{
    DriverTrace trace("TamberDFU::send_packet");
    const auto n = static_cast<uint16_t>(payload.size());
    serial_port_->Write(to_packet());
    serial_port_->Write(to_packet(MessageHeader{static_cast<uint16_t>(n + 8), 0, command, n}));
    if (n != 0)
        serial_port_->Write(payload);
}

// The member hides the free function of the same name, so the call must be qualified or it would
// not reach the shared reader.
std::vector<uint8_t> TamberDFU::read_reply(uint16_t expected)
{
    DriverTrace trace("TamberDFU::read_reply");
    PortReplies replies(*serial_port_);
    return drivers::tamber::read_reply(replies, expected);
}

bool TamberDFU::validate(const std::vector<uint8_t>& payload)
{
    DriverTrace trace("TamberDFU::validate");
    return drivers::tamber::validate(payload);
}

// Returns fewer bytes at the end of the file and none once it is used up. The position never
// passes the size, so the subtraction cannot wrap.
std::vector<uint8_t> TamberDFU::get_data(uint32_t most)
{
    DriverTrace trace("TamberDFU::get_data");
    const size_t left = firmware_.size() - read_position_;
    const size_t n = std::min<size_t>(most, left);
    std::vector<uint8_t> data(firmware_.begin() + read_position_, firmware_.begin() + read_position_ + n);
    read_position_ += static_cast<uint32_t>(n);
    return data;
}

// Runs only after an accepted header, so the size is not zero. The 64-bit product keeps large
// files from overflowing. For 1060 bytes the reports are 5, 53 and 100.
void TamberDFU::reportWriting()
{
    const auto percent = static_cast<uint32_t>(static_cast<uint64_t>(read_position_) * 100 / firmware_.size());
    report_progress(percent, "Writing", DFU_PHASE_TRANSFER);
}

} // namespace flashmanager

using flashmanager::TamberDFU;
KRV_REGISTER_DFU_DRIVER(TamberDFU)
