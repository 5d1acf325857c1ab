// The Wirepath step of a device's report routing: segments joined into
// messages, devices connected behind this one made and dropped on the base's
// connection events, and their messages handed to them.

#include "devicecore/events/base_device_events2.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/manager/connected_device.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_manager_internal.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"
#include "krvdevicecore/input_report_record.h"
#include "krvdevicecore/wirepath/wp_packet.h"
#include "krvdevicecore/wirepath/wp_route.h"

#include <algorithm>
#include <sstream>

namespace KRVDeviceCore {
namespace {

// The helpers below log under this name too, so their lines appear as part of the one routing
// step.
constexpr const char* kFunction = "KRVDeviceCore::Device::OnWirepathReportData";
constexpr int kInputReport = 0;
constexpr uint16_t kVendorPage = 0xFFA2;
constexpr uint16_t kWirepathUsage = 0xBE;
// Compared with the first payload element of an event; the second element carries the port.
constexpr uint16_t kConnectedEvent = 0x0C00;
constexpr uint16_t kDisconnectedEvent = 0x0C02;
constexpr int kNotificationArrival = 0;
constexpr int kNotificationRemoval = 1;
// Counted in wide characters, terminator included.
constexpr int kIdCapacity = 1024;
// Report id, segment number, segment count.
constexpr uint32_t kSegmentHeader = 3;

// T must be the element's exact stored type, because the cast goes to WPElement<T>. A missing
// element and one of another type both give zero, so a caller that must tell these from a real
// zero checks the count first.
template <class T>
T elementValue(const WPPacket& packet, size_t index)
{
    if (index >= packet.elementCount())
        return T{};
    const auto* element = dynamic_cast<const WPElement<T>*>(packet.element(index).get());
    return element ? element->value : T{};
}

// Gives an empty text when the device refuses its id; the callers still notify the manager with
// it.
std::wstring deviceIdOf(IDevice* device)
{
    std::vector<wchar_t> id(kIdCapacity, L'\0');
    if (device->getDeviceID(id.data(), kIdCapacity) != DM_RESULT_SUCCESS)
        return {};
    // Ends the text inside the buffer whatever the call wrote there.
    id.back() = L'\0';
    return id.data();
}

} // namespace

// Asks the input report usages for the report that carries Wirepath. The usage object is released
// whether or not the id was found, and nullopt keeps "no such report" apart from an id of 0.
std::optional<uint8_t> Device::lookUpWirepathReportId(IDeviceAttributes& attributes)
{
    IDeviceUsage* usage = attributes.GetDeviceUsage(kInputReport);
    if (!usage)
        return std::nullopt;
    uint8_t id = 0;
    const bool found = usage->GetReportID(kVendorPage, kWirepathUsage, &id) == DM_RESULT_SUCCESS;
    usage->Release();
    return found ? std::optional<uint8_t>(id) : std::nullopt;
}

std::optional<uint8_t> Device::wirepathReportId() const
{
    return wirepathReportId_;
}

// Answers 1 when no connected device took the report, 5 for a reserved route, and otherwise
// whatever the child's events object returned.
int Device::OnWirepathReportData(const InputReportRecord& record)
{
    // The length is capped at the record's own array so that no later step reads beyond it; the
    // zero test below comes before the first byte is read.
    const uint32_t length = std::min<uint32_t>(record.length, sizeof(record.data));
    const auto reportId = wirepathReportId();
    if (!reportId || length == 0 || record.data[0] != *reportId)
        return 1;
    if (length < kSegmentHeader) {
        std::ostringstream text;
        text << "Wirepath report of " << length << " bytes dropped: it has no segment header";
        LogWriter_warnStream(text, kFunction, kLoggerDeviceManager);
        return 1;
    }
    // Empty both for a refused segment and for a message still waiting for more; neither is an
    // error for the caller.
    auto message = joinSegment(record.data, length);
    if (!message)
        return 1;
    WPPacket packet;
    // The queue gets its own copy of the bytes, since the whole message is needed again for the
    // child.
    WPByteQueue queue(message->begin(), message->end());
    if (packet.deserialize(queue) != 0) {
        LogWriter_debug("Failed to deserialize payload", kFunction, kLoggerDeviceManager);
        return 1;
    }
    if (packet.messageType == kWPEvent) {
        // An event without a first element reads as 0, which matches neither id, so it goes to the
        // child like other messages.
        const uint16_t eventId = elementValue<unsigned short>(packet, 0);
        if (eventId == kConnectedEvent || eventId == kDisconnectedEvent)
            return onConnectionEvent(packet, eventId);
    }
    return handToChild(packet, *message);
}

// Only a first segment starts a message; a segment that does not follow the
// one before is refused and leaves what was collected, so that the one that
// fills the gap still completes the message.
std::optional<std::vector<uint8_t>> Device::joinSegment(const uint8_t* report, uint32_t length)
{
    // The caller has made sure of three bytes, so both header fields can be read. Segments 1, 2
    // and 3 of 3 take lastSegment_ through 1 and 2 and back to 0; a repeated segment 2 is refused,
    // because 3 is expected then.
    const uint8_t segment = report[1];
    const uint8_t count = report[2];
    auto& buffer = wirepathData_->reassemblyBuffer;
    if (segment == 1) {
        buffer.clear();
        lastSegment_ = 1;
    } else if (lastSegment_ != 0 && segment == lastSegment_ + 1) {
        lastSegment_ = segment;
    } else {
        LogWriter_debug("incomplete message, missing segment!", kFunction, kLoggerDeviceManager);
        return std::nullopt;
    }
    buffer.insert(buffer.end(), report + kSegmentHeader, report + length);
    if (segment != count)
        return std::nullopt;
    std::vector<uint8_t> message(buffer.begin(), buffer.end());
    // Cleared together with lastSegment_, where 0 means no message is open, so a stray segment 2
    // cannot be joined to a finished message.
    buffer.clear();
    lastSegment_ = 0;
    return message;
}

int Device::onConnectionEvent(const WPPacket& packet, uint16_t eventId)
{
    // A payload cut short still lists its elements, the missing ones empty.
    const bool cut = packet.payload && packet.payload->isShort;
    // Without this check a missing port would read as 0 and a device would be made or dropped on a
    // port nobody named.
    if (packet.elementCount() < 2 || cut) {
        std::ostringstream text;
        text << "Wirepath connection event 0x" << std::hex << eventId << " dropped: its payload has no port";
        LogWriter_warnStream(text, kFunction, kLoggerDeviceManager);
        return 1;
    }
    const uint8_t port = elementValue<unsigned char>(packet, 1);
    const auto address = packet.getAddress();
    std::vector<unsigned char> route;
    if (!address || !extendRoute(address->getRoute(), port, route))
        return 1;
    // Tested before the table is touched, so a reserved route neither makes nor drops a child.
    if (isReservedRoute(route))
        return 5;
    // The route is changed on a clone; the packet's own address stays as received and is cloned
    // again as the sender.
    auto childAddress = address->clone();
    if (!childAddress)
        return 1;
    childAddress->setRoute(route);
    if (eventId == kConnectedEvent)
        connectChild(std::move(childAddress), cloneAddress(address));
    else
        disconnectChild(route);
    return 1;
}

// No lock is held while the manager hears of the device or while a device
// the table let go of is released.
void Device::connectChild(std::shared_ptr<WPAddress> route, std::shared_ptr<WPAddress> sender)
{
    // Copied before route is moved into the new child, after which it could no longer be read.
    const std::vector<unsigned char> key = route->getRoute();
    auto* child = new ConnectedDevice(this, std::move(route), std::move(sender));
    // Declared outside the locked block so that a device previously on this route is released at
    // the end of the function, with the lock long gone.
    DeviceReference replaced;
    {
        std::lock_guard<std::mutex> lock(wirepathData_->childrenLock);
        auto& slot = wirepathData_->children[key];
        replaced = std::move(slot);
        // One of the child's two first references; the other goes to the manager.
        slot = DeviceReference(child);
    }
    // Read before the hand-over, while this function still holds the child's second reference.
    // Without a manager that reference is released here, leaving the table's as the only one of
    // the two.
    const std::wstring id = deviceIdOf(child);
    if (manager_)
        manager_->HandleWPDeviceNotification(kNotificationArrival, child, id.c_str());
    else
        child->Release();
}

void Device::disconnectChild(const std::vector<unsigned char>& route)
{
    DeviceReference removed;
    {
        std::lock_guard<std::mutex> lock(wirepathData_->childrenLock);
        auto it = wirepathData_->children.find(route);
        if (it == wirepathData_->children.end())
            return;
        // Moved out before the erase, so that erasing the slot does not release the device under
        // the lock.
        removed = std::move(it->second);
        wirepathData_->children.erase(it);
    }
    if (!removed.get())
        return;
    // The removal names the device by its id alone, so the id is read while removed still keeps
    // the child alive.
    const std::wstring id = deviceIdOf(removed.get());
    if (manager_)
        manager_->HandleWPDeviceNotification(kNotificationRemoval, nullptr, id.c_str());
}

int Device::handToChild(const WPPacket& packet, const std::vector<uint8_t>& message)
{
    const auto key = cloneAddress(packet.getAddress());
    if (!key)
        return 1;
    DeviceReference child;
    {
        std::lock_guard<std::mutex> lock(wirepathData_->childrenLock);
        auto it = wirepathData_->children.find(key->getRoute());
        if (it == wirepathData_->children.end() || !it->second.get())
            return 1;
        // DeviceReference takes over a reference without adding one, hence the addRef. Done under
        // the lock, it keeps the child alive if a disconnect drops the table's reference while the
        // message is being delivered.
        it->second.get()->addRef();
        child = DeviceReference(it->second.get());
    }
    IDeviceEvents* events = nullptr;
    if (child.get()->getDeviceEvents(&events) != DM_RESULT_SUCCESS || !events)
        return 1;
    // The joined message is wrapped again as segment 1 of 1 under the report id meant for
    // connected devices, so a message of 5 bytes becomes a report of 8.
    std::vector<uint8_t> report;
    report.reserve(message.size() + kSegmentHeader);
    report.push_back(BaseDeviceEvents2::kConnectedDeviceWirepathReportId);
    report.push_back(1);
    report.push_back(1);
    report.insert(report.end(), message.begin(), message.end());
    return events->setInputReport(report.data(), static_cast<int32_t>(report.size()));
}

} // namespace KRVDeviceCore
