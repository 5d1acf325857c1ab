/*
 * A background thread compares the running processes with its last snapshot and reports starts and
 * stops to callbacks registered by program name, and to one callback for all reported processes.
 * The first watch starts the thread and the last removal stops it. A round goes from poll, which
 * works out the events under the locks, to notify and deliver, which call out with no lock held.
 * deliver records each call in progress so that a removal can wait for it. Nested locks follow one
 * order: delivery lock, then watcher or callback lock, then stop or snapshot lock.
 */
#include "flashmanager/client/proc_watch.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flashmanager/client/device_utility.h"
#include "flashmanager/client/process_utilities.h"
#include "flashmanager/manager/module_log.h"
#include "platform/notify/device_monitor.h"

namespace {

using Korvane::ProcessUtilities::ProcessList;

// One watcher thread with its own stop flag, so that a thread asked to stop
// never reports for a newer one.
struct Worker {
    std::thread thread;
    std::mutex stopLock;
    std::condition_variable wake;
    // Guarded by stopLock, but set while the watcher lock is held too, which poll relies on.
    bool stop = false;
    bool pollNow = false;
};

struct Event {
    int stopped;
    std::wstring name;
    uint32_t pid;
    // Copied when the event was found, so an entry may have been removed by the time of its call;
    // deliver checks again.
    std::vector<ProcWatchCallback> callbacks;
};

// A callback call in progress: the all-process callback, or the callback of
// a name, and the thread that runs it.
struct Delivery {
    ProcWatchCallback callback;
    bool allProcesses;
    std::wstring name;
    std::thread::id thread;
    bool operator==(const Delivery&) const = default;
};

struct State {
    std::mutex watcherLock;
    // Watches of one name keep the order they were added in, and that is the order of their calls.
    std::multimap<std::wstring, ProcWatchCallback> table;
    std::shared_ptr<Worker> worker;
    std::vector<std::shared_ptr<Worker>> retired; // stopped from their own thread, not joined yet

    std::mutex snapshotLock;
    ProcessList snapshot;

    std::mutex callbackLock;
    ProcWatchCallback allProcesses = nullptr;

    // Taken before the watcher lock or the callback lock, never inside one.
    // A call starts only while its callback is still registered, both
    // decided under this lock; a removal waits here for the calls in
    // progress on other threads.
    std::mutex deliveryLock;
    std::condition_variable delivered;
    std::vector<Delivery> deliveries;

