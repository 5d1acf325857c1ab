// IHostCommandExt of the newer command: battery, conference, headset type and
// product name, the per-line controls, dock and audio location, the serial
// numbers and the Constant test of a report item. Most read or write one
// vendor usage of page 0xFFA2; battery level and headset type fall back to the
// Wirepath engine, battery information and product name always use it.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/newer_command_usages.h"
#include "krvdevicecore/icapabilities.h"
#include "krvdevicecore/idevice_attributes.h"

namespace KRVDeviceCore {

using namespace newerusage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedBool;
using hostcommand::tracedResult;

namespace {

// The usages do not say how they are read; the calls below do. Conference and headset type are
// feature values, dock and audio location feature buttons, and an item of the other kind counts as
// absent.
constexpr uint16_t kConference = 0x81;
constexpr uint16_t kHeadsetType = 0xC1;
constexpr uint16_t kDocked = 0xD0;       // on while the headset is out of its dock
constexpr uint16_t kAudioLocation = 0xC7;
// Per line: 0 PSTN, 1 VOIP, 2 mobile.
constexpr uint16_t kActiveLineUsages[3] = {0x52, 0x54, 0x50};
constexpr uint16_t kHoldUsages[3] = {0x24, 0x22, 0x26};

// Levels 0 to 4 pass unchanged; anything above is reported as the next constant, 5.
constexpr uint32_t kMaxBatteryLevel = 4;
constexpr uint32_t kBatteryAboveScale = 5;
// A higher count is answered as 0 with success, unlike an audio link state above its limit, which
// is an error.
constexpr uint32_t kMaxHeadsetsInConference = 4;
constexpr uint32_t kMaxAudioLinkState = 5;
constexpr uint32_t kMobileLine = 2;
// Serves both as the smallest buffer accepted for the HID pipe and as the size reported back to
// the caller.
constexpr uint32_t kSerialLength = 16;

} // namespace

// Common path for feature values that have no Wirepath fallback. The function argument is the
// public caller's name, so the log line points to that call. When attributes or usage are missing,
// value is not written, so callers preset it; they also check their own output pointer first.
DMResult BaseHostCommand2::featureValueQuery(const char* function, uint16_t usage, int32_t* value)
{
    if (!m_attributes) {
        logAttributesNotInitialized(function);
        return DM_RESULT_ERROR;
    }
    if (!hasValue(usage, kFeature))
        return DM_RESULT_NOT_SUPPORTED;
    return getFeatureValue(kPage, usage, value);
}

// Button counterpart of featureValueQuery, with the same order of checks. The pointer goes
// straight to the read, so a caller that needs another form of the answer converts it afterwards
// and only on success.
DMResult BaseHostCommand2::featureButtonQuery(const char* function, uint16_t usage, bool* on)
{
    if (!m_attributes) {
        logAttributesNotInitialized(function);
        return DM_RESULT_ERROR;
    }
    if (!hasButton(usage, kFeature))
        return DM_RESULT_NOT_SUPPORTED;
    return getFeatureUsage(kPage, usage, on);
}

// Does its own checks instead of using featureValueQuery, because a missing usage has to lead to
// Wirepath here and not to DM_RESULT_NOT_SUPPORTED.
DMResult BaseHostCommand2::getBatteryLevel(uint32_t* level)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("getBatteryLevel");
    return tracedResult(kName, [&] {
        if (!level)
            return DM_RESULT_INVALID_ARGUMENT;
        *level = 0;
        // Comes before the fallback, so a device without attributes gets an error and Wirepath is
        // not asked.
        if (!m_attributes) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_ERROR;
        }
        if (!hasValue(kBattery, kFeature))
            return static_cast<IHostCommandExt&>(m_wpSettings).getBatteryLevel(level);
        // Read into a local, so that a failed read leaves the 0 already stored in the caller's
        // variable.
        int32_t read = 0;
        const DMResult result = getFeatureValue(kPage, kBattery, &read);
        if (result != DM_RESULT_SUCCESS)
            return result;
        // The cast turns a negative reading into a very large number, which then falls above the
        // scale: 3 stays 3, while 7 and -1 both become 5.
        const uint32_t value = static_cast<uint32_t>(read);
        *level = value > kMaxBatteryLevel ? kBatteryAboveScale : value;
        return DM_RESULT_SUCCESS;
    });
}

