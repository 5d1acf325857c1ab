// Call control of the newer command: hook, flash, reject, redial, dial-pad
// keys and the headset mute as output reports, the softphone's call-state
// flags mirrored into feature buttons, and the VOIP-call flag. Nothing here
// falls back to Wirepath: a device without the usage gets nothing.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/call_control_usages.h"
#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/newer_command_usages.h"

namespace KRVDeviceCore {

using namespace callusage;
using newerusage::kFeature;
using newerusage::kOutput;
using newerusage::kPage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedBool;
using hostcommand::tracedResult;

// --- the shared steps ---

DMResult BaseHostCommand2::callControlValue(uint16_t usage, int32_t code, bool secret)
{
    // The order decides the answer: no attributes gives DM_RESULT_ERROR, while attributes without
    // this output value give DM_RESULT_NOT_SUPPORTED.
    if (!m_attributes)
        return DM_RESULT_ERROR;
    if (!hasValue(usage, kOutput))
        return DM_RESULT_NOT_SUPPORTED;
    return writeOutputValue(usage, code, secret);
}

// Presses a key as two output reports, 1 and then 0. The caller chooses the code for a missing
// button: Flash and Reject pass DM_RESULT_ERROR, CallRedial passes DM_RESULT_NOT_SUPPORTED.
DMResult BaseHostCommand2::momentaryPress(uint16_t usage, DMResult whenMissing)
{
    if (!m_attributes)
        return DM_RESULT_ERROR;
    if (!hasButton(usage, kOutput))
        return whenMissing;
    // A press the device did not take is not released.
    const DMResult pressed = setOutputUsage(kPage, usage, 1);
    if (pressed != DM_RESULT_SUCCESS)
        return pressed;
    // The release decides the final result, so an error from here means that the press itself was
    // already taken.
    return setOutputUsage(kPage, usage, 0);
}

// Shared by Hook and ForceHook, so that each opens only its own trace scope instead of one nesting
// in the other.
DMResult BaseHostCommand2::hookBody(bool offHook)
{
    return callControlValue(kHook, offHook ? kOffHook : kOnHook, false);
}

// Asks for no button first: a missing usage or missing attributes are left to getFeatureUsage, and
// the flag keeps its initial false unless the read sets it. An exception also ends as false.
bool BaseHostCommand2::flagRead(uint16_t usage)
{
    return xcptnet<bool>(false, [&] {
        // The read's own result is not passed on: a failed read is "off".
        bool on = false;
        getFeatureUsage(kPage, usage, &on);
        return on;
    });
}

// Stricter than flagRead: without attributes or without the feature button it answers false before
// any report is read.
bool BaseHostCommand2::testedFlagRead(uint16_t usage)
{
    return xcptnet<bool>(false, [&] {
        if (!m_attributes || !hasButton(usage, kFeature))
            return false;
        bool on = false;
        getFeatureUsage(kPage, usage, &on);
        return on;
    });
}

// --- IVOIPCall ---

DMResult BaseHostCommand2::setVOIPCallActive(bool active)
{
    // One name for the trace scope and the error line, so both point to the same operation in the
    // log.
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("setVOIPCallActive");
    return tracedResult(kName, [&] {
        if (!m_attributes) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_ERROR;
        }
        // Leaving here keeps m_voipCallActive as it was, just as a refused write does.
        if (!hasButton(kVoipCall, kOutput))
            return DM_RESULT_NOT_SUPPORTED;
        const DMResult result = setOutputUsage(kPage, kVoipCall, active ? 1 : 0);
        // Only what the device took is remembered.
        if (result == DM_RESULT_SUCCESS)
            m_voipCallActive = active;
        return result;
    });
}

// --- IMOCCommand ---

DMResult BaseHostCommand2::Hook(bool offHook)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("Hook"), [&] { return hookBody(offHook); });
}

DMResult BaseHostCommand2::Flash()
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("Flash"), [&] { return momentaryPress(kFlash, DM_RESULT_ERROR); });
}

DMResult BaseHostCommand2::SetHeadsetMute(bool mute)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("SetHeadsetMute");
    return tracedResult(kName, [&] {
        // callControlValue makes the same test, but silently. It is made here first so that the
        // error line is logged.
        if (!m_attributes) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_ERROR;
        }
        // The result would be the same from callControlValue; this earlier test exists for the
        // debug line.
        if (!hasValue(kHeadsetMute, kOutput)) {
            LogWriter_debug("Mute Output usage not found!", kName, kLoggerDeviceManager);
            return DM_RESULT_NOT_SUPPORTED;
        }
        return callControlValue(kHeadsetMute, mute ? kMuted : kUnmuted, false);
    });
}

