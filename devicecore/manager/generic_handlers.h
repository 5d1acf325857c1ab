#pragma once

// The generic handler objects of the two device generations: the older set
// for devices commanded over vendor page 0xFFA0, the newer set for devices on
// vendor page 0xFFA2 that speak Wirepath. The behaviour set-up and newBase
// build them for every device that the device table does not give classes of
// their own.
//
// The older generation gets BaseHostCommand, BaseDeviceEvents and
// BaseDeviceListener; the newer BaseHostCommand2, BaseDeviceEvents2 (which
// needs that command set on the device first) and BaseDeviceListener2.

struct IDevice;
struct IHostCommandDisposable;
struct IDeviceEventsDisposable;
struct IDeviceListenerDisposable;

namespace KRVDeviceCore {

// A new object owned by the caller (ended with Release).
IHostCommandDisposable* newGenericHostCommand(IDevice* device, bool secondGeneration);
IDeviceEventsDisposable* newGenericDeviceEvents(IDevice* device, bool secondGeneration);
IDeviceListenerDisposable* newGenericDeviceListener(IDevice* device, bool secondGeneration);

} // namespace KRVDeviceCore
