/*
 * Runs a DECT module's firmware update as a chain of steps: check the file, attach, learn the
 * report ids, drive the update library, then compare the version the module names. Incoming
 * reports go from onReportData into the library, and its answers come back through TxReport to the
 * device's output usage. The worker meanwhile sleeps and counts the library's timer down until a
 * library event, a report or the watchdog sets done_. Attaching, preparing, updating and checking
 * must keep that order, because each relies on state left by the earlier ones. Separate mutexes
 * guard the library pointer, the timer, the device pieces and the version read-back.
 */
#include "flashmanager/drivers/fwu_api_dfu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "flashmanager/client/host_command.h"
#include "flashmanager/client/system_utils.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/fwu/fwu_log.h"
#include "flashmanager/drivers/fwu/fwu_mails.h"
#include "flashmanager/drivers/language_text.h"
#include "flashmanager/drivers/start_barrier.h"
#include "platform/text/text_convert.h"

namespace flashmanager {

using drivers::DriverTrace;
namespace fwu = drivers::fwu;

namespace {

constexpr uint16_t kVendorId = 0x047F;
constexpr uint16_t kDfuAckUsage = 0x88;
constexpr uint16_t kDfuDataUsage = 0x30;
constexpr int kInputReports = 0;
constexpr int kOutputReports = 1;
constexpr size_t kShortestDataReport = 5;

void logInfo(const std::string& text, const char* function) { drivers::logDriverInfo(text, function); }

void logError(const std::string& text, const char* function)
{
    std::ostringstream stream;
    stream << text;
    drivers::LogErrorStream(stream, function);
}

// Takes an unsigned because a uint8_t would be streamed as a character. There is no zero padding,
// so 5 becomes "0x5".
std::string hexByte(unsigned value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

const char* progressTypeName(unsigned progress)
{
    // Indexed by the raw progress number, so the order of the names matters; a number of 8 or more
    // takes the fallback text instead of reading past the table.
    static const char* const kNames[] = {"DPS_IDLE",    "DPS_CHECKING",  "DPS_WRITING",      "DPS_VERIFYING",
                                         "DPS_ERASING", "DPS_KRV_FLASH", "DPS_KRV_VALIDATE", "DPS_MAX"};
    return progress < std::size(kNames) ? kNames[progress] : "unknown DeviceProgressType";
}

const char* modeName(int mode)
{
    switch (mode) {
    case 0: return "AFM_FWU";
    case 1: return "AFM_MAIN";
    case 0x10: return "AFM_AUX";
    case 0x20: return "AFM_AUXPACK";
    case 0xFF: return "AFM_UNSPECIFIED";
    default: return "unknown ApiFwuModeIdType";
    }
}

// The update object's states, as the watchdog's failure names them.
const char* updatePhaseName(uint32_t state)
{
    // Indexed by the library's state number, 0 to 5. watchdog_function also passes 0 when there is
    // no library object, which reads as "off".
    static const char* const kNames[] = {"off", "enabling the update mode", "waiting for a device notification",
                                         "updating", "verified", "finishing"};
    return state < std::size(kNames) ? kNames[state] : "in an unknown state";
}

// A LinkDate as the update library's log writes it.
std::string linkDateText(const uint8_t* date)
{
    // Five two-digit bytes and four dots make 14 characters, 15 with the terminator, so 16 is
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "%02X.%02X.%02X.%02X.%02X", date[0], date[1], date[2], date[3], date[4]);
    return text;
}

// Idle (0) and numbers without a case of their own share the "started" text, so Progress has a
// message to report whatever number the library sends.
const char* progressMessage(unsigned progress)
{
    switch (progress) {
    case 1: return "Checking firmware.";
    case 2: return "Writing firmware.";
    case 3: return "Verifying firmware.";
    case 4: return "Erasing existing firmware.";
    case 5: return "Flashing auxiliary device.";
    case 6: return "Verifying auxiliary device";
    default: return "Firmware update started.";
    }
}

// The watchdog's clock is the drivers' time seam, and its wait between two
// checks is a timed wait of the seam: a test in virtual time sees the five
// minutes pass as the driver's waiting loop sleeps, and the test's clock
// knows the watch is waiting, so it can let the watch look at the clock at
// the end of each of its waits before the clock goes on.
class SeamWatchDogClock final : public WatchDogClock {
public:
    std::chrono::steady_clock::time_point now() override { return drivers::steadyNow(); }
    void sleepFor(std::chrono::milliseconds interval, std::unique_lock<std::mutex>& lock,
                  std::condition_variable& wake, const std::atomic<bool>& stopped) override
    {
        // The stop flag is the predicate of the wait, so a wake-up can end the wait before the
        // interval is over once the watchdog has been stopped.
        drivers::timeSeam().waitFor(wake, lock, interval, [&] { return stopped.load(); });
    }
};

} // namespace

FwuApiDFU::FwuApiDFU(DFUComponent component_, DFUConfiguration configuration_, std::string extract_folder_)
    : DFUBase(std::move(component_), std::move(configuration_), std::move(extract_folder_)),
      watchdog_(std::make_shared<SeamWatchDogClock>())
{
    DriverTrace trace("FwuApiDFU::FwuApiDFU");
    lastCheck_ = drivers::steadyNow();
    // Subscribing comes last because a notification may arrive on another thread at once, and
    // onDeviceAdded uses the members set up before this.
    device_manager.subscribe(this);
}

// Tears down from the outside in. Unsubscribing first keeps a late arrival from attaching again,
// detaching then ends the reports, and the watchdog is stopped while the members its callback
// reads still exist. The library object goes last.
FwuApiDFU::~FwuApiDFU()
{
    DriverTrace trace("FwuApiDFU::~FwuApiDFU");
    device_manager.unsubscribe(this);
    detach_from_device();
    watchdog_.Stop();
    std::shared_ptr<fwu::FwuApi> api;
    {
        std::lock_guard<std::mutex> lock(apiMutex_);
        // The pointer is moved out under the lock but closed after it is released, so a callback
        // that asks for api() meanwhile gets null instead of blocking on the mutex.
        api = std::move(fwuApi_);
    }
    if (api)
        api->Close();
}

// Hands out a shared copy, so a report or timer callback keeps the library object alive even if
// makeFwuApi or the destructor drops the member in the middle of the call.
std::shared_ptr<fwu::FwuApi> FwuApiDFU::api()
{
    std::lock_guard<std::mutex> lock(apiMutex_);
    return fwuApi_;
}

bool FwuApiDFU::Start()
{
    DriverTrace trace("FwuApiDFU::Start");
    return drivers::runStartSteps(*this, "FwuApiDFU::Start", [this] { return startSteps(); });
}

// Pairs each step with the message for its failure. The first group only checks and prepares; the
// second does the update and then confirms it, since do_update returning true does not yet prove
// that the module runs the archive's image.
bool FwuApiDFU::startSteps()
{
    return drivers::runStepTable(
        *this,
        {{[this] { return validate_firmware_file(get_file_path()); }, "Unable to validate the firmware file."},
         {[this] { return attach_to_device(); }, "Unable to attach to the device."},
         {[this] { return prepare_for_update(); }, "Update preparations failed."}},
        "Starting device firmware update.",
        {{[this] { return do_update(); }, "Device firmware upgrade failed"},
         {[this] { return check_device_version(); }, "The device does not run the new firmware after the update."}},
        "Firmware update succeeded.");
}

// --- the device ---------------------------------------------------------------

bool FwuApiDFU::attach_to_device()
{
    DriverTrace trace("FwuApiDFU::attach_to_device");
    const uint16_t productId = select_device_pid();
    // Declared before the lock guard on purpose: locals are destroyed in reverse order, so the old
    // subscription outlives the lock. Ending it under the lock could deadlock with a delivery that
    // waits for the same mutex.
    std::unique_ptr<drivers::ReportSubscription> replaced; // ends after the lock is released
    std::lock_guard<std::mutex> lock(deviceMutex_);
    vid = kVendorId;
    pid = productId;
    device = device_manager.getDevice(kVendorId, productId);
    if (device.empty())
        return false;
    // Kept in a local first, so that it can be compared with the events of the current attachment
    // before anything is replaced.
    DeviceEvents events = device.getDeviceEvents();
    if (!events.device())
        return false;
    // A late arrival notice for the device already attached keeps the
    // subscription: a new one taking over could let a report on its way reach
    // neither (the reader's delivery list taken before the new one joined,
    // the old one gone before its turn), and the update would wait for it.
    if (subscription_ && subscription_->active() && events.device() == events_.device())
        return true;
    // onDeviceRemoved compares against this id to tell whether the device that left is the
    // attached one.
    deviceId_ = device.getDeviceID();
    events_ = std::move(events);
    device_attributes = device.getDeviceAttributes();
    if (!device_attributes.get())
        return false;
    output_ = device_attributes.GetDeviceUsage(kOutputReports);
    if (output_.empty())
        return false;
    replaced = std::move(subscription_);
    subscription_ = std::make_unique<drivers::ReportSubscription>();
    subscription_->begin(events_, this);
    return true;
}

// The subscription ends with no lock held: a delivery in progress may be
// waiting for the device lock inside TxReport.
void FwuApiDFU::detach_from_device()
{
    DriverTrace trace("FwuApiDFU::detach_from_device");
    // Takes the subscription out under the lock and destroys it below, outside the lock. With
    // nothing attached the pointer is null and the reset does nothing, so detaching twice is
    // harmless. Once output_ is emptied here, write_raw_output logs a failed write instead of
    // sending.
    std::unique_ptr<drivers::ReportSubscription> ending;
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        ending = std::move(subscription_);
        events_ = DeviceEvents();
        device_attributes = DeviceAttributes();
        output_ = DeviceUsage();
        device = Device();
    }
    ending.reset();
}

