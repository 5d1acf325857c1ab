#pragma once

// What one opened HID interface can do, from its report descriptor, and the
// factory of its usage objects. Report types: 0 input, 1 output, 2 feature.

#include "krvdevicecore/export.h"

#include <cstdint>

namespace KRVHID {
struct HIDAL_DeviceCaps; // the capability summary of an interface
}
class ICapabilities;     // the button and value capabilities of one report type
struct IDeviceUsage;

struct KRV_API IDeviceAttributes {
    virtual const KRVHID::HIDAL_DeviceCaps* GetDeviceCaps() = 0;
    virtual ICapabilities* getInputCaps() = 0;
    virtual ICapabilities* getOutputCaps() = 0;
    virtual ICapabilities* getFeatureCaps() = 0;
    virtual uint32_t getDelayTime() = 0;
    virtual void SetDelayTime(uint32_t milliseconds) = 0;
    // The usage as a button or a value in any report type.
    virtual bool hasUsage(uint16_t usagePage, uint16_t usage) = 0;
    // The usage on the interface's own vendor page (0xFFA0 or 0xFFA2); false on any other page.
    virtual bool hasOwnPageUsage(uint16_t usage) = 0;
    virtual bool HasBtnUsage(uint16_t usagePage, uint16_t usage, int reportType) = 0;
    virtual bool HasFFA0BtnUsage(uint16_t usage, int reportType) = 0;
    virtual bool hasValueUsage(uint16_t usagePage, uint16_t usage, int reportType) = 0;
    virtual bool hasFFA0ValueUsage(uint16_t usage, int reportType) = 0;
    // A new usage object owned by the caller (ended with Release); null on failure.
    virtual IDeviceUsage* GetDeviceUsage(int reportType) = 0;
    // The Constant bit of feature usage 0xFFA0/usage (button first, then value).
    virtual bool IsConstant(uint16_t usage) = 0;
    virtual ~IDeviceAttributes() = default;
};
