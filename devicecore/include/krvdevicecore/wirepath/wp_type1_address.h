#pragma once

#include "krvdevicecore/wirepath/wp_address.h"

// The four-byte route address. On the wire the low nibble of its last byte
// carries the packet's message type, so a route holds at most seven ports.
class KRV_API WPType1Address final : public WPAddress {
public:
    // The route 00 00 00 00: the directly attached device.
    WPType1Address();
    ~WPType1Address() override;

    // Needs four bytes, else fails and consumes nothing. Consumes three route
    // bytes and keeps the fourth's high nibble, leaving that byte in the queue
    // for the packet, which takes the message type from it.
    int deserialize(WPByteQueue& in) override;
    std::size_t size() const override;

    void setRoute(const std::vector<unsigned char>& bytes) override;
    std::shared_ptr<WPAddress> clone() const override;
    bool equals(const WPAddress& other) const override;
    bool matches(const WPAddress& other) const override;
};