// Learns from the device's descriptor which report ids onReportData must tell apart and how long a
// data report is. It needs the attributes attach_to_device stored, and copies them under the lock
// so that a removal meanwhile cannot change them during the queries.
bool FwuApiDFU::prepare_for_update()
{
    static const char* const kName = "FwuApiDFU::prepare_for_update";
    DriverTrace trace(kName);
    DeviceAttributes attributes;
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        attributes = device_attributes;
    }
    if (!attributes.get())
        return false;
    DeviceUsage input = attributes.GetDeviceUsage(kInputReports);
    if (input.empty())
        return false;
    const uint16_t page = attributes.GetDeviceCaps().usagePage;
    ackId_ = input.GetReportID(page, kDfuAckUsage);
    dataId_ = input.GetReportID(page, kDfuDataUsage);
    // The extra byte is the report id that leads each report: a value array of 63 bytes gives a
    // length of 64. An array of 254 bytes is the largest that passes the check below.
    dataLength_ = input.GetValueArraySize(page, kDfuDataUsage) + 1;
    logInfo("DFUAck report ID: " + hexByte(ackId_), kName);
    logInfo("DFUData report ID: " + hexByte(dataId_), kName);
    logInfo("DFUData length: " + std::to_string(dataLength_), kName);
    // The library takes the report size in one byte.
    if (dataLength_ > 255) {
        logError("DFUData length " + std::to_string(dataLength_) + " does not fit the update library", kName);
        return false;
    }
    return true;
}