// A reading of 3 gives 3; a reading of 5 gives 0 and still succeeds, so a caller cannot tell it
// from a device that reports no headsets.
DMResult BaseHostCommand2::getHeadsetsInConference(uint32_t* count)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("getHeadsetsInConference");
    return tracedResult(kName, [&] {
        if (!count)
            return DM_RESULT_INVALID_ARGUMENT;
        *count = 0;
        int32_t read = 0;
        const DMResult result = featureValueQuery(kName, kConference, &read);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const uint32_t value = static_cast<uint32_t>(read);
        *count = value > kMaxHeadsetsInConference ? 0 : value;
        return DM_RESULT_SUCCESS;
    });
}

// Writes 2 to mute and 1 to unmute, so 0 is not sent in either case. Missing attributes give an
// error without the log line that the traced queries write.
DMResult BaseHostCommand2::setHeadsetMute(bool mute)
{
    return DM_xcptnet([&] {
        if (!m_attributes)
            return DM_RESULT_ERROR;
        if (!hasValue(kMute, kOutput))
            return DM_RESULT_NOT_SUPPORTED;
        return setOutputValue(kPage, kMute, mute ? 2 : 1);
    });
}

// Takes the same route as getBatteryLevel, but hands on the device's number without a range check,
// so callers must expect values they do not know.
DMResult BaseHostCommand2::getHeadsetType(uint32_t* type)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("getHeadsetType");
    return tracedResult(kName, [&] {
        if (!type)
            return DM_RESULT_INVALID_ARGUMENT;
        *type = 0;
        if (!m_attributes) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_ERROR;
        }
        // Only a missing usage leads to Wirepath; a read that fails on a usage the device does
        // have is returned as it is.
        if (!hasValue(kHeadsetType, kFeature))
            return static_cast<IHostCommandExt&>(m_wpSettings).getHeadsetType(type);
        int32_t read = 0;
        const DMResult result = getFeatureValue(kPage, kHeadsetType, &read);
        if (result == DM_RESULT_SUCCESS)
            *type = static_cast<uint32_t>(read);
        return result;
    });
}

// Sends nothing. Unlike the fixed answers at the end it goes through tracedResult.
DMResult BaseHostCommand2::sendVersionRequest()
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("sendVersionRequest"), [] { return DM_RESULT_NOT_SUPPORTED; });
}

// --- per-line controls ---

DMResult BaseHostCommand2::writeLineValue(uint32_t line, const uint16_t (&usages)[3], bool on)
{
    if (!m_attributes)
        return DM_RESULT_ERROR;
    // Guards the index into the three-element table; line is unsigned, so the upper bound is
    // enough.
    if (line > 2)
        return DM_RESULT_NOT_SUPPORTED;
    const uint16_t usage = usages[line];
    if (!hasValue(usage, kOutput))
        return DM_RESULT_NOT_SUPPORTED;
    // Off is written as 2, not 0. The read side has its own coding, passed to readLineState by
    // each caller.
    return setOutputValue(kPage, usage, on ? 1 : 2);
}

// A button is preferred and gives the flag directly; onValue and offValue matter only when the
// device offers the usage as a value. Since a number matching neither still returns success, the
// caller decides what that means by what it puts in the flag beforehand.
DMResult BaseHostCommand2::readLineState(uint32_t line, const uint16_t (&usages)[3], int32_t onValue,
                                         int32_t offValue, bool* flag)
{
    if (!m_attributes)
        return DM_RESULT_ERROR;
    if (line > 2)
        return DM_RESULT_NOT_SUPPORTED;
    const uint16_t usage = usages[line];
    if (hasButton(usage, kFeature))
        return getFeatureUsage(kPage, usage, flag);
    if (!hasValue(usage, kFeature))
        return DM_RESULT_NOT_SUPPORTED;
    int32_t read = 0;
    const DMResult result = getFeatureValue(kPage, usage, &read);
    if (result != DM_RESULT_SUCCESS)
        return result;
    // Any other value leaves the flag as it was.
    if (read == onValue)
        *flag = true;
    else if (read == offValue)
        *flag = false;
    return DM_RESULT_SUCCESS;
}

