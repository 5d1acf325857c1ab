// The report access primitives of the newer command: value and button usages
// of the output report, the feature and input reports, report ids, whole
// output reports and the audio switch.
//
// The feature, input and value-output primitives make a fresh usage object for
// the one report they touch and release it before returning. Button writes go
// through the persistent output report entries, so that setting one button
// keeps the others of its report as earlier writes left them.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/newer_command_usages.h"
#include "devicecore/hid/secret_report_writes.h"
#include "krvdevicecore/icapabilities.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

#include <memory>
#include <string>

namespace KRVDeviceCore {

using namespace newerusage;
using hostcommand::logAttributesNotInitialized;

namespace {

using UsageHandle = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

// A read of the usage layer that answers 8 (the usage is not in the report
// descriptor) is reported as not supported.
DMResult readResult(DMResult result) { return result == 8 ? DM_RESULT_NOT_SUPPORTED : result; }

} // namespace

DMResult BaseHostCommand2::setOutputValue(uint16_t, uint16_t usage, int32_t value)
{
    return writeOutputValue(usage, value, false);
}

bool BaseHostCommand2::markWritesSecret(IDeviceUsage* object)
{
    // A usage object that would log the bytes gets nothing to send.
    auto* writes = dynamic_cast<SecretReportWrites*>(object);
    if (!writes)
        return false;
    writes->markWritesSecret();
    return true;
}

// Every value write, a secret one too, is a call of setOutputValue and traces under its name.
DMResult BaseHostCommand2::writeOutputValue(uint16_t usage, int32_t value, bool secret)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setOutputValue"), kLoggerDeviceManager);
    if (!m_attributes)
        return DM_RESULT_ERROR;
    UsageHandle object(m_attributes->GetDeviceUsage(kOutput));
    if (!object)
        return DM_RESULT_ERROR;
    if (secret && !markWritesSecret(object.get()))
        return DM_RESULT_ERROR;
    // Listing the usage prepares the report buffer for the report that
    // carries it; the report's other fields go out as a fresh report holds them.
    object->AddUsage(kPage, usage);
    DMResult result = object->SetOutputValue(kPage, usage, static_cast<uint32_t>(value));
    if (result == DM_RESULT_SUCCESS)
        result = object->WriteReport();
    return result;
}

DMResult BaseHostCommand2::setOutputUsage(uint16_t usagePage, uint16_t usage, uint8_t value)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setOutputUsage"), kLoggerDeviceManager);
    return setOutputUsages(usagePage, {usage}, value);
}

DMResult BaseHostCommand2::setOutputUsages(uint16_t usagePage, std::vector<uint16_t> usages, uint8_t value)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("setOutputUsages");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (usages.empty())
        return DM_RESULT_INVALID_ARGUMENT;
    uint8_t reportId = 0;
    const DMResult found = getReportIdForOutputUsage(usagePage, usages.front(), &reportId);
    if (found != DM_RESULT_SUCCESS)
        return found;
    // The entry stays while the write uses it: sign-off waits for it.
    return m_outputReports.withEntry(reportId, KRV_HOST_COMMAND2_NAME("getDeviceUsageForReportId"),
                                     [&](IDeviceUsage* entry) -> DMResult {
        if (!entry) {
            // Only a registered command has output report entries: nothing is sent.
            LogWriter_error(("No output report entry for report id " + std::to_string(reportId) +
                             "; the command is not registered")
                                .c_str(),
                            kName, kLoggerDeviceManager);
            return DM_RESULT_ERROR;
        }
        for (uint16_t usage : usages)
            entry->SetOutputUsage(reportId, usagePage, usage, value);
        return entry->WriteReport();
    });
}

DMResult BaseHostCommand2::getFeatureUsage(uint16_t usagePage, uint16_t usage, bool* on)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getFeatureUsage"), kLoggerDeviceManager);
    if (!m_attributes)
        return DM_RESULT_ERROR;
    if (!on)
        return DM_RESULT_INVALID_ARGUMENT;
    UsageHandle object(m_attributes->GetDeviceUsage(kFeature));
    if (!object)
        return DM_RESULT_ERROR;
    object->AddUsage(usagePage, usage, *on ? 1u : 0u);
    DMResult result = readResult(object->ReadFeature());
    if (result != DM_RESULT_SUCCESS)
        return result;
    result = object->GetUsage();
    if (result != DM_RESULT_SUCCESS)
        return result;
    const UsageEntry* entry = object->FindUsage(usage);
    *on = entry && entry->value != 0;
    return DM_RESULT_SUCCESS;
}

DMResult BaseHostCommand2::setFeatureUsage(uint16_t usagePage, uint16_t usage, bool on)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setFeatureUsage"), kLoggerDeviceManager);
    if (!m_attributes)
        return DM_RESULT_ERROR;
    UsageHandle object(m_attributes->GetDeviceUsage(kFeature));
    if (!object)
        return DM_RESULT_ERROR;
    object->AddUsage(usagePage, usage, on ? 1u : 0u);
    // Read first so that the report's other fields are written back unchanged.
    DMResult result = readResult(object->ReadFeature());
    if (result == DM_RESULT_SUCCESS)
        result = object->SetUsage();
    if (result == DM_RESULT_SUCCESS)
        result = object->WriteReportWithDelay();
    return result;
}

