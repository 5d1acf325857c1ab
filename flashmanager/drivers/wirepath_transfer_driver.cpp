/*
 * Sends a firmware image to a headset block by block and follows the headset when it leaves and
 * comes back. get_device picks the attached device, prepare_device builds the command object and
 * the report subscription on it, and transfer_firmware then opens the file, writes the blocks and
 * closes it. Input reports come in alongside: onReportData puts a refused write's offset into a
 * slot, and recover_from_nak reads it to learn where to resend. Presence notices set the events on
 * which the waits for a returning headset block. device_mutex guards the device and return state,
 * nak_mutex the slot and the refusal count.
 */
#include "flashmanager/drivers/wirepath_transfer_driver.h"
#include "platform/text/text_convert.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>

#include <nlohmann/json.hpp>

#include "devicecore/commands/base_host_command2.h"
#include "devicecore/wirepath/wp_exchange_end.h"
#include "devicecore/wirepath/wp_wait_clock.h"
#include "flashmanager/client/system_utils.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/handle_file.h"
#include "flashmanager/drivers/host_version_read.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/drivers/wirepath_ft_answer.h"
#include "flashmanager/manager/flash_manager_interfaces.h"
#include "platform/safefs/safe_files.h"
#include "platform/sysinfo/sysinfo.h"
#include "krvdevicecore/iwp_commands.h"

namespace flashmanager::drivers {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kHeadsetVendorId = 0x047F;
constexpr uint16_t kWirepathUsagePage = 0xFFA2;
constexpr uint16_t kWirepathUsage = 0xBE;
constexpr int kOpenTries = 10;
constexpr int64_t kOpenPauseMs = 5000;
constexpr int kUnacknowledgedRun = 10;
constexpr const char* kHandleFolder = "Korvane/Calder/FWUpgrade";
constexpr const char* kHandleFileName = "handle.json";
// Two numbers in JSON: anything much larger is no handle file.
constexpr size_t kMaxHandleFileBytes = 64 * 1024;

// Entry and exit trace under the driver's own class name.
class OperationTrace {
public:
    OperationTrace(const WirepathTransferDriver&, std::string name) : name_(std::move(name)), trace_(name_.c_str()) {}

private:
    // Declared before trace_: members are built in this order and destroyed in reverse, so the
    // text behind c_str() exists for as long as the trace does.
    std::string name_;
    DriverTrace trace_;
};

// Works only inside a member function, since it uses this and qualified(). The named local lives
// to the end of its block, and that is the span traced; a nested block may hold its own, as the
// checksum loop in transfer_firmware does.
#define WP_TRACE(operation) OperationTrace trace_(*this, qualified(operation))

// The Wirepath engine's answer waits measured on the drivers' time seam, so
// that a driver's exchanges keep time with its own sleeps and waits. The
// engine's signal still ends a wait at once; when the limit has passed is the
// seam's to say (a test's virtual clock moves only while no answer is on its
// way from the device).
class DriverWaitClock final : public KRVDeviceCore::WPWaitClock {
public:
    std::chrono::milliseconds now() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(steadyNow().time_since_epoch());
    }

    bool waitUntil(std::condition_variable_any& signal, Lock& lock, std::chrono::milliseconds limit,
                   const std::function<bool()>& ready) override
    {
        // No single wait on the signal lasts longer than this, even when the seam allows more: a
        // `most` of 1000 ms waits 5, a `most` of 2 ms waits 2.
        constexpr std::chrono::milliseconds kSlice{5};
        return timeSeam().waitUntil(limit, ready, [&](std::chrono::milliseconds most) {
            signal.wait_for(lock, std::min(most, kSlice));
        });
    }
};

} // namespace

std::shared_ptr<KRVDeviceCore::WPWaitClock> driverWaitClock()
{
    // Built on first use and shared by all drivers; the language runs this initialisation once
    // even when several threads arrive together.
    static const auto clock = std::make_shared<DriverWaitClock>();
    return clock;
}

std::string toUtf8(const std::wstring& text) { return platform::text::wideToUtf8(text); }

// Lower-case digits without prefix or padding: 4660 gives "1234".
std::string hex(uint32_t value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

std::optional<uint16_t> parseHex16(const std::string& text)
{
    // Hexadecimal digits only, after an optional "0x": no sign, no white
    // space, nothing after them. The value is cut to 16 bits; one beyond 64
    // bits is out of range.
    std::string_view digits = text;
    // The size must exceed 2, so a bare "0x" keeps its prefix and is then refused at the 'x'.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : digits) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        // Looks at the top four bits before they are shifted out: sixteen significant digits fit,
        // a seventeenth is refused. Leading zeros use up nothing.
        if (value >> 60 != 0)
            return std::nullopt;
        value = value << 4 | digit;
    }
    // Higher bits are dropped without an error: "12345" gives 0x2345.
    return static_cast<uint16_t>(value);
}

// --- life --------------------------------------------------------------------

WirepathTransferDriver::WirepathTransferDriver(const TransferStyle& style, DFUComponent component_,
                                               DFUConfiguration configuration_, std::string extract_folder_)
    : DFUBase(std::move(component_), std::move(configuration_), std::move(extract_folder_)), style_(style)
{
    // Notices may arrive from here on, so stopNotices has to run before the members their handlers
    // use are destroyed.
    device_manager.subscribe(this);
}

