// The newer command object: construction, registration and sign-on, the output
// report entries and the queries of the newer event decoder.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/newer_command_usages.h"
#include "devicecore/manager/device_attributes.h"
#include "krvdevicecore/icapabilities.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

#include <algorithm>
#include <sstream>

namespace KRVDeviceCore {

using namespace newerusage;
using hostcommand::logAttributesNotInitialized;

namespace {

// The one mode that signs off. registerCommand refuses every mode that is neither this nor a
// sign-on mode with DM_RESULT_ERROR.
constexpr int32_t kModeSignOff = 2;

// The three modes share one sign-on path. The number itself survives only in m_registerKind.
bool isSignOnMode(int32_t mode) { return mode == 1 || mode == 5 || mode == 13; }

} // namespace

std::shared_ptr<WPAddress> BaseHostCommand2::engineRoute(const std::shared_ptr<WPType1Address>& route)
{
    // The engine addresses the directly attached device by an empty route.
    if (!route || route->equals(WPType1Address()))
        return nullptr;
    return route;
}

// The engine gets a null route for the directly attached device, while m_route is never null: a
// missing route becomes a default address there.
BaseHostCommand2::BaseHostCommand2(IDevice* device, std::shared_ptr<WPType1Address> route)
    : m_device(device),
      m_route(route ? route : std::make_shared<WPType1Address>()),
      m_wpSettings(device, engineRoute(route))
{
    m_attributes = attributesOf(device);
    // m_attributes must be assigned before this test, because hasValue reads it and answers false
    // while it is null.
    if (m_attributes && hasValue(kPipe, kOutput)) {
        m_pipeUsage = m_attributes->GetDeviceUsage(kOutput);
        if (m_pipeUsage)
            m_pipeReportIdValid = m_pipeUsage->GetReportID(kPage, kPipe, &m_pipeReportId) == DM_RESULT_SUCCESS;
    }
    initOutputReportBuffers();
    // Each slot points into m_serialNumbers, so kinds 0 to 2 share storage with this object. The
    // pointers stay good because the command can't be copied.
    for (int32_t kind = 0; kind < static_cast<int32_t>(m_serialNumbers.size()); ++kind)
        m_serialReceived[kind] = SerialSlot{false, &m_serialNumbers[kind]};
}

// Destruction writes no line: the entries go without cleanupOutputReportUsages' trace.
BaseHostCommand2::~BaseHostCommand2()
{
    m_outputReports.releaseAll();
    if (m_pipeUsage)
        m_pipeUsage->Release();
}

// The object must come from new, and the caller may not touch it after this call.
void BaseHostCommand2::Release() { delete this; }

bool BaseHostCommand2::hasValue(uint16_t usage, int reportType)
{
    return m_attributes && m_attributes->hasValueUsage(kPage, usage, reportType);
}

bool BaseHostCommand2::hasButton(uint16_t usage, int reportType)
{
    return m_attributes && m_attributes->HasBtnUsage(kPage, usage, reportType);
}

// Builds one entry per distinct report id among the output button capabilities, each with a usage
// object of its own. Without attributes, or when the capabilities can't be read, no entry is
// added.
void BaseHostCommand2::initOutputReportBuffers()
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("initOutputReportBuffers");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(kName);
        return;
    }
    ICapabilities* capabilities = m_attributes->getOutputCaps();
    const KRVHID::HIDAL_ButtonCaps* records = nullptr;
    uint32_t count = 0;
    if (!capabilities || capabilities->GetButtonCaps(&records, &count) != DM_RESULT_SUCCESS || !records)
        return;
    std::vector<uint8_t> reportIds;
    // Several button records can share a report. Records with ids 3, 3 and 5 leave 3 and 5, hence
    // two entries.
    for (uint32_t i = 0; i < count; ++i) {
        if (std::find(reportIds.begin(), reportIds.end(), records[i].reportId) == reportIds.end())
            reportIds.push_back(records[i].reportId);
    }
    for (uint8_t reportId : reportIds)
        m_outputReports.add(reportId, m_attributes->GetDeviceUsage(kOutput));
}

void BaseHostCommand2::cleanupOutputReportUsages()
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("cleanupOutputReportUsages"), kLoggerDeviceManager);
    // Waits for a button write in progress on another thread.
    m_outputReports.releaseAll();
}

