#pragma once

// What a Wirepath device said it supports, as its metadata listed it and as
// far as this library knows the ids.

#include <cstdint>
#include <set>

namespace KRVDeviceCore {

struct WPMetadataSets {
    std::set<uint16_t> events;
    std::set<uint16_t> commands;
    std::set<uint16_t> settings;
    // The metadata's byte list, kept and not consulted.
    std::set<uint8_t> byteValues;
};

} // namespace KRVDeviceCore
