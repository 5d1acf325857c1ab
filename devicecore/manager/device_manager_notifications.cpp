// Arrival, removal and power notifications: the device table's changes and
// the calls on the host's callbacks, with arrivals held back by APB keys.

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/manager/connected_device.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_decorator.h"
#include "devicecore/manager/device_id.h"
#include "devicecore/manager/device_manager.h"
#include "devicecore/runtime/constants.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_listener.h"

#include <algorithm>

namespace KRVDeviceCore {
namespace {

using krv::constants::kKorvaneVendorId;
// Length in wide characters with the terminator included. notifyDeviceAdded overwrites the last
// slot with a zero, so at most 255 characters of a serial number count.
constexpr int kSerialSize = 256;

// One counted reference that a queued task carries; whoever runs the task may
// take it over, otherwise it is released with the last copy of the task.
class HeldDevice {
public:
    // Takes over a reference that the caller already owns and adds none itself. A caller that only
    // borrows the device goes through addReference instead.
    explicit HeldDevice(IDevice* device) : device_(device) {}
    HeldDevice(const HeldDevice&) = delete;
    HeldDevice& operator=(const HeldDevice&) = delete;
    ~HeldDevice()
    {
        if (device_)
            device_->Release();
    }

    IDevice* get() const { return device_; }
    // Leaves null behind, so the destructor releases nothing afterwards and a second call returns
    // null.
    IDevice* take() { return std::exchange(device_, nullptr); }

private:
    IDevice* device_;
};

// A null device is passed through and gives a holder around null, which releases nothing.
std::shared_ptr<HeldDevice> addReference(IDevice* device)
{
    if (device)
        device->addRef();
    return std::make_shared<HeldDevice>(device);
}

// A base device's own table of the devices behind it (not a device reached
// through another one).
void clearConnectedDevicesOf(IDevice* device)
{
    // The cast fails for null and for other device types, and getParent is only asked once it has
    // succeeded.
    if (auto* own = dynamic_cast<Device*>(device); own && !device->getParent())
        own->clearConnectedDevices();
}

// Null fails both casts and nothing happens. notifyDeviceRemoved relies on this when the removed
// id was not in the table.
void markRemovedOf(IDevice* device)
{
    if (auto* own = dynamic_cast<Device*>(device))
        own->markRemoved();
    else if (auto* connected = dynamic_cast<ConnectedDevice*>(device))
        connected->markRemoved();
}

// Gives null when the device reports anything but success, so callers need just one null check.
IDeviceListener* listenerOf(IDevice* device)
{
    IDeviceListener* listener = nullptr;
    if (device->getDeviceListener(&listener) != DM_RESULT_SUCCESS)
        return nullptr;
    return listener;
}

// A std::wstring must not be built from a null pointer, so null becomes the empty string.
std::wstring text(const wchar_t* value) { return value ? value : L""; }

// A count and not a flag: if one handler runs inside another, the thread goes 0, 1, 2, 1, 0 and
// stays marked until the outermost one returns.
thread_local int tlNotifierCalls = 0;

// Marks the thread as a notifier's while a handler runs on it.
struct NotifierCall {
    NotifierCall() { ++tlNotifierCalls; }
    ~NotifierCall() { --tlNotifierCalls; }
    NotifierCall(const NotifierCall&) = delete;
    NotifierCall& operator=(const NotifierCall&) = delete;
};

} // namespace

// The counter is per thread, so this answers for the calling thread alone, whatever handlers run
// elsewhere.
bool DeviceManager::onNotifierThread() { return tlNotifierCalls > 0; }

// Both ids must match: product 0xAEFF of another vendor is not blacklisted. The check only
// suppresses the announcement, since the HID handler has already opened the device by then.
bool isBlacklisted(IDevice* device)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::isBlacklisted", kLoggerDeviceManager);
    static constexpr uint16_t kBlacklist[] = {0xAEFF};
    return device->getVendorID() == kKorvaneVendorId &&
           std::find(std::begin(kBlacklist), std::end(kBlacklist), device->getProductID()) != std::end(kBlacklist);
}

// Returns a copy, so callbacks are called without callbacksLock held. The shared pointers keep a
// holder alive for a caller's loop even if it leaves the list meanwhile.
std::vector<std::shared_ptr<DeviceManager::ManagerCallbackHolder>> DeviceManager::managerCallbacks()
{
    std::lock_guard<std::recursive_mutex> lock(callbacksLock);
    return deviceManagerCallbacks;
}

