// The component loop: one driver per component on the worker thread, a
// replug request before each retry, and at the end this update's folder
// removed and exactly one final callback.

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include "flashmanager/manager/dfu_configuration.h"
#include "flashmanager/manager/dfu_registry.h"
#include "flashmanager/manager/flash_manager.h"
#include "flashmanager/manager/module_log.h"
#include "platform/hid/hid_backend.h"
#include "platform/test_hook.h"

namespace flashmanager {
namespace {

constexpr const char* kLoopName = "FlashManager::process_components";
constexpr const char* kComponentName = "FlashManager::process_component";
// How long the user has to answer a replug or plug-in request.
constexpr int32_t kReplugWaitMs = 300000;

void loopInfo(const std::string& message, const char* function)
{
    moduleLog(kLogDebug, message.c_str(), function, kManagerLogger);
}

// A driver the worker holds: unsubscribed from the manager, then deleted,
// however the component ends.
class DriverLease {
public:
    explicit DriverLease(IFWUpdate* driver) : driver_(driver) {}
    ~DriverLease()
    {
        if (driver_ && sink_) {
            try {
                driver_->UnregisterCallback(sink_);
            } catch (...) {
                // The driver goes anyway.
            }
        }
    }
    DriverLease(const DriverLease&) = delete;
    DriverLease& operator=(const DriverLease&) = delete;

    IFWUpdate* get() const { return driver_.get(); }
    bool subscribe(IFWUEventsCallback* sink)
    {
        if (!driver_->RegisterCallback(sink))
            return false;
        sink_ = sink;
        return true;
    }

private:
    std::unique_ptr<IFWUpdate> driver_;
    IFWUEventsCallback* sink_ = nullptr;
};

platform::TestHook<>& launchedHook()
{
    static auto* instance = new platform::TestHook<>(); // outlives every manager
    return *instance;
}

std::string exceptionText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

void FlashManager::setReplugWaitForTests(ReplugWait wait)
{
    std::lock_guard<std::mutex> lock(waitLock_);
    replugWait_ = std::move(wait);
}

void FlashManager::setWorkerLaunchedHookForTests(std::function<void()> hook)
{
    launchedHook().set(std::move(hook));
}

int FlashManager::process_components(const std::string& folder, std::unique_ptr<platform::hid::DeviceLock> lock)
{
    TraceScope trace(kLoopName, kManagerLogger);
    {
        std::lock_guard<std::mutex> launching(workerLock_);
        // Replacing the future waits for an earlier worker that is still
        // ending (it no longer needs the lock).
        worker = std::async(std::launch::async, &FlashManager::run_components, this, folder, update_folder,
                            std::move(lock));
    }
    // From here on the host may hear of the update and release the manager
    // from a callback: nothing of it is touched any more.
    launchedHook().run();
    return 9;
}

void FlashManager::run_components(std::string folder, std::shared_ptr<Korvane::SystemUtils::UpdateFolder> area,
                                  std::unique_ptr<platform::hid::DeviceLock> lock)
{
    {
        // StartDFU has stored this worker's future: the manager's end waits for it.
        std::lock_guard<std::mutex> launched(workerLock_);
    }
    const std::vector<DFUComponent> work = components;
    bool success = true;
    uint32_t index = 0;
    try {
        enqueueCallback(&IDFUCallback::DFU_Started, work);
        abort_requested = false;
        in_progress = true;
        uint32_t attempt = 0;
        const uint32_t count = static_cast<uint32_t>(work.size());
        while (index < count) {
            loopInfo("index = " + std::to_string(index) + ", attempt = " + std::to_string(attempt), kLoopName);
            setCurrentComponent(work[index]);
            if (process_component(folder)) {
                loopInfo("success", kLoopName);
                attempt = 0;
                ++index;
                continue;
            }
            loopInfo("failure", kLoopName);
            // A cancelled update asks for no replug: the caller has already
            // given up, and may be waiting in Release for this worker.
            if (attempt < retries.load() && !cancelled() && ask_to_replug() && !cancelled()) {
                index = rewind_component(index);
                ++attempt;
                continue;
            }
            loopInfo("out of retries", kLoopName);
            save_recovery_files(std::vector<DFUComponent>(work.begin() + index, work.end()));
            success = false;
            break;
        }
    } catch (...) {
        // Nothing of the loop itself is expected to throw; whatever did ends
        // the update as failed.
        loopInfo("update failed: " + exceptionText(std::current_exception()), kLoopName);
        success = false;
    }

    // Only this update's own folder: another update may be working beside it.
    if (area)
        area->remove();
    // The devices are free for the next update, of any host, before this
    // one's end is heard of.
    lock.reset();

    in_progress = false;
    // The members StartDFU fills are no longer read: the next update may start.
    updateClaimed_ = false;
    if (success)
        enqueueCallback(&IDFUCallback::DFU_Completed);
    else
        enqueueCallback(&IDFUCallback::DFU_Failed);
}

bool FlashManager::process_component(std::string folder)
{
    TraceScope trace(kComponentName, kManagerLogger);
    const DFUComponent component = currentComponent();
    loopInfo("Filename: " + component.filename, kComponentName);
    loopInfo("Type: " + component.type, kComponentName);
    const DFUConfiguration config = DFUConfigurationMap::find_config(component.pid);
    const std::string name = config.find_handler(component.type, component.transport);
    loopInfo("Handler: " + name, kComponentName);
    if (name.empty())
        return false;

    bool result = false;
    try {
        DriverLease driver(DFURegistry::Create(name, component, config, folder));
        if (!driver.get() || !driver.subscribe(this))
            return false;
        if (!clear_tuning_directory)
            clear_tuning_directory = driver.get()->setClearTuningFileDirectory();
        result = driver.get()->Start();
        if (result && component.shouldReplug)
            ask_to_plugin();
    } catch (...) {
        // A driver that throws fails its component; the lease has already
        // unsubscribed and deleted it.
        loopInfo("Handler " + name + " failed: " + exceptionText(std::current_exception()), kComponentName);
        return false;
    }
    return result;
}

uint32_t FlashManager::rewind_component(uint32_t index)
{
    static const char* const kName = "FlashManager::rewind_component";
    TraceScope trace(kName, kManagerLogger);
    loopInfo("index = " + std::to_string(index), kName);
    const std::string type = components[index].type;
    while (index > 0 && components[index - 1].type == type)
        --index;
    clear_tuning_directory = false;
    return index;
}

bool FlashManager::ask_to_replug()
{
    TraceScope trace("FlashManager::ask_to_replug", kManagerLogger);
    return askForAction(1);
}

void FlashManager::ask_to_plugin()
{
    TraceScope trace("FlashManager::ask_to_plugin", kManagerLogger);
    askForAction(0);
}

bool FlashManager::askForAction(uint32_t action)
{
    const uint16_t pid = currentComponent().pid;
    // An answer given before this request is forgotten.
    replug_event.Reset();
    // Nobody answers a manager that is being destroyed. Checked after the
    // reset: the destructor sets the event after the flag, so a wait begun
    // after this check still ends at once.
    if (releasing_)
        return false;
    enqueueCallback(&IDFUCallback::DFU_ActionRequest, action, pid);
    ReplugWait wait;
    {
        std::lock_guard<std::mutex> lock(waitLock_);
        wait = replugWait_;
    }
    return wait ? wait(replug_event, kReplugWaitMs) : replug_event.WaitFor(kReplugWaitMs);
}

} // namespace flashmanager
