#pragma once

// Runs posted tasks one after another on a thread of its own, the way a
// device's reader thread delivers its input: tests use it so that answers of a
// simulated device reach the host asynchronously.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace sim::wirepath {

class DeliveryThread {
public:
    DeliveryThread();
    ~DeliveryThread();
    DeliveryThread(const DeliveryThread&) = delete;
    DeliveryThread& operator=(const DeliveryThread&) = delete;

    void post(std::function<void()> task);
    // Returns once every task posted before the call has run.
    void drain();
    // No task waits or runs.
    bool idle();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace sim::wirepath
