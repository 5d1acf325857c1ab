// The Orvel command's settings: every setting lives in one feature usage of
// page 0xFFA0, as a flag, a whole value or a bit field that several settings
// share. One table describes them; one getter and one setter body walk it.
// getData and setData send the vendor output report 0x03 (password, feature
// lock) and raw report traffic.

#include "devicecore/legacyhandlers/orvel_command.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

#include <algorithm>
#include <memory>
#include <vector>

// The pieces join by string literal concatenation, so op must itself be a literal. The joined name
// has static storage, which lets the table entries and trace scopes hold plain pointers to it.
#define ORVEL_NAME(op) "KRVDeviceCore::OrvelCommand::" op

namespace KRVDeviceCore {

// The shape picks the path in readSetting and setSetting. A Flag goes through the feature usage
// calls and uses neither shift, width, range nor keep; the other two go through the feature value
// calls.
enum class SettingShape : uint8_t {
    Flag,      // a feature button usage
    Field,     // bits [shift, shift + width) of a feature value (a whole value: shift 0, width 32)
    // With 0x02 in the usage, bit 1 is set and bit 0 is clear, so VOIPBandwidth reads as 2 and
    // PSTNBandwidth as 1.
    Bandwidth, // one bit of 0xA2: set reads as bandwidth 2, clear as 1
};

// What a getter does with a field outside [lowest, highest].
enum class OutOfRange : uint8_t {
    Fail,   // result 1, the caller's variable untouched
    AsZero, // deliver 0 with the read's result
};

// Entries are filled by position, so a new or moved member means changing the ORVEL_ macros and
// each entry written out in full as well.
struct OrvelSetting {
    const char* getName;
    // Null for a setting that has a getter only. setSetting hands this name to its trace scope, so
    // such an entry must not be passed to it.
    const char* setName;
    uint16_t usage;
    SettingShape shape;
    uint8_t shift;
    uint8_t width;
    // readSetting applies lowest and highest to what the device returns. setSetting does not look
    // at them: its own limit for a shared field is the field's width.
    uint32_t lowest;
    uint32_t highest;
    OutOfRange outside;
    // The mask has zeros at the field's own bits, so the old field value is gone before the new
    // one is ORed in. Flags and whole values do not use it.
    uint32_t keep; // a field's write keeps these bits of the value read (the device's settings byte)
};

namespace {

// Fills the upper limit of the bandwidth entries, whose reads return before the range check.
constexpr uint32_t kAny = 0xFFFFFFFFu;

// Expands to two initialisers, for getName and setName, so an entry built with it must have both a
// getter and a setter.
#define ORVEL_PAIR(name) ORVEL_NAME("get" name), ORVEL_NAME("set" name)
#define ORVEL_FLAG(name, usage) {ORVEL_PAIR(name), usage, SettingShape::Flag, 0, 1, 0, 1, OutOfRange::Fail, 0}
// Width 32 marks the value as unshared: setSetting then writes it directly, without reading the
// old value first.
#define ORVEL_WHOLE(name, usage, highest)                                                                           \
    {ORVEL_PAIR(name), usage, SettingShape::Field, 0, 32, 0, highest, OutOfRange::Fail, 0}
#define ORVEL_FIELD(name, usage, shift, width, highest, keep)                                                       \
    {ORVEL_PAIR(name), usage, SettingShape::Field, shift, width, 0, highest, OutOfRange::Fail, keep}

// The settings, by the feature usage that holds them. The keep masks are the
// device's layout, one byte wide: they keep the other fields of the value and
// clear the bits above them.
const OrvelSetting kVOIPRing = ORVEL_WHOLE("VOIPRing", 0xC7, 3);
// The two bandwidth settings share 0xA2: this one is bit 1 and keeps bit 0 (0x01), while
// PSTNBandwidth is bit 0 and keeps bit 1 (0x02).
const OrvelSetting kVOIPBandwidth = {ORVEL_PAIR("VOIPBandwidth"), 0xA2, SettingShape::Bandwidth, 1, 1, 0, kAny,
                                     OutOfRange::Fail, 0x01};
// Four volumes share the byte in 0xC2: ToneVolume in bits 0-1, PSTNRingVolume in 2-3, this one in
// 4-5 and MuteToneVolume in 6-7. A value of 0x61 therefore holds 1, 0, 2 and 1 in that order. Each
// keep mask is the byte without the setting's own two bits, here 0xFF without 0x30.
const OrvelSetting kVOIPRingVolume = ORVEL_FIELD("VOIPRingVolume", 0xC2, 4, 2, 2, 0xCF);
const OrvelSetting kVOIPToneControl = ORVEL_WHOLE("VOIPToneControl", 0xA8, 6);
const OrvelSetting kPSTNRing = ORVEL_WHOLE("PSTNRing", 0xC6, 3);
const OrvelSetting kPSTNBandwidth = {ORVEL_PAIR("PSTNBandwidth"), 0xA2, SettingShape::Bandwidth, 0, 1, 0, kAny,
                                     OutOfRange::Fail, 0x02};
const OrvelSetting kPSTNRingVolume = ORVEL_FIELD("PSTNRingVolume", 0xC2, 2, 2, 2, 0xF3);
const OrvelSetting kPSTNToneControl = ORVEL_WHOLE("PSTNToneControl", 0xA7, 6);
const OrvelSetting kToneVolume = ORVEL_FIELD("ToneVolume", 0xC2, 0, 2, 2, 0xFC);
const OrvelSetting kMuteToneVolume = ORVEL_FIELD("MuteToneVolume", 0xC2, 6, 2, 2, 0x3F);
const OrvelSetting kActiveCallRing = ORVEL_WHOLE("ActiveCallRing", 0x9F, 2);
// 0xAA is shared too: AntiStartleEnabled is bit 0, G616Enabled bit 1, AudioLimit bits 2-3 and
// TWAPeriod bits 4-6. Changing a shift or width here means checking the keep masks of all four.
const OrvelSetting kAntiStartle = ORVEL_FIELD("AntiStartleEnabled", 0xAA, 0, 1, 1, 0xFE);
const OrvelSetting kAudioLimit = ORVEL_FIELD("AudioLimit", 0xAA, 2, 2, 2, 0xF3);
const OrvelSetting kG616 = ORVEL_FIELD("G616Enabled", 0xAA, 1, 1, 1, 0xFD);
// Three bits can hold 0 to 7, but 1 to 4 are the values delivered as they stand. A device value of
// 0x50 gives field 5, which the getter reports as 0 with the read's own result instead of an
// error.
const OrvelSetting kTWAPeriod = {ORVEL_PAIR("TWAPeriod"), 0xAA, SettingShape::Field, 4, 3, 1, 4, OutOfRange::AsZero,
                                0x0F};
const OrvelSetting kOTA = ORVEL_FLAG("OTAEnabled", 0xA4);
const OrvelSetting kDocksense = ORVEL_FLAG("DocksenseEnabled", 0xA3);
const OrvelSetting kPowerMode = ORVEL_WHOLE("PowerMode", 0xA6, 2);
// Written out in full because ORVEL_FLAG would add a setter name, and this setting is read-only.
const OrvelSetting kPasswordProtected = {ORVEL_NAME("isPasswordProtected"), nullptr, 0x66, SettingShape::Flag, 0, 1,
                                         0, 1, OutOfRange::Fail, 0};
const OrvelSetting kDECTMode = {ORVEL_NAME("getDECTMode"), nullptr, 0xD6, SettingShape::Flag, 0, 1, 0, 1,
                                OutOfRange::Fail, 0};
const OrvelSetting kDialTone = ORVEL_FLAG("DialTone", 0xD8);
const OrvelSetting kAudioSensing = ORVEL_FLAG("AudioSensing", 0xD7);
const OrvelSetting kDialToneActive = {ORVEL_NAME("getDialToneActive"), nullptr, 0x3A, SettingShape::Flag, 0, 1, 0, 1,
                                      OutOfRange::Fail, 0};

#undef ORVEL_FIELD
#undef ORVEL_WHOLE
#undef ORVEL_FLAG
#undef ORVEL_PAIR

// Kept out of the table because getPhoneLine may write to the device, which readSetting never
// does.
constexpr uint16_t kPhoneLine = 0xC3;
constexpr uint16_t kRawOutputPulse = 0xF3;
constexpr int kOutput = 1;

// The vendor output report 0x03: [0x03, command, data length, data...].
constexpr uint8_t kVendorReport = 0x03;
constexpr uint8_t kSetPassword = 0x10;
constexpr uint8_t kGetPassword = 0x11;
constexpr uint8_t kSetFeatureLock = 0x15;
constexpr uint8_t kGetFeatureLock = 0x16;
// Data starts at this offset, and a report can carry at most its length minus this many data
// bytes.
constexpr int32_t kVendorHeader = 3;

// Gives the field's mask before shifting: width 2 gives 3, width 3 gives 7. Width 32 needs its own
// case because shifting a 32-bit value by 32 is undefined in C++.
uint32_t fieldMask(const OrvelSetting& setting)
{
    return setting.width >= 32 ? 0xFFFFFFFFu : (1u << setting.width) - 1;
}

// Traces the call under the caller's name and does nothing else. The callers do not pass their
// argument on, so an output variable stays untouched and even a null pointer gets this same
// result.
DMResult unsupported(const char* name)
{
    KRV_TRACE_SCOPE(name, kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

using UsageHandle = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

} // namespace

// --- the one getter and the one setter ---

DMResult OrvelCommand::readSetting(const OrvelSetting& setting, uint32_t& value, bool& deliver)
{
    // deliver is separate from the result because the two can differ: a failed value read may
    // still hand over a number together with its error code.
    deliver = false;
    if (setting.shape == SettingShape::Flag) {
        bool on = false;
        const DMResult read = readFeatureUsage(setting.usage, &on);
        value = on ? 1 : 0;
        // Unlike a value read, a failed flag read delivers nothing, so the caller's variable keeps
        // what it had.
        deliver = read == DM_RESULT_SUCCESS;
        return read;
    }
    uint32_t whole = 0; // a failed read delivers 0 (or bandwidth 1) with its code
    const DMResult read = readFeatureValue(setting.usage, &whole);
    // Shifting comes first, so the mask is always at the low end. For VOIPRingVolume, 0x61 >> 4 is
    // 6, and 6 & 3 gives 2.
    const uint32_t field = (whole >> setting.shift) & fieldMask(setting);
    deliver = true;
    if (setting.shape == SettingShape::Bandwidth) {
        value = field ? 2 : 1;
        return read;
    }
    // ToneVolume has two bits but a highest value of 2, so a 3 on the device ends here. With Fail,
    // DM_RESULT_ERROR then replaces the read's result, even when the read itself succeeded.
    if (field < setting.lowest || field > setting.highest) {
        if (setting.outside == OutOfRange::Fail) {
            deliver = false;
            return DM_RESULT_ERROR;
        }
        value = 0;
        return read;
    }
    value = field;
    return read;
}

// The number form of the getter. The null check comes before the read, so a bad pointer causes no
// device traffic, and the value goes through a local so that the caller's variable changes only
// when readSetting says to deliver.
DMResult OrvelCommand::getSetting(const OrvelSetting& setting, uint32_t* value)
{
    KRV_TRACE_SCOPE(setting.getName, kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        if (!value)
            return DM_RESULT_INVALID_ARGUMENT;
        uint32_t read = 0;
        bool deliver = false;
        const DMResult result = readSetting(setting, read, deliver);
        if (deliver)
            *value = read;
        return result;
    });
}

// Chosen by the pointer type, for Flag settings and for one-bit fields such as AntiStartleEnabled.
// On a field, a failed read can still deliver false, because deliver is set there whatever the
// read returned.
DMResult OrvelCommand::getSetting(const OrvelSetting& setting, bool* on)
{
    KRV_TRACE_SCOPE(setting.getName, kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        if (!on)
            return DM_RESULT_INVALID_ARGUMENT;
        uint32_t read = 0;
        bool deliver = false;
        const DMResult result = readSetting(setting, read, deliver);
        if (deliver)
            *on = read != 0;
        return result;
    });
}

// Flags and whole values are written directly. Shared fields are read, changed and written back,
// because the device takes the whole value and the neighbouring settings must survive.
DMResult OrvelCommand::setSetting(const OrvelSetting& setting, uint32_t value)
{
    KRV_TRACE_SCOPE(setting.setName, kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        if (setting.shape == SettingShape::Flag)
            return writeFeatureUsage(setting.usage, value != 0);
        // This must come before the field steps: a whole value has keep 0 and no neighbours, so
        // reading it first would gain nothing.
        if (setting.width >= 32)
            return writeFeatureValue(setting.usage, value);
        uint32_t bits = value;
        // The caller's 1 or 2 becomes a bit before the width check, which would otherwise refuse 2
        // for a one-bit field.
        if (setting.shape == SettingShape::Bandwidth) {
            if (value != 1 && value != 2)
                return DM_RESULT_INVALID_ARGUMENT;
            bits = value == 2 ? 1 : 0;
        }
        // A value too wide for its field would spill into its neighbours.
        if (bits > fieldMask(setting))
            return DM_RESULT_INVALID_ARGUMENT;
        uint32_t whole = 0;
        // A failed read ends the call. Going on with 0 as the old value would clear every other
        // setting in the usage.
        const DMResult read = readFeatureValue(setting.usage, &whole);
        if (read != DM_RESULT_SUCCESS)
            return read;
        // A one-bit field switched on keeps the whole value read.
        if (setting.width == 1 && bits != 0)
            return writeFeatureValue(setting.usage, whole | (1u << setting.shift));
        // Setting VOIPRingVolume to 1 over 0x61: 0x61 & 0xCF is 0x41, and OR with 1 << 4 gives
        // 0x51, so the other three volumes are unchanged. A one-bit field switched off also comes
        // this way: G616Enabled off over 0x13 gives 0x11.
        return writeFeatureValue(setting.usage, (whole & setting.keep) | (bits << setting.shift));
    });
}

