/*
 * Turns one flag, the device generation, into a choice between two classes for each of a device's
 * three handlers, and returns a new object built on that device.
 */
#include "devicecore/manager/generic_handlers.h"

#include "devicecore/commands/base_host_command.h"
#include "devicecore/commands/base_host_command2.h"
#include "devicecore/events/base_device_events.h"
#include "devicecore/events/base_device_events2.h"
#include "devicecore/events/base_device_listener.h"
#include "devicecore/events/base_device_listener2.h"

#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/ihost_command.h"

namespace KRVDeviceCore {

IHostCommandDisposable* newGenericHostCommand(IDevice* device, bool secondGeneration)
{
    // The newer command set takes a second argument, which is null for a generic device; the older
    // one is built from the device alone.
    if (secondGeneration)
        return new BaseHostCommand2(device, nullptr);
    return new BaseHostCommand(device);
}

IDeviceEventsDisposable* newGenericDeviceEvents(IDevice* device, bool secondGeneration)
{
    if (secondGeneration)
        return new BaseDeviceEvents2(device);
    return new BaseDeviceEvents(device);
}

IDeviceListenerDisposable* newGenericDeviceListener(IDevice* device, bool secondGeneration)
{
    if (secondGeneration)
        return new BaseDeviceListener2(device);
    return new BaseDeviceListener(device);
}

} // namespace KRVDeviceCore
