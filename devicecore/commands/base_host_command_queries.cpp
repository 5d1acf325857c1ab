// IHostCommandExt of the older command: the headset and link queries, line
// hold, the dock state read from a fresh input report, and the operations the
// older devices do not offer. The serial numbers are in
// base_host_command_raw.cpp, the battery level with the other guarded values
// in base_host_command_switches.cpp.

#include "devicecore/commands/base_host_command.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/older_command_usages.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

#include <sstream>

// Maps headset, link and line operations to numeric device usages and reads or writes them through
// the class's feature and input helpers. The hold, audio link, audio location and headset state
// calls first need attributes() and then check that the usage exists, so missing attributes give
// DM_RESULT_ERROR and an absent usage gives DM_RESULT_NOT_SUPPORTED. The headset type comes
// instead from m_headsetId, read under m_stateMutex, and the dock state is read through a usage
// object of its own. Operations with no usage behind them return DM_RESULT_NOT_SUPPORTED, and
// those with output pointers first set them to a neutral value.
#define OLDER_NAME(op) "KRVDeviceCore::BaseHostCommand::" op

namespace KRVDeviceCore {

using namespace olderusage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedResult;

namespace {

using UsageHandle = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

constexpr uint16_t kConferenceCount = 0x81;
constexpr uint16_t kAudioLink = 0xA5;
constexpr uint32_t kLastAudioLinkState = 5;
constexpr uint16_t kDockState = 0xD0;
constexpr uint16_t kAudioLocation = 0xC6;
constexpr uint16_t kHeadsetState = 0x71;
constexpr uint32_t kUnknownHeadset = 0xFF;
// Lines 0, 1 and 2 and their hold usages.
constexpr uint16_t kHoldUsages[] = {0x23, 0x22, 0x24};

} // namespace

DMResult BaseHostCommand::getHeadsetsInConference(uint32_t* count)
{
    return tracedResult(OLDER_NAME("getHeadsetsInConference"), [&] {
        // Preset to all ones rather than 0, so that a read that leaves the output alone cannot be
        // taken for an empty conference.
        if (count)
            *count = 0xFFFFFFFF;
        return getFeatureValue(kConferenceCount, count);
    });
}

DMResult BaseHostCommand::setHeadsetMute(bool mute)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setHeadsetMute"), kLoggerDeviceManager);
    // Through the interface, so that a family's own SetHeadsetMute is used.
    return static_cast<IMOCCommand*>(this)->SetHeadsetMute(mute);
}

// Returns the stored id and sends nothing to the device. On failure *type is left untouched, so
// callers must check the result before using it.
DMResult BaseHostCommand::getHeadsetType(uint32_t* type)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getHeadsetType"), kLoggerDeviceManager);
    // Held until return, so the test against kUnknownHeadset and the copy to the caller see the
    // same m_headsetId.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!attributes() || !attributes()->hasOwnPageUsage(kVersionRequest))
        return DM_RESULT_NOT_SUPPORTED;
    if (m_headsetId == kUnknownHeadset)
        return DM_RESULT_NO_RESPONSE; // the version report has not come yet
    if (type)
        *type = m_headsetId;
    return DM_RESULT_SUCCESS;
}

DMResult BaseHostCommand::sendVersionRequest()
{
    return tracedResult(OLDER_NAME("sendVersionRequest"), [&] { return sendDevVerReq(); });
}