// The same kind of snapshot for the generic callbacks, which have a list and a lock of their own.
std::vector<std::shared_ptr<DeviceManager::GenericCallbackHolder>> DeviceManager::genericCallbacks()
{
    std::lock_guard<std::mutex> lock(genericCallbacksLock);
    return genericDeviceCallbacks;
}

// Entry point for HID events. Kind 0 is an arrival, 1 a removal, 2 suspend and 3 resume; other
// kinds are ignored, and so is every kind while there is no target manager.
void DeviceManager::HandleHidDeviceNotification(int kind, const wchar_t* devicePath)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::HandleHidDeviceNotification", kLoggerDeviceManager);
    const NotifierCall notifierCall;
    DeviceManager* manager = notificationTarget();
    if (!manager)
        return;
    const std::wstring path = text(devicePath);
    switch (kind) {
    case 0: {
        // The search is case-sensitive, so the vendor id has to stand in the path in lower case to
        // count as a match.
        if (path.find(L"vid_047f") == std::wstring::npos) {
            LogWriter_debug("Not a KRV device.", "KRVDeviceCore::DeviceManager::HandleHidDeviceNotification",
                            kLoggerDeviceManager);
            manager->notifyNonKrvDeviceAdded(path);
            return;
        }
        // The reference that comes back belongs to this function and is released below on both
        // ways, announced or blacklisted. notifyDeviceAdded takes its own where it needs the
        // device for longer.
        IDevice* device = manager->getDeviceImp(path.c_str());
        if (!device) {
            LogWriter_debug("Unable to open device.", "KRVDeviceCore::DeviceManager::HandleHidDeviceNotification",
                            kLoggerDeviceManager);
            return;
        }
        if (!isBlacklisted(device)) {
            DeviceDecorator decorator(device);
            manager->notifyDeviceAdded(device, decorator.getDevicePath().c_str(), decorator.getDeviceID().c_str());
        }
        device->Release();
        return;
    }
    // The id is computed from the path alone because the device can no longer be asked. There is
    // no vendor check, so removals of foreign HID devices are passed on too.
    case 1: manager->notifyDeviceRemoved(path.c_str(), makeDeviceId(path).c_str()); return;
    case 2: manager->notifySuspend(); return;
    case 3: manager->notifyResume(); return;
    default: return;
    }
}

// Same kinds as the HID handler, but the events go to the generic callbacks, and arrivals and
// removals carry just the id made from the path.
void DeviceManager::HandleUsbRawDeviceNotification(int kind, const wchar_t* devicePath)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::HandleUsbRawDeviceNotification", kLoggerDeviceManager);
    const NotifierCall notifierCall;
    DeviceManager* manager = notificationTarget();
    if (!manager)
        return;
    const std::wstring path = text(devicePath);
    switch (kind) {
    case 0: manager->notifyGenericDeviceAdded(makeDeviceId(path)); return;
    case 1: manager->notifyGenericDeviceRemoved(makeDeviceId(path)); return;
    case 2: manager->notifyGenericSuspend(); return;
    case 3: manager->notifyGenericResume(); return;
    default: return;
    }
}

// The caller must hold apbLock, as for unparkLocked.
bool DeviceManager::isParkedLocked(const std::wstring& deviceId) const
{
    return apbKeysByDevice.count(deviceId) != 0;
}

// Ends the hold on one device, with apbLock held by the caller. The result is empty or has one
// reference; it is handed out, not dropped here, so that the caller can release it after
// unlocking.
std::vector<DeviceReference> DeviceManager::unparkLocked(const std::wstring& deviceId)
{
    std::vector<DeviceReference> released;
    auto key = apbKeysByDevice.find(deviceId);
    if (key == apbKeysByDevice.end())
        return released;
    // The entry of this very device: others may wait under the same key.
    auto [first, last] = apbDevices.equal_range(key->second);
    for (auto it = first; it != last; ++it) {
        if (it->second.id == deviceId) {
            released.push_back(std::move(it->second.device));
            // Erasing invalidates the iterator, so the loop has to end here; the reference was
            // moved out before.
            apbDevices.erase(it);
            break;
        }
    }
    // Both maps change together under apbLock: a device has an entry here exactly as long as it is
    // parked in apbDevices.
    apbKeysByDevice.erase(key);
    return released;
}