bool BaseHostCommand2::getMOCHook()
{
    return tracedBool(KRV_HOST_COMMAND2_NAME("getMOCHook"), [&] { return flagRead(kMocHook); });
}

DMResult BaseHostCommand2::setMOCHook(bool on)
{
    // No test of attributes or usage here, in contrast to setMOCHold. What the caller gets in
    // those cases is the answer of setFeatureUsage.
    return tracedResult(KRV_HOST_COMMAND2_NAME("setMOCHook"), [&] { return setFeatureUsage(kPage, kMocHook, on); });
}

// Reads without a trace scope, as the ring, speaker and on-line getters do; getMOCHook is the one
// flag getter that opens its own.
bool BaseHostCommand2::getMOCMute() { return flagRead(kMocMute); }

// Written like the other flags, so that getMOCMute reads back what was set.
DMResult BaseHostCommand2::setMOCMute(bool on)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("setMOCMute"), [&] { return setFeatureUsage(kPage, kMocMute, on); });
}

bool BaseHostCommand2::getMOCRing() { return flagRead(kMocRing); }

DMResult BaseHostCommand2::setMOCRing(bool on)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("setMOCRing"), [&] { return setFeatureUsage(kPage, kMocRing, on); });
}

bool BaseHostCommand2::getMOCSpeaker() { return flagRead(kMocSpeaker); }

DMResult BaseHostCommand2::setMOCSpeaker(bool on)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("setMOCSpeaker"),
                        [&] { return setFeatureUsage(kPage, kMocSpeaker, on); });
}

bool BaseHostCommand2::getMOCOnLine() { return flagRead(kMocOnLine); }

DMResult BaseHostCommand2::setMOCOnLine(bool on)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("setMOCOnLine"), [&] { return setFeatureUsage(kPage, kMocOnLine, on); });
}

// Fixed answers: neither the attributes nor the device is touched, so they hold for a command
// without attributes too.
bool BaseHostCommand2::getMOCHookDropped() { return false; }
DMResult BaseHostCommand2::setMOCHookDropped(bool) { return DM_RESULT_NOT_SUPPORTED; }
bool BaseHostCommand2::getMOCHookPending() { return false; }
DMResult BaseHostCommand2::setMOCHookPending(bool) { return DM_RESULT_NOT_SUPPORTED; }

DMResult BaseHostCommand2::ForceHook(bool offHook)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("ForceHook"), [&] { return hookBody(offHook); });
}

// The key goes out as a secret write: no digit reaches the write log. No
// entry and exit lines of its own, only the barrier.
DMResult BaseHostCommand2::SendDTMFKey(uint32_t key)
{
    // dtmfCode turns the key into the device's code before the write, for example 0 into 10 and 25
    // into 17. The final true marks the write as secret.
    return DM_xcptnet([&] { return callControlValue(kDtmfKey, dtmfCode(key), true); });
}

DMResult BaseHostCommand2::Reject()
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("Reject"), [&] { return momentaryPress(kReject, DM_RESULT_ERROR); });
}

DMResult BaseHostCommand2::CallRedial()
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("CallRedial"),
                        [&] { return momentaryPress(kRedial, DM_RESULT_NOT_SUPPORTED); });
}

// --- IMOCCommandExt ---

bool BaseHostCommand2::getMOCState3F() { return testedFlagRead(kMocState3F); }
bool BaseHostCommand2::getMOCHold() { return testedFlagRead(kMocHold); }

DMResult BaseHostCommand2::setMOCHold(bool hold)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("setMOCHold"), [&] {
        // Missing attributes are folded into "not supported" here, whereas the call-control writes
        // above answer DM_RESULT_ERROR for them.
        if (!m_attributes || !hasButton(kMocHold, kFeature))
            return DM_RESULT_NOT_SUPPORTED;
        return setFeatureUsage(kPage, kMocHold, hold);
    });
}

bool BaseHostCommand2::getMOCStateF6() { return false; }
bool BaseHostCommand2::getMOCStateF2() { return false; }
bool BaseHostCommand2::getMOCStateF5() { return false; }

} // namespace KRVDeviceCore
