#pragma once

// The thread and lock utilities of the HID DFU library: a thread class that
// the engine derives from, a plain lock with a scoped guard, and the stop
// signal that ends the engine's waits when a stop is asked.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace hidboot {

class NoCopy {
protected:
    NoCopy() = default;
    ~NoCopy() = default;

public:
    NoCopy(const NoCopy&) = delete;
    NoCopy& operator=(const NoCopy&) = delete;
};

class Mutex : NoCopy {
public:
    void Lock() { m_mutex.lock(); }
    int Unlock()
    {
        m_mutex.unlock();
        return 0;
    }

private:
    std::mutex m_mutex;
};

class ScopedLock : NoCopy {
public:
    explicit ScopedLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~ScopedLock() { m_mutex.Unlock(); }

private:
    Mutex& m_mutex;
};

// Asked once per run of a thread body; every wait of the body ends early
// when it is.
class StopSignal : NoCopy {
public:
    void request();
    void reset();
    bool requested() const;
    // Waits for the time or the request; false when the request ended it.
    bool waitFor(std::chrono::milliseconds duration);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_requested = false;
};

// Thrown by a wait of the body that a stop request ended; the thread's start
// routine catches it and ends the body with kExitStopped.
struct StopRequested {};

class Threadable : NoCopy {
public:
    // Exit codes of a body that never began (a stop came first) and of one a
    // stop request ended.
    static constexpr int32_t kExitCancelled = 0xDEAD1;
    static constexpr int32_t kExitStopped = 0xDEAD2;

    Threadable();
    // The thread body; its result is the exit code.
    virtual int Run() = 0;
    virtual ~Threadable();
    virtual void RequestStop();

    bool Start();
    bool IsRunning() const;
    // Waits until the thread has ended and reaps it; 0 waits without limit.
    bool Wait(uint32_t milliseconds);
    // Asks the body to stop and waits `milliseconds` for it. Linux has no safe
    // way to end a thread from outside, so past that time the wait goes on:
    // the body ends at its next wait, which the request interrupts, and its
    // exit code is then kExitStopped.
    void Stop(uint32_t milliseconds);
    int32_t ExitCode() const;

protected:
    bool KeepGoing() const;
    // Sleeps through the time seam; a stop request ends the body (StopRequested).
    void Sleep(uint32_t milliseconds);
    // Ends the body (StopRequested) when a stop has been asked.
    void CheckStop();

private:
    struct Data;
    static void StartRoutine(Threadable* self);
    std::unique_ptr<Data> m_data;
};

} // namespace hidboot
