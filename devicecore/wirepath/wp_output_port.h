#pragma once

// Where the Wirepath engine writes its output reports: normally the device's
// Wirepath output report (usage 0xBE of page 0xFFA2); tests put a simulated
// device behind it.

#include "krvdevicecore/dm_result.h"

#include <cstdint>

namespace KRVDeviceCore {

struct WPOutputReport {
    uint8_t reportId = 0;
    uint16_t length = 0; // bytes, report id included
};

class WPOutputPort {
public:
    virtual ~WPOutputPort() = default;

    // The interface has usage 0xBE of vendor page 0xFFA2 in any report type.
    virtual bool speaksWirepath() = 0;
    // The Wirepath output report; false when the device has none, or none
    // long enough to carry data.
    virtual bool outputReport(WPOutputReport& report) = 0;
    // Writes one whole output report; 0 when written, else the error's code.
    virtual DMResult writeReport(const uint8_t* report, uint32_t length) = 0;
    // The same for a report whose bytes no log line may show (a feature lock).
    virtual DMResult writeSecretReport(const uint8_t* report, uint32_t length) { return writeReport(report, length); }
    // The device is known to have left (its connection hung up), whether or
    // not its removal has been announced yet.
    virtual bool deviceGone() { return false; }
};

} // namespace KRVDeviceCore