// --- IDeviceSettings ---

DMResult OrvelCommand::getVOIPRing(uint32_t* value) { return getSetting(kVOIPRing, value); }
DMResult OrvelCommand::setVOIPRing(uint32_t value) { return setSetting(kVOIPRing, value); }
DMResult OrvelCommand::getVOIPBandwidth(uint32_t* value) { return getSetting(kVOIPBandwidth, value); }
// Takes 1 or 2; any other value is refused before the device is read.
DMResult OrvelCommand::setVOIPBandwidth(uint32_t value) { return setSetting(kVOIPBandwidth, value); }
DMResult OrvelCommand::getVOIPRingVolume(uint32_t* value) { return getSetting(kVOIPRingVolume, value); }
DMResult OrvelCommand::setVOIPRingVolume(uint32_t value) { return setSetting(kVOIPRingVolume, value); }
DMResult OrvelCommand::getVOIPToneControl(uint32_t* value) { return getSetting(kVOIPToneControl, value); }
DMResult OrvelCommand::setVOIPToneControl(uint32_t value) { return setSetting(kVOIPToneControl, value); }
DMResult OrvelCommand::getPSTNRing(uint32_t* value) { return getSetting(kPSTNRing, value); }
DMResult OrvelCommand::setPSTNRing(uint32_t value) { return setSetting(kPSTNRing, value); }
DMResult OrvelCommand::getPSTNBandwidth(uint32_t* value) { return getSetting(kPSTNBandwidth, value); }
DMResult OrvelCommand::setPSTNBandwidth(uint32_t value) { return setSetting(kPSTNBandwidth, value); }
DMResult OrvelCommand::getPSTNRingVolume(uint32_t* value) { return getSetting(kPSTNRingVolume, value); }
DMResult OrvelCommand::setPSTNRingVolume(uint32_t value) { return setSetting(kPSTNRingVolume, value); }
DMResult OrvelCommand::getPSTNToneControl(uint32_t* value) { return getSetting(kPSTNToneControl, value); }
DMResult OrvelCommand::setPSTNToneControl(uint32_t value) { return setSetting(kPSTNToneControl, value); }
DMResult OrvelCommand::getMobileRing(uint32_t*) { return unsupported(ORVEL_NAME("getMobileRing")); }
DMResult OrvelCommand::setMobileRing(uint32_t) { return unsupported(ORVEL_NAME("setMobileRing")); }
DMResult OrvelCommand::getMobileBandwidth(uint32_t*) { return unsupported(ORVEL_NAME("getMobileBandwidth")); }
DMResult OrvelCommand::setMobileBandwidth(uint32_t) { return unsupported(ORVEL_NAME("setMobileBandwidth")); }
DMResult OrvelCommand::getMobileRingVolume(uint32_t*) { return unsupported(ORVEL_NAME("getMobileRingVolume")); }
DMResult OrvelCommand::setMobileRingVolume(uint32_t) { return unsupported(ORVEL_NAME("setMobileRingVolume")); }
DMResult OrvelCommand::getMuteTone(uint32_t*) { return unsupported(ORVEL_NAME("getMuteTone")); }
DMResult OrvelCommand::setMuteTone(uint32_t) { return unsupported(ORVEL_NAME("setMuteTone")); }
DMResult OrvelCommand::getToneVolume(uint32_t* value) { return getSetting(kToneVolume, value); }
DMResult OrvelCommand::setToneVolume(uint32_t value) { return setSetting(kToneVolume, value); }
DMResult OrvelCommand::getMuteToneVolume(uint32_t* value) { return getSetting(kMuteToneVolume, value); }
DMResult OrvelCommand::setMuteToneVolume(uint32_t value) { return setSetting(kMuteToneVolume, value); }
DMResult OrvelCommand::getActiveCallRing(uint32_t* value) { return getSetting(kActiveCallRing, value); }
DMResult OrvelCommand::setActiveCallRing(uint32_t value) { return setSetting(kActiveCallRing, value); }
DMResult OrvelCommand::getAntiStartleEnabled(bool* enabled) { return getSetting(kAntiStartle, enabled); }
// The bool converts to 0 or 1, so it always fits the one-bit field.
DMResult OrvelCommand::setAntiStartleEnabled(bool enabled) { return setSetting(kAntiStartle, enabled); }
DMResult OrvelCommand::getAudioLimit(uint32_t* value) { return getSetting(kAudioLimit, value); }
DMResult OrvelCommand::setAudioLimit(uint32_t value) { return setSetting(kAudioLimit, value); }
DMResult OrvelCommand::getG616Enabled(bool* enabled) { return getSetting(kG616, enabled); }
DMResult OrvelCommand::setG616Enabled(bool enabled) { return setSetting(kG616, enabled); }
DMResult OrvelCommand::getOTAEnabled(bool* enabled) { return getSetting(kOTA, enabled); }
DMResult OrvelCommand::setOTAEnabled(bool enabled) { return setSetting(kOTA, enabled); }
DMResult OrvelCommand::getDocksenseEnabled(bool* enabled) { return getSetting(kDocksense, enabled); }
DMResult OrvelCommand::setDocksenseEnabled(bool enabled) { return setSetting(kDocksense, enabled); }
DMResult OrvelCommand::getPowerMode(uint32_t* value) { return getSetting(kPowerMode, value); }
DMResult OrvelCommand::setPowerMode(uint32_t value) { return setSetting(kPowerMode, value); }
DMResult OrvelCommand::isPasswordProtected(bool* isProtected) { return getSetting(kPasswordProtected, isProtected); }
DMResult OrvelCommand::getDECTMode(bool* enabled) { return getSetting(kDECTMode, enabled); }
DMResult OrvelCommand::getTWAPeriod(uint32_t* value) { return getSetting(kTWAPeriod, value); }
// 0 fits the three bits and is accepted. It reads back as 0 because it lies below the getter's
// lowest value.
DMResult OrvelCommand::setTWAPeriod(uint32_t value) { return setSetting(kTWAPeriod, value); }

