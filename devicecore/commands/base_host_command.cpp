// The older command object and its report primitives. Feature and input
// primitives make a fresh usage object for the one report they touch and
// release it before returning; output usages go through long-lived buffers,
// one per output report id, so that a usage set in a report keeps its state
// from one write of that report to the next.

#include "devicecore/commands/base_host_command.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/older_command_usages.h"
#include "devicecore/hid/device_usage.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/hid/hidal_types.h"
#include "devicecore/hid/secret_report_writes.h"
#include "krvdevicecore/hidal_caps.h"
#include "krvdevicecore/icapabilities.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

#include <algorithm>
#include <sstream>

// Reads and writes single usages and values of a device's HID reports on behalf of commands. The
// constructor fetches the device's attributes, on which all report access depends, and then
// prepares the output buffers. An output write finds the report id of its usage and sets and sends
// the buffer inside withEntry, so the buffer cannot be released halfway. A feature write reads the
// report first and changes one entry in it. Secret values take the same paths as plain ones, with
// their writes marked so that the value stays out of the log.
#define OLDER_NAME(op) "KRVDeviceCore::BaseHostCommand::" op

namespace KRVDeviceCore {

using namespace olderusage;
using hostcommand::logAttributesNotInitialized;

namespace {

using UsageHandle = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

// Our own usage objects log a secret write with its report id only; any
// other object does not write through our HID layer's log.
void setSecrecy(IDeviceUsage* object, KRVHID::ReportSecrecy secrecy)
{
    if (secrecy != KRVHID::ReportSecrecy::Secret)
        return;
    if (auto* writes = dynamic_cast<SecretReportWrites*>(object))
        writes->markWritesSecret();
}

// A read that answers 8 (the usage is not in the descriptor) is "not supported".
DMResult featureReadResult(DMResult result) { return result == 8 ? DM_RESULT_NOT_SUPPORTED : result; }

// Reads the feature report that carries the usage into a fresh usage object
// listing it with the given value; the object is left for the caller.
DMResult readFeatureReport(IDeviceAttributes* attributes, uint16_t usage, uint32_t value, UsageHandle& object)
{
    if (!attributes)
        return DM_RESULT_ERROR;
    object.reset(attributes->GetDeviceUsage(kFeature));
    if (!object)
        return DM_RESULT_ERROR;
    // The usage has to be listed before the read, as it determines which feature report is
    // fetched. The value matters only to setFeatureUsage, whose SetUsage takes its state from this
    // entry; the others pass 0.
    object->AddUsage(kPage, usage, value);
    const DMResult read = object->ReadFeature();
    return read == DM_RESULT_SUCCESS ? read : featureReadResult(read);
}

} // namespace

// A null device is accepted. The attributes are then never fetched, and the primitives answer with
// an error, false or 0 instead of reaching the device.
BaseHostCommand::BaseHostCommand(IDevice* device)
    : m_device(device), m_query(this), m_clock(steadyWaitClock())
{
    m_muteChangeTime = m_clock->now();
    KRV_TRACE_SCOPE(OLDER_NAME("BaseHostCommand"), kLoggerDeviceManager);
    if (m_device) {
        m_device->getDeviceAttributes(&m_attributes);
        std::vector<wchar_t> id(1024, L'\0');
        if (m_device->getDeviceID(id.data(), static_cast<int>(id.size())) == DM_RESULT_SUCCESS) {
            // Guarantees an end to the string even if the id filled all 1024 characters.
            id.back() = L'\0';
            m_deviceId = id.data();
        }
    }
    // Has to come after the attributes are fetched, because the buffers are built from the
    // device's output capabilities.
    initOutputReportBuffers();
}

// Destruction writes no line: the buffers go without cleanupOutputReportUsages' trace.
BaseHostCommand::~BaseHostCommand() { m_outputReports.releaseAll(); }

void BaseHostCommand::Release()
{
    KRV_TRACE_SCOPE(OLDER_NAME("Release"), kLoggerDeviceManager);
    // The command must have been created with new and must not be used after this. The trace scope
    // ends only once the object is gone, which works because it was given a literal name and
    // nothing from the object.
    delete this;
}

// The query object is a member, so the pointer is valid only as long as the command and must not
// be deleted.
IHostCommandQuery* BaseHostCommand::getInterfaceQuery() { return &m_query; }

void BaseHostCommand::setWaitClock(std::shared_ptr<WPWaitClock> clock)
{
    // Null brings back the steady clock.
    m_clock = clock ? std::move(clock) : steadyWaitClock();
    std::lock_guard<std::mutex> lock(m_muteMutex);
    // Times from two clocks cannot be compared, so the time of the last mute change is taken anew
    // from the clock just set.
    m_muteChangeTime = m_clock->now();
}

// Waits on a condition that nobody signals and that is never true, so only the timeout ends it.
// Going through m_clock lets a replaced clock decide how long that takes. The mutex is local, so
// pauses on different threads do not hold each other up.
void BaseHostCommand::pause(std::chrono::milliseconds duration)
{
    std::recursive_mutex mutex;
    std::condition_variable_any never;
    WPWaitClock::Lock lock(mutex);
    m_clock->waitUntil(never, lock, duration, [] { return false; });
}

// Without attributes the answer is false, the same as for a usage the device lacks; hasValue does
// likewise.
bool BaseHostCommand::hasButton(uint16_t usage, int reportType)
{
    return m_attributes && m_attributes->HasFFA0BtnUsage(usage, reportType);
}

bool BaseHostCommand::hasValue(uint16_t usage, int reportType)
{
    return m_attributes && m_attributes->hasFFA0ValueUsage(usage, reportType);
}

// ---- output report buffers --------------------------------------------------

void BaseHostCommand::initOutputReportBuffers()
{
    KRV_TRACE_SCOPE(OLDER_NAME("initOutputReportBuffers"), kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(OLDER_NAME("initOutputReportBuffers"));
        return;
    }
    ICapabilities* caps = m_attributes->getOutputCaps();
    if (!caps)
        return;
    // Each id once, buttons first, with the first usage seen in its report.
    std::vector<std::pair<uint8_t, uint16_t>> ids;
    // If the buttons carry report ids 2, 2 and 3 and the values 3 and 4, the list becomes 2, 3, 4,
    // and report 3 is represented by its button usage.
    auto collect = [&](uint8_t id, uint16_t usage) {
        if (std::none_of(ids.begin(), ids.end(), [&](const auto& e) { return e.first == id; }))
            ids.emplace_back(id, usage);
    };
    const KRVHID::HIDAL_ButtonCaps* buttons = nullptr;
    uint32_t count = 0;
    if (caps->GetButtonCaps(&buttons, &count) == DM_RESULT_SUCCESS && buttons)
        for (uint32_t i = 0; i < count; ++i)
            collect(buttons[i].reportId, buttons[i].usage);
    const KRVHID::HIDAL_ValueCaps* values = nullptr;
    // Reset so that the number of buttons cannot be taken for the number of values.
    count = 0;
    if (caps->GetValueCaps(&values, &count) == DM_RESULT_SUCCESS && values)
        for (uint32_t i = 0; i < count; ++i)
            collect(values[i].reportId, values[i].isRange ? values[i].range.usageMin : values[i].notRange.usage);
    for (const auto& [id, usage] : ids) {
        IDeviceUsage* buffer = m_attributes->GetDeviceUsage(kOutput);
        // A report without a buffer is left out, and later writes to it answer DM_RESULT_ERROR.
        if (!buffer)
            continue;
        // Naming one usage of the report lets the buffer lay itself out for
        // that report id before its first value is set.
        buffer->AddUsage(kPage, usage);
        // From here on m_outputReports owns the buffer and releases it in releaseAll.
        m_outputReports.add(id, buffer);
    }
}

// Only the output buffers go. The attributes stay, so feature and input primitives, which make
// their own objects, still work afterwards.
void BaseHostCommand::cleanupOutputReportUsages()
{
    KRV_TRACE_SCOPE(OLDER_NAME("cleanupOutputReportUsages"), kLoggerDeviceManager);
    // Waits for a button write in progress on another thread.
    m_outputReports.releaseAll();
}

// The pointer is only lent, and it is not held against a later cleanupOutputReportUsages. The
// write primitives use withEntry instead, which keeps the buffer for as long as they need it.
IDeviceUsage* BaseHostCommand::getDeviceUsageForReportId(uint8_t reportId)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getDeviceUsageForReportId"), kLoggerDeviceManager);
    return m_outputReports.find(reportId);
}