// --- the run ------------------------------------------------------------------

fwu::FwuApi& FwuApiDFU::makeFwuApi()
{
    // The new object is installed before the old one is closed, so api() does not return null in
    // between. Closing happens outside the lock. The returned reference stays valid only while
    // fwuApi_ holds the object, that is until the next call or the destructor.
    auto made = std::make_shared<fwu::FwuApi>(this);
    std::shared_ptr<fwu::FwuApi> previous;
    {
        std::lock_guard<std::mutex> lock(apiMutex_);
        previous = std::exchange(fwuApi_, made);
    }
    if (previous)
        previous->Close();
    return *made;
}

// Blocks the worker until notify_dfu_is_done has been called, from a library event, a report or
// the watchdog. The watchdog is started before the library is touched and stopped on both ways
// out, so a silent module cannot hold the loop for ever.
bool FwuApiDFU::do_update()
{
    DriverTrace trace("FwuApiDFU::do_update");
    watchdog_.Start([this] { watchdog_function(); }, kWatchdogTimeout);
    fwu::FwuApi& library = makeFwuApi();
    if (!set_fwuapi_log_path()) {
        watchdog_.Stop();
        return false;
    }
    result_ = false;
    fwu::fwuapi_log(6, 10, "SetReportInfo(%u, %u)\n", unsigned(dataId_), unsigned(dataLength_));
    // The cast cannot cut the value after prepare_for_update, which refuses lengths above 255.
    // Report info and file are set before SetMode(true) switches the library on.
    library.SetReportInfo(dataId_, static_cast<uint8_t>(dataLength_));
    library.setFile(get_file_path().c_str());
    library.SetMode(true);
    {
        std::lock_guard<std::mutex> lock(timerMutex_);
        // Without this, the time since the object was built, file check included, would be charged
        // to a timer the library started in SetMode(true), and the first check could expire it at
        // once.
        lastCheck_ = drivers::steadyNow();
    }
    while (!done_) {
        drivers::sleepMs(kLoopPauseMs);
        check_fwu_timer();
    }
    // Runs for success, failure and watchdog expiry alike, so the update mode is switched off
    // however the run ended.
    library.SetMode(false);
    watchdog_.Stop();
    return result_;
}

