/*
 * Reads and writes the Zephan headset's own settings as feature usages of the device, translating
 * between the interface's units and the stored ones. Each public method opens a trace scope; the
 * supported ones then run their work inside DM_xcptnet. On/off and interval setters first ask the
 * device attributes whether the usage exists, while getters and the auto-pause pair go straight to
 * the base class's feature calls. The class adds no state, so every get is a fresh read. The
 * remaining settings share one helper that traces the call and answers "not supported".
 */
#include "devicecore/legacyhandlers/zephan_command.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/dev_mgr_exc.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"

namespace KRVDeviceCore {

namespace {
// Limits the attribute lookups to feature reports. Page and kind serve these lookups only; the
// read and write calls take just the usage.
constexpr int kFeature = 2;
constexpr uint16_t kPage = 0xFFA0;
// Stored the other way round from the interface: on means the sensor is disabled, so both
// accessors invert it.
constexpr uint16_t kWearingSensorOff = 0x72;
constexpr uint16_t kMuteOffVoicePrompt = 0xC1;
constexpr uint16_t kSCOTone = 0x26;
constexpr uint16_t kMutePromptMinutes = 0x27;
constexpr uint16_t kLanguage = 0x45;
constexpr uint16_t kAutoPause = 0x25;
// Bits 8-9 of the auto-pause value: 0x200 mode 2, 0x300 mode 3.
constexpr uint32_t kAutoPauseKeep = 0xFCFF;
// The two mode bits. The keep mask above is their complement within 16 bits, so it also drops
// anything above bit 15.
constexpr uint32_t kAutoPauseMask = 0x300;
constexpr uint32_t kAutoPauseTwo = 0x200;
constexpr uint32_t kAutoPauseThree = 0x300;
constexpr uint32_t kSecondsPerMinute = 60;
// The most whole minutes whose seconds fit 16 bits: 1092 * 60 = 65520 fits, 1093 * 60 = 65580 does
// not.
constexpr uint32_t kMostMinutes = 0xFFFF / kSecondsPerMinute; // 1092

// Joins adjacent string literals, so op has to be a literal too.
#define ZEPHAN_NAME(op) "KRVDeviceCore::ZephanCommand::" op
} // namespace

ZephanCommand::ZephanCommand(IDevice* device) : BaseHostCommand(device) {}

ZephanCommand::~ZephanCommand() = default;

// Throws when there is no device or the lookup fails, so it must be called inside a DM_xcptnet
// body, as both helpers below are. A successful lookup may still leave the pointer null, which is
// why the callers test it.
IDeviceAttributes* ZephanCommand::deviceAttributes()
{
    IDeviceAttributes* attributes = nullptr;
    if (!device() || device()->getDeviceAttributes(&attributes) != DM_RESULT_SUCCESS)
        throw DevMgrExc(1, "Failed to get Device Attributes");
    return attributes;
}

// Looks the usage up before writing, so a headset without the setting gets "not supported" and no
// write is tried.
DMResult ZephanCommand::setFeatureButtonChecked(uint16_t usage, bool on)
{
    IDeviceAttributes* attributes = deviceAttributes();
    if (!attributes || !attributes->HasBtnUsage(kPage, usage, kFeature))
        return DM_RESULT_NOT_SUPPORTED;
    return setFeatureUsage(usage, on);
}

// The same guard for settings that hold a number; the lookup differs because on/off usages and
// value usages are asked for separately.
DMResult ZephanCommand::setFeatureValueChecked(uint16_t usage, uint32_t value)
{
    IDeviceAttributes* attributes = deviceAttributes();
    if (!attributes || !attributes->hasValueUsage(kPage, usage, kFeature))
        return DM_RESULT_NOT_SUPPORTED;
    return setFeatureValue(usage, value);
}

DMResult ZephanCommand::setWearingSensorEnabled(bool enabled)
{
    // Opened outside the barrier, so the scope also spans the handling of an exception.
    KRV_TRACE_SCOPE(ZEPHAN_NAME("setWearingSensorEnabled"), kLoggerPlain);
    // Enabling the sensor writes the usage off, and disabling it writes it on.
    return DM_xcptnet(kLoggerPlain, [&] { return setFeatureButtonChecked(kWearingSensorOff, !enabled); });
}

DMResult ZephanCommand::getWearingSensorEnabled(bool* enabled)
{
    KRV_TRACE_SCOPE(ZEPHAN_NAME("getWearingSensorEnabled"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        if (!enabled)
            return DM_RESULT_INVALID_ARGUMENT;
        // Read straight into the caller's variable and flipped there: a stored on comes back as
        // false.
        const DMResult result = getFeatureUsage(kWearingSensorOff, enabled);
        *enabled = !*enabled;
        return result;
    });
}

DMResult ZephanCommand::setMuteOffVoicePrompt(bool enabled)
{
    KRV_TRACE_SCOPE(ZEPHAN_NAME("setMuteOffVoicePrompt"), kLoggerPlain);
    // Stored the same way round as the interface, so nothing is inverted here or in the getter.
    return DM_xcptnet(kLoggerPlain, [&] { return setFeatureButtonChecked(kMuteOffVoicePrompt, enabled); });
}

DMResult ZephanCommand::getMuteOffVoicePrompt(bool* enabled)
{
    KRV_TRACE_SCOPE(ZEPHAN_NAME("getMuteOffVoicePrompt"), kLoggerPlain);
    // A null pointer is refused before the device is asked; otherwise the read's own result is
    // returned.
    return DM_xcptnet(kLoggerPlain, [&] { return enabled ? getFeatureUsage(kMuteOffVoicePrompt, enabled) : DM_RESULT_INVALID_ARGUMENT; });
}

DMResult ZephanCommand::setSCOTone(bool enabled)
{
    KRV_TRACE_SCOPE(ZEPHAN_NAME("setSCOTone"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] { return setFeatureButtonChecked(kSCOTone, enabled); });
}

DMResult ZephanCommand::getSCOTone(bool* enabled)
{
    KRV_TRACE_SCOPE(ZEPHAN_NAME("getSCOTone"), kLoggerPlain);
    // No attribute lookup comes first, unlike in the setter, so a headset without the usage is
    // reported by whatever the read returns.
    return DM_xcptnet(kLoggerPlain, [&] { return enabled ? getFeatureUsage(kSCOTone, enabled) : DM_RESULT_INVALID_ARGUMENT; });
}

DMResult ZephanCommand::setMutePromptInterval(uint16_t interval)
{
    KRV_TRACE_SCOPE(ZEPHAN_NAME("setMutePromptInterval"), kLoggerPlain);
    // Whole minutes only, rounded down: 150 seconds are stored as 2 and read back as 120, and
    // anything under 60 becomes 0. The largest argument, 65535, gives 1092, just within the
    // getter's limit.
    return DM_xcptnet(kLoggerPlain, [&] { return setFeatureValueChecked(kMutePromptMinutes, interval / kSecondsPerMinute); });
}

DMResult ZephanCommand::getMutePromptInterval(uint16_t* interval)
{
    KRV_TRACE_SCOPE(ZEPHAN_NAME("getMutePromptInterval"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        if (!interval)
            return DM_RESULT_INVALID_ARGUMENT;
        // Starts at 0, so a failed read that leaves it alone yields an interval of 0 beside the
        // failure result. A value over the limit returns an error before the caller's variable is
        // touched.
        uint32_t minutes = 0;
        const DMResult result = getFeatureValue(kMutePromptMinutes, &minutes);
        // Seconds above 16 bits would wrap to a wrong, shorter interval.
        if (minutes > kMostMinutes)
            return DM_RESULT_ERROR;
        *interval = static_cast<uint16_t>(minutes * kSecondsPerMinute);
        return result;
    });
}

DMResult ZephanCommand::getLanguage(uint16_t* language)
{
    KRV_TRACE_SCOPE(ZEPHAN_NAME("getLanguage"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        if (!language)
            return DM_RESULT_INVALID_ARGUMENT;
        // Only the low 16 bits of the stored value are handed out, as the interface's language
        // code is that wide.
        uint32_t value = 0;
        const DMResult result = getFeatureValue(kLanguage, &value);
        *language = static_cast<uint16_t>(value & 0xFFFF);
        return result;
    });
}

// The caller's value is set to 1 before the read, so 1 means either that neither pattern is stored
// or that the read failed; the result tells them apart.
DMResult ZephanCommand::getAutoPause(uint32_t* mode)
{
    KRV_TRACE_SCOPE(ZEPHAN_NAME("getAutoPause"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        if (!mode)
            return DM_RESULT_INVALID_ARGUMENT;
        *mode = 1;
        uint32_t value = 0;
        const DMResult result = getFeatureValue(kAutoPause, &value);
        if (result == DM_RESULT_SUCCESS) {
            // Both bits are compared together, since bit 9 is set in either pattern. 0x1234 masks
            // to 0x200, mode 2; bit 8 alone matches neither and stays 1.
            if ((value & kAutoPauseMask) == kAutoPauseTwo)
                *mode = 2;
            else if ((value & kAutoPauseMask) == kAutoPauseThree)
                *mode = 3;
        }
        return result;
    });
}

// The mode shares its value with other bits, so it is read, changed and written back. Mode 3
// selects 0x300 and every other argument selects 0x200.
DMResult ZephanCommand::setAutoPause(uint32_t mode)
{
    KRV_TRACE_SCOPE(ZEPHAN_NAME("setAutoPause"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        uint32_t value = 0;
        const DMResult read = getFeatureValue(kAutoPause, &value);
        // Without the current value the other bits would be overwritten blindly, so a failed read
        // ends here with nothing written.
        if (read != DM_RESULT_SUCCESS)
            return read;
        // For mode 3, 0x01A5 becomes 0x00A5 under the keep mask and then 0x03A5.
        value = (value & kAutoPauseKeep) | (mode == 3 ? kAutoPauseThree : kAutoPauseTwo);
        return setFeatureValue(kAutoPause, value);
    });
}

// ---- not supported by the Zephan headsets: traced like the others ----
namespace {
// Takes the caller's full name so that the trace shows the method that was called, not this
// helper. The device is not contacted.
DMResult unsupported(const char* function)
{
    KRV_TRACE_SCOPE(function, kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}
} // namespace

// The parameters are unnamed because none is used: pointers are not checked, and outputs keep what
// the caller had in them.
DMResult ZephanCommand::reserved0(void*, void*) { return unsupported(ZEPHAN_NAME("reserved0")); }
DMResult ZephanCommand::reserved1(void*, void*) { return unsupported(ZEPHAN_NAME("reserved1")); }
DMResult ZephanCommand::reserved2(void*) { return unsupported(ZEPHAN_NAME("reserved2")); }
DMResult ZephanCommand::reserved3(void*) { return unsupported(ZEPHAN_NAME("reserved3")); }
DMResult ZephanCommand::reserved4(void*) { return unsupported(ZEPHAN_NAME("reserved4")); }
DMResult ZephanCommand::reserved5(void*) { return unsupported(ZEPHAN_NAME("reserved5")); }
DMResult ZephanCommand::reserved6(void*) { return unsupported(ZEPHAN_NAME("reserved6")); }
DMResult ZephanCommand::reserved7(void*) { return unsupported(ZEPHAN_NAME("reserved7")); }
// The language can be read with getLanguage but not changed.
DMResult ZephanCommand::setLanguage(uint16_t) { return unsupported(ZEPHAN_NAME("setLanguage")); }
DMResult ZephanCommand::reserved10(void*) { return unsupported(ZEPHAN_NAME("reserved10")); }
DMResult ZephanCommand::reserved11(void*) { return unsupported(ZEPHAN_NAME("reserved11")); }
DMResult ZephanCommand::getCallerNameAnnouncement(bool*) { return unsupported(ZEPHAN_NAME("getCallerNameAnnouncement")); }
DMResult ZephanCommand::setCallerNameAnnouncement(bool) { return unsupported(ZEPHAN_NAME("setCallerNameAnnouncement")); }
// Neither the list nor the count is filled in, so callers must look at the result before using
// them.
DMResult ZephanCommand::getSupportedLanguages(uint16_t*, uint32_t*) { return unsupported(ZEPHAN_NAME("getSupportedLanguages")); }
DMResult ZephanCommand::reserved19(void*) { return unsupported(ZEPHAN_NAME("reserved19")); }
DMResult ZephanCommand::reserved20(void*) { return unsupported(ZEPHAN_NAME("reserved20")); }
DMResult ZephanCommand::getHeadsetConnectedState(bool*) { return unsupported(ZEPHAN_NAME("getHeadsetConnectedState")); }
DMResult ZephanCommand::getHTopSelector(uint32_t*) { return unsupported(ZEPHAN_NAME("getHTopSelector")); }
DMResult ZephanCommand::setHTopSelector(uint32_t) { return unsupported(ZEPHAN_NAME("setHTopSelector")); }
DMResult ZephanCommand::setAutoMuteCall(bool) { return unsupported(ZEPHAN_NAME("setAutoMuteCall")); }
DMResult ZephanCommand::getAutoMuteCall(bool*) { return unsupported(ZEPHAN_NAME("getAutoMuteCall")); }
DMResult ZephanCommand::reserved30(void*) { return unsupported(ZEPHAN_NAME("reserved30")); }
DMResult ZephanCommand::reserved31(void*) { return unsupported(ZEPHAN_NAME("reserved31")); }
DMResult ZephanCommand::reserved32(void*) { return unsupported(ZEPHAN_NAME("reserved32")); }
DMResult ZephanCommand::reserved33(void*) { return unsupported(ZEPHAN_NAME("reserved33")); }
DMResult ZephanCommand::getExtendedRangeModeEnabled(bool*) { return unsupported(ZEPHAN_NAME("getExtendedRangeModeEnabled")); }
DMResult ZephanCommand::setExtendedRangeModeEnabled(bool) { return unsupported(ZEPHAN_NAME("setExtendedRangeModeEnabled")); }
DMResult ZephanCommand::reserved36(void*, void*) { return unsupported(ZEPHAN_NAME("reserved36")); }
DMResult ZephanCommand::reserved37(void*, void*) { return unsupported(ZEPHAN_NAME("reserved37")); }
DMResult ZephanCommand::reserved38(void*, void*) { return unsupported(ZEPHAN_NAME("reserved38")); }
DMResult ZephanCommand::reserved39(void*, void*) { return unsupported(ZEPHAN_NAME("reserved39")); }
DMResult ZephanCommand::setVibrateOnRing(bool) { return unsupported(ZEPHAN_NAME("setVibrateOnRing")); }
DMResult ZephanCommand::getVibrateOnRing(bool*) { return unsupported(ZEPHAN_NAME("getVibrateOnRing")); }
DMResult ZephanCommand::setVibrateOnCharge(bool) { return unsupported(ZEPHAN_NAME("setVibrateOnCharge")); }
DMResult ZephanCommand::getVibrateOnCharge(bool*) { return unsupported(ZEPHAN_NAME("getVibrateOnCharge")); }
// To support one of these settings, replace the helper call with a DM_xcptnet body like those
// above, null check included for a getter.
DMResult ZephanCommand::setANCTimeout(uint8_t) { return unsupported(ZEPHAN_NAME("setANCTimeout")); }
DMResult ZephanCommand::getANCTimeout(uint32_t*) { return unsupported(ZEPHAN_NAME("getANCTimeout")); }

} // namespace KRVDeviceCore
