#pragma once

// One simulated HID device as the host sees it: identity, report descriptor,
// strings, install state, the reports it answers, and a record of the
// reports the host wrote to it (the newest kKeptWrites of them). A responder attached to the model plays the
// device's protocol; it runs on a thread of the shared model pool, one report
// at a time per device and in the order written, never inside the host's
// write call.

#include "sim/input_queue.h"

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// What the host asked of the device.
enum class Operation {
    Write,           // an output report over the interrupt pipe
    SetOutputReport, // an output report over the control pipe
    SetFeature,
    GetFeature,
    GetInputReport,
};

enum class StringKind { Product, Manufacturer, Serial };

struct DeviceConfig {
    std::string id;            // the physical device; empty: the bus names it
    uint16_t vendorId = 0x047F;
    uint16_t productId = 0;
    uint16_t version = 0;
    std::optional<std::wstring> product;      // absent: the device has no such string
    std::optional<std::wstring> manufacturer;
    std::optional<std::wstring> serial;
    int interfaceNumber = 0;   // the USB interface that carries the HID function
    bool installed = true;     // false: present but its driver is not installed
    std::vector<uint8_t> descriptor;
    // One more interface class the device is listed on (its guidText form, as
    // a chip maker's own driver lists it); empty: none.
    std::string otherInterfaceClass;
};

// A report the host wrote, as the device received it (report id first).
struct WriteRecord {
    Operation operation = Operation::Write;
    std::vector<uint8_t> bytes;
};

class DeviceModel;
class Bus;

// A device's protocol. onReport runs on a pool thread for every report
// the host wrote; the get handlers run inside the host's read call and may
// return nothing to fall back on the model's stored reports.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void onReport(DeviceModel& device, const WriteRecord& report) {}
    virtual std::optional<std::vector<uint8_t>> onGetFeature(DeviceModel& device, uint8_t reportId)
    {
        return std::nullopt;
    }
    virtual std::optional<std::vector<uint8_t>> onGetInputReport(DeviceModel& device, uint8_t reportId)
    {
        return std::nullopt;
    }
    // An indexed string descriptor; nothing: the device has no such string.
    virtual std::optional<std::wstring> onGetIndexedString(DeviceModel& device, uint32_t index)
    {
        return std::nullopt;
    }
    // Input reports a device told to answer late holds back, and their
    // release (sent in the order held; their count).
    virtual size_t heldInput(DeviceModel& device) { return 0; }
    virtual size_t releaseHeldInput(DeviceModel& device) { return 0; }
    // A host opened a handle that reads the device's input reports; the
    // handle is listed, and its first read follows. Runs on the host's
    // thread: a device that owes every reader a report of its own (a signal
    // it repeats) takes a busy hold here, and calls nothing else of the device.
    virtual void onReaderOpened(DeviceModel& device) {}
};

// A device busy with an answer that no write of the host is waiting on: a
// report a thread or a timer of the model sends. While one is held the
// device is not quiet (DeviceModel::quiet), so a test's clock stands still
// until that answer is sent, however late a loaded machine runs the thread.
// Let go when the answer is out (release, or the end of its scope); it may
// outlive its device.
class BusyHold {
public:
    BusyHold() = default;
    ~BusyHold() { release(); }
    BusyHold(BusyHold&& other) noexcept : holds_(std::move(other.holds_)) {}
    BusyHold& operator=(BusyHold&& other) noexcept
    {
        if (this != &other) {
            release();
            holds_ = std::move(other.holds_);
        }
        return *this;
    }
    BusyHold(const BusyHold&) = delete;
    BusyHold& operator=(const BusyHold&) = delete;

    void release()
    {
        if (holds_)
            holds_->fetch_sub(1);
        holds_.reset();
    }
    bool held() const { return holds_ != nullptr; }

private:
    friend class DeviceModel;
    explicit BusyHold(std::shared_ptr<std::atomic<int>> holds) : holds_(std::move(holds)) { holds_->fetch_add(1); }
    std::shared_ptr<std::atomic<int>> holds_;
};

class DeviceModel {
public:
    explicit DeviceModel(DeviceConfig config);
    ~DeviceModel();
    DeviceModel(const DeviceModel&) = delete;
    DeviceModel& operator=(const DeviceModel&) = delete;

    DeviceConfig config() const;
    const std::string& id() const { return id_; }

    // --- what a test or a protocol model sets up ---
    void setResponder(std::shared_ptr<Responder> responder);
    // The answer to a get-feature (get-input) request of the report's id (report[0]).
    void setFeatureReport(std::vector<uint8_t> report);
    void setInputReport(std::vector<uint8_t> report);
    // Sends an input report (report id first) to every open handle.
    void pushInput(std::vector<uint8_t> report);
    // The responder's held-back input reports (Responder::heldInput).
    size_t heldInput();
    size_t releaseHeldInput();
    void setInstalled(bool installed);
    void setStrings(std::optional<std::wstring> product, std::optional<std::wstring> manufacturer,
                    std::optional<std::wstring> serial);

