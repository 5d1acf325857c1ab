// Call control of the older command (IMOCCommand, IMOCCommandExt): the MOC
// states mirrored into feature buttons of page 0xFFA0, the momentary output
// buttons that are pressed and released, the dialled key and the dial check.
// Dialled keys and numbers are never logged.

#include "devicecore/commands/base_host_command.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/older_command_usages.h"
#include "devicecore/hid/hidal_access.h"

#include <functional>
#include <regex>
#include <sstream>

// Carries out call control by combining two kinds of buttons: feature buttons that hold a state,
// and output buttons that press() sets and clears again. Hook and setMOCMute use both, writing the
// state first and pressing afterwards, while most other setters write just one kind. The getters
// go through getMOCFeature or getInputState and turn a failed read into false. The hook methods
// are serialised by m_audioMutex, and setMOCMute by m_muteMutex together with the time of the last
// accepted call.
#define OLDER_NAME(op) "KRVDeviceCore::BaseHostCommand::" op

namespace KRVDeviceCore {

using namespace olderusage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedResult;

namespace {

// MOC state feature buttons.
namespace moc {
constexpr uint16_t kMute = 0x09;
constexpr uint16_t kHook = 0x17;
constexpr uint16_t kRing = 0x18;
constexpr uint16_t kSpeaker = 0x1E;
constexpr uint16_t kOnLine = 0x2A;
constexpr uint16_t kHold = 0x20;
constexpr uint16_t kHookLocked = 0xDE; // while on, Hook presses nothing
} // namespace moc

// Momentary output buttons.
namespace momentary {
// The names repeat those of the moc namespace but mean other usages: moc::kHook is the state 0x17,
// momentary::kHook the button 0xD2. The prefix must therefore stay at each use.
constexpr uint16_t kHook = 0xD2;
constexpr uint16_t kFlash = 0xD9;
constexpr uint16_t kMute = 0xDA;
constexpr uint16_t kRedial = 0xDB;
constexpr uint16_t kReject = 0xDD;
} // namespace momentary

// The comparison in setMOCMute is strict, so after an accepted call at time t a call at t + 999 ms
// is dropped and one at t + 1000 ms goes through.
constexpr auto kMuteWindow = std::chrono::milliseconds(1000);

// The MOC getters answer false on any failure.
bool boolBarrier(const std::function<bool()>& body) { return xcptnet<bool>(false, body); }

} // namespace

DMResult BaseHostCommand::press(uint16_t usage)
{
    // If the button cannot be set, no release follows and that error is returned. Otherwise the
    // result of the release decides, so success means that both writes went through.
    const DMResult down = setOutputUsage(usage, 1);
    if (down != DM_RESULT_SUCCESS)
        return down;
    return setOutputUsage(usage, 0);
}

bool BaseHostCommand::getMOCFeature(uint16_t usage)
{
    bool on = false;
    // The result is dropped on purpose: callers get a plain bool, and a button that cannot be read
    // counts as off.
    getFeatureUsage(usage, &on);
    return on;
}

bool BaseHostCommand::getInputState(uint16_t usage)
{
    bool on = false;
    if (attributes() && hasButton(usage, kInput))
        getInputUsage(usage, &on);
    return on;
}

DMResult BaseHostCommand::Hook(bool offHook)
{
    return tracedResult(OLDER_NAME("Hook"), [&] {
        std::lock_guard<std::mutex> lock(m_audioMutex);
        // The state goes out before the lock button is looked at. A locked device therefore keeps
        // the new hook state although the call answers "not supported" and presses nothing.
        if (const DMResult set = setFeatureUsage(moc::kHook, offHook); set != DM_RESULT_SUCCESS)
            return set;
        if (attributes() && hasButton(moc::kHookLocked, kFeature) && getMOCFeature(moc::kHookLocked))
            return DM_RESULT_NOT_SUPPORTED;
        return press(momentary::kHook);
    });
}

DMResult BaseHostCommand::ForceHook(bool offHook)
{
    return tracedResult(OLDER_NAME("ForceHook"), [&] {
        std::lock_guard<std::mutex> lock(m_audioMutex);
        // Same order as Hook but without asking for kHookLocked, so the press goes out even on a
        // device that locks the hook.
        if (const DMResult set = setFeatureUsage(moc::kHook, offHook); set != DM_RESULT_SUCCESS)
            return set;
        return press(momentary::kHook);
    });
}

DMResult BaseHostCommand::Flash()
{
    return tracedResult(OLDER_NAME("Flash"), [&] { return press(momentary::kFlash); });
}

DMResult BaseHostCommand::SetHeadsetMute(bool mute)
{
    constexpr const char* kName = OLDER_NAME("SetHeadsetMute");
    return tracedResult(kName, [&] {
        if (!attributes()) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_NOT_SUPPORTED;
        }
        // Unqualified kMute comes from olderusage and is not moc::kMute. When the usage is
        // declared both as output and as feature, only the output is written.
        if (hasButton(kMute, kOutput))
            return setOutputUsage(kMute, mute ? 1 : 0);
        if (hasButton(kMute, kFeature))
            return setFeatureUsage(kMute, mute);
        LogWriter_debug("Mute usage not found!", kName, kLoggerDeviceManager);
        return DM_RESULT_NOT_SUPPORTED;
    });
}

