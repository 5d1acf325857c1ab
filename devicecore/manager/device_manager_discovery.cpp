// Discovery: opening the maker's interfaces as devices, the support rules,
// one vendor interface per physical device, and the device lists.

#include "devicecore/hid/device_paths.h"
#include "platform/text/text_convert.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "devicecore/manager/device_config.h"
#include "devicecore/manager/device_decorator.h"
#include "devicecore/manager/device_group.h"
#include "devicecore/manager/device_id.h"
#include "devicecore/manager/device_manager.h"
#include "devicecore/runtime/constants.h"
#include "devicecore/runtime/exception_barriers.h"
#include "devicecore/runtime/text_convert.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <optional>

namespace KRVDeviceCore {
namespace {

using krv::constants::kKorvaneVendorId;
// Counted in wchar_t elements, not bytes: getDeviceImp declares its id buffer with this size and
// passes the same number as its capacity.
constexpr int kTextSize = 1024;
constexpr const char* kGetDeviceImp = "KRVDeviceCore::DeviceManager::getDeviceImp";
constexpr const char* kIsSupported = "KRVDeviceCore::DeviceManager::isSupportedDevice";

// Lower-case digits without prefix or padding: 0xC030 gives "c030" and 0x000C gives "c". A 64-bit
// value needs 16 digits plus the terminator, so 24 characters suffice.
std::string hex(unsigned long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%lx", value);
    return text;
}

// Answers 0 when the device has no attributes or no capabilities, so callers cannot tell that case
// from a real page 0.
uint16_t usagePageOf(IDevice* device)
{
    IDeviceAttributes* attributes = attributesOf(device);
    const KRVHID::HIDAL_DeviceCaps* caps = attributes ? attributes->GetDeviceCaps() : nullptr;
    return caps ? caps->usagePage : 0;
}

bool isHid1(IDevice* device) { return DeviceAttributes::isKrvHid1UsagePageSupportedDevice(attributesOf(device)); }
bool isHid2(IDevice* device) { return DeviceAttributes::isKrvHid2UsagePageSupportedDevice(attributesOf(device)); }

// Takes the product id and page from the device itself, so it must run before the device is
// released.
void logSupport(int level, const char* verdict, IDevice* device)
{
    const std::string text = std::string(kGetDeviceImp) + verdict + hex(device->getProductID()) +
                             " UsagePage: " + hex(usagePageOf(device));
    LogWriter_proxy(level, text.c_str(), kGetDeviceImp, kLoggerDeviceManager);
}

// The parsed value packs both ids, vendor in the low 16 bits and product in the high 16: a path
// with vid_047f and pid_c056 gives 0xC056047F, which splits into 0x047F and 0xC056.
uint16_t vendorIdOfPath(const std::wstring& path) { return KRVHID::hidal_parse_vid_pid(path) & 0xFFFF; }
uint16_t productIdOfPath(const std::wstring& path) { return KRVHID::hidal_parse_vid_pid(path) >> 16; }

// A device object whose interface (its own, or its base's for a device
// behind a base) is known to have left. No lookup hands it out from then on,
// though it stays in the table until the notifier takes the removal in and
// announces it, once.
bool connectionGone(IDevice* device)
{
    while (IDevice* parent = device->getParent())
        device = parent;
    // Only the topmost object can answer. One that is not a Device counts as still connected.
    auto* own = dynamic_cast<Device*>(device);
    return own && own->connectionGone();
}

// Releases the devices of a list unless the list is handed on.
struct DeviceListGuard {
    std::vector<IDevice*>& devices;
    // Set once a DeviceGroup has been built from the list. Until then an early return or an
    // exception releases the references collected so far.
    bool handedOn = false;
    ~DeviceListGuard()
    {
        if (!handedOn)
            for (IDevice* device : devices)
                device->Release();
    }
};

} // namespace

// Looks the path up in the table or opens and registers it, through getDeviceImp. An interface
// that has left, is refused by the support rules or cannot be opened gives the same
// DM_RESULT_ERROR with a null device. On success the caller holds one reference and must release
// it.
DMResult DeviceManager::getDevice(const wchar_t* devicePath, IDevice** device)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::getDevice", kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!devicePath || !device)
            return DM_RESULT_INVALID_ARGUMENT;
        *device = getDeviceImp(devicePath);
        return *device ? DM_RESULT_SUCCESS : DM_RESULT_ERROR;
    });
}

