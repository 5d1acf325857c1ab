// Registration of the older command with its device, the sign-on and its
// input-report request, the device version request and the small device
// commands of the primary table.

#include "devicecore/commands/base_host_command.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/older_command_usages.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

// Takes the device through sign-on and sign-off and sends it single commands. registerSteps drives
// the sequence: it prepares the output buffers, signs on, asks for input reports and then requests
// the versions. That last request first resets the stored device data under m_stateMutex, so the
// values read afterwards belong to the new answer. The remaining methods each check that the
// device has the usage, or leave that to the call they make, and then read or write it.
#define OLDER_NAME(op) "KRVDeviceCore::BaseHostCommand::" op

namespace KRVDeviceCore {

using namespace olderusage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedResult;

namespace {

using UsageHandle = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

// Rest given to the device after the input-report request, before registration goes on to the
// version request.
constexpr auto kSignOnPause = std::chrono::milliseconds(100);

} // namespace

// Runs the steps with a settle time of zero, which skips both optional pauses.
DMResult BaseHostCommand::registerCommand(int32_t mode)
{
    return tracedResult(OLDER_NAME("registerCommand"), [&] { return registerSteps(mode, {}); });
}

DMResult BaseHostCommand::registerSteps(int32_t mode, std::chrono::milliseconds settle)
{
    // Stored before the mode is checked, so even a refused mode replaces the old one. isExclusive
    // later tests bit 8 of it: 13 (8+4+1) counts as exclusive, 1, 5 and 2 do not.
    m_registerMode = static_cast<uint32_t>(mode);
    switch (mode) {
    case 1:
    case 5:
    case 13: {
        initOutputReportBuffers();
        // The sign-on result is kept while the version request is still sent. A failed sign-on
        // therefore does not stop that request, and the request's own result does not change what
        // is returned.
        const DMResult signOn = initSignOnExclusive(true);
        if (settle.count() > 0)
            pause(settle);
        sendDevVerReq();
        if (settle.count() > 0)
            pause(settle);
        return signOn;
    }
    case 2: {
        // The cleanup runs whether or not the sign-off could be written; the caller still gets the
        // sign-off's result.
        const DMResult signOff = initSignOnExclusive(false);
        cleanupOutputReportUsages();
        return signOff;
    }
    default: return DM_RESULT_ERROR;
    }
}

// Sets or clears both sign-on usages in one call. Signing off ends there; signing on continues
// with the input-report request. A device without that request counts as signed on, so
// DM_RESULT_NOT_SUPPORTED becomes success, while other failures of the request are passed up.
DMResult BaseHostCommand::initSignOnExclusive(bool on)
{
    constexpr const char* kName = OLDER_NAME("initSignOnExclusive");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    const DMResult written = setOutputUsages({kSignOn, kSignOnExclusive}, on ? 1 : 0);
    if (written != DM_RESULT_SUCCESS || !on)
        return written;
    if (!attributes()) {
        logAttributesNotInitialized(kName);
        return DM_RESULT_SUCCESS;
    }
    const DMResult request = getInputReportIDForOutputUsage();
    return request == DM_RESULT_NOT_SUPPORTED ? DM_RESULT_SUCCESS : request;
}

// Does more than look up an id: it also sends the request report and then sleeps 100 ms, whether
// or not the write succeeded.
DMResult BaseHostCommand::getInputReportIDForOutputUsage()
{
    if (!hasValue(kInputRequest, kOutput))
        return DM_RESULT_NOT_SUPPORTED;
    uint8_t reportId = 0;
    DMResult found = DM_RESULT_ERROR;
    {
        // The trace covers the report-id lookup only, not the write and pause.
        KRV_TRACE_SCOPE(OLDER_NAME("getInputReportIDForOutputUsage"), kLoggerDeviceManager);
        if (!attributes())
            return DM_RESULT_ERROR;
        if (UsageHandle object{attributes()->GetDeviceUsage(kOutput)})
            found = object->GetReportID(kPage, kInputRequest, &reportId);
    }
    // An id of 0 is treated like a failed lookup, even when the lookup itself reported success.
    if (found != DM_RESULT_SUCCESS || reportId == 0)
        return DM_RESULT_ERROR;
    const int32_t size = getOutputReportSize();
    if (size < 2) {
        // No room for the request code: nothing is sent.
        LogWriter_error(("Output report too short for the input-report request: " + std::to_string(size)).c_str(),
                        OLDER_NAME("getInputReportIDForOutputUsage"), kLoggerDeviceManager);
        return DM_RESULT_ERROR;
    }
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    report[0] = reportId;
    report[1] = kInputRequestCode;
    const DMResult written = writeOutput(std::move(report));
    pause(kSignOnPause);
    return written;
}

// The reset comes before the writes; done after them it could erase an answer that had already
// arrived. Until new texts are stored, the version getters answer DM_RESULT_NO_RESPONSE.
DMResult BaseHostCommand::sendDevVerReq()
{
    KRV_TRACE_SCOPE(OLDER_NAME("sendDevVerReq"), kLoggerDeviceManager);
    {
        // Held for the reset alone, so the setters that store the answer are not blocked while the
        // request goes out.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_baseVersion.clear();
        m_remoteVersion.clear();
        m_picVersion.clear();
        m_btfwVersion.clear();
        m_headsetId = 0xFF;
        m_featureSupported = 0;
    }
    // The usage goes to 1 and back to 0, so the next request starts from 0 again. If the 1 cannot
    // be written, the 0 is not tried.
    DMResult result = setOutputUsage(kVersionRequest, 1);
    if (result == DM_RESULT_SUCCESS)
        result = setOutputUsage(kVersionRequest, 0);
    return result;
}

DMResult BaseHostCommand::corruptDevice()
{
    return tracedResult(OLDER_NAME("corruptDevice"), [&] {
        // The result is kept so that the button is cleared even after a failed write.
        const DMResult result = setOutputUsage(kCorrupt, 1);
        // The command is sent once: later writes of the same report must not repeat it.
        clearOutputButton(kCorrupt);
        return result;
    });
}

DMResult BaseHostCommand::setHIDPipeModeBase(int32_t mode)
{
    return tracedResult(OLDER_NAME("setHIDPipeModeBase"), [&] {
        if (!hasValue(kHidPipeMode, kOutput))
            return DM_RESULT_ERROR;
        return setOutputValue(kHidPipeMode, mode);
    });
}

DMResult BaseHostCommand::setEnableHIDPipeAckBase(bool on)
{
    return DM_xcptnet([&] {
        if (!hasButton(kHidPipeAck, kFeature))
            return DM_RESULT_ERROR;
        return setFeatureUsage(kHidPipeAck, on);
    });
}

DMResult BaseHostCommand::getEnableHIDPipeAckBase(bool* on)
{
    return DM_xcptnet([&] { return getFeatureUsage(kHidPipeAck, on); });
}

DMResult BaseHostCommand::getModelID(int32_t* modelId)
{
    constexpr const char* kName = OLDER_NAME("getModelID");
    return tracedResult(kName, [&] {
        // Zeroed first, so every failure below leaves 0 with the caller. A null pointer is
        // allowed: the value is still read and the result tells whether that worked.
        if (modelId)
            *modelId = 0;
        if (!attributes()) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_ERROR;
        }
        if (!hasValue(kModelId, kFeature))
            return DM_RESULT_NOT_SUPPORTED;
        uint32_t local = 0;
        const DMResult read = getFeatureValue(kModelId, &local);
        if (read != DM_RESULT_SUCCESS)
            return read;
        if (modelId)
            *modelId = static_cast<int32_t>(local);
        return DM_RESULT_SUCCESS;
    });
}

} // namespace KRVDeviceCore
