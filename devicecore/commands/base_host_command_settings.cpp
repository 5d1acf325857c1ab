// The bit-field settings of the older command. The older devices pack most
// settings as small fields into a few feature values of page 0xFFA0; each
// operation below is one row of the table: the feature value, how it is read
// or written, the field's mask or keep mask, its shift and its limit.

#include "devicecore/commands/base_host_command.h"

#include "devicecore/commands/host_command_frame.h"

#define OLDER_NAME(op) "KRVDeviceCore::BaseHostCommand::" op

namespace KRVDeviceCore {

using hostcommand::tracedResult;

struct OlderBitField {
    enum class Kind {
        Field,         // store the field whatever the read gave
        FieldWhenRead, // store the field only after a good read
        RangeTested,   // store the field when it is at most the limit, else 1
        Bandwidth,     // after a good read: 2 when the line's bit is set, else 1
        FieldSet,      // read, keep the keep mask, put the argument at the shift, write
        BandwidthSet,  // read; 2 sets the line's bit, anything else keeps only the keep mask
        WholeSet,      // write the argument as the whole value, no read
    };

    uint16_t usage;
    Kind kind;
    uint32_t mask; // getters: the field after the shift; FieldSet, BandwidthSet: the keep mask
    uint8_t shift; // BandwidthSet, Bandwidth: the line's bit
    uint32_t limit;
    bool clearedFirst; // the caller's value is set to 0 before the read
};

namespace {

using Kind = OlderBitField::Kind;

constexpr uint32_t kTwoBits = 0x3;
constexpr uint32_t kWhole = 0xFFFFFFFF;
constexpr uint32_t kNoLimit = kWhole;

struct Table {
    // ring, bits of 0xC8
    static constexpr OlderBitField getPSTNRing{0xC8, Kind::FieldWhenRead, kTwoBits, 0, kNoLimit, true};
    static constexpr OlderBitField setPSTNRing{0xC8, Kind::FieldSet, 0xFC, 0, kTwoBits, false};
    static constexpr OlderBitField getVOIPRing{0xC8, Kind::Field, kTwoBits, 2, kNoLimit, true};
    static constexpr OlderBitField setVOIPRing{0xC8, Kind::FieldSet, 0xF3, 2, kTwoBits, false};
    static constexpr OlderBitField getMobileRing{0xC8, Kind::Field, kTwoBits, 4, kNoLimit, true};
    static constexpr OlderBitField setMobileRing{0xC8, Kind::FieldSet, 0xCF, 4, kTwoBits, false};
    static constexpr OlderBitField getMuteTone{0xC8, Kind::FieldWhenRead, kTwoBits, 6, kNoLimit, false};
    static constexpr OlderBitField setMuteTone{0xC8, Kind::FieldSet, 0x3F, 6, kTwoBits, false};
    // volumes, bits of 0xC2
    static constexpr OlderBitField getToneVolume{0xC2, Kind::RangeTested, kTwoBits, 0, 2, false};
    static constexpr OlderBitField setToneVolume{0xC2, Kind::FieldSet, 0x3FC, 0, kTwoBits, false};
    static constexpr OlderBitField getPSTNRingVolume{0xC2, Kind::RangeTested, kTwoBits, 2, 2, true};
    static constexpr OlderBitField setPSTNRingVolume{0xC2, Kind::FieldSet, 0x3F3, 2, kTwoBits, false};
    static constexpr OlderBitField getVOIPRingVolume{0xC2, Kind::RangeTested, kTwoBits, 4, 2, true};
    static constexpr OlderBitField setVOIPRingVolume{0xC2, Kind::FieldSet, 0x3CF, 4, kTwoBits, false};
    static constexpr OlderBitField getMuteToneVolume{0xC2, Kind::RangeTested, kTwoBits, 6, 2, false};
    static constexpr OlderBitField setMuteToneVolume{0xC2, Kind::FieldSet, 0x33F, 6, kTwoBits, false};
    static constexpr OlderBitField getMobileRingVolume{0xC2, Kind::RangeTested, kTwoBits, 8, 2, false};
    static constexpr OlderBitField setMobileRingVolume{0xC2, Kind::FieldSet, 0xFF, 8, kTwoBits, false};
    // whole values
    static constexpr OlderBitField getActiveCallRing{0x9F, Kind::RangeTested, kWhole, 0, 2, false};
    static constexpr OlderBitField setActiveCallRing{0x9F, Kind::WholeSet, 0, 0, kNoLimit, false};
    // 0xAA: the audio limit in bits 2-3 (the TWA period above it has a shape of its own)
    static constexpr OlderBitField setAudioLimit{0xAA, Kind::FieldSet, 0xF3, 2, kTwoBits, false};
    static constexpr OlderBitField getPowerMode{0xA6, Kind::RangeTested, kWhole, 0, 2, false};
    static constexpr OlderBitField setPowerMode{0xA6, Kind::WholeSet, 0, 0, kNoLimit, false};
    static constexpr OlderBitField toneControlGet[2] = {
        {0xA7, Kind::RangeTested, kWhole, 0, 6, false}, {0xA8, Kind::RangeTested, kWhole, 0, 6, false}};
    static constexpr OlderBitField toneControlSet[2] = {
        {0xA7, Kind::WholeSet, 0, 0, kNoLimit, false}, {0xA8, Kind::WholeSet, 0, 0, kNoLimit, false}};
    // audio bandwidth, lines 0 PSTN, 1 VOIP, 2 mobile of 0xA2
    static constexpr OlderBitField bandwidthGet[3] = {
        {0xA2, Kind::Bandwidth, 1, 0, kNoLimit, false},
        {0xA2, Kind::Bandwidth, 1, 2, kNoLimit, false},
        {0xA2, Kind::Bandwidth, 1, 4, kNoLimit, false}};
    static constexpr OlderBitField bandwidthSet[3] = {
        {0xA2, Kind::BandwidthSet, 0x3C, 0, kNoLimit, false},
        {0xA2, Kind::BandwidthSet, 0x33, 2, kNoLimit, false},
        {0xA2, Kind::BandwidthSet, 0x0F, 4, kNoLimit, false}};
};

} // namespace

std::mutex& BaseHostCommand::featureValueMutex(uint16_t usage)
{
    switch (usage) {
    case 0xC8: return m_featureValueMutexes[0];
    case 0xC2: return m_featureValueMutexes[1];
    case 0xA2: return m_featureValueMutexes[2];
    case 0xA7: return m_featureValueMutexes[3];
    case 0xA8: return m_featureValueMutexes[4];
    default: return m_featureValueMutexes[5];
    }
}

DMResult BaseHostCommand::getField(const OlderBitField& field, uint32_t* out)
{
    if (!out)
        return DM_RESULT_INVALID_ARGUMENT;
    if (field.clearedFirst)
        *out = 0;
    uint32_t value = 0;
    const DMResult read = getFeatureValue(field.usage, &value);
    if (read != DM_RESULT_SUCCESS)
        value = 0; // a failed read leaves nothing of the device's value
    const uint32_t part = (value >> field.shift) & field.mask;
    switch (field.kind) {
    case Kind::Field: *out = part; return read;
    case Kind::FieldWhenRead:
        if (read == DM_RESULT_SUCCESS)
            *out = part;
        return read;
    case Kind::RangeTested:
        if (part > field.limit)
            return DM_RESULT_ERROR;
        *out = part;
        return read;
    case Kind::Bandwidth:
        if (read == DM_RESULT_SUCCESS)
            *out = ((value >> field.shift) & 1u) ? 2 : 1;
        return read;
    default: return DM_RESULT_ERROR;
    }
}

DMResult BaseHostCommand::setField(const OlderBitField& field, uint32_t argument)
{
    if (field.kind == Kind::WholeSet)
        return setFeatureValue(field.usage, argument);
    if (field.kind == Kind::FieldSet && argument > field.limit)
        return DM_RESULT_INVALID_ARGUMENT; // would spill into the neighbouring field
    // Two setters of one feature value would lose each other's field between
    // the read and the write.
    std::lock_guard<std::mutex> lock(featureValueMutex(field.usage));
    uint32_t value = 0;
    const DMResult read = getFeatureValue(field.usage, &value);
    if (read != DM_RESULT_SUCCESS)
        return read;
    uint32_t updated = value & field.mask;
    if (field.kind == Kind::FieldSet)
        updated |= argument << field.shift;
    else if (argument == 2)
        updated = value | (1u << field.shift);
    return setFeatureValue(field.usage, updated);
}

DMResult BaseHostCommand::getAudioBandwidth(uint32_t line, uint32_t* value)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getAudioBandwidth"), kLoggerDeviceManager);
    return line < 3 ? getField(Table::bandwidthGet[line], value) : DM_RESULT_INVALID_ARGUMENT;
}