DMResult OrvelCommand::getPhoneLine(uint32_t* value)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getPhoneLine"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        if (!value)
            return DM_RESULT_INVALID_ARGUMENT;
        uint32_t line = 0;
        const DMResult read = readFeatureValue(kPhoneLine, &line);
        if (line > 1) {
            // An unknown line is put back to line 0 on the device too.
            writeFeatureValue(kPhoneLine, 0);
            // The caller gets the line just written, not the one read. The result returned is
            // still that of the read; the write's result is not used.
            line = 0;
        }
        *value = line;
        return read;
    });
}

DMResult OrvelCommand::setPhoneLine(uint32_t value)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setPhoneLine"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        // Refused before anything is written. The other argument checks in these setters return
        // without a log entry.
        if (value == 3) {
            LogWriter_error("Unknown value is not supported for phone line", ORVEL_NAME("setPhoneLine"), kLoggerPlain);
            return DM_RESULT_INVALID_ARGUMENT;
        }
        return writeFeatureValue(kPhoneLine, value);
    });
}

DMResult OrvelCommand::getBTInterfaceEnabled(bool*) { return unsupported(ORVEL_NAME("getBTInterfaceEnabled")); }
DMResult OrvelCommand::setBTInterfaceEnabled(bool) { return unsupported(ORVEL_NAME("setBTInterfaceEnabled")); }
DMResult OrvelCommand::getBTAutoConnectEnabled(bool*) { return unsupported(ORVEL_NAME("getBTAutoConnectEnabled")); }
DMResult OrvelCommand::setBTAutoConnectEnabled(bool) { return unsupported(ORVEL_NAME("setBTAutoConnectEnabled")); }
// Only reports that it is not supported; no setting is written.
DMResult OrvelCommand::restoreDefaultSettings() { return unsupported(ORVEL_NAME("restoreDefaultSettings")); }
DMResult OrvelCommand::getACLPollingEnabled(bool*) { return unsupported(ORVEL_NAME("getACLPollingEnabled")); }
DMResult OrvelCommand::setACLPollingEnabled(bool) { return unsupported(ORVEL_NAME("setACLPollingEnabled")); }
DMResult OrvelCommand::getBTVoiceCommandEnabled(bool*) { return unsupported(ORVEL_NAME("getBTVoiceCommandEnabled")); }
DMResult OrvelCommand::setBTVoiceCommandEnabled(bool) { return unsupported(ORVEL_NAME("setBTVoiceCommandEnabled")); }
DMResult OrvelCommand::getVolumeControlOrientation(uint32_t*)
{
    return unsupported(ORVEL_NAME("getVolumeControlOrientation"));
}
DMResult OrvelCommand::setVolumeControlOrientation(uint32_t)
{
    return unsupported(ORVEL_NAME("setVolumeControlOrientation"));
}
DMResult OrvelCommand::getA2DPEnabled(bool*) { return unsupported(ORVEL_NAME("getA2DPEnabled")); }
DMResult OrvelCommand::setA2DPEnabled(bool) { return unsupported(ORVEL_NAME("setA2DPEnabled")); }

