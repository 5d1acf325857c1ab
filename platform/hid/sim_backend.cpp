/*
 * Presents the simulated devices of a bus as a HID backend. Paths are not stored: enumerate builds
 * them from each device's config, and open and lockDevices build them again to find the device a
 * path means, so they must come out the same each time. open ties a SimConnection to the device's
 * generation, one parsed collection and the report routing. Requests on it then go to the model
 * after a presence check, while input reports come through a queue that armRead must make before
 * the first read.
 */
#include "platform/hid/sim_backend.h"

#include "platform/hid/interface_path.h"
#include "platform/hid/report_routing.h"
#include "platform/notify/sim_monitor.h"
#include "platform/text/text_convert.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace platform::hid {

namespace {

using ParsedCollections = std::vector<std::shared_ptr<const PreparsedData>>;

ParsedCollections parse(const sim::DeviceConfig& device)
{
    ParsedCollections collections;
    // Whatever a failed parse left in the list is dropped, so a device with an unreadable
    // descriptor shows no HID interface. Its USB path does not depend on the parse.
    if (parseReportDescriptor(device.descriptor, collections) != Status::Success)
        collections.clear();
    return collections;
}

HidPathParts partsOf(const sim::DeviceConfig& device, size_t collection, size_t count)
{
    HidPathParts parts;
    parts.vendorId = device.vendorId;
    parts.productId = device.productId;
    parts.interfaceNumber = device.interfaceNumber;
    parts.collection = static_cast<int>(collection);
    parts.collectionCount = static_cast<int>(count);
    // interfacePaths gives the USB path the same prefixed id, so all paths of one device carry the
    // same hardware key.
    parts.physicalId = "sim:" + device.id;
    return parts;
}

// One open handle on one top-level collection, good for a single generation of the device. Once
// that has passed, requests return kDeviceNotConnected, and a device plugged in again needs a new
// open. The handle shares ownership of the model, so the model stays alive as long as the handle
// does.
class SimConnection : public Connection {
public:
    SimConnection(std::shared_ptr<sim::DeviceModel> device, uint64_t generation,
                  std::shared_ptr<const PreparsedData> preparsed, ReportRouting routing, size_t collection)
        : device_(std::move(device)), generation_(generation), preparsed_(std::move(preparsed)),
          routing_(std::move(routing)), collection_(collection)
    {
    }

    ~SimConnection() override
    {
        // There is a queue to close only if armRead was called.
        if (queue_)
            device_->closeInputQueue(queue_);
    }

    uint32_t getAttributes(Attributes& out) override
    {
        if (!present())
            return WinError::kDeviceNotConnected;
        const sim::DeviceConfig config = device_->config();
        out = {config.vendorId, config.productId, config.version};
        return WinError::kSuccess;
    }

    uint32_t getString(StringKind kind, std::wstring& out) override
    {
        if (!present())
            return WinError::kDeviceNotConnected;
        // Any kind but product and manufacturer asks for the serial number.
        const sim::StringKind which = kind == StringKind::Product        ? sim::StringKind::Product
                                      : kind == StringKind::Manufacturer ? sim::StringKind::Manufacturer
                                                                         : sim::StringKind::Serial;
        return device_->readString(which, out);
    }

    uint32_t getPreparsedData(std::shared_ptr<const PreparsedData>& out) override
    {
        if (!present())
            return WinError::kDeviceNotConnected;
        out = preparsed_;
        return WinError::kSuccess;
    }

    uint32_t writeReport(std::span<const uint8_t> report) override { return send(sim::Operation::Write, report); }
    uint32_t setOutputReport(std::span<const uint8_t> report) override
    {
        return send(sim::Operation::SetOutputReport, report);
    }
    uint32_t setFeature(std::span<const uint8_t> report) override { return send(sim::Operation::SetFeature, report); }
    uint32_t getFeature(std::span<uint8_t> buffer) override { return ask(sim::Operation::GetFeature, buffer); }
    uint32_t getInputReport(std::span<uint8_t> buffer) override { return ask(sim::Operation::GetInputReport, buffer); }

    uint32_t armRead() override
    {
        // A repeated call keeps the first queue rather than opening a second one.
        if (!queue_)
            queue_ = device_->openInputQueue();
        // A device that has left is no error of this call: the queue is marked instead, and the
        // loss is left for the read to report.
        if (!present())
            queue_->markGone();
        return WinError::kSuccess;
    }

    ReadResult readReport(std::span<uint8_t> buffer) override { return read(buffer, std::nullopt); }

    ReadResult readReportFor(std::span<uint8_t> buffer, std::chrono::milliseconds timeout) override
    {
        // A device has taken what was written to it before the host starts
        // the clock of its read: the time-out is for the answer, not for the
        // model's threads to be scheduled.
        if (queue_ && !reportedGone_)
            device_->waitAnswered(*queue_, std::chrono::seconds(10));
        return read(buffer, std::chrono::steady_clock::now() + timeout);
    }

