// The value settings of the newer command: one table row per setting drives
// both bodies. A getter reads the feature value usage when the device has it,
// else asks the Wirepath engine; a setter writes the output value usage when
// the device has it, else asks the engine. The test is made on every call.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/newer_command_usages.h"

namespace KRVDeviceCore {

using namespace newerusage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedResult;

namespace hostcommand {

// What the Wirepath path of a setter hands the engine.
enum class WirepathSet {
    CallersValue,
    ZeroAsOne, // the caller's value, 1 for 0
    None,      // no Wirepath path: 1, nothing sent
};

struct ValueSettingRow {
    const char* getName;
    const char* setName;
    uint16_t usage;       // value usage of page 0xFFA2, feature for the getter, output for the setter
    uint32_t getDefault;  // what the getter reports unless it read a value
    int32_t getAdjust;    // added to the value read over HID
    int32_t setAdjust;    // added to the value written over HID
    bool toneControl;     // over HID: 9, the value is neither reported nor written
    WirepathSet wirepathSet;
    DMResult (WPDeviceSettings::*wirepathGet)(uint32_t*);
    DMResult (WPDeviceSettings::*wirepathSet_)(uint32_t);
};

} // namespace hostcommand

namespace {

using hostcommand::ValueSettingRow;
using hostcommand::WirepathSet;
using WS = WPDeviceSettings;

// The device counts most settings from 1, the caller from 0.
#define KRV_VALUE_SETTING(name, usage, dflt, getAdj, setAdj, tone, wpSet)                                      \
    ValueSettingRow                                                                                            \
    {                                                                                                          \
        KRV_HOST_COMMAND2_NAME("get" #name), KRV_HOST_COMMAND2_NAME("set" #name), usage, dflt, getAdj, setAdj, \
            tone, wpSet, &WS::get##name, &WS::set##name                                                        \
    }

enum Row {
    kVOIPRing, kVOIPBandwidth, kVOIPRingVolume, kVOIPToneControl,
    kPSTNRing, kPSTNBandwidth, kPSTNRingVolume, kPSTNToneControl,
    kMobileRing, kMobileBandwidth, kMobileRingVolume,
    kMuteTone, kToneVolume, kMuteToneVolume, kActiveCallRing, kPowerMode, kPhoneLine,
};

// clang-format off
const ValueSettingRow kValueSettings[] = {
    KRV_VALUE_SETTING(VOIPRing,          0xE4, 0, -1, +1, false, WirepathSet::CallersValue),
    KRV_VALUE_SETTING(VOIPBandwidth,     0x59, 1,  0,  0, false, WirepathSet::None),
    KRV_VALUE_SETTING(VOIPRingVolume,    0x93, 0, -1, +1, false, WirepathSet::CallersValue),
    KRV_VALUE_SETTING(VOIPToneControl,   0xA8, 3,  0,  0, true,  WirepathSet::CallersValue),
    KRV_VALUE_SETTING(PSTNRing,          0xE3, 0, -1, +1, false, WirepathSet::CallersValue),
    KRV_VALUE_SETTING(PSTNBandwidth,     0x58, 1,  0,  0, false, WirepathSet::ZeroAsOne),
    KRV_VALUE_SETTING(PSTNRingVolume,    0x92, 0, -1, +1, false, WirepathSet::CallersValue),
    KRV_VALUE_SETTING(PSTNToneControl,   0xA7, 3,  0,  0, true,  WirepathSet::CallersValue),
    KRV_VALUE_SETTING(MobileRing,        0xE5, 0, -1, +1, false, WirepathSet::CallersValue),
    KRV_VALUE_SETTING(MobileBandwidth,   0x5A, 1,  0,  0, false, WirepathSet::ZeroAsOne),
    KRV_VALUE_SETTING(MobileRingVolume,  0x99, 0, -1, +1, false, WirepathSet::CallersValue),
    KRV_VALUE_SETTING(MuteTone,          0xE6, 0, -1, +1, false, WirepathSet::CallersValue),
    KRV_VALUE_SETTING(ToneVolume,        0x91, 0, -1, +1, false, WirepathSet::CallersValue),
    KRV_VALUE_SETTING(MuteToneVolume,    0x94, 0, -1, +1, false, WirepathSet::CallersValue),
    KRV_VALUE_SETTING(ActiveCallRing,    0x9F, 0, -1, +1, false, WirepathSet::CallersValue),
    KRV_VALUE_SETTING(PowerMode,         0xA6, 0, -1, +1, false, WirepathSet::CallersValue),
    KRV_VALUE_SETTING(PhoneLine,         0xC3, 3, -1, +1, false, WirepathSet::CallersValue),
};
// clang-format on

#undef KRV_VALUE_SETTING

constexpr DMResult kToneControlOverHid = static_cast<DMResult>(9);

} // namespace

DMResult BaseHostCommand2::getValueSetting(const hostcommand::ValueSettingRow& row, uint32_t* value)
{
    return tracedResult(row.getName, [&] {
        if (!value)
            return DM_RESULT_INVALID_ARGUMENT;
        *value = row.getDefault;
        if (!m_attributes) {
            logAttributesNotInitialized(row.getName);
            return DM_RESULT_ERROR;
        }
        if (!hasValue(row.usage, kFeature))
            return (m_wpSettings.*row.wirepathGet)(value);
        int32_t read = 0;
        const DMResult result = getFeatureValue(kPage, row.usage, &read);
        if (result != DM_RESULT_SUCCESS)
            return result;
        if (row.toneControl)
            return kToneControlOverHid;
        *value = static_cast<uint32_t>(read + row.getAdjust);
        return DM_RESULT_SUCCESS;
    });
}

DMResult BaseHostCommand2::setValueSetting(const hostcommand::ValueSettingRow& row, uint32_t value)
{
    return tracedResult(row.setName, [&] {
        if (!m_attributes) {
            logAttributesNotInitialized(row.setName);
            return DM_RESULT_ERROR;
        }
        if (hasValue(row.usage, kOutput)) {
            if (row.toneControl)
                return kToneControlOverHid;
            return setOutputValue(kPage, row.usage, static_cast<int32_t>(value) + row.setAdjust);
        }
        switch (row.wirepathSet) {
        case WirepathSet::None: return DM_RESULT_ERROR;
        case WirepathSet::ZeroAsOne: return (m_wpSettings.*row.wirepathSet_)(value == 0 ? 1 : value);
        default: return (m_wpSettings.*row.wirepathSet_)(value);
        }
    });
}

#define KRV_VALUE_SETTING_BODIES(name)                                                                       \
    DMResult BaseHostCommand2::get##name(uint32_t* value) { return getValueSetting(kValueSettings[k##name], value); } \
    DMResult BaseHostCommand2::set##name(uint32_t value) { return setValueSetting(kValueSettings[k##name], value); }

KRV_VALUE_SETTING_BODIES(VOIPRing)
KRV_VALUE_SETTING_BODIES(VOIPBandwidth)
KRV_VALUE_SETTING_BODIES(VOIPRingVolume)
KRV_VALUE_SETTING_BODIES(VOIPToneControl)
KRV_VALUE_SETTING_BODIES(PSTNRing)
KRV_VALUE_SETTING_BODIES(PSTNBandwidth)
KRV_VALUE_SETTING_BODIES(PSTNRingVolume)
KRV_VALUE_SETTING_BODIES(PSTNToneControl)
KRV_VALUE_SETTING_BODIES(MobileRing)
KRV_VALUE_SETTING_BODIES(MobileBandwidth)
KRV_VALUE_SETTING_BODIES(MobileRingVolume)
KRV_VALUE_SETTING_BODIES(MuteTone)
KRV_VALUE_SETTING_BODIES(ToneVolume)
KRV_VALUE_SETTING_BODIES(MuteToneVolume)
KRV_VALUE_SETTING_BODIES(ActiveCallRing)
KRV_VALUE_SETTING_BODIES(PowerMode)
KRV_VALUE_SETTING_BODIES(PhoneLine)

#undef KRV_VALUE_SETTING_BODIES

} // namespace KRVDeviceCore
