#pragma once

// Test helper: one simulated device with a given report descriptor on a bus of
// its own, and the interface path of one of its top-level collections, ready to
// be opened through the access layer.

#include "devicecore/hid/hidal_access.h"
#include "platform/hid/sim_backend.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace krvtest {

class SimInterface {
public:
    explicit SimInterface(std::span<const uint8_t> descriptor, size_t collection = 0, uint16_t productId = 0xAF0A)
    {
        sim::DeviceConfig config;
        config.id = "headset";
        config.productId = productId;
        config.version = 0x0215;
        config.product = L"Tova 40";
        config.manufacturer = L"Korvane";
        config.serial = L"SN0042";
        config.descriptor.assign(descriptor.begin(), descriptor.end());
        model = bus->plug(config);
        path = platform::hid::SimBackend::interfacePaths(model->config(), platform::hid::kHidInterfaceClass)
                   .at(collection);
    }

    // A new open device of the access layer (owned by the caller).
    KRVHID::HIDAL_Device* open() const { return KRVHID::hidal_open(path.c_str()); }

    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::wstring path;
};

// Small descriptors for what the shared fixtures do not show.
namespace device_descriptors {

// Vendor page 0xFFA0. Feature report 1: button 0x20 (Constant) in bit 0, button
// 0x22 (Data) in bit 1, 6 bits padding, value 0x21 (Constant, 8 bits).
// Input report 2: button 0x23 (Constant) in bit 0, 7 bits padding.
inline const std::vector<uint8_t> kConstants = {
    0x06, 0xA0, 0xFF, 0x09, 0x05, 0xA1, 0x01,       // page 0xFFA0, usage 5, Application
    0x85, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, // Report ID 1, logical 0..1, 1 bit
    0x09, 0x20, 0x95, 0x01, 0xB1, 0x03,             // 0x20, Feature (Constant, Var)
    0x09, 0x22, 0xB1, 0x02,                         // 0x22, Feature (Data, Var)
    0x95, 0x06, 0xB1, 0x01,                         // Feature (Constant) 6 bits
    0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01,       // logical 0..255, 1 x 8 bits
    0x09, 0x21, 0xB1, 0x03,                         // 0x21, Feature (Constant, Var)
    0x85, 0x02, 0x25, 0x01, 0x75, 0x01,             // Report ID 2, logical 0..1, 1 bit
    0x09, 0x23, 0x81, 0x03,                         // 0x23, Input (Constant, Var)
    0x95, 0x07, 0x81, 0x01,                         // Input (Constant) 7 bits
    0xC0,
};

// Vendor page 0xFFA0 whose only usage is output button 0x8D (report 2).
inline const std::vector<uint8_t> kOnlyOutput8D = {
    0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01,
    0x85, 0x02, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01,
    0x09, 0x8D, 0x91, 0x02, 0x95, 0x07, 0x91, 0x01,
    0xC0,
};

// Consumer Control that also carries vendor button 0x8D of page 0xFFA0 in its
// output report (unnumbered).
inline const std::vector<uint8_t> kConsumerWithVendorUsage = {
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01,
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01,
    0x09, 0xE9, 0x81, 0x02, 0x95, 0x07, 0x81, 0x01,             // Volume Increment, input
    0x06, 0xA0, 0xFF, 0x09, 0x8D, 0x95, 0x01, 0x91, 0x02,       // 0xFFA0 0x8D, output
    0x95, 0x07, 0x91, 0x01,
    0xC0,
};

// Vendor page 0xFFA2 with value 0x8F in feature report 9 (8 bits) and nothing else.
inline const std::vector<uint8_t> kFfa2SignOn = {
    0x06, 0xA2, 0xFF, 0x09, 0x01, 0xA1, 0x01,
    0x85, 0x09, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01,
    0x09, 0x8F, 0xB1, 0x02,
    0xC0,
};

// Vendor page 0xFFA0. Output report 7: value 0x50 (8 bits) in byte 1, button
// 0x51 in bit 0 of byte 2, 7 bits padding. Input report 8: value 0x42 as
// 3 x 12 bits, 4 bits padding (5 bytes).
inline const std::vector<uint8_t> kOutputValueAndArray = {
    0x06, 0xA0, 0xFF, 0x09, 0x06, 0xA1, 0x01,
    0x85, 0x07, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01,
    0x09, 0x50, 0x91, 0x02,                                     // 0x50, Output (Data, Var)
    0x25, 0x01, 0x75, 0x01, 0x09, 0x51, 0x91, 0x02,             // 0x51, Output 1 bit
    0x95, 0x07, 0x91, 0x01,                                     // Output (Constant) 7 bits
    0x85, 0x08, 0x26, 0xFF, 0x0F, 0x75, 0x0C, 0x95, 0x03,       // Report ID 8, 3 x 12 bits
    0x09, 0x42, 0x81, 0x02,                                     // 0x42, Input (Data, Var)
    0x75, 0x04, 0x95, 0x01, 0x81, 0x01,                         // Input (Constant) 4 bits
    0xC0,
};

} // namespace device_descriptors
} // namespace krvtest
