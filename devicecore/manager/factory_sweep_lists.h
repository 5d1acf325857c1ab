#pragma once

// What the handler factory makes, for the sweeps that must cover it: every
// class the device manager can give a device (the creators it registers by
// name, and the generic handlers it gives a device no table row names), and
// the classes the device objects' sweep covers, each with the test that
// sweeps it. The family sweep covers the rest and checks that every class is
// swept by one of the two; the device objects' sweep checks that each test
// named here is one of its own.

#include "devicecore/commands/base_host_command.h"
#include "devicecore/commands/base_host_command2.h"
#include "devicecore/events/base_device_events.h"
#include "devicecore/events/base_device_events2.h"
#include "devicecore/events/base_device_listener.h"
#include "devicecore/events/base_device_listener2.h"
#include "devicecore/events/base_display_device_listener.h"
#include "devicecore/manager/device_manager.h"
#include "devicecore/manager/generic_handlers.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/ihost_command.h"
#include "testsupport/slot_sweep.h"

#include <string>
#include <typeinfo>
#include <vector>

namespace krvtest::factory {

// Every object the factory can make, made on `device` and released: the
// registered creators under their names, the generic handlers under their
// classes' names.
inline std::vector<sweep::Made> madeByTheFactory(const KRVDeviceCore::DeviceManager& manager, IDevice* device)
{
    std::vector<sweep::Made> made;
    sweep::addMade(made, manager.hostCommandCreatorMap(), device);
    sweep::addMade(made, manager.deviceEventsCreatorMap(), device);
    sweep::addMade(made, manager.deviceListenerCreatorMap(), device);
    const auto generic = [&](auto* object) {
        const std::string type = sweep::className(typeid(*object));
        made.push_back({type.substr(type.rfind("::") + 2), type});
        object->Release();
    };
    for (const bool secondGeneration : {false, true}) {
        generic(KRVDeviceCore::newGenericHostCommand(device, secondGeneration));
        generic(KRVDeviceCore::newGenericDeviceEvents(device, secondGeneration));
        generic(KRVDeviceCore::newGenericDeviceListener(device, secondGeneration));
    }
    return made;
}

// The factory's names whose classes the device objects' sweep covers
// (device_slot_sweep_test), each excluded from the family sweep with the
// test that sweeps it.
inline std::vector<sweep::Listed> sweptWithTheDeviceObjects()
{
    using namespace KRVDeviceCore;
    const auto at = [](const char* test) { return std::string("swept by DeviceSlotSweep.") + test; };
    return {
        sweep::exclusion("BaseHostCommand2", typeid(BaseHostCommand2), at("NewerHostCommand")),
        sweep::exclusion("BaseDeviceEvents", typeid(BaseDeviceEvents), at("OlderDeviceEvents")),
        sweep::exclusion("TamberEvent", typeid(BaseDeviceEvents), at("OlderDeviceEvents")),
        sweep::exclusion("OlindEvent", typeid(BaseDeviceEvents), at("OlderDeviceEvents")),
        sweep::exclusion("BaseDeviceEvents2", typeid(BaseDeviceEvents2), at("NewerDeviceEvents")),
        sweep::exclusion("BaseDeviceListener", typeid(BaseDeviceListener), at("DeviceListener")),
        sweep::exclusion("VardelDeviceListener", typeid(VardelDeviceListener), at("VardelDeviceListener")),
        sweep::exclusion("TamberDeviceListener", typeid(TamberDeviceListener), at("TamberDeviceListener")),
        sweep::exclusion("OlindDeviceListener", typeid(OlindDeviceListener), at("OlindDeviceListener")),
        sweep::exclusion("BaseDeviceListener2", typeid(BaseDeviceListener2), at("NewerDeviceListener")),
    };
}

} // namespace krvtest::factory
