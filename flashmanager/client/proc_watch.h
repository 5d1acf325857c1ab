#pragma once

// The process watcher: C exports that watch programs by name and report their
// starts and stops. Names are the program's file name cut at the first '.',
// compared exactly (case-sensitive). A watcher thread polls the process list
// every 2000 ms and compares the watched processes with its last snapshot.
//
// Locks: the watcher lock guards the watcher table and the starting and
// stopping of the thread; the snapshot has a lock of its own (taken inside
// the watcher lock or alone); the callback lock guards the all-process
// callback; the delivery lock (taken before either) the calls in progress.
// No callback runs under any of them, so a callback may call any ProcWatch_*
// function; a ProcWatch_Remove that empties the table from a callback stops
// the thread without joining it from itself (the next Add or Remove joins it).
//
// Removal: once ProcWatch_Remove (or ProcWatch_Remove_AllProc) has returned,
// no call of that callback for that name (of the all-process callback) is
// running or will start, so the host may unload it. A call in progress on
// another thread is waited for; a callback that removes itself is not waited
// for (the call is its own), and no later call starts. A callback must
// therefore not wait for a thread that is removing it.

#include <chrono>
#include <cstdint>

#include "krvdevicecore/export.h"

extern "C" {

typedef void (*ProcWatchCallback)(int stopped, const wchar_t* name, uint32_t pid, const wchar_t* version);

KRV_API bool ProcWatch_IsRunning(const wchar_t* name);
KRV_API bool ProcWatch_IsWatchedRunning(const wchar_t* name);
KRV_API int ProcWatch_Add(const wchar_t* name, ProcWatchCallback callback);
KRV_API int ProcWatch_Add_AllProc(ProcWatchCallback callback);
KRV_API int ProcWatch_Remove(const wchar_t* name, ProcWatchCallback callback);
KRV_API int ProcWatch_Remove_AllProc(ProcWatchCallback callback);
KRV_API int ProcWatch_LastPid(const wchar_t* name, uint32_t* pid);
}

namespace flashmanager::testhooks {
// The poll interval of watcher threads started afterwards (2000 ms in the product).
void setProcWatchPollInterval(std::chrono::milliseconds interval);
// Wakes the watcher thread for a poll now (as if its interval had passed) and
// waits until that poll and its notices are done; false when no thread runs
// (or it did not poll within 10 s). Not from a callback.
bool pollProcWatchNow();
} // namespace flashmanager::testhooks