// Takes the first device of the vendor's list, so every matching interface goes through
// getDeviceImp on the way, which may register and attach devices other than the one returned. Any
// failure of the listing is reported as DM_RESULT_NOT_FOUND with a null device.
DMResult DeviceManager::getDevice(unsigned int vendorId, IDevice** device)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::getDevice", kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!device)
            return DM_RESULT_INVALID_ARGUMENT;
        IDeviceGroup* group = nullptr;
        const DMResult result = getDevices(vendorId, &group);
        *device = result == DM_RESULT_SUCCESS && group && group->count() != 0 ? group->next() : nullptr;
        // The group can go at once: the device taken from it with next() carries a reference of
        // its own, which passes to the caller.
        if (group)
            group->Release();
        return *device ? DM_RESULT_SUCCESS : DM_RESULT_NOT_FOUND;
    });
}

// Works like the vendor-only overload, with the list narrowed to one product for both the
// interface paths and the child devices.
DMResult DeviceManager::getDevice(unsigned int vendorId, unsigned int productId, IDevice** device)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::getDevice", kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!device)
            return DM_RESULT_INVALID_ARGUMENT;
        IDeviceGroup* group = nullptr;
        const DMResult result = getDevices(vendorId, productId, &group);
        *device = result == DM_RESULT_SUCCESS && group && group->count() != 0 ? group->next() : nullptr;
        if (group)
            group->Release();
        return *device ? DM_RESULT_SUCCESS : DM_RESULT_NOT_FOUND;
    });
}

// Unlike the other overloads this one bypasses the table: it opens each interface in turn with
// openDevice and returns the first match as a fresh object, neither registered nor attached.
// Support rules, behaviour set-up and the notifier's arrivals play no part, and a miss is
// DM_RESULT_ERROR instead of DM_RESULT_NOT_FOUND.
DMResult DeviceManager::getDevice(unsigned int vendorId, unsigned int productId, unsigned short usagePage,
                                  IDevice** device)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::getDevice", kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!device)
            return DM_RESULT_INVALID_ARGUMENT;
        *device = nullptr;
        for (const std::wstring& path : KRVHID::hidal_get_all_paths()) {
            Device* candidate = openDevice(path.c_str());
            if (!candidate)
                continue;
            if (candidate->getVendorID() == vendorId && candidate->getProductID() == productId &&
                usagePageOf(candidate) == usagePage) {
                *device = candidate;
                return DM_RESULT_SUCCESS;
            }
            // Every opened interface that does not match is given up before the next is tried, so
            // the walk holds one open candidate at a time.
            candidate->Release();
        }
        return DM_RESULT_ERROR;
    });
}

// Gives a new object on each call, even when the same path is already registered. It gets no
// behaviour and is not attached; the caller owns it.
DMResult DeviceManager::getRawDevice(const wchar_t* devicePath, IDevice** device)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::getRawDevice", kLoggerDeviceManager);
    return DM_xcptnet([&] {
        if (!devicePath || !device)
            return DM_RESULT_INVALID_ARGUMENT;
        *device = getRawDeviceImp(devicePath);
        return *device ? DM_RESULT_SUCCESS : DM_RESULT_ERROR;
    });
}