DMResult BaseHostCommand2::getFeatureValue(uint16_t usagePage, uint16_t usage, int32_t* value)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getFeatureValue"), kLoggerDeviceManager);
    if (!m_attributes)
        return DM_RESULT_ERROR;
    if (!value)
        return DM_RESULT_INVALID_ARGUMENT;
    UsageHandle object(m_attributes->GetDeviceUsage(kFeature));
    if (!object)
        return DM_RESULT_ERROR;
    object->AddUsage(usagePage, usage);
    const DMResult result = readResult(object->ReadFeature());
    if (result != DM_RESULT_SUCCESS)
        return result;
    return object->GetValue(usagePage, usage, reinterpret_cast<uint32_t*>(value));
}

DMResult BaseHostCommand2::setFeatureValue(uint16_t usagePage, uint16_t usage, int32_t value)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setFeatureValue"), kLoggerDeviceManager);
    if (!m_attributes)
        return DM_RESULT_ERROR;
    UsageHandle object(m_attributes->GetDeviceUsage(kFeature));
    if (!object)
        return DM_RESULT_ERROR;
    object->AddUsage(usagePage, usage);
    DMResult result = readResult(object->ReadFeature());
    if (result == DM_RESULT_SUCCESS)
        result = object->SetValue(static_cast<uint32_t>(value));
    if (result == DM_RESULT_SUCCESS)
        result = object->WriteReportWithDelay();
    return result;
}

DMResult BaseHostCommand2::getInputUsage(uint16_t usagePage, uint16_t usage, bool* on)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getInputUsage"), kLoggerDeviceManager);
    if (!m_attributes)
        return DM_RESULT_ERROR;
    if (!on)
        return DM_RESULT_INVALID_ARGUMENT;
    UsageHandle object(m_attributes->GetDeviceUsage(kInput));
    if (!object)
        return DM_RESULT_ERROR;
    object->AddUsage(usagePage, usage, *on ? 1u : 0u);
    // Unlike the other reads, an input read's 8 is passed on as it is.
    DMResult result = object->ReadInput();
    if (result != DM_RESULT_SUCCESS)
        return result;
    result = object->GetUsage();
    if (result != DM_RESULT_SUCCESS)
        return result;
    const UsageEntry* entry = object->FindUsage(usage);
    *on = entry && entry->value != 0;
    return DM_RESULT_SUCCESS;
}

DMResult BaseHostCommand2::getInputValue(uint16_t usagePage, uint16_t usage, int32_t* value)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getInputValue"), kLoggerDeviceManager);
    if (!m_attributes)
        return DM_RESULT_ERROR;
    if (!value)
        return DM_RESULT_INVALID_ARGUMENT;
    UsageHandle object(m_attributes->GetDeviceUsage(kInput));
    if (!object)
        return DM_RESULT_ERROR;
    object->AddUsage(usagePage, usage);
    const DMResult result = readResult(object->ReadInput());
    if (result != DM_RESULT_SUCCESS)
        return result;
    return object->GetValue(usagePage, usage, reinterpret_cast<uint32_t*>(value));
}

DMResult BaseHostCommand2::getReportIdForUsage(uint16_t usage, int reportType, uint8_t* reportId)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("getReportIdForUsage");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(kName);
        return DM_RESULT_ERROR;
    }
    UsageHandle object(m_attributes->GetDeviceUsage(reportType));
    if (!object)
        return DM_RESULT_ERROR;
    return object->GetReportID(kPage, usage, reportId);
}

DMResult BaseHostCommand2::getOutputReportIDForUsage(uint16_t usage, uint8_t* reportId)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("getOutputReportIDForUsage");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(kName);
        return DM_RESULT_ERROR;
    }
    UsageHandle object(m_attributes->GetDeviceUsage(kOutput));
    if (!object)
        return DM_RESULT_ERROR;
    return object->GetReportID(kPage, usage, reportId);
}

DMResult BaseHostCommand2::getReportIdForOutputUsage(uint16_t usagePage, uint16_t usage, uint8_t* reportId)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("getReportIdForOutputUsage");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(kName);
        return DM_RESULT_NOT_FOUND;
    }
    if (!reportId)
        return DM_RESULT_INVALID_ARGUMENT;
    return outputReportIdOf(m_attributes->getOutputCaps(), usagePage, usage, reportId) ? DM_RESULT_SUCCESS
                                                                                       : DM_RESULT_NOT_FOUND;
}

IDeviceUsage* BaseHostCommand2::getDeviceUsageForReportId(uint8_t reportId)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getDeviceUsageForReportId"), kLoggerDeviceManager);
    return m_outputReports.find(reportId);
}

DMResult BaseHostCommand2::writeOutput(std::vector<uint8_t> bytes)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("writeOutput"), kLoggerDeviceManager);
    if (!m_attributes)
        return DM_RESULT_ERROR;
    UsageHandle object(m_attributes->GetDeviceUsage(kOutput));
    if (!object)
        return DM_RESULT_ERROR;
    return object->WriteReport(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool BaseHostCommand2::getAudioEnabled()
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getAudioEnabled"), kLoggerDeviceManager);
    int32_t state = 0;
    return hasValue(kAudioState, kFeature) && getFeatureValue(kPage, kAudioState, &state) == DM_RESULT_SUCCESS &&
           state == 2;
}

DMResult BaseHostCommand2::setAudioEnabled(bool enable)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("setAudioEnabled");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(kName);
        return DM_RESULT_ERROR;
    }
    if (!hasValue(kAudio, kOutput))
        return DM_RESULT_NOT_SUPPORTED;
    return setOutputValue(kPage, kAudio, enable ? 1 : 2);
}

} // namespace KRVDeviceCore
