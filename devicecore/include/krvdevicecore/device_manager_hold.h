#pragma once

// Holds on the device manager for the libraries built on this one (the
// update manager's client layer and FlashTool's copy of it). Several holders
// in one process share the one manager; when the last hold is given back,
// a manager that only holds took is released, so its threads end before the
// program or the library does. A manager that the host took through
// getDeviceManager stays the host's to Release.

#include "krvdevicecore/export.h"

struct IDeviceManager;

namespace KRVDeviceCore {

// As getDeviceManager, counting one hold of the manager stored (none when
// it could not be made: then *manager is null). 3 for a null argument.
KRV_API int holdDeviceManager(IDeviceManager** manager);
// Gives back one hold of `manager`; a manager that has been released
// meanwhile (or a pointer no hold gave out) is left alone.
KRV_API void releaseDeviceManagerHold(IDeviceManager* manager);

} // namespace KRVDeviceCore