WirepathTransferDriver::~WirepathTransferDriver()
{
    stopNotices();
    host_command.reset();
}

// Must not be called with device_mutex or nak_mutex held: the handlers take those locks, and
// waiting for a handler that is itself waiting for the lock would deadlock.
void WirepathTransferDriver::stopNotices()
{
    // Both wait for a notice in progress; none reaches this object after.
    device_manager.unsubscribe(this);
    device_events.end();
}

std::string WirepathTransferDriver::qualified(const char* operation) const
{
    return std::string(style_.className) + "::" + operation;
}

void WirepathTransferDriver::log(const std::string& text, const char* operation) const
{
    logDriverInfo(text, qualified(operation).c_str());
}

void WirepathTransferDriver::logError(const std::string& text, const char* operation) const
{
    std::ostringstream stream;
    stream << text;
    LogErrorStream(stream, qualified(operation).c_str());
}

// Null when there is no command object or it is not a BaseHostCommand2, so callers test the
// result. The pointer must not be kept across cleanup_device, which resets host_command.
IWPCommands* WirepathTransferDriver::wirepath() const
{
    if (!host_command)
        return nullptr;
    auto* newer = dynamic_cast<KRVDeviceCore::BaseHostCommand2*>(host_command->get());
    return newer ? static_cast<IWPCommands*>(&newer->wirepathInterface()) : nullptr;
}

// Callers take the end once before an exchange, to discard an older one, and again after it, to
// learn how that exchange finished. None also covers a command object that records no ends.
KRVDeviceCore::WPExchangeEnd WirepathTransferDriver::takeExchangeEnd() const
{
    auto* newer = host_command ? dynamic_cast<KRVDeviceCore::BaseHostCommand2*>(host_command->get()) : nullptr;
    return newer ? newer->takeWirepathExchangeEnd() : KRVDeviceCore::WPExchangeEnd::None;
}

// Takes the recorded end while asking, so call it once, directly after the failed exchange and
// before another one starts.
bool WirepathTransferDriver::leftBeforeAnswering(const char* request, const char* operation)
{
    if (takeExchangeEnd() != KRVDeviceCore::WPExchangeEnd::Departed)
        return false;
    logLeft(request, operation);
    return true;
}

void WirepathTransferDriver::logLeft(const char* request, const char* operation) const
{
    log(std::string("The device left before it answered the ") + request + ".", operation);
}

// Hands out a copy, so that callers can talk to the device without holding the lock that the
// presence notices need.
Device WirepathTransferDriver::currentDevice()
{
    std::lock_guard<std::mutex> lock(device_mutex);
    return device;
}

// Must run before the restart is asked for: with checksumAndCrc set, onDeviceAdded drops arrivals
// while awaiting_return is false. All three fields change under one lock, so a notice sees either
// the old state or the whole new one.
void WirepathTransferDriver::await_return()
{
    std::lock_guard<std::mutex> lock(device_mutex);
    sent_away = device;
    arrived_device = Device();
    awaiting_return = true;
}

// Waits against one deadline, so a wake that brings no device uses up time instead of extending
// it: with 60000 ms and such a wake after 20000, the next wait gets 40000. An empty Device means
// that none came back in time; the return state is cleared either way.
Device WirepathTransferDriver::take_returned_device(int64_t milliseconds)
{
    const auto deadline = steadyNow() + std::chrono::milliseconds(milliseconds);
    Device back;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steadyNow());
        if (!device_added.WaitFor(left.count()))
            break;
        std::lock_guard<std::mutex> lock(device_mutex);
        if (!arrived_device.empty()) {
            back = arrived_device;
            device = back;
            break;
        }
        // Reset while device_mutex is held: onDeviceAdded stores an arrival under that lock before
        // it sets the event, so an arrival this pass did not see sets the event again after the
        // reset.
        device_added.Reset(); // set by no return: wait on
    }
    end_return_wait();
    return back;
}

// With awaiting_return false again, a late notice can no longer leave an arrival behind for the
// next wait to pick up.
void WirepathTransferDriver::end_return_wait()
{
    std::lock_guard<std::mutex> lock(device_mutex);
    awaiting_return = false;
    sent_away = Device();
    arrived_device = Device();
}

// --- attaching ---------------------------------------------------------------

bool WirepathTransferDriver::get_device()
{
    WP_TRACE("get_device");
    vid = kHeadsetVendorId;
    pid = component.pid;
    std::vector<Device> devices = device_manager.getDevices(true);
    log("Device count: " + std::to_string(devices.size()), "get_device");
    for (Device& candidate : devices) {
        // The first match in list order is taken. No serial number is compared, so of two headsets
        // with the same product id the earlier one is used.
        if (candidate.getProductID() == component.pid) {
            std::lock_guard<std::mutex> lock(device_mutex);
            device = candidate;
            return true;
        }
    }
    return false;
}