// Missing attributes and an unknown usage both give DM_RESULT_NOT_FOUND; only the first is logged.
// The output primitives turn either into DM_RESULT_NOT_SUPPORTED.
DMResult BaseHostCommand::getReportIdForOutputUsage(uint16_t usage, uint8_t* reportId)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getReportIdForOutputUsage"), kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(OLDER_NAME("getReportIdForOutputUsage"));
        return DM_RESULT_NOT_FOUND;
    }
    return outputReportIdOf(m_attributes->getOutputCaps(), kPage, usage, reportId) ? DM_RESULT_SUCCESS
                                                                                   : DM_RESULT_NOT_FOUND;
}

// Changes the kept buffer without sending it. A button set to 1 would otherwise go out again with
// the next write of any other usage in the same report. The device sees the cleared state only
// with that next write.
void BaseHostCommand::clearOutputButton(uint16_t usage)
{
    uint8_t reportId = 0;
    if (!m_attributes || !outputReportIdOf(m_attributes->getOutputCaps(), kPage, usage, &reportId))
        return;
    m_outputReports.withEntry(reportId, [&](IDeviceUsage* buffer) {
        if (buffer)
            buffer->SetOutputUsage(reportId, kPage, usage, 0);
    });
}

// ---- output primitives ------------------------------------------------------

