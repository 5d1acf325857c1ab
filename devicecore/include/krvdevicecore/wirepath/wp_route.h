#pragma once

// Routes of devices reached through other devices: a base reports a device on
// one of its ports, and the device's route is its parent's route with that port
// written into the first free nibble.

#include "krvdevicecore/export.h"

#include <memory>
#include <vector>

class WPAddress;

// Moves a route whose first nibble is 0 up by one nibble (first four bytes; the
// fourth byte becomes 0). Routes shorter than four bytes stay as they are.
KRV_API void normalizeRoute(std::vector<unsigned char>& route);

// A new address of the same kind whose route is the normalised route of the
// given one; an empty pointer for an empty pointer.
KRV_API std::shared_ptr<WPAddress> cloneAddress(const std::shared_ptr<WPAddress>& address);

// The route of the device on the given port (low four bits) of the device at
// the parent route. False when the parent route is empty, malformed (a zero
// high nibble before a non-zero low nibble) or has no free nibble.
KRV_API bool extendRoute(const std::vector<unsigned char>& parentRoute, unsigned char port,
                         std::vector<unsigned char>& childRoute);

// True for the four routes of virtual or unsupported devices, for which no child
// device is made: 21 00 00 00, 24 00 00 00, 23 10 00 00 and 22 10 00 00.
KRV_API bool isIgnoredChildRoute(const std::vector<unsigned char>& route);
// The same test under the name the device manager uses.
KRV_API bool isReservedRoute(const std::vector<unsigned char>& route);
