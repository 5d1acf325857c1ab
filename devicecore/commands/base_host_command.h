#pragma once

// The older host command, as far as the older event decoder needs it: the
// interfaces the decoder reaches by a run-time cast and the three operations
// it calls on the class itself. The class is completed with the rest of its
// interfaces and bodies by the older host command's own work.

#include "krvdevicecore/export.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/ihost_command_internal.h"

#include <cstdint>

namespace KRVDeviceCore {

class KRV_API BaseHostCommand : public IHostCommandDisposable, public IHostCommandExt, public IHostCommandInternal {
public:
    // Reads feature button `usage` of page 0xFFA0 into `on`.
    virtual DMResult getFeatureUsage(uint16_t usage, bool* on) = 0;
    // The MOC state mask from feature usages 0x09, 0x17, 0x18, 0x1E and 0x2A.
    virtual uint32_t getMOCStates() = 0;
    // deviceType 1 the base, 2 the headset; 16 serial-number bytes.
    virtual void persistSerialNumber(int32_t deviceType, const uint8_t* serialNumber) = 0;

protected:
    ~BaseHostCommand() override = default;
};

} // namespace KRVDeviceCore