bool BaseHostCommand::getMOCHook()
{
    return hostcommand::tracedBool(OLDER_NAME("getMOCHook"), [&] { return getMOCFeature(moc::kHook); });
}

DMResult BaseHostCommand::setMOCHook(bool on)
{
    // Writes the state alone: unlike Hook it presses no button and does not take m_audioMutex.
    return DM_xcptnet([&] { return setFeatureUsage(moc::kHook, on); });
}

bool BaseHostCommand::getMOCMute()
{
    return boolBarrier([&] { return getMOCFeature(moc::kMute); });
}

DMResult BaseHostCommand::setMOCMute(bool on)
{
    return tracedResult(OLDER_NAME("setMOCMute"), [&] {
        // The test of the window and its update are one step: two callers
        // within the window cannot both pass.
        std::lock_guard<std::mutex> lock(m_muteMutex);
        // The state is read before the window is tested, so even a dropped call costs one feature
        // read.
        const bool current = getMOCFeature(moc::kMute);
        if (m_clock->now() < m_muteChangeTime + kMuteWindow)
            return DM_RESULT_SUCCESS; // a repeat within the window is dropped
        // The time is stored before the comparison below, so a call that asks for the state
        // already set also starts a new window.
        m_muteChangeTime = m_clock->now();
        if (current == on)
            return DM_RESULT_SUCCESS;
        const DMResult set = setFeatureUsage(moc::kMute, on);
        // The press follows even when the state write failed. The failure of the write is the one
        // reported, and the press result counts only after a good write.
        const DMResult pressed = press(momentary::kMute);
        return set != DM_RESULT_SUCCESS ? set : pressed;
    });
}

bool BaseHostCommand::getMOCRing()
{
    return boolBarrier([&] { return getMOCFeature(moc::kRing); });
}

DMResult BaseHostCommand::setMOCRing(bool on)
{
    return tracedResult(OLDER_NAME("setMOCRing"), [&] { return setFeatureUsage(moc::kRing, on); });
}

bool BaseHostCommand::getMOCSpeaker()
{
    return boolBarrier([&] { return getMOCFeature(moc::kSpeaker); });
}

DMResult BaseHostCommand::setMOCSpeaker(bool on)
{
    return tracedResult(OLDER_NAME("setMOCSpeaker"), [&] { return setFeatureUsage(moc::kSpeaker, on); });
}

bool BaseHostCommand::getMOCOnLine()
{
    return boolBarrier([&] { return getMOCFeature(moc::kOnLine); });
}

DMResult BaseHostCommand::setMOCOnLine(bool on)
{
    return tracedResult(OLDER_NAME("setMOCOnLine"), [&] { return setFeatureUsage(moc::kOnLine, on); });
}