DMResult DeviceManager::getDevices(unsigned int vendorId, unsigned int productId, IDeviceGroup** devices)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::getDevices", kLoggerDeviceManager);
    return DM_xcptnet([&] {
        // The test reads only the path text, so interfaces of other products are passed over
        // without being opened. The product id is also handed on separately because child devices
        // come from the table and are matched by their own product id.
        return getDevicesImpl(devices, productId, [vendorId, productId](const std::wstring& path) {
            return vendorIdOfPath(path) == vendorId && productIdOfPath(path) == productId;
        });
    });
}

DMResult DeviceManager::getDevices(unsigned int vendorId, IDeviceGroup** devices)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::getDevices", kLoggerDeviceManager);
    return DM_xcptnet([&] {
        // Product 0 means that child devices are not narrowed by product.
        return getDevicesImpl(devices, 0, [vendorId](const std::wstring& path) {
            return vendorIdOfPath(path) == vendorId;
        });
    });
}

DMResult DeviceManager::getDevices(IDeviceGroup** devices)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::getDevices", kLoggerDeviceManager);
    return DM_xcptnet([&] { return getDevices(kKorvaneVendorId, devices); });
}

// The filter given here replaces the manager's setting for this request and leaves that setting
// untouched. It decides only about interfaces not yet registered, since getDeviceImp returns a
// table entry before it reaches the support rules.
DMResult DeviceManager::getDevicesFiltered(bool filter, IDeviceGroup** devices)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::getDevicesFiltered", kLoggerDeviceManager);
    return DM_xcptnet([&] {
        return getDevicesImpl(
            devices, 0, [](const std::wstring& path) { return vendorIdOfPath(path) == kKorvaneVendorId; }, filter);
    });
}

// Same override of the support filter, for one vendor and product; the product id narrows the
// child devices as well.
DMResult DeviceManager::getDevicesFiltered(unsigned int vendorId, unsigned int productId, bool filter,
                                           IDeviceGroup** devices)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::getDevicesFiltered", kLoggerDeviceManager);
    return DM_xcptnet([&] {
        return getDevicesImpl(
            devices, productId,
            [vendorId, productId](const std::wstring& path) {
                return vendorIdOfPath(path) == vendorId && productIdOfPath(path) == productId;
            },
            filter);
    });
}

// Builds a Device with its attributes from a path, without touching the table, the support rules
// or the behaviour set-up. Null means that some step failed, and the handle has then been closed.
// The result is unattached, and the caller holds its only reference.
Device* DeviceManager::openDevice(const wchar_t* devicePath)
{
    KRVHID::HIDAL_Device* handle = KRVHID::hidal_open(devicePath);
    if (!handle)
        return nullptr;
    KRVHID::HIDAL_Attributes attributes;
    if (KRVHID::hidal_get_attributes(handle, attributes) != 0) {
        LogWriter_error("Unable to retrieve HID info", kGetDeviceImp, kLoggerDeviceManager);
        KRVHID::hidal_close(handle);
        return nullptr;
    }
    KRVHID::HIDAL_ProductInfo info;
    if (KRVHID::hidal_get_product_info(handle, info) != 0) {
        KRVHID::hidal_close(handle);
        return nullptr;
    }
    std::unique_ptr<DeviceAttributes> deviceAttributes;
    try {
        deviceAttributes = std::make_unique<DeviceAttributes>(handle);
    } catch (const std::exception& e) {
        // An interface whose capabilities cannot be read is not opened.
        LogWriter_error(e.what(), kGetDeviceImp, kLoggerDeviceManager);
        KRVHID::hidal_close(handle);
        return nullptr;
    }
    // From here on the handle belongs to the Device, so callers give it up with Release and must
    // not close it themselves.
    auto* device = new Device(handle, attributes, info, this);
    // Ownership of the attributes moves from the unique_ptr to the device.
    device->setDeviceAttributes(deviceAttributes.release());
    return device;
}

