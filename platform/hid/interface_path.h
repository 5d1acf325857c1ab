#pragma once

// Interface paths in the shape the layer above parses:
//   \\?\hid#vid_047f&pid_c056&mi_03&col01#7&1a2b3c4d&0&0000#{<class guid>}
// all in lower case. The text between the two '&' after the second '#' is the
// hardware key; every interface of one physical device shares it.

#include "platform/hid/guid.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::hid {

struct HidPathParts {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    int interfaceNumber = -1;  // the USB interface; -1 leaves "&mi_" out
    int collection = 0;        // top-level collection, counted from 0
    int collectionCount = 1;   // "&colNN" appears only when there are several
    std::string physicalId;    // what identifies the physical device
};

std::wstring makeHidInterfacePath(const HidPathParts& parts);
std::wstring makeUsbDevicePath(uint16_t vendorId, uint16_t productId, std::string_view physicalId);

// Eight hex digits that stand for a physical device.
std::string hardwareKeyOf(std::string_view physicalId);

// Lower case, the way every interface path is compared.
std::wstring lowerPath(std::wstring_view path);

} // namespace platform::hid