// Needs device to be set already, by get_device or attach_returned. A false return can leave some
// of the steps done, such as a command object without a subscription, which is why attach_returned
// calls cleanup_device after a failure.
bool WirepathTransferDriver::prepare_device()
{
    WP_TRACE("prepare_device");
    Device target = currentDevice();
    if (target.empty())
        return false;
    {
        // onDeviceRemoved compares device_id while handling a notice, hence the lock.
        std::lock_guard<std::mutex> lock(device_mutex);
        device_path = target.getDevicePath();
        device_id = target.getDeviceID();
    }
    log("ID: " + toUtf8(device_id), "prepare_device");

    // get_wirepath_report_id
    DeviceAttributes attributes = target.getDeviceAttributes();
    // A device without attributes of its own is described by its parent; preparation fails only
    // when neither has them.
    if (!attributes.get())
        attributes = target.getParent().getDeviceAttributes();
    if (!attributes.get())
        return false;
    DeviceUsage inputs = attributes.GetDeviceUsage(0);
    if (inputs.empty())
        return false;
    // read_ft_answer drops reports whose first byte differs from this id, so it has to be known
    // before the subscription below starts delivering.
    report_id = inputs.GetReportID(kWirepathUsagePage, kWirepathUsage);

    host_command = std::make_unique<HostCommandInternal>(target.getHostCommand());
    // Set before the first exchange on the new command object. An object of another type is still
    // used, just without the drivers' clock.
    if (auto* newer = dynamic_cast<KRVDeviceCore::BaseHostCommand2*>(host_command->get()))
        newer->setWirepathWaitClock(driverWaitClock());
    DeviceEvents events = get_device_events();
    // Ends the subscription of an earlier attachment before a new one begins, and does so even
    // when the new events turn out to have no device.
    device_events.end();
    if (!events.device())
        return false;
    device_events.begin(events, this);
    return true;
}

DeviceEvents WirepathTransferDriver::get_device_events()
{
    WP_TRACE("get_device_events");
    Device target = currentDevice();
    Device parent = target.getParent();
    return parent.empty() ? target.getDeviceEvents() : parent.getDeviceEvents();
}

// The subscription is ended before device_mutex is taken, so that no lock is held while waiting
// for a report handler in progress. Calling this with nothing attached is harmless, as
// attach_returned does after a failed preparation.
void WirepathTransferDriver::cleanup_device()
{
    WP_TRACE("cleanup_device");
    host_command.reset();
    device_events.end();
    std::lock_guard<std::mutex> lock(device_mutex);
    if (!device.empty())
        device = Device();
}

// --- input reports and the NAK slot -------------------------------------------

void WirepathTransferDriver::onReportData(std::vector<uint8_t> report, std::wstring)
{
    WP_TRACE("onReportData");
    const auto answer = wirepath_ft::read_ft_answer(report, report_id);
    if (!answer)
        return;
    const uint16_t code = answer->code;
    // A refusal is counted once the NAK slot is up to date. Acknowledgements
    // are not: one for an earlier block may come late, after a later write
    // already failed, and would end the wait for that write's refusal.
    struct Seen {
        WirepathTransferDriver& d;
        bool refusal;
        // Runs at both exits below, the early one for a refusal without an offset and the normal
        // end. The lock is released before notify_all, so the woken waiter can take it at once.
        ~Seen()
        {
            if (!refusal)
                return;
            {
                std::lock_guard<std::mutex> lock(d.nak_mutex);
                ++d.ft_answers;
            }
            d.ft_answer_seen.notify_all();
        }
    } seen{*this, answer->refusal};
    std::ostringstream text;
    text << "FT Response: " << ft_response_to_string(code) << "(0x" << std::hex << code << ")";
    log(text.str(), "onReportData");
    if (!answer->nak)
        return;
    log(" NAK offset: " + hex(answer->nakOffset), "onReportData");
    set_NAK_offset(answer->nakOffset);
}

void WirepathTransferDriver::set_NAK_offset(uint32_t offset)
{
    WP_TRACE("set_NAK_offset");
    std::lock_guard<std::mutex> lock(nak_mutex);
    // If NAKs for 4096 and then 8192 arrive, the slot keeps 4096, and the resend starts there
    // without skipping the bytes in between.
    if (nak_pending)
        return; // the first NAK stays until it is consumed
    nak_offset = offset;
    nak_pending = true;
}

// Only looks: the slot stays taken until clear_NAK_offset, and NAKs that arrive in between are
// dropped. On false `offset` keeps its value.
bool WirepathTransferDriver::get_NAK_offset(uint32_t& offset)
{
    WP_TRACE("get_NAK_offset");
    std::lock_guard<std::mutex> lock(nak_mutex);
    if (!nak_pending)
        return false;
    offset = nak_offset;
    return true;
}

// Take this count before a write and hand it to wait_for_answer_after if the write fails; a
// refusal that lands before the wait begins is then still noticed. Acknowledgements do not raise
// it.
uint64_t WirepathTransferDriver::answers_seen()
{
    std::lock_guard<std::mutex> lock(nak_mutex);
    return ft_answers;
}

