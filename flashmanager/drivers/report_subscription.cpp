#include "flashmanager/drivers/report_subscription.h"

#include <mutex>
#include <utility>

namespace flashmanager::drivers {

namespace {

std::mutex handOverHookMutex;
std::function<void()> handOverHookFunction;

void runHandOverHook()
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(handOverHookMutex);
        hook = handOverHookFunction;
    }
    if (hook)
        hook();
}

} // namespace

void ReportSubscription::begin(DeviceEvents events, IReportDataCallback* receiver)
{
    if (receiver_ && events_ && events.device() && events.device() == events_->device()) {
        events_->replace(receiver_, receiver);
        receiver_ = receiver;
        runHandOverHook();
        return;
    }
    auto next = std::make_unique<DeviceEvents>(events);
    next->subscribe(receiver);
    auto previous = std::exchange(events_, std::move(next));
    IReportDataCallback* previousReceiver = std::exchange(receiver_, receiver);
    if (previousReceiver)
        runHandOverHook();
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

void setHandOverHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(handOverHookMutex);
    handOverHookFunction = std::move(hook);
}

} // namespace testhooks

} // namespace flashmanager::drivers