bool FwuApiDFU::set_fwuapi_log_path()
{
    static const char* const kName = "FwuApiDFU::set_fwuapi_log_path";
    DriverTrace trace(kName);
    std::string why;
    const std::string path = fwu::defaultFwuLogPath(&why);
    // An empty path fails the whole update, not just the logging; the reason is logged first if
    // one was given.
    if (path.empty()) {
        if (!why.empty())
            logInfo(why, kName);
        logInfo("FwuApi log folder not set.", kName);
        return false;
    }
    fwu::setFwuLogPath(path);
    fwu::setFwuLogVerbosity(0);
    fwu::setFwuLogEcho(false);
    return true;
}

// There is a single timer, so a new start overwrites the one that is running. The id is always 1,
// which is why StopTimer can ignore its argument. A stored value of 0 means no timer is running.
int FwuApiDFU::StartTimer(int ms)
{
    DriverTrace trace("FwuApiDFU::StartTimer");
    std::lock_guard<std::mutex> lock(timerMutex_);
    timerMs_ = ms;
    return 1;
}

void FwuApiDFU::StopTimer(int)
{
    DriverTrace trace("FwuApiDFU::StopTimer");
    std::lock_guard<std::mutex> lock(timerMutex_);
    timerMs_ = 0;
}

int FwuApiDFU::timerRemaining()
{
    std::lock_guard<std::mutex> lock(timerMutex_);
    return timerMs_;
}

// Takes the time since the last check off the running timer. With 250 ms and passes of 99 ms, 151
// and then 52 remain, and the third pass expires it. The timer is set to 0 on expiry, so it fires
// once per start.
void FwuApiDFU::check_fwu_timer()
{
    DriverTrace trace("FwuApiDFU::check_fwu_timer");
    bool expired = false;
    {
        std::lock_guard<std::mutex> lock(timerMutex_);
        const auto now = drivers::steadyNow();
        const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastCheck_).count();
        // Moved on even when no timer runs, so idle time is not charged to a timer started later.
        lastCheck_ = now;
        if (timerMs_ > 0) {
            if (passed < timerMs_) {
                timerMs_ -= static_cast<int>(passed);
            } else {
                timerMs_ = 0;
                expired = true;
            }
        }
    }
    if (!expired)
        return;
    logInfo("Timeout for FwuApi timer", "FwuApiDFU::check_fwu_timer");
    // Called with timerMutex_ released, because the library may start its next timer from here and
    // StartTimer takes the same mutex.
    if (auto library = api())
        library->TimerExpired();
}

void FwuApiDFU::notify_dfu_is_done(bool ok)
{
    DriverTrace trace("FwuApiDFU::notify_dfu_is_done");
    // The result is stored before the flag: do_update reads result_ only after it has seen done_,
    // so the other order could let it return a stale value.
    result_ = ok;
    done_ = true;
}

