// The handler factory and the behaviour set-up: which host command, events and
// listener objects a device gets, and which interfaces are not handled.

#include "devicecore/legacyhandlers/ravik_command.h"
#include "platform/text/text_convert.h"
#include "devicecore/events/base_device_events.h"
#include "devicecore/events/base_device_listener.h"
#include "devicecore/events/base_display_device_listener.h"
#include "devicecore/hid/device_paths.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/hid/hidal_parser.h"
#include "devicecore/legacyhandlers/brisk_command.h"
#include "devicecore/legacyhandlers/ferrow_host_command.h"
#include "devicecore/legacyhandlers/halcyon_command.h"
#include "devicecore/legacyhandlers/orvel_command.h"
#include "devicecore/legacyhandlers/orvel_device_listener.h"
#include "devicecore/legacyhandlers/orvel_event.h"
#include "devicecore/legacyhandlers/vardel_command.h"
#include "devicecore/legacyhandlers/ka70_command.h"
#include "devicecore/legacyhandlers/q7_lisk_host_command.h"
#include "devicecore/legacyhandlers/tamber_command.h"
#include "devicecore/legacyhandlers/zephan_command.h"
#include "devicecore/legacyhandlers/brisk_event.h"
#include "devicecore/legacyhandlers/corvo5_command.h"
#include "devicecore/legacyhandlers/corvo5_event.h"
#include "devicecore/legacyhandlers/halcyon_event.h"
#include "devicecore/legacyhandlers/olind_command.h"

#include "devicecore/legacyhandlers/corvo_command.h"
#include "devicecore/legacyhandlers/corvo_event.h"

#include "devicecore/legacyhandlers/ka70_event.h"
#include "devicecore/legacyhandlers/ravik_event.h"
#include "devicecore/legacyhandlers/vardel_event.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "devicecore/manager/device_config.h"
#include "devicecore/manager/device_manager.h"
#include "devicecore/manager/generic_handlers.h"
#include "devicecore/manager/new_base.h"
#include "devicecore/runtime/constants.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice_attributes.h"

#include <cwchar>
#include <sstream>

namespace KRVDeviceCore {
namespace {

using krv::constants::kKorvaneVendorId;

// Takes over a raw handler and ends it through IDisposableDeleter instead of delete. The result
// owns the object, so the same pointer must not be wrapped twice. The deleter is called for a null
// object too, as shared_ptr does with a custom deleter.
template <class Handle>
std::shared_ptr<Handle> disposable(Handle* object)
{
    return std::shared_ptr<Handle>(object, IDisposableDeleter());
}

// The text as a wide string stream set to hexadecimal reads it ("0x" allowed).
uint16_t hexUsagePage(const std::wstring& text)
{
    // Stays 0 for an empty text, since the stream then writes nothing. Text that is not
    // hexadecimal also ends as 0, and a value above 0xFFFF ends as 0xFFFF; the caller is told of
    // no error. "FFA2" and "0xFFA2" both give 0xFFA2.
    unsigned short page = 0;
    std::wistringstream stream(text);
    stream >> std::hex >> page;
    return page;
}

} // namespace

// Files a creator under the name that a config's HostCommandHandler asks for. Registering a name
// again overwrites the earlier creator. Events and listeners have tables of their own, so their
// names cannot clash with these.
void DeviceManager::AddBehaveHC(std::wstring name, HostCommandCreator creator)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::AddBehaveHC", kLoggerDeviceManager);
    void_xcptnet([&] { hostCommandCreators[std::move(name)] = std::move(creator); });
}

void DeviceManager::AddBehaveDE(std::wstring name, DeviceEventsCreator creator)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::AddBehaveDE", kLoggerDeviceManager);
    void_xcptnet([&] { deviceEventsCreators[std::move(name)] = std::move(creator); });
}

void DeviceManager::AddBehaveDL(std::wstring name, DeviceListenerCreator creator)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::AddBehaveDL", kLoggerDeviceManager);
    void_xcptnet([&] { deviceListenerCreators[std::move(name)] = std::move(creator); });
}

