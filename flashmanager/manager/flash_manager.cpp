#include "flashmanager/manager/flash_manager.h"

#include "flashmanager/manager/module_log.h"
#include "flashmanager/manager/release_thread.h"

namespace flashmanager {
namespace {

constexpr const char* kOnProgress = kDriverReportLogFunction;

} // namespace

FlashManagerHandle FlashManager_create(LogWriterProxy log)
{
    setModuleLogCallback(log);
    return FlashManagerHandle(new FlashManager());
}

FlashManager::FlashManager() : device_manager(GetDeviceManager())
{
    TraceScope trace("FlashManager::FlashManager", kManagerLogger);
}

FlashManager::~FlashManager()
{
    TraceScope trace("FlashManager::~FlashManager", kManagerLogger);
    // An update under way is cancelled as CancelDFU does, and no longer waits
    // for the user: a pending request ends at once and no other is made. A
    // transfer is never cut off; the worker ends when its drivers have.
    releasing_ = true;
    CancelDFU();
    // A StartDFU launching a worker has stored its future once this lock is
    // free; the worker itself waits for the lock before anything else, so it
    // is not waited for under it.
    std::future<void> running;
    {
        std::lock_guard<std::mutex> lock(workerLock_);
        running = std::move(worker);
    }
    if (running.valid())
        running.wait();
    // Every call still queued is delivered while the rest of the manager
    // lives: a handler may answer it with ContinueDFU, CancelDFU or
    // IsDFUInProgress, which reach the event and flags declared after the
    // callback thread (and so destroyed before it).
    callback_thread.Stop();
}

void FlashManager::Release()
{
    TraceScope trace("FlashManager::Release", kManagerLogger);
    if (!callback_thread.runsOnCurrentThread()) {
        delete this;
        return;
    }
    // From inside one of its own callbacks, whose thread the destruction
    // joins: the host hears nothing more, and the manager ends on a thread of
    // its own once this call has returned.
    callbacks.cancel_all_subscriptions();
    endOnThreadOfItsOwn([this] { delete this; });
}

void FlashManager::ContinueDFU()
{
    TraceScope trace("FlashManager::ContinueDFU", kManagerLogger);
    replug_event.Set();
}

void FlashManager::SetRetries(uint32_t value)
{
    TraceScope trace("FlashManager::SetRetries", kManagerLogger);
    retries = value;
}

void FlashManager::SetVersionCheck(bool value)
{
    TraceScope trace("FlashManager::SetVersionCheck", kManagerLogger);
    version_check = value;
}

bool FlashManager::RegisterCallback(IDFUCallback* callback)
{
    TraceScope trace("FlashManager::RegisterCallback", kManagerLogger);
    try {
        return callbacks.subscribe(callback) == CallbackList<IDFUCallback>::kDone;
    } catch (...) {
        return false;
    }
}

void FlashManager::UnregisterCallback(IDFUCallback* callback)
{
    TraceScope trace("FlashManager::UnregisterCallback", kManagerLogger);
    callbacks.cancel_subscription(callback);
}

bool FlashManager::IsDFUInProgress()
{
    return in_progress.load();
}

void FlashManager::CancelDFU()
{
    abort_requested = true;
    replug_event.Set();
}

void FlashManager::setCurrentComponent(const DFUComponent& component)
{
    std::lock_guard<std::mutex> lock(componentLock_);
    current_component = component;
}

DFUComponent FlashManager::currentComponent()
{
    std::lock_guard<std::mutex> lock(componentLock_);
    return current_component;
}

void FlashManager::OnDFUProgress(const FWUpdateProgress& progress)
{
    TraceScope trace(kOnProgress, kManagerLogger);
    const std::string line = to_string(progress);
    moduleLog(kLogDebug, line.c_str(), kOnProgress, kManagerLogger);
    const DFUComponent component = currentComponent();
    switch (progress.status) {
    case FWU_STATUS_UNKNOWN:
    case FWU_STATUS_IN_PROGRESS: {
        const uint32_t code = progress.phase;
        const uint32_t percentage = progress.percentage;
        enqueueCallback(&IDFUCallback::DFU_Progress, component, code, percentage);
        break;
    }
    case FWU_STATUS_STARTED:
    case FWU_STATUS_BASE_STARTED:
    case FWU_STATUS_HEADSET_STARTED:
        enqueueCallback(&IDFUCallback::DFU_Progress, component, 1u, 0u);
        break;
    case FWU_STATUS_COMPLETED:
    case FWU_STATUS_USB_COMPLETED:
    case FWU_STATUS_BASE_COMPLETED:
    case FWU_STATUS_HEADSET_COMPLETED: {
        const uint32_t code = progress.phase;
        enqueueCallback(&IDFUCallback::DFU_Progress, component, code, 100u);
        break;
    }
    case FWU_STATUS_ERROR:
    case FWU_STATUS_RETRY:
    case FWU_STATUS_COMMUNICATION_LOST: {
        const DFUPhase phase = progress.phase;
        enqueueCallback(&IDFUCallback::DFU_Error, component, phase);
        break;
    }
    default:
        break;
    }
}

} // namespace flashmanager
