#pragma once

// The simulated Tamber, Zephan, Q7 host and Lisk devices on the usage-table
// model (page 0xFFA0). Each has the older host's output report 2: sign-on
// 0x8D, exclusive sign-on 0x8F, version request 0xF2 and audio 0xA1 (one bit
// each), then the host command value 0xE7 (eight bits); other reports per
// family:
//   Tamber  output 2 also: HID pipe mode 0x31 (eight bits) and, in the
//           output-key variant, the dialled key 0x9C (eight bits);
//           feature 3: pipe acknowledgement 0xC9, display 0xCE (bits 0, 1),
//           and, in the feature-key variant, the dialled key 0x9B (byte 2);
//           the pipe itself, output 6: 0x30 (eight bytes)
//   Zephan  feature 3: wearing sensor off 0x72, mute-off voice prompt 0xC1,
//           SCO tone 0x26 (bits 0-2); feature 4: mute prompt minutes 0x27
//           (16 bits); feature 5: language 0x45 (16 bits); feature 6:
//           auto-pause 0x25 (16 bits)
//   Q7 host the older host only; counts the version requests it received
//   Lisk    output 2 with no version request; output 0x61 of two bytes, the
//           firmware-update switch [0x61, 0x30]

#include "sim/headset/usage_table_headset.h"

#include <atomic>
#include <string>
#include <vector>

namespace sim::families {

enum class TamberKey { Output9C, Feature9B, None };

std::vector<headset::UsageRow> tamberUsageRows(TamberKey key = TamberKey::Output9C, bool pipeAck = true);
std::vector<headset::UsageRow> zephanUsageRows();
std::vector<headset::UsageRow> q7HostUsageRows();
std::vector<headset::UsageRow> liskUsageRows();

DeviceConfig familyConfig(std::string id, uint16_t productId, uint16_t version,
                          const std::vector<headset::UsageRow>& rows);

// Tamber: follows the host switching its display path on, which takes pipe
// mode 2, then the acknowledgement on, then the display on, in this order.
class TamberModel : public headset::UsageTableHeadset {
public:
    TamberModel(DeviceModel& owner, std::vector<headset::UsageRow> rows);
    bool displayPathOn() const { return step_ == 3; }
    // What the host switched, in order ("mode 2", "ack on", "display on").
    std::vector<std::string> displaySteps() const;
    void onReport(DeviceModel& model, const WriteRecord& report) override;

private:
    mutable std::mutex stepsMutex_;
    std::vector<std::string> steps_;
    std::atomic<int> step_{0};
};

// Q7 host: every version request (0xF2 on) is counted; `answer` tells the
// test rig what the device would report.
class Q7HostModel : public headset::UsageTableHeadset {
public:
    explicit Q7HostModel(DeviceModel& owner);
    unsigned versionRequests() const { return requests_; }

protected:
    void afterOutput(const std::vector<uint8_t>& report) override;

private:
    std::atomic<unsigned> requests_{0};
};

// Registers "tamber" (option "key": "9C", "9B" or "none"; "pipeAck": bool),
// "zephan", "q7host" and "lisk".
void registerHostFamilyModels();

} // namespace sim::families