// Fills the three tables that setDeviceBehavior reads, so it has to run before a device with a
// config entry is set up. The strings are keys for the handler names in the config: renaming one
// here without the config breaks the link, although everything still compiles. A creator runs only
// when a device needs it and makes a new object each time.
void DeviceManager::registerHandlerFactory()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::registerHandlerFactory", kLoggerDeviceManager);
    // Host commands.
    AddBehaveHC(L"VardelCommand", [](IDevice* device) { return new VardelCommand(device); });
    AddBehaveHC(L"HalcyonCommand", [](IDevice* device) { return new HalcyonCommand(device); });
    AddBehaveHC(L"TamberCommand", [](IDevice* device) { return new TamberCommand(device); });
    AddBehaveHC(L"ZephanCommand", [](IDevice* device) { return new ZephanCommand(device); });
    AddBehaveHC(L"OrvelCommand", [](IDevice* device) { return new OrvelCommand(device); });
    AddBehaveHC(L"KA70Command", [](IDevice* device) { return new KA70Command(device); });
    AddBehaveHC(L"BriskCommand", [](IDevice* device) { return new BriskCommand(device); });
    AddBehaveHC(L"CorvoCommand", [](IDevice* device) { return new CorvoCommand(device); });
    AddBehaveHC(L"Corvo5Command", [](IDevice* device) { return new Corvo5Command(device); });
    AddBehaveHC(L"RavikCommand", [](IDevice* device) { return new RavikCommand(device); });
    AddBehaveHC(L"Q7DongleCommand", [](IDevice* device) { return new Q7DongleCommand(device); });
    AddBehaveHC(L"OlindCommand", [](IDevice* device) { return new OlindCommand(device); });
    AddBehaveHC(L"Q7HostCommand", [](IDevice* device) { return new Q7HostCommand(device); });
    AddBehaveHC(L"LiskHostCommand", [](IDevice* device) { return new LiskHostCommand(device); });
    AddBehaveHC(L"FerrowHostCommand", [](IDevice* device) { return new FerrowHostCommand(device); });
    // The true asks for the second-generation set. The first-generation generic handlers get no
    // name here and are given out by giveGenericHandlers alone.
    AddBehaveHC(L"BaseHostCommand2", [](IDevice* device) { return newGenericHostCommand(device, true); });
    // Device events.
    AddBehaveDE(L"VardelEvent", [](IDevice* device) { return new VardelEvent(device); });
    AddBehaveDE(L"HalcyonEvent", [](IDevice* device) { return new HalcyonEvent(device); });
    AddBehaveDE(L"TamberEvent", [](IDevice* device) { return new BaseDeviceEvents(device); });
    AddBehaveDE(L"OrvelEvent", [](IDevice* device) { return new OrvelEvent(device); });
    AddBehaveDE(L"KA70Event", [](IDevice* device) { return new KA70Event(device); });
    AddBehaveDE(L"BriskEvent", [](IDevice* device) { return new BriskEvent(device); });
    AddBehaveDE(L"CorvoEvent", [](IDevice* device) { return new CorvoEvent(device); });
    AddBehaveDE(L"Corvo5Event", [](IDevice* device) { return new Corvo5Event(device); });
    AddBehaveDE(L"RavikEvent", [](IDevice* device) { return new RavikEvent(device); });
    AddBehaveDE(L"OlindEvent", [](IDevice* device) { return new BaseDeviceEvents(device); });
    AddBehaveDE(L"BaseDeviceEvents2", [](IDevice* device) { return newGenericDeviceEvents(device, true); });
    // Device listeners.
    AddBehaveDL(L"VardelDeviceListener", [](IDevice* device) { return new VardelDeviceListener(device); });
    AddBehaveDL(L"TamberDeviceListener", [](IDevice* device) { return new TamberDeviceListener(device); });
    AddBehaveDL(L"OrvelDeviceListener", [](IDevice* device) { return new OrvelDeviceListener(device); });
    AddBehaveDL(L"OlindDeviceListener", [](IDevice* device) { return new OlindDeviceListener(device); });
    AddBehaveDL(L"BaseDeviceListener2", [](IDevice* device) { return newGenericDeviceListener(device, true); });
}

