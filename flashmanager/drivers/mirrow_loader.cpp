/*
 * Exchanges HID reports with a USB device. Incoming reports land in a queue guarded by one lock,
 * and reads take them out oldest first, up to a deadline. Write empties that queue before its
 * first report goes out, so the order is command first, then read; nothing else ties a reply to
 * its command. Loader opens the device in its constructors, IsOkay tells whether that worked, and
 * the other methods turn payload bytes into a version, a state or a status.
 */
#include "flashmanager/drivers/mirrow_loader.h"

#include <sstream>

#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/mirrow_protocol.h"
#include "flashmanager/drivers/time_seam.h"

namespace flashmanager::drivers {
namespace {

// These commands go out as the single data byte of a report sent under kNormalReport.
constexpr uint8_t kGetVersion = 0x83;
constexpr uint8_t kCheckState = 0x50;
constexpr uint8_t kEnableBootloader = 0x51;
constexpr uint8_t kDeviceReady = 0xF1;
constexpr uint8_t kHostReady = 0xF2;
constexpr uint8_t kUpdateResponse = 0xF3;
constexpr uint8_t kBusy = 0x14;

// std::hex stays set on the stream, so both ids print in hex without prefix or leading zeros:
// 0x047F shows as 47f.
void logNotFound(uint16_t vendorId, uint16_t productId, const char* function)
{
    std::ostringstream text;
    text << "Requested Mirrow device not found: " << std::hex << vendorId << ", " << productId;
    logDriverInfo(text, function);
}

} // namespace

UsbHid::UsbHid() : device_manager_(GetDeviceManager()) { DriverTrace trace("UsbHid::UsbHid"); }

UsbHid::~UsbHid()
{
    DriverTrace trace("UsbHid::~UsbHid");
    // Before the reply queue goes: no report may reach it from here on. Not
    // through Close, which is the Loader's step and traces as one.
    subscription_.end();
}

// Exactly one match is accepted: two devices with the same ids fail and are logged just like none
// at all.
bool UsbHid::Open(uint16_t vendorId, uint16_t productId)
{
    DriverTrace trace("UsbHid::Open");
    std::vector<Device> devices = device_manager_.getDevices(vendorId, productId);
    if (devices.size() != 1) {
        logNotFound(vendorId, productId, "UsbHid::Open");
        return false;
    }
    device_ = devices.front();
    return read_start();
}

// Listening starts before the attributes are read, and a false return leaves it running until
// Close or the destructor ends it. Success rests on the attributes and the output usage, the two
// things Write needs.
bool UsbHid::read_start()
{
    DriverTrace trace("UsbHid::read_start");
    DeviceEvents events = device_.getDeviceEvents();
    if (events.device())
        subscription_.begin(std::move(events), this);
    attributes_ = device_.getDeviceAttributes();
    if (!attributes_.get())
        return false;
    output_usage_ = attributes_.GetDeviceUsage(1);
    return !output_usage_.empty();
}

void UsbHid::read_stop()
{
    DriverTrace trace("UsbHid::read_stop");
    subscription_.end();
}

void UsbHid::Close()
{
    DriverTrace trace("UsbHid::Close");
    read_stop();
}

// Drops the report's leading byte, so index 0 of a queued payload is the byte after it, and the
// Loader methods count from there. An empty report is queued as an empty payload.
void UsbHid::onReportData(std::vector<uint8_t> report, std::wstring)
{
    DriverTrace trace("UsbHid::onReportData");
    if (!report.empty())
        report.erase(report.begin());
    {
        std::lock_guard<std::mutex> lock(reply_lock_);
        // With 64 replies waiting the oldest gives way to the new one, which bounds the queue when
        // nobody reads.
        if (replies_.size() >= kMaxQueued)
            replies_.pop_front();
        replies_.push_back(std::move(report));
    }
    reply_event_.notify_all();
}

void UsbHid::clearReplies()
{
    std::lock_guard<std::mutex> lock(reply_lock_);
    replies_.clear();
}

std::optional<std::vector<uint8_t>> UsbHid::readFor(int32_t milliseconds, const Unanswering& skip)
{
    // Time that is up takes nothing more, so a device that keeps talking
    // cannot hold a reader past its deadline.
    if (milliseconds <= 0)
        return std::nullopt;
    std::unique_lock<std::mutex> lock(reply_lock_);
    // This test also changes the queue: it discards replies at the front that skip names, so true
    // means the front reply is the one to return. It must run with reply_lock_ held. A null skip
    // discards nothing.
    const auto answered = [&] {
        while (!replies_.empty() && skip && skip(replies_.front()))
            replies_.pop_front();
        return !replies_.empty();
    };
    if (!timeSeam().waitFor(reply_event_, lock, std::chrono::milliseconds(milliseconds), answered))
        return std::nullopt;
    std::vector<uint8_t> reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
}

// An empty vector stands for a timeout as well as for a report without payload; the timed
// overloads keep the two apart.
std::vector<uint8_t> UsbHid::Read()
{
    auto reply = Read(kReadTimeoutMs);
    return reply ? std::move(*reply) : std::vector<uint8_t>{};
}

std::optional<std::vector<uint8_t>> UsbHid::Read(int32_t milliseconds) { return Read(milliseconds, nullptr); }

std::optional<std::vector<uint8_t>> UsbHid::Read(int32_t milliseconds, const Unanswering& skip)
{
    DriverTrace trace("UsbHid::Read");
    auto reply = readFor(milliseconds, skip);
    if (!reply)
        logDriverInfo("Uh oh - timeout without any data.", "UsbHid::Read");
    return reply;
}

uint16_t UsbHid::get_output_report_length()
{
    DriverTrace trace("UsbHid::get_output_report_length");
    if (!attributes_.get())
        return 0;
    return attributes_.GetDeviceCaps().outputReportByteLength;
}

bool UsbHid::write_raw_output(const std::vector<uint8_t>& report)
{
    DriverTrace trace("UsbHid::write_raw_output");
    return !output_usage_.empty() && output_usage_.WriteReport(report);
}

// Splits the bytes into reports of the output length, one byte of which is the id. With a length
// of 65, 100 bytes go out as 64 bytes, then 36 bytes and 28 zeros. Empty input succeeds without
// sending or clearing replies. After a failure midway, the reports already written stay sent.
bool UsbHid::Write(uint8_t reportId, const std::vector<uint8_t>& bytes)
{
    DriverTrace trace("UsbHid::Write");
    const uint16_t length = get_output_report_length();
    if (length == 0)
        return false;
    if (bytes.empty())
        return true;
    if (length == 1) { // a report with no room for data
        logDriverInfo("Write failed.", "UsbHid::Write");
        return false;
    }
    // Only what arrives from now on answers this command.
    clearReplies();
    const size_t piece = length - 1u;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        std::vector<uint8_t> report(length, 0);
        report[0] = reportId;
        const size_t n = std::min(piece, bytes.size() - at);
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + n), report.begin() + 1);
        if (!write_raw_output(report)) {
            logDriverInfo("Write failed.", "UsbHid::Write");
            return false;
        }
    }
    return true;
}

