#pragma once

// A driver's subscription to one device's input reports. It ends when the
// driver ends it or destroys it, and once it has ended no onReportData runs
// any more (a delivery in progress on the reader thread is waited for).

#include "flashmanager/client/device_events.h"

namespace flashmanager::drivers {

class ReportSubscription {
public:
    ReportSubscription() = default;
    ~ReportSubscription() { end(); }
    ReportSubscription(const ReportSubscription&) = delete;
    ReportSubscription& operator=(const ReportSubscription&) = delete;

    // Ends the current subscription first.
    void begin(DeviceEvents events, IReportDataCallback* receiver)
    {
        end();
        events_ = std::move(events);
        receiver_ = receiver;
        events_.subscribe(receiver_);
    }
    void end()
    {
        if (receiver_)
            events_.unsubscribe(receiver_);
        receiver_ = nullptr;
        events_ = DeviceEvents();
    }
    bool active() const { return receiver_ != nullptr; }

private:
    DeviceEvents events_;
    IReportDataCallback* receiver_ = nullptr;
};

} // namespace flashmanager::drivers
