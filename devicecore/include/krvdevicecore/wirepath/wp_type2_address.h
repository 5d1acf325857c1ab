#pragma once

#include "krvdevicecore/wirepath/wp_address.h"

// The address form that some devices send: it carries no route. The host only
// receives it; it writes no bytes.
class KRV_API WPType2Address final : public WPAddress {
public:
    WPType2Address();
    ~WPType2Address() override;

    // Skips one byte when there is one.
    int deserialize(WPByteQueue& in) override;
    std::size_t size() const override;

    // A Type-2 address has no route: the argument is ignored.
    void setRoute(const std::vector<unsigned char>& bytes) override;
    std::vector<unsigned char> getRoute() const override;
    std::shared_ptr<WPAddress> clone() const override;
    bool equals(const WPAddress& other) const override;
    bool matches(const WPAddress& other) const override;
};
