/*
 * Lets a test wait for update calls: each override records its line first and then raises a
 * counter, so whoever wakes finds the line in calls(). Failure and completion raise the same
 * counter, so a wait for the end returns on either.
 */
#include "flashmanager/manager/update_run_rig.h"
#include "testsupport/eventually.h"

#include <chrono>

namespace krvtest::update {

void RunCaller::DFU_ActionRequest(const uint32_t& action, const uint16_t& pid)
{
    CallbackRecorder::DFU_ActionRequest(action, pid);
    signal(requests_);
}

void RunCaller::DFU_Failed()
{
    CallbackRecorder::DFU_Failed();
    signal(ends_);
}

void RunCaller::DFU_Completed()
{
    CallbackRecorder::DFU_Completed();
    signal(ends_);
}

int RunCaller::ends()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ends_;
}

void RunCaller::signal(int& counter)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counter;
    }
    changed_.notify_all();
}

bool RunCaller::waitFor(int& counter, int count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Counters only grow, so a call made before the wait satisfies it at once.
    return changed_.wait_for(lock, krvtest::kHangBound, [&] { return counter >= count; });
}

} // namespace krvtest::update
