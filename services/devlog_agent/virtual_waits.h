#pragma once

// The agent's waits in virtual time, for its tests and its fuzz target: a
// sleep passes at once and moves the clock on by its length.

#include <chrono>

#include "services/devlog_agent/devlog_agent.h"

namespace devlog {

class VirtualWaits : public Waits {
public:
    std::chrono::steady_clock::time_point now() override { return now_; }
    bool sleepFor(std::chrono::microseconds duration) override
    {
        now_ += duration;
        return true;
    }

private:
    std::chrono::steady_clock::time_point now_{};
};

} // namespace devlog
