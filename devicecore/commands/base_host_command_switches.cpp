// The switch and value settings of the older command (IDeviceSettings from
// getAntiStartleEnabled on, IAdvanceSettings, IAdvanceSettingsExt, and the
// IHostCommandExt values of the same shape). Each setting is one row of the
// table below: its usage of page 0xFFA0 in the feature report, what is checked
// before the device is touched, and whether a getter clears its value first.
// The few settings with a shape of their own follow the table.

#include "devicecore/commands/base_host_command.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/older_command_usages.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

#include <sstream>

// Joins the class prefix to a string literal during compilation, so op has to be a literal or a
// stringified macro argument. OLDER_NAME("setDialTone") gives
// "KRVDeviceCore::BaseHostCommand::setDialTone", the name used both for the trace lines and for
// the error line about missing attributes.
#define OLDER_NAME(op) "KRVDeviceCore::BaseHostCommand::" op

namespace KRVDeviceCore {

using namespace olderusage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedResult;

// One setting as constant data. It is declared outside the unnamed namespace because checkSetting,
// getSwitch and the other members of BaseHostCommand take it in their signatures, so the class
// declaration has to be able to name the same type.
struct OlderSetting {
    // Decides the answer when attributes() is null. For the two guarded kinds checkSetting returns
    // before the button or value test runs.
    enum class Guard {
        None,         // the primitive answers for a device without attributes
        Attributes,   // no attributes: the error line and 1
        QuietSupport, // no attributes: 5, no line
    };
    // Says which kind of usage must be present in the feature report: Button asks hasButton, Value
    // asks hasValue. None skips the question, so a missing usage is answered by the read or write
    // itself.
    enum class Test { None, Button, Value };

