#pragma once

// What one opened HID interface can do, from its report descriptor: the
// capability summary and, per report type, the button and value capabilities.
// It also makes the interface's usage objects. Read-only once built, except
// the delay time handed to new usage objects.

#include "devicecore/hid/capabilities.h"
#include "devicecore/hid/hidal_parser.h"
#include "devicecore/hid/hidal_types.h"
#include "krvdevicecore/idevice_attributes.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct IDevice;

namespace KRVDeviceCore {

class DeviceAttributes : public IDeviceAttributes {
public:
    // Reads the capabilities of the open interface (not owned); throws
    // std::runtime_error "Can't init device caps" when that fails.
    explicit DeviceAttributes(KRVHID::HIDAL_Device* device);
    DeviceAttributes(const DeviceAttributes&) = delete;
    DeviceAttributes& operator=(const DeviceAttributes&) = delete;

    const KRVHID::HIDAL_DeviceCaps* GetDeviceCaps() override;
    ICapabilities* getInputCaps() override;
    ICapabilities* getOutputCaps() override;
    ICapabilities* getFeatureCaps() override;
    uint32_t getDelayTime() override;
    void SetDelayTime(uint32_t milliseconds) override;
    bool hasUsage(uint16_t usagePage, uint16_t usage) override;
    bool hasOwnPageUsage(uint16_t usage) override;
    bool HasBtnUsage(uint16_t usagePage, uint16_t usage, int reportType) override;
    bool HasFFA0BtnUsage(uint16_t usage, int reportType) override;
    bool hasValueUsage(uint16_t usagePage, uint16_t usage, int reportType) override;
    bool hasFFA0ValueUsage(uint16_t usage, int reportType) override;
    IDeviceUsage* GetDeviceUsage(int reportType) override;
    bool IsConstant(uint16_t usage) override;

    // The support rules of the device manager; null gives false.
    static bool isKrvHid1UsagePageSupportedDevice(IDeviceAttributes* attributes);
    static bool isKrvHid2UsagePageSupportedDevice(IDeviceAttributes* attributes);

private:
    int InitCaps();
    Capabilities* capsOf(int reportType) const;

    KRVHID::HIDAL_DeviceCaps caps_{};
    std::shared_ptr<Capabilities> inputCaps_;
    std::shared_ptr<Capabilities> outputCaps_;
    std::shared_ptr<Capabilities> featureCaps_;
    KRVHID::HIDAL_Device* device_;
    std::shared_ptr<KRVHID::HIDAL_Parser> parser_;
    std::atomic<uint32_t> delayTime_{0};
};

// The attributes the device hands out; null for no device or when it has none.
IDeviceAttributes* attributesOf(IDevice* device);

} // namespace KRVDeviceCore
