/*
 * Turns each requested wait into a real duration through one replaceable, mutex-guarded function;
 * pause() then sleeps for the result.
 */
#include "qxaudiohid/time_seam.h"

#include <mutex>
#include <thread>

namespace qxaudio {

namespace {
std::mutex seamMutex;
TimeSeam& seam()
{
    static TimeSeam instance;
    return instance;
}
} // namespace

std::chrono::milliseconds realWait(WaitKind kind, std::chrono::milliseconds asked)
{
    TimeSeam current;
    {
        std::lock_guard<std::mutex> lock(seamMutex);
        // Copied under the lock but called after its release, so a replacement may itself call
        // realWait or setTimeSeam without deadlocking.
        current = seam();
    }
    return current ? current(kind, asked) : asked;
}

void pause(std::chrono::milliseconds asked)
{
    const auto wait = realWait(WaitKind::Pause, asked);
    if (wait.count() > 0)
        std::this_thread::sleep_for(wait);
}

namespace testhooks {
void setTimeSeam(TimeSeam replacement)
{
    std::lock_guard<std::mutex> lock(seamMutex);
    seam() = std::move(replacement);
}
} // namespace testhooks

} // namespace qxaudio
