#pragma once

// The few threads on which every simulated device of the process plays its
// protocol. A scenario may plug hundreds of devices; they share these threads
// instead of starting one each.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

class ModelPool {
public:
    static constexpr size_t kThreads = 4;

    // The pool of the process: started at first use and kept to the end of
    // the process, so that a device destroyed late still finds it.
    static ModelPool& shared();

    void post(std::function<void()> task);

private:
    ModelPool();
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
};

} // namespace sim
