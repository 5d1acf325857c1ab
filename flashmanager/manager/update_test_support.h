#pragma once

// Shared by the update manager's tests: a capturing module log callback, a
// recording progress sink and the HID layer's device locks as a test sets them.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/hid/sim_backend.h"

#include "flashmanager/manager/fw_update.h"
#include "flashmanager/manager/module_log.h"
#include "krvdevicecore/idevice_manager.h"

namespace krvtest::update {

struct LogLine {
    int level;
    std::string message;
    std::string function;
    std::string logger;
    std::thread::id thread{}; // the thread that wrote it
};

// Installs the capture as the module log callback (once per process) and
// clears what was captured.
void captureModuleLog();
std::vector<LogLine> takeLog();
// Messages at level 5 logged under `function`.
std::vector<std::string> infoLines(const std::vector<LogLine>& lines, const std::string& function);
// Of the functions named, those without a trace of their own in the lines:
// an "entry" and an "exit" line at level 6 under the drivers' logger "<>".
std::vector<std::string> untraced(const std::vector<LogLine>& lines, const std::vector<std::string>& functions);

// Why the update library would refuse to make its update folder here (the
// temporary folder it would take is not safe, or no folder can be made in
// it), or nothing when it would make one. A fixture that runs updates fails
// at its set-up with this reason, rather than each test failing later in its
// own way (the folder is made and removed again).
std::optional<std::string> updateFolderRefused();

// The process-wide client DeviceManager from now on wraps `manager`; null
// makes the device manager unavailable (a wrapper over null).
void useDeviceManager(IDeviceManager* manager);

class RecordingSink final : public flashmanager::IFWUEventsCallback {
public:
    void OnDFUProgress(const flashmanager::FWUpdateProgress& progress) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(progress);
    }
    std::vector<flashmanager::FWUpdateProgress> reports()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::vector<flashmanager::FWUpdateProgress> reports_;
};

// The HID layer for the client doubles' devices, which are on no bus: a
// simulated bus of its own (for the devices a test plugs) whose device locks
// come out as the test says, recording the interface paths each lock was
// asked for.
class LockingBackend : public platform::hid::SimBackend {
public:
    using Status = platform::hid::DeviceLockResult::Status;
    explicit LockingBackend(Status status = Status::Taken, std::string why = "");

    platform::hid::DeviceLockResult lockDevices(const std::vector<std::wstring>& paths) override;
    // The outcome of the locks asked for from now on.
    void answer(Status status, std::string why);
    std::vector<std::wstring> asked();
    // Runs as each lock is asked for (set before the first).
    std::function<void()> whileLocking;

private:
    std::mutex mutex_;
    Status status_;
    std::string why_;
    std::vector<std::wstring> asked_;
};

// A LockingBackend installed as the process's HID layer while it lives.
class ScopedLockingBackend {
public:
    ScopedLockingBackend();
    ~ScopedLockingBackend();
    ScopedLockingBackend(const ScopedLockingBackend&) = delete;
    ScopedLockingBackend& operator=(const ScopedLockingBackend&) = delete;

    LockingBackend& backend() { return *backend_; }
    sim::Bus* operator->() { return &backend_->bus(); }

private:
    std::shared_ptr<LockingBackend> backend_;
};

// The settled check for a test's virtual time (VirtualTimeSeam) with the
// device manager of libKRVDeviceCore.so on the process's simulated bus: no
// device is answering or restarting, no report, arrival or removal is on its
// way to the host, and the device core's workers have handed on every
// announcement. A driver's wait for a device then runs out only when nothing
// more can come, however slowly a loaded machine runs the threads.
std::function<bool()> hostSettled();

// The messages of the error reports, in order.
std::vector<std::string> errorMessages(const std::vector<flashmanager::FWUpdateProgress>& reports);
// The percentages of the transfer-phase reports, in order.
std::vector<uint32_t> transferPercentages(const std::vector<flashmanager::FWUpdateProgress>& reports);

} // namespace krvtest::update
