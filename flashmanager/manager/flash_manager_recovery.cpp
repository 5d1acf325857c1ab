// The recovery copies a failed update leaves behind, and the lists of
// products to recover and of attached devices that look bricked.

#include "flashmanager/manager/flash_manager.h"

#include <cctype>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <system_error>

#include "flashmanager/client/device_attributes.h"
#include "flashmanager/client/device_utility.h"
#include "flashmanager/client/system_utils.h"
#include "flashmanager/manager/dfu_configuration.h"
#include "flashmanager/manager/json_values.h"
#include "flashmanager/manager/module_log.h"
#include "krvdevicecore/hidal_device_caps.h"
#include "krvdevicecore/idevice_manager.h"
#include "platform/safefs/safe_files.h"
#include "platform/sysinfo/sysinfo.h"

namespace flashmanager {
namespace {

// Keeps what a failed update needs to be repeated and works out which products need recovery. A
// save writes two files named after the product id of the first component left, a manifest and a
// copy of the checked archive. Listing the folder later turns those names back into ids through
// recoveryProductId, so writer and reader must agree on the name's form. The bricked list does not
// use the folder: it compares the attached HID paths with the configuration map and with what the
// device manager can open.
constexpr const char* kRecoverySubfolder = "Korvane/Calder/FWUpgrade";

} // namespace

// Accepts "0x" or "0X", one to four hex digits and then exactly ".json" or ".zip". "0x1A2b.zip"
// gives 6699 (0x1A2B), while "0x12.json.bak" and "0x.zip" give -1.
int recoveryProductId(const std::string& name)
{
    if (name.size() < 3 || name[0] != '0' || (name[1] != 'x' && name[1] != 'X'))
        return -1;
    size_t end = 2;
    // The cast matters because isxdigit is undefined for a negative char, which a non-ASCII file
    // name can contain.
    while (end < name.size() && std::isxdigit(static_cast<unsigned char>(name[end])))
        ++end;
    const size_t digits = end - 2;
    const std::string extension = name.substr(end);
    // The limit of four digits keeps the value within 0xFFFF, so stoi cannot overflow and the
    // caller's cast to uint16_t loses nothing.
    if (digits < 1 || digits > 4 || (extension != ".json" && extension != ".zip"))
        return -1;
    return std::stoi(name.substr(2, digits), nullptr, 16);
}

std::string FlashManager::get_recovery_path()
{
    TraceScope trace("FlashManager::get_recovery_path", kManagerLogger);
    std::string folder;
    if (Korvane::SystemUtils::GetLocalAppDataPath(folder) != 0)
        return "";
    return folder + "/Korvane/Calder/FWUpgrade/";
}

// Returns true only when both the manifest and the archive copy were written. If the copy fails,
// the manifest written before it stays in the folder.
bool FlashManager::save_recovery_files(std::vector<DFUComponent> left)
{
    static const char* const kName = "FlashManager::save_recovery_files";
    TraceScope trace(kName, kManagerLogger);
    if (left.empty())
        return false;
    // Taken before left is moved into saved.components below, after which front() could no longer
    // be relied on.
    const std::string name = ToHexString(left.front().pid);
    DFURules saved;
    saved.version = rules.version;
    saved.releaseDate = rules.releaseDate;
    saved.type = rules.type;
    saved.releaseNotes = rules.releaseNotes;
    saved.components = std::move(left);
    // The folder's path, traced; the folder itself is reached by descriptor.
    get_recovery_path();
    std::string folder;
    const platform::safefs::Fd folderFd =
        platform::sysinfo::openLocalAppDataSubfolder(kRecoverySubfolder, &folder, nullptr);
    if (!folderFd || !SaveRulesFileAt(saved, folderFd.get(), folder, name + ".json")) {
        moduleLog(kLogDebug, "Unable to save rules file.", kName, kManagerLogger);
        return false;
    }
    std::string why;
    // Copies from checked_archive, which startUpdate fills during extraction, and not from
    // archive_path.
    if (!zip::CopyCheckedArchive(checked_archive, folderFd.get(), name + ".zip", why)) {
        std::ostringstream line;
        line << "Copy failed: " << why;
        LogInfoStream(line, kName, kManagerLogger);
        return false;
    }
    return true;
}

// A folder that cannot be opened or listed gives an empty set. The manifest and the archive of one
// product carry the same id, so the set holds it once, and either file alone is enough to list it.
std::set<uint16_t> FlashManager::GetDeviceRecoveryList()
{
    static const char* const kName = "FlashManager::GetDeviceRecoveryList";
    TraceScope trace(kName, kManagerLogger);
    std::set<uint16_t> result;
    std::string folder;
    const platform::safefs::Fd folderFd =
        platform::sysinfo::openLocalAppDataSubfolder(kRecoverySubfolder, &folder, nullptr, false);
    std::vector<platform::safefs::Entry> entries;
    if (!folderFd || !platform::safefs::listFolder(folderFd.get(), entries))
        return result;
    for (const auto& entry : entries) {
        std::ostringstream line;
        // With '&' as the escape character, a quote in the name is logged as &" and an ampersand
        // as &&. The line is written before the filters below, so skipped entries show up in the
        // log too.
        line << std::quoted(folder + "/" + entry.name, '"', '&');
        LogInfoStream(line, kName, kManagerLogger);
        // Only the files this manager writes count: another file in the
        // folder (or a link) is no product to recover.
        if (entry.kind != platform::safefs::EntryKind::File)
            continue;
        const int id = recoveryProductId(entry.name);
        if (id >= 0)
            result.insert(static_cast<uint16_t>(id));
    }
    return result;
}

std::set<uint16_t> FlashManager::GetBrickedDeviceList()
{
    TraceScope trace("FlashManager::GetBrickedDeviceList", kManagerLogger);
    std::set<uint16_t> result;
    for (const auto& path : DeviceUtility::hid_get_all_paths()) {
        const auto [vendorId, productId] = DeviceUtility::get_vid_and_pid(path);
        if (vendorId == 0 || productId == 0)
            continue;
        result.merge(DFUConfigurationMap::find_corrupt(vendorId, productId));
        if (IDeviceManager* manager = device_manager.get()) {
            IDevice* raw = nullptr;
            DMResult found;
            {
                TraceScope rawTrace("DeviceManager::getRawDevice", kClientLogger);
                found = manager->getRawDevice(path.c_str(), &raw);
            }
            // The pointer is wrapped in a Device unless the result is 1. A pointer that arrives
            // together with result 1 is released by hand in the other branch.
            if (found != 1 && raw) {
                Device device(raw);
                const uint16_t page = device.getDeviceAttributes().GetDeviceCaps().usagePage;
                // This second lookup adds the usage page, which can be read only once the device
                // is open; the lookup above has just the ids from the path.
                result.merge(DFUConfigurationMap::find_corrupt(vendorId, productId, page));
            } else if (raw) {
                raw->Release();
            }
        }
        // A device of the maker that is present as a HID path but unknown to the device manager
        // counts as bricked under its own product id.
        if (vendorId == kMakerVendorId && device_manager.getDevice(kMakerVendorId, productId).empty())
            result.insert(productId);
    }
    return result;
}

} // namespace flashmanager
