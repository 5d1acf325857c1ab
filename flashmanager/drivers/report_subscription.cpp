/*
 * Keeps one events object and its receiver as a driver's current subscription, which begin() swaps
 * for a new pair and end() clears.
 */
#include "flashmanager/drivers/report_subscription.h"

#include <utility>

#include "platform/test_hook.h"

namespace flashmanager::drivers {

namespace {

platform::TestHook<> handOverHook;

} // namespace

void ReportSubscription::begin(DeviceEvents events, IReportDataCallback* receiver)
{
    // Both objects must name the same non-null device; the kept events object then stays in use
    // and only its receiver changes.
    if (receiver_ && events_ && events.device() && events.device() == events_->device()) {
        events_->replace(receiver_, receiver);
        receiver_ = receiver;
        handOverHook.run();
        return;
    }
    auto next = std::make_unique<DeviceEvents>(events);
    next->subscribe(receiver);
    // The old object must stay alive until the unsubscribe below, which is made through it.
    auto previous = std::exchange(events_, std::move(next));
    IReportDataCallback* previousReceiver = std::exchange(receiver_, receiver);
    if (previousReceiver)
        handOverHook.run();
    if (previous && previousReceiver)
        previous->unsubscribe(previousReceiver);
}

void ReportSubscription::end()
{
    if (events_ && receiver_)
        events_->unsubscribe(receiver_);
    receiver_ = nullptr;
    events_.reset();
}

namespace testhooks {

void setHandOverHook(std::function<void()> hook) { handOverHook.set(std::move(hook)); }

} // namespace testhooks

} // namespace flashmanager::drivers
