#pragma once

// Waits for something that must come (a connection reaped, a lock let go, a
// line in a file): the condition is asked every few milliseconds, and the
// bound only turns a hang into a failure, however slowly a loaded machine
// runs the threads and processes that bring it about.

#include <chrono>
#include <thread>

namespace krvtest {

inline constexpr std::chrono::seconds kHangBound{60};
// The same for a poll(2) or another call that takes milliseconds.
inline constexpr int kHangBoundMs = static_cast<int>(std::chrono::milliseconds(kHangBound).count());

// True once `condition()` gives true; false when `bound` of real time passed first.
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds bound = kHangBound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace krvtest
