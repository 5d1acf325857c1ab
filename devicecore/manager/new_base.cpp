/*
 * Three overloads, one per kind of object, pass their creator table and matching generic factory
 * to one template. It looks the name up, tries the creator found and otherwise calls the factory
 * with the device's generation flag.
 */
#include "devicecore/manager/new_base.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/manager/device_attributes.h"
#include "devicecore/manager/generic_handlers.h"
#include "krvdevicecore/idevice.h"

namespace KRVDeviceCore {
namespace {

// A null device or a failed attribute query counts as the older generation, so the factory gets a
// definite flag either way.
bool offersSecondGeneration(IDevice* device)
{
    IDeviceAttributes* attributes = nullptr;
    if (!device || device->getDeviceAttributes(&attributes) != DM_RESULT_SUCCESS)
        return false;
    return DeviceAttributes::isKrvHid2UsagePageSupportedDevice(attributes);
}

template <class Creators, class Fallback>
auto build(const Creators& creators, const std::wstring& name, IDevice* device, Fallback fallback)
{
    auto it = creators.find(name);
    if (it != creators.end()) {
        // An empty creator throws std::bad_function_call to the caller.
        if (auto* object = it->second(device))
            return object;
    }
    // Reached for an unknown name and for a creator that returned null. A creator's object has
    // already been returned above, so this trace marks fallbacks alone.
    KRV_TRACE_SCOPE("KRVDeviceCore::newBase", kLoggerDeviceManager);
    return fallback(device, offersSecondGeneration(device));
}

} // namespace

IHostCommandDisposable* newBase(const HostCommandCreators& creators, const std::wstring& name, IDevice* device)
{
    return build(creators, name, device, newGenericHostCommand);
}

IDeviceEventsDisposable* newBase(const DeviceEventsCreators& creators, const std::wstring& name, IDevice* device)
{
    return build(creators, name, device, newGenericDeviceEvents);
}

IDeviceListenerDisposable* newBase(const DeviceListenerCreators& creators, const std::wstring& name, IDevice* device)
{
    return build(creators, name, device, newGenericDeviceListener);
}

} // namespace KRVDeviceCore