// The refusal that failed a write reaches the engine and this object's input
// reports on separate paths: wait (briefly) until it has come here too, so
// that a NAK it carries is in the slot before the slot is checked.
void WirepathTransferDriver::wait_for_answer_after(uint64_t seen)
{
    constexpr std::chrono::milliseconds kDelivery{1000};
    std::unique_lock<std::mutex> lock(nak_mutex);
    // Comparing counts lets a refusal that is already in return at once: with `seen` 3 and
    // ft_answers 4 there is no wait. After one second the wait ends without a result, and the
    // caller works with the slot as it finds it.
    timeSeam().waitFor(ft_answer_seen, lock, kDelivery, [&] { return ft_answers > seen; });
}

void WirepathTransferDriver::clear_NAK_offset()
{
    WP_TRACE("clear_NAK_offset");
    std::lock_guard<std::mutex> lock(nak_mutex);
    nak_pending = false;
    nak_offset = 0;
}

// --- presence ----------------------------------------------------------------

void WirepathTransferDriver::onDeviceAdded(Device added, const std::wstring& devicePath, const std::wstring& deviceId)
{
    WP_TRACE("onDeviceAdded");
    const int productId = added.getProductID();
    log("ID: " + toUtf8(deviceId), "onDeviceAdded");
    log("path: " + toUtf8(devicePath), "onDeviceAdded");
    log("PID: " + std::to_string(productId), "onDeviceAdded");
    // Copied out so that the device is asked for its serial number without the lock held. A match
    // on either product id or serial is enough, so a headset that returns under another product id
    // is still recognised. An empty stored serial matches nothing and leaves the product id to
    // decide.
    std::wstring serial;
    {
        std::lock_guard<std::mutex> lock(device_mutex);
        serial = serial_number;
    }
    // One notice sets the event once: a second setting, late on a loaded
    // machine, could land after the next restart's reset.
    if (productId != component.pid && (serial.empty() || added.getSerialNumber() != serial))
        return;
    if (style_.checksumAndCrc) { // DaskelDFU takes the arriving device itself
        std::lock_guard<std::mutex> lock(device_mutex);
        // Only while a return is awaited, and only another object than the
        // one told to restart: a late notice of an earlier arrival, or of
        // the device before it left, is no return.
        if (!awaiting_return || added.get() == sent_away.get())
            return;
        arrived_device = added;
    }
    // Set only after arrived_device is stored, because take_returned_device reads that field as
    // soon as it wakes.
    device_added.Set();
}

void WirepathTransferDriver::onDeviceRemoved(const std::wstring&, const std::wstring& deviceId)
{
    WP_TRACE("onDeviceRemoved");
    log("ID: " + toUtf8(deviceId), "onDeviceRemoved");
    std::lock_guard<std::mutex> lock(device_mutex);
    // Another device's removal must not set the event. cleanup_device leaves device_id as it was,
    // so a removal that is reported after detaching is still recognised.
    if (deviceId == device_id)
        device_removed.Set();
}

void WirepathTransferDriver::onSystemSuspending() { WP_TRACE("onSystemSuspending"); }

void WirepathTransferDriver::onSystemResuming() { WP_TRACE("onSystemResuming"); }

// --- the handle file -----------------------------------------------------------

std::string WirepathTransferDriver::get_handle_file_path()
{
    WP_TRACE("get_handle_file_path");
    std::string folder;
    // A failure shows as an empty path, so callers have to test for it. Saving, restoring and
    // removing the file do not go through this text; they work relative to the descriptor from
    // openHandleFolder.
    if (Korvane::SystemUtils::GetLocalAppDataPath(folder) != 0)
        return "";
    return folder + "/" + kHandleFolder + "/" + kHandleFileName;
}

namespace {

// The handle file's folder, opened by descriptor (made when `create`): for a
// process running as root, only inside folders no one else can change.
platform::safefs::Fd openHandleFolder(bool create, std::string& why)
{
    return platform::sysinfo::openLocalAppDataSubfolder(kHandleFolder, nullptr, &why, create);
}

} // namespace

// Records the open handle so that close_stale_handle can close it later if the transfer is cut
// short. close_transfer deletes the record once the device has closed the file.
bool WirepathTransferDriver::save_handle_to_file(uint32_t handle, uint32_t crc)
{
    WP_TRACE("save_handle_to_file");
    std::string why;
    const platform::safefs::Fd folder = openHandleFolder(true, why);
    if (!folder) {
        log("Error message: " + why, "save_handle_to_file");
        return false;
    }
    nlohmann::json object;
    object["crc"] = crc;
    object["handle"] = handle;
    const std::string text = object.dump(2) + "\n";
    // Written under a new name and renamed over the old file: nothing already
    // in the folder (a link) is written through.
    std::string temporary;
    // Made in the target folder itself, because a rename works only within one file system.
    platform::safefs::Fd out =
        platform::safefs::createUniqueFileAt(folder.get(), std::string(".") + kHandleFileName, ".part", 0600, &temporary);
    if (!out)
        return false;
    // The steps stop at the first failure, so the old file is replaced only by one that was
    // written and closed without error. close() is checked because a write error may surface
    // there, and release() gives up ownership so that the descriptor is not closed a second time.
    const bool saved = platform::safefs::writeAll(out.get(), text) && ::close(out.release()) == 0 &&
                       ::renameat(folder.get(), temporary.c_str(), folder.get(), kHandleFileName) == 0;
    if (!saved) {
        // Logged before unlinkat, which may overwrite errno.
        log(std::string("Error message: ") + std::strerror(errno), "save_handle_to_file");
        ::unlinkat(folder.get(), temporary.c_str(), 0);
    }
    return saved;
}