// Returns the registered object of a path with an added reference, or opens, checks, registers and
// attaches a new one. The order matters: only a device that passed the support rules, got its
// behaviour and told its id enters the table. An unset filter means the manager's own setting.
IDevice* DeviceManager::getDeviceImp(const wchar_t* devicePath, std::optional<bool> filter)
{
    KRV_TRACE_SCOPE(kGetDeviceImp, kLoggerDeviceManager);
    // Held from lookup to registration, so two callers asking for the same new path cannot both
    // open and register it. The mutex is not recursive: nothing called below may take devicesLock
    // again on this thread.
    std::lock_guard<std::mutex> lock(devicesLock);
    if (!callControlEnabled)
        return nullptr;
    // Paths are kept lower-cased: the same interface named in other case is
    // the same device, not a second one.
    const std::wstring path = krv::toLower(devicePath ? devicePath : L"");
    // The table is keyed by device id, and callers may pass either a path or an id in place of
    // one. The id made from the text is tried first, then the text itself.
    for (const std::wstring& key : {makeDeviceId(path), path}) {
        auto it = devices.find(key);
        if (it != devices.end()) {
            // A departed entry still occupies its key, so a new object could not be registered
            // under it: emplace leaves an existing entry alone. The lookup fails until that entry
            // is removed.
            if (connectionGone(it->second))
                return nullptr;
            it->second->addRef();
            return it->second;
        }
    }
    Device* device = openDevice(path.c_str());
    if (!device)
        return nullptr;
    // Devices of other vendors skip the support rules and are neither registered nor attached, so
    // each call opens a new object. Whether behaviour could be set makes no difference here.
    if (device->getVendorID() != kKorvaneVendorId) {
        setDeviceBehavior(device);
        return device;
    }
    // A device that never attached has no reader: ending it here joins nothing.
    if (!isSupportedDevice(device, filter)) {
        logSupport(4, " Found Korvane device HID usage page which is NOT supported, PID: ", device);
        device->Release();
        return nullptr;
    }
    // This can refuse a device even when the support filter is off, for instance an older
    // interface whose product also has a newer one.
    if (setDeviceBehavior(device) != 0) {
        device->Release();
        return nullptr;
    }
    logSupport(5, " Found Korvane device HID usage page which IS supported, PID: ", device);
    wchar_t id[kTextSize] = {};
    if (device->getDeviceID(id, kTextSize) != DM_RESULT_SUCCESS) {
        device->Release();
        return nullptr;
    }
    // The table keeps the reference the device was created with.
    devices.emplace(id, device);
    device->attach();
    // A second reference for the caller, so that releasing the returned device leaves the
    // registered one alive.
    device->addRef();
    return device;
}

// Uses the same two keys as getDeviceImp, so both agree on which entry a path means. The lock is
// let go on return, so the answer may be outdated by the time it is used; getDeviceImp checks the
// entry again.
bool DeviceManager::holdsLiveDevice(const std::wstring& devicePath)
{
    const std::wstring path = krv::toLower(devicePath);
    std::lock_guard<std::mutex> lock(devicesLock);
    for (const std::wstring& key : {makeDeviceId(path), path}) {
        auto it = devices.find(key);
        if (it != devices.end())
            return !connectionGone(it->second);
    }
    return false;
}

// Opens the path as given, without lower-casing or a table lookup, so a registered device of the
// same path is neither found nor disturbed.
IDevice* DeviceManager::getRawDeviceImp(const wchar_t* devicePath)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::getRawDeviceImp", kLoggerDeviceManager);
    std::lock_guard<std::mutex> lock(devicesLock);
    return openDevice(devicePath);
}

