#pragma once

// Device interface class identifiers: the two classes whose interfaces the
// device layer enumerates and watches, and their text form as it appears in
// interface paths.

#include <array>
#include <cstdint>
#include <string>

namespace platform::hid {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    friend bool operator==(const Guid&, const Guid&) = default;
};

// The HID device interface class.
inline constexpr Guid kHidInterfaceClass{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// The USB device interface class {A5DCBF10-6530-11D2-901F-00C04FB951ED}.
inline constexpr Guid kUsbDeviceInterfaceClass{0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case.
std::string guidText(const Guid& guid);

} // namespace platform::hid
