#pragma once

// The update manager: checks an archive against the attached device, runs
// one driver per component on a worker, and reports through the caller's
// callbacks on a thread of its own. It is also the progress sink of every
// driver it creates.

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "flashmanager/client/device_manager.h"
#include "flashmanager/manager/active_obj.h"
#include "flashmanager/manager/callback_list.h"
#include "flashmanager/manager/dfu_rules.h"
#include "flashmanager/manager/flash_manager_interfaces.h"
#include "flashmanager/manager/fw_update.h"
#include "flashmanager/manager/manual_reset_event.h"

namespace flashmanager {

class FlashManager : public IFlashManager, public IFWUEventsCallback {
public:
    FlashManager();
    ~FlashManager() override;

    void Release() override;
    int StartDFU(const std::string& archive, const std::string& rulesPath, uint16_t language) override;
    std::set<uint16_t> GetDeviceRecoveryList() override;
    std::set<uint16_t> GetBrickedDeviceList() override;
    void ContinueDFU() override;
    void SetRetries(uint32_t value) override;
    void SetVersionCheck(bool value) override;
    bool RegisterCallback(IDFUCallback* callback) override;
    void UnregisterCallback(IDFUCallback* callback) override;
    bool IsDFUInProgress() override;
    void CancelDFU() override;

    void OnDFUProgress(const FWUpdateProgress& progress) override;

protected:
    // The recovery folder ("" when there is no application-data folder).
    std::string get_recovery_path();
    // The manifest of the components left (the failed one first) and a copy
    // of the archive, named by the first one's product id.
    bool save_recovery_files(std::vector<DFUComponent> left);

    // The component the worker is processing, copied by every report.
    void setCurrentComponent(const DFUComponent& component);
    DFUComponent currentComponent();
    // Queues one call on every registered callback, on the callback thread.
    template <class Call>
    void enqueueCallback(Call call)
    {
        callback_thread.Enqueue([this, call] { callbacks.fire(call); });
    }

    CallbackList<IDFUCallback> callbacks;
    std::string archive_path;
    DeviceManager device_manager;
    DFURules rules;
    std::vector<DFUComponent> components;
    DFUComponent current_component{};
    uint32_t retries = 4;
    bool version_check = true;
    std::future<void> worker;
    ActiveObj callback_thread;
    ManualResetEvent replug_event;
    bool clear_tuning_directory = false;
    bool abort_requested = false;
    std::atomic<bool> in_progress{false};

private:
    std::mutex componentLock_;
};

// The creation function behind the library's FlashManager_create export.
FlashManagerHandle FlashManager_create(LogWriterProxy log);

} // namespace flashmanager