// Collects the interfaces whose path passes pathFilter, keeps one vendor interface per physical
// device, then adds child devices from the table. The parameter devices hides the member table of
// that name, which is reached here only through other methods. Without a notifier no interface is
// listed, though children still can be. An empty outcome gives a null group and
// DM_RESULT_NOT_FOUND.
DMResult DeviceManager::getDevicesImpl(IDeviceGroup** devices, unsigned int productIdFilter,
                                       const PathFilter& pathFilter, std::optional<bool> filter)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::getDevicesImpl", kLoggerDeviceManager);
    if (!devices)
        return DM_RESULT_INVALID_ARGUMENT;
    std::vector<Candidate> candidates;
    std::vector<IDevice*> result;
    DeviceListGuard guard{result};
    try {
        for (const std::wstring& path : KRVHID::hidal_get_all_paths()) {
            // A path the notifier has not taken in (yet, or again) is listed
            // when the table already holds a live device of it: one a lookup
            // attached while the notifier was still telling the removal of
            // the device before it under the same path. Lists and lookups by
            // path then agree, and the device handed out stays listed until
            // the notifier announces its arrival.
            if (!pathFilter(path) || !hidNotifier ||
                !(hidNotifier->HasArrived(path.c_str()) || holdsLiveDevice(path)))
                continue;
            if (IDevice* device = getDeviceImp(path.c_str(), filter))
                candidates.push_back({device, path});
        }
        // Counted before losing interfaces are dropped: five opened interfaces with two losers log
        // 5, while the list ends up with three.
        LogWriter_debug(("Device path list count: " + std::to_string(candidates.size())).c_str(),
                        "KRVDeviceCore::DeviceManager::getDevicesImpl", kLoggerDeviceManager);
        filterMultiKrvHidInterfaces(candidates);
    } catch (...) {
        // The guard watches only result, which is still empty at this stage, so the candidates'
        // references have to be released by hand before the exception goes on.
        for (auto& candidate : candidates)
            candidate.device->Release();
        throw;
    }
    for (auto& candidate : candidates)
        result.push_back(candidate.device);
    // Runs after the interface reduction, so children never compete in it, and before the empty
    // check, so a list made up of children alone still succeeds.
    appendChildDevices(result, productIdFilter);
    if (result.empty()) {
        *devices = nullptr;
        return DM_RESULT_NOT_FOUND;
    }
    *devices = new DeviceGroup(result);
    // Must follow the construction of the group: if that throws, the guard still releases the
    // devices.
    guard.handedOn = true;
    return DM_RESULT_SUCCESS;
}

// Adds the registered devices that sit behind a base, which the walk over paths does not supply. A
// child is left out when a listed device has the same serial text, or when productIdFilter is not
// 0 and differs from its product id. Takes devicesLock itself, so the caller must not hold it.
void DeviceManager::appendChildDevices(std::vector<IDevice*>& result, unsigned int productIdFilter)
{
    // Identity texts of the listed devices, asked once each.
    std::vector<std::optional<std::wstring>> identities(result.size());
    auto identityOf = [&](size_t i) -> const std::wstring& {
        if (!identities[i])
            identities[i] = DeviceDecorator(result[i]).getHostCommandSerial();
        return *identities[i];
    };
    std::lock_guard<std::mutex> lock(devicesLock);
    for (auto& [id, device] : devices) {
        if (!device->getParent() || device->getProductID() == 0 || connectionGone(device))
            continue;
        const std::wstring identity = DeviceDecorator(device).getHostCommandSerial();
        bool listed = false;
        // Identities are asked for on demand and the search stops at the first match, so with no
        // eligible child in the table no listed device is asked at all.
        for (size_t i = 0; i < result.size() && !listed; ++i)
            listed = identityOf(i) == identity;
        if (listed || (productIdFilter != 0 && productIdFilter != device->getProductID()))
            continue;
        device->addRef();
        result.push_back(device);
        // Keeps identities parallel to result, index by index. It also makes a later child with
        // the same text count as already listed.
        identities.emplace_back(identity);
    }
}

// Takes a device out of the table and hands the table's reference to the caller instead of
// releasing it here. The last release can end the device and stop its reader, which must not
// happen under devicesLock. An unregistered device gives an empty reference.
DeviceReference DeviceManager::forgetDevice(IDevice* device)
{
    const std::wstring id = DeviceDecorator(device).getDeviceID();
    std::lock_guard<std::mutex> lock(devicesLock);
    auto it = devices.find(id);
    if (it == devices.end())
        return DeviceReference();
    DeviceReference reference(it->second);
    devices.erase(it);
    return reference;
}