// --- IAdvanceSettings ---

DMResult OrvelCommand::getDialTone(bool* enabled) { return getSetting(kDialTone, enabled); }
DMResult OrvelCommand::setDialTone(bool enabled) { return setSetting(kDialTone, enabled); }
DMResult OrvelCommand::getAudioSensing(bool* enabled) { return getSetting(kAudioSensing, enabled); }
DMResult OrvelCommand::setAudioSensing(bool enabled) { return setSetting(kAudioSensing, enabled); }
DMResult OrvelCommand::getDialToneActive(bool* active) { return getSetting(kDialToneActive, active); }
DMResult OrvelCommand::getAnswerOnDon(bool*) { return unsupported(ORVEL_NAME("getAnswerOnDon")); }
DMResult OrvelCommand::setAnswerOnDon(bool) { return unsupported(ORVEL_NAME("setAnswerOnDon")); }
DMResult OrvelCommand::getAutoTransfer(uint32_t*) { return unsupported(ORVEL_NAME("getAutoTransfer")); }
DMResult OrvelCommand::setAutoTransfer(uint32_t) { return unsupported(ORVEL_NAME("setAutoTransfer")); }
DMResult OrvelCommand::getAutoDisconnect(uint32_t*) { return unsupported(ORVEL_NAME("getAutoDisconnect")); }
DMResult OrvelCommand::setAutoDisconnect(uint32_t) { return unsupported(ORVEL_NAME("setAutoDisconnect")); }
DMResult OrvelCommand::getAutoReject(uint32_t*) { return unsupported(ORVEL_NAME("getAutoReject")); }
DMResult OrvelCommand::setAutoReject(uint32_t) { return unsupported(ORVEL_NAME("setAutoReject")); }
DMResult OrvelCommand::getLockHookswitch(uint32_t*) { return unsupported(ORVEL_NAME("getLockHookswitch")); }
DMResult OrvelCommand::setLockHookswitch(uint32_t) { return unsupported(ORVEL_NAME("setLockHookswitch")); }
DMResult OrvelCommand::getAutoPause(uint32_t*) { return unsupported(ORVEL_NAME("getAutoPause")); }
DMResult OrvelCommand::setAutoPause(uint32_t) { return unsupported(ORVEL_NAME("setAutoPause")); }
DMResult OrvelCommand::getVoicePrompt(uint32_t*) { return unsupported(ORVEL_NAME("getVoicePrompt")); }
DMResult OrvelCommand::setVoicePrompt(uint32_t) { return unsupported(ORVEL_NAME("setVoicePrompt")); }

