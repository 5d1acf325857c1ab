#pragma once

// The waiting pattern of the drivers that exchange commands with a device:
// the reader thread hands each whole input report to deliver(), the worker
// arms the waiter before it sends, waits, and copies the reply out. The
// buffer and the event's flag share one lock, so a reply is never read half
// replaced and a report delivered before arm() never counts as the answer.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace flashmanager::drivers {

class ReplyWaiter {
public:
    // Clears the event and the buffer: the next report is the answer.
    void arm();
    // On the reader thread: keeps the report (replacing the last one) and
    // sets the event. Does nothing else that can block.
    void deliver(std::vector<uint8_t> report);
    // True once a report has come since arm(), false when the time ran out.
    bool waitFor(int32_t milliseconds);
    // A copy of the latest report.
    std::vector<uint8_t> reply() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<uint8_t> reply_;
    bool set_ = false;
};

} // namespace flashmanager::drivers
