// Callback registration, the two switches, held-back arrivals (APB) and
// dropping a device.

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/manager/device_decorator.h"
#include "devicecore/manager/device_manager.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice.h"

#include <algorithm>
#include <cstdio>

namespace KRVDeviceCore {
namespace {

std::string addressText(const void* address)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

// Finds the holder that wraps this exact pointer; two callbacks count as the same only if their
// addresses match. The caller must hold the list's lock for as long as it uses the iterator.
template <class Holders, class Callback>
auto findHolder(Holders& holders, Callback* callback)
{
    return std::find_if(holders.begin(), holders.end(), [&](const auto& h) { return h->get() == callback; });
}

} // namespace

DMResult DeviceManager::registerCallback(IGenericDeviceCallback* callback)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::registerCallback", kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!callback)
            return DM_RESULT_ERROR;
        // One lock spans the search and the insert, so two threads registering the same callback
        // cannot both get it in.
        std::lock_guard<std::mutex> lock(genericCallbacksLock);
        if (findHolder(genericDeviceCallbacks, callback) != genericDeviceCallbacks.end())
            return DM_RESULT_ERROR;
        genericDeviceCallbacks.push_back(std::make_shared<GenericCallbackHolder>(callback));
        return DM_RESULT_SUCCESS;
    });
}

DMResult DeviceManager::registerCallback(IDeviceManagerCallback* callback)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::registerCallback", kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!callback)
            return DM_RESULT_ERROR;
        std::lock_guard<std::recursive_mutex> lock(callbacksLock);
        if (findHolder(deviceManagerCallbacks, callback) != deviceManagerCallbacks.end())
            return DM_RESULT_ERROR;
        deviceManagerCallbacks.push_back(std::make_shared<ManagerCallbackHolder>(callback));
        return DM_RESULT_SUCCESS;
    });
}

DMResult DeviceManager::unregisterCallback(IGenericDeviceCallback* callback)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::unregisterCallback", kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!callback)
            return DM_RESULT_ERROR;
        // Declared outside the locked block because the wait comes after it. The copy keeps the
        // holder alive once it is erased from the list, and waiting without the lock lets a
        // running callback that needs the list finish.
        std::shared_ptr<GenericCallbackHolder> holder;
        {
            std::lock_guard<std::mutex> lock(genericCallbacksLock);
            auto it = findHolder(genericDeviceCallbacks, callback);
            if (it == genericDeviceCallbacks.end())
                return DM_RESULT_ERROR;
            holder = *it;
            // Cancelled before it leaves the list, so that a notification already queued for this
            // callback no longer reaches it.
            holder->cancel();
            genericDeviceCallbacks.erase(it);
        }
        // The caller may free the callback once this returns.
        holder->waitForOtherCallers();
        return DM_RESULT_SUCCESS;
    });
}

DMResult DeviceManager::unregisterCallback(IDeviceManagerCallback* callback)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::unregisterCallback", kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!callback)
            return DM_RESULT_ERROR;
        const char* function = "KRVDeviceCore::DeviceManager::unregisterCallback";
        LogWriter_debug(("callback: " + addressText(callback)).c_str(), function, kLoggerDeviceManager);
        std::shared_ptr<ManagerCallbackHolder> holder;
        {
            std::lock_guard<std::recursive_mutex> lock(callbacksLock);
            auto it = findHolder(deviceManagerCallbacks, callback);
            LogWriter_debug(it != deviceManagerCallbacks.end() ? "found: 1" : "found: 0", function,
                            kLoggerDeviceManager);
            if (it == deviceManagerCallbacks.end())
                return DM_RESULT_ERROR;
            holder = *it;
            holder->cancel();
            deviceManagerCallbacks.erase(it);
        }
        // A notification running on another thread finishes first, so the
        // caller may free the callback once this returns.
        holder->waitForOtherCallers();
        return DM_RESULT_SUCCESS;
    });
}

DMResult DeviceManager::setDeviceFilterEnabled(bool enabled)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::setDeviceFilterEnabled", kLoggerDeviceManager);
    // Only the flag changes here; unlike setCallControl, this tells no arrivals or removals for
    // devices already known.
    deviceFilterEnabled = enabled;
    return DM_RESULT_SUCCESS;
}

bool DeviceManager::getDeviceFilterEnabled()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::getDeviceFilterEnabled", kLoggerDeviceManager);
    return deviceFilterEnabled;
}

