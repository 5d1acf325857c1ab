// Advanced settings of the newer command (IAdvanceSettings and
// IAdvanceSettingsExt). Settings of its own follow one table row each: the
// getter tests and reads the feature report, the setter tests and writes the
// output report, and where the device lacks the usage the row says what to do
// (ask the Wirepath engine, or answer 5 or 1 without sending anything). The
// other operations are handed to the engine with their arguments unchanged.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/newer_command_usages.h"

namespace KRVDeviceCore {

using namespace newerusage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedResult;

namespace hostcommand {

// How a value read from the device becomes the caller's value.
enum class AdvancedRead {
    OneIsOn,        // 1: on; anything else: off
    NonZeroIsOn,    // any value but 0: on
    MuteTone,       // 1: 2, 2: 1, 3: 0; any other value leaves the caller's value
    ButtonOneTwo,   // button on: 1, off: 2
    ReminderPeriod, // the low 16 bits, 0x1F meaning 0
    Unchanged,
};

// How the caller's value is written to the device.
enum class AdvancedWrite {
    Switch,         // on 1, off 2
    MuteTone,       // 0: 3, 1: 2, 2: 1, anything else: 0
    ReminderPeriod, // 0 is written as 0x1F
    Unchanged,
};

// What an operation does when the device lacks its usage.
enum class AdvancedAbsent { Wirepath, NotSupported, Failure };

// One setting in the table. getAdvancedSetting and setAdvancedSetting take all that differs
// between settings from the row, so another setting of the same kind needs a row, an index and a
// typed pair, and no new control flow.
struct AdvancedRow {
    const char* getName;
    const char* setName;
    uint16_t usage;          // page 0xFFA2
    // Concerns the getter alone. The setter tests and writes an output value in both cases, so a
    // row with `true` here reads an on/off button yet may write a number such as 2.
    bool getterTestsButton;  // the getter reads a feature button, else a feature value
    AdvancedRead read;
    AdvancedWrite write;
    // The store comes before the attributes and the usage are tested, so a getter that fails
    // afterwards still leaves the default with the caller. Where this is false, a failed feature
    // read leaves the caller's value as it was.
    bool hasDefault;         // the getter stores `getDefault` first
    int32_t getDefault;
    AdvancedAbsent absent;
    // The engine's operation for a device without the usage; the caller's value unencoded.
    DMResult (*wirepathGet)(WPDeviceSettings&, int32_t*);
    // Both engine pointers are null in the rows whose `absent` is not Wirepath. The callers test
    // `absent` before they use them, so a row marked Wirepath must fill in both.
    DMResult (*wirepathSet)(WPDeviceSettings&, int32_t);
};

} // namespace hostcommand

namespace {

using hostcommand::AdvancedAbsent;
using hostcommand::AdvancedRead;
using hostcommand::AdvancedRow;
using hostcommand::AdvancedWrite;

// The engine's bool operations seen through the row's integer value.
template <DMResult (WPDeviceSettings::*Get)(bool*)>
DMResult wirepathBoolGet(WPDeviceSettings& engine, int32_t* value)
{
    // The flag starts from the row's value, so an engine operation that stores nothing leaves that
    // value in place, normalised to 0 or 1.
    bool flag = *value != 0;
    // The result is held back until the flag has been copied out, so whatever the engine stored
    // reaches the caller on failure too.
    const DMResult result = (engine.*Get)(&flag);
    *value = flag ? 1 : 0;
    return result;
}

template <DMResult (WPDeviceSettings::*Set)(bool)>
DMResult wirepathBoolSet(WPDeviceSettings& engine, int32_t value)
{
    // Any value but 0 counts as on; the bool setters pass only 0 or 1.
    return (engine.*Set)(value != 0);
}

DMResult wirepathMuteToneGet(WPDeviceSettings& engine, int32_t* value)
{
    // The engine writes straight into the caller's integer. Viewing an int32_t as a uint32_t is
    // allowed by the aliasing rules, since the two differ only in sign, and no bits are changed.
    return static_cast<IWPSettings&>(engine).getMuteTone(reinterpret_cast<uint32_t*>(value));
}

DMResult wirepathMuteToneSet(WPDeviceSettings& engine, int32_t value)
{
    // A negative value is converted modulo 2^32, so -1 reaches the engine as 0xFFFFFFFF.
    return static_cast<IWPSettings&>(engine).setMuteTone(static_cast<uint32_t>(value));
}

DMResult wirepathVolumeToneGet(WPDeviceSettings& engine, int32_t* value)
{
    return engine.getVolumeToneX(reinterpret_cast<uint32_t*>(value));
}

DMResult wirepathVolumeToneSet(WPDeviceSettings& engine, int32_t value)
{
    // Only the low 8 bits reach the engine: 2 stays 2, but 0x102 also arrives as 2. The HID path
    // has no such cast.
    return engine.setVolumeToneX(static_cast<uint8_t>(value));
}

// Expands to two initialisers, the getter's name and then the setter's, which fill the first two
// fields of a row. The operation's name is therefore written once per row.
#define KRV_ADVANCED_NAMES(name) KRV_HOST_COMMAND2_NAME("get" #name), KRV_HOST_COMMAND2_NAME("set" #name)

// Positions in kAdvancedRows. The order here must match the order of the rows exactly: nothing
// checks it, and a row inserted in only one of the two places would make the typed operations use
// a neighbour's usage.
enum AdvancedIndex {
    kAdvDialTone, kAdvAudioSensing, kAdvMuteTone, kAdvVolumeTone, kAdvMuteReminderInterval, kAdvMultiBandExpander, kAdvDECTDensity,
    kAdvNoiseBlock, kAdvVOIPRxToPSTNMix, kAdvVOIPSoftMute, kAdvVOIPAudioToPSTNMix,
};

// Short names that keep the table rows readable.
constexpr auto kAbsentWirepath = AdvancedAbsent::Wirepath;
constexpr auto kAbsentNotSupported = AdvancedAbsent::NotSupported;
constexpr auto kAbsentFailure = AdvancedAbsent::Failure;

// clang-format off
const AdvancedRow kAdvancedRows[] = {
    //                                       usage button read                         write                          default   absent
    {KRV_ADVANCED_NAMES(DialTone),           0xE2, false, AdvancedRead::OneIsOn,        AdvancedWrite::Switch,         true,  0, kAbsentWirepath,
        wirepathBoolGet<&WPDeviceSettings::getDialTone>, wirepathBoolSet<&WPDeviceSettings::setDialTone>},
    {KRV_ADVANCED_NAMES(AudioSensing),       0xE0, false, AdvancedRead::NonZeroIsOn,    AdvancedWrite::Switch,         true,  0, kAbsentWirepath,
        wirepathBoolGet<&WPDeviceSettings::getAudioSensing>, wirepathBoolSet<&WPDeviceSettings::setAudioSensing>},
    {KRV_ADVANCED_NAMES(MuteTone),           0x4E, false, AdvancedRead::MuteTone,       AdvancedWrite::MuteTone,       false, 0, kAbsentWirepath,
        wirepathMuteToneGet, wirepathMuteToneSet},
    {KRV_ADVANCED_NAMES(VolumeTone),         0x69, true,  AdvancedRead::ButtonOneTwo,   AdvancedWrite::Unchanged,      true,  0, kAbsentWirepath,
        wirepathVolumeToneGet, wirepathVolumeToneSet},
    {KRV_ADVANCED_NAMES(MuteReminderInterval), 0x4F, false, AdvancedRead::ReminderPeriod, AdvancedWrite::ReminderPeriod, false, 0, kAbsentNotSupported, nullptr, nullptr},
    {KRV_ADVANCED_NAMES(MultiBandExpander),  0x53, false, AdvancedRead::Unchanged,      AdvancedWrite::Unchanged,      false, 0, kAbsentNotSupported, nullptr, nullptr},
    {KRV_ADVANCED_NAMES(DECTDensity),        0x5E, false, AdvancedRead::Unchanged,      AdvancedWrite::Unchanged,      false, 0, kAbsentNotSupported, nullptr, nullptr},
    {KRV_ADVANCED_NAMES(NoiseBlock),         0x87, true,  AdvancedRead::Unchanged,      AdvancedWrite::Switch,         true,  0, kAbsentNotSupported, nullptr, nullptr},
    {KRV_ADVANCED_NAMES(VOIPRxToPSTNMix),    0x55, true,  AdvancedRead::Unchanged,      AdvancedWrite::Switch,         false, 0, kAbsentFailure, nullptr, nullptr},
    {KRV_ADVANCED_NAMES(VOIPSoftMute),       0x38, true,  AdvancedRead::Unchanged,      AdvancedWrite::Switch,         false, 0, kAbsentFailure, nullptr, nullptr},
    {KRV_ADVANCED_NAMES(VOIPAudioToPSTNMix), 0x51, true,  AdvancedRead::Unchanged,      AdvancedWrite::Switch,         false, 0, kAbsentFailure, nullptr, nullptr},
};
// clang-format on

#undef KRV_ADVANCED_NAMES

// The caller's value from the device's; false when the caller's value stays.
bool decodeAdvanced(AdvancedRead read, int32_t device, int32_t& caller)
{
    switch (read) {
    case AdvancedRead::OneIsOn: caller = device == 1 ? 1 : 0; return true;
    case AdvancedRead::NonZeroIsOn: caller = device != 0 ? 1 : 0; return true;
    case AdvancedRead::MuteTone:
        // Only 1 to 3 have a meaning for the caller. Without this test a device value of 0 would
        // come out as 3 and a 4 as -1.
        if (device < 1 || device > 3)
            return false;
        caller = 3 - device;
        return true;
    case AdvancedRead::ButtonOneTwo: caller = device != 0 ? 1 : 2; return true;
    case AdvancedRead::ReminderPeriod: {
        // The upper half is dropped before the comparison, so 0x12345 gives 0x2345, and the result
        // fits the uint16_t that getMuteReminderInterval hands back.
        const int32_t low = device & 0xFFFF;
        caller = low == 0x1F ? 0 : low;
        return true;
    }
    case AdvancedRead::Unchanged: caller = device; return true;
    }
    // Reached only for a value outside the enumeration. The switch has no default label, so
    // compilers that check enum switches can point out an enumerator without a case.
    return false;
}

// Used for the output report only; the engine's setters receive the caller's value without this
// step.
int32_t encodeAdvanced(AdvancedWrite write, int32_t caller)
{
    switch (write) {
    case AdvancedWrite::Switch: return caller != 0 ? 1 : 2;
    // The range test covers negative values as well: 0, 1 and 2 become 3, 2 and 1, the mirror of
    // the decoding, while 7 or -1 is sent as 0.
    case AdvancedWrite::MuteTone: return caller >= 0 && caller <= 2 ? 3 - caller : 0;
    case AdvancedWrite::ReminderPeriod: return caller == 0 ? 0x1F : caller;
    case AdvancedWrite::Unchanged: return caller;
    }
    return caller;
}

DMResult advancedAbsentResult(AdvancedAbsent absent)
{
    // Both callers deal with Wirepath rows first, so what is left here is NotSupported or Failure.
    return absent == AdvancedAbsent::NotSupported ? DM_RESULT_NOT_SUPPORTED : DM_RESULT_ERROR;
}

} // namespace

// The order of the steps is the contract: null pointer, default, attributes, presence of the
// usage, read, decode. Each early return leaves the caller's variable as the steps before it made
// it.
DMResult BaseHostCommand2::getAdvancedSetting(const hostcommand::AdvancedRow& row, int32_t* value)
{
    return tracedResult(row.getName, [&] {
        // Must come first, because the default below is written through the pointer.
        if (!value)
            return DM_RESULT_INVALID_ARGUMENT;
        if (row.hasDefault)
            *value = row.getDefault;
        if (!m_attributes) {
            logAttributesNotInitialized(row.getName);
            return DM_RESULT_ERROR;
        }
        // The presence test and the read further down have to use the same kind, button or value,
        // which is why both depend on the same field of the row.
        const bool present =
            row.getterTestsButton ? hasButton(row.usage, kFeature) : hasValue(row.usage, kFeature);
        if (!present) {
            // The engine gets the caller's pointer with the default already stored, if the row has
            // one.
            if (row.absent == AdvancedAbsent::Wirepath)
                return row.wirepathGet(m_wpSettings, value);
            return advancedAbsentResult(row.absent);
        }
        // The device's value goes into a local first, so a failed read cannot disturb the default
        // or the caller's value.
        int32_t read = 0;
        DMResult result = DM_RESULT_SUCCESS;
        if (row.getterTestsButton) {
            bool on = false;
            result = getFeatureUsage(kPage, row.usage, &on);
            read = on ? 1 : 0;
        } else {
            result = getFeatureValue(kPage, row.usage, &read);
        }
        if (result != DM_RESULT_SUCCESS)
            return result;
        // The returned bool is ignored on purpose of the table: a mute tone outside 1 to 3 leaves
        // the caller's value and still counts as a successful read.
        decodeAdvanced(row.read, read, *value);
        return DM_RESULT_SUCCESS;
    });
}

// Follows the getter's order, but tests the output report, so a device may accept a setting that
// it does not let the command read.
DMResult BaseHostCommand2::setAdvancedSetting(const hostcommand::AdvancedRow& row, int32_t value)
{
    return tracedResult(row.setName, [&] {
        // Precedes the Wirepath fallback as well: without attributes nothing is passed to the
        // engine, even for the rows that could use it.
        if (!m_attributes) {
            logAttributesNotInitialized(row.setName);
            return DM_RESULT_ERROR;
        }
        // The encoding belongs to this branch alone. Switching dial tone off, for example, sends 2
        // here but passes 0 to the row's engine function below.
        if (hasValue(row.usage, kOutput))
            return setOutputValue(kPage, row.usage, encodeAdvanced(row.write, value));
        if (row.absent == AdvancedAbsent::Wirepath)
            return row.wirepathSet(m_wpSettings, value);
        return advancedAbsentResult(row.absent);
    });
}

// The typed operations over the rows' integer value.
#define KRV_ADVANCED_BOOL(name)                                                                              \
    DMResult BaseHostCommand2::get##name(bool* enabled)                                                     \
    {                                                                                                       \
        if (!enabled)                                                                                       \
            return getAdvancedSetting(kAdvancedRows[kAdv##name], nullptr);                                     \
        int32_t value = *enabled ? 1 : 0;                                                                   \
        const DMResult result = getAdvancedSetting(kAdvancedRows[kAdv##name], &value);                         \
        *enabled = value != 0;                                                                              \
        return result;                                                                                      \
    }                                                                                                       \
    DMResult BaseHostCommand2::set##name(bool enabled) { return setAdvancedSetting(kAdvancedRows[kAdv##name], enabled ? 1 : 0); }

// The pointer is passed on as it is, so a null one is answered by getAdvancedSetting with the
// invalid-argument result.
#define KRV_ADVANCED_INT(name)                                                                               \
    DMResult BaseHostCommand2::get##name(int32_t* value) { return getAdvancedSetting(kAdvancedRows[kAdv##name], value); } \
    DMResult BaseHostCommand2::set##name(int32_t value) { return setAdvancedSetting(kAdvancedRows[kAdv##name], value); }

// Each line defines one getter and one setter. MuteReminderInterval is not among them because its
// type is uint16_t; it is written out below.
KRV_ADVANCED_BOOL(DialTone)
KRV_ADVANCED_BOOL(AudioSensing)
KRV_ADVANCED_INT(MuteTone)
KRV_ADVANCED_INT(VolumeTone)
KRV_ADVANCED_INT(MultiBandExpander)
KRV_ADVANCED_INT(DECTDensity)
KRV_ADVANCED_BOOL(NoiseBlock)
KRV_ADVANCED_BOOL(VOIPRxToPSTNMix)
KRV_ADVANCED_BOOL(VOIPSoftMute)
KRV_ADVANCED_BOOL(VOIPAudioToPSTNMix)

#undef KRV_ADVANCED_BOOL
#undef KRV_ADVANCED_INT

DMResult BaseHostCommand2::getMuteReminderInterval(uint16_t* interval)
{
    // There is no value to copy in or out, but the call is still made so that the null pointer is
    // answered and traced in the same place as for the other settings.
    if (!interval)
        return getAdvancedSetting(kAdvancedRows[kAdvMuteReminderInterval], nullptr);
    // Starts from the caller's value because this row has no default: when the usage is missing or
    // the read fails, the same number is copied back unchanged.
    int32_t value = *interval;
    const DMResult result = getAdvancedSetting(kAdvancedRows[kAdvMuteReminderInterval], &value);
    *interval = static_cast<uint16_t>(value);
    return result;
}

DMResult BaseHostCommand2::setMuteReminderInterval(uint16_t interval)
{
    // Widening from uint16_t cannot give a negative number, so the encoding sees 0 to 0xFFFF, and
    // only 0 is replaced.
    return setAdvancedSetting(kAdvancedRows[kAdvMuteReminderInterval], interval);
}

// Handed to the engine with the caller's arguments unchanged: no trace line
// and no barrier here, the engine's operations have their own.
// (operation, parameters, engine operation, arguments)
#define KRV_ADVANCED_FORWARDERS(X)                                                                 \
    X(getDialToneActive, (bool* active), getDialToneActive, (active))                              \
    X(getAnswerOnDon, (bool* enabled), getAnswerOnDon, (enabled))                                  \
    X(setAnswerOnDon, (bool enabled), setAnswerOnDon, (enabled))                                   \
    X(getAutoTransfer, (uint32_t* value), getAutoTransfer, (value))                                \
    X(setAutoTransfer, (uint32_t value), setAutoTransfer, (value))                                 \
    X(getAutoDisconnect, (uint32_t* value), getAutoDisconnect, (value))                            \
    X(setAutoDisconnect, (uint32_t value), setAutoDisconnect, (value))                             \
    X(getAutoReject, (uint32_t* value), getAutoReject, (value))                                    \
    X(setAutoReject, (uint32_t value), setAutoReject, (value))                                     \
    X(getLockHookswitch, (uint32_t* value), getLockHookswitch, (value))                            \
    X(setLockHookswitch, (uint32_t value), setLockHookswitch, (value))                             \
    X(getAutoPause, (uint32_t* value), getAutoPause, (value))                                      \
    X(setAutoPause, (uint32_t value), setAutoPause, (value))                                       \
    X(getVoicePrompt, (uint32_t* value), getVoicePrompt, (value))                                  \
    X(setVoicePrompt, (uint32_t value), setVoicePrompt, (value))                                   \
    X(getMuteToneType, (uint32_t* value), getMuteToneType, (value))                                \
    X(setMuteToneType, (uint32_t value), setMuteToneType, (static_cast<uint8_t>(value)))           \
    X(getActiveCallAudioOnDoff, (uint32_t* value), getActiveCallAudioOnDoffX, (value))             \
    X(setActiveCallAudioOnDoff, (uint32_t value), setActiveCallAudioOnDoffX, (static_cast<uint8_t>(value))) \
    X(getSidetoneVolume, (uint32_t* value), getSidetoneVolumeX, (value))                           \
    X(setSidetoneVolume, (uint32_t value), setSidetoneVolumeX, (static_cast<uint8_t>(value)))

// `parameters` and `arguments` bring their own parentheses from the list, so they are pasted
// directly after the names.
#define KRV_FORWARD(operation, parameters, target, arguments) \
    DMResult BaseHostCommand2::operation parameters { return m_wpSettings.target arguments; }

// Defines one member function per list entry. Three setters, for mute tone type, active call audio
// and sidetone volume, narrow to 8 bits in their argument column, so 0x103 would reach the engine
// as 3.
KRV_ADVANCED_FORWARDERS(KRV_FORWARD)

#undef KRV_FORWARD
#undef KRV_ADVANCED_FORWARDERS

} // namespace KRVDeviceCore
