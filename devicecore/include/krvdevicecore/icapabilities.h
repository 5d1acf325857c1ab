#pragma once

// The searchable list of one report type's button and value capabilities of a
// device (IDeviceAttributes hands out one per report type).

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"
#include "krvdevicecore/hidal_caps.h"
#include "krvdevicecore/idisposable.h"

#include <cstdint>

class KRV_API ICapabilities : public IDisposable {
public:
    virtual void AddButtonCaps(const KRVHID::HIDAL_ButtonCaps& caps) = 0;
    virtual void AddValueCaps(const KRVHID::HIDAL_ValueCaps& caps) = 0;
    // The first record added with that page and usage, or null.
    virtual const KRVHID::HIDAL_ButtonCaps* FindButtonCaps(uint16_t usagePage, uint16_t usage) = 0;
    // The first record with that page and usage that is not a range, or null.
    virtual const KRVHID::HIDAL_ValueCaps* FindValueCaps(uint16_t usagePage, uint16_t usage) = 0;
    // The records (null when there are none) and their number; always 0.
    // The pointer stays valid until the next add or the object's end.
    virtual DMResult GetButtonCaps(const KRVHID::HIDAL_ButtonCaps** records, uint32_t* count) = 0;
    virtual DMResult GetValueCaps(const KRVHID::HIDAL_ValueCaps** records, uint32_t* count) = 0;
    virtual uint32_t GetButtonCapsCount() = 0;
    virtual uint32_t GetValueCapsCount() = 0;
    virtual ~ICapabilities() = default;
};
