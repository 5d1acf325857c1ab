#pragma once

// The call-routing settings of a simulated Wirepath device, one value per
// telephone line (0 PSTN, 1 VOIP, 2 mobile), answered under both of their ids:
//
//   setting          PSTN    VOIP    mobile  shared by all lines
//   ring type        0x0F17  0x0F16  0x0F15  0x0F02
//   audio bandwidth  0x0F1B  0x0F19  0x0F18  0x0F04
//   ring volume      0x0F21  0x0F1F  0x0F1D  0x0F06
//   tone control     -       -       -       0x0F1A (PSTN and VOIP)
//
// A per-line id is read as one byte and set by a command of one byte; a
// shared id is read as a byte list indexed by line and set by a command of
// the line byte and the value. The line list (0x0F00) and the connection
// technologies (0x0C04, two byte lists) are read only.

#include "sim/wirepath/wirepath_feature.h"

#include <array>
#include <mutex>

namespace sim::wirepath {

class CallRoutingSettings final : public WirepathFeature {
public:
    enum Setting { kRing = 0, kBandwidth = 1, kRingVolume = 2, kToneControl = 3 };

    // Every id this feature answers, for the device's metadata.
    static std::vector<uint16_t> settingIds();
    static std::vector<uint16_t> commandIds();

    void set(Setting setting, uint8_t line, uint8_t value);
    uint8_t get(Setting setting, uint8_t line) const;
    // The line codes the device lists (0x0F00); all three by default.
    void setLines(Bytes lines);
    void setConnectionTechnologies(Bytes first, Bytes second);

    bool onRequest(const SimMessage& request, std::vector<SimMessage>& answers) override;

private:
    struct Found {
        Setting setting;
        int line; // -1 for a shared id
    };
    static std::optional<Found> find(uint16_t id);
    SimMessage answerGet(uint16_t id, const Found& found) const;
    SimMessage answerCommand(uint16_t id, const Found& found, PayloadReader& values);

    mutable std::mutex mutex_;
    std::array<std::array<uint8_t, 3>, 4> values_{};
    Bytes lines_{0, 1, 2};
    Bytes technologiesFirst_;
    Bytes technologiesSecond_;
};

} // namespace sim::wirepath
