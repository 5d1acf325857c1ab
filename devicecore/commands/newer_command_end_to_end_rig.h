#pragma once

// Pieces of the newer command's end-to-end tests, where the device manager
// finds a simulated headset on the bus: a watchdog that turns a hang into a
// failure, the arrivals and removals the manager announces, and a wait for a
// condition with the watchdog's limit.

#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_manager.h"
#include "testsupport/eventually.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace krvtest::hostcommand {

inline constexpr std::chrono::seconds kWatchdog = krvtest::kHangBound;
// Ends the test program when the test is still running after the limit: a
// hang becomes a failure instead of a stuck run.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: the test did not finish within its limit\n");
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

// Records arrivals and removals; waits for them with the watchdog's limit.
class Arrivals : public IDeviceManagerCallback {
public:
    void onDeviceAdded(IDevice* device, const wchar_t*, const wchar_t* deviceId) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            added_ = deviceId;
        }
        device->Release();
        changed_.notify_all();
    }
    void onDeviceRemoved(const wchar_t*, const wchar_t* deviceId) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            removed_ = deviceId;
        }
        changed_.notify_all();
    }
    void onSystemSuspending() override {}
    void onSystemResuming() override {}

    std::wstring waitAdded() { return waitFor(added_); }
    std::wstring waitRemoved() { return waitFor(removed_); }

private:
    std::wstring waitFor(const std::wstring& slot)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kWatchdog, [&] { return !slot.empty(); });
        return slot;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::wstring added_;
    std::wstring removed_;
};

inline bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace krvtest::hostcommand