DMResult BaseHostCommand::setAudioBandwidth(uint32_t line, uint32_t bandwidth)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setAudioBandwidth"), kLoggerDeviceManager);
    return line < 3 ? setField(Table::bandwidthSet[line], bandwidth) : DM_RESULT_INVALID_ARGUMENT;
}

DMResult BaseHostCommand::getToneControl(uint32_t line, uint32_t* value)
{
    KRV_TRACE_SCOPE(OLDER_NAME("getToneControl"), kLoggerDeviceManager);
    return line < 2 ? getField(Table::toneControlGet[line], value) : DM_RESULT_INVALID_ARGUMENT;
}

DMResult BaseHostCommand::setToneControl(uint32_t line, uint32_t value)
{
    KRV_TRACE_SCOPE(OLDER_NAME("setToneControl"), kLoggerDeviceManager);
    return line < 2 ? setField(Table::toneControlSet[line], value) : DM_RESULT_INVALID_ARGUMENT;
}

#define OLDER_FIELD_GETTER(op)                                                                        \
    DMResult BaseHostCommand::op(uint32_t* value)                                                     \
    {                                                                                                 \
        return tracedResult(OLDER_NAME(#op), [&] { return getField(Table::op, value); });             \
    }
#define OLDER_FIELD_SETTER(op)                                                                        \
    DMResult BaseHostCommand::op(uint32_t value)                                                      \
    {                                                                                                 \
        return tracedResult(OLDER_NAME(#op), [&] { return setField(Table::op, value); });             \
    }
#define OLDER_LINE_OPERATION(op, inner, line, Argument)                                               \
    DMResult BaseHostCommand::op(Argument value)                                                      \
    {                                                                                                 \
        return tracedResult(OLDER_NAME(#op), [&] { return inner(line, value); });                     \
    }

OLDER_FIELD_GETTER(getVOIPRing)
OLDER_FIELD_SETTER(setVOIPRing)
OLDER_LINE_OPERATION(getVOIPBandwidth, getAudioBandwidth, 1, uint32_t*)
OLDER_LINE_OPERATION(setVOIPBandwidth, setAudioBandwidth, 1, uint32_t)
OLDER_FIELD_GETTER(getVOIPRingVolume)
OLDER_FIELD_SETTER(setVOIPRingVolume)
OLDER_LINE_OPERATION(getVOIPToneControl, getToneControl, 1, uint32_t*)
OLDER_LINE_OPERATION(setVOIPToneControl, setToneControl, 1, uint32_t)
OLDER_FIELD_GETTER(getPSTNRing)
OLDER_FIELD_SETTER(setPSTNRing)
OLDER_LINE_OPERATION(getPSTNBandwidth, getAudioBandwidth, 0, uint32_t*)
OLDER_LINE_OPERATION(setPSTNBandwidth, setAudioBandwidth, 0, uint32_t)
OLDER_FIELD_GETTER(getPSTNRingVolume)
OLDER_FIELD_SETTER(setPSTNRingVolume)
OLDER_LINE_OPERATION(getPSTNToneControl, getToneControl, 0, uint32_t*)
OLDER_LINE_OPERATION(setPSTNToneControl, setToneControl, 0, uint32_t)
OLDER_FIELD_GETTER(getMobileRing)
OLDER_FIELD_SETTER(setMobileRing)
OLDER_LINE_OPERATION(getMobileBandwidth, getAudioBandwidth, 2, uint32_t*)
OLDER_LINE_OPERATION(setMobileBandwidth, setAudioBandwidth, 2, uint32_t)
OLDER_FIELD_GETTER(getMobileRingVolume)
OLDER_FIELD_SETTER(setMobileRingVolume)
OLDER_FIELD_GETTER(getMuteTone)
OLDER_FIELD_SETTER(setMuteTone)
OLDER_FIELD_GETTER(getToneVolume)
OLDER_FIELD_SETTER(setToneVolume)
OLDER_FIELD_GETTER(getMuteToneVolume)
OLDER_FIELD_SETTER(setMuteToneVolume)
OLDER_FIELD_GETTER(getActiveCallRing)
OLDER_FIELD_SETTER(setActiveCallRing)
OLDER_FIELD_SETTER(setAudioLimit)
OLDER_FIELD_GETTER(getPowerMode)
OLDER_FIELD_SETTER(setPowerMode)

} // namespace KRVDeviceCore