DMResult BaseHostCommand2::setActiveLink(uint32_t line, bool active)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("setActiveLink"),
                        [&] { return writeLineValue(line, kActiveLineUsages, active); });
}

// As a value, 2 is active and 1 is not. The output is not preset, so after a reading of 0, or
// after an error found before the read, it still holds what the caller put there.
DMResult BaseHostCommand2::isLineActive(uint32_t line, bool* active)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("isLineActive"), [&] {
        if (!active)
            return DM_RESULT_INVALID_ARGUMENT;
        return readLineState(line, kActiveLineUsages, 2, 1, active);
    });
}

DMResult BaseHostCommand2::isLineConnected(uint32_t line, bool* connected)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("isLineConnected"), [&] {
        if (line > kMobileLine)
            return DM_RESULT_INVALID_ARGUMENT;
        if (line != kMobileLine)
            return DM_RESULT_NOT_SUPPORTED;
        if (!m_attributes)
            return DM_RESULT_ERROR;
        if (!hasButton(kBtConnection, kFeature))
            return DM_RESULT_INVALID_ARGUMENT;
        return getFeatureUsage(kPage, kBtConnection, connected);
    });
}

DMResult BaseHostCommand2::hold(uint32_t line, bool onHold)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("hold"), [&] { return writeLineValue(line, kHoldUsages, onHold); });
}

// As a value, 1 is held and 0 is not. The output starts as false, so a reading of 5 comes back as
// not held, with success.
DMResult BaseHostCommand2::getHoldState(uint32_t line, bool* held)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("getHoldState"), [&] {
        if (!held)
            return DM_RESULT_INVALID_ARGUMENT;
        *held = false;
        return readLineState(line, kHoldUsages, 1, 0, held);
    });
}

// --- audio link, dock and audio location ---

DMResult BaseHostCommand2::getAudioLinkState(uint32_t* state)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("getAudioLinkState");
    return tracedResult(kName, [&] {
        if (!state)
            return DM_RESULT_INVALID_ARGUMENT;
        *state = 0;
        int32_t read = 0;
        const DMResult result = featureValueQuery(kName, kAudioState, &read);
        if (result != DM_RESULT_SUCCESS)
            return result;
        // The unsigned comparison also catches negative readings. The caller then gets an error
        // and the 0 set above, not the odd number.
        if (static_cast<uint32_t>(read) > kMaxAudioLinkState)
            return DM_RESULT_ERROR;
        *state = static_cast<uint32_t>(read);
        return DM_RESULT_SUCCESS;
    });
}

// The usage is on while the headset is out of its dock, so the answer is the opposite of the
// button: on gives false, off gives true.
DMResult BaseHostCommand2::isHeadsetDocked(bool* docked)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("isHeadsetDocked");
    return tracedResult(kName, [&] {
        if (!docked)
            return DM_RESULT_INVALID_ARGUMENT;
        const DMResult result = featureButtonQuery(kName, kDocked, docked);
        // Inverts only an answer that was really read; after a failure the variable may still hold
        // the caller's own value.
        if (result == DM_RESULT_SUCCESS)
            *docked = !*docked;
        return result;
    });
}

DMResult BaseHostCommand2::getAudioLocation(uint32_t* location)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("getAudioLocation");
    return tracedResult(kName, [&] {
        if (!location)
            return DM_RESULT_INVALID_ARGUMENT;
        *location = 0;
        // The button yields a bool while the caller wants a number, hence the local: on becomes 1,
        // off becomes 0.
        bool on = false;
        const DMResult result = featureButtonQuery(kName, kAudioLocation, &on);
        if (result == DM_RESULT_SUCCESS)
            *location = on ? 1 : 0;
        return result;
    });
}

// --- Wirepath answers ---

