/*
 * Passes a device's input reports on to a list of subscribers. The first subscribe registers the
 * object with the device and the last unsubscribe ends that; in between, onDataReceived notes the
 * places in the list and calls their holders one by one. The mutex guards the list, the
 * registration flag and the record of deliveries in progress. It is let go around calls to the
 * device and to subscribers, since a subscriber may call back in and the device may wait for a
 * delivery that needs the mutex.
 */
#include "flashmanager/client/device_events.h"

#include "flashmanager/manager/module_log.h"
#include "krvdevicecore/input_report_record.h"
#include "krvdevicecore/report_bytes_received.h"

#include <algorithm>
#include <cwchar>
#include <utility>

using flashmanager::kClientLogger;
using flashmanager::TraceScope;

DeviceEvents::DeviceEvents() { TraceScope trace("DeviceEvents::DeviceEvents", kClientLogger); }

DeviceEvents::DeviceEvents(IDevice* device) : device_(device)
{
    TraceScope trace("DeviceEvents::DeviceEvents", kClientLogger);
    if (device_)
        device_->addRef();
}

// The copy takes the list and its place numbers but registers on its own account, as the device
// knows callbacks by address. Deliveries in progress belong to the other object and are not
// copied.
DeviceEvents::DeviceEvents(const DeviceEvents& other) : device_(other.device_)
{
    TraceScope trace("DeviceEvents::DeviceEvents", kClientLogger);
    {
        std::lock_guard<std::mutex> lock(other.mutex_);
        subscribers_ = other.subscribers_;
        nextPlace_ = other.nextPlace_;
    }
    if (device_) {
        device_->addRef();
        if (!subscribers_.empty()) {
            registered_ = true;
            device_->registerCallback(this);
        }
    }
}

DeviceEvents& DeviceEvents::operator=(DeviceEvents other)
{
    TraceScope trace("DeviceEvents::operator =", kClientLogger);
    if (&other == this)
        return *this;
    // This object's registration ends with its old device; the right side's
    // registration passes to this object.
    endRegistration();
    // The device knows the parameter by its own address, which ends with this call, so that
    // registration can't simply be handed over: it ends here and a new one is made for this object
    // below.
    other.endRegistration();
    // The list travels through a local so that the two mutexes are never held together, which
    // leaves no lock order to get wrong.
    std::vector<Subscriber> taken;
    uint64_t takenPlace = 0;
    {
        std::lock_guard<std::mutex> lock(other.mutex_);
        taken.swap(other.subscribers_);
        takenPlace = other.nextPlace_;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        other.subscribers_.swap(subscribers_);
        subscribers_.swap(taken);
        // New places must lie above those in the adopted list. With 5 here and 2 on the other
        // side, the next subscriber gets place 5.
        nextPlace_ = std::max(nextPlace_, takenPlace);
    }
    std::swap(device_, other.device_);
    if (device_ && !subscribers_.empty()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            registered_ = true;
        }
        device_->registerCallback(this);
    }
    return *this; // the old device and list leave with `other`
}

DeviceEvents::~DeviceEvents()
{
    TraceScope trace("DeviceEvents::~DeviceEvents", kClientLogger);
    // Must come before the release, as ending the registration still needs the device.
    endRegistration();
    if (device_)
        device_->Release();
}

void DeviceEvents::endRegistration()
{
    bool wasRegistered = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Clearing the flag under the lock lets just one caller go on to unregister. The call
        // itself is made without the lock, because the delivery it waits for needs the mutex to
        // finish.
        wasRegistered = std::exchange(registered_, false);
    }
    // The device waits for a delivery to this object in progress on its reader thread.
    if (wasRegistered && device_)
        device_->unregisterCallback(this);
}

void DeviceEvents::subscribe(IReportDataCallback* callback)
{
    TraceScope trace("DeviceEvents::subscribe", kClientLogger);
    if (!device_)
        return;
    bool registerNow = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (subscribers_.empty() && !registered_) {
            registered_ = true;
            registerNow = true;
        }
        // The same callback may be listed more than once; each entry has a place of its own and
        // gets the report separately.
        subscribers_.push_back({callback, nextPlace_++});
    }
    if (registerNow)
        device_->registerCallback(this); // a failure leaves the callback listed; no report will come
}

void DeviceEvents::unsubscribe(IReportDataCallback* callback)
{
    TraceScope trace("DeviceEvents::unsubscribe", kClientLogger);
    if (!device_)
        return;
    bool unregisterNow = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Takes out the first matching entry only, so a callback subscribed twice needs two calls
        // to leave.
        auto it = std::find_if(subscribers_.begin(), subscribers_.end(),
                               [&](const Subscriber& s) { return s.callback == callback; });
        if (it == subscribers_.end())
            return;
        subscribers_.erase(it);
        if (subscribers_.empty() && registered_) {
            registered_ = false;
            unregisterNow = true;
        }
        // The entry is already gone at this point, so no new delivery through it can start while
        // the wait lets go of the lock.
        waitForDeliveries(lock, callback);
    }
    if (unregisterNow)
        device_->unregisterCallback(this);
}

