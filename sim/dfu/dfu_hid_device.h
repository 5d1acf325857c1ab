#pragma once

// A device that takes USB DFU 1.1 requests through HID feature reports, from
// the device's side: report 1 carries download blocks (set) and upload blocks
// (get), report 2 answers GETSTATUS, report 3 carries CLRSTATUS (4) and a
// reset (0xFF). It keeps the downloaded image and uploads its own image block
// by block. A request in the wrong state, or a block out of sequence, stalls:
// the device enters dfuERROR with errSTALLEDPKT (on this bus a set reaches
// the device after the host's call has returned, so the stall shows at the
// next status request). Registered as the scenario model "dfu-hid".

#include "sim/bus.h"
#include "sim/device_model.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sim::dfu {

enum State : uint8_t {
    appIDLE = 0,
    appDETACH = 1,
    dfuIDLE = 2,
    dfuDNLOAD_SYNC = 3,
    dfuDNBUSY = 4,
    dfuDNLOAD_IDLE = 5,
    dfuMANIFEST_SYNC = 6,
    dfuMANIFEST = 7,
    dfuMANIFEST_WAIT_RESET = 8,
    dfuUPLOAD_IDLE = 9,
    dfuERROR = 10,
};

enum Status : uint8_t {
    OK = 0,
    errFIRMWARE = 10,
    errSTALLEDPKT = 15,
};

struct DfuSwitches {
    uint16_t featureLength = 64;          // report 1, report id included (at least 2)
    bool dataReportOnly = false;          // the descriptor declares report 1 alone
    uint16_t usagePage = 0xFF00;
    uint16_t usage = 0x0001;
    uint32_t pollTimeoutMs = 0;           // bwPollTimeout of every status report
    bool errFirmwareAtStart = false;      // starts in dfuERROR with errFIRMWARE
    bool failClear = false;               // the clear-status request fails
    int busyLooks = 0;                    // status looks a block stays in dfuDNBUSY
    std::optional<std::pair<int, uint8_t>> statusAtBlock; // after block k (0-based): this bStatus
    bool slowManifest = false;            // still in dfuMANIFEST at the first look
    bool manifestationTolerant = true;    // false: dfuMANIFEST-WAIT-RESET after it
    uint8_t stateAfterManifest = dfuIDLE; // a tolerant device's state once done
    int failSetAt = 0;                    // the k-th set request fails (1-based; 0 never)
    int failGetAt = 0;                    // the k-th get request fails
    bool overlongUploadBlock = false;     // the first upload block announces one byte too many
    int unplugAtBlock = -1;               // leaves the bus on receiving block k
    enum class AfterReset { Never, Itself } afterReset = AfterReset::Never;
    uint16_t resetProductId = 0;          // the product id it comes back with (0: its own)
    uint8_t manifestStatus = OK;          // not OK: manifestation fails with this bStatus
};

// A status answer, whatever report carries it.
struct DfuStatusAnswer {
    uint8_t status = OK;
    uint32_t pollTimeoutMs = 0;
    uint8_t state = dfuIDLE;
};

struct DfuLook {
    char kind = 'S';  // 'S' a set, 'G' a get
    uint8_t reportId = 0;
    std::chrono::steady_clock::time_point at;
};

class DfuHidDevice : public Responder {
public:
    const DfuSwitches& switches() const { return sw_; }
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `bus` is where a reset or an unplug takes the device from (null: the
    // process's simulated bus); `clock` the time it measures bwPollTimeout on.
    DfuHidDevice(DfuSwitches switches, std::vector<uint8_t> image, std::shared_ptr<Bus> bus = nullptr,
                 Clock clock = nullptr);

    // A device config for these switches (descriptor included) and the model
    // plugged into the bus with this responder.
    static DeviceConfig config(const DfuSwitches& switches, uint16_t vendorId, uint16_t productId);
    static std::vector<uint8_t> descriptor(const DfuSwitches& switches);
    // Arms what must be in place before the first request.
    void attachTo(DeviceModel& device);

    void onReport(DeviceModel& device, const WriteRecord& report) override;
    std::optional<std::vector<uint8_t>> onGetFeature(DeviceModel& device, uint8_t reportId) override;

    // The requests without their feature-report transport, for devices that
    // carry DFU over other reports: DNLOAD of the next block (empty: the end
    // of the download), GETSTATUS, GETSTATE. A device leaves dfuDNBUSY for
    // dfuDNLOAD-SYNC by itself once bwPollTimeout has passed.
    void requestDownload(DeviceModel& device, const std::vector<uint8_t>& data);
    DfuStatusAnswer requestStatus();
    uint8_t requestState();

    std::vector<uint8_t> downloaded() const;
    uint8_t state() const;
    uint8_t status() const;
    int resets() const;
    std::vector<DfuLook> looks() const;

private:
    void stall();
    void download(DeviceModel& device, const std::vector<uint8_t>& report);
    void control(DeviceModel& device, uint8_t command);
    std::vector<uint8_t> statusReport();
    std::optional<std::vector<uint8_t>> uploadBlock();
    void leaveBus(DeviceModel& device, bool comeBack);
    std::shared_ptr<Bus> bus() const;

    const DfuSwitches sw_;
    const std::vector<uint8_t> image_;
    const std::shared_ptr<Bus> bus_;
    const Clock clock_;

    mutable std::mutex mutex_;
    uint8_t state_;
    uint8_t status_;
    uint16_t nextBlock_ = 0;
    int blocksSeen_ = 0;
    std::vector<uint8_t> received_;
    std::vector<uint8_t> pendingBlock_;
    int busyLeft_ = 0;
    std::chrono::steady_clock::time_point busyUntil_{};
    bool manifestStarted_ = false;
    size_t uploaded_ = 0;
    bool firstUpload_ = true;
    int sets_ = 0;
    int gets_ = 0;
    int resets_ = 0;
    std::vector<DfuLook> looks_;
};

// Creates the device model with this responder and plugs it into the bus.
std::shared_ptr<DeviceModel> plugDfuDevice(Bus& bus, const std::shared_ptr<DfuHidDevice>& dfu, uint16_t vendorId,
                                           uint16_t productId);

} // namespace sim::dfu