    uint32_t getIndexedString(uint32_t index, std::wstring& out) override
    {
        if (!present())
            return WinError::kDeviceNotConnected;
        return device_->readIndexedString(index, out);
    }

    // The model's plug count moved on (or it is unplugged): this handle's
    // device has left, whatever comes on the bus after it.
    bool gone() override { return !present(); }

    // armRead has made the queue before a reader thread uses either.
    void waitForCancel() override
    {
        if (queue_)
            queue_->waitForCancel();
    }
    void cancelRead() override
    {
        if (queue_)
            queue_->cancel();
    }

private:
    // Compares for equality, not order: a handle opened at generation 3 is dead at 4, and at 0 as
    // well.
    bool present() const { return device_->generation() == generation_; }

    // Waits for the next report that belongs to this collection, without limit when there is no
    // deadline. The deadline is a fixed point in time, so reports skipped on the way do not
    // prolong the wait. Needs the queue from armRead.
    ReadResult read(std::span<uint8_t> buffer, std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        // The loss is told once as CompletionFailed; each later read ends here as StartFailed and
        // leaves the queue alone.
        if (reportedGone_)
            return {ReadResult::Status::StartFailed, WinError::kDeviceNotConnected};
        std::vector<uint8_t> report;
        for (;;) {
            sim::InputQueue::Wait wait;
            // The time left is worked out anew on each round and rounded up: cutting 0.4 ms down
            // to 0 would end the wait early. A deadline already past gives a wait of 0, not a
            // negative one.
            if (!deadline)
                wait = queue_->pop(report);
            else
                wait = queue_->popFor(report, std::max(std::chrono::milliseconds(0),
                                                       std::chrono::ceil<std::chrono::milliseconds>(
                                                           *deadline - std::chrono::steady_clock::now())));
            switch (wait) {
            case sim::InputQueue::Wait::Cancelled:
                return {ReadResult::Status::Cancelled, WinError::kOperationAborted};
            case sim::InputQueue::Wait::TimedOut:
                return {ReadResult::Status::CompletionFailed, WinError::kSemTimeout};
            case sim::InputQueue::Wait::Gone:
                reportedGone_ = true;
                return {ReadResult::Status::CompletionFailed, WinError::kDeviceNotConnected};
            case sim::InputQueue::Wait::Report:
                // The queue is the device's, so reports for other collections turn up too and are
                // dropped here. The test for an empty report must come first, as report[0] needs a
                // byte.
                if (report.empty() || !routing_.accepts(collection_, report[0]))
                    continue;
                // An 8-byte report in a 64-byte buffer gives 8 bytes copied, 56 zeroed and a count
                // of 8. The zeros keep an earlier report's bytes from showing through.
                const size_t n = std::min(report.size(), buffer.size());
                std::copy_n(report.begin(), n, buffer.begin());
                std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(n), buffer.end(), uint8_t(0));
                return {ReadResult::Status::Report, WinError::kSuccess, n};
            }
        }
    }

    uint32_t send(sim::Operation operation, std::span<const uint8_t> report)
    {
        if (!present())
            return WinError::kDeviceNotConnected;
        return device_->receive(operation, report);
    }

    uint32_t ask(sim::Operation operation, std::span<uint8_t> buffer)
    {
        if (!present())
            return WinError::kDeviceNotConnected;
        return device_->answer(operation, buffer);
    }

    std::shared_ptr<sim::DeviceModel> device_;
    // Taken at open and fixed from then on; present() measures the device against it.
    const uint64_t generation_;
    std::shared_ptr<const PreparsedData> preparsed_;
    ReportRouting routing_;
    size_t collection_;
    // Null until armRead. The destructor and the cancel calls allow for that, read does not.
    std::shared_ptr<sim::InputQueue> queue_;
    // Set by the read that meets the loss, and not cleared again in this handle.
    bool reportedGone_ = false;
};

// The bus's locks of some devices, let go when it goes.
class SimDeviceLock : public DeviceLock {
public:
    explicit SimDeviceLock(std::shared_ptr<sim::Bus> bus) : bus_(std::move(bus)) {}
    ~SimDeviceLock() override
    {
        for (const uint64_t token : tokens_)
            bus_->unlock(token);
    }
    void add(uint64_t token) { tokens_.push_back(token); }

private:
    // Shared, so that the bus is still there when the destructor gives the tokens back.
    std::shared_ptr<sim::Bus> bus_;
    std::vector<uint64_t> tokens_;
};

} // namespace

SimBackend::SimBackend(std::shared_ptr<sim::Bus> bus) : bus_(std::move(bus)) {}

