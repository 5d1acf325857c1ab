// The switches, the settings packed into value usage 0xAA, the volume-control
// orientation and the restore of the default settings on the newer command.
// Each keeps the usage-or-Wirepath rule: test the usage in the attributes, use
// the report when it is there, else ask the Wirepath engine. One table row per
// switch and per packed field drives one body each.
//
// On the HID path a switch is written as a value usage, 1 for on and 2 for off.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/newer_command_usages.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

#include <sstream>

namespace KRVDeviceCore {

using namespace newerusage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedResult;
using WS = WPDeviceSettings;

namespace hostcommand {

// How a switch's getter reads its feature usage.
enum class SwitchRead {
    Button,       // the button's state
    ValueNonZero, // a value, on when not 0
    ValueOneZero, // a value: 0 off, 1 on, anything else leaves the flag off
};

struct SwitchRow {
    const char* getName;
    const char* setName; // null: no setter
    uint16_t usage;
    SwitchRead read;
    // Null getter path: the getter answers 1 without asking Wirepath.
    DMResult (WS::*wirepathGet)(bool*);
    DMResult (WS::*wirepathSet)(bool);
};

// One field of the packed usage 0xAA: (value >> shift) & mask, written as
// (value & keep) | (field << shift) | 0x80.
struct PackedFieldRow {
    const char* getName;
    const char* setName;
    int32_t feature;      // the getter's isSupported number
    uint32_t shift;
    uint32_t mask;
    uint32_t keep;
    uint32_t largest;     // the largest value a setter takes (larger: 3)
    bool hasDefault;
    uint32_t getDefault;
    int32_t setterFeature; // the setter's isSupported number; 0: period rule
    bool wirepathSetter;   // false: no Wirepath path for the setter (5)
    // The Wirepath operations, either the flag or the number pair.
    DMResult (WS::*flagGet)(bool*);
    DMResult (WS::*flagSet)(bool);
    DMResult (WS::*numberGet)(uint32_t*);
    DMResult (WS::*numberSet)(uint32_t);
};

} // namespace hostcommand

namespace {

using hostcommand::PackedFieldRow;
using hostcommand::SwitchRead;
using hostcommand::SwitchRow;

constexpr uint16_t kPacked = 0xAA;
constexpr uint16_t kOrientation = 0x56;
constexpr uint16_t kRestoreDefaults = 0x7F;
constexpr uint32_t kPackedWriteBit = 0x80;
constexpr uint32_t kLargestTwaPeriod = 4; // periods 5 to 7 read from the device are refused

enum SwitchIndex { kOTA, kDocksense, kDECT, kBTInterface, kBTAutoConnect, kACLPolling, kBTVoiceCommand, kA2DP };

#define KRV_SWITCH(name, usage, read, wpGet, wpSet)                                                           \
    SwitchRow { KRV_HOST_COMMAND2_NAME("get" #name), KRV_HOST_COMMAND2_NAME("set" #name), usage, read, wpGet, wpSet }

// clang-format off
const SwitchRow kSwitches[] = {
    KRV_SWITCH(OTAEnabled,            0xA4, SwitchRead::Button,       nullptr,                       &WS::setOTAEnabled),
    KRV_SWITCH(DocksenseEnabled,      0xA2, SwitchRead::ValueNonZero, &WS::getDocksenseEnabled,      &WS::setDocksenseEnabled),
    SwitchRow{KRV_HOST_COMMAND2_NAME("getDECTMode"), nullptr, 0xD6, SwitchRead::Button, &WS::getDECTMode, nullptr},
    KRV_SWITCH(BTInterfaceEnabled,    0xCB, SwitchRead::ValueOneZero, &WS::getBTInterfaceEnabled,    &WS::setBTInterfaceEnabled),
    KRV_SWITCH(BTAutoConnectEnabled,  0xCC, SwitchRead::Button,       &WS::getBTAutoConnectEnabled,  &WS::setBTAutoConnectEnabled),
    KRV_SWITCH(ACLPollingEnabled,     0xC8, SwitchRead::Button,       &WS::getACLPollingEnabled,     &WS::setACLPollingEnabled),
    KRV_SWITCH(BTVoiceCommandEnabled, 0xCD, SwitchRead::Button,       &WS::getBTVoiceCommandEnabled, &WS::setBTVoiceCommandEnabled),
    KRV_SWITCH(A2DPEnabled,           0x41, SwitchRead::Button,       &WS::getA2DPEnabled,           &WS::setA2DPEnabled),
};

enum PackedIndex { kAntiStartle, kG616, kAudioLimit, kTWAPeriod };

const PackedFieldRow kPackedFields[] = {
    // names                                   get feature, shift, mask, keep, largest, default, set feature, Wirepath setter
    {KRV_HOST_COMMAND2_NAME("getAntiStartleEnabled"), KRV_HOST_COMMAND2_NAME("setAntiStartleEnabled"),
     1, 0, 1, 0xFFFFFFFEu, 1, false, 0, 1, true,
     &WS::getAntiStartleEnabled, &WS::setAntiStartleEnabled, nullptr, nullptr},
    {KRV_HOST_COMMAND2_NAME("getG616Enabled"), KRV_HOST_COMMAND2_NAME("setG616Enabled"),
     2, 1, 1, 0xFFFFFFFDu, 1, false, 0, 2, false,
     &WS::getG616Enabled, nullptr, nullptr, nullptr},
    {KRV_HOST_COMMAND2_NAME("getAudioLimit"), KRV_HOST_COMMAND2_NAME("setAudioLimit"),
     3, 2, 3, 0xF3u, 3, true, 0, 3, true,
     nullptr, nullptr, &WS::getAudioLimit, &WS::setAudioLimit},
    {KRV_HOST_COMMAND2_NAME("getTWAPeriod"), KRV_HOST_COMMAND2_NAME("setTWAPeriod"),
     12, 4, 7, 0x0Fu, 7, true, 4, 0, true,
     nullptr, nullptr, &WS::getTWAPeriod, &WS::setTWAPeriod},
};
// clang-format on

#undef KRV_SWITCH

// The headset types whose orientation is read over HID (0x88 to 0x8B included).
bool readsOrientationOverHid(uint32_t type)
{
    return (type >= 8 && type <= 11) || (type >= 13 && type <= 17) || (type >= 136 && type <= 139);
}

} // namespace

// --- switches ---

DMResult BaseHostCommand2::getSwitch(const hostcommand::SwitchRow& row, bool* enabled)
{
    return tracedResult(row.getName, [&] {
        if (!enabled)
            return DM_RESULT_INVALID_ARGUMENT;
        *enabled = false;
        if (!m_attributes) {
            logAttributesNotInitialized(row.getName);
            return DM_RESULT_ERROR;
        }
        const bool present =
            row.read == SwitchRead::Button ? hasButton(row.usage, kFeature) : hasValue(row.usage, kFeature);
        if (!present)
            return row.wirepathGet ? (m_wpSettings.*row.wirepathGet)(enabled) : DM_RESULT_ERROR;
        if (row.read == SwitchRead::Button)
            return getFeatureUsage(kPage, row.usage, enabled);
        int32_t value = 0;
        const DMResult result = getFeatureValue(kPage, row.usage, &value);
        if (result != DM_RESULT_SUCCESS)
            return result;
        *enabled = row.read == SwitchRead::ValueNonZero ? value != 0 : value == 1;
        return DM_RESULT_SUCCESS;
    });
}

DMResult BaseHostCommand2::setSwitch(const hostcommand::SwitchRow& row, bool enabled)
{
    return tracedResult(row.setName, [&] {
        if (!m_attributes) {
            logAttributesNotInitialized(row.setName);
            return DM_RESULT_ERROR;
        }
        if (!hasValue(row.usage, kOutput))
            return (m_wpSettings.*row.wirepathSet)(enabled);
        return setOutputValue(kPage, row.usage, enabled ? 1 : 2);
    });
}

#define KRV_SWITCH_BODIES(name, index)                                                                            \
    DMResult BaseHostCommand2::get##name(bool* enabled) { return getSwitch(kSwitches[index], enabled); }          \
    DMResult BaseHostCommand2::set##name(bool enabled) { return setSwitch(kSwitches[index], enabled); }

KRV_SWITCH_BODIES(OTAEnabled, kOTA)
KRV_SWITCH_BODIES(DocksenseEnabled, kDocksense)
KRV_SWITCH_BODIES(BTInterfaceEnabled, kBTInterface)
KRV_SWITCH_BODIES(BTAutoConnectEnabled, kBTAutoConnect)
KRV_SWITCH_BODIES(ACLPollingEnabled, kACLPolling)
KRV_SWITCH_BODIES(BTVoiceCommandEnabled, kBTVoiceCommand)
KRV_SWITCH_BODIES(A2DPEnabled, kA2DP)

#undef KRV_SWITCH_BODIES

DMResult BaseHostCommand2::getDECTMode(bool* enabled) { return getSwitch(kSwitches[kDECT], enabled); }

// --- the packed usage 0xAA ---

DMResult BaseHostCommand2::getPackedField(const hostcommand::PackedFieldRow& row, uint32_t* value)
{
    return tracedResult(row.getName, [&] {
        if (!value)
            return DM_RESULT_INVALID_ARGUMENT;
        if (row.hasDefault)
            *value = row.getDefault;
        if (!isSupported(row.feature) || !m_attributes)
            return DM_RESULT_NOT_SUPPORTED;
        if (!hasValue(kPacked, kFeature)) {
            if (row.numberGet)
                return (m_wpSettings.*row.numberGet)(value);
            bool flag = *value != 0;
            const DMResult result = (m_wpSettings.*row.flagGet)(&flag);
            *value = flag ? 1 : 0;
            return result;
        }
        int32_t read = 0;
        const DMResult result = getFeatureValue(kPage, kPacked, &read);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const uint32_t field = (static_cast<uint32_t>(read) >> row.shift) & row.mask;
        if (&row == &kPackedFields[kTWAPeriod] && field > kLargestTwaPeriod) {
            std::ostringstream message;
            message << "Unsupported value: " << field << " for TWA period received from device";
            LogWriter_debugStream(message, row.getName, kLoggerDeviceManager);
            return DM_RESULT_ERROR;
        }
        *value = field;
        return DM_RESULT_SUCCESS;
    });
}

DMResult BaseHostCommand2::setPackedField(const hostcommand::PackedFieldRow& row, uint32_t value)
{
    return tracedResult(row.setName, [&] {
        if (row.setterFeature != 0 ? !isSupported(row.setterFeature) : value == 0)
            return DM_RESULT_NOT_SUPPORTED;
        // A value wider than its field would spill into its neighbours.
        if (value > row.largest)
            return DM_RESULT_INVALID_ARGUMENT;
        if (!m_attributes)
            return DM_RESULT_NOT_SUPPORTED;
        if (!hasValue(kPacked, kFeature) || !hasValue(kPacked, kOutput)) {
            if (!row.wirepathSetter)
                return DM_RESULT_NOT_SUPPORTED;
            return row.numberSet ? (m_wpSettings.*row.numberSet)(value) : (m_wpSettings.*row.flagSet)(value != 0);
        }
        int32_t read = 0;
        const DMResult result = getFeatureValue(kPage, kPacked, &read);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const uint32_t composed =
            (static_cast<uint32_t>(read) & row.keep) | (value << row.shift) | kPackedWriteBit;
        return setOutputValue(kPage, kPacked, static_cast<int32_t>(composed));
    });
}

DMResult BaseHostCommand2::getAntiStartleEnabled(bool* enabled)
{
    if (!enabled)
        return DM_RESULT_INVALID_ARGUMENT;
    uint32_t value = *enabled ? 1 : 0;
    const DMResult result = getPackedField(kPackedFields[kAntiStartle], &value);
    *enabled = value != 0;
    return result;
}
DMResult BaseHostCommand2::setAntiStartleEnabled(bool enabled)
{
    return setPackedField(kPackedFields[kAntiStartle], enabled ? 1 : 0);
}
DMResult BaseHostCommand2::getG616Enabled(bool* enabled)
{
    if (!enabled)
        return DM_RESULT_INVALID_ARGUMENT;
    uint32_t value = *enabled ? 1 : 0;
    const DMResult result = getPackedField(kPackedFields[kG616], &value);
    *enabled = value != 0;
    return result;
}
DMResult BaseHostCommand2::setG616Enabled(bool enabled) { return setPackedField(kPackedFields[kG616], enabled ? 1 : 0); }
DMResult BaseHostCommand2::getAudioLimit(uint32_t* value) { return getPackedField(kPackedFields[kAudioLimit], value); }
DMResult BaseHostCommand2::setAudioLimit(uint32_t value) { return setPackedField(kPackedFields[kAudioLimit], value); }
DMResult BaseHostCommand2::getTWAPeriod(uint32_t* value) { return getPackedField(kPackedFields[kTWAPeriod], value); }
DMResult BaseHostCommand2::setTWAPeriod(uint32_t value) { return setPackedField(kPackedFields[kTWAPeriod], value); }

// --- orientation and defaults ---

DMResult BaseHostCommand2::getVolumeControlOrientation(uint32_t* value)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("getVolumeControlOrientation"), [&] {
        if (!value)
            return DM_RESULT_INVALID_ARGUMENT;
        *value = 0;
        if (!m_attributes)
            return DM_RESULT_NOT_SUPPORTED;
        if (!hasButton(kOrientation, kFeature))
            return m_wpSettings.getVolumeControlOrientation(value);
        uint32_t type = 0;
        const DMResult typed = getHeadsetType(&type);
        if (typed != DM_RESULT_SUCCESS)
            return typed;
        if (!readsOrientationOverHid(type))
            return DM_RESULT_NOT_SUPPORTED;
        bool set = false;
        const DMResult result = getFeatureUsage(kPage, kOrientation, &set);
        if (result != DM_RESULT_SUCCESS)
            return result;
        *value = set ? 4 : 3;
        return DM_RESULT_SUCCESS;
    });
}

DMResult BaseHostCommand2::setVolumeControlOrientation(uint32_t value)
{
    return tracedResult(KRV_HOST_COMMAND2_NAME("setVolumeControlOrientation"), [&] {
        if (!m_attributes)
            return DM_RESULT_NOT_SUPPORTED;
        if (!hasValue(kOrientation, kOutput))
            return m_wpSettings.setVolumeControlOrientation(value);
        switch (value) {
        case 4: return setOutputValue(kPage, kOrientation, 1);
        case 3: return setOutputValue(kPage, kOrientation, 2);
        default: return DM_RESULT_NOT_SUPPORTED;
        }
    });
}

DMResult BaseHostCommand2::restoreDefaultSettings()
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("restoreDefaultSettings");
    return tracedResult(kName, [&] {
        if (!m_attributes) {
            logAttributesNotInitialized(kName);
            return DM_RESULT_ERROR;
        }
        if (!hasButton(kRestoreDefaults, kOutput))
            return m_wpSettings.restoreDefaultSettings();
        const DMResult result = setOutputUsage(kPage, kRestoreDefaults, 1);
        // The button is a request, not a state: left set in the report entry,
        // every later write of that report would restore the defaults again.
        // Cleared in the entry without sending, and without a second lookup's lines.
        uint8_t reportId = 0;
        if (outputReportIdOf(m_attributes->getOutputCaps(), kPage, kRestoreDefaults, &reportId)) {
            m_outputReports.withEntry(reportId, [&](IDeviceUsage* entry) {
                if (entry)
                    entry->SetOutputUsage(reportId, kPage, kRestoreDefaults, 0);
            });
        }
        return result;
    });
}

} // namespace KRVDeviceCore
