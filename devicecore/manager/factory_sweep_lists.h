#pragma once

// What the handler factory makes, for the sweeps that must cover it: every
// class the device manager can give a device (what it gives a device of each
// row of the installed table and of each generic path, a connected device's
// handlers, and the creators it registers by name), and
// the classes the device objects' sweep covers, each with the test that
// sweeps it. The family sweep covers the rest and checks that every class is
// swept by one of the two; the device objects' sweep checks that each test
// named here is one of its own and sweeps an object of the very class named.

#include "devicecore/commands/base_host_command.h"
#include "devicecore/commands/base_host_command2.h"
#include "devicecore/events/base_device_events.h"
#include "devicecore/events/base_device_events2.h"
#include "devicecore/events/base_device_listener.h"
#include "devicecore/events/base_device_listener2.h"
#include "devicecore/events/base_display_device_listener.h"
#include "devicecore/manager/connected_device.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "devicecore/manager/device_config.h"
#include "devicecore/manager/device_manager.h"
#include "devicecore/manager/manager_test_support.h"
#include "platform/text/text_convert.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/wirepath/wp_type1_address.h"
#include "sim/bus.h"
#include "testsupport/sim_device.h"
#include "testsupport/slot_sweep.h"

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace krvtest::factory {

// One handler the manager gave a device, under the name it was built for:
// the name the table row gives it where the factory registers that name,
// else (a generic path, or a name the factory does not know) its class's own.
template <class Handler, class Creators>
void addGiven(std::vector<sweep::Made>& made, Handler* handler, const Creators& creators, const std::wstring& row)
{
    if (!handler) {
        made.push_back({"nothing for " + std::string(row.begin(), row.end()), "nothing"});
        return;
    }
    const std::string type = sweep::className(typeid(*handler));
    std::string name = type.substr(type.rfind("::") + 2);
    if (creators.count(row))
        name.assign(row.begin(), row.end()); // the factory's names are ASCII
    made.push_back({name, type});
}

// The three handlers a device holds, as given for `row`.
inline void addHandlers(std::vector<sweep::Made>& made, const KRVDeviceCore::DeviceManager& manager, IDevice& device,
                        const KRVDeviceCore::DeviceConfig& row)
{
    IHostCommand* command = nullptr;
    IDeviceEvents* events = nullptr;
    IDeviceListener* listener = nullptr;
    device.getHostCommand(&command);
    device.getDeviceEvents(&events);
    device.getDeviceListener(&listener);
    addGiven(made, command, manager.hostCommandCreatorMap(), row.HostCommandHandler);
    addGiven(made, events, manager.deviceEventsCreatorMap(), row.DeviceEventHandler);
    addGiven(made, listener, manager.deviceListenerCreatorMap(), row.DeviceListenerHandler);
}

// A device the manager can be handed: a product and the interface it offers.
struct Offered {
    uint16_t productId;
    const char* descriptor;
};

// The interface that makes a device of a table row: its usage page.
inline const char* interfaceOfPage(long usagePage)
{
    switch (usagePage) {
    case 0xFFA2:
        return manager::kNewerInterface;
    case 0x000C:
        return manager::kConsumerWithB4;
    default:
        return manager::kOlderInterface;
    }
}

// Every device the manager can be handed and give handlers: one of every row
// of the installed table, and products the table does not name on each
// interface the generic paths take.
inline std::vector<Offered> offeredDevices()
{
    std::vector<Offered> offered;
    std::vector<std::shared_ptr<KRVDeviceCore::DeviceConfig>> rows;
    KRVDeviceCore::GetInstalledDevices(rows);
    for (const auto& row : rows)
        offered.push_back({static_cast<uint16_t>(platform::text::wideToLong32(row->ProductID.c_str(), 16)),
                           interfaceOfPage(platform::text::wideToLong32(row->usagePage.c_str(), 16))});
    // Each of its own product: a listed newer interface of the same product
    // would turn an older one away.
    uint16_t product = 0x0F20;
    // (A page-0xFFA2 interface without the newer usages finds itself as its
    // newer sibling and is given nothing.)
    for (const char* generic : {manager::kNewerInterface, manager::kOlderInterface, manager::kGenericDesktop})
        offered.push_back({product++, generic});
    return offered;
}

// Every handler the device manager gives a device, however it is built: the
// manager's own behaviour set on a device of every row of the installed table
// and of every generic path, the handlers of a device connected through a
// base, and whatever each registered creator makes (a table installed later
// may name any of them), each made on `parent` and released.
inline std::vector<sweep::Made> madeByTheFactory(KRVDeviceCore::DeviceManager& manager, sim::Bus& bus,
                                                 KRVDeviceCore::Device* parent)
{
    std::vector<sweep::Made> made;
    sweep::addMade(made, manager.hostCommandCreatorMap(), static_cast<IDevice*>(parent));
    sweep::addMade(made, manager.deviceEventsCreatorMap(), static_cast<IDevice*>(parent));
    sweep::addMade(made, manager.deviceListenerCreatorMap(), static_cast<IDevice*>(parent));
    for (const Offered& offer : offeredDevices()) {
        auto model = bus.plug(manager::device("offered", offer.productId, offer.descriptor));
        const SimDevice opened = openSimDevice(*model);
        opened.device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        std::shared_ptr<KRVDeviceCore::DeviceConfig> row;
        KRVDeviceCore::findDeviceConfig(offer.productId, row);
        if (manager.setDeviceBehavior(opened.device) == 0)
            addHandlers(made, manager, *opened.device, row ? *row : KRVDeviceCore::DeviceConfig{});
        else
            made.push_back({"refused product " + std::to_string(offer.productId) + " (" + offer.descriptor + ")", "nothing"});
        opened.device->Release();
        bus.unplug(model);
    }
    auto route = std::make_shared<WPType1Address>();
    route->setRoute({0x20, 0x00, 0x00, 0x00});
    auto* connected = new KRVDeviceCore::ConnectedDevice(parent, route, std::make_shared<WPType1Address>());
    addHandlers(made, manager, *connected, KRVDeviceCore::DeviceConfig{});
    // It starts with two references: its base's table's and the manager's.
    connected->Release();
    connected->Release();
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
