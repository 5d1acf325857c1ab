#pragma once

// What the caller of the update manager sees: IFlashManager, the callbacks it
// registers (IDFUCallback) and the creation function's handle. The
// operations stand in this order on purpose: callers reach them by position.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "flashmanager/manager/dfu_rules.h"
#include "flashmanager/manager/fw_update.h"
#include "krvdevicecore/idisposable.h"
#include "krvdevicecore/logging.h"

namespace flashmanager {

class IDFUCallback {
public:
    virtual void DFU_Started(const std::vector<DFUComponent>& components) = 0;
    // code: the report's phase, or 1 for the started statuses.
    virtual void DFU_Progress(const DFUComponent& component, const uint32_t& code, const uint32_t& percentage) = 0;
    virtual void DFU_Error(const DFUComponent& component, const DFUPhase& phase) = 0;
    virtual void DFU_Failed() = 0;
    virtual void DFU_Completed() = 0;
    // action: 0 plug the device in, 1 unplug and replug it.
    virtual void DFU_ActionRequest(const uint32_t& action, const uint16_t& pid) = 0;

protected:
    ~IDFUCallback() = default;
};

class IFlashManager : public IDisposable {
public:
    virtual ~IFlashManager() = default;
    virtual int StartDFU(const std::string& archive, const std::string& rules, uint16_t language) = 0;
    virtual std::set<uint16_t> GetDeviceRecoveryList() = 0;
    virtual std::set<uint16_t> GetBrickedDeviceList() = 0;
    virtual void ContinueDFU() = 0;
    virtual void SetRetries(uint32_t retries) = 0;
    virtual void SetVersionCheck(bool check) = 0;
    virtual bool RegisterCallback(IDFUCallback* callback) = 0;
    virtual void UnregisterCallback(IDFUCallback* callback) = 0;
    virtual bool IsDFUInProgress() = 0;
    virtual void CancelDFU() = 0;
};

// When StartDFU answers 15 (the archive could not be extracted), the
// extraction has logged why through the log callback of FlashManager_create:
// one message at level 5 from the function kArchiveRefusedLogFunction, this
// prefix followed by the cause in a few words of our own (no text taken from
// the archive), so that a caller can show it.
inline constexpr char kArchiveRefusedLogFunction[] = "zip::ExtractFiles";
inline constexpr char kArchiveRefusedLogPrefix[] = "firmware archive refused: ";
// When the archive is sound but its entries could not be written into the
// update folder (a full disk, a quota), the same function logs this prefix
// instead, followed by the folder and why.
inline constexpr char kArchiveUnpackLogPrefix[] = "firmware archive not unpacked: ";
// When StartDFU answers 18 (no folder to extract into), it has logged why the
// same way: from kNoUnzipFolderLogFunction, this prefix followed by the
// folder it tried and the reason.
inline constexpr char kNoUnzipFolderLogFunction[] = "FlashManager::StartDFU";
inline constexpr char kNoUnzipFolderLogPrefix[] = "no place to unzip the firmware archive: ";
// When StartDFU answers 8, the update lock of a device it is for could not be
// had for another reason than another update (a device gone, or not ours to
// open): from kDeviceLockLogFunction, this prefix followed by what failed.
inline constexpr char kDeviceLockLogFunction[] = "FlashManager::StartDFU";
inline constexpr char kDeviceLockLogPrefix[] = "cannot lock the device for the update: ";

// When a device answers the close of a transferred image with an error right
// after it answered the checksum query of the same file, it has refused the
// image's checksum: the driver logs a line that starts with this prefix. No
// replug mends that; the archive is damaged or not for this device.
inline constexpr char kChecksumRefusedLogPrefix[] = "the device refused the image's checksum";

// Each report of an update driver is logged as it reaches the manager, from
// kDriverReportLogFunction at level 5, as to_string(progress) of fw_update.h
// (" status: <s> phase: <p> percentage: <n> message: <m>"), so that a caller
// can say in which phase a failed driver was and in its own words.
inline constexpr char kDriverReportLogFunction[] = "FlashManager::OnDFUProgress";

// The owning handle FlashManager_create returns; deleting it calls Release.
using FlashManagerHandle = std::unique_ptr<IFlashManager, IDisposableDeleter>;
using FlashManagerCreateFunction = FlashManagerHandle(LogWriterProxy);

} // namespace flashmanager
