#pragma once

// The address of a Wirepath packet: a route of 4-bit port numbers, high nibble
// first, byte by byte, ended by the first nibble 0.

#include "krvdevicecore/wirepath/wp_serializable.h"

#include <memory>
#include <vector>

class KRV_API WPAddress : public wp_serializable {
public:
    ~WPAddress() override;

    // Writes every route byte in order.
    [[nodiscard]] int serialize(WPByteQueue& out) const override;

    virtual void setRoute(const std::vector<unsigned char>& bytes) = 0;
    virtual std::vector<unsigned char> getRoute() const;
    // A new address of the same kind.
    virtual std::shared_ptr<WPAddress> clone() const = 0;
    // Same kind and byte-for-byte the same route.
    virtual bool equals(const WPAddress& other) const = 0;
    // Whether other lies on this address's route or below it.
    virtual bool matches(const WPAddress& other) const = 0;
    // Adler-32 of the route bytes.
    virtual unsigned int hash() const;

protected:
    WPAddress() = default;
    WPAddress(const WPAddress&) = default;
    WPAddress& operator=(const WPAddress&) = default;

    std::vector<unsigned char> route;
};

// Hash-table adaptors for addresses held by shared pointers (received packets
// are filed per address); an empty pointer equals only another empty pointer.
struct KRV_API WPAddressHash {
    std::size_t operator()(const std::shared_ptr<WPAddress>& address) const;
};
struct KRV_API WPAddressEqual {
    bool operator()(const std::shared_ptr<WPAddress>& a, const std::shared_ptr<WPAddress>& b) const;
};
