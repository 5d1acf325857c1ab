/*
 * Hands out one host command as whichever interface the caller's pointer type names. Overload
 * resolution picks the slot, and castOwner tries a run-time cast of the held command to that type,
 * telling by its return value whether the interface was found. The headers included here define
 * the interfaces in full, which such a cast requires.
 */
#include "devicecore/commands/host_command_query.h"

#include "krvdevicecore/icall_control.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/ihost_command_features.h"
#include "krvdevicecore/isettings_ext.h"

bool HostCommandQuery::query(IWPCommandInternal** out) { return castOwner(out); }
bool HostCommandQuery::query(IAdvanceSettingsExt** out) { return castOwner(out); }
bool HostCommandQuery::query(IHostCommandOption** out) { return castOwner(out); }
bool HostCommandQuery::query(IDeviceExtendedInfo** out) { return castOwner(out); }
bool HostCommandQuery::query(IDeviceSettingsExt** out) { return castOwner(out); }
bool HostCommandQuery::query(IAudioSense** out) { return castOwner(out); }
bool HostCommandQuery::query(IVOIPCall** out) { return castOwner(out); }
bool HostCommandQuery::query(IATDCommand** out) { return castOwner(out); }
bool HostCommandQuery::query(IRavikCommand** out) { return castOwner(out); }
bool HostCommandQuery::query(IMOCCommandExt** out) { return castOwner(out); }
bool HostCommandQuery::query(IMOCCommand** out) { return castOwner(out); }
bool HostCommandQuery::query(IAdvanceSettings** out) { return castOwner(out); }
bool HostCommandQuery::query(IDeviceSettings** out) { return castOwner(out); }
bool HostCommandQuery::query(IHostCommandExt** out) { return castOwner(out); }
bool HostCommandQuery::query(IDisplayDeviceCommand** out) { return castOwner(out); }
bool HostCommandQuery::query(IExtendedVersion** out) { return castOwner(out); }

bool HostCommandQuery::query(IHostCommand** out)
{
    // No cast is needed, as the held pointer already has this type. A null out skips the write,
    // and the answer still tells whether a command is held.
    if (out)
        *out = owner_;
    return owner_ != nullptr;
}