    // Read when a worker starts, so a new value leaves a running thread at its old interval.
    std::chrono::milliseconds pollInterval{2000};
    std::condition_variable polled; // with watcherLock: a poll and its notices are done
    uint64_t polls = 0;
};

State& state()
{
    static State* s = new State; // lives to the end of the process, with any thread it runs
    return *s;
}

bool hasWatcher(State& s, const std::wstring& name) { return s.table.find(name) != s.table.end(); }

// The caller holds the watcher lock; the result is a copy, so the callbacks can be called after it
// is released.
std::vector<ProcWatchCallback> watchersOf(State& s, const std::wstring& name)
{
    std::vector<ProcWatchCallback> callbacks;
    for (auto [it, end] = s.table.equal_range(name); it != end; ++it)
        callbacks.push_back(it->second);
    return callbacks;
}

bool isWatching(State& s, const std::wstring& name, ProcWatchCallback callback)
{
    const auto watchers = watchersOf(s, name);
    return std::find(watchers.begin(), watchers.end(), callback) != watchers.end();
}

// Calls the all-process callback (name null) or `callback` as the watcher of
// `name`, unless it has been removed meanwhile; a removal waits for the call.
void deliver(State& s, const std::wstring* name, ProcWatchCallback callback, int stopped, const wchar_t* text,
             uint32_t pid, const wchar_t* version)
{
    Delivery delivery{callback, name == nullptr, name ? *name : std::wstring(), std::this_thread::get_id()};
    {
        std::lock_guard<std::mutex> lock(s.deliveryLock);
        if (delivery.allProcesses) {
            std::lock_guard<std::mutex> callbackLock(s.callbackLock);
            delivery.callback = s.allProcesses;
        } else {
            std::lock_guard<std::mutex> watcherLock(s.watcherLock);
            // The watch may have gone since the poll, for example when an earlier callback of the
            // same round removed it.
            if (!isWatching(s, delivery.name, callback))
                delivery.callback = nullptr;
        }
        if (!delivery.callback)
            return;
        // Recorded before the delivery lock is released: a removal has either unregistered the
        // callback already, and the check above saw it, or it finds this entry in awaitDeliveries
        // and waits.
        s.deliveries.push_back(delivery);
    }
    delivery.callback(stopped, text, pid, version);
    {
        std::lock_guard<std::mutex> lock(s.deliveryLock);
        auto it = std::find(s.deliveries.begin(), s.deliveries.end(), delivery);
        if (it != s.deliveries.end())
            s.deliveries.erase(it);
    }
    s.delivered.notify_all();
}

// Returns when no call matching `match` runs on another thread. A call on
// this thread is the caller itself (a callback removing itself): not waited for.
template <class Match>
void awaitDeliveries(State& s, Match&& match)
{
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(s.deliveryLock);
    // The caller has unregistered the callback beforehand, so no new matching call starts during
    // the wait unless it is registered again.
    s.delivered.wait(lock, [&] {
        return std::none_of(s.deliveries.begin(), s.deliveries.end(),
                            [&](const Delivery& d) { return d.thread != self && match(d); });
    });
}

void notify(const Event& event)
{
    State& s = state();
    const std::wstring version = Korvane::ProcessUtilities::GetProcessVersion(event.pid);
    const wchar_t* name = event.name.c_str();
    // The all-process callback comes first, then the watchers of the name. The text pointers refer
    // to the event and a local string, so they hold only for the length of the call.
    deliver(s, nullptr, nullptr, event.stopped, name, event.pid, version.c_str());
    for (ProcWatchCallback callback : event.callbacks)
        deliver(s, &event.name, callback, event.stopped, name, event.pid, version.c_str());
}

void logEvent(const Event& event)
{
    const std::string line = std::string(event.stopped ? "Detected stopped process: '" : "Detected started process: '") +
                             NarrowAscii(event.name) + "', pid: " + std::to_string(event.pid);
    flashmanager::moduleLog(flashmanager::kLogInfo, line.c_str(), "procwatcher", flashmanager::kClientLogger);
}

// One poll: the watched processes now against the snapshot. Returns the
// events to report; nothing when the worker was stopped meanwhile.
std::vector<Event> poll(State& s, Worker& worker)
{
    ProcessList fresh = Korvane::ProcessUtilities::GetRunningProcesses();
    std::lock_guard<std::mutex> lock(s.watcherLock);
    {
        std::lock_guard<std::mutex> stopLock(worker.stopLock);
        // ProcWatch_Remove sets stop while holding the watcher lock, so a stopped worker gets no
        // further than this and cannot overwrite the snapshot that a newer worker uses.
        if (worker.stop)
            return {};
    }
    // Unwatched programs go before the comparison: if a watched process's id now belongs to an
    // unwatched program, only the stop is reported.
    std::erase_if(fresh, [&](const auto& entry) { return !hasWatcher(s, entry.second); });
    std::vector<Event> stopped, started;
    {
        std::lock_guard<std::mutex> snapshotLock(s.snapshotLock);
        for (const auto& [pid, name] : s.snapshot) {
            auto it = fresh.find(pid);
            // An id alone does not identify a process. With 10 as app in the snapshot and 10 as
            // new in the fresh list, app is reported stopped and new started. An id reused under
            // the same name between two polls goes unnoticed.
            if (it == fresh.end() || it->second != name)
                stopped.push_back({1, name, pid, watchersOf(s, name)});
        }
        for (const auto& [pid, name] : fresh) {
            auto it = s.snapshot.find(pid);
            if (it == s.snapshot.end() || it->second != name)
                started.push_back({0, name, pid, watchersOf(s, name)});
        }
        // Replaced before any callback of this round runs, so a callback that asks for the last
        // pid sees the new state.
        s.snapshot = std::move(fresh);
    }
    stopped.insert(stopped.end(), std::make_move_iterator(started.begin()), std::make_move_iterator(started.end()));
    return stopped;
}

void run(std::shared_ptr<Worker> worker, std::chrono::milliseconds interval)
{
    platform::notify::nameCurrentThread("ProcessWatcherThread");
    State& s = state();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(worker->stopLock);
            worker->wake.wait_for(lock, interval, [&] { return worker->stop || worker->pollNow; });
            worker->pollNow = false;
            if (worker->stop)
                return;
        }
        for (const Event& event : poll(s, *worker)) {
            logEvent(event);
            notify(event);
        }
        {
            // Counted after the round's callbacks have returned, which is what lets
            // pollProcWatchNow wait for finished notices.
            std::lock_guard<std::mutex> lock(s.watcherLock);
            ++s.polls;
        }
        s.polled.notify_all();
    }
}

