#pragma once

// Report descriptors of simulated devices, for tests and demos. Lengths in the
// comments count the report id byte, as the host reports them.

#include <cstdint>
#include <vector>

namespace sim::descriptors {

// Vendor page 0xFFA2, usage 1: input and output report 1 of 63 data bytes
// (usage 0xBE), feature report 5 of 19 data bytes. Lengths: input 64,
// output 64, feature 20.
inline const std::vector<uint8_t> kVendorHeadset = {
    0x06, 0xA2, 0xFF,       // Usage Page (0xFFA2)
    0x09, 0x01,             // Usage (1)
    0xA1, 0x01,             // Collection (Application)
    0x85, 0x01,             //   Report ID (1)
    0x15, 0x00,             //   Logical Minimum (0)
    0x26, 0xFF, 0x00,       //   Logical Maximum (255)
    0x75, 0x08,             //   Report Size (8)
    0x95, 0x3F,             //   Report Count (63)
    0x09, 0xBE,             //   Usage (0xBE)
    0x81, 0x02,             //   Input (Data, Variable, Absolute)
    0x09, 0xBE,             //   Usage (0xBE)
    0x91, 0x02,             //   Output (Data, Variable, Absolute)
    0x85, 0x05,             //   Report ID (5)
    0x95, 0x13,             //   Report Count (19)
    0x09, 0x30,             //   Usage (0x30)
    0xB1, 0x02,             //   Feature (Data, Variable, Absolute)
    0xC0,                   // End Collection
};

// Two top-level collections: consumer control (page 0x0C) with input report 2
// (two buttons and padding, length 2), and vendor page 0xFFA0 with input
// report 3 and output report 3 of 7 data bytes (length 8).
inline const std::vector<uint8_t> kTwoCollections = {
    0x05, 0x0C,             // Usage Page (Consumer)
    0x09, 0x01,             // Usage (Consumer Control)
    0xA1, 0x01,             // Collection (Application)
    0x85, 0x02,             //   Report ID (2)
    0x15, 0x00,             //   Logical Minimum (0)
    0x25, 0x01,             //   Logical Maximum (1)
    0x75, 0x01,             //   Report Size (1)
    0x95, 0x02,             //   Report Count (2)
    0x09, 0xE9,             //   Usage (Volume Up)
    0x09, 0xEA,             //   Usage (Volume Down)
    0x81, 0x02,             //   Input (Data, Variable, Absolute)
    0x95, 0x06,             //   Report Count (6)
    0x81, 0x03,             //   Input (Constant)
    0xC0,                   // End Collection
    0x06, 0xA0, 0xFF,       // Usage Page (0xFFA0)
    0x09, 0x01,             // Usage (1)
    0xA1, 0x01,             // Collection (Application)
    0x85, 0x03,             //   Report ID (3)
    0x15, 0x00,             //   Logical Minimum (0)
    0x26, 0xFF, 0x00,       //   Logical Maximum (255)
    0x75, 0x08,             //   Report Size (8)
    0x95, 0x07,             //   Report Count (7)
    0x09, 0x30,             //   Usage (0x30)
    0x81, 0x02,             //   Input (Data, Variable, Absolute)
    0x09, 0x31,             //   Usage (0x31)
    0x91, 0x02,             //   Output (Data, Variable, Absolute)
    0xC0,                   // End Collection
};

// Unnumbered reports on vendor page 0xFF00: input and output of 8 data bytes,
// feature of 4 (lengths 9, 9 and 5).
inline const std::vector<uint8_t> kUnnumbered = {
    0x06, 0x00, 0xFF,       // Usage Page (0xFF00)
    0x09, 0x01,             // Usage (1)
    0xA1, 0x01,             // Collection (Application)
    0x15, 0x00,             //   Logical Minimum (0)
    0x26, 0xFF, 0x00,       //   Logical Maximum (255)
    0x75, 0x08,             //   Report Size (8)
    0x95, 0x08,             //   Report Count (8)
    0x09, 0x01,             //   Usage (1)
    0x81, 0x02,             //   Input (Data, Variable, Absolute)
    0x09, 0x02,             //   Usage (2)
    0x91, 0x02,             //   Output (Data, Variable, Absolute)
    0x95, 0x04,             //   Report Count (4)
    0x09, 0x03,             //   Usage (3)
    0xB1, 0x02,             //   Feature (Data, Variable, Absolute)
    0xC0,                   // End Collection
};

// One unnumbered input report of 199 data bytes (length 200).
inline const std::vector<uint8_t> kLongInput = {
    0x06, 0x00, 0xFF,       // Usage Page (0xFF00)
    0x09, 0x01,             // Usage (1)
    0xA1, 0x01,             // Collection (Application)
    0x15, 0x00,             //   Logical Minimum (0)
    0x26, 0xFF, 0x00,       //   Logical Maximum (255)
    0x75, 0x08,             //   Report Size (8)
    0x96, 0xC7, 0x00,       //   Report Count (199)
    0x09, 0x01,             //   Usage (1)
    0x81, 0x02,             //   Input (Data, Variable, Absolute)
    0xC0,                   // End Collection
};

// Two numbered input reports of different lengths in one collection: report 1
// of 8 data bytes, report 2 of 1 (input length 9).
inline const std::vector<uint8_t> kMixedLengths = {
    0x06, 0x00, 0xFF,       // Usage Page (0xFF00)
    0x09, 0x01,             // Usage (1)
    0xA1, 0x01,             // Collection (Application)
    0x15, 0x00,             //   Logical Minimum (0)
    0x26, 0xFF, 0x00,       //   Logical Maximum (255)
    0x75, 0x08,             //   Report Size (8)
    0x85, 0x01,             //   Report ID (1)
    0x95, 0x08,             //   Report Count (8)
    0x09, 0x01,             //   Usage (1)
    0x81, 0x02,             //   Input (Data, Variable, Absolute)
    0x85, 0x02,             //   Report ID (2)
    0x95, 0x01,             //   Report Count (1)
    0x09, 0x02,             //   Usage (2)
    0x81, 0x02,             //   Input (Data, Variable, Absolute)
    0xC0,                   // End Collection
};

} // namespace sim::descriptors
