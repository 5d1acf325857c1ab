#pragma once

// The query object a listener embeds: each slot casts the listener at run time.

#include "devicecore/commands/interface_query_base.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/idisplay_device_listener.h"
#include "krvdevicecore/iquillon_listener.h"

namespace KRVDeviceCore {

class DeviceListenerQuery final : public IDeviceListenerQuery, public InterfaceQueryBase<IDeviceListener> {
public:
    explicit DeviceListenerQuery(IDeviceListener* listener) : InterfaceQueryBase(listener) {}

    bool query(IBrannockListener** out) override { return castOwner(out); }
    bool query(IDisplayDeviceListener** out) override { return castOwner(out); }
    bool query(IDeviceListener** out) override
    {
        if (out)
            *out = owner_;
        return owner_ != nullptr;
    }
};

} // namespace KRVDeviceCore
