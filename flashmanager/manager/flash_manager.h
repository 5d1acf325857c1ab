#pragma once

// The update manager: checks an archive against the attached device, runs
// one driver per component on a worker, and reports through the caller's
// callbacks on a thread of its own. It is also the progress sink of every
// driver it creates.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devicecore/runtime/constants.h"
#include "flashmanager/client/device_manager.h"
#include "flashmanager/client/system_utils.h"
#include "flashmanager/manager/active_obj.h"
#include "flashmanager/manager/callback_list.h"
#include "flashmanager/manager/dfu_rules.h"
#include "flashmanager/manager/flash_manager_interfaces.h"
#include "flashmanager/manager/fw_update.h"
#include "flashmanager/manager/manual_reset_event.h"
#include "flashmanager/manager/zip_archive.h"

namespace platform::hid {
class DeviceLock;
}

namespace flashmanager {

// The maker's USB vendor id: the devices an update may address.
inline constexpr uint16_t kMakerVendorId = krv::constants::kKorvaneVendorId;

// The kind of version a component carries, as the device reports it.
enum DFUVersionType : int {
    DFU_VERSION_NONE = 0,
    DFU_VERSION_USB = 1,
    DFU_VERSION_BASE = 2,
    DFU_VERSION_REMOTE = 3,
    DFU_VERSION_BLUETOOTH = 4,
    DFU_VERSION_TUNING = 5,
    DFU_VERSION_PIC = 6,
    DFU_VERSION_LANGUAGE = 7,
    DFU_VERSION_BOOTLOADER = 8,
    DFU_VERSION_SETID = 9,
};
std::string to_string(DFUVersionType kind);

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

    // How the worker waits for the answer to a replug or plug-in request: the
    // event and the time-out in milliseconds (300000); true when the event was
    // set in time. The default waits on the event. Tests replace it to let the
    // time-out pass at once.
    using ReplugWait = std::function<bool(ManualResetEvent& event, int32_t milliseconds)>;
    void setReplugWaitForTests(ReplugWait wait);
    // Runs on StartDFU's thread from the moment the worker it launched may
    // call back until StartDFU returns 9, for every manager of the process
    // (null: nothing runs). Tests widen that window with it.
    static void setWorkerLaunchedHookForTests(std::function<void()> hook);

    // How a device names a component's version: the kind of version its host
    // command gives for the component's type, and that version, compared with
    // the archive's by componentVersionOf (equal numbers: up to date). Drivers
    // judge the device back from an update's restart by these same rules.
    static DFUVersionType get_version_type(std::string type);
    // False when the device gives no version of that kind or not as an
    // unsigned decimal number (version 0 then).
    static bool read_version(DFUVersionType kind, HostCommand& command, uint16_t& version);

protected:
    // StartDFU's checks and the launch, on a manager that runs no update.
    int startUpdate(const std::string& archive, const std::string& rulesPath, uint16_t language);
    // The steps of StartDFU, in the order it runs them.
    bool validate_archive(std::string folder, const DFURules& manifest);
    bool archive_matches_device();
    bool archive_matches_regular_device();
    bool archive_matches_corrupt_device();
    bool archive_matches_parent_device();
    bool archive_matches_host_device();
    bool validate_dfu_classes();
    void filter_by_component(std::vector<DFUComponent>& list, uint16_t language, std::string version);
    void filter_by_version(std::vector<DFUComponent>& list);
    bool is_up_to_date(DFUComponent component, HostCommand command);
    bool is_type_up_to_date(DFUVersionType kind, DFUComponent component, HostCommand command);
    uint16_t get_version(DFUVersionType kind, HostCommand command);
    // -1 when the update may proceed, else the result code.
    int check_prerequisites();
    // The update lock of the attached devices of the maker whose product id
    // the manifest names, the one lock of each device for every process and
    // host (FlashTool's too). -1 when `held` has them all (or none is
    // attached); 0 when another holder has one of them; 8 when a lock cannot
    // be had for another reason. Nothing is held unless -1.
    int lockDevices(const std::vector<DFUComponent>& manifest, std::unique_ptr<platform::hid::DeviceLock>& held);
    // Launches the component loop on the worker, which holds the devices'
    // lock until its update ends; 9.
    int process_components(const std::string& folder, std::unique_ptr<platform::hid::DeviceLock> lock);
    // The worker's body: every component, then this update's folder removed,
    // the lock given back and one final callback.
    void run_components(std::string folder, std::shared_ptr<Korvane::SystemUtils::UpdateFolder> area,
                        std::unique_ptr<platform::hid::DeviceLock> lock);
    // Installs current_component; true on success.
    bool process_component(std::string folder);
    // The first of the consecutive components of the type at `index`.
    uint32_t rewind_component(uint32_t index);
    // Action 1 (unplug and replug): true when answered in time.
    bool ask_to_replug();
    // Action 0 (plug the device in); the answer is not used.
    void ask_to_plugin();
    bool askForAction(uint32_t action);