void DeviceManager::setCallControl(bool enabled)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::setCallControl", kLoggerDeviceManager);
    // Set before the devices are announced, because notifyDeviceAdded drops arrivals while call
    // control is off.
    callControlEnabled = enabled;
    if (enabled) {
        IDeviceGroup* group = nullptr;
        if (getDevices(&group) != DM_RESULT_SUCCESS || !group)
            return;
        // next() hands over a reference, which is given back after the announcement;
        // notifyDeviceAdded takes one of its own if it needs the device longer.
        while (IDevice* device = group->next()) {
            DeviceDecorator decorator(device);
            notifyDeviceAdded(device, decorator.getDevicePath().c_str(), decorator.getDeviceID().c_str());
            device->Release();
        }
        group->Release();
        return;
    }
    // Paths and ids are copied under devicesLock and told afterwards. notifyDeviceRemoved takes
    // devices out of the same table, so calling it inside the loop would disturb both the
    // iteration and the lock.
    std::vector<std::pair<std::wstring, std::wstring>> registered; // (path, id)
    {
        std::lock_guard<std::mutex> lock(devicesLock);
        for (auto& [id, device] : devices)
            registered.emplace_back(DeviceDecorator(device).getDevicePath(), id);
    }
    for (auto& [path, id] : registered)
        notifyDeviceRemoved(path.c_str(), id.c_str());
}

int DeviceManager::getNonOperDeviceInfo(void*, void*, void*)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::getNonOperDeviceInfo", kLoggerDeviceManager);
    return DM_RESULT_ERROR;
}

// Asks for later arrivals of this product to be held back; devices already announced are not
// touched. A null serial and an empty one make the same key, which stands for any serial of the
// product.
int DeviceManager::issueAPB(uint32_t productId, const wchar_t* serialNumber)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::issueAPB", kLoggerDeviceManager);
    std::lock_guard<std::mutex> lock(apbLock);
    apbRequests.emplace(productId, serialNumber ? serialNumber : L"");
    return DM_RESULT_SUCCESS;
}

// Ends one request and announces the devices parked under its exact key. Cancelling (0xB001, "X")
// leaves a device parked under (0xB001, "") where it is. The result is success even when nothing
// matched.
int DeviceManager::cancelAPB(uint32_t productId, const wchar_t* serialNumber)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::cancelAPB", kLoggerDeviceManager);
    const ApbKey key(productId, serialNumber ? serialNumber : L"");
    std::vector<ParkedDevice> released;
    {
        std::lock_guard<std::mutex> lock(apbLock);
        // The request goes first; a device announced below would otherwise be parked again.
        apbRequests.erase(key);
        auto [first, last] = apbDevices.equal_range(key);
        for (auto it = first; it != last; ++it) {
            // The id is read before the move on the next line, which may empty it.
            apbKeysByDevice.erase(it->second.id);
            released.push_back(std::move(it->second));
        }
        apbDevices.erase(first, last);
    }
    // Runs without apbLock, since notifyDeviceAdded consults the requests itself. The released
    // list keeps a reference to each device until the function ends.
    for (auto& parked : released) {
        IDevice* device = parked.device.get();
        notifyDeviceAdded(device, DeviceDecorator(device).getDevicePath().c_str(), parked.id.c_str());
    }
    return DM_RESULT_SUCCESS;
}

// Forgets a device without telling the callbacks. With call control off it reports success without
// a look at the table. A null id is searched as the empty string.
int DeviceManager::dropDevice(void*, const wchar_t* deviceId)
{
    if (!callControlEnabled)
        return DM_RESULT_SUCCESS;
    DeviceReference dropped; // let go after the table lock
    // Tries the lock once instead of waiting, so a busy table gives DM_RESULT_ERROR and the device
    // stays registered.
    std::unique_lock<std::mutex> lock(devicesLock, std::try_to_lock);
    if (!lock.owns_lock())
        return DM_RESULT_ERROR;
    auto it = devices.find(deviceId ? deviceId : L"");
    if (it == devices.end())
        return DM_RESULT_NOT_FOUND;
    dropped = DeviceReference(it->second);
    devices.erase(it);
    lock.unlock();
    return DM_RESULT_SUCCESS;
}

} // namespace KRVDeviceCore
