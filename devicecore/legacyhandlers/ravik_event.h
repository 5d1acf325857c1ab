#pragma once

// The Ravik family's input-report decoder: the older decoder's events, fed
// from the family's own reports. Besides vendor-page usage reports a Ravik
// device sends short text records in its HID pipe report (id 16), the ODP
// records "ODP,01,1000,006,<name>" and the like, which fill the cache of the
// device's RavikCommandBase (product name, battery) and become events.
// Reports arrive on the device's reader thread, one at a time.

#include "devicecore/events/base_device_events.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KRVDeviceCore {

namespace ravik_records {
struct Record;
}

class RavikEvent final : public BaseDeviceEvents {
public:
    explicit RavikEvent(IDevice* device);
    ~RavikEvent() override;

    DMResult setInputReport(const uint8_t* report, int32_t length) override;
    // Besides the older decoder's secrets, a caller-number record (031).
    bool isSecretInputReport(const uint8_t* report, int32_t length) const override;

private:
    DMResult decode(const uint8_t* report, int32_t length);
    void wearingRead(const uint8_t* report, int32_t length);
    void dockStateRead(const uint8_t* report, int32_t length);
    void usageReport(const uint8_t* report, int32_t length);
    void pressed(USAGE usage, const uint8_t* report, int32_t length);
    void released(USAGE usage, const uint8_t* report, int32_t length);
    void HandlePipeData(const uint8_t* report, int32_t length);
    void baseEventCode(const uint8_t* report, int32_t length);
    void record(const ravik_records::Record& kind, const std::string& value);
    void headsetState(HeadsetStateEventArgs args);

    bool auxReportPresent_ = false;
    uint8_t auxReportId_ = 0;
    bool wearingReportPresent_ = false;
    uint8_t wearingReportId_ = 0;
};

} // namespace KRVDeviceCore