// --- getData and setData ---

DMResult OrvelCommand::getData(int32_t kind)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("getData"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        // Both kinds only send a request. The result says how the sending went, and no reply data
        // is handed back through this call.
        switch (kind) {
        case 1:
            return GetPassword();
        case 2:
            return GetFeatureLock();
        default:
            return DM_RESULT_INVALID_ARGUMENT;
        }
    });
}

DMResult OrvelCommand::setData(int32_t kind, const uint8_t* data, int32_t size)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("setData"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        // Kinds are checked before the buffer, so an unknown kind is refused whatever data comes
        // with it.
        if (kind < 1 || kind > 6)
            return DM_RESULT_INVALID_ARGUMENT;
        // Kind 6 carries no data and skips this check. For the others an empty request may have a
        // null pointer, but a positive size may not. The methods called below rely on this when
        // they copy data or cast size to unsigned.
        if (kind != 6 && (size < 0 || (size > 0 && !data)))
            return DM_RESULT_INVALID_ARGUMENT;
        switch (kind) {
        case 1:
            return SetPassword(data, size);
        case 2:
            return SetFeatureLock(data, size);
        case 3:
            return WriteRawData(data, size);
        // The braces give the copy its own scope; without them the jump to the later cases would
        // cross its initialisation, which C++ does not allow.
        case 4: {
            // The caller's request is read-only: the read gets a copy of its own.
            std::vector<uint8_t> request = hostcommand::copyOfRequest(data, size);
            // With no data the pointer stays null and ReadRawData returns an error. Bytes read go
            // into the copy, which ends with this case, so the caller gets the result code alone.
            return ReadRawData(data ? request.data() : nullptr, size);
        }
        case 5:
            return WriteRawOutput(data, size);
        // The check at the top leaves only kind 6 for this branch.
        default:
            return pulse(kRawOutputPulse);
        }
    });
}

