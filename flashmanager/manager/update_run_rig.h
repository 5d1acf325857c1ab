#pragma once

// Shared pieces for tests that run whole updates through FlashManager: a
// callback that records every call and lets the test wait (with a real-time
// watchdog) for an action request and for the end of the update.

#include <condition_variable>
#include <mutex>

#include "flashmanager/manager/update_callback_recorder.h"

namespace krvtest::update {

class RunCaller : public CallbackRecorder {
public:
    void DFU_ActionRequest(const uint32_t& action, const uint16_t& pid) override;
    void DFU_Failed() override;
    void DFU_Completed() override;
    // False when nothing came within 20 s of real time.
    bool waitRequest() { return waitFor(requests_, 1); }
    bool waitEnd(int count = 1) { return waitFor(ends_, count); }
    int ends();

private:
    void signal(int& counter);
    // Until the counter has reached `count`.
    bool waitFor(int& counter, int count);
    std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
    int ends_ = 0;
};

} // namespace krvtest::update