void DeviceEvents::replace(IReportDataCallback* current, IReportDataCallback* next)
{
    TraceScope trace("DeviceEvents::replace", kClientLogger);
    if (!device_)
        return;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto it = std::find_if(subscribers_.begin(), subscribers_.end(),
                               [&](const Subscriber& s) { return s.callback == current; });
        if (it != subscribers_.end()) {
            // The place number stays, so a report being handed round finds the new holder.
            // Replacing A with C in {A, 0}, {B, 1} gives {C, 0}, {B, 1}.
            it->callback = next;
            waitForDeliveries(lock, current);
            return;
        }
    }
    // Reached with the lock released, which subscribe needs because it locks the same mutex
    // itself.
    subscribe(next);
}

bool DeviceEvents::listed(IReportDataCallback* callback) const
{
    return std::any_of(subscribers_.begin(), subscribers_.end(),
                       [&](const Subscriber& s) { return s.callback == callback; });
}

// A subscriber listed twice still gets its reports: wait only when it left the list.
void DeviceEvents::waitForDeliveries(std::unique_lock<std::mutex>& lock, IReportDataCallback* callback)
{
    if (!listed(callback))
        delivered_.wait(lock, [&] { return !deliveringTo(callback); });
}

// Deliveries on the calling thread don't count: a subscriber that leaves from inside its own
// callback would otherwise wait for itself forever.
bool DeviceEvents::deliveringTo(IReportDataCallback* callback) const
{
    const auto self = std::this_thread::get_id();
    return std::any_of(inFlight_.begin(), inFlight_.end(),
                       [&](const Delivery& d) { return d.callback == callback && d.thread != self; });
}

void DeviceEvents::onDataReceived(const InputReportRecord& record)
{
    TraceScope trace("DeviceEvents::onDataReceived", kClientLogger);
    // Keeps the copy inside the record's data array: a length of 200 with 128 data bytes is read
    // as 128.
    const size_t length = std::min<size_t>(record.length, sizeof record.data);
    const size_t told = KRVDeviceCore::ReceivedReportBytes::of(&record);
    // A told count of 0 means unknown and stands for the whole length. With length 4, a told count
    // of 2 gives 2, and 9 is cut to 4.
    const size_t received = told != 0 ? std::min(length, told) : length;
    const wchar_t* path = record.devicePath;
    // The search for the ending zero stops at the array's end, so a path that fills the array is
    // still read within bounds.
    const size_t pathLength = wcsnlen(path, sizeof record.devicePath / sizeof(wchar_t));
    const std::vector<uint8_t> report(record.data, record.data + length);
    const std::wstring devicePath(path, pathLength);

    // Places are noted instead of callbacks, so that each turn looks up the present holder.
    // Whoever subscribes during the round waits for the next report.
    std::vector<uint64_t> places;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        places.reserve(subscribers_.size());
        for (const Subscriber& subscriber : subscribers_)
            places.push_back(subscriber.place);
    }
    const auto self = std::this_thread::get_id();
    for (const uint64_t place : places) {
        IReportDataCallback* callback = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The place's holder now; a place given up since gets nothing more.
            const auto it = std::find_if(subscribers_.begin(), subscribers_.end(),
                                         [&](const Subscriber& s) { return s.place == place; });
            if (it == subscribers_.end())
                continue;
            callback = it->callback;
            // Entered under the same lock as the lookup. An unsubscribe therefore either removes
            // the entry before it is found or sees this delivery and waits for it.
            inFlight_.push_back({self, callback});
        }
        try {
            callback->onReportBytes(report, devicePath, received);
        } catch (...) {
            // Without this clean-up a thread waiting for the callback would never wake. The
            // exception then goes on to the caller, and the remaining places miss this report.
            std::lock_guard<std::mutex> lock(mutex_);
            inFlight_.erase(std::find_if(inFlight_.begin(), inFlight_.end(),
                                         [&](const Delivery& d) { return d.callback == callback && d.thread == self; }));
            delivered_.notify_all();
            throw;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inFlight_.erase(std::find_if(inFlight_.begin(), inFlight_.end(),
                                         [&](const Delivery& d) { return d.callback == callback && d.thread == self; }));
        }
        // Wakes all waiters, as they may be waiting for different callbacks; each one tests its
        // own again.
        delivered_.notify_all();
    }
}

bool DeviceEvents::registered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return registered_;
}

size_t DeviceEvents::subscriberCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return subscribers_.size();
}