// Either parks the arrival under a requested APB key, with no callback, or queues it for the
// worker.
void DeviceManager::notifyDeviceAdded(IDevice* device, const wchar_t* devicePath, const wchar_t* deviceId)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::notifyDeviceAdded", kLoggerDeviceManager);
    // With call control off an arrival is dropped altogether, neither parked nor announced.
    // notifyDeviceRemoved has no such check.
    if (!callControlEnabled)
        return;
    // Copied because the task outlives the caller's pointers, which may point into temporaries.
    const std::wstring path = text(devicePath);
    const std::wstring id = text(deviceId);
    if (device) {
        const uint32_t productId = device->getProductID();
        wchar_t serial[kSerialSize] = {};
        device->getSerialNumber(serial, kSerialSize);
        // The result of getSerialNumber is not looked at: the buffer starts zeroed and is
        // terminated here, so a failed read can at worst lead to another key.
        serial[kSerialSize - 1] = L'\0';
        std::lock_guard<std::mutex> lock(apbLock);
        // The exact serial is tried first, then the key with an empty serial, which stands for the
        // whole product. A request for (0xC056, "") therefore holds every device with product id
        // 0xC056, and one for (0xC056, "A1") just the device with that serial. The first match
        // wins, so a device waits under one key.
        for (const ApbKey& key : {ApbKey(productId, serial), ApbKey(productId, L"")}) {
            if (!apbRequests.count(key))
                continue;
            // Announced again while held back: it stays held once.
            if (!isParkedLocked(id)) {
                // This reference is the one that DeviceReference gives back when the device is
                // unparked.
                device->addRef();
                apbDevices.emplace(key, ParkedDevice{id, DeviceReference(device)});
                apbKeysByDevice[id] = key;
            }
            return;
        }
    }
    // The task's reference also keeps the object's address from being reused, which the pointer
    // comparison in deliverDeviceAdded depends on.
    auto held = addReference(device);
    worker.AddTask([this, held, path, id] { deliverDeviceAdded(held->get(), path, id); });
}

// Runs on the worker. Each callback gets a reference of its own from getDevice: a successful call
// hands it over, otherwise it is released here. If another object now stands under the id, this
// task does not announce it.
void DeviceManager::deliverDeviceAdded(IDevice* device, const std::wstring& devicePath, const std::wstring& deviceId)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::notifyDeviceAdded", kLoggerDeviceManager);
    for (const auto& holder : managerCallbacks()) {
        IDevice* found = nullptr;
        // Looked up again for each callback, because the device may leave while an earlier
        // callback is running.
        if (getDevice(deviceId.c_str(), &found) != DM_RESULT_SUCCESS || !found)
            return; // gone meanwhile: nobody after this hears of it
        if (found != device || !holder->call(&IDeviceManagerCallback::onDeviceAdded, found, devicePath.c_str(),
                                             deviceId.c_str()))
            found->Release();
    }
}

// Queues one task per callback. The callbacks are those registered at this moment, and each task
// keeps its holder and its own copies of the strings.
void DeviceManager::queueDeviceRemoved(const std::wstring& devicePath, const std::wstring& deviceId)
{
    for (const auto& holder : managerCallbacks()) {
        worker.AddTask([holder, devicePath, deviceId] {
            holder->call(&IDeviceManagerCallback::onDeviceRemoved, devicePath.c_str(), deviceId.c_str());
        });
    }
}

