// Executor and Korvane::BlockingQueue: queue order, Stop draining what was
// queued before it, tasks queued from tasks, one worker at a time.

#include "devicecore/runtime/executor.h"
#include "krvdevicecore/worker_tasks.h"

#include "testsupport/event.h"
#include "testsupport/log_capture.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = krvtest::kHangBound; // only ever reached when something is broken

// Records the order in which tasks ran.
class Journal {
public:
    std::function<void()> task(int id)
    {
        return [this, id] {
            std::lock_guard<std::mutex> lock(mutex_);
            ids_.push_back(id);
        };
    }
    std::vector<int> ids()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ids_;
    }

private:
    std::mutex mutex_;
    std::vector<int> ids_;
};

TEST(BlockingQueue, HandsItemsOutOldestFirstAndBlocksWhileEmpty)
{
    Korvane::BlockingQueue<int> queue;
    std::vector<int> got;
    std::thread consumer([&] {
        for (int i = 0; i < 3; ++i)
            got.push_back(queue.Dequeue()); // waits for the producer
    });
    for (int i : {7, 8, 9})
        queue.Enqueue(i);
    consumer.join();
    EXPECT_EQ(got, (std::vector<int>{7, 8, 9}));
}

TEST(BlockingQueue, WakesEveryWaitingConsumer)
{
    Korvane::BlockingQueue<int> queue;
    std::atomic<int> sum{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; ++c)
        consumers.emplace_back([&] { sum += queue.Dequeue(); });
    for (int i = 1; i <= 3; ++i)
        queue.Enqueue(i);
    for (auto& t : consumers)
        t.join();
    EXPECT_EQ(sum.load(), 6);
}

TEST(Executor, TasksAddedBeforeStartRunInOrderOnceStarted)
{
    Journal journal;
    Executor executor;
    for (int i = 1; i <= 5; ++i)
        executor.AddTask(journal.task(i));
    EXPECT_TRUE(journal.ids().empty());
    executor.Start();
    executor.Stop();
    EXPECT_EQ(journal.ids(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Executor, StopReturnsAfterEveryTaskQueuedBeforeIt)
{
    Journal journal;
    Executor executor;
    executor.Start();
    for (int i = 1; i <= 50; ++i) {
        executor.AddTask([&journal, i] {
            if (i % 10 == 0)
                std::this_thread::sleep_for(1ms);
            journal.task(i)();
        });
    }
    executor.Stop();
    EXPECT_EQ(journal.ids().size(), 50u);
}

TEST(Executor, TasksQueuedFromTasksRunAfterThoseAlreadyQueued)
{
    Journal journal;
    Executor executor;
    executor.AddTask([&] {
        journal.task(1)();
        executor.AddTask(journal.task(3));
    });
    executor.AddTask(journal.task(2));
    krvtest::Event done;
    executor.Start();
    // The follow-up is queued while the first task runs; wait for it before Stop.
    executor.AddTask([&] { executor.AddTask([&] { done.set(); }); });
    ASSERT_TRUE(done.waitFor(kPatience));
    executor.Stop();
    EXPECT_EQ(journal.ids(), (std::vector<int>{1, 2, 3}));
}

TEST(Executor, OneWorkerRunsTasksFromManyThreadsOneAtATime)
{
    Executor executor;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> ran{0};
    executor.Start();
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                executor.AddTask([&] {
                    if (inside.fetch_add(1) != 0)
                        ++overlaps;
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                    ++ran;
                });
            }
        });
    }
    for (auto& t : producers)
        t.join();
    executor.Stop();
    EXPECT_EQ(ran.load(), 400);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(Executor, StopWithoutStartReturnsAtOnceAndQueuesNothing)
{
    Journal journal;
    Executor executor;
    executor.Stop();
    executor.Start(); // a stray stop item would end this worker before the task
    executor.AddTask(journal.task(1));
    executor.Stop();
    EXPECT_EQ(journal.ids(), std::vector<int>{1});
}

TEST(Executor, StartingTwiceLeavesExactlyOneWorker)
{
    Executor executor;
    executor.Start();
    executor.Start();
    // With a second worker, the second task would run while the first waits for it.
    krvtest::Event secondRan;
    std::atomic<bool> sawSecondWhileFirstRan{false};
    executor.AddTask([&] { sawSecondWhileFirstRan = secondRan.waitFor(200ms); });
    executor.AddTask([&] { secondRan.set(); });
    executor.Stop();
    EXPECT_FALSE(sawSecondWhileFirstRan.load());
}

TEST(Executor, TaskAddedAfterStopRunsOnlyAfterTheNextStart)
{
    Journal journal;
    Executor executor;
    executor.Start();
    executor.AddTask(journal.task(1));
    executor.Stop();
    executor.AddTask(journal.task(2));
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(journal.ids(), std::vector<int>{1});
    executor.Start();
    executor.Stop();
    EXPECT_EQ(journal.ids(), (std::vector<int>{1, 2}));
}

TEST(Executor, DestroyingARunningExecutorDropsQueuedTasksAndEndsItsWorker)
{
    Journal journal;
    krvtest::Event entered;
    krvtest::Event release;
    std::thread releaser;
    {
        Executor executor;
        executor.AddTask([&] {
            entered.set();
            release.waitFor(kPatience);
            journal.task(1)();
        });
        executor.AddTask(journal.task(2));
        executor.Start();
        ASSERT_TRUE(entered.waitFor(kPatience));
        releaser = std::thread([&] {
            std::this_thread::sleep_for(10ms);
            release.set();
        });
    } // the running task finishes; the queued one is dropped
    releaser.join();
    EXPECT_EQ(journal.ids(), std::vector<int>{1});
}

