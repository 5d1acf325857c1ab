/*
 * Pauses through a replaceable function that is copied under the lock but called outside it, so a
 * long pause does not block set().
 */
#include "devicecore/runtime/sleep_seam.h"

#include <thread>

namespace krv {

void SleepSeam::set(Sleep sleep)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sleep_ = std::move(sleep);
}

void SleepSeam::pause(std::chrono::milliseconds delay)
{
    Sleep sleep;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sleep = sleep_;
    }
    if (sleep)
        sleep(delay);
    else
        std::this_thread::sleep_for(delay);
}

} // namespace krv