// The order matters: the hold ends, base and children leave the table, waiting exchanges are
// ended, the references go, and the announcements are queued last.
void DeviceManager::notifyDeviceRemoved(const wchar_t* devicePath, const wchar_t* deviceId)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::notifyDeviceRemoved", kLoggerDeviceManager);
    const std::wstring path = text(devicePath);
    const std::wstring id = text(deviceId);
    std::vector<DeviceReference> unparked;
    {
        std::lock_guard<std::mutex> lock(apbLock);
        unparked = unparkLocked(id);
    }
    // Emptied after apbLock is let go, since a last release can do lengthy work.
    unparked.clear();

    struct Removed {
        std::vector<std::pair<std::wstring, std::wstring>> children; // (path, id)
        std::vector<DeviceReference> childDevices;
        DeviceReference base;
    };
    // Shared because the release step may be queued and then outlives this call.
    auto removed = std::make_shared<Removed>();
    {
        std::lock_guard<std::mutex> lock(devicesLock);
        auto entry = devices.find(id);
        if (entry != devices.end()) {
            IDevice* base = entry->second;
            // The ids are collected first and erased in a second loop, since erasing inside this
            // one would invalidate its iterator. The table is sorted by id, so the children are
            // later announced in that order.
            for (auto& [childId, child] : devices)
                if (child->getParent() == base)
                    removed->children.emplace_back(DeviceDecorator(child).getDevicePath(), childId);
            for (auto& [childPath, childId] : removed->children) {
                auto it = devices.find(childId);
                // Takes over the table's own reference, so there is no addRef; the entry must then
                // be erased, or the table would point to a device it no longer owns.
                removed->childDevices.emplace_back(it->second);
                devices.erase(it);
            }
            removed->base = DeviceReference(base);
            devices.erase(id);
        }
    }
    // Exchanges that wait on a removed device end now, not at their time-out.
    markRemovedOf(removed->base.get());
    for (auto& child : removed->childDevices)
        markRemovedOf(child.get());
    // Released with no lock held: a device's last release joins its reader.
    auto release = [removed] {
        // Children go before the base that is their parent, and the base's own table is cleared
        // while the base is still held.
        removed->childDevices.clear();
        if (removed->base.get())
            clearConnectedDevicesOf(removed->base.get());
        removed->base = DeviceReference();
    };
    // A device without children is released right here. With children the release goes to the
    // worker, queued ahead of the removal callbacks below.
    if (removed->children.empty())
        release();
    else
        worker.AddTask(release);

    // Queued even if the id was not in the table, so removals of unknown devices are announced as
    // well. The base comes first, then child by child.
    queueDeviceRemoved(path, id);
    for (auto& [childPath, childId] : removed->children)
        queueDeviceRemoved(childPath, childId);
}

// Kind 0 takes over the caller's reference to the device. Kind 1 uses the id alone and announces
// the removal with an empty path.
void DeviceManager::HandleWPDeviceNotification(int kind, IDevice* device, const wchar_t* deviceId)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::HandleWPDeviceNotification", kLoggerDeviceManager);
    const std::wstring id = text(deviceId);
    if (kind == 0) {
        // Wrapped directly and not through addReference, as the reference is already ours. If the
        // task is dropped without running, the holder still releases it.
        auto handed = std::make_shared<HeldDevice>(device);
        worker.AddTask([this, handed, id] { attachChildDevice(handed->take(), id); });
    } else if (kind == 1) {
        notifyDeviceRemoved(L"", id.c_str());
    }
}

void DeviceManager::attachChildDevice(IDevice* child, const std::wstring& childId)
{
    if (!child)
        return;
    DeviceReference released; // let go after the table lock
    IDevice* orphanedParent = nullptr;
    {
        std::lock_guard<std::mutex> lock(devicesLock);
        IDevice* parent = child->getParent();
        // The child is kept only if its parent's id is in the table, which refuses a child whose
        // base left while this task was waiting.
        const std::wstring parentId = parent ? DeviceDecorator(parent).getDeviceID() : std::wstring();
        if (!devices.count(parentId)) {
            orphanedParent = parent;
            released = DeviceReference(child);
        } else {
            // A child already listed under this id is replaced. If the same object is handed in
            // again its count stays right: the old reference goes and the new one takes its place.
            auto it = devices.find(childId);
            if (it != devices.end())
                released = DeviceReference(it->second);
            devices[childId] = child;
            // Attached under the table lock, so a suspend cannot take its snapshot between the
            // insertion and the attach.
            child->attach();
        }
    }
    if (orphanedParent)
        clearConnectedDevicesOf(orphanedParent);
}

// Calls the callbacks directly on the calling thread, not through the worker.
void DeviceManager::notifyGenericDeviceAdded(const std::wstring& deviceId)
{
    if (!callControlEnabled)
        return;
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::notifyGenericDeviceAdded", kLoggerDeviceManager);
    // An APB operation in progress finishes first.
    { std::lock_guard<std::mutex> lock(apbLock); }
    for (const auto& holder : genericCallbacks())
        holder->call(&IGenericDeviceCallback::onGenericDeviceAdded, nullptr, deviceId.c_str());
}

