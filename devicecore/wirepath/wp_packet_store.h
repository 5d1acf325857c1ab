#pragma once

// The packets a Wirepath engine has received, filed per sender address in
// arrival order. Every packet gets a sequence number, so that an exchange
// takes only answers that arrived after its own request went out. The store
// is bounded: packets that nobody takes (events, late or repeated answers)
// give way to newer ones. Not locked: its owner guards it.

#include "krvdevicecore/wirepath/wp_address.h"
#include "krvdevicecore/wirepath/wp_packet.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace KRVDeviceCore {

class WPPacketStore {
public:
    static constexpr size_t kMaxPacketsPerAddress = 32;
    static constexpr size_t kMaxAddresses = 32;

    using Accept = std::function<bool(const WPPacket&)>;

    // Files a copy of the packet under its normalised address; its sequence
    // number. When a bound is reached the address's oldest event (else its
    // oldest packet), or the least recently filled address, gives way.
    uint64_t add(const WPPacket& packet);
    // The sequence number of the newest packet filed (0 before the first).
    uint64_t lastSequence() const { return lastSequence_; }

    // Whether any packet was ever kept for the address (after normalising).
    bool hasAddress(const std::shared_ptr<WPAddress>& address) const;
    // Takes out the oldest packet of the address filed after `after` that
    // `accept` takes.
    std::optional<WPPacket> take(const std::shared_ptr<WPAddress>& address, uint64_t after, const Accept& accept);
    // Drops the packets of the address filed up to and including `upTo`.
    void dropUpTo(const std::shared_ptr<WPAddress>& address, uint64_t upTo);
    size_t count(const std::shared_ptr<WPAddress>& address) const;

private:
    struct Entry {
        uint64_t sequence;
        WPPacket packet;
    };
    struct Queue {
        std::deque<Entry> entries;
        uint64_t lastFiled = 0;
    };
    using Map = std::unordered_map<std::shared_ptr<WPAddress>, Queue, WPAddressHash, WPAddressEqual>;

    static std::shared_ptr<WPAddress> keyOf(const std::shared_ptr<WPAddress>& address);
    static void dropOldest(std::deque<Entry>& entries);
    void evictStalestAddress();

    Map queues_;
    uint64_t lastSequence_ = 0;
};

} // namespace KRVDeviceCore
