/*
 * Works on wire routes held as bytes, one port to a nibble, high nibble first, with zero nibbles
 * as the unused tail. cloneAddress and extendRoute each pass a copy of a route through
 * normalizeRoute, so the source route stays as it was. The ignored routes are compared whole, with
 * no shifting first.
 */
#include "krvdevicecore/wirepath/wp_route.h"

#include "krvdevicecore/wirepath/wp_address.h"

#include <array>
#include <cstddef>

namespace {
constexpr std::size_t kShiftedBytes = 4;
constexpr unsigned char kHigh = 0xF0;
constexpr unsigned char kLow = 0x0F;

const std::array<std::vector<unsigned char>, 4> kIgnoredChildRoutes = {{
    {0x21, 0x00, 0x00, 0x00},
    {0x24, 0x00, 0x00, 0x00},
    {0x23, 0x10, 0x00, 0x00},
    {0x22, 0x10, 0x00, 0x00},
}};
} // namespace

// Drops an empty leading nibble by moving the first four bytes left by one nibble, once: 02 10 00
// 00 becomes 21 00 00 00. Shorter routes stay as given.
void normalizeRoute(std::vector<unsigned char>& route)
{
    if (route.size() < kShiftedBytes || (route[0] & kHigh) != 0)
        return;
    for (std::size_t i = 0; i + 1 < kShiftedBytes; ++i)
        route[i] = static_cast<unsigned char>(((route[i] & kLow) << 4) | (route[i + 1] >> 4));
    route[kShiftedBytes - 1] = 0;
}

std::shared_ptr<WPAddress> cloneAddress(const std::shared_ptr<WPAddress>& address)
{
    if (!address)
        return nullptr;
    std::shared_ptr<WPAddress> copy = address->clone();
    std::vector<unsigned char> route = address->getRoute();
    normalizeRoute(route);
    copy->setRoute(route);
    return copy;
}

// Puts the low nibble of port into the first empty nibble: 21 00 00 00 with port 3 gives 21 30 00
// 00. On failure childRoute is empty.
bool extendRoute(const std::vector<unsigned char>& parentRoute, unsigned char port,
                 std::vector<unsigned char>& childRoute)
{
    // Copied before the clear below, so both arguments may be the same vector.
    std::vector<unsigned char> parent = parentRoute;
    childRoute.clear();
    if (parent.empty())
        return false;
    normalizeRoute(parent);
    const auto nibble = static_cast<unsigned char>(port & kLow);
    for (std::size_t i = 0;; ++i) {
        if (i == parent.size() || ((parent[i] & kHigh) == 0 && (parent[i] & kLow) != 0)) {
            childRoute.clear(); // every nibble in use, or a port after an empty nibble
            return false;
        }
        const unsigned char byte = parent[i];
        if (byte == 0) {
            childRoute.push_back(static_cast<unsigned char>(nibble << 4));
            break;
        }
        if ((byte & kLow) == 0) {
            childRoute.push_back(static_cast<unsigned char>(byte | nibble));
            break;
        }
        childRoute.push_back(byte);
    }
    // Pads the child with zeros to the parent's length.
    childRoute.resize(parent.size(), 0);
    return true;
}

bool isIgnoredChildRoute(const std::vector<unsigned char>& route)
{
    for (const auto& ignored : kIgnoredChildRoutes)
        if (route == ignored)
            return true;
    return false;
}

bool isReservedRoute(const std::vector<unsigned char>& route)
{
    return isIgnoredChildRoute(route);
}
