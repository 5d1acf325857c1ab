#pragma once

// The update drivers' interfaces: the progress record a driver reports, the
// subscription half (IFWUEvents) and the driver itself (IFWUpdate). The
// operations stand in this order on purpose: callers reach them by position.

#include <cstdint>
#include <string>
#include <vector>

#include "flashmanager/manager/dfu_rules.h"

namespace flashmanager {

enum FWUpdateStatus : uint32_t {
    FWU_STATUS_UNKNOWN = 0,
    FWU_STATUS_STARTED = 1,
    FWU_STATUS_IN_PROGRESS = 2,
    FWU_STATUS_COMPLETED = 3,
    FWU_STATUS_ERROR = 4,
    FWU_STATUS_USB_COMPLETED = 5,
    FWU_STATUS_BASE_STARTED = 6,
    FWU_STATUS_BASE_COMPLETED = 7,
    FWU_STATUS_HEADSET_STARTED = 8,
    FWU_STATUS_HEADSET_COMPLETED = 9,
    FWU_STATUS_RETRY = 10,
    FWU_STATUS_COMMUNICATION_LOST = 11,
};

enum DFUPhase : uint32_t {
    DFU_PHASE_CHECK = 0,
    DFU_PHASE_PREPARE = 1,
    DFU_PHASE_TRANSFER = 2,
    DFU_PHASE_WRAPUP = 3,
    DFU_PHASE_VERIFY = 4,
    DFU_PHASE_REPLUG = 5,
    DFU_PHASE_ARDENT_VERSION_CHECK = 6,
};

// One report of a driver.
struct FWUpdateProgress {
    uint16_t vid = 0;
    uint16_t pid = 0;
    FWUpdateStatus status = FWU_STATUS_UNKNOWN;
    DFUPhase phase = DFU_PHASE_CHECK;
    uint32_t percentage = 0;
    uint32_t reserved = 0;  // always 0
    std::string message;
    std::string reservedText1; // always empty
    std::string reservedText2; // always empty
};

// "unknown FWUpdateStatus" / "unknown DFUPhase" for values outside the lists.
std::string to_string(FWUpdateStatus status);
std::string to_string(DFUPhase phase);
// " status: <s> phase: <p> percentage: <n> message: <m>"
std::string to_string(const FWUpdateProgress& progress);

class IFWUEventsCallback {
public:
    virtual void OnDFUProgress(const FWUpdateProgress& progress) = 0;

protected:
    ~IFWUEventsCallback() = default;
};

class IFWUEvents {
public:
    virtual bool RegisterCallback(IFWUEventsCallback* callback) = 0;
    virtual void UnregisterCallback(IFWUEventsCallback* callback) = 0;

protected:
    ~IFWUEvents() = default;
};

class IFWUpdate : public IFWUEvents {
public:
    virtual ~IFWUpdate() = default;
    virtual bool Start() = 0;
    virtual bool getEnableSKUValidation() = 0;
    virtual void setEnableSKUValidation(bool enable) = 0;
    virtual bool ValidateSKU(uint16_t pid, const std::string& filename) = 0;
    // Called by nobody; kept for its place in the order.
    virtual void setRestoreState(uint32_t first, uint32_t second) = 0;
    virtual bool setClearTuningFileDirectory() = 0;
    virtual void FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t language,
                                     std::string version) = 0;
    virtual void report_status(FWUpdateStatus status, std::string message) = 0;
    virtual void report_error(std::string message) = 0;
    virtual void report_progress(uint32_t percentage, std::string message, DFUPhase phase) = 0;
    virtual bool validate_firmware_file(const std::string& path) = 0;
    virtual std::string get_file_path() = 0;
    virtual uint16_t select_device_pid() = 0;
    virtual bool get_device_language(uint16_t* language) = 0;
    virtual int get_headset_id() = 0;
    virtual bool corrupt_device() = 0;
};

} // namespace flashmanager
