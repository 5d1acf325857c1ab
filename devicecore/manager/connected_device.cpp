/*
 * Presents a headset behind a base as a device: each identity getter that needs the headset sends
 * a Wirepath request through a host command addressed to its route, while its id and address are
 * worked out from the parent's id and the stored route. The constructor makes the host command,
 * the events object and the listener in that order, and teardown ends them in reverse. Getters
 * reach the headset through wirepathCommand() and fall back to an error or a fixed value without
 * it. Release() counts down and passes the last reference to destroy(), whose first act is to set
 * the flag that getManager() checks.
 */
#include "devicecore/manager/connected_device.h"

#include "devicecore/commands/base_host_command2.h"
#include "devicecore/events/base_device_events2.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/manager/device_id.h"
#include "devicecore/manager/generic_handlers.h"
#include "devicecore/manager/interface_out.h"
#include "devicecore/runtime/exception_barriers.h"
#include "devicecore/runtime/hex_text.h"
#include "krvdevicecore/wirepath/wp_type1_address.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace KRVDeviceCore {
namespace {

constexpr int kIdCapacity = 1024;
constexpr int kVersionCapacity = 260;
constexpr uint32_t kSerialCapacity = 260;
// The serial number is shown as 16 bytes, so 32 hex digits; the larger receive buffer only gives
// the answer room.
constexpr uint32_t kSerialBytes = 16;

// Copies the route bytes into a new address, so the host command does not share route_. A null
// route leaves the new address as constructed.
std::shared_ptr<WPType1Address> type1Route(const std::shared_ptr<WPAddress>& route)
{
    auto address = std::make_shared<WPType1Address>();
    if (route)
        address->setRoute(route->getRoute());
    return address;
}

// Ends the object through Release() instead of delete. The null check matters because a shared_ptr
// given its own deleter calls it even for a null pointer.
template <class T>
std::shared_ptr<T> owned(T* object)
{
    return std::shared_ptr<T>(object, [](T* o) {
        if (o)
            o->Release();
    });
}

} // namespace

ConnectedDevice::ConnectedDevice(IDevice* parent, std::shared_ptr<WPAddress> route, std::shared_ptr<WPAddress> sender)
    : parent_(parent), route_(std::move(route)), sender_(std::move(sender))
{
    KRV_TRACE_SCOPE("KRVDeviceCore::ConnectedDevice::ConnectedDevice", kLoggerDeviceManager);
    void_xcptnet([&] {
        hostCommand_ = owned<IHostCommandDisposable>(new BaseHostCommand2(parent_, type1Route(route_)));
        events_ = owned<IDeviceEventsDisposable>(new BaseDeviceEvents2(this));
        listener_ = owned(newGenericDeviceListener(this, true));
        if (parent_) {
            parent_->addRef();
            // Set only after all three handlers exist: if making one throws, the flag stays false
            // and destroy() releases no reference that was never taken.
            holdsParent_ = true;
        }
    });
}

ConnectedDevice::~ConnectedDevice()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::ConnectedDevice::~ConnectedDevice", kLoggerDeviceManager);
    // The listener goes before the events object it subscribes to, the events
    // object before the host command it reads.
    listener_.reset();
    events_.reset();
    hostCommand_.reset();
}

// The count drops under the lock that destroy() also takes, and destroy() is called after the lock
// is let go; calling it inside would lock the mutex twice and delete it while held.
void ConnectedDevice::Release()
{
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(countLock_);
        last = --referenceCount_ == 0;
    }
    if (last)
        destroy();
}

void ConnectedDevice::destroy()
{
    // Messages still queued in the events object run while it ends; none of
    // them may announce this device to the manager again.
    ending_ = true;
    // The cast gives null when events_ is empty, as on a second pass after the reset below, and
    // destruction then carries on in the calling thread.
    auto* decoder = dynamic_cast<BaseDeviceEvents2*>(events_.get());
    if (decoder && decoder->runsOnOwnWorker()) {
        // The events object joins its worker when it ends: never from there.
        std::thread([this] { destroy(); }).detach();
        return;
    }
    // The listener and the events object end first, with this object whole: a
    // delivery still running on the events worker may take a reference to it
    // meanwhile, and then the release of that reference ends it.
    listener_.reset();
    events_.reset();
    {
        std::lock_guard<std::mutex> lock(countLock_);
        // Example: the count is 0, a delivery raises it to 1 during the resets, and this pass
        // returns; the matching Release() brings it back to 0 and calls destroy() again.
        if (referenceCount_ > 0)
            return;
    }
    // The base goes last: the host command uses its interface until it ends.
    IDevice* parent = holdsParent_ ? parent_ : nullptr;
    // The parent was copied to a local because no member can be read after this line.
    delete this;
    if (parent)
        parent->Release();
}

