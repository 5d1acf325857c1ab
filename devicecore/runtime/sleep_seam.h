#pragma once

// A pause that a test can take over: the component pauses through its own
// seam, which sleeps on the calling thread unless a test has put a function
// of its own in (to count the pauses or to skip them).

#include <chrono>
#include <functional>
#include <mutex>

namespace krv {

class SleepSeam {
public:
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    // An empty function restores the real sleep.
    void set(Sleep sleep);
    void pause(std::chrono::milliseconds delay);

private:
    std::mutex mutex_;
    Sleep sleep_;
};

} // namespace krv