    // --- failure injection ---
    // The next `times` reads of the string fail with the error.
    void failStringReads(StringKind kind, int times, uint32_t error = 31);
    // The serial number read answers with the language id list (0x0409).
    void setSerialAsLanguageList(bool on);
    // The next `times` requests of the operation fail with the Windows error
    // (a negative count: every request until cleared).
    void failOperation(Operation operation, uint32_t error, int times = -1);
    // The same for the requests of the operation on one report id only,
    // after `after` such requests went through (a failure in mid-transfer).
    void failReport(Operation operation, uint8_t reportId, uint32_t error, int times = -1, int after = 0);
    void clearFailures();

    // --- what the host did ---
    // The newest writes, oldest first: a device that lives long (in a bus
    // daemon) keeps only a window of what it was sent.
    static constexpr size_t kKeptWrites = 65536;
    // A smaller window (the bus daemon, which no one asks for the writes,
    // keeps a few): the oldest beyond it go at once.
    void keepWrites(size_t count);
    std::vector<WriteRecord> writes() const;
    void clearWrites();
    // Waits until at least `count` writes were received since the last
    // clearWrites, those that left the window included (false at the deadline).
    bool waitForWrites(size_t count, std::chrono::milliseconds deadline) const;
    // Waits until the responder has handled every write received so far.
    void waitIdle() const;
    // Handles that currently read input reports.
    size_t openReaders() const;
    // Every write handled, every input report taken by a blocked reader and
    // no busy hold.
    bool quiet() const;
    // The device is busy until the hold is let go (see BusyHold).
    BusyHold holdBusy();

    // --- the host side (used by the simulated backend) ---
    uint64_t generation() const;   // changes at every plug; 0 while unplugged
    uint32_t readString(StringKind kind, std::wstring& out);
    uint32_t readIndexedString(uint32_t index, std::wstring& out);
    // The most reports waiting in any open handle's queue.
    size_t pendingInput() const;
    // Before a timed read of `queue`: waits until the responder has handled
    // every write received so far (what it answers is then in the queue), a
    // report waits in `queue`, or the device is gone; at most `bound`. As a
    // device takes a report at once, a read's time-out counts from there,
    // however slowly a loaded machine runs the model's threads.
    void waitAnswered(const InputQueue& queue, std::chrono::milliseconds bound) const;
    uint32_t receive(Operation operation, std::span<const uint8_t> report);
    uint32_t answer(Operation operation, std::span<uint8_t> buffer);
    std::shared_ptr<InputQueue> openInputQueue();
    void closeInputQueue(const std::shared_ptr<InputQueue>& queue);

    // --- the bus side ---
    void attach(uint64_t generation);
    void detach();
    void setProductId(uint16_t productId);
    // Everything but the model's id (which stays) becomes `config`, its
    // release number included; what was set for its next plug is dropped.
    void setIdentity(DeviceConfig config);

    // The release number the device shows (as after a firmware update).
    void setVersion(uint16_t version);
    // The release number it shows from its next plug on, however it comes
    // back: by a restart, or plugged again after an unplug ended the restart.
    void setVersionAtNextPlug(uint16_t version);
    // The same for its whole identity (its id stays), as a device whose next
    // start shows another mode or firmware.
    void setIdentityAtNextPlug(DeviceConfig config);
    // The bus the device was last plugged into (null before, and once that
    // bus is gone), for a device that leaves and returns by itself.
    Bus* bus() const;
    void setBus(Bus* bus);
    // A model that knows its own descriptor sets it before the device is plugged.
    void setDescriptor(std::vector<uint8_t> descriptor);

private:
    struct Failure {
        uint32_t error = 0;
        int times = 0;
        int after = 0; // requests that pass before the first failure
    };
    bool takeFailure(std::map<int, Failure>& failures, int key, uint32_t& error);
    // Hands the next pending report to the responder (on a pool thread).
    void serveOne();

    const std::string id_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    DeviceConfig config_;
    std::shared_ptr<Responder> responder_;
    std::map<uint8_t, std::vector<uint8_t>> featureReports_;
    std::map<uint8_t, std::vector<uint8_t>> inputReports_;
    std::map<int, Failure> stringFailures_;
    std::map<int, Failure> operationFailures_;
    std::map<int, Failure> reportFailures_; // operation * 256 + report id
    bool serialAsLanguageList_ = false;
    std::deque<WriteRecord> writes_;
    size_t keptWrites_ = kKeptWrites;
    size_t writeCount_ = 0; // since clearWrites
    std::deque<WriteRecord> pending_;
    bool busy_ = false;
    std::vector<std::weak_ptr<InputQueue>> queues_;
    uint64_t generation_ = 0;
    std::optional<uint16_t> versionAtNextPlug_;
    std::optional<DeviceConfig> identityAtNextPlug_;
    Bus* bus_ = nullptr;
    bool stopping_ = false;
    bool scheduled_ = false;  // a serveOne is queued or running
    const std::shared_ptr<std::atomic<int>> holds_ = std::make_shared<std::atomic<int>>(0);
};

} // namespace sim