// `handle` and `crc` are assigned only after the whole file has been read and parsed, so on false
// they keep the caller's values.
bool WirepathTransferDriver::restore_handle_from_file(uint32_t& handle, uint32_t& crc)
{
    WP_TRACE("restore_handle_from_file");
    std::string why;
    const platform::safefs::Fd folder = openHandleFolder(false, why);
    if (!folder)
        return false;
    // A regular file only: no link followed, no FIFO waited on.
    platform::safefs::Fd file = platform::safefs::openRegularFileAt(folder.get(), kHandleFileName, &why);
    if (!file)
        return false;
    std::string text;
    char buffer[4096];
    // read gives 0 at the end of the file and a negative count on error. EINTR means a signal
    // interrupted the call before any data came, so the same read is tried again.
    for (ssize_t got; (got = ::read(file.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.append(buffer, static_cast<size_t>(got));
        // Checked after each piece, so the text never grows past 65536 + 4096 bytes however large
        // the file is.
        if (text.size() > kMaxHandleFileBytes) {
            log("handle file larger than " + std::to_string(kMaxHandleFileBytes) + " bytes", "restore_handle_from_file");
            return false;
        }
    }
    std::istringstream in(text);
    std::string error;
    const auto stored = parseHandleFile(in, error);
    if (!stored) {
        log(error, "restore_handle_from_file");
        return false;
    }
    handle = stored->handle;
    crc = stored->crc;
    return true;
}

bool WirepathTransferDriver::remove_handle_file()
{
    WP_TRACE("remove_handle_file");
    std::string why;
    const platform::safefs::Fd folder = openHandleFolder(false, why);
    if (!folder) {
        log(why, "remove_handle_file");
        return false;
    }
    // A missing file counts as a failure too and is logged.
    if (::unlinkat(folder.get(), kHandleFileName, 0) == 0)
        return true;
    log(std::strerror(errno), "remove_handle_file");
    return false;
}

// Without a readable record or a command object nothing happens, and the record stays for a later
// try. Otherwise it is deleted whatever the device answers, so a handle that the device no longer
// knows is tried once and not at each start.
void WirepathTransferDriver::close_stale_handle(bool withCrc)
{
    uint32_t handle = 0;
    uint32_t crc = 0;
    if (!restore_handle_from_file(handle, crc) || !host_command)
        return;
    if (withCrc)
        host_command->CloseFileWithCRC(handle, crc);
    else
        host_command->CloseFile(handle);
    const bool removed = remove_handle_file();
    log(std::string("handle file remove ") + (removed ? "succeed" : "failed"), "Start");
}

// --- the component file and components --------------------------------------

bool WirepathTransferDriver::read_firmware_file()
{
    WP_TRACE("read_firmware_file");
    const std::string path = get_file_path();
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) {
        log("Cannot take the size of " + path + ": " + error.message(), "read_firmware_file");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    firmware_image.assign(static_cast<size_t>(size), 0);
    in.read(reinterpret_cast<char*>(firmware_image.data()), static_cast<std::streamsize>(size));
    // The count must equal the size taken earlier, so a file that shrank in between is refused;
    // one that grew is read only up to that size. After a false return firmware_image may be
    // empty, old or partly filled and must not be sent.
    if (static_cast<uintmax_t>(in.gcount()) != size) {
        log("Short read of " + path, "read_firmware_file");
        return false;
    }
    return true;
}

// A default-built component stands for "none found", and the first entry wins when several share
// the type. get_firmware_component works the same way for "bt".
DFUComponent WirepathTransferDriver::get_language_component(const std::vector<DFUComponent>& components) const
{
    WP_TRACE("get_language_component");
    for (const DFUComponent& c : components)
        if (c.type == "lang")
            return c;
    return DFUComponent{};
}

DFUComponent WirepathTransferDriver::get_firmware_component(const std::vector<DFUComponent>& components) const
{
    WP_TRACE("get_firmware_component");
    for (const DFUComponent& c : components)
        if (c.type == "bt")
            return c;
    return DFUComponent{};
}

// 0 means either version 0 or text that is no hexadecimal number; firmware_read calls parseHex16
// itself to keep the two apart.
uint16_t WirepathTransferDriver::get_component_version(const DFUComponent& c) const
{
    WP_TRACE("get_component_version");
    return parseHex16(c.version).value_or(0);
}

// Compares numbers, not text, so an archive version "0x0123" matches a running "123". An archive
// version that the headset could never name is marked unconfirmed before `running` is compared,
// since a mismatch there would prove nothing. With neither a reason nor a comparison set, the
// headset gave no version.
VersionReadBack WirepathTransferDriver::firmware_read(std::optional<uint16_t> running) const
{
    const std::optional<uint16_t> archive = parseHex16(component.version);
    VersionReadBack read;
    if (running)
        read.named = hex(*running);
    // The headset names its firmware as the decimal digits of its word, read
    // here as a hexadecimal number: no such text reads as a version with a
    // digit a-f.
    const auto hasLetterDigit = [](uint16_t value) {
        // Walks the four hexadecimal digits from the lowest: 0x0123 gives 3, 2, 1, 0 and passes,
        // 0x01A2 gives 2 and then 10 and is caught.
        for (int shift = 0; shift < 16; shift += 4)
            if ((value >> shift & 0xF) > 9)
                return true;
        return false;
    };
    if (!archive)
        read.unconfirmed = "the archive's version is no hexadecimal number";
    else if (hasLetterDigit(*archive))
        read.unconfirmed = "the headset names its firmware in decimal digits, which cannot write the archive's "
                           "version " + component.version;
    else if (running)
        read.archives = *running == *archive;
    return read;
}

bool WirepathTransferDriver::runs_archive_firmware(const VersionReadBack& read, const char* operation)
{
    return deviceRunsArchiveVersion(read, qualified(operation).c_str());
}

// The drivers' wait for the return takes arrival notices of another object
// than the one told to restart; here the one that left before it answered.
VersionReadBack WirepathTransferDriver::read_after_restart(std::chrono::milliseconds pause,
                                                           const std::function<VersionReadBack()>& ask)
{
    // Comes first so that onDeviceAdded accepts arrivals during the read-back. The two callbacks
    // below share `left`: lookUp finds a headset, and read attaches to it if needed and asks for
    // its version.
    await_return();
    Device left; // the last object that left before it answered
    const auto lookUp = [&] {
        device_added.Reset(); // a notice after this look ends the pause
        const Device attached = currentDevice();
        if (!attached.empty() && !device_manager.hasLeft(attached))
            return attached;
        if (!attached.empty()) {
            // sent_away moves on to the object that has just left, so that a late notice of that
            // same object is not taken for a return. onDeviceAdded reads it, hence the lock.
            left = attached;
            std::lock_guard<std::mutex> lock(device_mutex);
            sent_away = attached;
        }
        return device_manager.getReturnedDevice(kHeadsetVendorId, component.pid, left);
    };
    const auto read = [&](Device headset) {
        VersionReadBack gone;
        gone.departed = true;
        // Compares objects, not models: the same headset comes back as a new object and needs a
        // new attachment. One that cannot be attached is reported as departed and remembered in
        // `left`.
        if (headset.get() != currentDevice().get() && !attach_returned(headset)) {
            left = headset;
            return gone;
        }
        // hasLeft is asked after this returns, so a departure in the middle of the question is
        // caught as well.
        const VersionReadBack answer = ask();
        // Whatever a headset that left still holds from its arrival is no answer.
        return device_manager.hasLeft(headset) ? gone : answer;
    };
    const VersionReadBack result = readBackWithinWait(return_deadline, pause, lookUp, read,
                                                      [this](std::chrono::milliseconds most) {
                                                          // An arrival notice sets the event and so cuts the
                                                          // pause short.
                                                          device_added.WaitFor(most.count());
                                                      });
    end_return_wait();
    return result;
}

// A fresh command object and report subscription on the headset that came
// back; on failure nothing stays attached.
bool WirepathTransferDriver::attach_returned(const Device& headset)
{
    // Has to come before device is assigned, because it empties that field; prepare_device then
    // reads the new value through currentDevice.
    cleanup_device();
    {
        std::lock_guard<std::mutex> lock(device_mutex);
        device = headset;
    }
    if (!prepare_device()) {
        cleanup_device();
        return false;
    }
    // Reached only after a complete preparation, so on_reattached finds the command object and the
    // subscription in place.
    on_reattached();
    return true;
}

// Asks through a command object taken from the current device, so it does not depend on
// host_command. A failed query and text that is no hexadecimal number both give nullopt.
std::optional<uint16_t> WirepathTransferDriver::query_device_version(int kind)
{
    HostCommand command = currentDevice().getHostCommand();
    std::wstring text;
    if (command.getVersion(kind, text) != 0)
        return std::nullopt;
    return parseHex16(toUtf8(text));
}

// onReportData prints the number beside this name, so a code that is not listed here can still be
// told from the log.
std::string WirepathTransferDriver::ft_response_to_string(uint16_t code) const
{
    WP_TRACE("ft_response_to_string");
    switch (code) {
    case 0x4000: return "WIREPATH_FT_RESPONSE_FILE_OPEN_ERROR1";
    case 0x4001: return "WIREPATH_FT_RESPONSE_FILE_OPEN_ERROR2";
    case 0x4002: return "WIREPATH_FT_RESPONSE_FILE_CLOSE_ERROR";
    case 0x4003: return "WIREPATH_FT_RESPONSE_FILE_DELETE_ERROR";
    case 0x4004: return "WIREPATH_FT_RESPONSE_FILE_MOVE_ERROR";
    case 0x4005: return "WIREPATH_FT_RESPONSE_READ_ERROR";
    case 0x4006: return "WIREPATH_FT_RESPONSE_WRITE_ERROR";
    case 0x4009: return "WIREPATH_FT_RESPONSE_WRITE_ERROR_NO_ACK";
    case 0x8000: return "WIREPATH_FT_RESPONSE_OPEN_FILE_FOR_READ_ACK";
    case 0x8001: return "WIREPATH_FT_RESPONSE_OPEN_FILE_FOR_WRITE_ACK";
    case 0x8002: return "WIREPATH_FT_RESPONSE_CLOSE_FILE_ACK";
    case 0x8003: return "WIREPATH_FT_RESPONSE_DELETE_FILE_ACK";
    case 0x8004: return "WIREPATH_FT_RESPONSE_MOVE_RENAME_FILE_ACK";
    case 0x8005: return "WIREPATH_FT_RESPONSE_NEXT_BLOCK_OF_FILE_READ_ACK";
    case 0x8006: return "WIREPATH_FT_RESPONSE_NEXT_BLOCK_OF_FILE_WRITE_ACK";
    case 0x8007: return "WIREPATH_FT_RESPONSE_CHECKSUM_DATA";
    case 0x800A: return "WIREPATH_FT_RESPONSE_SET_WRITE_PARTITION_ACK";
    case 0x800B: return "WIREPATH_FT_RESPONSE_GET_WRITE_PARTITION_ACK";
    case 0x800C: return "WIREPATH_FT_RESPONSE_MAX_BLOCK_SIZE_ACK";
    default: return "Unknown response";
    }
}

// --- the block-transfer engine -------------------------------------------------

bool WirepathTransferDriver::open_file_for_write(const std::string& name, uint32_t& handle)
{
    WP_TRACE("open_file_for_write");
    const auto size = static_cast<uint32_t>(firmware_image.size());
    // A pause follows each refused try, the last one included, so ten refusals take 50 seconds of
    // pauses before this gives up.
    for (int attempt = 0; attempt < kOpenTries; ++attempt) {
        // Discards the end of an earlier exchange; an old departure left there would make a plain
        // refusal look like a lost device in the check below.
        takeExchangeEnd();
        if (host_command && host_command->OpenFileForWrite(name, 0, size, &handle) == 0)
            return true;
        // The tries and pauses wait out a device that refuses the open; one
        // that left takes the lost-device path at once.
        if (leftBeforeAnswering("open", "open_file_for_write"))
            return false;
        if (style_.closeFailedOpens) {
            // The result is only logged, as 5 when there is no Wirepath interface, and has no
            // effect on the next try.
            IWPCommands* commands = wirepath();
            const int result = commands ? commands->CloseFileX(handle) : 5;
            log("CloseFile returns: " + std::to_string(result), "open_file_for_write");
        }
        log("Open file for write failed. Pausing for 5 seconds", "open_file_for_write");
        sleepMs(kOpenPauseMs);
    }
    if (style_.closeFailedOpens)
        log("Opening file failed.", "open_file_for_write");
    return false;
}

// offset + length must not pass the end of firmware_image; callers see to that by taking the
// smaller of blockSize and the bytes left. For an unacknowledged block true means that the call
// succeeded, not that the device confirmed the data. A missing command object gives false.
bool WirepathTransferDriver::write_block(bool acknowledged, uint32_t handle, uint32_t offset, uint32_t length)
{
    const uint8_t* block = firmware_image.data() + offset;
    if (acknowledged) {
        log("Writing bytes with ACK at address: " + hex(offset), "transfer_firmware");
        return host_command &&
               host_command->WriteNextBlock(handle, offset, std::vector<uint8_t>(block, block + length)) == 0;
    }
    log("Writing bytes without ACK at address: " + hex(offset), "transfer_firmware");
    IWPCommands* commands = wirepath();
    return commands && commands->WriteNextBlockNoAckX(handle, offset, block, length) == 0;
}

// After a failed acknowledged write: resend from the offset the device asked
// for, up to six times with growing pauses. `offset` becomes the resent block's.
bool WirepathTransferDriver::recover_from_nak(uint32_t handle, uint32_t total, uint32_t& offset)
{
    // Seconds, raised by 5 after each failed pass: the pauses are 5, 10, 15, 20, 25 and 30, and
    // the sixth failure brings the value to 35 and ends the loop. A pass that finds no NAK neither
    // sleeps nor writes, so a write that failed without one gives up quickly.
    int64_t delay = 5;
    int retries = 0;
    for (;;) {
        uint32_t asked = 0;
        if (get_NAK_offset(asked)) {
            if (asked >= total) {
                // Nothing of the image lies there: the resend cannot be made.
                clear_NAK_offset();
                log("NAK offset past the image end: " + hex(asked), "transfer_firmware");
            } else {
                // The slot is cleared after the pause, not before: NAKs that arrive meanwhile are
                // dropped, and the slot is empty just in time for a refusal of the resend.
                sleepMs(delay * 1000);
                clear_NAK_offset();
                // asked < total holds here, so the subtraction cannot wrap. With blockSize 4096,
                // total 10000 and asked 8192 the length is 1808.
                const uint32_t length = std::min(style_.blockSize, total - asked);
                const uint64_t seen = answers_seen();
                if (write_block(true, handle, asked, length)) {
                    log("Write succeeded. Number of retries: " + std::to_string(retries), "transfer_firmware");
                    // This may lie before the block that failed; transfer_firmware carries on from
                    // here and so sends the blocks in between again.
                    offset = asked;
                    return true;
                }
                // Gives the refusal of the resend time to reach the slot, so that the next pass
                // uses the offset the device names now.
                wait_for_answer_after(seen);
            }
        }
        ++retries;
        delay += 5;
        if (delay >= 35) {
            log("Too many retry failures.", "transfer_firmware");
            return false;
        }
    }
}

// Without checksumAndCrc a successful close is enough. With it, the device's sum is queried before
// the close, because the query needs the handle; the file is then closed with the CRC, and the two
// sums are compared last.
bool WirepathTransferDriver::close_transfer(uint32_t handle, uint32_t localSum)
{
    IWPCommands* commands = wirepath();
    if (!style_.checksumAndCrc) {
        if (commands && commands->CloseFileX(handle) == 0) {
            remove_handle_file();
            return true;
        }
        log("Closing file failed.", "transfer_firmware");
        return false;
    }
    uint32_t deviceSum = 0;
    if (!commands || commands->FileTransferQuery(handle, &deviceSum) != 0) {
        log("Cannot retrieve device checksum.", "transfer_firmware");
        return false;
    }
    log("Closing file with CRC = " + hex(component.ArdentReverseCrc32), "transfer_firmware");
    takeExchangeEnd(); // an earlier exchange's end is no answer to this one
    const DMResult closed = commands->CloseFileWithCRCX(handle, component.ArdentReverseCrc32);
    if (closed != DM_RESULT_SUCCESS) {
        // Only an error the device answered is its refusal of the CRC; a
        // device that left (or stayed silent) refused nothing, and a replug
        // may mend that.
        const KRVDeviceCore::WPExchangeEnd end = takeExchangeEnd();
        if (closed == DM_RESULT_ERROR && end == KRVDeviceCore::WPExchangeEnd::Answered)
            logError(std::string(flashmanager::kChecksumRefusedLogPrefix) + " (CRC " + hex(component.ArdentReverseCrc32) +
                    "): the archive is damaged or not for this device",
                "transfer_firmware");
        else if (end == KRVDeviceCore::WPExchangeEnd::Departed)
            logLeft("close", "transfer_firmware");
        log("Closing file failed.", "transfer_firmware");
        return false;
    }
    // Deleted before the sums are compared: the device has closed the handle, so there is nothing
    // left for close_stale_handle to do even if the transfer then counts as failed.
    remove_handle_file();
    if (deviceSum == localSum)
        return true;
    log("Device checksum: " + std::to_string(deviceSum) +
            "does not match local checksum: " + std::to_string(localSum),
        "transfer_firmware");
    return false;
}

// Needs firmware_image filled by read_firmware_file and a device attached by prepare_device. An
// empty image skips the loop and goes from the open straight to the close. A failure in the write
// loop leaves the handle file in place for close_stale_handle.
bool WirepathTransferDriver::transfer_firmware()
{
    WP_TRACE("transfer_firmware");
    uint32_t handle = 0;
    if (!open_file_for_write(style_.deviceFileName, handle))
        return false;
    // Saved before the first block, so the record exists whatever interrupts the writes. A failed
    // save does not stop the transfer.
    save_handle_to_file(handle, component.ArdentReverseCrc32);
    uint32_t localSum = 0;
    if (style_.checksumAndCrc) {
        WP_TRACE("compute_checksum");
        // A plain sum of bytes that wraps at 32 bits: 0xFF, 0x01 and 0x10 give 0x110. In the other
        // style it stays 0 and close_transfer does not look at it.
        for (uint8_t byte : firmware_image)
            localSum += byte;
    }

    const auto total = static_cast<uint32_t>(firmware_image.size());
    log("Total bytes to write: " + std::to_string(total), "transfer_firmware");
    uint32_t offset = 0;
    int unacknowledged = 0;
    while (offset < total) {
        uint32_t length = std::min(style_.blockSize, total - offset);
        // Ten blocks go out unacknowledged and the eleventh asks for an acknowledgement, which
        // starts the count again: with 4096-byte blocks, offsets 0 to 36864 go without and 40960
        // with. A NAK for one of the ten waits in the slot until an acknowledged write fails and
        // recover_from_nak reads it.
        if (!style_.ackEveryBlock && unacknowledged != kUnacknowledgedRun) {
            if (!write_block(false, handle, offset, length)) {
                log("Write failed. Device is probably disconnected.", "transfer_firmware");
                return false;
            }
            ++unacknowledged;
        } else {
            const uint64_t seen = answers_seen();
            if (!write_block(true, handle, offset, length)) {
                log("Write failed.", "transfer_firmware");
                wait_for_answer_after(seen);
                if (!recover_from_nak(handle, total, offset))
                    return false;
                // recover_from_nak has moved `offset` to the block it resent, whose length may
                // differ. With blocks of 4096 and a total of 10000, a failure at 8192 (1808 bytes)
                // answered by a NAK for 4096 needs 4096 added here, not 1808.
                length = std::min(style_.blockSize, total - offset);
            }
            unacknowledged = 0;
        }
        offset += length;
        // Widened first, because offset * 100 no longer fits 32 bits once offset passes 42949672.
        // total cannot be 0 inside the loop. The percentage can fall after a resend from an
        // earlier offset.
        report_progress(static_cast<uint32_t>(uint64_t(offset) * 100 / total), "Writing", DFU_PHASE_TRANSFER);
    }
    return close_transfer(handle, localSum);
}

} // namespace flashmanager::drivers