    uint16_t usage;
    Guard guard;
    Test test;
    bool clearedFirst; // the getter sets its value to 0 before anything else
};

namespace {

using Guard = OlderSetting::Guard;
using Test = OlderSetting::Test;

// The macros further down paste a row's name behind Rows::, so a new setting needs a row here and
// one macro line per operation. Getter and setter of a setting share the row and therefore the
// same checks.
struct Rows {
    // plain switches
    static constexpr OlderSetting ota{0xA4, Guard::None, Test::None, false};
    static constexpr OlderSetting docksense{0xA3, Guard::None, Test::None, false};
    // Read through isPasswordProtected; no setter is generated from this row.
    static constexpr OlderSetting passwordProtected{0x66, Guard::None, Test::None, false};
    static constexpr OlderSetting btInterface{0xCB, Guard::None, Test::None, false};
    static constexpr OlderSetting btAutoConnect{0xCC, Guard::None, Test::None, false};
    static constexpr OlderSetting a2dp{0x41, Guard::None, Test::None, false};
    static constexpr OlderSetting audioSensing{0xD7, Guard::None, Test::None, false};
    static constexpr OlderSetting dialToneActive{0x3A, Guard::None, Test::None, false};
    // guarded switches
    static constexpr OlderSetting aclPolling{0x97, Guard::Attributes, Test::Button, false};
    static constexpr OlderSetting btVoiceCommand{0xCD, Guard::Attributes, Test::Button, false};
    // The getter is generated from this row, but setDialTone is written by hand because it has one
    // more condition to test before the write.
    static constexpr OlderSetting dialTone{0xD8, Guard::Attributes, Test::Button, false};
    // With missing attributes this setting answers "not supported" where the two switches above
    // answer an error and log a line.
    static constexpr OlderSetting answerOnDon{0x70, Guard::QuietSupport, Test::Button, false};
    // guarded values
    static constexpr OlderSetting phoneLine{0xC3, Guard::Attributes, Test::Value, false};
    // A refused or failed getMuteTone leaves 0 in the caller's variable, because the value is
    // cleared before the checks.
    static constexpr OlderSetting muteTone{0xAF, Guard::Attributes, Test::Value, true};
    static constexpr OlderSetting volumeTone{0xAE, Guard::Attributes, Test::Value, true};
    static constexpr OlderSetting muteReminder{0x5A, Guard::Attributes, Test::Value, true};
    static constexpr OlderSetting voiceMuteReminder{0x58, Guard::Attributes, Test::Value, true};
    // Not cleared first, unlike its neighbours: when the read is refused or fails, the caller's
    // variable keeps what it held before the call.
    static constexpr OlderSetting muteReminderInterval{0x27, Guard::Attributes, Test::Value, false};
    static constexpr OlderSetting batteryLevel{0x80, Guard::Attributes, Test::Value, true};
};

// One feature value with two fields used here: getAudioLimit reads bits 2-3 and getTWAPeriod reads
// bits 4-6. A writer of one field therefore has to carry the other over.
constexpr uint16_t kTwaAndAudioLimit = 0xAA;
constexpr uint16_t kRestoreDefaults = 0xDF;
// Pressed for every orientation value other than 1. Its presence in the output report is also what
// getVolumeControlOrientation tests.
constexpr uint16_t kOrientationDefault = 0x42;
constexpr uint16_t kOrientationOne = 0x43;
// Refused by setPhoneLine before the device or its attributes are looked at.
constexpr uint32_t kUnknownPhoneLine = 3;

} // namespace

// Runs the guard first and the usage test second, so a guarded row does not reach hasButton or
// hasValue without attributes. A row with Guard::None and Test::None gets success at once, which
// leaves the result to the primitive. For aclPolling the order is: no attributes, error; no button
// 0x97, not supported; otherwise success.
DMResult BaseHostCommand::checkSetting(const OlderSetting& row, const char* name)
{
    if (row.guard != Guard::None && !attributes()) {
        // Has to come before the log call: this guard promises an answer without an error line.
        if (row.guard == Guard::QuietSupport)
            return DM_RESULT_NOT_SUPPORTED;
        logAttributesNotInitialized(name);
        return DM_RESULT_ERROR;
    }
    // The test looks at feature usages. A usage the device declares solely as an input or output
    // does not satisfy it.
    if (row.test == Test::Button && !hasButton(row.usage, kFeature))
        return DM_RESULT_NOT_SUPPORTED;
    if (row.test == Test::Value && !hasValue(row.usage, kFeature))
        return DM_RESULT_NOT_SUPPORTED;
    return DM_RESULT_SUCCESS;
}

// On a refusal the check's result goes back unchanged and *on is not written here. After a passed
// check the result is that of getFeatureUsage.
DMResult BaseHostCommand::getSwitch(const OlderSetting& row, const char* name, bool* on)
{
    if (const DMResult checked = checkSetting(row, name); checked != DM_RESULT_SUCCESS)
        return checked;
    return getFeatureUsage(row.usage, on);
}

DMResult BaseHostCommand::setSwitch(const OlderSetting& row, const char* name, bool on)
{
    if (const DMResult checked = checkSetting(row, name); checked != DM_RESULT_SUCCESS)
        return checked;
    return setFeatureUsage(row.usage, on);
}

// Clearing happens before the check, so that a row with clearedFirst yields 0 even when the
// setting is refused. The generated getters pass a local variable here and clear the caller's own
// variable themselves.
DMResult BaseHostCommand::getSettingValue(const OlderSetting& row, const char* name, uint32_t* value)
{
    if (row.clearedFirst && value)
        *value = 0;
    if (const DMResult checked = checkSetting(row, name); checked != DM_RESULT_SUCCESS)
        return checked;
    return getFeatureValue(row.usage, value);
}

// Checks that the setting exists but not the range of the value, which goes on to setFeatureValue
// as given. A limit on the value belongs in the caller, as in setPhoneLine.
DMResult BaseHostCommand::setSettingValue(const OlderSetting& row, const char* name, uint32_t value)
{
    if (const DMResult checked = checkSetting(row, name); checked != DM_RESULT_SUCCESS)
        return checked;
    return setFeatureValue(row.usage, value);
}

// Defines a whole member function. #op turns the operation's name into a literal, which is passed
// twice: to tracedResult for the trace and to getSwitch for a possible error line. The row
// argument must be a member of Rows.
#define OLDER_SWITCH_GET(op, row)                                                                     \
    DMResult BaseHostCommand::op(bool* on)                                                            \
    {                                                                                                 \
        return tracedResult(OLDER_NAME(#op), [&] { return getSwitch(Rows::row, OLDER_NAME(#op), on); }); \
    }
#define OLDER_SWITCH_SET(op, row)                                                                     \
    DMResult BaseHostCommand::op(bool on)                                                             \
    {                                                                                                 \
        return tracedResult(OLDER_NAME(#op), [&] { return setSwitch(Rows::row, OLDER_NAME(#op), on); }); \
    }
// Argument is the parameter type of the interface, widened to the 32 bits that setSettingValue
// takes. A negative int32_t keeps its bit pattern, so -1 is handed on as 0xFFFFFFFF.
#define OLDER_VALUE_SET(op, row, Argument)                                                            \
    DMResult BaseHostCommand::op(Argument value)                                                      \
    {                                                                                                 \
        return tracedResult(OLDER_NAME(#op),                                                          \
                            [&] { return setSettingValue(Rows::row, OLDER_NAME(#op), static_cast<uint32_t>(value)); }); \
    }

// Each line below defines one member function. isPasswordProtected, getAudioSensing's neighbour
// getDialToneActive and getDialTone have no generated setter; setDialTone follows the list. The
// parameter types in the value lines pick the overload being defined.
OLDER_SWITCH_GET(getOTAEnabled, ota)
OLDER_SWITCH_SET(setOTAEnabled, ota)
OLDER_SWITCH_GET(getDocksenseEnabled, docksense)
OLDER_SWITCH_SET(setDocksenseEnabled, docksense)
OLDER_SWITCH_GET(isPasswordProtected, passwordProtected)
OLDER_SWITCH_GET(getBTInterfaceEnabled, btInterface)
OLDER_SWITCH_SET(setBTInterfaceEnabled, btInterface)
OLDER_SWITCH_GET(getBTAutoConnectEnabled, btAutoConnect)
OLDER_SWITCH_SET(setBTAutoConnectEnabled, btAutoConnect)
OLDER_SWITCH_GET(getACLPollingEnabled, aclPolling)
OLDER_SWITCH_SET(setACLPollingEnabled, aclPolling)
OLDER_SWITCH_GET(getBTVoiceCommandEnabled, btVoiceCommand)
OLDER_SWITCH_SET(setBTVoiceCommandEnabled, btVoiceCommand)
OLDER_SWITCH_GET(getA2DPEnabled, a2dp)
OLDER_SWITCH_SET(setA2DPEnabled, a2dp)
OLDER_SWITCH_GET(getDialTone, dialTone)
OLDER_SWITCH_GET(getAudioSensing, audioSensing)
OLDER_SWITCH_SET(setAudioSensing, audioSensing)
OLDER_SWITCH_GET(getDialToneActive, dialToneActive)
OLDER_SWITCH_GET(getAnswerOnDon, answerOnDon)
OLDER_SWITCH_SET(setAnswerOnDon, answerOnDon)
OLDER_VALUE_SET(setMuteTone, muteTone, int32_t)
OLDER_VALUE_SET(setVolumeTone, volumeTone, int32_t)
OLDER_VALUE_SET(setMuteReminder, muteReminder, uint32_t)
OLDER_VALUE_SET(setVoiceMuteReminder, voiceMuteReminder, uint32_t)
OLDER_VALUE_SET(setMuteReminderInterval, muteReminderInterval, uint16_t)

DMResult BaseHostCommand::setDialTone(bool on)
{
    constexpr const char* kName = OLDER_NAME("setDialTone");
    return tracedResult(kName, [&] {
        // Calls checkSetting directly instead of setSwitch, because the test for a constant usage
        // has to sit between the common checks and the write.
        if (const DMResult checked = checkSetting(Rows::dialTone, kName); checked != DM_RESULT_SUCCESS)
            return checked;
        if (isConstant(Rows::dialTone.usage))
            return DM_RESULT_NOT_SUPPORTED; // the descriptor declares it constant
        return setFeatureUsage(Rows::dialTone.usage, on);
    });
}

// The IAdvanceSettingsExt getters hand the whole value over in the
// interface's own type.
template <typename Out>
static DMResult storeValue(DMResult read, uint32_t value, Out* out)
{
    // A failed read leaves *out as the caller or the clearing step left it, and a null out is
    // accepted. The cast narrows to the interface's type: for uint16_t a value of 0x12345 would be
    // stored as 0x2345.
    if (read == DM_RESULT_SUCCESS && out)
        *out = static_cast<Out>(value);
    return read;
}

// Reads into a local uint32_t because Out may be narrower or signed. Since getSettingValue then
// clears that local and not the caller's variable, the macro clears *out itself for rows with
// clearedFirst. A refused getBatteryLevel thus gives 0, while a refused getMuteReminderInterval
// changes nothing.
#define OLDER_VALUE_GET(op, row, Out)                                                                 \
    DMResult BaseHostCommand::op(Out* out)                                                            \
    {                                                                                                 \
        return tracedResult(OLDER_NAME(#op), [&] {                                                    \
            if (Rows::row.clearedFirst && out)                                                        \
                *out = Out{};                                                                         \
            uint32_t value = 0;                                                                       \
            const DMResult read = getSettingValue(Rows::row, OLDER_NAME(#op), &value);                \
            return storeValue(read, value, out);                                                      \
        });                                                                                           \
    }

// The int32_t getMuteTone defined here reads usage 0xAF. It is an overload beside the uint32_t
// getMuteTone, which is a different setting, so the pointer type at the call decides which one
// runs. getBatteryLevel has no setter.
OLDER_VALUE_GET(getMuteTone, muteTone, int32_t)
OLDER_VALUE_GET(getVolumeTone, volumeTone, int32_t)
OLDER_VALUE_GET(getMuteReminder, muteReminder, uint32_t)
OLDER_VALUE_GET(getVoiceMuteReminder, voiceMuteReminder, uint32_t)
OLDER_VALUE_GET(getMuteReminderInterval, muteReminderInterval, uint16_t)
OLDER_VALUE_GET(getBatteryLevel, batteryLevel, uint32_t)

DMResult BaseHostCommand::getPhoneLine(uint32_t* value)
{
    return tracedResult(OLDER_NAME("getPhoneLine"), [&] {
        // Read into a local first, so that the caller's value changes only after a successful
        // read.
        uint32_t read = 0;
        const DMResult result = getSettingValue(Rows::phoneLine, OLDER_NAME("getPhoneLine"), &read);
        return storeValue(result, read, value);
    });
}

DMResult BaseHostCommand::setPhoneLine(uint32_t value)
{
    constexpr const char* kName = OLDER_NAME("setPhoneLine");
    return tracedResult(kName, [&] {
        // Comes before the attribute check inside setSettingValue, so 3 is an invalid argument
        // even on a device without attributes. Other numbers are passed on to the device.
        if (value == kUnknownPhoneLine) {
            LogWriter_error("Unknown value is not supported for phone line", kName, kLoggerDeviceManager);
            return DM_RESULT_INVALID_ARGUMENT;
        }
        return setSettingValue(Rows::phoneLine, kName, value);
    });
}

// ---- settings of their own shape ------------------------------------------------

DMResult BaseHostCommand::getAntiStartleEnabled(bool*) { return DM_RESULT_NOT_SUPPORTED; }
// These four return a fixed answer without opening a trace scope, unlike getDECTMode and the
// unsupported settings at the end, which do log their entry and exit.
DMResult BaseHostCommand::setAntiStartleEnabled(bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult BaseHostCommand::getG616Enabled(bool*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult BaseHostCommand::setG616Enabled(bool) { return DM_RESULT_NOT_SUPPORTED; }

DMResult BaseHostCommand::getAudioLimit(uint32_t* value)
{
    return tracedResult(OLDER_NAME("getAudioLimit"), [&] {
        // The caller sees 0 on every path that does not end in a successful read.
        if (value)
            *value = 0;
        // attributes() is tested first, so hasValue is not asked without them. Besides the usage,
        // feature number 3 must be supported; either one missing gives the same result.
        if (!attributes() || !hasValue(kTwaAndAudioLimit, kFeature) || !isSupported(3))
            return DM_RESULT_NOT_SUPPORTED;
        uint32_t read = 0;
        const DMResult result = getFeatureValue(kTwaAndAudioLimit, &read);
        // Takes bits 2-3 of the shared value. With read = 0x2A (binary 101010) the shift gives
        // 1010 and the mask leaves 2.
        if (result == DM_RESULT_SUCCESS && value)
            *value = (read >> 2) & 0x3;
        return result;
    });
}

DMResult BaseHostCommand::getDECTMode(bool*)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getDECTMode"), kLoggerDeviceManager);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseHostCommand::getTWAPeriod(uint32_t* value)
{
    constexpr const char* kName = OLDER_NAME("getTWAPeriod");
    return tracedResult(kName, [&] {
        // A refused or failed call leaves 4 here, not 0. It is also the highest field value
        // accepted below.
        if (value)
            *value = 4;
        if (!isSupported(12) || !attributes() || !hasValue(kTwaAndAudioLimit, kFeature))
            return DM_RESULT_NOT_SUPPORTED;
        uint32_t read = 0;
        if (const DMResult result = getFeatureValue(kTwaAndAudioLimit, &read); result != DM_RESULT_SUCCESS)
            return result;
        // The period is in bits 4-6, above the four bits that setTWAPeriod preserves. A read of
        // 0x3C gives 3; a read of 0x50 gives 5, which the next test turns into an error, with the
        // caller's variable still at 4.
        const uint32_t field = (read >> 4) & 0x7;
        if (field > 4) {
            std::ostringstream line;
            line << "Unsupported value: " << field << " for TWA period received from device";
            LogWriter_debugStream(line, kName, kLoggerDeviceManager);
            return DM_RESULT_ERROR;
        }
        if (value)
            *value = field;
        return DM_RESULT_SUCCESS;
    });
}

DMResult BaseHostCommand::setTWAPeriod(uint32_t value)
{
    return tracedResult(OLDER_NAME("setTWAPeriod"), [&] {
        // Tested before the lock is taken, so a period of 0 costs no device access.
        if (value == 0)
            return DM_RESULT_ERROR;
        // Bits 0-3 (the audio limit below the period) stay as read.
        std::lock_guard<std::mutex> lock(featureValueMutex(kTwaAndAudioLimit));
        // The read and the write below are done under one lock for this usage, because the write
        // is built from what was read. Another writer using the same mutex cannot slip a change in
        // between and have it overwritten.
        uint32_t read = 0;
        if (const DMResult result = getFeatureValue(kTwaAndAudioLimit, &read); result != DM_RESULT_SUCCESS)
            return result;
        // Replaces everything above bit 3. With value = 2 and read = 0x1C the result is 0x20 |
        // 0x0C = 0x2C: the period goes from 1 to 2 and the lower four bits stay.
        return setFeatureValue(kTwaAndAudioLimit, (value << 4) | (read & 0xF));
    });
}

DMResult BaseHostCommand::restoreDefaultSettings()
{
    constexpr const char* kName = OLDER_NAME("restoreDefaultSettings");
    return tracedResult(kName, [&] {
        if (!attributes()) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_ERROR;
        }
        // This is an output button, whereas the rows of the table are tested in the feature
        // report.
        if (!hasButton(kRestoreDefaults, kOutput))
            return DM_RESULT_NOT_SUPPORTED;
        // The result is kept until after the button is cleared in its buffer, so the clearing also
        // happens when the write failed and the caller still learns of that failure.
        const DMResult set = setOutputUsage(kRestoreDefaults, 1);
        // The next write of that report must not restore the defaults again.
        clearOutputButton(kRestoreDefaults);
        return set;
    });
}

DMResult BaseHostCommand::getVolumeControlOrientation(uint32_t* value)
{
    // This 0 is the whole answer: nothing later in the function writes the value, and success
    // merely confirms that 0 is valid.
    if (value)
        *value = 0;
    return tracedResult(OLDER_NAME("getVolumeControlOrientation"), [&] {
        uint32_t type = 0;
        if (const DMResult known = getHeadsetType(&type); known != DM_RESULT_SUCCESS)
            return known;
        // The device does not report its orientation: the headsets that can
        // turn it answer 0 when they have the orientation button.
        const uint32_t family = type & ~0x80u;
        // Bit 7 of the type was masked off above, so 0x89 counts as 0x09 and passes, while 0x0C
        // and 0x07 are refused.
        if (family < 0x08 || family > 0x0B)
            return DM_RESULT_NOT_SUPPORTED;
        return hasButton(kOrientationDefault, kOutput) ? DM_RESULT_SUCCESS : DM_RESULT_NOT_SUPPORTED;
    });
}

DMResult BaseHostCommand::setVolumeControlOrientation(uint32_t value)
{
    // 1 presses button 0x43 and every other value presses 0x42, so no argument is rejected here.
    return tracedResult(OLDER_NAME("setVolumeControlOrientation"),
                        [&] { return press(value == 1 ? kOrientationOne : kOrientationDefault); });
}

// ---- IAdvanceSettings and IAdvanceSettingsExt without a device setting ------------

#define OLDER_TRACED_UNSUPPORTED(op, Argument)                                                        \
    DMResult BaseHostCommand::op(Argument)                                                            \
    {                                                                                                 \
        KRV_TRACE_SCOPE(OLDER_NAME(#op), kLoggerDeviceManager);                                       \
        return DM_RESULT_NOT_SUPPORTED;                                                               \
    }

// The generated functions leave their parameter unnamed and unused: a getter does not write
// through its pointer, so the caller's variable keeps its old value.
OLDER_TRACED_UNSUPPORTED(getAutoTransfer, uint32_t*)
OLDER_TRACED_UNSUPPORTED(setAutoTransfer, uint32_t)
OLDER_TRACED_UNSUPPORTED(getAutoDisconnect, uint32_t*)
OLDER_TRACED_UNSUPPORTED(setAutoDisconnect, uint32_t)
OLDER_TRACED_UNSUPPORTED(getAutoReject, uint32_t*)
OLDER_TRACED_UNSUPPORTED(setAutoReject, uint32_t)
OLDER_TRACED_UNSUPPORTED(getLockHookswitch, uint32_t*)
OLDER_TRACED_UNSUPPORTED(setLockHookswitch, uint32_t)
OLDER_TRACED_UNSUPPORTED(getAutoPause, uint32_t*)
OLDER_TRACED_UNSUPPORTED(setAutoPause, uint32_t)
OLDER_TRACED_UNSUPPORTED(getVoicePrompt, uint32_t*)
OLDER_TRACED_UNSUPPORTED(setVoicePrompt, uint32_t)

} // namespace KRVDeviceCore