DMResult BaseHostCommand::setActiveLink(uint32_t, bool)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setActiveLink"), kLoggerDeviceManager);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseHostCommand::isLineActive(uint32_t, bool* active)
{
    KRV_TRACE_SCOPE(OLDER_NAME("isLineActive"), kLoggerDeviceManager);
    // A caller that ignores the result still sees an inactive line instead of an uninitialised
    // value.
    if (active)
        *active = false;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseHostCommand::isLineConnected(uint32_t, bool* connected)
{
    KRV_TRACE_SCOPE(OLDER_NAME("isLineConnected"), kLoggerDeviceManager);
    if (connected)
        *connected = false;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseHostCommand::holdUsage(uint32_t line, uint16_t& usage)
{
    if (!attributes())
        return DM_RESULT_ERROR;
    if (line >= std::size(kHoldUsages))
        return DM_RESULT_NOT_SUPPORTED;
    usage = kHoldUsages[line];
    return hasButton(usage, kFeature) ? DM_RESULT_SUCCESS : DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseHostCommand::hold(uint32_t line, bool on)
{
    return tracedResult(OLDER_NAME("hold"), [&] {
        uint16_t usage = 0;
        if (const DMResult found = holdUsage(line, usage); found != DM_RESULT_SUCCESS)
            return found;
        return setFeatureUsage(usage, on);
    });
}

DMResult BaseHostCommand::getHoldState(uint32_t line, bool* held)
{
    return tracedResult(OLDER_NAME("getHoldState"), [&] {
        // Cleared before the lookup, so an unsupported line reports false along with its error.
        if (held)
            *held = false;
        uint16_t usage = 0;
        if (const DMResult found = holdUsage(line, usage); found != DM_RESULT_SUCCESS)
            return found;
        return getFeatureUsage(usage, held);
    });
}

DMResult BaseHostCommand::getAudioLinkState(uint32_t* state)
{
    // The macro joins adjacent string literals, which is why its argument must be a literal and
    // the result can be a constexpr pointer shared by the trace and the log lines.
    constexpr const char* kName = OLDER_NAME("getAudioLinkState");
    return tracedResult(kName, [&] {
        if (state)
            *state = 0;
        if (!attributes()) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_ERROR;
        }
        if (!hasValue(kAudioLink, kFeature))
            return DM_RESULT_NOT_SUPPORTED;
        // Read into a local first, so that a value above kLastAudioLinkState never reaches the
        // caller: 5 is passed on, while 6 gives DM_RESULT_ERROR and leaves *state at 0.
        uint32_t value = 0;
        const DMResult read = getFeatureValue(kAudioLink, &value);
        if (value > kLastAudioLinkState)
            return DM_RESULT_ERROR;
        if (state)
            *state = value;
        return read;
    });
}

// Unlike the neighbouring queries, this writes *docked only on success, so the caller's earlier
// value survives any failure.
DMResult BaseHostCommand::isHeadsetDocked(bool* docked)
{
    constexpr const char* kName = OLDER_NAME("isHeadsetDocked");
    return tracedResult(kName, [&] {
        if (!attributes()) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_ERROR;
        }
        // The handle owns the usage object and disposes of it on every return path below.
        UsageHandle object(attributes()->GetDeviceUsage(kInput));
        if (!object)
            return DM_RESULT_ERROR;
        // The usage has to be added before GetReport, which supplies the buffer and length that
        // ReadInput and GetData then work on.
        object->AddUsage(kPage, kDockState);
        uint8_t* report = nullptr;
        uint32_t length = 0;
        if (const DMResult got = object->GetReport(&report, &length); got != DM_RESULT_SUCCESS) {
            if (got == 8)
                return DM_RESULT_NOT_SUPPORTED; // no dock state in the descriptor
            LogWriter_error("GetReport() failed", kName, kLoggerDeviceManager);
            return DM_RESULT_ERROR;
        }
        // Fills the buffer from the device; without this step GetData would not be looking at a
        // current report. A failure here counts as no response, not as a missing feature.
        if (object->ReadInput(report, length) != DM_RESULT_SUCCESS)
            return DM_RESULT_NO_RESPONSE;
        uint32_t value = 0;
        if (object->GetData(kPage, kDockState, report, length, &value) != DM_RESULT_SUCCESS) {
            LogWriter_error("GetData() failed", kName, kLoggerDeviceManager);
            return DM_RESULT_NOT_SUPPORTED;
        }
        // The test is inverted: 1 means undocked, and any other value, 0 included, counts as
        // docked.
        const bool isDocked = value != 1;
        if (docked)
            *docked = isDocked;
        std::ostringstream line;
        line << "Headsed docked: " << (isDocked ? "Yes" : "No");
        LogWriter_debugStream(line, kName, kLoggerDeviceManager);
        return DM_RESULT_SUCCESS;
    });
}

DMResult BaseHostCommand::getHeadsetProductName(wchar_t*, uint32_t)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getHeadsetProductName"), kLoggerDeviceManager);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseHostCommand::getAudioLocation(uint32_t* location)
{
    constexpr const char* kName = OLDER_NAME("getAudioLocation");
    return tracedResult(kName, [&] {
        if (location)
            *location = 0;
        if (!attributes()) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_ERROR;
        }
        if (!hasButton(kAudioLocation, kFeature))
            return DM_RESULT_NOT_SUPPORTED;
        // The location is a single button, so the answer is only ever 0 or 1. It starts as false,
        // so a read that fails without setting it reports 0 together with the error.
        bool on = false;
        const DMResult read = getFeatureUsage(kAudioLocation, &on);
        if (location)
            *location = on ? 1 : 0;
        return read;
    });
}

DMResult BaseHostCommand::getBatteryInfo(uint32_t* level, uint32_t* life, uint32_t* chargingStatus)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getBatteryInfo"), kLoggerDeviceManager);
    // Each pointer is optional; those given are zeroed even though the call is not supported.
    for (uint32_t* out : {level, life, chargingStatus})
        if (out)
            *out = 0;
    return DM_RESULT_NOT_SUPPORTED;
}

bool BaseHostCommand::isConstant(uint16_t usage)
{
    KRV_TRACE_SCOPE(OLDER_NAME("isConstant"), kLoggerDeviceManager);
    // False also covers missing attributes, so it does not prove that the usage can change.
    return attributes() && attributes()->IsConstant(usage);
}

DMResult BaseHostCommand::getProximity()
{
    KRV_TRACE_SCOPE(OLDER_NAME("getProximity"), kLoggerDeviceManager);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseHostCommand::enableProximity(bool)
{
    KRV_TRACE_SCOPE(OLDER_NAME("enableProximity"), kLoggerDeviceManager);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseHostCommand::getHeadsetState(uint32_t* state)
{
    return tracedResult(OLDER_NAME("getHeadsetState"), [&] {
        if (state)
            *state = 0;
        if (!attributes())
            return DM_RESULT_ERROR;
        uint32_t value = 0;
        DMResult read = DM_RESULT_NOT_SUPPORTED;
        // The feature report is preferred, and the input report is tried only when the feature
        // usage is absent. A failed feature read is returned as it is, without falling back to
        // input.
        if (hasValue(kHeadsetState, kFeature))
            read = getFeatureValue(kHeadsetState, &value);
        else if (hasValue(kHeadsetState, kInput))
            read = getInputValue(kHeadsetState, &value);
        else
            return DM_RESULT_NOT_SUPPORTED;
        if (read != DM_RESULT_SUCCESS)
            return read;
        // Translates the device's value to the caller's numbering: 1 becomes 6 and 2 becomes 7.
        // Any other value, such as 3, leaves *state at 0 and still returns success, so callers
        // must be ready for 0.
        if (state && (value == 1 || value == 2))
            *state = value == 1 ? 6 : 7;
        return DM_RESULT_SUCCESS;
    });
}

DMResult BaseHostCommand::HeadsetPairing(bool) { return DM_RESULT_NOT_SUPPORTED; }

} // namespace KRVDeviceCore