void FwuApiDFU::watchdog_function()
{
    static const char* const kName = "FwuApiDFU::watchdog_function";
    DriverTrace trace(kName);
    // Progress reaches 99 only in a verifying phase, as 66 + 33, so anything above 98 means the
    // image was written and all but fully verified. Silence after that counts as success, and
    // earlier silence as failure. For example, a stop at 50 % of writing leaves 50 here and fails.
    const bool ok = lastOverall_ > 98;
    // Set before the run is ended, so check_device_version on the worker thread sees it.
    silentAfterVerify_ = ok;
    if (!ok) {
        const auto library = api();
        const uint32_t state = library ? library->state() : 0;
        logError("No update progress from the DECT module for " + std::to_string(kWatchdogTimeout.count() / 1000) +
                     " s while " + updatePhaseName(state) + " (update state " + std::to_string(state) + ")",
                 kName);
    }
    notify_dfu_is_done(ok);
}

// --- the library's events -----------------------------------------------------

// DCS_NO_CAPABILITY ends the run as failed: the device took nothing, so the
// update cannot be reported as a success. Once an update is under way, "up
// to date" from a status mail tells of the write, not of the image the module
// runs: the run waits for the module to name that after its restart.
void FwuApiDFU::Status(int deviceNr, int mode, unsigned status)
{
    DriverTrace trace("FwuApiDFU::Status");
    logInfo("DeviceNr: " + std::to_string(deviceNr) + " Status: " + fwu::deviceStatusName(status) +
                " Mode: " + modeName(mode),
            "FwuApiDFU::Status");
    switch (status) {
    case fwu::DCS_UP_TO_DATE:
    case fwu::DCS_UPDATE_COMPLETED:
        // Before any update is under way, this means there is nothing to do, and the run ends as a
        // success without a version read-back. check_device_version accepts that case because
        // updating_ is still false.
        if (!updating_)
            notify_dfu_is_done(true);
        break;
    case fwu::DCS_UPDATE_PENDING:
    case fwu::DCS_UPDATE_IN_PROGRESS:
        updating_ = true;
        break;
    case fwu::DCS_NO_CAPABILITY:
    case fwu::DCS_NO_RESPONSE:
        notify_dfu_is_done(false);
        break;
    default:
        break;
    }
}

void FwuApiDFU::Progress(int deviceNr, int mode, unsigned progress, int percent)
{
    DriverTrace trace("FwuApiDFU::Progress");
    logInfo("DeviceNr: " + std::to_string(deviceNr) + " Progress: " + progressTypeName(progress) +
                " Percentage: " + std::to_string(percent) + " Mode: " + modeName(mode),
            "FwuApiDFU::Progress");
    // Each phase gets a third of the scale, rounded to the nearest whole: 50 % gives 103 / 6 = 17
    // and 100 % gives 203 / 6 = 33. Writing at 50 % is therefore reported as 50, and verifying at
    // 100 % as 99, so this path does not reach 100.
    int overall = (2 * percent + 3) / 6;
    if (progress == 2 || progress == 5)
        overall += 33;
    else if (progress == 3 || progress == 6)
        overall += 66;
    // A negative percentage could make the sum negative, which would turn into a huge number in
    // the unsigned argument.
    report_progress(static_cast<uint32_t>(std::max(overall, 0)), progressMessage(progress), DFU_PHASE_TRANSFER);
    lastOverall_ = overall;
    if (progress != 0) // idle: the module's "nothing under way"
        updating_ = true;
}

// A device's first word after it took its image decides the run. Before any
// image was taken, only the archive's image ends it (another one starts the
// update); after, a device that took none shows nothing of one that did.
void FwuApiDFU::VersionNamed(int deviceNr, const uint8_t* linkDate, unsigned result)
{
    DriverTrace trace("FwuApiDFU::VersionNamed");
    const uint32_t taken = takenDevices_;
    // The range test comes first because shifting by a negative or too large number is undefined.
    // With only device 1 done, taken is 2: device 1 gives 2 >> 1 & 1 = 1 and counts, while device
    // 0 gives 0 and is ignored even if it is up to date.
    const bool tookOne = deviceNr >= 0 && deviceNr < fwu::kFwuDevices && (taken >> deviceNr & 1u) != 0;
    const bool current = result == fwu::DCS_UP_TO_DATE;
    if (!tookOne && !(current && taken == 0))
        return;
    drivers::VersionReadBack read;
    // A date that starts with 0xFF leaves the name empty, so it is not shown as a version.
    if (linkDate[0] != 0xFF)
        read.named = linkDateText(linkDate);
    read.archives = current;
    {
        std::lock_guard<std::mutex> lock(readBackMutex_);
        // The first accepted answer stands; later ones neither replace it nor end the run again.
        if (readBack_)
            return;
        readBack_ = read;
    }
    // True even if the image named is not the archive's: it only ends the waiting, and
    // check_device_version then judges the stored read-back.
    notify_dfu_is_done(true);
}

