#pragma once

// The Wirepath output report of an opened device, reached through its
// attributes and an output usage object.

#include "devicecore/wirepath/wp_output_port.h"

#include <mutex>

struct IDevice;
struct IDeviceUsage;

namespace KRVDeviceCore {

class WPDeviceOutputPort final : public WPOutputPort {
public:
    // Looks the Wirepath output report up once; the device outlives the port.
    explicit WPDeviceOutputPort(IDevice* device);
    ~WPDeviceOutputPort() override;
    WPDeviceOutputPort(const WPDeviceOutputPort&) = delete;
    WPDeviceOutputPort& operator=(const WPDeviceOutputPort&) = delete;

    bool speaksWirepath() override;
    bool outputReport(WPOutputReport& report) override;
    DMResult writeReport(const uint8_t* report, uint32_t length) override;
    DMResult writeSecretReport(const uint8_t* report, uint32_t length) override;
    bool deviceGone() override;

private:
    IDevice* device_;
    IDeviceUsage* outputUsage_ = nullptr;
    std::mutex secretMutex_;
    IDeviceUsage* secretUsage_ = nullptr; // the same report, its writes logged masked; under secretMutex_
    uint8_t outputReportId_ = 0;
    bool hasOutputReport_ = false;
};

} // namespace KRVDeviceCore