void DeviceManager::notifyGenericDeviceRemoved(const std::wstring& deviceId)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::notifyGenericDeviceRemoved", kLoggerDeviceManager);
    if (!callControlEnabled)
        return;
    // A held arrival is dropped here as well, so a removal reported by either handler can end the
    // hold.
    std::vector<DeviceReference> unparked;
    {
        std::lock_guard<std::mutex> lock(apbLock);
        unparked = unparkLocked(deviceId);
    }
    unparked.clear();
    for (const auto& holder : genericCallbacks())
        holder->call(&IGenericDeviceCallback::onGenericDeviceRemoved, deviceId.c_str());
}

// Unlike the generic arrival, this is reported whether or not call control is enabled.
void DeviceManager::notifyNonKrvDeviceAdded(const std::wstring& devicePath)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::notifyNonKrvDeviceAdded", kLoggerDeviceManager);
    LogWriter_info("Non krv device detected", "KRVDeviceCore::DeviceManager::notifyNonKrvDeviceAdded",
                   kLoggerDeviceManager);
    const std::wstring id = makeDeviceId(devicePath);
    for (const auto& holder : genericCallbacks())
        holder->call(&IGenericDeviceCallback::onNonKrvDeviceAdded, id.c_str());
}

void DeviceManager::notifySuspend()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::notifySuspend", kLoggerDeviceManager);
    LogWriter_info("System going into sleep mode", "KRVDeviceCore::DeviceManager::notifySuspend",
                   kLoggerDeviceManager);
    // The devices stay in the table; they are detached with no lock held.
    std::vector<DeviceReference> registered;
    {
        std::lock_guard<std::mutex> lock(devicesLock);
        for (auto& [id, device] : devices) {
            // The extra reference keeps the device alive once the lock is gone, even if a removal
            // takes it out of the table meanwhile.
            device->addRef();
            registered.emplace_back(device);
        }
    }
    for (auto& reference : registered) {
        reference.get()->detach();
        if (IDeviceListener* listener = listenerOf(reference.get()))
            listener->unregisterAllCallbacks();
    }
    registered.clear();
    for (const auto& holder : managerCallbacks())
        holder->call(&IDeviceManagerCallback::onSystemSuspending);
}

void DeviceManager::notifyResume()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::notifyResume", kLoggerDeviceManager);
    LogWriter_info("System resuming from sleep mode", "KRVDeviceCore::DeviceManager::notifyResume",
                   kLoggerDeviceManager);
    // Every device is forgotten; the next enumeration opens them afresh.
    std::map<std::wstring, IDevice*> registered;
    std::vector<DeviceReference> unparked;
    {
        std::lock_guard<std::mutex> lock(devicesLock);
        // The swap empties the table and moves its references to the local map, which are released
        // one by one below.
        registered.swap(devices);
        // Taken while devicesLock is held. Code that needs both locks must take them in this
        // order, or two threads can block each other.
        std::lock_guard<std::mutex> apb(apbLock);
        for (auto& [id, device] : registered)
            for (auto& reference : unparkLocked(id))
                unparked.push_back(std::move(reference));
    }
    unparked.clear();
    for (auto& [id, device] : registered) {
        clearConnectedDevicesOf(device);
        // Gives back the table's reference. A device that a host still holds lives on as an object
        // but is no longer found here.
        device->Release();
    }
    for (const auto& holder : managerCallbacks())
        holder->call(&IDeviceManagerCallback::onSystemResuming);
}

// Touches no device: detaching is left to notifySuspend, which the HID handler calls.
void DeviceManager::notifyGenericSuspend()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::notifyGenericSuspend", kLoggerDeviceManager);
    LogWriter_info("System going into sleep mode", "KRVDeviceCore::DeviceManager::notifyGenericSuspend",
                   kLoggerDeviceManager);
    for (const auto& holder : genericCallbacks())
        holder->call(&IGenericDeviceCallback::onSystemSuspending);
}

void DeviceManager::notifyGenericResume()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::notifyGenericResume", kLoggerDeviceManager);
    LogWriter_info("System resuming from sleep mode", "KRVDeviceCore::DeviceManager::notifyGenericResume",
                   kLoggerDeviceManager);
    for (const auto& holder : genericCallbacks())
        holder->call(&IGenericDeviceCallback::onSystemResuming);
}

} // namespace KRVDeviceCore
