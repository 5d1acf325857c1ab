/*
 * Keeps received packets in one queue per sender route, all numbered from one shared counter.
 * Adding makes room before it appends, so neither bound is exceeded. An exchange can read the last
 * sequence number before sending its request and pass it to take as the lower limit, which skips
 * earlier packets without removing them.
 */
#include "devicecore/wirepath/wp_packet_store.h"

#include "krvdevicecore/wirepath/wp_route.h"
#include "krvdevicecore/wirepath/wp_type1_address.h"

#include <algorithm>

namespace KRVDeviceCore {

// Keys are normalised routes, so that 01 30 00 00 and 13 00 00 00 name the
// same device. A packet without an address counts as the device itself.
std::shared_ptr<WPAddress> WPPacketStore::keyOf(const std::shared_ptr<WPAddress>& address)
{
    if (!address)
        return std::make_shared<WPType1Address>();
    // Copies of a packet share its address object; with that object itself as the key, a later
    // setRoute could change a filed key's hash.
    return cloneAddress(address);
}

uint64_t WPPacketStore::add(const WPPacket& packet)
{
    auto key = keyOf(packet.getAddress());
    auto it = queues_.find(key);
    if (it == queues_.end()) {
        // Room is made before the new queue goes in: its lastFiled is still 0, so it would itself
        // be the stalest.
        if (queues_.size() >= kMaxAddresses)
            evictStalestAddress();
        it = queues_.emplace(std::move(key), Queue{}).first;
    }
    Queue& queue = it->second;
    if (queue.entries.size() >= kMaxPacketsPerAddress)
        dropOldest(queue.entries);
    queue.entries.push_back(Entry{++lastSequence_, packet});
    queue.lastFiled = lastSequence_;
    return lastSequence_;
}

// Events go first: a flood of them must not push out an answer that an
// exchange is about to take.
void WPPacketStore::dropOldest(std::deque<Entry>& entries)
{
    auto event = std::find_if(entries.begin(), entries.end(),
                              [](const Entry& e) { return e.packet.messageType == kWPEvent; });
    // The deque must not be empty here; add calls this only for a full one.
    entries.erase(event != entries.end() ? event : entries.begin());
}

void WPPacketStore::evictStalestAddress()
{
    auto stalest = std::min_element(queues_.begin(), queues_.end(), [](const auto& a, const auto& b) {
        return a.second.lastFiled < b.second.lastFiled;
    });
    if (stalest != queues_.end())
        queues_.erase(stalest);
}

bool WPPacketStore::hasAddress(const std::shared_ptr<WPAddress>& address) const
{
    // A queue emptied by take or dropUpTo stays in the map, so this remains true until eviction.
    return queues_.count(keyOf(address)) != 0;
}

std::optional<WPPacket> WPPacketStore::take(const std::shared_ptr<WPAddress>& address, uint64_t after,
                                            const Accept& accept)
{
    auto it = queues_.find(keyOf(address));
    if (it == queues_.end())
        return std::nullopt;
    auto& entries = it->second.entries;
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        if (entry->sequence > after && accept(entry->packet)) {
            // Copied out first, since erase destroys the entry.
            WPPacket taken = entry->packet;
            entries.erase(entry);
            return taken;
        }
    }
    return std::nullopt;
}

void WPPacketStore::dropUpTo(const std::shared_ptr<WPAddress>& address, uint64_t upTo)
{
    auto it = queues_.find(keyOf(address));
    if (it == queues_.end())
        return;
    auto& entries = it->second.entries;
    // Sequences rise from front to back, so the first newer one ends the loop: 4, 7, 9 with upTo 7
    // leaves 9.
    while (!entries.empty() && entries.front().sequence <= upTo)
        entries.pop_front();
}

size_t WPPacketStore::count(const std::shared_ptr<WPAddress>& address) const
{
    auto it = queues_.find(keyOf(address));
    return it == queues_.end() ? 0 : it->second.entries.size();
}

} // namespace KRVDeviceCore