// Sets the device's bit, so device 1 adds the value 2, and from then on VersionNamed accepts that
// device's next word. A number out of range still marks the update as under way but sets no bit.
void FwuApiDFU::ImageTaken(int deviceNr)
{
    DriverTrace trace("FwuApiDFU::ImageTaken");
    updating_ = true;
    if (deviceNr >= 0 && deviceNr < fwu::kFwuDevices)
        takenDevices_ |= 1u << deviceNr;
}

// Judges the run after do_update succeeded. A stored read-back is passed on as it is. Without one,
// a run that updated nothing passes; otherwise an empty read-back is filled with whether the
// device has left and whether the module fell silent after verifying, and the shared rule decides.
bool FwuApiDFU::check_device_version()
{
    static const char* const kName = "FwuApiDFU::check_device_version";
    DriverTrace trace(kName);
    std::optional<drivers::VersionReadBack> read;
    {
        std::lock_guard<std::mutex> lock(readBackMutex_);
        read = readBack_;
    }
    if (!read) {
        if (!updating_) // nothing was updated: the module's status said it is current
            return true;
        read.emplace();
        std::lock_guard<std::mutex> lock(deviceMutex_);
        read->departed = device.empty() || device_manager.hasLeft(device);
        if (silentAfterVerify_)
            read->unconfirmed = "the module went silent after it verified the image";
    }
    return drivers::deviceRunsArchiveVersion(*read, kName);
}

void FwuApiDFU::TxMessage(const void* mail, int length)
{
    DriverTrace trace("FwuApiDFU::TxMessage");
    const auto* bytes = static_cast<const char*>(mail);
    // The text ends at the first zero byte or at `length`, whichever comes first, so a mail
    // without a terminator is not read past its end; a length of 0 or less logs an empty message.
    const size_t n = length > 0 ? strnlen(bytes, static_cast<size_t>(length)) : 0;
    logInfo("message: " + std::string(bytes, n), "FwuApiDFU::TxMessage");
}

void FwuApiDFU::TxReport(const void* report, int length)
{
    DriverTrace trace("FwuApiDFU::TxReport");
    const auto* bytes = static_cast<const uint8_t*>(report);
    write_raw_output(bytes, length);
}

void FwuApiDFU::write_raw_output(const uint8_t* bytes, int length)
{
    DriverTrace trace("FwuApiDFU::write_raw_output");
    // Held during the write, so that a detach on another thread cannot swap output_ halfway. A
    // failed write is only logged and does not end the run by itself.
    std::lock_guard<std::mutex> lock(deviceMutex_);
    const bool written = !output_.empty() && length > 0 &&
                         output_.WriteReport(std::vector<uint8_t>(bytes, bytes + length));
    if (!written)
        logInfo("Write failed.", "FwuApiDFU::write_raw_output");
}

// --- reports and arrivals -------------------------------------------------------

void FwuApiDFU::onReportData(std::vector<uint8_t> report, std::wstring)
{
    static const char* const kName = "FwuApiDFU::onReportData";
    DriverTrace trace(kName);
    if (report.empty())
        return;
    logInfo("DFU event received: " + hexByte(report[0]), kName);
    auto library = api();
    // Possible because reports are subscribed to in attach_to_device, before do_update makes the
    // library object.
    if (!library) {
        logError("Device sent DFU event while FWU API is down", kName);
        return;
    }
    if (report[0] == ackId_) {
        library->FlushTx();
        return;
    }
    if (report[0] != dataId_) {
        logError("Unknown DFU event type", kName);
        return;
    }
    if (report.size() < kShortestDataReport)
        notify_dfu_is_done(false);
    // Only a mail that moves the update on re-arms the watchdog: a module
    // that confirms every enable but never notifies a device would otherwise
    // keep the run going for ever.
    const uint64_t before = library->progressMarks();
    library->RxDeviceReport(report.data(), report.size(), dataLength_);
    if (library->progressMarks() != before)
        watchdog_.Postpone();
}

