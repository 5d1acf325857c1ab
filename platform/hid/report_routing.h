#pragma once

// Which input reports belong to which top-level collection of a descriptor.
// One hidraw node (or one simulated device) carries every collection of its
// device; the layer above opens one interface per collection and must see
// only that collection's input reports.

#include <bitset>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::hid {

struct ReportRouting {
    bool numbered = false;  // the descriptor declares report ids
    // Per top-level collection, in descriptor order: the input report ids it carries.
    std::vector<std::bitset<256>> inputIds;

    // True when an input report with this first byte (its id; 0 when the
    // device has no ids) goes to the collection. An unknown layout lets all through.
    bool accepts(size_t collection, uint8_t firstByte) const;
};

// An unreadable descriptor gives an empty routing, which lets every report through.
ReportRouting routeReports(std::span<const uint8_t> descriptor);

} // namespace platform::hid
