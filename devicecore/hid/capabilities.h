#pragma once

// The button and value capabilities of one report type of a device, filled
// once while the device's attributes are built and only searched afterwards.

#include "krvdevicecore/icapabilities.h"

#include <vector>

namespace KRVDeviceCore {

class Capabilities : public ICapabilities {
public:
    Capabilities() = default;
    Capabilities(const Capabilities&) = delete;
    Capabilities& operator=(const Capabilities&) = delete;

    void Release() override;
    void AddButtonCaps(const KRVHID::HIDAL_ButtonCaps& caps) override;
    void AddValueCaps(const KRVHID::HIDAL_ValueCaps& caps) override;
    const KRVHID::HIDAL_ButtonCaps* FindButtonCaps(uint16_t usagePage, uint16_t usage) override;
    const KRVHID::HIDAL_ValueCaps* FindValueCaps(uint16_t usagePage, uint16_t usage) override;
    DMResult GetButtonCaps(const KRVHID::HIDAL_ButtonCaps** records, uint32_t* count) override;
    DMResult GetValueCaps(const KRVHID::HIDAL_ValueCaps** records, uint32_t* count) override;
    uint32_t GetButtonCapsCount() override;
    uint32_t GetValueCapsCount() override;
    ~Capabilities() override;

private:
    std::vector<KRVHID::HIDAL_ButtonCaps> buttonCaps_;
    std::vector<KRVHID::HIDAL_ValueCaps> valueCaps_;
};

} // namespace KRVDeviceCore
