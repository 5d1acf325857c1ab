#pragma once

// The input reports waiting for one open handle of a simulated device, as the
// host keeps them for each handle: oldest first, the oldest dropped when the
// queue is full.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace sim {

class InputQueue {
public:
    static constexpr size_t kCapacity = 512;

    enum class Wait { Report, Cancelled, Gone, TimedOut };

    void push(std::vector<uint8_t> report);
    // Blocks until a report, a cancel or the device's removal. Whichever of
    // the removal and the cancel came first is what the next read ends with,
    // however late the reader wakes: a read that failed because the device
    // left keeps that failure when the host cancels it afterwards, as an
    // overlapped read that completed before its cancel does.
    Wait pop(std::vector<uint8_t>& report);
    // As pop, but gives up with TimedOut after `timeout`.
    Wait popFor(std::vector<uint8_t>& report, std::chrono::milliseconds timeout);
    // Stays in force: every later pop returns Cancelled.
    void cancel();
    void waitForCancel();
    void markGone();
    size_t size() const;
    // Nothing waits here and a reader is blocked for the next report (or the
    // handle is closing): whatever came before has been handed on.
    bool drained() const;

private:
    Wait takeLocked(std::vector<uint8_t>& report);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> reports_;
    bool cancelled_ = false;
    bool gone_ = false;
    bool goneUnread_ = false; // the removal came before any cancel and no read has ended with it yet
    int waiting_ = 0; // readers blocked in pop or popFor
};

} // namespace sim
