#pragma once

// What every listener reads from its device when it is made, the event
// subscriptions it makes and cancels, and its forwarding helpers.

#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/ihost_command.h"

#include <string>

namespace KRVDeviceCore {

struct ListenerDevice {
    IDevice* device = nullptr;
    IHostCommand* hostCommand = nullptr;
    IDeviceEvents* events = nullptr;
    IDeviceAttributes* attributes = nullptr;
    std::wstring path; // empty when the device could not give it
    std::wstring id;

    // Reads the events object, host command, attributes, path and id.
    explicit ListenerDevice(IDevice* owner);

    // The host command's interface I, or null.
    template <class I>
    I* command() const
    {
        return dynamic_cast<I*>(hostCommand);
    }

    // Runs `body` on the host command's interface I inside the exception
    // barrier; `missing` when the host command does not offer I.
    template <class I, class Body>
    DMResult through(DMResult missing, Body&& body) const
    {
        return DM_xcptnet([&]() -> DMResult {
            I* face = command<I>();
            return face ? body(*face) : missing;
        });
    }
};

// Subscribes (or cancels) `callback` on the events object's interface E when
// the object implements it.
template <class E, class C>
void subscribeIf(IDeviceEvents* events, DMResult (E::*slot)(C*), C* callback)
{
    if (E* face = dynamic_cast<E*>(events))
        (face->*slot)(callback);
}

} // namespace KRVDeviceCore
