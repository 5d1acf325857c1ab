/*
 * Supplies the behaviour an update driver inherits unless it overrides it. The report calls log
 * their message and end in fireReport, which stamps the current vid and pid on a record and sends
 * it to the subscribers; only report_progress filters, through last_percentage. A firmware file is
 * checked for existence first, then against the SKU rule when that is enabled. The language and
 * headset queries look the device up afresh through device_manager, while corrupt_device works on
 * the device and device_attributes members, which a derived driver has to fill beforehand.
 */
#include "flashmanager/manager/dfu_base.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

#include "flashmanager/client/host_command.h"
#include "flashmanager/manager/module_log.h"

namespace flashmanager {
namespace {

void logLine(const std::string& text, const char* function)
{
    moduleLog(kLogDebug, text.c_str(), function, kManagerLogger);
}

std::string upper(std::string text)
{
    // The lambda takes an unsigned char because std::toupper is undefined for negative values,
    // which a plain char holding a non-ASCII byte can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

std::string to_string(FWUpdateStatus status)
{
    // Indexed by the enum's numeric value, so the order here must follow the enum. Twelve texts
    // cover 0 to 11; 12 and above fall through to the unknown text instead of reading past the
    // array.
    static const char* const texts[] = {
        "unknown",      "started",        "in progress",     "completed",         "error", "usb completed",
        "base started", "base completed", "headset started", "headset completed", "retry", "communication lost",
    };
    return status < std::size(texts) ? texts[status] : "unknown FWUpdateStatus";
}

std::string to_string(DFUPhase phase)
{
    // Also indexed by value: 6 is the last phase with a text, and 7 already gives the unknown one.
    static const char* const texts[] = {
        "check", "prepare", "transfer", "wrapup", "verify", "replug", "Ardent version check",
    };
    return phase < std::size(texts) ? texts[phase] : "unknown DFUPhase";
}

// The text starts with a space and leaves out vid and pid.
std::string to_string(const FWUpdateProgress& progress)
{
    return " status: " + to_string(progress.status) + " phase: " + to_string(progress.phase) +
           " percentage: " + std::to_string(progress.percentage) + " message: " + progress.message;
}

// Leaves vid, pid and last_percentage at zero and the device members unset; a derived driver
// supplies them once it knows its device.
DFUBase::DFUBase(DFUComponent component_, DFUConfiguration configuration_, std::string extract_folder_)
    : device_manager(GetDeviceManager()),
      component(std::move(component_)),
      configuration(std::move(configuration_)),
      extract_folder(std::move(extract_folder_))
{
    TraceScope trace("DFUBase::DFUBase", kManagerLogger);
}

DFUBase::~DFUBase()
{
    TraceScope trace("DFUBase::~DFUBase", kManagerLogger);
}

// True only when the list answers kDone. A null callback or one that is already subscribed gives
// false.
bool DFUBase::RegisterCallback(IFWUEventsCallback* callback)
{
    TraceScope trace("DFUBase::RegisterCallback", kManagerLogger);
    return observers.subscribe(callback) == CallbackList<IFWUEventsCallback>::kDone;
}

void DFUBase::UnregisterCallback(IFWUEventsCallback* callback)
{
    TraceScope trace("DFUBase::UnregisterCallback", kManagerLogger);
    observers.cancel_subscription(callback);
}

bool DFUBase::Start()
{
    TraceScope trace("DFUBase::Start", kManagerLogger);
    return false;
}

bool DFUBase::getEnableSKUValidation()
{
    TraceScope trace("DFUBase::getEnableSKUValidation", kManagerLogger);
    return sku_validation;
}

void DFUBase::setEnableSKUValidation(bool enable)
{
    TraceScope trace("DFUBase::setEnableSKUValidation", kManagerLogger);
    sku_validation = enable;
}

// Looks for the pid as hexadecimal digits without leading zeros, in either case, anywhere in the
// text it is given, folders included. For 0x0A12 the digits are "a12", so "FW_A12.bin" matches and
// "fw_0a1.bin" does not. With validation off every name passes, though the call is still logged.
bool DFUBase::ValidateSKU(uint16_t pid_, const std::string& filename)
{
    static const char* const kName = "DFUBase::ValidateSKU";
    TraceScope trace(kName, kManagerLogger);
    std::ostringstream line;
    line << " pid: " << std::hex << pid_ << "filename: " << filename;
    LogInfoStream(line, kName, kManagerLogger);
    if (!sku_validation)
        return true;
    // A second stream, so that the search text holds the digits alone and not the log line's
    // wording.
    std::ostringstream id;
    id << std::hex << pid_;
    return upper(filename).find(upper(id.str())) != std::string::npos;
}

void DFUBase::setRestoreState(uint32_t, uint32_t)
{
    TraceScope trace("DFUBase::setRestoreState", kManagerLogger);
}

bool DFUBase::setClearTuningFileDirectory()
{
    TraceScope trace("DFUBase::setClearTuningFileDirectory", kManagerLogger);
    return false;
}

// Leaves the list untouched, so a driver that does not override this keeps all its components.
void DFUBase::FilterDFUComponents(std::vector<DFUComponent>&, uint16_t, std::string)
{
    TraceScope trace("DFUBase::FilterDFUComponents", kManagerLogger);
}

// Reads vid and pid at the moment of firing: reports sent before the driver sets them carry zeros.
void DFUBase::fireReport(FWUpdateStatus status, DFUPhase phase, uint32_t percentage, const std::string& message)
{
    FWUpdateProgress record;
    record.vid = vid;
    record.pid = pid;
    record.status = status;
    record.phase = phase;
    record.percentage = percentage;
    record.message = message;
    observers.stable_fire(&IFWUEventsCallback::OnDFUProgress, record);
}

void DFUBase::report_status(FWUpdateStatus status, std::string message)
{
    static const char* const kName = "DFUBase::report_status";
    TraceScope trace(kName, kManagerLogger);
    logLine("message: " + message, kName);
    fireReport(status, DFU_PHASE_CHECK, 0, message);
}

// Reports phase check and percentage 0 whatever stage the update had reached. last_percentage
// stays as it was, so later progress must still exceed the old mark.
void DFUBase::report_error(std::string message)
{
    static const char* const kName = "DFUBase::report_error";
    TraceScope trace(kName, kManagerLogger);
    logLine("message: " + message, kName);
    fireReport(FWU_STATUS_ERROR, DFU_PHASE_CHECK, 0, message);
}

// Fires only when the percentage rises above the last one fired. Calls with 0, 40, 40, 30 and 41
// send 40 and 41; 0 is dropped because the mark starts at 0. The message is logged before this
// test, so dropped calls still show in the log.
void DFUBase::report_progress(uint32_t percentage, std::string message, DFUPhase phase)
{
    static const char* const kName = "DFUBase::report_progress";
    TraceScope trace(kName, kManagerLogger);
    logLine("message: " + message, kName);
    if (percentage <= last_percentage)
        return;
    logLine("progress: " + std::to_string(percentage), kName);
    fireReport(FWU_STATUS_IN_PROGRESS, phase, percentage, message);
    last_percentage = percentage;
}

bool DFUBase::validate_firmware_file(const std::string& path)
{
    static const char* const kName = "DFUBase::validate_firmware_file";
    TraceScope trace(kName, kManagerLogger);
    std::error_code error;
    // The error_code overload reports failures through error instead of throwing, so an unreadable
    // path ends as a plain false.
    const auto status = std::filesystem::status(std::filesystem::path(path), error);
    if (error || status.type() == std::filesystem::file_type::not_found) {
        // A missing file can come back as not_found without an error set; one is filled in so that
        // the log line has a reason to show.
        if (!error)
            error = std::make_error_code(std::errc::no_such_file_or_directory);
        logLine("error message: " + error.message(), kName);
        return false;
    }
    // The pid compared is the component's, not the pid member, which may still be zero here.
    if (getEnableSKUValidation())
        return ValidateSKU(component.pid, path);
    return true;
}

std::string DFUBase::get_file_path()
{
    TraceScope trace("DFUBase::get_file_path", kManagerLogger);
    // The path operator adds a separator only where one is needed, and an empty folder gives the
    // bare filename.
    return (std::filesystem::path(extract_folder) / component.filename).string();
}

// get_headset_id picks its device through this call, so overriding it redirects that query;
// get_device_language keeps using component.pid.
uint16_t DFUBase::select_device_pid()
{
    TraceScope trace("DFUBase::select_device_pid", kManagerLogger);
    return component.pid;
}

// Writes to language only on success; after each failure the caller's value is unchanged.
bool DFUBase::get_device_language(uint16_t* language)
{
    static const char* const kName = "DFUBase::get_device_language";
    TraceScope trace(kName, kManagerLogger);
    Device attached = device_manager.getDevice(0x047F, component.pid);
    if (attached.empty()) {
        logLine("Unable to device device with PID: " + std::to_string(component.pid), kName);
        return false;
    }
    HostCommand command = attached.getHostCommand();
    if (!command.get()) {
        logLine("Unable to retrieve device's Host Command", kName);
        return false;
    }
    uint16_t value = 0;
    if (command.getLanguage(&value) != 0) {
        logLine("Unable to retrieve device's language", kName);
        return false;
    }
    *language = value;
    return true;
}

// Returns 0 both when no device or host command is found and when the query fails, so callers
// cannot tell these apart by the result; the log does for the first two.
int DFUBase::get_headset_id()
{
    static const char* const kName = "DFUBase::get_headset_id";
    TraceScope trace(kName, kManagerLogger);
    const uint16_t productId = select_device_pid();
    Device attached = device_manager.getDevice(0x047F, productId);
    if (attached.empty()) {
        logLine("Unable to device device with PID: " + std::to_string(productId), kName);
        return 0;
    }
    HostCommand command = attached.getHostCommand();
    if (!command.get()) {
        logLine("Unable to retrieve device's Host Command", kName);
        return 0;
    }
    int id = 0;
    // A failed query may already have written to id, so the value is put back to 0.
    if (command.getHeadsetType(&id) != 0)
        id = 0;
    logLine("Attached headset: " + std::to_string(id), kName);
    return id;
}

bool DFUBase::corrupt_device()
{
    static const char* const kName = "DFUBase::corrupt_device";
    TraceScope trace(kName, kManagerLogger);
    constexpr uint16_t kVendorPage = 0xFFA0;
    constexpr uint16_t kCorruptDevice = 0x98;
    constexpr int kOutput = 1;
    // Both members come from the derived driver; this method does not look a device up itself.
    if (device.empty() || !device_attributes.get()) {
        logLine("No attached device or no device attributes", kName);
        return false;
    }
    // The usage is checked on the output side first, so a device without it is left alone and
    // nothing is written.
    if (!device_attributes.HasBtnUsage(kVendorPage, kCorruptDevice, kOutput)) {
        logLine("Device does not have CorruptDevice usage", kName);
        return false;
    }
    DeviceUsage usage = device_attributes.GetDeviceUsage(kOutput);
    if (usage.empty()) {
        logLine("Unable to get an output usage class instance", kName);
        return false;
    }
    if (!usage.SetOutputUsage(kVendorPage, kCorruptDevice, 1)) {
        logLine("Unable to set the CorruptDevice usage in the default usage page", kName);
        return false;
    }
    return usage.WriteReport();
}

} // namespace flashmanager
