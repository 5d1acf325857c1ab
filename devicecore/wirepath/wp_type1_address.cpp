/*
 * Holds an address as a fixed-size route that is read from the front of a byte queue. Two
 * addresses can be compared for the same route with equals, or for one lying above the other with
 * matches. Both first require the other address to be of this type.
 */
#include "krvdevicecore/wirepath/wp_type1_address.h"

#include "devicecore/wirepath/wp_wire_format.h"

#include <algorithm>

WPType1Address::WPType1Address()
{
    route.assign(wpwire::kType1AddressSize, 0);
}

WPType1Address::~WPType1Address() = default;

int WPType1Address::deserialize(WPByteQueue& in)
{
    constexpr std::size_t kLast = wpwire::kType1AddressSize - 1;
    // A short queue is refused before anything is consumed.
    if (in.size() < wpwire::kType1AddressSize)
        return 1;
    route.assign(in.begin(), in.begin() + kLast);
    in.erase(in.begin(), in.begin() + kLast);
    // The last byte is masked into the route but stays at the front of the queue for the next
    // reader.
    route.push_back(in.front() & wpwire::kRouteNibbleMask);
    return 0;
}

std::size_t WPType1Address::size() const
{
    return wpwire::kType1AddressSize;
}

void WPType1Address::setRoute(const std::vector<unsigned char>& bytes)
{
    route = bytes;
}

std::shared_ptr<WPAddress> WPType1Address::clone() const
{
    auto copy = std::make_shared<WPType1Address>();
    copy->setRoute(route);
    return copy;
}

bool WPType1Address::equals(const WPAddress& other) const
{
    return dynamic_cast<const WPType1Address*>(&other) != nullptr && other.getRoute() == route;
}

// One-way test: 21 00 00 00 matches 21 30 00 00, but not the reverse.
bool WPType1Address::matches(const WPAddress& other) const
{
    if (dynamic_cast<const WPType1Address*>(&other) == nullptr)
        return false;
    const std::vector<unsigned char> theirs = other.getRoute();
    if (theirs == route)
        return true;
    if (theirs.size() != route.size())
        return false;
    if (std::all_of(route.begin(), route.end(), [](unsigned char b) { return b == 0; }))
        return true; // the root lies above every route
    for (std::size_t i = 0; i < route.size(); ++i) {
        const unsigned char a = route[i];
        const unsigned char b = theirs[i];
        // An empty nibble ends this route, and everything before it agreed.
        if ((a & 0xF0) == 0)
            return true;
        if ((a & 0xF0) != (b & 0xF0))
            return false;
        if ((a & 0x0F) == 0)
            return true;
        if ((a & 0x0F) != (b & 0x0F))
            return false;
    }
    return true;
}