TEST(Executor, TaskMayStopItsOwnExecutor)
{
    Journal journal;
    krvtest::Event stopped;
    krvtest::Event go;
    Executor executor;
    executor.Start(); // Start and Stop come from one thread at a time: the task waits for Start
    executor.AddTask([&] {
        go.waitFor(kPatience);
        executor.Stop(); // its own worker: it cannot join itself, it leaves after this task
        stopped.set();
    });
    executor.AddTask(journal.task(1));
    go.set();
    ASSERT_TRUE(stopped.waitFor(kPatience));
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(journal.ids().empty()) << "the stopped worker took another task";
    executor.AddTask(journal.task(2));
    executor.Start();
    executor.Stop();
    EXPECT_EQ(journal.ids(), (std::vector<int>{1, 2})) << "no stray stop item may end the next worker early";
}

// The whole ordered list of lines under "<>", split by thread: the caller's
// operations, and the worker's loop and its takes from the queue.
TEST(Executor, TracesUnderThePlainLoggerName)
{
    krvtest::resetLogging();
    {
        krvtest::LogCapture cap;
        krvtest::ComponentLoggers loggers({"<>"});
        {
            Executor executor;
            executor.Start();
            executor.AddTask([] {});
            executor.Stop();
        }
        const std::string queue = "Korvane::BlockingQueue<std::function<bool ()>>::";
        std::vector<krvtest::CapturedRecord> caller, worker;
        for (auto& line : cap.componentLines())
            (line.text.starts_with("ExecutorTask::Run") || line.text.starts_with(queue + "Dequeue") ? worker : caller)
                .push_back(line);
        const auto traced = [](const std::string& function, std::vector<krvtest::CapturedRecord> inner = {}) {
            return krvtest::scopeLines("<>", function, std::move(inner));
        };
        const auto enqueue = traced(queue + "Enqueue");
        EXPECT_EQ(caller, krvtest::joinLines({traced(queue + "BlockingQueue"), traced("Executor::Executor"),
                                              traced("Executor::Start", krvtest::joinLines({traced("Executor::Stop"),
                                                                                            traced("ExecutorTask::ExecutorTask")})),
                                              traced("Executor::AddTask", enqueue),
                                              traced("Executor::Stop",
                                                     krvtest::joinLines({enqueue, traced("ExecutorTask::Stop")}))}));
        const auto dequeue = traced(queue + "Dequeue");
        EXPECT_EQ(worker, traced("ExecutorTask::Run", krvtest::joinLines({dequeue, dequeue})));
    }
    krvtest::resetLogging();
}

// The count a test on a simulated bus looks at before its clock moves on: a
// task is pending from its queueing until it has run, and one that a stopped
// executor dropped is not pending any more.
TEST(ExecutorPendingTasks, CountsATaskFromItsQueueingUntilItHasRun)
{
    const uint64_t before = KRVDeviceCore::testhooks::workerTasksPending();
    krvtest::Event entered;
    krvtest::Event release;
    {
        Executor executor;
        executor.Start();
        executor.AddTask([&] {
            entered.set();
            release.waitFor(kPatience);
        });
        ASSERT_TRUE(entered.waitFor(kPatience));
        executor.AddTask([] {});
        EXPECT_EQ(KRVDeviceCore::testhooks::workerTasksPending(), before + 2) << "one running, one queued";
        release.set();
        executor.Stop();
        EXPECT_EQ(KRVDeviceCore::testhooks::workerTasksPending(), before);
    }
    {
        Executor stopped;
        stopped.AddTask([] {}); // waits for a Start that never comes
        EXPECT_EQ(KRVDeviceCore::testhooks::workerTasksPending(), before + 1);
    }
    EXPECT_EQ(KRVDeviceCore::testhooks::workerTasksPending(), before) << "dropped with its executor";
}

// A task that waits on a test's clock is not counted by that clock while it
// waits, nor is a task queued behind it (the clock would otherwise wait for
// the very task that waits on it, or for one that cannot start before that
// wait ends); every other look still counts both, since they move once that
// clock has run the wait out. The mark does nothing on a thread that runs no
// task.
TEST(ExecutorPendingTasks, ATaskWaitingOnATestsClockAndTheTasksBehindItAreNotPendingForThatClock)
{
    const char clock = 0;
    const auto pending = [&] { return KRVDeviceCore::testhooks::workerTasksPending(); };
    const auto forClock = [&] { return KRVDeviceCore::testhooks::workerTasksPendingBesides(&clock); };
    const uint64_t before = pending();
    const uint64_t beforeForClock = forClock();
    {
        const KRVDeviceCore::testhooks::OwnTaskWaits notATask(&clock);
        EXPECT_EQ(forClock(), beforeForClock);
    }
    krvtest::Event waiting;
    krvtest::Event looked;
    krvtest::Event waited;
    krvtest::Event release;
    Executor executor;
    executor.Start();
    executor.AddTask([&] {
        {
            const KRVDeviceCore::testhooks::OwnTaskWaits waits(&clock);
            waiting.set();
            looked.waitFor(kPatience);
        }
        waited.set();
        release.waitFor(kPatience);
    });
    ASSERT_TRUE(waiting.waitFor(kPatience));
    executor.AddTask([] {});
    EXPECT_EQ(forClock(), beforeForClock) << "the waiting task and the one behind it";
    EXPECT_EQ(pending(), before + 2) << "for any other look";
    looked.set();
    ASSERT_TRUE(waited.waitFor(kPatience));
    EXPECT_EQ(forClock(), beforeForClock + 2) << "both, once the wait has ended";
    release.set();
    executor.Stop();
    EXPECT_EQ(pending(), before);
}

} // namespace
