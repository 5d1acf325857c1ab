#pragma once

// A run of raw bytes inside a Wirepath payload, written as they are with no
// count of its own: the payload's data bytes that follow a count element
// (file-transfer blocks). On the wire it is the same as one 8-bit element per
// byte, but it is one object instead of one per byte.

#include "krvdevicecore/wirepath/wp_serializable.h"

#include <cstdint>
#include <vector>

namespace KRVDeviceCore {

class WPByteRun final : public wp_serializable {
public:
    // A run to be read: deserialize takes exactly `count` bytes.
    explicit WPByteRun(std::size_t count) : bytes(count) {}
    WPByteRun(const uint8_t* data, std::size_t count) : bytes(data, data + count) {}

    [[nodiscard]] int serialize(WPByteQueue& out) const override;
    int deserialize(WPByteQueue& in) override;
    std::size_t size() const override { return bytes.size(); }

    std::vector<uint8_t> bytes;
};

} // namespace KRVDeviceCore