// Picks handlers in a fixed order, and the first step that decides returns: config entry,
// second-generation page test, scan for a newer sibling, first-generation page test, leftover
// pages. 0 means the device has been given handlers, -1 that this interface is not handled.
int DeviceManager::setDeviceBehavior(IDevice* device)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::setDeviceBehavior", kLoggerDeviceManager);
    return xcptnet<int>(-1, [&] {
        auto* own = dynamic_cast<Device*>(device);
        IDeviceAttributes* attributes = nullptr;
        if (!own || device->getDeviceAttributes(&attributes) != DM_RESULT_SUCCESS || !attributes)
            return -1;
        const uint16_t productId = device->getProductID();
        const uint16_t usagePage = attributes->GetDeviceCaps()->usagePage;
        int lookup = productId;
        // Product 0x0410 is split by interface. Page 0xFFA2 is looked up as 0xAF0A and so can have
        // a config entry of its own; page 0x000C keeps 0x0410, but only with the button usage
        // asked for here; other pages end at -1. Only lookup changes, productId stays as it is for
        // the sibling scan.
        if (productId == 0x0410) {
            if (usagePage == 0xFFA2)
                lookup = 0xAF0A;
            else if (usagePage != 0x000C || !attributes->HasBtnUsage(0xFFA0, 0xB4, 0))
                return -1;
        }
        std::shared_ptr<DeviceConfig> config;
        if (findDeviceConfig(lookup, config) == DM_RESULT_SUCCESS && config) {
            own->setDeviceName(config->Name.c_str());
            // A config entry speaks for one usage page. With "FFA2" in the config, an interface on
            // page 0x000C ends here with -1 and does not fall through to the generic handlers. The
            // name is set before this test, so a refused device already carries it.
            if (hexUsagePage(config->usagePage) != usagePage)
                return -1;
            own->setHostCommand(disposable(newBase(hostCommandCreators, config->HostCommandHandler, device)));
            own->setDeviceEvents(disposable(newBase(deviceEventsCreators, config->DeviceEventHandler, device)));
            own->setDeviceListener(disposable(newBase(deviceListenerCreators, config->DeviceListenerHandler, device)));
            // An empty delay leaves the attributes' own value in place; otherwise the text is read
            // as decimal, so "20" gives 20.
            if (!config->HostCommandDelay.empty())
                attributes->SetDelayTime(
                    static_cast<uint32_t>(platform::text::wideToLong32(config->HostCommandDelay.c_str(), 10)));
            return 0;
        }
        // Comes before the sibling scan because that scan walks all paths, and a 0xFFA2 interface
        // could find itself among them.
        if (DeviceAttributes::isKrvHid2UsagePageSupportedDevice(attributes)) {
            giveGenericHandlers(*own, true);
            return 0;
        }
        // The scan opens interfaces, so it runs only when neither a config entry nor the page has
        // settled the matter. It needs the real productId, not lookup.
        if (hasSecondGenerationSibling(productId))
            return -1;
        if (DeviceAttributes::isKrvHid1UsagePageSupportedDevice(attributes)) {
            giveGenericHandlers(*own, false);
            return 0;
        }
        if (usagePage == 0x0008 || usagePage == 0x000B || usagePage == 0x000C)
            return -1;
        giveGenericHandlers(*own, usagePage == 0xFFA2);
        return 0;
    });
}

// Tells whether the product also has an interface on usage page 0xFFA2. The ids in the path are
// compared first, so only matching interfaces are opened, and the first newer one ends the search.
// An interface that cannot be opened or described counts as not newer, and the caller then goes on
// with the older one.
bool DeviceManager::hasSecondGenerationSibling(uint16_t productId)
{
    for (const std::wstring& path : KRVHID::hidal_get_all_paths()) {
        // The vendor id sits in the low 16 bits and the product id in the high 16: for product
        // 0xC056, ids >> 16 gives 0xC056 whatever the vendor.
        const uint32_t ids = KRVHID::hidal_parse_vid_pid(path);
        if ((ids & 0xFFFF) != kKorvaneVendorId || (ids >> 16) != productId)
            continue;
        KRVHID::HIDAL_Device* sibling = KRVHID::hidal_open(path.c_str());
        if (!sibling)
            continue;
        KRVHID::HIDAL_DeviceCaps caps;
        auto parser = KRVHID::hidal_get_parser(sibling);
        // The page is compared last because caps holds a result only after the capability call
        // succeeds; without a parser the chain stops even earlier.
        const bool newer = parser && KRVHID::hidal_get_device_capabilities(*parser, caps) == KRVHID::HIDAL_OK &&
                           caps.usagePage == 0xFFA2;
        // The parser was made from the open sibling, so it goes before hidal_close ends that
        // handle.
        parser.reset();
        // The line comes before the newer interface is closed again.
        if (newer)
            LogWriter_debug("HID1 device arrived, but HID2 device with the same base path exists. Ignoring HID1 path.",
                            "KRVDeviceCore::DeviceManager::setDeviceBehavior", kLoggerDeviceManager);
        KRVHID::hidal_close(sibling);
        if (newer)
            return true;
    }
    return false;
}

// One flag drives the name and all three handlers, which keeps a device from mixing the
// generations.
void DeviceManager::giveGenericHandlers(Device& device, bool secondGeneration)
{
    device.setDeviceName(secondGeneration ? L"BaseDevice2" : L"BaseDevice");
    device.setHostCommand(disposable(newGenericHostCommand(&device, secondGeneration)));
    device.setDeviceEvents(disposable(newGenericDeviceEvents(&device, secondGeneration)));
    device.setDeviceListener(disposable(newGenericDeviceListener(&device, secondGeneration)));
}

} // namespace KRVDeviceCore