// A zeroed report of the device's output length: [0x03, command, size, data].
// Password and feature-lock data are secret: the HID layer logs the report's
// id only.
DMResult OrvelCommand::sendVendorReport(const char* name, uint8_t command, const uint8_t* data, int32_t size,
                                        bool secret)
{
    KRV_TRACE_SCOPE(name, kLoggerPlain);
    const int32_t length = GetOutputReportSize();
    // Signed arithmetic matters here. With a length of 64, up to 61 data bytes fit; with a length
    // of 2 the limit is -1, so even an empty request is refused and the three header bytes below
    // never run past the buffer.
    if (length <= 0 || size > length - kVendorHeader)
        return DM_RESULT_ERROR;
    std::vector<uint8_t> report(static_cast<size_t>(length), 0);
    report[0] = kVendorReport;
    report[1] = command;
    report[2] = static_cast<uint8_t>(size);
    if (size > 0)
        std::copy(data, data + size, report.begin() + kVendorHeader);
    // The full report length is sent however short the data is, with zeros after it.
    return WriteOutput(report.data(), static_cast<uint32_t>(report.size()), secret);
}

// Sends the command with a data length of 0. The request holds no password, so it is not marked
// secret.
DMResult OrvelCommand::GetPassword()
{
    return sendVendorReport(ORVEL_NAME("GetPassword"), kGetPassword, nullptr, 0, false);
}

