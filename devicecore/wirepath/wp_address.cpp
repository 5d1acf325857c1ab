/*
 * Holds an address's route bytes, writes them out as they are, and supplies the hash and equality
 * that let tables keyed by shared_ptr find an address by value.
 */
#include "krvdevicecore/wirepath/wp_address.h"

WPAddress::~WPAddress() = default;

int WPAddress::serialize(WPByteQueue& out) const
{
    out.insert(out.end(), route.begin(), route.end());
    return 0;
}

std::vector<unsigned char> WPAddress::getRoute() const
{
    return route;
}

unsigned int WPAddress::hash() const
{
    // Adler-32: s1 sums the bytes from 1, s2 sums the successive s1 values.
    constexpr unsigned int kModulus = 65521;
    unsigned int s1 = 1;
    unsigned int s2 = 0;
    for (unsigned char byte : route) {
        s1 = (s1 + byte) % kModulus;
        s2 = (s2 + s1) % kModulus;
    }
    return (s2 << 16) | s1;
}

std::size_t WPAddressHash::operator()(const std::shared_ptr<WPAddress>& address) const
{
    return address ? address->hash() : 0;
}

bool WPAddressEqual::operator()(const std::shared_ptr<WPAddress>& a, const std::shared_ptr<WPAddress>& b) const
{
    // Null equals only null, matching its fixed hash of 0.
    if (!a || !b)
        return !a && !b;
    return a->equals(*b);
}