DMResult BaseHostCommand::setOutputUsage(uint16_t usage, uint8_t value)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setOutputUsage"), kLoggerDeviceManager);
    return setOutputUsages({usage}, value);
}

// Sets all usages to one value and sends them in a single report, so the device sees them change
// together. The report id is looked up for the first usage only, so the caller must pass usages
// that share a report.
DMResult BaseHostCommand::setOutputUsages(std::vector<uint16_t> usages, uint8_t value)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setOutputUsages"), kLoggerDeviceManager);
    if (usages.empty())
        return DM_RESULT_INVALID_ARGUMENT;
    uint8_t reportId = 0;
    if (getReportIdForOutputUsage(usages.front(), &reportId) != DM_RESULT_SUCCESS)
        return DM_RESULT_NOT_SUPPORTED;
    // The buffer stays while the write uses it: sign-off waits for it.
    constexpr const char* kLookup = OLDER_NAME("getDeviceUsageForReportId");
    return m_outputReports.withEntry(reportId, kLookup, [&](IDeviceUsage* buffer) -> DMResult {
        if (!buffer)
            return DM_RESULT_ERROR;
        for (uint16_t usage : usages)
            buffer->SetOutputUsage(reportId, kPage, usage, value);
        return buffer->WriteReport();
    });
}

DMResult BaseHostCommand::setOutputValue(uint16_t usage, int32_t value)
{
    return writeOutputValue(usage, value, KRVHID::ReportSecrecy::Plain);
}