void FwuApiDFU::onDeviceAdded(Device added, const std::wstring&, const std::wstring&)
{
    DriverTrace trace("FwuApiDFU::onDeviceAdded");
    // This is how the run gets its reports back after the module restarts with the new image. An
    // arrival whose product id is not the selected one is ignored.
    if (select_device_pid() == added.getProductID())
        attach_to_device();
}

void FwuApiDFU::onDeviceRemoved(const std::wstring&, const std::wstring& deviceId)
{
    DriverTrace trace("FwuApiDFU::onDeviceRemoved");
    bool ours = false;
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        // Only the comparison is made under the lock; detach_from_device takes the same
        // non-recursive mutex and would deadlock if called from inside this block.
        ours = deviceId == deviceId_;
    }
    if (ours)
        detach_from_device();
}

void FwuApiDFU::onSystemSuspending() { DriverTrace trace("FwuApiDFU::onSystemSuspending"); }

void FwuApiDFU::onSystemResuming() { DriverTrace trace("FwuApiDFU::onSystemResuming"); }

// --- the component list ---------------------------------------------------------

uint16_t FwuApiDFU::select_device_pid()
{
    DriverTrace trace("FwuApiDFU::select_device_pid");
    // The first listed device that matches the component's own product id or one of the configured
    // parents wins, so list order decides between several. A result of 0 means none was found.
    for (Device& candidate : device_manager.getDevices(true)) {
        const auto productId = static_cast<uint16_t>(candidate.getProductID());
        const auto& parents = configuration.parents;
        if (productId == component.pid || std::find(parents.begin(), parents.end(), productId) != parents.end())
            return productId;
    }
    return 0;
}

// Asks only a device with the component's own product id, not the parents. On false the output
// value is left untouched, so callers must check the result before using it.
bool FwuApiDFU::get_device_language(uint16_t* language)
{
    static const char* const kName = "FwuApiDFU::get_device_language";
    DriverTrace trace(kName);
    Device found = device_manager.getDevice(kVendorId, component.pid);
    if (found.empty()) {
        logInfo("Unable to find suitable device for PID: " + std::to_string(component.pid), kName);
        return false;
    }
    HostCommandInternal command(found.getHostCommand());
    std::wstring text;
    if (command.getVoicePromptLanguage(text) != 0)
        return false;
    // The whole text, hexadecimal digits only, within 16 bits: trailing
    // bytes or a wider value are no language, never a cut one.
    const std::optional<uint16_t> value = languageFromText(text);
    if (!value) {
        logInfo("Voice prompt language is not a number: " + platform::text::wideToUtf8(text), kName);
        return false;
    }
    *language = *value;
    return true;
}

// Drops the components that do not fit this device; types other than "lang", "hs" and "tuning"
// stay.
void FwuApiDFU::FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t language, std::string)
{
    DriverTrace trace("FwuApiDFU::FilterDFUComponents");
    uint16_t deviceLanguage = 0;
    // A requested language other than 0 wins over the device's own. If the device's language
    // cannot be read, all language components go, even when one was requested.
    if (get_device_language(&deviceLanguage)) {
        const uint16_t wanted = language != 0 ? language : deviceLanguage;
        std::erase_if(components,
                      [wanted](const DFUComponent& c) { return c.type == "lang" && c.languageId != wanted; });
    } else {
        std::erase_if(components, [](const DFUComponent& c) { return c.type == "lang"; });
    }
    const int headset = get_headset_id();
    // An id of 255 matches nothing, so all headset and tuning components are removed; otherwise
    // those with the same headset id stay.
    std::erase_if(components, [headset](const DFUComponent& c) {
        return (c.type == "hs" || c.type == "tuning") && (headset == 255 || c.headsetId != headset);
    });
}

} // namespace flashmanager

using flashmanager::FwuApiDFU;
// The macro gets the bare class name, which the using declaration above makes visible outside the
// namespace.
KRV_REGISTER_DFU_DRIVER(FwuApiDFU)