DMResult OrvelCommand::GetFeatureLock()
{
    return sendVendorReport(ORVEL_NAME("GetFeatureLock"), kGetFeatureLock, nullptr, 0, false);
}

// The data is the password itself, hence secret. Size 0 is accepted and sends the command with no
// data.
DMResult OrvelCommand::SetPassword(const uint8_t* data, int32_t size)
{
    return sendVendorReport(ORVEL_NAME("SetPassword"), kSetPassword, data, size, true);
}

DMResult OrvelCommand::SetFeatureLock(const uint8_t* data, int32_t size)
{
    return sendVendorReport(ORVEL_NAME("SetFeatureLock"), kSetFeatureLock, data, size, true);
}

// No header is added: the caller's first byte becomes byte 0 of the report, so the caller supplies
// the report id. Shorter data is padded with zeros to the device's output length.
DMResult OrvelCommand::WriteRawData(const uint8_t* data, int32_t size)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("WriteRawData"), kLoggerPlain);
    const int32_t length = GetOutputReportSize();
    // The limit is the full length, not the length minus the vendor header, because the caller's
    // bytes fill the report from the start.
    if (length <= 0 || size > length)
        return DM_RESULT_ERROR;
    std::vector<uint8_t> report(static_cast<size_t>(length), 0);
    if (size > 0)
        std::copy(data, data + size, report.begin());
    return WriteOutput(report.data(), static_cast<uint32_t>(report.size()));
}