// Groups candidates by hardware key and drops the older vendor interface wherever its group also
// has a newer one, whichever comes first. Interfaces that pass neither vendor test, or several of
// the same kind, all stay. A dropped one leaves both the list and the table, so the vector shrinks
// during the walk.
void DeviceManager::filterMultiKrvHidInterfaces(std::vector<Candidate>& candidates)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::filterMultiKrvHidInterfaces", kLoggerDeviceManager);
    std::map<std::wstring, std::vector<IDevice*>> groups;
    // Drops a candidate and its registration; the references go after the
    // table lock is let go.
    auto drop = [&](std::vector<Candidate>::iterator at) {
        // Two references are given up: the one the table held and the one the candidate list held.
        // Both locals end after the erase, when forgetDevice has already unlocked the table.
        DeviceReference registration = forgetDevice(at->device);
        DeviceReference listed(at->device);
        return candidates.erase(at);
    };
    // An index instead of an iterator, because erasing from the vector invalidates iterators at
    // and after the erased place.
    size_t position = 0;
    while (position < candidates.size()) {
        IDevice* current = candidates[position].device;
        const std::wstring key = extractHardwareKeyFromDevicePath(candidates[position].path);
        auto group = groups.find(key);
        if (group == groups.end()) {
            groups[key].push_back(current);
            ++position;
            continue;
        }
        IDevice* olderInterface = nullptr;
        IDevice* newerInterface = nullptr;
        for (IDevice* member : group->second) {
            if (isHid1(member))
                olderInterface = member;
            else if (isHid2(member))
                newerInterface = member;
        }
        // Stays null when there is no older and newer pair; the search below then finds nothing
        // and the current candidate is kept.
        IDevice* loser = nullptr;
        if (isHid1(current) && newerInterface)
            loser = current;
        else if (isHid2(current) && olderInterface)
            loser = olderInterface;
        auto at = std::find_if(candidates.begin(), candidates.end(),
                               [&](const Candidate& c) { return loser && c.device == loser; });
        if (at != candidates.end()) {
            auto& members = group->second;
            // The loser must leave the group before drop releases it, or a later pass would test a
            // device that may be gone. All copies are removed, since stepping back can enter a
            // candidate in its group twice.
            members.erase(std::remove(members.begin(), members.end(), loser), members.end());
            // Steps back to the place of the loser, where the next candidate moves in. With older
            // at 0 and newer at 1, the newer one makes older the loser, position becomes 0, and
            // after the erase the newer one is examined again at 0, finds its group empty and is
            // kept.
            position = static_cast<size_t>(at - candidates.begin());
            drop(at);
            continue;
        }
        group->second.push_back(current);
        ++position;
    }
}

// Cuts out the part of the path that the interfaces of one physical device share. In a path with
// "#vid_047f&pid_c056&mi_03&col01#7&2a3b4c5d&0&0000#" the search for ampersands starts after the
// second number sign, so those between the ids are skipped and the key is "2a3b4c5d".
std::wstring DeviceManager::extractHardwareKeyFromDevicePath(const std::wstring& devicePath)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::extractHardwareKeyFromDevicePath", kLoggerDeviceManager);
    const size_t firstHash = devicePath.find(L'#');
    // Each search runs only if the one before it succeeded. Otherwise npos + 1 would wrap to 0 and
    // restart at the beginning of the path. A failure carries through, so testing secondAmp covers
    // all four searches.
    const size_t secondHash = firstHash == std::wstring::npos ? firstHash : devicePath.find(L'#', firstHash + 1);
    const size_t firstAmp = secondHash == std::wstring::npos ? secondHash : devicePath.find(L'&', secondHash + 1);
    const size_t secondAmp = firstAmp == std::wstring::npos ? firstAmp : devicePath.find(L'&', firstAmp + 1);
    if (secondAmp == std::wstring::npos) {
        LogWriter_error("Not able to get expected substr from device path ! Hack Alert !",
                        "KRVDeviceCore::DeviceManager::extractHardwareKeyFromDevicePath", kLoggerDeviceManager);
        return {};
    }
    return devicePath.substr(firstAmp + 1, secondAmp - firstAmp - 1);
}