Loader::Loader(uint16_t vendorId, uint16_t productId)
{
    DriverTrace trace("Loader::Loader");
    ok_ = Open(vendorId, productId);
}

// ok_ starts false and is set only from read_start, so an empty device leaves the Loader not okay.
Loader::Loader(uint16_t productId)
{
    DriverTrace trace("Loader::Loader");
    device_ = device_manager_.getDevice(kNormalVendor, productId);
    if (device_.empty()) {
        logNotFound(kNormalVendor, productId, "Loader::Loader");
        return;
    }
    ok_ = read_start();
}

bool Loader::IsOkay() const
{
    DriverTrace trace("Loader::IsOkay");
    return ok_;
}

// ~UsbHid runs after this and ends the subscription again, so ending it must tolerate a second
// call.
Loader::~Loader()
{
    DriverTrace trace("Loader::~Loader");
    Close();
}

// The text starts at index 3 and runs to the first zero or the end of the payload: 0x31, 0x2E,
// 0x32, 0 from there gives "1.2". A failed write, a timeout or a payload of three bytes or fewer
// gives an empty string.
std::string Loader::GetVersion()
{
    DriverTrace trace("Loader::GetVersion");
    if (!Write(kNormalReport, {kGetVersion}))
        return {};
    const std::vector<uint8_t> payload = Read();
    std::string version;
    for (size_t i = 3; i < payload.size() && payload[i] != 0; ++i)
        version.push_back(static_cast<char>(payload[i]));
    return version;
}

// True means busy or not reachable: a failed write and a missing reply count the same as 0x14 at
// index 3. A non-empty reply too short to have index 3 gives false.
bool Loader::CheckDeviceState()
{
    DriverTrace trace("Loader::CheckDeviceState");
    if (!Write(kNormalReport, {kCheckState}))
        return true;
    const std::vector<uint8_t> payload = Read();
    return payload.empty() || (payload.size() > 3 && payload[3] == kBusy);
}

// Reads no reply; one that arrives stays queued until a Read takes it or the next command clears
// it.
void Loader::EnableBootloader()
{
    DriverTrace trace("Loader::EnableBootloader");
    Write(kNormalReport, {kEnableBootloader});
}

// Sends nothing first, so it can take a reply that was already waiting. The first byte is returned
// whatever it is, and comparing it is left to the caller.
std::optional<uint8_t> Loader::CheckForDeviceReady()
{
    DriverTrace trace("Loader::CheckForDeviceReady");
    const std::vector<uint8_t> payload = Read();
    if (payload.empty())
        return std::nullopt;
    return payload[0];
}

bool Loader::SendHostReady()
{
    DriverTrace trace("Loader::SendHostReady");
    return Write(kBootReport, {kHostReady});
}

bool Loader::WriteRecord(const std::vector<uint8_t>& record)
{
    DriverTrace trace("Loader::WriteRecord");
    return Write(kBootReport, record);
}

// Nothing means the wait ran out; a reply that came but fails its check yields kStatusBadCrc
// instead.
std::optional<uint8_t> Loader::GetRecordResponse()
{
    DriverTrace trace("Loader::GetRecordResponse");
    // A ready signal the device sent before it took our 0xF2 may still be on
    // its way; it is no answer to a record. It is passed over inside the one
    // wait, not by a new read for the time left: an answer that came in time
    // behind it is taken however late this thread runs again, when the time
    // left may already be spent.
    const auto payload = Read(kReadTimeoutMs, [](const std::vector<uint8_t>& reply) {
        // The empty test has to come first, since reply[0] needs at least one byte.
        return reply.empty() || reply[0] == kDeviceReady;
    });
    if (!payload)
        return std::nullopt;
    return checkRecordReply(*payload);
}

// A payload of 0xF3, 0x03 returns 3. Another first byte, or 0xF3 with no byte behind it, returns
// kUpdateNotFound, while a timeout or empty payload returns nothing.
std::optional<uint8_t> Loader::GetUpdateResponse()
{
    DriverTrace trace("Loader::GetUpdateResponse");
    const std::vector<uint8_t> payload = Read();
    if (payload.empty())
        return std::nullopt;
    if (payload[0] != kUpdateResponse || payload.size() < 2)
        return mirrow::kUpdateNotFound;
    return payload[1];
}

} // namespace flashmanager::drivers
