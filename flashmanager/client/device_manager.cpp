/*
 * Gives the update side one process-wide device manager, with its devices as Device values and its
 * notices as IDMCallback calls. GetDeviceManager takes hold of the manager on first use and lets
 * later callers share it; the hold ends with the last copy. Lookups turn result codes and raw
 * pointers into Device values, empty when nothing is found. Notices travel from the manager
 * through a DevMgrCallback forwarder, which copies the texts and calls the subscriber. The list of
 * forwarders is shared by the copies, so a callback subscribed through one can be unsubscribed
 * through another.
 */
#include "flashmanager/client/device_manager.h"

#include "flashmanager/manager/module_log.h"
#include "krvdevicecore/idevice.h"

#include "devicecore/manager/filtered_device_lists.h"
#include "krvdevicecore/device_manager_hold.h"

#include <algorithm>
#include <mutex>

using flashmanager::kClientLogger;
using flashmanager::TraceScope;

// What all copies of one DeviceManager share; the last copy gives the
// device manager back. Forwarders still listed then stay registered, as
// they always have: the manager may be the host's and live on.
struct DeviceManager::Shared {
    // A null giveBack means the manager is only borrowed, and the destructor then leaves it alone.
    Shared(IDeviceManager* held, void (*giveBack)(IDeviceManager*)) : manager(held), release(giveBack) {}
    ~Shared()
    {
        if (manager && release)
            release(manager);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    IDeviceManager* const manager;
    void (*const release)(IDeviceManager*);
    // Holds forwarders the manager has accepted. One is deleted only after the manager has agreed
    // to unregister it, as it could still be called until then.
    std::vector<DevMgrCallback*> callbacks;
};

namespace {

// This pair belongs together: what the first function obtains, the second gives back. Both are
// read and changed under processMutex.
int (*deviceManagerSource)(IDeviceManager**) = &KRVDeviceCore::holdDeviceManager;
void (*deviceManagerRelease)(IDeviceManager*) = &KRVDeviceCore::releaseDeviceManagerHold;
std::mutex processMutex;
// A weak pointer, so that remembering the shared state doesn't keep the device manager held once
// the last copy has gone.
std::weak_ptr<DeviceManager::Shared>& processShared()
{
    // Never destroyed: a copy may outlive the statics of the program.
    static auto* shared = new std::weak_ptr<DeviceManager::Shared>();
    return *shared;
}

// Building a wstring from a null pointer is undefined, so null becomes an empty text.
std::wstring textOf(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// Every device of the list, in order, each taking over its reference; the
// list is released once.
std::vector<Device> takeDevices(IDeviceGroup* group)
{
    std::vector<Device> devices;
    if (!group)
        return devices;
    const uint32_t count = group->count();
    devices.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        devices.emplace_back(group->next());
    group->Release();
    return devices;
}

// The devices of a list call's answer; none when it failed.
std::vector<Device> listed(int result, IDeviceGroup* group)
{
    // A failed call may still have set a group; it is released here, or its reference would be
    // lost.
    if (result != 0) {
        if (group)
            group->Release();
        return {};
    }
    return takeDevices(group);
}

} // namespace

// The target is not owned and must outlive the forwarder, or be unsubscribed first.
DevMgrCallback::DevMgrCallback(IDMCallback* target) : target_(target) {}

void DevMgrCallback::onDeviceAdded(IDevice* device, const wchar_t* devicePath, const wchar_t* deviceId)
{
    TraceScope trace("DevMgrCallback::onDeviceAdded", kClientLogger);
    if (!target_) {
        // No one to hand a Device to: the reference that came with the call
        // is given back without one.
        if (device)
            device->Release();
        return;
    }
    // The Device takes over the reference that came with the call, and the move passes it on to
    // the target.
    Device wrapped(device);
    target_->onDeviceAdded(std::move(wrapped), textOf(devicePath), textOf(deviceId));
}

void DevMgrCallback::onDeviceRemoved(const wchar_t* devicePath, const wchar_t* deviceId)
{
    TraceScope trace("DevMgrCallback::onDeviceRemoved", kClientLogger);
    if (target_)
        target_->onDeviceRemoved(textOf(devicePath), textOf(deviceId));
}

void DevMgrCallback::onSystemSuspending()
{
    TraceScope trace("DevMgrCallback::onSystemSuspending", kClientLogger);
    if (target_)
        target_->onSystemSuspending();
}

void DevMgrCallback::onSystemResuming()
{
    TraceScope trace("DevMgrCallback::onSystemResuming", kClientLogger);
    if (target_)
        target_->onSystemResuming();
}

// For a manager the caller keeps: with no release function, the last copy gives nothing back.
DeviceManager::DeviceManager(IDeviceManager* manager)
    : manager_(manager), shared_(std::make_shared<Shared>(manager, nullptr))
{
    TraceScope trace("DeviceManager::DeviceManager", kClientLogger);
}

// Members are initialised in the order the class declares them, so manager_ must stay declared
// ahead of shared_: after the move, shared is empty and can't be read.
DeviceManager::DeviceManager(std::shared_ptr<Shared> shared) : manager_(shared->manager), shared_(std::move(shared))
{
    TraceScope trace("DeviceManager::DeviceManager", kClientLogger);
}

DeviceManager::~DeviceManager()
{
    TraceScope trace("DeviceManager::~DeviceManager", kClientLogger);
}

// Counts the forwarders of all copies together, not just those subscribed through this one.
size_t DeviceManager::forwarderCount() const { return shared_->callbacks.size(); }

// A device manager that takes no filter with the request lists under its
// own setting, which is the host's: it is never changed for one call. A
// list under the other filter is refused.
bool DeviceManager::ownFilterIs(bool filter)
{
    // Callers must have tested manager_ for null already.
    if (manager_->getDeviceFilterEnabled() == filter)
        return true;
    flashmanager::moduleLog(flashmanager::kLogError,
                            filter ? "the device manager lists with its device filter off and takes none per call: no list"
                                   : "the device manager lists with its device filter on and takes none per call: no list",
                            "DeviceManager::getDevices", kClientLogger);
    return false;
}

std::vector<Device> DeviceManager::getDevices(bool filter)
{
    TraceScope trace("DeviceManager::getDevices", kClientLogger);
    if (!manager_)
        return {};
    IDeviceGroup* group = nullptr;
    // Starts as a failure, so that a list refused by ownFilterIs comes out empty just like a
    // failed call.
    int result = 1;
    // Managers that take the filter with the request are asked directly; the others can only
    // answer when their own setting happens to match.
    if (auto* lists = dynamic_cast<KRVDeviceCore::IFilteredDeviceLists*>(manager_))
        result = lists->getDevicesFiltered(filter, &group);
    else if (ownFilterIs(filter))
        result = manager_->getDevices(&group);
    return listed(result, group);
}

// Always with the filter off, as the device is asked for by its ids.
std::vector<Device> DeviceManager::getDevices(uint16_t vendorId, uint16_t productId)
{
    TraceScope trace("DeviceManager::getDevices", kClientLogger);
    if (!manager_)
        return {};
    IDeviceGroup* group = nullptr;
    int result = 1;
    if (auto* lists = dynamic_cast<KRVDeviceCore::IFilteredDeviceLists*>(manager_))
        result = lists->getDevicesFiltered(vendorId, productId, false, &group);
    else if (ownFilterIs(false))
        result = manager_->getDevices(vendorId, productId, &group);
    return listed(result, group);
}

Device DeviceManager::getDevice(uint16_t vendorId, uint16_t productId)
{
    TraceScope trace("DeviceManager::getDevice", kClientLogger);
    if (!manager_)
        return Device();
    IDevice* device = nullptr;
    if (manager_->getDevice(vendorId, productId, &device) == 1) {
        // A pointer set despite the failure still carries a reference, which is given back here.
        if (device)
            device->Release();
        return Device();
    }
    return Device(device);
}

// Tells a device that has come back from the one sent away by comparing objects, not ids, which
// may be equal. If the lookup still finds the object in sentAway, the answer is empty and the
// caller can ask again. With an empty sentAway, whatever is found counts.
Device DeviceManager::getReturnedDevice(uint16_t vendorId, uint16_t productId, const Device& sentAway)
{
    Device found = getDevice(vendorId, productId);
    if (!sentAway.empty() && found.get() == sentAway.get())
        return Device();
    return found;
}

// A device has left when its path leads to no device or to a different object. So one that was
// unplugged and came back on the same path as a new object also counts as left, and so does an
// empty device.
bool DeviceManager::hasLeft(Device device)
{
    if (device.empty())
        return true;
    return getDevice(device.getDevicePath()).get() != device.get();
}

Device DeviceManager::getDevice(const std::wstring& devicePath)
{
    TraceScope trace("DeviceManager::getDevice", kClientLogger);
    if (!manager_)
        return Device();
    IDevice* device = nullptr;
    // Success needs both a result of 0 and a device; either one missing gives an empty Device.
    if (manager_->getDevice(devicePath.c_str(), &device) != 0 || device == nullptr) {
        if (device)
            device->Release();
        return Device();
    }
    return Device(device);
}

void DeviceManager::subscribe(IDMCallback* callback)
{
    TraceScope trace("DeviceManager::subscribe", kClientLogger);
    if (!manager_)
        return;
    // Each call makes a forwarder of its own, so a callback subscribed twice is registered twice.
    auto* forwarder = new DevMgrCallback(callback);
    if (manager_->registerCallback(static_cast<IDeviceManagerCallback*>(forwarder)) == 0)
        shared_->callbacks.push_back(forwarder);
    else
        delete forwarder;
}

// Removes every forwarder of this callback, however often it was subscribed. One that the manager
// refuses to unregister stays listed and alive, since a notice could still reach it, and a later
// call tries it again.
void DeviceManager::unsubscribe(IDMCallback* callback)
{
    TraceScope trace("DeviceManager::unsubscribe", kClientLogger);
    if (!manager_)
        return;
    auto& list = shared_->callbacks;
    for (auto it = list.begin(); it != list.end();) {
        DevMgrCallback* forwarder = *it;
        // The device manager waits for a notice in progress before it answers 0.
        if (forwarder->target() == callback &&
            manager_->unregisterCallback(static_cast<IDeviceManagerCallback*>(forwarder)) == 0) {
            it = list.erase(it);
            delete forwarder;
        } else {
            ++it;
        }
    }
}

DeviceManager GetDeviceManager()
{
    TraceScope trace("GetDeviceManager", kClientLogger);
    // Held from the look at the shared state until the new one is stored, so that two threads
    // calling at once can't both take a hold.
    std::lock_guard<std::mutex> lock(processMutex);
    if (auto shared = processShared().lock())
        return DeviceManager(std::move(shared));
    IDeviceManager* manager = nullptr;
    // Nothing is stored on failure, so the next call tries again. The caller gets a DeviceManager
    // without a manager, whose lookups come back empty.
    if (deviceManagerSource(&manager) != 0)
        return DeviceManager(nullptr);
    // The release function is fixed here together with the manager, so a later change of source
    // doesn't affect how this one is given back.
    auto shared = std::make_shared<DeviceManager::Shared>(manager, deviceManagerRelease);
    processShared() = shared;
    return DeviceManager(std::move(shared));
}

void LogInfo(const char* message, const char* function, const char* logger)
{
    // Despite the function's name, the message is logged at debug level.
    flashmanager::moduleLog(flashmanager::kLogDebug, message, function, logger);
}

namespace flashmanager::testhooks {

// A null source restores both standard functions and ignores release. Copies already handed out
// keep their manager; only the next GetDeviceManager call uses the new source.
void setDeviceManagerSource(int (*source)(IDeviceManager**), void (*release)(IDeviceManager*))
{
    std::lock_guard<std::mutex> lock(processMutex);
    deviceManagerSource = source ? source : &KRVDeviceCore::holdDeviceManager;
    deviceManagerRelease = source ? release : &KRVDeviceCore::releaseDeviceManagerHold;
    processShared().reset();
}

} // namespace flashmanager::testhooks
