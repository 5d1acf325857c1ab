#pragma once

// The update side's view of a device's HID capabilities (DeviceAttributes)
// and of one report buffer of one report type (DeviceUsage). Neither throws;
// without the wrapped object they answer neutrally (zeros, false, null, 0).

#include <cstdint>
#include <vector>

#include "krvdevicecore/hidal_device_caps.h"

struct IDeviceAttributes;
struct IDeviceUsage;
struct UsageEntry;

using DeviceCaps = KRVHID::HIDAL_DeviceCaps;

// Owns its usage object (released with the wrapper); moved, never copied.
class DeviceUsage {
public:
    DeviceUsage();
    explicit DeviceUsage(IDeviceUsage* usage);
    DeviceUsage(DeviceUsage&& other) noexcept;
    DeviceUsage& operator=(DeviceUsage other);
    DeviceUsage(const DeviceUsage&) = delete;
    ~DeviceUsage();

    void AddUsage(uint16_t usagePage, uint16_t usage);
    void AddUsage(uint16_t usagePage, uint16_t usage, int value);
    UsageEntry* FindUsage(uint16_t usage);
    bool SetUsage();
    bool SetOutputUsage(uint16_t usagePage, uint16_t usage, int value);
    uint8_t GetReportID(uint16_t usagePage, uint16_t usage);
    // The byte size of the usage's value array; 0 for an empty wrapper.
    uint32_t GetValueArraySize(uint16_t usagePage, uint16_t usage);
    bool GetUsage();
    // The value of the usage in the given report bytes: 0 on success, else the
    // device manager's result; 5 for an empty wrapper, 3 for no report bytes.
    int GetData(uint16_t usagePage, uint16_t usage, const std::vector<uint8_t>& report, uint32_t* value);
    bool WriteReport();
    bool WriteReport(const std::vector<uint8_t>& bytes);
    bool ReadFeature();
    bool ReadInput(std::vector<uint8_t>& buffer);

    bool empty() const { return usage_ == nullptr; }

private:
    IDeviceUsage* usage_ = nullptr;
};

// Not owned: the attributes belong to the device.
class DeviceAttributes {
public:
    DeviceAttributes();
    explicit DeviceAttributes(IDeviceAttributes* attributes);
    DeviceAttributes(const DeviceAttributes& other);
    DeviceAttributes& operator=(DeviceAttributes other);
    ~DeviceAttributes();

    DeviceCaps GetDeviceCaps();
    bool HasBtnUsage(uint16_t usagePage, uint16_t usage, int reportType);
    // Report types: 0 input, 1 output, 2 feature.
    DeviceUsage GetDeviceUsage(int reportType);

    IDeviceAttributes* get() const { return attributes_; }

private:
    IDeviceAttributes* attributes_ = nullptr;
};
