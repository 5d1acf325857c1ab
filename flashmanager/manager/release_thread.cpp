#include "flashmanager/manager/release_thread.h"

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace flashmanager {
namespace {

struct Endings {
    std::mutex mutex;
    std::vector<std::thread> threads;

    ~Endings() { joinAll(); }
    void joinAll()
    {
        // An ending may hand over another one while these are joined.
        for (;;) {
            std::vector<std::thread> running;
            {
                std::lock_guard<std::mutex> lock(mutex);
                running.swap(threads);
            }
            if (running.empty())
                return;
            for (std::thread& thread : running)
                thread.join();
        }
    }
};

Endings& endings()
{
    static Endings instance;
    return instance;
}

} // namespace

void endOnThreadOfItsOwn(std::function<void()> ending)
{
    Endings& all = endings();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.threads.emplace_back(std::move(ending));
}

void waitForReleasesForTests()
{
    endings().joinAll();
}

} // namespace flashmanager
