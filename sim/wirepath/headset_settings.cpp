#include "sim/wirepath/headset_settings.h"

#include <algorithm>

namespace sim::wirepath {

namespace {

// The width of a setting that holds a list of 16-bit values.
constexpr uint8_t kWordList = 0xFF;

struct Pair {
    uint16_t read;
    uint16_t write; // 0: read only
    uint8_t width;  // value bytes; 0: any number (byte strings and lists)
};

// clang-format off
constexpr Pair kPairs[] = {
    {0x0F28, 0x0F28, 1}, {0x0402, 0x0400, 1}, {0x0406, 0x0404, 1}, {0x0F0A, 0x0F0A, 1}, {0x0F0E, 0x0F0E, 1},
    {0x0F0C, 0x0F0C, 1}, {0x0F26, 0x0F26, 1}, {0x0F1E, 0x0F1E, 1}, {0x0F2A, 0x0F2A, 1}, {0x0F18, 0,      1},
    {0x0F10, 0x0F10, 1}, {0x0F08, 0x0F08, 1}, {0x0F2E, 0x0F2E, 1}, {0x0A0E, 0x0A0C, 1}, {0x0F3A, 0x0F3A, 1},
    {0x0A11, 0,      2}, {0x0F24, 0x0F24, 1}, {0x0F20, 0x0F20, 1}, {0x0F22, 0x0F22, 1}, {0x0F2C, 0x0F2C, 1},
    {0x0A34, 0x0A32, 1}, {0x0F1C, 0x0F1C, 1}, {0x0206, 0x0204, 1}, {0x020E, 0x020C, 1}, {0x0212, 0x0210, 1},
    {0x020A, 0x0208, 1}, {0x0A30, 0x0A2E, 1}, {0x021B, 0x021B, 1}, {0x0410, 0x0410, 1}, {0x0411, 0x0411, 1},
    {0x0804, 0x0804, 1}, {0x0407, 0x0407, 1}, {0x0A22, 0x0A20, 2}, {0x0A26, 0x0A24, 1}, {0x040C, 0x040C, 1},
    {0x0202, 0,      1},
    // identity and status: product id, GUID, tombstone, connection status, audio status, LED status
    {0x0A02, 0,      2}, {0x0A1E, 0x0A1E, 0}, {0x0A38, 0,      0}, {0x0C00, 0,      0}, {0x0E1E, 0,      4},
    {0x0E20, 0,      0},
    // headset features: SCO tone, find-headset LED alert, wearing sensor, VR call reject and answer
    {0x0408, 0x0408, 1}, {0x0808, 0x0808, 1}, {0x0214, 0x0216, 1}, {0x0A0A, 0x0A08, 1},
    // stored values: first date used, last date used, last date connected (u16, u16, u32), user storage
    {0x0A07, 0x0A07, 8}, {0x0A09, 0x0A09, 8}, {0x0A0B, 0x0A0B, 8}, {0x0A0F, 0x0A0F, 0},
    // audio intelligence: acoustic-incident switch and thresholds (i16, u16), TWA switch and period (u32),
    // conversation-dynamics switch and period (u16), feature lock and its mask (u16 lists)
    {0x0F01, 0x0F01, 1}, {0x0F03, 0x0F03, 4}, {0x0F07, 0x0F07, 1}, {0x0F09, 0x0F09, 4}, {0x0F0D, 0x0F0D, 1},
    {0x0F0F, 0x0F0F, 2}, {0x0F12, 0x0F12, kWordList}, {0x0F14, 0, kWordList},
    // tone and mute: headset connected, HTop selector, volume tone, mute-tone type, mute alert (two bytes),
    // mute tone, automatic call mute, voice-silence detection
    {0x0E09, 0,      1}, {0x0401, 0x0401, 1}, {0x0403, 0x0403, 1}, {0x0405, 0x0405, 1}, {0x040A, 0x040A, 2},
    {0x040B, 0x040B, 1}, {0x021A, 0x0218, 1}, {0x0815, 0,      1},
    // Vellum serial number and build code (byte strings), firmware version (two u16)
    {0x0A01, 0x0A01, 0}, {0x0A03, 0x0A03, 0}, {0x0A04, 0,      4},
    // headset identity: product id, Gorsel and Vellum serial numbers, Vellum build code, SetID (four u16),
    // SetID write mode, bootloader version (two u16), language version (text bytes, read only)
    {0x0A13, 0x0A13, 2}, {0x0A15, 0x0A15, 0}, {0x0A17, 0x0A17, 0}, {0x0A19, 0x0A19, 0}, {0x0A1D, 0x0A1D, 8},
    {0x0A21, 0x0A21, 1}, {0x0A23, 0x0A23, 4}, {0x1202, 0,      0},
    // link quality (fixed part enable, portable part enable, fixed period, portable period), vibrate on ring,
    // vibrate on charge, ANC time-out (sixty times the value)
    {0x0F55, 0x0F55, 1}, {0x0F54, 0x0F54, 1}, {0x0F53, 0x0F53, 2}, {0x0F52, 0x0F52, 2}, {0x040D, 0x040D, 1},
    {0x040E, 0x040E, 1}, {0x040F, 0x040F, 1},
};
// clang-format on

constexpr uint16_t kBattery = 0x0A1A;
constexpr uint16_t kProductName = 0x0A00;
constexpr uint16_t kSetting0A18 = 0x0A18;
constexpr uint16_t kSetting0A36 = 0x0A36;
constexpr uint16_t kSignalStrength = 0x0800;
constexpr uint16_t kSignalConfiguration = 0x0806;
constexpr uint16_t kFindHeadsetOrSpeaker = 0x0808;
constexpr uint16_t kCallStatus = 0x0E02;
constexpr uint16_t kCallIds[] = {0x0E04, 0x0E06, 0x0E0C, 0x0E0E};
constexpr uint16_t kDial = 0x0E0C;
constexpr uint16_t kVolumeTone = 0x0403;
constexpr uint16_t kRestoreDefaults = 0x0F13;
// Component version: a get names a selector; the answer is the component byte and two u16.
constexpr uint16_t kComponentVersion = 0x0A27;

const Pair* byWrite(uint16_t id)
{
    for (const Pair& p : kPairs)
        if (p.write == id)
            return &p;
    return nullptr;
}

Bytes textBytes(const std::string& text)
{
    PayloadWriter out;
    out.u16(static_cast<uint16_t>(text.size()));
    for (char c : text)
        out.u8(0).u8(static_cast<uint8_t>(c));
    return out.data();
}

SimMessage answer(uint8_t type, uint16_t id, const Bytes& values = {})
{
    return deviceMessage(type, PayloadWriter().u16(id).raw(values).data());
}

} // namespace

HeadsetSettings::HeadsetSettings()
{
    for (const Pair& p : kPairs) // byte strings and word lists start empty
        values_[p.read] = p.width == 0 || p.width == kWordList ? Bytes{0, 0} : Bytes(p.width, 0);
    values_[kVolumeTone] = Bytes{1}; // 0 is no volume tone the device knows
    values_[kCallStatus] = Bytes{0, 0, 0}; // status, empty text
    setBattery(0, 5, false, 0);
    values_[kProductName] = textBytes("");
    values_[kSetting0A18] = textBytes("");
    values_[kSetting0A36] = textBytes("");
    for (const uint16_t list : {0x0A0F, 0x0A1E, 0x0A38, 0x0E20})
        values_[list] = Bytes{0, 0}; // empty
    values_[0x0C00] = Bytes{0, 0, 0, 0, 0}; // two empty lists, status 0
    // headset identity: empty serial numbers, build code and language version
    for (const uint16_t list : {0x0A15, 0x0A17, 0x0A19, 0x1202})
        values_[list] = Bytes{0, 0};
}

std::vector<uint16_t> HeadsetSettings::settingIds()
{
    std::vector<uint16_t> ids{kBattery, kProductName, kSetting0A18, kSignalStrength, kSignalConfiguration, kCallStatus,
                              kSetting0A36};
    ids.push_back(kComponentVersion); // headset identity
    for (const Pair& p : kPairs)
        ids.push_back(p.read);
    return ids;
}

std::vector<uint16_t> HeadsetSettings::commandIds()
{
    std::vector<uint16_t> ids(std::begin(kCallIds), std::end(kCallIds));
    ids.push_back(kSignalStrength);
    ids.push_back(kRestoreDefaults);
    for (const Pair& p : kPairs)
        if (p.write != 0)
            ids.push_back(p.write);
    return ids;
}

void HeadsetSettings::setValue(uint16_t readId, Bytes value)
{
    std::lock_guard lock(mutex_);
    values_[readId] = std::move(value);
}

Bytes HeadsetSettings::value(uint16_t readId) const
{
    std::lock_guard lock(mutex_);
    const auto found = values_.find(readId);
    return found == values_.end() ? Bytes{} : found->second;
}

void HeadsetSettings::setBattery(uint8_t level, uint8_t levels, bool charging, uint16_t minutes)
{
    setValue(kBattery, PayloadWriter().u8(level).u8(levels).u8(charging ? 1 : 0).u16(minutes).u8(0).data());
}

void HeadsetSettings::setText(uint16_t id, const std::string& text)
{
    setValue(id, textBytes(text));
}

void HeadsetSettings::setSignalState(uint8_t selector, uint8_t first, uint8_t second, uint8_t state)
{
    std::lock_guard lock(mutex_);
    signalStates_[selector] = Bytes{first, second, state};
}

Bytes HeadsetSettings::signalConfiguration(uint8_t selector) const
{
    std::lock_guard lock(mutex_);
    const auto found = signalConfigurations_.find(selector);
    return found == signalConfigurations_.end() ? Bytes{} : found->second;
}

void HeadsetSettings::setSignalConfigurationAnswer(uint8_t selector, Bytes values)
{
    std::lock_guard lock(mutex_);
    configurationAnswers_[selector] = std::move(values);
}

Bytes HeadsetSettings::speakerVolume() const
{
    std::lock_guard lock(mutex_);
    return speakerVolume_;
}

void HeadsetSettings::setComponentVersion(uint8_t selector, uint8_t component, uint16_t major, uint16_t minor)
{
    std::lock_guard lock(mutex_);
    componentVersions_[selector] = PayloadWriter().u8(component).u16(major).u16(minor).data();
}

std::vector<HeadsetSettings::Call> HeadsetSettings::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

bool HeadsetSettings::onRequest(const SimMessage& request, std::vector<SimMessage>& answers)
{
    if (request.packetType != 1)
        return false;
    PayloadReader reader(request.payload);
    const auto id = reader.u16();
    if (!id)
        return false;
    std::lock_guard lock(mutex_);
    if (request.messageType == kGetSetting)
        return answerGet(*id, reader, answers);
    if (request.messageType == kPerformCommand)
        return answerCommand(*id, reader, answers);
    return false;
}

bool HeadsetSettings::answerGet(uint16_t id, PayloadReader& reader, std::vector<SimMessage>& answers)
{
    if (id == kSignalStrength) {
        const auto selector = reader.u8();
        const auto state = selector ? signalStates_.find(*selector) : signalStates_.end();
        answers.push_back(state == signalStates_.end() ? answer(kSettingException, id)
                                                       : answer(kSettingSuccess, id, state->second));
        return true;
    }
    if (id == kSignalConfiguration) {
        const auto selector = reader.u8();
        const auto found = selector ? configurationAnswers_.find(*selector) : configurationAnswers_.end();
        answers.push_back(found == configurationAnswers_.end() ? answer(kSettingException, id)
                                                               : answer(kSettingSuccess, id, found->second));
        return true;
    }
    if (id == kComponentVersion) { // headset identity
        const auto selector = reader.u8();
        const auto version = selector ? componentVersions_.find(*selector) : componentVersions_.end();
        answers.push_back(version == componentVersions_.end() ? answer(kSettingException, id)
                                                              : answer(kSettingSuccess, id, version->second));
        return true;
    }
    const auto found = values_.find(id);
    if (found == values_.end())
        return false;
    answers.push_back(answer(kSettingSuccess, id, found->second));
    return true;
}

// A command without the value bytes its setting takes is refused.
bool HeadsetSettings::answerCommand(uint16_t id, PayloadReader& reader, std::vector<SimMessage>& answers)
{
    if (std::find(std::begin(kCallIds), std::end(kCallIds), id) != std::end(kCallIds)) {
        std::string number;
        if (id == kDial) {
            const auto text = reader.text();
            if (!text) {
                answers.push_back(answer(kCommandException, id));
                return true;
            }
            number = *text;
        }
        calls_.push_back({id, number});
        answers.push_back(answer(kCommandSuccess, id));
        return true;
    }
    if (id == kSignalStrength) {
        const auto selector = reader.u8();
        if (!selector) {
            answers.push_back(answer(kCommandException, id));
            return true;
        }
        signalConfigurations_[*selector] = reader.rest();
        answers.push_back(answer(kCommandSuccess, id));
        return true;
    }
    if (id == kRestoreDefaults) { // taken; what it restores is not modelled
        answers.push_back(answer(kCommandSuccess, id));
        return true;
    }
    const Pair* pair = byWrite(id);
    if (!pair)
        return false;
    Bytes value = reader.rest();
    if (id == kFindHeadsetOrSpeaker && value.size() == 3) { // the speaker volume: bool, u16
        speakerVolume_ = std::move(value);
        answers.push_back(answer(kCommandSuccess, id));
        return true;
    }
    PayloadReader list(value);
    bool fits = value.size() == pair->width;
    if (pair->width == 0)
        fits = list.bytes() && list.remaining() == 0;
    else if (pair->width == kWordList)
        fits = list.u16() && value.size() == 2 + 2 * size_t{PayloadReader(value).u16().value_or(0)};
    if (!fits) {
        answers.push_back(answer(kCommandException, id));
        return true;
    }
    values_[pair->read] = std::move(value);
    answers.push_back(answer(kCommandSuccess, id));
    return true;
}

} // namespace sim::wirepath