DMResult BaseHostCommand::writeOutputValue(uint16_t usage, int32_t value, KRVHID::ReportSecrecy secrecy)
{
    // Secret and plain writes are both logged under the public name, and a secret value appears as
    // an asterisk.
    constexpr const char* kName = OLDER_NAME("setOutputValue");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    const bool secret = secrecy == KRVHID::ReportSecrecy::Secret;
    std::ostringstream valueLine;
    valueLine << "value: ";
    if (secret)
        valueLine << '*';
    else
        valueLine << value;
    LogWriter_debugStream(valueLine, kName, kLoggerDeviceManager);
    uint8_t reportId = 0;
    if (getReportIdForOutputUsage(usage, &reportId) != DM_RESULT_SUCCESS)
        return DM_RESULT_NOT_SUPPORTED;
    std::ostringstream idLine;
    idLine << "report ID: " << static_cast<char>(reportId);
    LogWriter_debugStream(idLine, kName, kLoggerDeviceManager);
    constexpr const char* kLookup = OLDER_NAME("getDeviceUsageForReportId");
    return m_outputReports.withEntry(reportId, kLookup, [&](IDeviceUsage* buffer) -> DMResult {
        if (!buffer)
            return DM_RESULT_ERROR;
        // The kept report carries every other output of its id as last written.
        SecretWritesScope scope(secret ? dynamic_cast<SecretReportWrites*>(buffer) : nullptr);
        // The buffer outlives this call, so the scope masks only this one write rather than
        // marking the buffer for good. A secret value is not set or sent at all when the buffer
        // cannot be masked.
        if (secret && !scope.masked())
            return DM_RESULT_ERROR;
        // The cast keeps the bits of a negative number: -1 is passed on as 0xFFFFFFFF. If the
        // value is refused, the report is not sent.
        const DMResult set = buffer->SetOutputValue(kPage, usage, static_cast<uint32_t>(value));
        if (set != DM_RESULT_SUCCESS)
            return set;
        return buffer->WriteReport();
    });
}

// ---- feature and input primitives -------------------------------------------

DMResult BaseHostCommand::getFeatureUsage(uint16_t usage, bool* on)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getFeatureUsage"), kLoggerDeviceManager);
    UsageHandle object;
    if (const DMResult read = readFeatureReport(m_attributes, usage, 0, object); read != DM_RESULT_SUCCESS)
        return read;
    // Brings the listed entry up to date from the report just read. Until then it holds the 0 it
    // was added with, so the lookup below would report the usage as off.
    object->GetUsage();
    const UsageEntry* entry = object->FindUsage(usage);
    // The result may be null, in which case the call only tells whether the usage can be read. A
    // usage with no entry counts as off.
    if (on)
        *on = entry && entry->value != 0;
    return DM_RESULT_SUCCESS;
}

DMResult BaseHostCommand::setFeatureUsage(uint16_t usage, bool on)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setFeatureUsage"), kLoggerDeviceManager);
    UsageHandle object;
    // Reading first fills the object with the report as the device has it, so its other fields are
    // written back unchanged. The wanted state is already in the listed entry, and SetUsage puts
    // it into the report.
    if (const DMResult read = readFeatureReport(m_attributes, usage, on ? 1u : 0u, object); read != DM_RESULT_SUCCESS)
        return read;
    const DMResult set = object->SetUsage();
    if (set != DM_RESULT_SUCCESS)
        return set;
    return object->WriteReportWithDelay();
}

DMResult BaseHostCommand::getFeatureValue(uint16_t usage, uint32_t* value)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getFeatureValue"), kLoggerDeviceManager);
    UsageHandle object;
    if (const DMResult read = readFeatureReport(m_attributes, usage, 0, object); read != DM_RESULT_SUCCESS)
        return read;
    // Read into a local so that the caller's variable changes only on success.
    uint32_t local = 0;
    const DMResult got = object->GetValue(kPage, usage, &local);
    if (got == DM_RESULT_SUCCESS && value)
        *value = local;
    return got;
}

DMResult BaseHostCommand::setFeatureValue(uint16_t usage, uint32_t value)
{
    return writeFeatureValue(usage, value, KRVHID::ReportSecrecy::Plain);
}

// setFeatureValue's body, also for a secret value (a dialled key): traced
// under setFeatureValue on both paths.
DMResult BaseHostCommand::writeFeatureValue(uint16_t usage, uint32_t value, KRVHID::ReportSecrecy secrecy)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setFeatureValue"), kLoggerDeviceManager);
    UsageHandle object;
    if (const DMResult read = readFeatureReport(m_attributes, usage, 0, object); read != DM_RESULT_SUCCESS)
        return read;
    // Marked after the read and before the value is set, so the mark is in force when the report
    // is written. The object is dropped on return, so the mark needs no undoing.
    setSecrecy(object.get(), secrecy);
    const DMResult set = object->SetValue(value);
    if (set != DM_RESULT_SUCCESS)
        return set;
    return object->WriteReportWithDelay();
}