DMResult BaseHostCommand2::getHeadsetProductName(wchar_t* buffer, uint32_t size)
{
    // The size is passed by address but is this method's own copy, so a length written back does
    // not reach the caller.
    return m_wpSettings.getHeadsetProductNameRequest(buffer, &size, nullptr);
}

// Passes the three pointers on unchecked and does not look at the attributes, so all answers,
// errors included, are those of the Wirepath engine.
DMResult BaseHostCommand2::getBatteryInfo(uint32_t* level, uint32_t* life, uint32_t* chargingStatus)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("getBatteryInfo"), kLoggerDeviceManager);
    return static_cast<IHostCommandExt&>(m_wpSettings).getBatteryInfo(level, life, chargingStatus);
}

// Sends no request and ignores its argument; success only lets a caller go on to getSerialNumber,
// which does the asking itself.
DMResult BaseHostCommand2::sendSerialNumberReq(int32_t)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("sendSerialNumberReq"), kLoggerDeviceManager);
    return DM_RESULT_SUCCESS;
}

// Kind 1 is answered over Wirepath alone. Kind 2 tries Wirepath first and then the HID pipe; any
// other kind is not supported.
DMResult BaseHostCommand2::getSerialNumber(uint32_t kind, uint8_t* buffer, uint32_t* size)
{
    if (kind == 1)
        return m_wpSettings.getGorselGUIDX(buffer, size, nullptr);
    if (kind != 2)
        return DM_RESULT_NOT_SUPPORTED;
    const DMResult result = m_wpSettings.getHeadsetGorselSerialNumber(buffer, size);
    // Only DM_RESULT_NOT_SUPPORTED opens the way to the HID pipe. Another failure is returned at
    // once, so an error on a device that does offer the number is not hidden by a second attempt.
    if (result != DM_RESULT_NOT_SUPPORTED)
        return result;
    // The device does not offer it over Wirepath: its HID pipe fills 16 bytes,
    // so a smaller buffer gets nothing and learns the size it needs.
    if (!buffer || !size)
        return DM_RESULT_INVALID_ARGUMENT;
    // Has to be worked out before the size is overwritten. A size of 8 gives false, becomes 16 and
    // ends in DM_RESULT_BUFFER_TOO_SMALL; a size of 20 gives true, also becomes 16, and the pipe
    // is read.
    const bool fits = *size >= kSerialLength;
    *size = kSerialLength;
    if (!fits)
        return DM_RESULT_BUFFER_TOO_SMALL;
    return getSerialNumberThroughHidPipe(buffer, 0);
}

// --- report items ---

bool BaseHostCommand2::isConstant(uint16_t usage)
{
    // Bit 0 of a HID main item's flags marks it as Constant, so flags of 0x03 give true and 0x02
    // gives false. False also covers missing attributes and unknown usages, so it does not prove
    // that the item exists.
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("isConstant");
    return tracedBool(kName, [&] {
        if (!m_attributes) {
            logAttributesNotInitialized(kName);
            return false;
        }
        // A Wirepath device answers no item as constant.
        if (hasValue(kPipe, kOutput))
            return false;
        // Looks at feature items only; a usage found just in input or output reports is answered
        // as not constant.
        ICapabilities* capabilities = m_attributes->getFeatureCaps();
        if (!capabilities)
            return false;
        // A matching button settles the answer; the value items are searched only when there is
        // none.
        if (const KRVHID::HIDAL_ButtonCaps* button = capabilities->FindButtonCaps(kPage, usage))
            return (button->bitField & 1) != 0;
        if (const KRVHID::HIDAL_ValueCaps* value = capabilities->FindValueCaps(kPage, usage))
            return (value->bitField & 1) != 0;
        return false;
    });
}

// --- fixed answers ---

DMResult BaseHostCommand2::getProximity() { return DM_RESULT_NOT_SUPPORTED; }
DMResult BaseHostCommand2::enableProximity(bool) { return DM_RESULT_NOT_SUPPORTED; }
// Leaves the output untouched, so callers must look at the result before using their variable.
DMResult BaseHostCommand2::getHeadsetState(uint32_t*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult BaseHostCommand2::HeadsetPairing(bool) { return DM_RESULT_NOT_SUPPORTED; }

} // namespace KRVDeviceCore