void askToStop(Worker& worker)
{
    {
        std::lock_guard<std::mutex> lock(worker.stopLock);
        worker.stop = true;
    }
    worker.wake.notify_all();
}

// Joins the workers stopped from their own thread (outside every lock), but
// never the calling thread.
void joinRetired(State& s)
{
    std::vector<std::shared_ptr<Worker>> done;
    {
        std::lock_guard<std::mutex> lock(s.watcherLock);
        auto self = std::this_thread::get_id();
        // The calling thread's own worker, if retired, moves to the front and stays listed for a
        // later join from another thread.
        auto keep = std::partition(s.retired.begin(), s.retired.end(),
                                   [&](const auto& w) { return w->thread.get_id() == self; });
        done.assign(keep, s.retired.end());
        s.retired.erase(keep, s.retired.end());
    }
    for (auto& worker : done)
        worker->thread.join();
}

} // namespace

extern "C" {

bool ProcWatch_IsRunning(const wchar_t* name)
{
    if (!name)
        return false;
    const ProcessList processes = Korvane::ProcessUtilities::GetRunningProcesses();
    return std::any_of(processes.begin(), processes.end(), [&](const auto& entry) { return entry.second == name; });
}

// Answers from the last snapshot: a process started since the last poll, or one nobody watches,
// gives false.
bool ProcWatch_IsWatchedRunning(const wchar_t* name)
{
    if (!name)
        return false;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.snapshotLock);
    return std::any_of(s.snapshot.begin(), s.snapshot.end(), [&](const auto& entry) { return entry.second == name; });
}

int ProcWatch_Add(const wchar_t* name, ProcWatchCallback callback)
{
    if (!name || !callback)
        return -1;
    State& s = state();
    joinRetired(s);
    std::optional<uint32_t> runningPid;
    {
        std::lock_guard<std::mutex> lock(s.watcherLock);
        const std::wstring key(name);
        const auto watchers = watchersOf(s, key);
        if (std::find(watchers.begin(), watchers.end(), callback) != watchers.end())
            return -1;
        if (!s.worker) {
            s.worker = std::make_shared<Worker>();
            // Started under the watcher lock: even with a short interval, poll cannot look at the
            // table before the watch is in it.
            s.worker->thread = std::thread(run, s.worker, s.pollInterval);
        }
        s.table.emplace(key, callback);
        // A process already in the snapshot brings no start event at the next poll, so a later
        // watcher is told of one here. The first watcher needs none: the snapshot holds nothing
        // under its name, and the next poll reports what runs.
        if (!watchers.empty()) {
            std::lock_guard<std::mutex> snapshotLock(s.snapshotLock);
            for (const auto& [pid, process] : s.snapshot) {
                if (process == key) {
                    runningPid = pid;
                    break;
                }
            }
        }
    }
    if (runningPid) {
        const std::wstring key(name);
        deliver(s, &key, callback, 0, name, *runningPid, L"");
    }
    return 0;
}

