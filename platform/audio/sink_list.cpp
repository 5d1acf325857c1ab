/*
 * Tracks registered sinks and the calls now running into them, both under one mutex. deliver works
 * from a copy of the list, but before each call it checks that the sink is still listed and notes
 * the call with its thread. remove unlists the sink first and then waits for the noted calls of
 * other threads, so after it returns no other thread enters that sink through this list unless it
 * is added again.
 */
#include "platform/audio/sink_list.h"

#include <algorithm>

namespace platform::audio {

Result SinkList::add(ChangeSink* sink)
{
    if (!sink)
        return kInvalidArg;
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end())
        sinks_.push_back(sink);
    return kOk;
}

bool SinkList::busyElsewhere(ChangeSink* sink) const
{
    // Calls of the asking thread do not count: a sink removing itself inside onNotify would
    // otherwise wait for itself forever.
    const auto self = std::this_thread::get_id();
    return std::any_of(deliveries_.begin(), deliveries_.end(),
                       [&](const Delivery& d) { return d.sink == sink && d.thread != self; });
}

Result SinkList::remove(ChangeSink* sink)
{
    if (!sink)
        return kInvalidArg;
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = std::find(sinks_.begin(), sinks_.end(), sink);
    if (it == sinks_.end())
        return kNotFound;
    sinks_.erase(it);
    idle_.wait(lock, [&] { return !busyElsewhere(sink); });
    return kOk;
}

bool SinkList::empty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sinks_.empty();
}

void SinkList::deliver(const ChangeNotification& notification)
{
    std::vector<ChangeSink*> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot = sinks_;
    }
    const auto self = std::this_thread::get_id();
    for (ChangeSink* sink : snapshot) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Removed since the snapshot: its owner may already be gone.
            if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end())
                continue;
            deliveries_.push_back({sink, self});
        }
        sink->onNotify(&notification);
        std::lock_guard<std::mutex> lock(mutex_);
        // Nested deliveries on one thread leave equal entries, so erasing either one is right.
        auto it = std::find_if(deliveries_.begin(), deliveries_.end(),
                               [&](const Delivery& d) { return d.sink == sink && d.thread == self; });
        deliveries_.erase(it);
        idle_.notify_all();
    }
}

} // namespace platform::audio
