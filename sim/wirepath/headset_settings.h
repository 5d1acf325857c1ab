#pragma once

// The headset's single-value settings, status and call commands on a
// simulated Wirepath device, from the device's side:
//
// - Settings read under one id and written under another (mute-tone volume
//   0x0402 / 0x0400, dial tone 0x0A34 / 0x0A32, ...; many use one id for
//   both): a command under the write id stores its value bytes, and a get of
//   the read id answers them. Each value starts at its default bytes.
// - Battery (0x0A1A): level u8, levels u8, charging bool, remaining time u16,
//   one bool. Product name (0x0A00), 0x0A18 and 0x0A36: one text each.
// - Signal strength (0x0800): a command stores its configuration per
//   selector (its first byte); a get names the selector and is answered with
//   the three state bytes set for it.
// - Audio intelligence, feature lock (u16 lists), tone and mute, Vellum byte
//   strings and the firmware version (two u16) are stored settings as above;
//   restore defaults (0x0F13) is answered and changes nothing.
// - Headset identity: a get of the component version (0x0A27) names a
//   selector and is answered with the component byte and two u16 set for
//   it; a selector without a version gets a setting exception.
// - Call commands (answer 0x0E04, end 0x0E06, dial 0x0E0C, redial 0x0E0E) are
//   recorded in order, the dialled text decoded.

#include "sim/wirepath/wirepath_feature.h"

#include <map>
#include <mutex>
#include <string>

namespace sim::wirepath {

class HeadsetSettings final : public WirepathFeature {
public:
    struct Call {
        uint16_t id;
        std::string number; // the dialled text; empty for the others
    };

    HeadsetSettings();

    // Every id this feature answers, for the device's metadata.
    static std::vector<uint16_t> settingIds();
    static std::vector<uint16_t> commandIds();

    // The value bytes the read id answers with.
    void setValue(uint16_t readId, Bytes value);
    Bytes value(uint16_t readId) const;
    void setBattery(uint8_t level, uint8_t levels, bool charging, uint16_t minutes);
    void setText(uint16_t id, const std::string& text);
    void setSignalState(uint8_t selector, uint8_t first, uint8_t second, uint8_t state);
    // The configuration bytes last stored for the selector (after the selector).
    Bytes signalConfiguration(uint8_t selector) const;
    void setSignalConfigurationAnswer(uint8_t selector, Bytes values);
    // The bytes of the last speaker-volume command (0x0808 with a bool and a u16).
    Bytes speakerVolume() const;
    std::vector<Call> calls() const;
    // The answer of a component-version get for the selector.
    void setComponentVersion(uint8_t selector, uint8_t component, uint16_t major, uint16_t minor);

    bool onRequest(const SimMessage& request, std::vector<SimMessage>& answers) override;

private:
    bool answerGet(uint16_t id, PayloadReader& reader, std::vector<SimMessage>& answers);
    bool answerCommand(uint16_t id, PayloadReader& reader, std::vector<SimMessage>& answers);

    mutable std::mutex mutex_;
    std::map<uint16_t, Bytes> values_; // by read id
    std::map<uint8_t, Bytes> signalStates_;
    std::map<uint8_t, Bytes> signalConfigurations_;
    std::map<uint8_t, Bytes> configurationAnswers_; // 0x0806, by selector
    Bytes speakerVolume_;
    std::vector<Call> calls_;
    std::map<uint8_t, Bytes> componentVersions_; // 0x0A27, by selector
};

} // namespace sim::wirepath