bool DeviceManager::usagePagesEqual(const wchar_t* text, unsigned short usagePage)
{
    // An empty table entry matches no page, not even page 0.
    if (!text || !*text)
        return false;
    // The page is widened to a signed 32-bit value between 0 and 65535, so a text of "-1" equals
    // no page, 0xFFFF included.
    return platform::text::wideToLong32(text, 16) == static_cast<int32_t>(usagePage);
}

// Decides whether an interface may be registered. The block list comes first and overrides the
// table; after that a table entry decides by its usage page alone, and only products without an
// entry fall back to the two vendor page tests.
bool DeviceManager::isSupportedDevice(IDevice* device, std::optional<bool> filter)
{
    KRV_TRACE_SCOPE(kIsSupported, kLoggerDeviceManager);
    // With the filter off everything passes here, even the blocked products; getDeviceImp can
    // still refuse the device when its behaviour is set.
    if (!(filter ? *filter : getDeviceFilterEnabled()))
        return true;
    {
        KRV_TRACE_SCOPE("KRVDeviceCore::ExplicitlyUnsupportedDevice", kLoggerDeviceManager);
        static constexpr uint16_t kUnsupported[] = {0x0620, 0x4254, 0xAE00, 0xC030, 0xC7A1};
        if (std::find(std::begin(kUnsupported), std::end(kUnsupported), device->getProductID()) !=
            std::end(kUnsupported))
            return false;
    }
    IDeviceAttributes* attributes = attributesOf(device);
    if (!attributes) {
        LogWriter_error((std::string(kIsSupported) + " Device IDeviceAttributes is nullptr").c_str(), kIsSupported,
                        kLoggerDeviceManager);
        return false;
    }
    const uint16_t page = usagePageOf(device);
    int lookup = device->getProductID();
    // Product 0x0410 is told apart by page. On 0xFFA2 it is looked up as 0xAF0A; on 0x000C it
    // keeps its own entry but needs button usage 0x00B4 of page 0xFFA0; on another page, such as
    // 0x0001, it is refused even if the table names that page.
    if (lookup == 0x0410) {
        if (page == 0xFFA2)
            lookup = 0xAF0A;
        else if (page != 0x000C || !attributes->HasBtnUsage(0xFFA0, 0x00B4, 0))
            return false;
    }
    std::shared_ptr<DeviceConfig> config;
    if (findDeviceConfig(lookup, config) != DM_RESULT_SUCCESS || !config) {
        return DeviceAttributes::isKrvHid1UsagePageSupportedDevice(attributes) ||
               DeviceAttributes::isKrvHid2UsagePageSupportedDevice(attributes);
    }
    // With an entry present, passing a vendor test does not help: an interface on 0xFFA2 whose
    // entry says "FFA0" is refused.
    bool equal = false;
    {
        KRV_TRACE_SCOPE("KRVDeviceCore::DeviceManager::usagePagesEqual", kLoggerDeviceManager);
        equal = usagePagesEqual(config->usagePage.c_str(), page);
    }
    if (!equal) {
        // The cast to 32 bits keeps a negative table value at eight digits: "-1" is logged as
        // 0xffffffff even where unsigned long has 64 bits.
        const std::string text = std::string(kIsSupported) + " This device usage page: " + hex(page) +
                                 " does not match DeviceConfig value from PD.xml: 0x" +
                                 hex(static_cast<uint32_t>(platform::text::wideToLong32(config->usagePage.c_str(), 16)));
        LogWriter_info(text.c_str(), kIsSupported, kLoggerDeviceManager);
    }
    return equal;
}

} // namespace KRVDeviceCore