DMResult BaseHostCommand::getInputUsage(uint16_t usage, bool* on)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getInputUsage"), kLoggerDeviceManager);
    if (!m_attributes)
        return DM_RESULT_ERROR;
    UsageHandle object(m_attributes->GetDeviceUsage(kInput));
    if (!object)
        return DM_RESULT_ERROR;
    // The usage must be listed before the read, since it tells the object which input report to
    // ask for.
    object->AddUsage(kPage, usage);
    const DMResult read = object->ReadInput();
    // Passes the result on unchanged, including 8 for a usage the device lacks; getInputValue
    // translates it instead.
    if (read != DM_RESULT_SUCCESS)
        return read;
    object->GetUsage();
    const UsageEntry* entry = object->FindUsage(usage);
    if (on)
        *on = entry && entry->value != 0;
    return DM_RESULT_SUCCESS;
}

DMResult BaseHostCommand::getInputValue(uint16_t usage, uint32_t* value)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getInputValue"), kLoggerDeviceManager);
    if (!m_attributes)
        return DM_RESULT_ERROR;
    UsageHandle object(m_attributes->GetDeviceUsage(kInput));
    if (!object)
        return DM_RESULT_ERROR;
    object->AddUsage(kPage, usage);
    const DMResult read = object->ReadInput();
    // A caller can tell a usage the device lacks from a failed read; any other read failure is
    // reduced to DM_RESULT_ERROR.
    if (read == 8)
        return DM_RESULT_NOT_SUPPORTED;
    if (read != DM_RESULT_SUCCESS)
        return DM_RESULT_ERROR;
    uint32_t local = 0;
    const DMResult got = object->GetValue(kPage, usage, &local);
    if (got == DM_RESULT_SUCCESS && value)
        *value = local;
    return got;
}

// ---- report ids, sizes and whole reports ------------------------------------

DMResult BaseHostCommand::getReportIdForUsage(uint16_t usagePage, uint16_t usage, uint8_t* reportId)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getReportIdForUsage"), kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(OLDER_NAME("getReportIdForUsage"));
        return DM_RESULT_ERROR;
    }
    // Asks a fresh output object, which allows any usage page. getReportIdForOutputUsage searches
    // the output capabilities instead and is fixed to kPage.
    UsageHandle object(m_attributes->GetDeviceUsage(kOutput));
    if (!object)
        return DM_RESULT_ERROR;
    return object->GetReportID(usagePage, usage, reportId);
}

DMResult BaseHostCommand::getInputReportIDForUsage(uint16_t usage, uint8_t* reportId)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getInputReportIDForUsage"), kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(OLDER_NAME("getInputReportIDForUsage"));
        return DM_RESULT_ERROR;
    }
    // An object of the input kind, because the same usage may sit in a different report for each
    // direction.
    UsageHandle object(m_attributes->GetDeviceUsage(kInput));
    if (!object)
        return DM_RESULT_ERROR;
    return object->GetReportID(kPage, usage, reportId);
}

int32_t BaseHostCommand::getOutputReportSize()
{
    // The size is in bytes, and 0 means that the attributes or the capabilities are not available.
    KRV_TRACE_SCOPE(OLDER_NAME("getOutputReportSize"), kLoggerDeviceManager);
    if (!m_attributes)
        return 0;
    const KRVHID::HIDAL_DeviceCaps* caps = m_attributes->GetDeviceCaps();
    return caps ? static_cast<int32_t>(caps->outputReportByteLength) : 0;
}

DMResult BaseHostCommand::writeOutput(std::vector<uint8_t> bytes, KRVHID::ReportSecrecy secrecy)
{
    KRV_TRACE_SCOPE(OLDER_NAME("writeOutput"), kLoggerDeviceManager);
    if (!m_attributes)
        return DM_RESULT_ERROR;
    // A fresh object sends the bytes as given and leaves the kept buffers alone. The next
    // setOutputUsage or setOutputValue on the same report therefore sends the buffer's own state,
    // without anything written here.
    UsageHandle object(m_attributes->GetDeviceUsage(kOutput));
    if (!object)
        return DM_RESULT_ERROR;
    setSecrecy(object.get(), secrecy);
    return object->WriteReport(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

} // namespace KRVDeviceCore