    // The recovery folder ("" when there is no application-data folder).
    std::string get_recovery_path();
    // The manifest of the components left (the failed one first) and a copy
    // of the archive that StartDFU checked and extracted (from its own
    // descriptor), named by the first one's product id.
    bool save_recovery_files(std::vector<DFUComponent> left);

    // The component the worker is processing, copied by every report.
    void setCurrentComponent(const DFUComponent& component);
    DFUComponent currentComponent();
    // Queues one call of `member` with `args` on every registered callback, on
    // the callback thread.
    template <class... Params, class... Args>
    void enqueueCallback(void (IDFUCallback::*member)(Params...), Args... args)
    {
        callback_thread.Enqueue([this, member, args...] { callbacks.fire(member, args...); });
    }

    CallbackList<IDFUCallback> callbacks;
    std::string archive_path;
    // The archive file as StartDFU read it, for the recovery copy.
    zip::CheckedArchive checked_archive;
    DeviceManager device_manager;
    DFURules rules;
    // The folder StartDFU extracts into, removed when the update ends.
    std::shared_ptr<Korvane::SystemUtils::UpdateFolder> update_folder;
    // The names of the entries StartDFU extracted, which the manifest's file
    // names are matched against without regard to case.
    std::vector<std::string> archive_entries;
    std::vector<DFUComponent> components;
    DFUComponent current_component{};
    // Written by the caller on any thread, read by StartDFU and the worker.
    std::atomic<uint32_t> retries{4};
    std::atomic<bool> version_check{true};
    std::future<void> worker;
    ActiveObj callback_thread;
    ManualResetEvent replug_event;
    bool clear_tuning_directory = false;
    std::atomic<bool> abort_requested{false};
    std::atomic<bool> in_progress{false};

private:
    // Taken by StartDFU, given back when it refuses the archive or when the
    // worker has finished its update: while held, a second StartDFU is
    // refused and leaves the members the worker reads alone.
    std::atomic<bool> updateClaimed_{false};
    // Set once the manager is being destroyed: the update under way is
    // cancelled and asks the user for nothing more.
    std::atomic<bool> releasing_{false};
    // CancelDFU or the manager's end: no retry, no replug request.
    bool cancelled() const { return abort_requested || releasing_; }
    std::mutex componentLock_;
    std::mutex waitLock_;
    // Guards `worker`. StartDFU holds it while it launches a worker and
    // stores its future, and the worker takes it before it does anything: no
    // callback comes before the future is in place, so a host that releases
    // the manager from the first one has the destruction wait for the worker.
    std::mutex workerLock_;
    ReplugWait replugWait_;
};

// The creation function behind the library's FlashManager_create export.
FlashManagerHandle FlashManager_create(LogWriterProxy log);

// The product id a file name of the recovery folder stands for: "0x" or
// "0X", one to four hexadecimal digits, then ".json" or ".zip" (the names
// save_recovery_files writes); -1 for any other name.
int recoveryProductId(const std::string& name);

} // namespace flashmanager
