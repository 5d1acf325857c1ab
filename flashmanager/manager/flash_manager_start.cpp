// Starting an update: the archive is extracted and checked against the
// manifest, the configuration, the attached device and the registered
// drivers, what need not be installed is dropped, and only then the
// component loop is launched.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "devicecore/commands/base_host_command2.h"
#include "flashmanager/client/system_utils.h"
#include "flashmanager/manager/decimal_version.h"
#include "flashmanager/manager/dfu_configuration.h"
#include "flashmanager/manager/dfu_registry.h"
#include "flashmanager/manager/entry_name.h"
#include "flashmanager/manager/flash_manager.h"
#include "flashmanager/manager/json_values.h"
#include "flashmanager/manager/module_log.h"
#include "flashmanager/manager/zip_archive.h"
#include "krvdevicecore/iwp_settings.h"
#include "platform/hid/hid_backend.h"

namespace flashmanager {
namespace {

namespace fs = std::filesystem;

// Takes an update from an archive path to a launched worker, or to a result code that says why it
// was not launched. StartDFU claims the manager and startUpdate then runs the checks in a fixed
// order, each relying on the members the earlier ones filled: the extracted entries, the rules and
// the working list of components. Most later steps read the first component's product id, so that
// list must not be empty when they run. Once all checks have passed, the device lock moves on to
// process_components.
constexpr const char* kStartName = "FlashManager::StartDFU";
// The results that StartDFU itself gives: another update of this manager
// or of the device runs, the device's update lock cannot be had, and the
// worker was launched.
constexpr int kStartInProgress = 0;
constexpr int kStartLockFailed = 8;
constexpr int kStarted = 9;

// Logs at kLogDebug despite its name, so these lines appear at debug level.
void info(const std::string& message, const char* function)
{
    moduleLog(kLogDebug, message.c_str(), function, kManagerLogger);
}

// A manifest's file name is found when exactly one extracted entry equals it
// without regard to case, the entry name check lets that entry, and its file
// is there. Any other name (no such entry, or two) counts as missing.
bool fileInFolder(const std::string& folder, const std::vector<std::string>& entries, const std::string& name)
{
    const auto entry = matchEntryName(entries, name);
    if (!entry || !isSafeEntryName(*entry))
        return false;
    std::error_code error;
    // symlink_status does not follow links, so a link in the folder is not taken for a regular
    // file. The overload with an error code reports a failure through the status instead of
    // throwing.
    const fs::file_status status = fs::symlink_status(fs::path(folder) / *entry, error);
    return fs::status_known(status) && status.type() == fs::file_type::regular;
}

// Each file name of the manifest becomes the name of its extracted entry.
void useEntryNames(DFURules& manifest, const std::vector<std::string>& entries)
{
    // Manifest names are matched without regard to case, but opening a file on Linux needs the
    // exact spelling. A manifest's "Image.BIN" becomes "image.bin" if that is the extracted entry;
    // a name without a match stays as it was.
    for (DFUComponent& component : manifest.components)
        if (const auto entry = matchEntryName(entries, component.filename))
            component.filename = *entry;
    for (PstoreMapEntry& entry : manifest.pstoremap)
        if (const auto match = matchEntryName(entries, entry.filename))
            entry.filename = *match;
}

const char* batteryWord(int level)
{
    // check_prerequisites refuses levels below 2, which are "empty" and "low". Level 5, "unknown",
    // passes there.
    switch (level) {
    case 0: return "empty";
    case 1: return "low";
    case 2: return "medium";
    case 3: return "high";
    case 4: return "full";
    case 5: return "unknown";
    default: return "unexpected";
    }
}

} // namespace

// A kind without a word of its own is written as its number, so the log still tells such kinds
// apart.
std::string to_string(DFUVersionType kind)
{
    switch (kind) {
    case DFU_VERSION_USB: return "usb";
    case DFU_VERSION_BASE: return "base";
    case DFU_VERSION_REMOTE: return "remote";
    case DFU_VERSION_BLUETOOTH: return "bluetooth";
    case DFU_VERSION_TUNING: return "tuning";
    case DFU_VERSION_PIC: return "pic";
    case DFU_VERSION_LANGUAGE: return "language";
    case DFU_VERSION_BOOTLOADER: return "bootloader";
    case DFU_VERSION_SETID: return "setid";
    default: return std::to_string(static_cast<int>(kind));
    }
}

int FlashManager::StartDFU(const std::string& archive, const std::string& rulesPath, uint16_t language)
{
    TraceScope trace(kStartName, kManagerLogger);
    bool claimed = false;
    // The compare and exchange makes test and claim one step, so of two threads calling at once
    // only one goes on. The other gets kStartInProgress and leaves the claim alone, because it
    // belongs to the first.
    if (!updateClaimed_.compare_exchange_strong(claimed, true)) {
        info("DFU is already in progress", kStartName);
        return kStartInProgress;
    }
    int code = 0;
    try {
        code = startUpdate(archive, rulesPath, language);
    } catch (...) {
        // Without this an exception would leave the claim set, and later calls would be answered
        // with kStartInProgress although no update runs.
        updateClaimed_ = false;
        throw;
    }
    // A launched worker gives the claim back as it ends.
    if (code != kStarted)
        updateClaimed_ = false;
    return code;
}

// Runs the checks in order and returns the code of the first that fails, or whatever
// process_components gives. StartDFU must hold the claim, since the members are overwritten here
// without any other guard.
int FlashManager::startUpdate(const std::string& archive, const std::string& rulesPath, uint16_t language)
{
    archive_path = archive;

    std::string why;
    update_folder = Korvane::SystemUtils::UpdateFolder::make(&why);
    // Returns directly instead of through fail, which is defined further down and dereferences
    // update_folder.
    if (!update_folder) {
        info(kNoUnzipFolderLogPrefix + why, kNoUnzipFolderLogFunction);
        info("Unable to create temp folder", kStartName);
        return 18;
    }
    info("temporary folder: " + update_folder->path(), kStartName);
    // Everything in the folder is reached through its descriptor, never again
    // through the temporary folder's path.
    const std::string folder = update_folder->reachedBy();
    // From here on a failed check removes this update's own folder (and
    // nothing else in the temporary folder).
    const auto fail = [this](int code, const char* message) {
        info(message, kStartName);
        // The folder is removed before the pointer is reset, because the reset gives up the object
        // that knows the folder.
        update_folder->remove();
        update_folder.reset();
        return code;
    };

    // Cleared so that nothing of an earlier update's archive remains if this extraction fails
    // early. save_recovery_files later copies from this member.
    checked_archive = {};
    std::string refusal; // logged by the extraction for the caller's log callback
    if (!zip::ExtractFilesInto(archive, update_folder->fd(), update_folder->path(), archive_entries,
                               &checked_archive, &refusal))
        return fail(15, "Invalid firmware archive");

    DFURules manifest;
    // The entry may be spelled in another case, such as "Rules.json". If none matches, the plain
    // name is used and parsing then fails with code 14.
    const std::string manifestName = matchEntryName(archive_entries, "rules.json").value_or("rules.json");
    const std::string manifestPath = rulesPath.empty() ? (fs::path(folder) / manifestName).string() : rulesPath;
    // A manifest without components leaves nothing to check a device against.
    if (!ParseRulesFile(manifest, manifestPath) || manifest.components.empty())
        return fail(14, "Invalid rules file");
    rules = manifest;

    // Runs on the names as the manifest spells them, so the log shows those. They are replaced by
    // the entries' names afterwards, and rules is assigned again to carry the new spelling.
    if (!validate_archive(folder, rules))
        return fail(13, "Incomplete firmware archive");
    useEntryNames(manifest, archive_entries);
    rules = manifest;
    // The working list, which the filters below may shorten. rules keeps the manifest's full list
    // of components.
    components = manifest.components;

    {
        TraceScope step("FlashManager::valid_config_found", kManagerLogger);
        // A pid of 0 is how find_config shows that it has no configuration for the product.
        if (DFUConfigurationMap::find_config(components.front().pid).pid == 0)
            return fail(4, "Not supported");
    }
    // Before any device is looked at: one update per device, whoever the host.
    std::unique_ptr<platform::hid::DeviceLock> lock;
    // A result of -1 means go on, with or without a lock. The lock is held in a local, so it is
    // destroyed when a later check returns; it lives on only by being moved into
    // process_components.
    if (const int refused = lockDevices(manifest.components, lock); refused != -1)
        return fail(refused, refused == kStartInProgress ? "DFU is already in progress" : "Unable to lock the device");
    if (!archive_matches_device())
        return fail(2, "No such device");
    if (!validate_dfu_classes())
        return fail(17, "Handler not implemented");

    // A manifest passed by the caller is installed as listed: neither filter runs for it, so "Up
    // to date" can be the answer only for the archive's own manifest.
    if (rulesPath.empty()) {
        TraceScope step("FlashManager::filter_components", kManagerLogger);
        filter_by_component(components, language, manifest.version);
        // Versions are compared only for language 0 and when version_check is set. The test for an
        // empty list is needed because filter_by_version reads the first element.
        if (version_check && language == 0 && !components.empty())
            filter_by_version(components);
        if (components.empty())
            return fail(11, "Up to date");
    }

    {
        static const char* const kOsName = "FlashManager::os_is_supported";
        TraceScope step(kOsName, kManagerLogger);
        // front() is valid here: the manifest had components, and an emptied list has already
        // returned with code 11.
        const bool supported = DFUConfigurationMap::find_config(components.front().pid).supportedOs.linux;
        info("OS: Linux", kOsName);
        if (!supported)
            return fail(12, "OS not supported");
    }

    const int prerequisites = check_prerequisites();
    if (prerequisites != -1)
        return fail(prerequisites, "Prerequisites check failed");

    return process_components(folder, std::move(lock));
}

// Locks the attached devices of the maker whose product id occurs in the manifest. Returns -1 to
// go on, kStartInProgress if another update holds a device, or kStartLockFailed.
int FlashManager::lockDevices(const std::vector<DFUComponent>& manifest, std::unique_ptr<platform::hid::DeviceLock>& held)
{
    // Several components usually share a product id; the set keeps each id once, and the lookup
    // below needs nothing more.
    std::set<int> products;
    for (const DFUComponent& component : manifest)
        products.insert(component.pid);
    std::vector<std::wstring> paths;
    for (Device device : device_manager.getDevices(false))
        if (device.getVendorID() == kMakerVendorId && products.count(device.getProductID()))
            if (std::wstring path = device.getDevicePath(); !path.empty())
                paths.push_back(std::move(path));
    // None attached: the archive may still match a device under another
    // product id, which is not locked.
    if (paths.empty())
        return -1;
    // A lock the host handed over (FlashTool's) is taken over here.
    platform::hid::DeviceLockResult result = platform::hid::lockUpdatedDevices(paths);
    // Busy gives the caller the same code as an update running in this manager, and the log line
    // tells the two apart. Only Failed leaves the switch and reaches the code below it.
    switch (result.status) {
    case platform::hid::DeviceLockResult::Status::Taken:
        held = std::move(result.lock);
        return -1;
    case platform::hid::DeviceLockResult::Status::Busy:
        info("update lock: " + result.why, kStartName);
        return kStartInProgress;
    case platform::hid::DeviceLockResult::Status::Failed:
        break;
    }
    info(kDeviceLockLogPrefix + result.why, kDeviceLockLogFunction);
    return kStartLockFailed;
}

// Goes on after a missing file so that the log names every one of them, not just the first.
bool FlashManager::validate_archive(std::string folder, const DFURules& manifest)
{
    static const char* const kName = "FlashManager::validate_archive";
    TraceScope trace(kName, kManagerLogger);
    bool result = true;
    for (const DFUComponent& component : manifest.components) {
        const bool found = fileInFolder(folder, archive_entries, component.filename);
        info("filename: " + component.filename + (found ? " true" : " false"), kName);
        result = result && found;
    }
    for (const PstoreMapEntry& entry : manifest.pstoremap) {
        const bool found = fileInFolder(folder, archive_entries, entry.filename);
        info("filename: " + entry.filename + (found ? "true" : "false"), kName);
        result = result && found;
    }
    return result;
}

// Tries the cheapest match first. The corrupt, parent and host searches cover devices that do not
// show the archive's product id themselves, and they run only if the direct search finds nothing.
bool FlashManager::archive_matches_device()
{
    TraceScope trace("FlashManager::archive_matches_device", kManagerLogger);
    const bool wirepath = components.front().transport == "wpftp";
    if (archive_matches_regular_device())
        return true;
    // The first pass asked the attached devices for their connection status, which may have
    // brought the wanted device up. This second pass looks for it and is made only for the "wpftp"
    // transport.
    if (wirepath && archive_matches_regular_device())
        return true;
    return archive_matches_corrupt_device() || archive_matches_parent_device() || archive_matches_host_device();
}

bool FlashManager::archive_matches_regular_device()
{
    TraceScope trace("FlashManager::archive_matches_regular_device", kManagerLogger);
    const uint16_t pid = components.front().pid;
    const bool wirepath = components.front().transport == "wpftp";
    for (Device device : device_manager.getDevices(false)) {
        if (device.getVendorID() == kMakerVendorId && device.getProductID() == pid)
            return true;
        if (!wirepath)
            continue;
        // Asking for the connection status wakes the Wirepath link of a
        // device the archive's product may be connected through.
        HostCommand command = device.getHostCommand();
        // Only commands of this newer interface can be asked; the cast gives null for the others,
        // which are passed over. The answer is dropped, since it is the asking that counts.
        if (auto* newer = dynamic_cast<KRVDeviceCore::BaseHostCommand2*>(command.get())) {
            std::vector<uint8_t> answer(256);
            newer->wirepathInterface().getConnectionStatusData(answer);
        }
    }
    return false;
}

// Scans the attached HID paths anew on each call and does not use the recovery files.
bool FlashManager::archive_matches_corrupt_device()
{
    TraceScope trace("FlashManager::archive_matches_corrupt_device", kManagerLogger);
    return GetBrickedDeviceList().count(components.front().pid) != 0;
}

// Matches when a device of the maker has a product id that the configuration lists as a parent of
// the archive's product.
bool FlashManager::archive_matches_parent_device()
{
    TraceScope trace("FlashManager::archive_matches_parent_device", kManagerLogger);
    const std::vector<uint16_t> parents = DFUConfigurationMap::find_config(components.front().pid).parents;
    for (Device device : device_manager.getDevices(false)) {
        if (device.getVendorID() != kMakerVendorId)
            continue;
        for (uint16_t parent : parents)
            if (device.getProductID() == parent)
                return true;
    }
    return false;
}

bool FlashManager::archive_matches_host_device()
{
    static const char* const kName = "FlashManager::archive_matches_host_device";
    TraceScope trace(kName, kManagerLogger);
    const uint16_t pid = components.front().pid;
    for (Device device : device_manager.getDevices(false)) {
        HostCommandInternal command(device.getHostCommand());
        if (command.isPeripheralDevice())
            moduleLog(kLogInfo, "Potential periferal device found.", kName, kManagerLogger);
        // Compared only when the call returns 0, so this starting value is never taken for an id
        // the device reported.
        int host = 0;
        if (command.getHostDeviceProductId(&host) == 0 && host == pid)
            return true;
    }
    return false;
}

// Looks up each component's handler in the configuration of the first component. One component
// without a registered handler stops the update before anything is filtered or installed.
bool FlashManager::validate_dfu_classes()
{
    static const char* const kName = "FlashManager::validate_dfu_classes";
    TraceScope trace(kName, kManagerLogger);
    const DFUConfiguration config = DFUConfigurationMap::find_config(components.front().pid);
    for (const DFUComponent& component : components) {
        const std::string name = config.find_handler(component.type, component.transport);
        info("Handler: " + name, kName);
        if (name.empty() || DFURegistry::IsRegistered(name) != 1)
            return false;
    }
    return true;
}

// The driver of the first component decides for the whole list. With no handler name or no driver
// the list stays unchanged, which means everything is installed.
void FlashManager::filter_by_component(std::vector<DFUComponent>& list, uint16_t language, std::string version)
{
    static const char* const kName = "FlashManager::filter_by_component";
    TraceScope trace(kName, kManagerLogger);
    if (list.empty())
        return;
    const DFUConfiguration config = DFUConfigurationMap::find_config(list.front().pid);
    const std::string name = config.find_handler(list.front().type, list.front().transport);
    info("Handler: " + name, kName);
    if (name.empty())
        return;
    std::unique_ptr<IFWUpdate> driver(DFURegistry::Create(name, list.front(), config));
    if (driver)
        driver->FilterDFUComponents(list, language, version);
}

// The list must not be empty. If the product is not attached under its own id, as when the archive
// matched through a parent, no versions can be read and the list stays whole.
void FlashManager::filter_by_version(std::vector<DFUComponent>& list)
{
    TraceScope trace("FlashManager::filter_by_version", kManagerLogger);
    DeviceManager manager = GetDeviceManager();
    Device device = manager.getDevice(kMakerVendorId, list.front().pid);
    if (device.empty())
        return;
    HostCommand command = device.getHostCommand();
    if (command.get() == nullptr)
        return;
    std::vector<DFUComponent> kept;
    // If nothing is kept, startUpdate sees the empty list and returns 11.
    for (const DFUComponent& component : list)
        if (!is_up_to_date(component, command))
            kept.push_back(component);
    list = std::move(kept);
}

bool FlashManager::is_up_to_date(DFUComponent component, HostCommand command)
{
    static const char* const kName = "FlashManager::is_up_to_date";
    TraceScope trace(kName, kManagerLogger);
    const DFUVersionType kind = get_version_type(component.type);
    info("Component type: " + to_string(kind), kName);
    // Relies on the numeric order of the enum: a kind placed between these two gets compared, and
    // one outside them is always installed.
    if (kind >= DFU_VERSION_USB && kind <= DFU_VERSION_BOOTLOADER)
        return is_type_up_to_date(kind, component, command);
    return false;
}

// Tests for equality, not for newer or older. With 1042 in the archive, a device at 1042 drops the
// component, while one at 1050 keeps it and is taken back to 1042.
bool FlashManager::is_type_up_to_date(DFUVersionType kind, DFUComponent component, HostCommand command)
{
    static const char* const kName = "FlashManager::is_type_up_to_date";
    TraceScope trace(kName, kManagerLogger);
    const std::optional<uint16_t> archive = componentVersionOf(component.version);
    info("component version: " + component.version, kName);
    uint16_t present = 0;
    // On failure present is 0, so the log line shows 0 for an unreadable version; known is what
    // tells it from a real 0.
    const bool known = read_version(kind, command, present);
    info("device version: " + std::to_string(present), kName);
    // A version the device does not give, or one that device or component
    // does not give as a decimal number, never makes the component up to date.
    if (!known || !archive)
        return false;
    const uint16_t wanted = *archive;
    // A language or remote version of 0 or 0xFFFF is not compared itself; the USB version stands
    // in for it. With 310 wanted, a USB version of 310 or 0 counts as up to date, and 300 does
    // not.
    if ((kind == DFU_VERSION_LANGUAGE || kind == DFU_VERSION_REMOTE) && (present == 0 || present == 0xFFFF)) {
        uint16_t usb = 0;
        const bool usbKnown = read_version(DFU_VERSION_USB, command, usb);
        info("USB version: " + std::to_string(usb), kName);
        if (!usbKnown)
            return false;
        return usb == 0 || wanted == usb;
    }
    return wanted == present;
}

// The comparison is exact and case-sensitive. Several types share a kind, so "dcx" and
// "tuningpackage" are compared with the device's USB version.
DFUVersionType FlashManager::get_version_type(std::string type)
{
    TraceScope trace("FlashManager::get_version_type", kManagerLogger);
    if (type == "usb" || type == "dcx" || type == "tuningpackage")
        return DFU_VERSION_USB;
    if (type == "base")
        return DFU_VERSION_BASE;
    if (type == "hs")
        return DFU_VERSION_REMOTE;
    if (type == "ad5" || type == "ad05")
        return DFU_VERSION_BLUETOOTH;
    if (type == "tuning")
        return DFU_VERSION_TUNING;
    if (type == "pic")
        return DFU_VERSION_PIC;
    if (type == "lang" || type == "hslang")
        return DFU_VERSION_LANGUAGE;
    if (type == "bootloader")
        return DFU_VERSION_BOOTLOADER;
    if (type == "setid")
        return DFU_VERSION_SETID;
    return DFU_VERSION_NONE;
}

// Returns 0 both for a failed read and for a version that is 0. Callers that must tell these apart
// use read_version.
uint16_t FlashManager::get_version(DFUVersionType kind, HostCommand command)
{
    uint16_t version = 0;
    read_version(kind, command, version);
    return version;
}

// get_version's step, which also tells whether the device gave a version.
bool FlashManager::read_version(DFUVersionType kind, HostCommand& command, uint16_t& version)
{
    // Traces under get_version's name, so a log shows that name for direct calls of read_version
    // too.
    TraceScope trace("FlashManager::get_version", kManagerLogger);
    // Set before the first return, so a failure leaves 0 and not the caller's old value.
    version = 0;
    std::wstring text;
    if (command.getVersion(static_cast<int>(kind), text) != 0)
        return false;
    const std::optional<uint16_t> value = decimalVersionOf(text);
    if (!value)
        return false;
    version = *value;
    return true;
}

// Returns -1 when nothing stands against the update, 7 if the device gives no host command, and 5
// if the battery is too low.
int FlashManager::check_prerequisites()
{
    static const char* const kName = "FlashManager::check_prerequisites";
    TraceScope trace(kName, kManagerLogger);
    const DFUConfiguration config = DFUConfigurationMap::find_config(components.front().pid);
    Device device = device_manager.getDevice(kMakerVendorId, components.front().pid);
    // A device with corrupt firmware may be attached under other ids, which the configuration
    // lists; it is tried second.
    if (device.empty())
        device = device_manager.getDevice(config.corrupt.vid, config.corrupt.pid);
    // With neither attached there is no battery to ask about, and the update goes on. This happens
    // when the archive matched through a parent or host device.
    if (device.empty())
        return -1;
    HostCommand command = device.getHostCommand();
    if (command.get() == nullptr) {
        info("Unable to retrieve device's Host Command", kName);
        return 7;
    }
    int level = 5;
    // A level that cannot be read does not block the update.
    if (command.getBatteryLevel(&level) != 0)
        return -1;
    info(std::string("battery level is: ") + batteryWord(level), kName);
    // The 5 here is the result code, not the level "unknown". Level 1 gives 5, while levels 2 and
    // 5 both give -1.
    return level < 2 ? 5 : -1;
}

} // namespace flashmanager