void ConnectedDevice::addRef() { ++referenceCount_; }
// Drops one reference like any other Release(); other holders keep the device alive.
void ConnectedDevice::dispose() { Release(); }
IDevice* ConnectedDevice::getParent() { return parent_; }

// Null when the host command was never made or is of another class, so callers check the result
// before using it.
BaseHostCommand2* ConnectedDevice::wirepathCommand() const
{
    return dynamic_cast<BaseHostCommand2*>(hostCommand_.get());
}

// The two fallbacks differ: 1 means there is no Wirepath command to ask, 0 means the request
// failed.
uint16_t ConnectedDevice::getProductID()
{
    auto* command = wirepathCommand();
    if (!command)
        return 1;
    uint16_t productId = 0;
    if (command->wirepath().getUSBPIDX(&productId, nullptr) != DM_RESULT_SUCCESS)
        return 0;
    return productId;
}

uint16_t ConnectedDevice::getVendorID() { return kVendorId; }

// The version arrives as text and is read as decimal up to the first character that is not a
// digit, so "12.3" gives 12. Only the low 16 bits are kept: "65537" gives 1. A failed request
// gives 0xFFFF, and a missing Wirepath command 1.
uint16_t ConnectedDevice::getVersionNumber()
{
    auto* command = wirepathCommand();
    if (!command)
        return 1;
    std::vector<wchar_t> text(kVersionCapacity, L'\0');
    if (command->getVersion(3, text.data(), kVersionCapacity) != DM_RESULT_SUCCESS)
        return 0xFFFF;
    // Keeps wcstoul inside the vector even if the answer filled it without a terminator.
    text.back() = L'\0';
    return static_cast<uint16_t>(std::wcstoul(text.data(), nullptr, 10) & 0xFFFF);
}

DMResult ConnectedDevice::getDevicePath(wchar_t* buffer, int size) { return copyTextToBuffer(size, buffer, L""); }

// Appends each route byte in decimal, without separators, to the parent's id and hashes the whole.
// Route 20 00 00 00 adds "32", "0", "0", "0", that is "32000". The same port on the same base
// therefore gives the same id after a reconnect.
DMResult ConnectedDevice::getDeviceID(wchar_t* buffer, int size)
{
    if (!parent_)
        return DM_RESULT_ERROR;
    std::vector<wchar_t> parentId(kIdCapacity, L'\0');
    if (parent_->getDeviceID(parentId.data(), kIdCapacity) != DM_RESULT_SUCCESS)
        return DM_RESULT_ERROR;
    parentId.back() = L'\0';
    std::wstring text = parentId.data();
    if (route_)
        for (unsigned char byte : route_->getRoute())
            text += std::to_wstring(static_cast<unsigned>(byte));
    return copyTextToBuffer(size, buffer, makeDeviceId(text));
}

DMResult ConnectedDevice::getDeviceName(wchar_t* buffer, int size)
{
    auto* command = wirepathCommand();
    if (!command)
        return DM_RESULT_ERROR;
    // Refused before the cast, where -1 would turn into a capacity of 4294967295.
    if (size < 0)
        return DM_RESULT_INVALID_ARGUMENT;
    uint32_t capacity = static_cast<uint32_t>(size);
    return command->wirepath().getHeadsetProductNameRequest(buffer, &capacity, nullptr);
}

DMResult ConnectedDevice::getProductName(wchar_t* buffer, int size)
{
    auto* command = wirepathCommand();
    if (!command)
        return DM_RESULT_ERROR;
    if (size < 0)
        return DM_RESULT_INVALID_ARGUMENT;
    return command->wirepath().getSetting0A18Guard(buffer, static_cast<uint32_t>(size), nullptr);
}

DMResult ConnectedDevice::getManufacturerName(wchar_t* buffer, int size)
{
    auto* command = wirepathCommand();
    if (!command)
        return DM_RESULT_ERROR;
    if (size < 0)
        return DM_RESULT_INVALID_ARGUMENT;
    const uint32_t capacity = static_cast<uint32_t>(size);
    return command->wirepath().getSetting0A36Request(buffer, &capacity, nullptr);
}