DMResult BaseHostCommand2::initSignOnExclusive(bool on)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("initSignOnExclusive");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    std::ostringstream text;
    text << (on ? "sign on" : "sign off");
    LogWriter_debugStream(text, kName, kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(kName);
        return DM_RESULT_ERROR;
    }
    if (!hasValue(kSignOn, kOutput))
        return DM_RESULT_NOT_SUPPORTED;
    // Sign-off is written as -1, not 0.
    return setOutputValue(kPage, kSignOn, on ? 1 : -1);
}

void BaseHostCommand2::getDeviceFirmwareVersion()
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getDeviceFirmwareVersion"), kLoggerDeviceManager);
    // A press and release: the device answers with its versions in an input report.
    if (hasButton(kVersionRequest, kOutput) && setOutputUsage(kPage, kVersionRequest, 1) == DM_RESULT_SUCCESS)
        setOutputUsage(kPage, kVersionRequest, 0);
}

// Signs on or off. Only the sign-on write decides the result of a sign-on: the Wirepath, HID pipe
// and version steps after it are optional, and their failures are not reported.
DMResult BaseHostCommand2::registerCommand(int32_t mode)
{
    // Stored before the mode is checked, so a refused or failed registration also changes it.
    m_registerKind = mode;
    if (isSignOnMode(mode)) {
        // An earlier sign-off has released the entries, and the version request at the end of
        // sign-on presses its button through them.
        initOutputReportBuffers();
        const DMResult signOn = initSignOnExclusive(true);
        if (signOn != DM_RESULT_SUCCESS)
            return signOn;
        if (hasValue(kPipe, kOutput)) {
            m_wpSettings.InitDevice();
            // Set whatever InitDevice achieved, so that a device that did not answer is not asked
            // again by the following init.
            m_wirepathInitialised = true;
        }
        // Each step runs only if the one before succeeded: the display is enabled only once pipe
        // mode 2 and the acknowledgement are both set.
        if (hasButton(kHidPipe, kFeature) && setHIDPipeMode(2) == DM_RESULT_SUCCESS &&
            setEnableHIDPipeAck(true) == DM_RESULT_SUCCESS)
            setEnableDisplay(true);
        getDeviceFirmwareVersion();
        return DM_RESULT_SUCCESS;
    }
    if (mode == kModeSignOff) {
        const DMResult signOff = initSignOnExclusive(false);
        // After a failed sign-off the entries stay, and button writes can still use them.
        if (signOff == DM_RESULT_SUCCESS)
            cleanupOutputReportUsages();
        return signOff;
    }
    return DM_RESULT_ERROR;
}

void BaseHostCommand2::init()
{
    // The device signs on and then initialises: the sign-on has negotiated
    // already, and a second negotiation with a device that does not answer
    // would hold up the arrival for another time-out.
    if (m_wirepathInitialised.exchange(false))
        return;
    if (hasValue(kPipe, kOutput))
        m_wpSettings.InitDevice();
}

// Shared body of the three decoder queries; `function` serves only the log line. The flag is left
// unwritten when the attributes or the feature button are missing, so callers must check the
// result first.
DMResult BaseHostCommand2::eventFacingQuery(const char* function, uint16_t usage, bool* flag)
{
    return DM_xcptnet([&] {
        if (!m_attributes) {
            logAttributesNotInitialized(function);
            return DM_RESULT_ERROR;
        }
        if (!hasButton(usage, kFeature))
            return DM_RESULT_NOT_SUPPORTED;
        return getFeatureUsage(kPage, usage, flag);
    });
}

DMResult BaseHostCommand2::isVolumeSyncNeeded(bool* needed)
{
    return eventFacingQuery(KRV_HOST_COMMAND2_NAME("isVolumeSyncNeeded"), kVolumeSync, needed);
}

DMResult BaseHostCommand2::getHeadsetPlugged(bool* plugged)
{
    return eventFacingQuery(KRV_HOST_COMMAND2_NAME("getHeadsetPlugged"), kHeadsetPlugged, plugged);
}

DMResult BaseHostCommand2::getBTConnection(bool* connected)
{
    return eventFacingQuery(KRV_HOST_COMMAND2_NAME("getBTConnection"), kBtConnection, connected);
}

IWPSettings& BaseHostCommand2::wirepathInterface()
{
    return m_wpSettings;
}

void BaseHostCommand2::setWirepathWaitClock(std::shared_ptr<WPWaitClock> clock)
{
    m_wpSettings.setWaitClock(std::move(clock));
}

// The call is static and takes nothing from this object: the end it reports may belong to an
// exchange that another command made on the same thread.
WPExchangeEnd BaseHostCommand2::takeWirepathExchangeEnd() { return WPDeviceSettings::takeExchangeEnd(); }

} // namespace KRVDeviceCore
