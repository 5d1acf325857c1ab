#pragma once

// A driver's subscription to one device's input reports. It ends when the
// driver ends it or destroys it, and once it has ended no onReportData runs
// any more (a delivery in progress on the reader thread is waited for).
//
// A new begin hands over without a gap: the new subscription receives before
// the old one ends, and each report reaches one of them. On the same device
// the receiver takes the old one's place in one delivery list; on another
// device the new subscription starts first and the old one ends after it.

#include <functional>
#include <memory>

#include "flashmanager/client/device_events.h"

namespace flashmanager::drivers {

class ReportSubscription {
public:
    ReportSubscription() = default;
    ~ReportSubscription() { end(); }
    ReportSubscription(const ReportSubscription&) = delete;
    ReportSubscription& operator=(const ReportSubscription&) = delete;

    void begin(DeviceEvents events, IReportDataCallback* receiver);
    void end();
    bool active() const { return receiver_ != nullptr; }

private:
    // Its own object: the device knows a DeviceEvents by its address.
    std::unique_ptr<DeviceEvents> events_;
    IReportDataCallback* receiver_ = nullptr;
};

namespace testhooks {
// Runs inside every begin that replaces a subscription, once the new one
// receives and before the old one ends (null: nothing).
void setHandOverHook(std::function<void()> hook);
} // namespace testhooks

} // namespace flashmanager::drivers
