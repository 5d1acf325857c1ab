/*
 * Runs a virtual Run() on a worker thread that can be stopped cooperatively. Start launches
 * StartRoutine, which calls Run and records its exit code; Wait joins the worker, after which
 * Start can launch another. A stop request clears the keep-going flag and fires a StopSignal,
 * which Sleep and CheckStop turn into a StopRequested exception that unwinds Run. The state flags
 * are shared under one lock, and a body that neither sleeps nor checks for a stop runs to its own
 * end.
 */
#include "hidboot/win32/thread.h"

#include "hidboot/win32/hi_res_clock.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace hidboot {

void StopSignal::request()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requested = true;
    }
    m_changed.notify_all();
}

void StopSignal::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requested = false;
}

bool StopSignal::requested() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requested;
}

bool StopSignal::waitFor(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested before waiting, so a request made earlier ends the wait at once.
    // True means the full time passed.
    return !m_changed.wait_for(lock, duration, [&] { return m_requested; });
}

struct Threadable::Data {
    std::thread m_thread;
    // Re-entrant: Stop calls RequestStop while holding it.
    mutable std::recursive_mutex m_lock;
    std::condition_variable_any m_ended;
    bool m_started = false;
    bool m_cancelled = false;
    bool m_keepgoing = true;
    bool m_bodyDone = false;
    std::thread::id m_threadId;
    std::atomic<int32_t> m_exitCode{0};
    StopSignal m_stop;
};

Threadable::Threadable() : m_data(std::make_unique<Data>())
{
    // The clock the thread sleeps on is complete before this object is, so it
    // is destroyed after it: a library's static engine still stops its worker
    // on a live clock when the library is unloaded mid-transfer.
    (void)timeSource();
}

Threadable::~Threadable()
{
    if (IsRunning())
        Stop(1000);
    // Also needed when the body has already finished: destroying a std::thread that is still
    // joinable terminates the program.
    Wait(0);
}

void Threadable::StartRoutine(Threadable* self)
{
    Data& d = *self->m_data;
    {
        std::lock_guard<std::recursive_mutex> lock(d.m_lock);
        d.m_started = true;
        // A stop that arrived between Start and this point ends the thread before Run is called.
        if (d.m_cancelled || !d.m_keepgoing) {
            d.m_exitCode = kExitCancelled;
            d.m_bodyDone = true;
            d.m_ended.notify_all();
            return;
        }
    }
    int32_t result = 0;
    try {
        result = self->Run();
    } catch (const StopRequested&) {
        result = kExitStopped;
    }
    std::lock_guard<std::recursive_mutex> lock(d.m_lock);
    // Stored under the same lock as m_bodyDone, so whoever sees the body done also reads its final
    // exit code.
    d.m_exitCode = result;
    d.m_keepgoing = false;
    d.m_bodyDone = true;
    d.m_ended.notify_all();
}

bool Threadable::Start()
{
    Data& d = *m_data;
    bool reap = false;
    {
        std::lock_guard<std::recursive_mutex> lock(d.m_lock);
        if (d.m_started && !d.m_bodyDone)
            return false;
        reap = d.m_thread.joinable();
    }
    // A finished thread stays joinable until reaped, and assigning a new std::thread over it would
    // terminate the program.
    if (reap)
        Wait(0);
    std::lock_guard<std::recursive_mutex> lock(d.m_lock);
    d.m_keepgoing = true;
    d.m_cancelled = false;
    d.m_bodyDone = false;
    d.m_stop.reset();
    try {
        // The new thread blocks on m_lock at the top of StartRoutine until the id and m_started
        // are set below.
        d.m_thread = std::thread(&Threadable::StartRoutine, this);
    } catch (const std::system_error&) {
        return false;
    }
    d.m_threadId = d.m_thread.get_id();
    d.m_started = true;
    return true;
}

bool Threadable::IsRunning() const
{
    std::lock_guard<std::recursive_mutex> lock(m_data->m_lock);
    return m_data->m_started && !m_data->m_bodyDone;
}

// Zero waits without limit. Returns true once the thread is joined or when there is none to join;
// on a timeout it returns false and the thread stays joinable for a later call.
bool Threadable::Wait(uint32_t milliseconds)
{
    Data& d = *m_data;
    {
        std::unique_lock<std::recursive_mutex> lock(d.m_lock);
        if (!d.m_thread.joinable())
            return true;
        if (milliseconds == 0)
            d.m_ended.wait(lock, [&] { return d.m_bodyDone; });
        else if (!d.m_ended.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return d.m_bodyDone; }))
            return false;
    }
    // Joined without the lock: the thread takes it on its way out.
    d.m_thread.join();
    std::lock_guard<std::recursive_mutex> lock(d.m_lock);
    d.m_started = false;
    return true;
}

void Threadable::RequestStop()
{
    Data& d = *m_data;
    std::lock_guard<std::recursive_mutex> lock(d.m_lock);
    if (!d.m_started)
        d.m_cancelled = true;
    d.m_keepgoing = false;
    d.m_stop.request();
}

void Threadable::Stop(uint32_t milliseconds)
{
    Data& d = *m_data;
    {
        std::lock_guard<std::recursive_mutex> lock(d.m_lock);
        if (d.m_started) {
            RequestStop();
        } else {
            d.m_cancelled = true;
            d.m_keepgoing = false;
            d.m_stop.request();
        }
    }
    // Called with m_lock released: waiting on m_ended gives up only one level of the recursive
    // lock, so an outer hold would keep the worker from reporting its end.
    if (Wait(milliseconds))
        return;
    // The time limit does not abandon the worker, it only decides the exit code. With Stop(1000)
    // and a body that returns 0 after 1500 ms, the call lasts 1500 ms and the code becomes
    // kExitStopped.
    Wait(0);
    d.m_exitCode = kExitStopped;
}

int32_t Threadable::ExitCode() const
{
    // Start does not reset the code, so during a new run this still gives the previous one.
    return m_data->m_exitCode;
}

bool Threadable::KeepGoing() const
{
    std::lock_guard<std::recursive_mutex> lock(m_data->m_lock);
    return m_data->m_keepgoing;
}

void Threadable::Sleep(uint32_t milliseconds)
{
    // For use inside Run only: StartRoutine catches the exception there, while on another thread
    // it would reach the caller.
    if (!timeSource()->sleepFor(std::chrono::milliseconds(milliseconds), m_data->m_stop))
        throw StopRequested{};
}

void Threadable::CheckStop()
{
    if (m_data->m_stop.requested())
        throw StopRequested{};
}

} // namespace hidboot
