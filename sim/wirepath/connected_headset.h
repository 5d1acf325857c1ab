#pragma once

// A headset docked on a port of a simulated base station, from its own side:
// it answers the host's protocol request with its metadata and the identity
// settings from its route: product id (0x0A02), product name (0x0A00), the
// texts 0x0A18 and 0x0A36, firmware version (0x0A04: two words, the version
// second) and serial number (0x0A15: a byte list).

#include "sim/wirepath/headset_settings.h"
#include "sim/wirepath/wirepath_device.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

namespace sim::wirepath {

struct ConnectedHeadsetOptions {
    uint8_t port = 1;
    uint16_t productId = 0xC057;
    std::string name = "Tova Headset";
    std::string productName = "Tova 60 Headset";
    std::string manufacturer = "Korvane";
    uint16_t version = 258;
    Bytes serial = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

    // One entry of a scenario's "children": {"port": 2, "productId": "0xC057",
    // "name": "...", "productName": "...", "manufacturer": "...", "version":
    // 258, "serial": "10 32 ..."}; every key but "port" optional. Throws
    // std::invalid_argument with the reason when the entry is unusable.
    static ConnectedHeadsetOptions fromJson(const nlohmann::json& entry);
};

// Connects a headset on the base's port and gives it its settings; the
// headset's own settings part, for a test to steer. Empty when the base's
// route has no free nibble.
std::shared_ptr<HeadsetSettings> connectHeadset(WirepathDevice& base, const ConnectedHeadsetOptions& options,
                                                bool announce = true);

} // namespace sim::wirepath
