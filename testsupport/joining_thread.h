#pragma once

// A thread of a test that is joined on every way out of its scope. A failed
// ASSERT returns from the test body at once; a std::thread still joinable
// then would end the whole test program, and the tests after it with it.
// `release` is what lets the thread end (a stop flag set, a gate opened, a
// promise kept): join() runs it once, then joins, and the destructor does
// the same for a thread the test did not join.

#include <functional>
#include <thread>
#include <utility>

namespace krvtest {

class JoiningThread {
public:
    template <typename Body>
    explicit JoiningThread(Body&& body, std::function<void()> release = {})
        : release_(std::move(release)), thread_(std::forward<Body>(body))
    {
    }
    ~JoiningThread() { join(); }
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;

    // Runs `release` (once) and waits until the thread has ended.
    void join()
    {
        if (!thread_.joinable())
            return;
        if (auto release = std::exchange(release_, nullptr))
            release();
        thread_.join();
    }

private:
    std::function<void()> release_;
    std::thread thread_;
};

} // namespace krvtest
