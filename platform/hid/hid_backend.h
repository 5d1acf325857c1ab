#pragma once

// The HID service of the device layer: enumerate the interfaces of an
// interface class, open one, and write and read its reports. Two backends
// stand behind it: Linux hidraw and the simulated bus of sim/. Every failure
// is reported as the Windows error number the layer above maps to its result
// codes (see WinError).

#include "platform/hid/guid.h"
#include "platform/hid/hid_parser.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::env {
struct Place;
}

namespace sim {
class Bus;
}

namespace platform::notify {
class DeviceMonitor;
}

namespace platform::hid {

// Windows error numbers, as the layer above expects them.
namespace WinError {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kCrc = 23;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kSemTimeout = 121;
inline constexpr uint32_t kOperationAborted = 995;
inline constexpr uint32_t kNoAccess = 998;
inline constexpr uint32_t kDeviceNotConnected = 1167;
inline constexpr uint32_t kInvalidUserBuffer = 1784;
} // namespace WinError

// The Windows error number for an errno value of a device call.
uint32_t winErrorFromErrno(int error);

// One device interface of a class.
struct InterfaceInfo {
    std::wstring path;          // lower-case interface path
    uint32_t installState = 0;  // 0 when the device is installed
};

struct Attributes {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 0;
};

enum class StringKind { Product, Manufacturer, Serial };

// Outcome of one blocking read of an input report.
struct ReadResult {
    enum class Status {
        Report,           // a report was read into the buffer
        Cancelled,        // cancelRead was called
        StartFailed,      // the read could not be started (the device is gone)
        CompletionFailed, // a read that was waiting failed
    };
    Status status = Status::Cancelled;
    uint32_t error = WinError::kSuccess;
    // Report: the bytes the device sent, report id included (at most the
    // buffer's size); the buffer past them is zero fill. 0: not known.
    size_t bytes = 0;
};

// An open interface. Every report, in and out, carries its report id in the
// first byte (0 for a device without numbered reports).
class Connection {
public:
    virtual ~Connection() = default;

    virtual uint32_t getAttributes(Attributes& out) = 0;
    // The string as the device gives it (a device may answer with anything).
    virtual uint32_t getString(StringKind kind, std::wstring& out) = 0;
    // The parsed report descriptor of this interface's top-level collection.
    virtual uint32_t getPreparsedData(std::shared_ptr<const PreparsedData>& out) = 0;

    // An output report over the interrupt (or, lacking one, the control) pipe.
    virtual uint32_t writeReport(std::span<const uint8_t> report) = 0;
    // An output report over the control pipe.
    virtual uint32_t setOutputReport(std::span<const uint8_t> report) = 0;
    virtual uint32_t setFeature(std::span<const uint8_t> report) = 0;
    // buffer[0] holds the report id on entry; the rest of the buffer past the
    // device's answer is zero-filled.
    virtual uint32_t getFeature(std::span<uint8_t> buffer) = 0;
    virtual uint32_t getInputReport(std::span<uint8_t> buffer) = 0;

    // Prepares this handle for readReport/cancelRead.
    virtual uint32_t armRead() = 0;
    // Blocks until the next input report of this interface arrives and copies
    // it into the buffer, zero-padded to the buffer's size; or until
    // cancelRead, which stays in force once called.
    virtual ReadResult readReport(std::span<uint8_t> buffer) = 0;
    // Blocks until cancelRead (for a reader whose device is gone).
    virtual void waitForCancel() = 0;
    virtual void cancelRead() = 0;