// A HID class gives one path per top-level collection, the USB class a single one. Another class
// matches only if the config spells it just as guidText does, in lower case and with braces. No
// match gives an empty list.
std::vector<std::wstring> SimBackend::interfacePaths(const sim::DeviceConfig& device, const Guid& interfaceClass)
{
    std::vector<std::wstring> paths;
    if (interfaceClass == kUsbDeviceInterfaceClass) {
        paths.push_back(makeUsbDevicePath(device.vendorId, device.productId, "sim:" + device.id));
    } else if (interfaceClass == kHidInterfaceClass) {
        const size_t count = parse(device).size();
        for (size_t k = 0; k < count; ++k)
            paths.push_back(makeHidInterfacePath(partsOf(device, k, count)));
    } else if (!device.otherInterfaceClass.empty() && device.otherInterfaceClass == guidText(interfaceClass)) {
        paths.push_back(makeUsbDevicePath(device.vendorId, device.productId, "sim:" + device.id));
    }
    return paths;
}

// Devices that are not installed are listed too, told apart by the second field: 0 when installed,
// 1 when not.
std::vector<InterfaceInfo> SimBackend::enumerate(const Guid& interfaceClass)
{
    std::vector<InterfaceInfo> interfaces;
    for (auto& device : bus_->devices()) {
        const sim::DeviceConfig config = device->config();
        for (auto& path : interfacePaths(config, interfaceClass))
            interfaces.push_back({path, config.installed ? 0u : 1u});
    }
    return interfaces;
}

// Opens HID paths only; a USB device path matches nothing here and ends in kFileNotFound, as does
// the path of an unplugged device.
std::unique_ptr<Connection> SimBackend::open(const std::wstring& path, uint32_t& error)
{
    const std::wstring wanted = lowerPath(path);
    for (auto& device : bus_->devices()) {
        // Read before the config: should the device be plugged again in between, the handle holds
        // the older generation and counts as gone, rather than passing off an old config as
        // current.
        const uint64_t generation = device->generation();
        const sim::DeviceConfig config = device->config();
        ParsedCollections collections = parse(config);
        for (size_t k = 0; k < collections.size(); ++k) {
            if (makeHidInterfacePath(partsOf(config, k, collections.size())) != wanted)
                continue;
            // Generation 0 is a device that is not plugged in. Only the inner loop ends, so the
            // remaining devices are still searched.
            if (generation == 0)
                break;
            error = WinError::kSuccess;
            // k picks both the parsed collection and the routing entry, so the parser and
            // routeReports must count top-level collections in the same order.
            return std::make_unique<SimConnection>(device, generation, collections[k],
                                                   routeReports(config.descriptor), k);
        }
    }
    error = WinError::kFileNotFound;
    return nullptr;
}

// Finds the devices of all paths before it locks the first one, so an unknown path fails with
// nothing locked. After that it is all or nothing: a device that cannot be locked gives up those
// already taken.
DeviceLockResult SimBackend::lockDevices(const std::vector<std::wstring>& paths)
{
    // The device of each path by its model's id, each once.
    const auto present = bus_->devices();
    std::vector<std::string> ids;
    DeviceLockResult result;
    for (const std::wstring& path : paths) {
        const std::wstring wanted = lowerPath(path);
        std::string id;
        for (const auto& device : present) {
            const sim::DeviceConfig config = device->config();
            for (const Guid& kind : {kHidInterfaceClass, kUsbDeviceInterfaceClass})
                for (const std::wstring& known : interfacePaths(config, kind))
                    if (known == wanted)
                        id = device->id();
        }
        if (id.empty()) {
            result.why = "no device has the interface " + text::wideToUtf8(path);
            return result;
        }
        // Two collections of one device are two paths but one id. A second tryLock on it would run
        // into the lock just taken.
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    auto lock = std::make_unique<SimDeviceLock>(bus_);
    for (const std::string& id : ids) {
        uint64_t token = 0;
        const sim::Bus::LockResult taken = bus_->tryLock(id, token, result.why);
        if (taken != sim::Bus::LockResult::Taken) {
            result.status = taken == sim::Bus::LockResult::Busy ? DeviceLockResult::Status::Busy
                                                                 : DeviceLockResult::Status::Failed;
            return result; // the locks taken so far go with `lock`
        }
        // Only a token that was really taken is added, since the destructor unlocks every token it
        // finds.
        lock->add(token);
    }
    result.status = DeviceLockResult::Status::Taken;
    result.lock = std::move(lock);
    return result;
}

std::unique_ptr<notify::DeviceMonitor> SimBackend::openMonitor(const Guid& interfaceClass, uint32_t& error)
{
    // Set on every call, so a value left from an earlier failure does not stay behind.
    error = WinError::kSuccess;
    return std::make_unique<notify::SimMonitor>(bus_, interfaceClass);
}

} // namespace platform::hid
