/*
 * Gives the update tests a captured module log, a device manager and device locks of their
 * choosing, and filters over what a run left behind. Log lines gather in one process-wide list
 * that takeLog hands over and empties; the filters then work on that copy without locking. The
 * device manager and the HID backend are process-wide too, so tests that set them cannot run side
 * by side in one process.
 */
#include "flashmanager/manager/update_test_support.h"

#include "flashmanager/client/device_manager.h"
#include "flashmanager/client/system_utils.h"
#include "krvdevicecore/worker_tasks.h"

namespace krvtest::update {
namespace {

std::mutex logMutex;
std::vector<LogLine> captured;

void capture(int level, const char* message, const char* function, const char* logger)
{
    // Module code may log from several threads; the id stored is the calling thread's, since the
    // callback runs on it.
    std::lock_guard<std::mutex> lock(logMutex);
    captured.push_back({level, message, function, logger, std::this_thread::get_id()});
}

// Not owned and read without a lock: set it before threads that ask for it run, and keep the
// object alive meanwhile.
IDeviceManager* sourceManager = nullptr;

int managerSource(IDeviceManager** out)
{
    *out = sourceManager;
    // With no manager set, the caller gets both a null pointer and the non-zero result.
    return sourceManager ? 0 : 1;
}

} // namespace

std::optional<std::string> updateFolderRefused()
{
    std::string why;
    const auto folder = Korvane::SystemUtils::UpdateFolder::make(&why);
    if (!folder)
        return why;
    folder->remove();
    return std::nullopt;
}

std::function<bool()> hostSettled()
{
    // The bus is looked up once, here, so it must be active before the check is made; with none
    // the check stays false.
    return [bus = platform::hid::activeSimulatedBus()] {
        // Upstream first: what the bus hands on after its check is still
        // counted among the workers' tasks.
        return bus && bus->settled() && KRVDeviceCore::testhooks::workerTasksPending() == 0;
    };
}

LockingBackend::LockingBackend(Status status, std::string why)
    : SimBackend(std::make_shared<sim::Bus>()), status_(status), why_(std::move(why))
{
}

platform::hid::DeviceLockResult LockingBackend::lockDevices(const std::vector<std::wstring>& paths)
{
    platform::hid::DeviceLockResult result;
    {
        // The outcome is fixed before the hook runs: an answer() called from whileLocking counts
        // from the next lock on.
        std::lock_guard<std::mutex> lock(mutex_);
        asked_.insert(asked_.end(), paths.begin(), paths.end());
        result.status = status_;
        result.why = why_;
    }
    // Called with mutex_ released, so the hook can itself call answer() or asked() without
    // deadlock.
    if (whileLocking)
        whileLocking();
    if (result.status == Status::Taken)
        result.lock = std::make_unique<platform::hid::DeviceLock>();
    return result;
}

void LockingBackend::answer(Status status, std::string why)
{
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    why_ = std::move(why);
}

std::vector<std::wstring> LockingBackend::asked()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
}

ScopedLockingBackend::ScopedLockingBackend() : backend_(std::make_shared<LockingBackend>())
{
    platform::hid::testhooks::setBackend(backend_);
}

ScopedLockingBackend::~ScopedLockingBackend()
{
    // Clears the backend instead of putting an earlier one back, so these scopes must not be
    // nested.
    platform::hid::testhooks::setBackend(nullptr);
}

void useDeviceManager(IDeviceManager* manager)
{
    sourceManager = manager;
    flashmanager::testhooks::setDeviceManagerSource(&managerSource);
}

void captureModuleLog()
{
    flashmanager::setModuleLogCallback(&capture);
    takeLog();
}

std::vector<LogLine> takeLog()
{
    std::lock_guard<std::mutex> lock(logMutex);
    auto lines = std::move(captured);
    // A moved-from vector has no promised content; clearing it makes the next capture start empty.
    captured.clear();
    return lines;
}

std::vector<std::string> infoLines(const std::vector<LogLine>& lines, const std::string& function)
{
    std::vector<std::string> result;
    for (const auto& line : lines)
        if (line.level == flashmanager::kLogDebug && line.function == function)
            result.push_back(line.message);
    return result;
}

std::vector<std::string> untraced(const std::vector<LogLine>& lines, const std::vector<std::string>& functions)
{
    std::vector<std::string> result;
    for (const std::string& function : functions) {
        bool entry = false;
        bool exit = false;
        for (const auto& line : lines) {
            if (line.function != function || line.level != flashmanager::kLogTrace || line.logger != "<>")
                continue;
            // The two flags are independent: an exit logged before its entry still counts as
            // traced.
            entry = entry || line.message == "entry";
            // Matches only at position 0, and the space is required: "exit 0" counts, a bare
            // "exit" does not.
            exit = exit || line.message.rfind("exit ", 0) == 0;
        }
        if (!entry || !exit)
            result.push_back(function);
    }
    return result;
}

std::vector<std::string> errorMessages(const std::vector<flashmanager::FWUpdateProgress>& reports)
{
    std::vector<std::string> result;
    for (const auto& report : reports)
        if (report.status == flashmanager::FWU_STATUS_ERROR)
            result.push_back(report.message);
    return result;
}

std::vector<uint32_t> transferPercentages(const std::vector<flashmanager::FWUpdateProgress>& reports)
{
    std::vector<uint32_t> result;
    // Repeated percentages are kept, so a test sees each report and not just each change.
    for (const auto& report : reports)
        if (report.phase == flashmanager::DFU_PHASE_TRANSFER)
            result.push_back(report.percentage);
    return result;
}

} // namespace krvtest::update