DMResult OrvelCommand::ReadRawData(uint8_t* data, int32_t size)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("ReadRawData"), kLoggerPlain);
    // Byte 1 of the request is the length to read, so size and pointer are checked before it is
    // used. A length of 0 would make an empty buffer, and the write to its first byte would be out
    // of bounds.
    if (size < 2 || !data || data[1] == 0)
        return DM_RESULT_ERROR;
    std::vector<uint8_t> report(data[1], 0);
    // Byte 0 of the request goes in front of the read buffer. A request of 0x05, 0x40 makes a
    // 64-byte buffer that starts with 0x05.
    report[0] = data[0];
    const DMResult read = ReadInputCT(report.data(), static_cast<uint32_t>(report.size()));
    // The smaller of the two sizes is copied, so neither buffer is overrun: a 2-byte request gets
    // back at most 2 bytes of a 64-byte report. A failed read leaves data as it was.
    if (read == DM_RESULT_SUCCESS)
        std::copy_n(report.begin(), std::min<size_t>(report.size(), static_cast<size_t>(size)), data);
    return read;
}

// Hands the bytes to the usage object as they are: no report is built, padded or checked against
// the device's output length.
DMResult OrvelCommand::WriteRawOutput(const uint8_t* data, int32_t size)
{
    KRV_TRACE_SCOPE(ORVEL_NAME("WriteRawOutput"), kLoggerPlain);
    if (!attributes_)
        return DM_RESULT_ERROR;
    // The handle owns the object and disposes of it on each way out, after the write as well.
    UsageHandle object(attributes_->GetDeviceUsage(kOutput));
    if (!object)
        return DM_RESULT_ERROR;
    return object->WriteRawOutput(data, static_cast<uint32_t>(size));
}

} // namespace KRVDeviceCore