    // An indexed USB string descriptor of the device (index 0 is the list of
    // language ids), as the device gives it.
    virtual uint32_t getIndexedString(uint32_t index, std::wstring& out) { return WinError::kNotSupported; }
    // As readReport, but gives up once `timeout` has passed without a report:
    // CompletionFailed with kSemTimeout. Reports arriving after armRead wait
    // in the handle's queue.
    virtual ReadResult readReportFor(std::span<uint8_t> buffer, std::chrono::milliseconds timeout)
    {
        return {ReadResult::Status::StartFailed, WinError::kNotSupported};
    }
    // True once this handle is known to belong to an interface that has left
    // (the node hung up, a call failed as a removed device's), or can read no
    // more (its waits for input kept failing): every later read on it fails.
    // A device plugged again is another handle. Any thread.
    virtual bool gone() { return false; }
};

// The update lock of physical devices: while the object lives, no other
// holder in any process gets the lock of any of its devices. Released when
// the object goes, and with the process however it ends.
class DeviceLock {
public:
    virtual ~DeviceLock() = default;
};

struct DeviceLockResult {
    enum class Status {
        Taken,  // `lock` holds every device named
        Busy,   // another holder has one of them; nothing is held
        Failed, // a device could not be locked (gone, not ours to open, ...)
    };
    Status status = Status::Failed;
    std::unique_ptr<DeviceLock> lock;
    std::string why; // what failed, with the device
};

class Backend {
public:
    virtual ~Backend() = default;

    // The present interfaces of a class, in enumeration order.
    virtual std::vector<InterfaceInfo> enumerate(const Guid& interfaceClass) = 0;
    // Opens an interface by its path (compared in lower case). Null, with the
    // error set, when that fails.
    virtual std::unique_ptr<Connection> open(const std::wstring& path, uint32_t& error) = 0;
    // A source of arrival and removal events of one interface class.
    virtual std::unique_ptr<notify::DeviceMonitor> openMonitor(const Guid& interfaceClass, uint32_t& error) = 0;
    // Takes the update lock of the physical devices the interface paths
    // belong to (several interfaces of one device count once). The lock is the
    // device's own, not a file of the caller's: whoever may not open the
    // device can neither take it nor hold it.
    virtual DeviceLockResult lockDevices(const std::vector<std::wstring>& paths);
};

// The update lock handed from a host to the update library of its process. A
// host that locks a device while it prepares an update hands its lock over
// before it asks the library to start: the library's next lockUpdatedDevices
// takes it over, instead of being refused by the process's own lock. A lock
// nobody took over stays held until the host takes it back (or the process
// ends), so the devices stay locked for the host's whole run either way.
void handOverDeviceLock(std::unique_ptr<DeviceLock> lock, std::vector<std::wstring> paths);
// The lock handed over and not taken over since (null when none), now the caller's.
std::unique_ptr<DeviceLock> takeBackDeviceLock();
// The update lock of the devices of `paths`: the lock handed over, taken over
// whole when it covers one of them, and the active backend's lock of the
// devices it does not cover.
DeviceLockResult lockUpdatedDevices(const std::vector<std::wstring>& paths);

// The backend of the process: the simulated bus built from the scenario file
// that KRV_SIM_SCENARIO names, else Linux hidraw. Chosen at first use.
std::shared_ptr<Backend> activeBackend();

// The environment variable that selects the simulated bus.
inline constexpr const char* kScenarioVariable = "KRV_SIM_SCENARIO";

// Without a scenario the bus daemon's socket (KRV_SIM_BUS_SOCKET) means
// nothing: a process that chose the attached devices says so once, in one
// line on standard error, when that variable is set.
void tellBusSocketWithoutScenario();

// A simulated bus with the devices of a scenario file plugged in: the one
// scenario reader of every program, with every device model of
// libKrvSimModels.so registered first (a model the program registered
// itself keeps its own). A device whose report descriptor our parser
// refuses fails the whole scenario with the parser's reason. Throws
// sim::ScenarioError.
std::shared_ptr<sim::Bus> loadSimulatedBus(const std::string& scenarioFile);
// The same for a scenario whose folder was opened (platform::env): read
// through that folder's descriptor.
std::shared_ptr<sim::Bus> loadSimulatedBus(const platform::env::Place& scenarioFile);

namespace testhooks {
// Installs a backend for the whole process; null goes back to the choice by
// environment at the next use.
void setBackend(std::shared_ptr<Backend> backend);
// The bus behind the backend a test installed, when that is the simulated
// one; null otherwise (and always in a program, which chooses its backend by
// the environment). The device core puts the waits of the engines it makes
// meanwhile on this bus's clock (devicecore/wirepath/wp_engine_clock.h).
std::shared_ptr<sim::Bus> testSimulatedBus();
} // namespace testhooks

} // namespace platform::hid