DMResult ConnectedDevice::getSerialNumber(wchar_t* buffer, int size)
{
    auto* command = wirepathCommand();
    if (!command)
        return DM_RESULT_ERROR;
    if (size < 0)
        return DM_RESULT_INVALID_ARGUMENT;
    if (!buffer)
        return DM_RESULT_ERROR;
    if (size == 0)
        return DM_RESULT_BUFFER_TOO_SMALL;
    std::vector<uint8_t> serial(kSerialCapacity, 0);
    uint32_t length = kSerialCapacity;
    // The headset's own route: the plain read (the host command's kind 2)
    // would address the base, whose answer reaches the base's engine and never
    // this one.
    const DMResult result =
        command->wirepath().getHeadsetGorselSerialNumberX(serial.data(), &length, command->wirepath().routeContext());
    if (result != DM_RESULT_SUCCESS)
        return result;
    // At most size - 1 digits, then the terminating zero.
    wchar_t digits[2 * kSerialBytes + 1] = {};
    BytesToHexW(serial.data(), digits, 2 * kSerialBytes);
    // A size of 10 gives 9 digits and the zero; 33 or more gives all 32 digits. A shortened serial
    // number still returns success.
    const size_t count = std::min<size_t>(static_cast<size_t>(size) - 1, 2 * kSerialBytes);
    std::wmemcpy(buffer, digits, count);
    buffer[count] = L'\0';
    return DM_RESULT_SUCCESS;
}

bool ConnectedDevice::isAttached() { return false; }

// Initialises the host command if it supports that, and returns true whether or not it does.
bool ConnectedDevice::attach()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::ConnectedDevice::attach", kLoggerDeviceManager);
    if (auto* init = dynamic_cast<IHostCommandInit*>(hostCommand_.get()))
        init->init();
    return true;
}

bool ConnectedDevice::detach() { return false; }
bool ConnectedDevice::isSupported(uint16_t) { return false; }
DMResult ConnectedDevice::getDeviceAttributes(IDeviceAttributes**) { return DM_RESULT_ERROR; }

DMResult ConnectedDevice::getHostCommand(IHostCommand** hostCommand)
{
    return handOut<IHostCommand>(hostCommand, hostCommand_);
}

DMResult ConnectedDevice::getDeviceEvents(IDeviceEvents** events) { return handOut<IDeviceEvents>(events, events_); }

DMResult ConnectedDevice::getDeviceListener(IDeviceListener** listener)
{
    return handOut<IDeviceListener>(listener, listener_);
}

DMResult ConnectedDevice::reservedQuery(void*, void*) { return DM_RESULT_ERROR; }
DMResult ConnectedDevice::reservedRequest(void*, void*, void*, void*) { return DM_RESULT_ERROR; }
DMResult ConnectedDevice::registerCallback(IDeviceCallback*) { return DM_RESULT_ERROR; }
DMResult ConnectedDevice::unregisterCallback(IDeviceCallback*) { return DM_RESULT_ERROR; }
DMResult ConnectedDevice::getFeatureKinds(const uint32_t*, uint32_t*) { return DM_RESULT_ERROR; }

// `size` is the capacity on entry and the route's length on success. With a four-byte route, 8
// becomes 4, while 3 is refused and stays 3, so the needed length is not reported. A null route
// succeeds with length 0.
DMResult ConnectedDevice::getWirepathAddress(void* buffer, int32_t* size)
{
    if (!buffer || !size)
        return DM_RESULT_INVALID_ARGUMENT;
    const std::vector<unsigned char> bytes = route_ ? route_->getRoute() : std::vector<unsigned char>();
    if (*size < 0 || static_cast<size_t>(*size) < bytes.size())
        return DM_RESULT_BUFFER_TOO_SMALL;
    if (!bytes.empty())
        std::memcpy(buffer, bytes.data(), bytes.size());
    *size = static_cast<int32_t>(bytes.size());
    return DM_RESULT_SUCCESS;
}

IDeviceManager* ConnectedDevice::getManager()
{
    return parent_ && !ending_ ? parent_->getManager() : nullptr;
}

// Only ends the waiting exchanges; references are untouched, so holders of the device must still
// release it.
void ConnectedDevice::markRemoved()
{
    if (auto* command = wirepathCommand())
        command->wirepath().deviceRemoved();
}

} // namespace KRVDeviceCore
