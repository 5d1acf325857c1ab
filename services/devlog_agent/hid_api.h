#pragma once

// The part of hidapi that the log agent uses, behind an interface so that it
// runs on the platform's HID layer: Linux hidraw, or the simulated bus when
// KRV_SIM_SCENARIO names a scenario.

#include "platform/hid/hid_backend.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace devlog {

struct HidDeviceInfo {
    std::string path;    // UTF-8
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t usagePage = 0;
    std::wstring serial; // empty when unknown
};

class HidDevice {
public:
    virtual ~HidDevice() = default;
    // Bytes sent (data[0] is the report id), or -1.
    virtual int sendFeatureReport(std::span<const uint8_t> data) = 0;
    // data[0] holds the report id on entry; the bytes read (id included), or -1.
    virtual int getFeatureReport(std::span<uint8_t> data) = 0;
    virtual std::wstring error() const = 0;
};

class HidApi {
public:
    virtual ~HidApi() = default;
    virtual bool init() = 0;
    virtual void exit() = 0;
    // Every top-level collection of the matching devices, in enumeration order.
    virtual std::vector<HidDeviceInfo> enumerate(uint16_t vendorId, uint16_t productId) = 0;
    virtual std::unique_ptr<HidDevice> openPath(const std::string& path) = 0;
    // Takes the update lock of the physical device of the interface at
    // `path`, the same lock an update of the device holds (between init and
    // exit).
    virtual platform::hid::DeviceLockResult lockDevice(const std::string& path) = 0;
};

// hidapi over platform::hid (hidraw, or the simulated bus).
std::unique_ptr<HidApi> makePlatformHidApi();
// Debian's hidapi on hidraw.
std::unique_ptr<HidApi> makeHidapiHidApi();
// The simulated bus through platform::hid when KRV_SIM_SCENARIO is set, else hidapi.
std::unique_ptr<HidApi> makeHidApi();

} // namespace devlog