bool BaseHostCommand::getMOCHookDropped() { return false; }
// These two states have no usage in this command: the getters answer false and the setters refuse,
// without a trace.
DMResult BaseHostCommand::setMOCHookDropped(bool) { return DM_RESULT_NOT_SUPPORTED; }
bool BaseHostCommand::getMOCHookPending() { return false; }
DMResult BaseHostCommand::setMOCHookPending(bool) { return DM_RESULT_NOT_SUPPORTED; }

DMResult BaseHostCommand::setDialedKey(uint32_t key)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setDialedKey"), kLoggerDeviceManager);
    if (!attributes())
        return DM_RESULT_ERROR;
    if (!hasValue(kDialedKey, kFeature))
        return DM_RESULT_NOT_SUPPORTED;
    // Secret keeps the key out of the log of written reports, where just the report id appears.
    // Dropping this argument would log each dialled digit.
    return writeFeatureValue(kDialedKey, key, KRVHID::ReportSecrecy::Secret);
}

DMResult BaseHostCommand::SendDTMFKey(uint32_t key)
{
    return tracedResult(OLDER_NAME("SendDTMFKey"), [&] { return setDialedKey(key); });
}

DMResult BaseHostCommand::Reject()
{
    return tracedResult(OLDER_NAME("Reject"), [&] {
        if (!attributes() || !hasButton(momentary::kReject, kOutput))
            return DM_RESULT_ERROR;
        return press(momentary::kReject);
    });
}

DMResult BaseHostCommand::CallRedial()
{
    return tracedResult(OLDER_NAME("CallRedial"), [&] {
        if (!attributes())
            return DM_RESULT_ERROR;
        // A missing redial button is "not supported", whereas Reject answers a missing button with
        // a plain error. Callers can see the difference, so the two checks should not be merged.
        if (!hasButton(momentary::kRedial, kOutput))
            return DM_RESULT_NOT_SUPPORTED;
        return press(momentary::kRedial);
    });
}

// ---- IMOCCommandExt -----------------------------------------------------------

bool BaseHostCommand::getMOCState3F()
{
    return boolBarrier([&] { return getInputState(0x3F); });
}

bool BaseHostCommand::getMOCHold()
{
    return boolBarrier([&] {
        // Stays false when the button is not declared or the read fails, so false does not prove
        // that the device is off hold.
        bool on = false;
        if (attributes() && hasButton(moc::kHold, kFeature))
            getFeatureUsage(moc::kHold, &on);
        return on;
    });
}

DMResult BaseHostCommand::setMOCHold(bool hold)
{
    return tracedResult(OLDER_NAME("setMOCHold"), [&] {
        if (!attributes() || !hasButton(moc::kHold, kFeature))
            return DM_RESULT_NOT_SUPPORTED;
        return setFeatureUsage(moc::kHold, hold);
    });
}

bool BaseHostCommand::getMOCStateF6()
{
    return boolBarrier([&] { return getInputState(0xF6); });
}

bool BaseHostCommand::getMOCStateF2()
{
    return boolBarrier([&] { return getInputState(0xF2); });
}

bool BaseHostCommand::getMOCStateF5() { return getInputState(0xF5); }

bool BaseHostCommand::isMobileNumberValid(const std::wstring& number)
{
    constexpr const char* kName = OLDER_NAME("isMobileNumberValid");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    // Built once, on the first call. The plus sign is allowed only in front and at least two
    // characters are needed: "+1234567" and "*12#" pass, "5" and "1+2" do not.
    static const std::wregex kDialPattern(L"^[*#+0-9][*#0-9]+$");
    if (std::regex_match(number, kDialPattern))
        return true;
    // The number itself stays out of the log.
    std::ostringstream line;
    // The star stands in for the number, so the log shows that a check failed but not what was
    // dialled.
    line << "Invalid mobile number dialed: *";
    LogWriter_debugStream(line, kName, kLoggerDeviceManager);
    return false;
}

} // namespace KRVDeviceCore
