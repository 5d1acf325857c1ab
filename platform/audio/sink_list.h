#pragma once

// The change sinks registered on one endpoint. Delivery runs without the list's
// lock held; removing a sink waits while another thread is delivering to it.

#include "platform/audio/audio_endpoints.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::audio {

class SinkList {
public:
    Result add(ChangeSink* sink);
    Result remove(ChangeSink* sink);
    bool empty() const;
    void deliver(const ChangeNotification& notification);

private:
    struct Delivery {
        ChangeSink* sink;
        std::thread::id thread;
    };
    bool busyElsewhere(ChangeSink* sink) const;

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<ChangeSink*> sinks_;
    std::vector<Delivery> deliveries_;
};

} // namespace platform::audio
