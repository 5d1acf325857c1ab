#pragma once

// A part of a simulated Wirepath device that answers some of the host's
// requests by rules of its own (a file store, settings shared between ids).
// The device offers every request addressed to it to its features, in the
// order they were added, before its own settings store; file-transfer
// requests (packet type 3) go to the features only.

#include "sim/wirepath/sim_message.h"

#include <cstdint>
#include <vector>

namespace sim::wirepath {

class WirepathFeature {
public:
    virtual ~WirepathFeature() = default;

    // Appends the device's answers and returns true when the request is
    // taken; a feature that returns false may still have appended messages,
    // which leave before the answer. The device fills in its own route. Called
    // with the device's lock held: a feature must not call back into it.
    virtual bool onRequest(const SimMessage& request, std::vector<SimMessage>& answers) = 0;
};

// A message from the device; the device fills in the route.
inline SimMessage deviceMessage(uint8_t messageType, Bytes payload, uint8_t packetType = 1)
{
    SimMessage m;
    m.packetType = packetType;
    m.messageType = messageType;
    m.payload = std::move(payload);
    return m;
}

} // namespace sim::wirepath