int ProcWatch_Add_AllProc(ProcWatchCallback callback)
{
    if (!callback)
        return -1;
    std::lock_guard<std::mutex> lock(state().callbackLock);
    // There is one slot, so this replaces an earlier callback. It starts no thread: events come
    // only from watched names.
    state().allProcesses = callback;
    return 0;
}

int ProcWatch_Remove(const wchar_t* name, ProcWatchCallback callback)
{
    if (!name || !callback)
        return -1;
    State& s = state();
    std::shared_ptr<Worker> stopping;
    {
        std::lock_guard<std::mutex> lock(s.watcherLock);
        const std::wstring key(name);
        auto [it, end] = s.table.equal_range(key);
        it = std::find_if(it, end, [&](const auto& entry) { return entry.second == callback; });
        if (it == end)
            return -1;
        s.table.erase(it);
        if (!hasWatcher(s, key)) {
            std::lock_guard<std::mutex> snapshotLock(s.snapshotLock);
            // Without this, watching the name again would find its running processes in the
            // snapshot and report no start for them.
            std::erase_if(s.snapshot, [&](const auto& entry) { return entry.second == key; });
        }
        if (s.table.empty() && s.worker) {
            stopping = std::move(s.worker);
            askToStop(*stopping);
            // From a callback on the watcher thread: it ends after this round; joined later.
            if (stopping->thread.get_id() == std::this_thread::get_id()) {
                s.retired.push_back(std::move(stopping));
                stopping.reset();
            }
        }
    }
    const std::wstring key(name);
    // No lock is held here: deliver needs the watcher lock inside the delivery lock, and the
    // callback waited for may call these functions itself.
    awaitDeliveries(s, [&](const Delivery& d) { return !d.allProcesses && d.callback == callback && d.name == key; });
    if (stopping)
        stopping->thread.join();
    joinRetired(s);
    return 0;
}

int ProcWatch_Remove_AllProc(ProcWatchCallback callback)
{
    if (!callback)
        return -1;
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.callbackLock);
        // Whatever is registered is cleared; the argument is only checked for null.
        s.allProcesses = nullptr;
    }
    awaitDeliveries(s, [](const Delivery& d) { return d.allProcesses; });
    return 0;
}

int ProcWatch_LastPid(const wchar_t* name, uint32_t* pid)
{
    if (!name || !pid)
        return -1;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.watcherLock);
    std::lock_guard<std::mutex> snapshotLock(s.snapshotLock);
    for (const auto& [id, process] : s.snapshot) {
        // The first match in the snapshot's order is returned; without a match the caller's pid
        // stays as it was.
        if (process == name) {
            *pid = id;
            return 0;
        }
    }
    return -1;
}

} // extern "C"

namespace flashmanager::testhooks {

void setProcWatchPollInterval(std::chrono::milliseconds interval)
{
    std::lock_guard<std::mutex> lock(state().watcherLock);
    state().pollInterval = interval;
}

bool pollProcWatchNow()
{
    State& s = state();
    std::shared_ptr<Worker> worker;
    uint64_t before = 0;
    {
        std::lock_guard<std::mutex> lock(s.watcherLock);
        worker = s.worker;
        // Noted before the request, so the wait below cannot miss a poll that ends at once.
        before = s.polls;
    }
    if (!worker)
        return false;
    {
        std::lock_guard<std::mutex> lock(worker->stopLock);
        worker->pollNow = true;
    }
    worker->wake.notify_all();
    std::unique_lock<std::mutex> lock(s.watcherLock);
    return s.polled.wait_for(lock, std::chrono::seconds(10), [&] { return s.polls > before; });
}

} // namespace flashmanager::testhooks
