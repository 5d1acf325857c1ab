/*
 * Updates the firmware or the language pack of a headset through its partition table and decides
 * what an update package has to contain for it. Start picks a partition, emptying one first if
 * need be, transfers the file and then either mounts the language pack or reboots into the
 * upgrade, and reads the result back from the headset before it reports success. Each reboot drops
 * the device and attaches to the one that comes back, so the command interface is fetched again
 * through wirepath() afterwards instead of being kept. FilterDFUComponents reads the same
 * partition table and versions to drop the components that do not fit or are already installed.
 */
#include "flashmanager/drivers/daskel_dfu.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/start_barrier.h"
#include "flashmanager/drivers/time_seam.h"
#include "krvdevicecore/iwp_commands.h"

namespace flashmanager::drivers {

namespace {

const TransferStyle kDaskelStyle{"DaskelDFU", "pera.txt", 102, false, false, true};

// Content id of the partition that holds the firmware. In the same field 0 marks an empty
// partition, and other values are the language id of the pack stored there.
constexpr uint16_t kFirmwareContent = 0x8002;
constexpr uint16_t kFallbackLanguage = 0x409;
// Treated like 0 by FilterDFUComponents: the caller expresses no wish, and the headset's own
// language counts.
constexpr uint16_t kNoLanguageAsked = 0x8001;
constexpr uint8_t kRebootMode = 2;
constexpr uint8_t kUpgradeMode = 4;
constexpr size_t kPartitionCount = 3;
// How often a headset that left before it named its version after the
// restart is looked for again while the wait for its return lasts (an
// arrival notice ends the pause at once).
constexpr std::chrono::milliseconds kReturnLookPause{1000};

const char* modeName(uint8_t mode)
{
    switch (mode) {
    case kRebootMode: return "Daskel reboot";
    case kUpgradeMode: return "Daskel upgrade";
    default: return "Unknown mode";
    }
}

bool isFirmware(const DFUComponent& c) { return c.type == "bt" && c.transport == "wpftp"; }

} // namespace

// Declares a local object, so it can stand only once in a scope. The operation must be a string
// literal, because it is joined to the prefix at compile time.
#define DASKEL_TRACE(operation) DriverTrace trace_("DaskelDFU::" operation)

DaskelDFU::DaskelDFU(DFUComponent component_, DFUConfiguration configuration_, std::string extract_folder_)
    : WirepathTransferDriver(kDaskelStyle, std::move(component_), std::move(configuration_),
                             std::move(extract_folder_))
{
    DASKEL_TRACE("DaskelDFU");
}

DaskelDFU::~DaskelDFU()
{
    DASKEL_TRACE("~DaskelDFU");
    // Done here, while the object is still whole: the base destructor runs only after this class's
    // part is gone.
    stopNotices();
}

bool DaskelDFU::Start()
{
    DASKEL_TRACE("Start");
    return runStartSteps(*this, "DaskelDFU::Start", [this] { return startSteps(); });
}

// Every failure is reported where its cause is known: choosePartition and the two finish functions
// report their own, which is why their failures return without a further message.
bool DaskelDFU::startSteps()
{
    if (!get_device()) {
        report_error("Unable to find the device.");
        return false;
    }
    if (!prepare_device()) {
        report_error("Unable to connect to the device.");
        return false;
    }
    report_status(FWU_STATUS_STARTED, "Sablon firmware update started.");
    {
        // Kept for reboot_device, which compares it with the serial number of the device that
        // comes back. It is read before the lock is taken, so device_mutex covers only the
        // assignment.
        const std::wstring serial = currentDevice().getSerialNumber();
        std::lock_guard<std::mutex> lock(device_mutex);
        serial_number = serial;
    }
    const uint16_t version = get_component_version(component);
    log("firmware version from file: " + std::to_string(version), "Start");

    bool ready = true;
    // Only a query that succeeds and says "not ready" stops the update. ready starts as true, so a
    // missing interface or a failed query lets it go on.
    if (IWPCommands* commands = wirepath(); commands && commands->getOTADFUReadyX(&ready) == 0 && !ready) {
        report_error("OTA DFU ready command reports device not ready. Quit without loading file.");
        return false;
    }
    close_stale_handle(true);

    PartitionInfo chosen;
    if (!choosePartition(chosen))
        return false;
    // Fetched only now, because choosePartition may have rebooted the headset. The target has to
    // be set before transfer_firmware, which is not told the partition.
    IWPCommands* commands = wirepath();
    if (!commands || commands->setTargetPartitionX(chosen.partition_id) != 0) {
        report_error("Set target partition failed.");
        return false;
    }
    if (!read_firmware_file()) {
        report_error("Unable to read firmware file.");
        return false;
    }
    if (!transfer_firmware()) {
        report_error("File transfer to device failed.");
        return false;
    }
    const bool finished = component.type == "lang" ? finishLanguagePack(chosen, version) : finishFirmware();
    if (!finished)
        return false;
    report_status(FWU_STATUS_COMPLETED, "Sablon firmware update succeeded.");
    return true;
}

// Picks the partition for the component, emptying one (with a reboot) as
// often as the device asks for it.
bool DaskelDFU::choosePartition(PartitionInfo& chosen)
{
    std::vector<PartitionInfo> partitions;
    enumerate_partitions(partitions);
    // An empty list means that enumerate_partitions could not read the table or found a wrong
    // number of partitions; the loop then ends in the error below.
    while (!partitions.empty()) {
        if (!find_suitable_partition(partitions, chosen)) {
            report_error("Could not find suitable partition for update.");
            return false;
        }
        if (!chosen.needs_removal)
            return true;
        IWPCommands* commands = wirepath();
        // Removal goes by content id, whereas targeting and mounting go by partition id; the two
        // must not be exchanged.
        if (!commands || commands->removePartitionX(chosen.content_id) != 0) {
            report_error("Partition removal failed.");
            return false;
        }
        if (!reboot_device_with_single_lock(kRebootMode)) {
            report_error("Reboot after remove partition failed.");
            return false;
        }
        // The table is read and judged anew after the reboot. The emptied partition should now
        // show content id 0, which find_suitable_partition prefers and which needs no removal, so
        // the next round ends the loop.
        enumerate_partitions(partitions);
    }
    report_error("Problem with existing partitions.");
    return false;
}

// Leaves the headset with the new pack alone: the other pack is erased, the new one mounted, and
// only after the reboot is the language set and the pack read back.
bool DaskelDFU::finishLanguagePack(const PartitionInfo& chosen, uint16_t version)
{
    std::vector<PartitionInfo> partitions;
    enumerate_partitions(partitions);
    if (partitions.empty()) {
        report_error("Enumerate partitions after file transfer failed.");
        return false;
    }
    // find_partition_to_erase
    const auto other = std::find_if(partitions.begin(), partitions.end(), [&](const PartitionInfo& p) {
        // The partition just written is told apart by its index, whatever content id it reports
        // now. With three partitions, one for firmware and one just written, at most one other
        // pack can remain, so the first match is enough.
        return p.content_id != 0 && p.content_id != kFirmwareContent && p.index != chosen.index;
    });
    if (other != partitions.end() && host_command->removePartition(other->content_id) != 0) {
        report_error("Failed to erase other language partition.");
        return false;
    }
    IWPCommands* commands = wirepath();
    // The version given here is the one check_language_pack expects to read back after the reboot.
    if (!commands || commands->mountPartitionX(chosen.partition_id, component.languageId, version) != 0) {
        report_error("Failed to mount new language partition.");
        return false;
    }
    // Starts at 1 so that a failed query counts as ready, the same rule as before the transfer.
    uint32_t ready = 1;
    if (host_command->getOTADFUReady(&ready) == 0 && ready == 0) {
        report_error("OTA DFU ready command reports device not ready. Quit without rebooting device.");
        return false;
    }
    if (!reboot_device_with_single_lock(kRebootMode)) {
        report_error("Language upgrade reboot failed.");
        return false;
    }
    if (host_command->setLanguage(component.languageId) != 0) {
        report_error("Unable to set the language.");
        return false;
    }
    if (!check_language_pack(version)) {
        report_error("The headset does not hold the new language pack after the reboot.");
        return false;
    }
    return true;
}

bool DaskelDFU::finishFirmware()
{
    if (!reboot_device_with_single_lock(kUpgradeMode)) {
        report_error("Firmware upgrade reboot failed.");
        return false;
    }
    uint16_t language = 0;
    uint16_t languageVersion = 0;
    // A headset without a language pack is no failure: the first half is then false and no
    // language is set.
    if (get_language_and_version(language, languageVersion) && host_command->setLanguage(language) != 0) {
        report_error("Unable to set the language.");
        return false;
    }
    if (!check_firmware_version()) {
        report_error("The headset does not run the new firmware after the reboot.");
        return false;
    }
    return true;
}

bool DaskelDFU::check_firmware_version()
{
    DASKEL_TRACE("check_firmware_version");
    // The query is passed as a function because it may have to run again, on the headset that has
    // come back.
    const VersionReadBack read =
        read_after_restart(kReturnLookPause, [this] { return firmware_read(query_device_version(3)); });
    return runs_archive_firmware(read, "check_firmware_version");
}

bool DaskelDFU::check_language_pack(uint16_t version)
{
    DASKEL_TRACE("check_language_pack");
    uint16_t language = 0;
    uint16_t held = 0;
    // Takes the first pack in the table, which is the new one because finishLanguagePack has
    // erased the other. An unreadable table also ends here, as if there were no pack.
    if (!get_language_and_version(language, held)) {
        log("No language pack found on the device.", "check_language_pack");
        return false;
    }
    log("Language pack on the device: " + hex(language) + " version " + hex(held), "check_language_pack");
    return language == component.languageId && held == version;
}

// Hands back either exactly kPartitionCount records or an empty list, so callers need to test only
// for empty.
void DaskelDFU::enumerate_partitions(std::vector<PartitionInfo>& partitions)
{
    DASKEL_TRACE("enumerate_partitions");
    partitions.clear();
    IWPCommands* commands = wirepath();
    for (uint16_t index = 0; commands; ++index) {
        PartitionInfo record;
        record.index = index;
        takeExchangeEnd();
        // The headset is not asked for a count: indexes are tried until one is refused. If 0, 1
        // and 2 answer and 3 fails, the table has three partitions and the failure is its normal
        // end.
        if (commands->getPartitionInfoX(record.index, &record.content_id, &record.version, &record.partition_id) != 0) {
            // A headset that left has no odd partition table: it is lost.
            if (leftBeforeAnswering("partition query", "enumerate_partitions")) {
                partitions.clear();
                return;
            }
            break;
        }
        record.needs_removal = false;
        partitions.push_back(record);
        // A fourth record already settles that the table is unusable; stopping here also bounds
        // the loop for a device that answers every index.
        if (partitions.size() > kPartitionCount)
            break; // too many already: the list is dropped below
    }
    // Both too few and too many records end here.
    if (partitions.size() != kPartitionCount) {
        logError("Less than 3 partitions found on device. This is not expected.", "enumerate_partitions");
        partitions.clear();
    }
}

bool DaskelDFU::find_suitable_partition(const std::vector<PartitionInfo>& partitions, PartitionInfo& chosen)
{
    DASKEL_TRACE("find_suitable_partition");
    // Copies the first match in table order into chosen and notes whether it must be emptied
    // first; chosen stays untouched when nothing matches.
    const auto pick = [&](auto predicate, bool removal) {
        const auto found = std::find_if(partitions.begin(), partitions.end(), predicate);
        if (found == partitions.end())
            return false;
        chosen = *found;
        chosen.needs_removal = removal;
        return true;
    };
    // Firmware goes only into the partition already marked as firmware and replaces its content
    // without a removal.
    if (isFirmware(component)) {
        if (pick([](const PartitionInfo& p) { return p.content_id == kFirmwareContent; }, false))
            return true;
        log("Could not find suitable partition for the ZIR update.", "find_suitable_partition");
        return false;
    }
    const uint16_t language = component.languageId;
    // In order of preference: an empty partition, a pack of another language, then a pack of the
    // same language. For language 0x407 and contents 0x8002, 0x407, 0x40C, the first test fails
    // and the second picks 0x40C with removal; after the reboot that partition reads 0 and is
    // taken as it is.
    if (pick([](const PartitionInfo& p) { return p.content_id == 0; }, false) ||
        pick([&](const PartitionInfo& p) { return p.content_id != kFirmwareContent && p.content_id != language; },
             true) ||
        pick([](const PartitionInfo& p) { return p.content_id != kFirmwareContent; }, true))
        return true;
    log("Could not find suitable partition for the language update.", "find_suitable_partition");
    return false;
}

bool DaskelDFU::reboot_device_with_single_lock(uint8_t mode)
{
    DASKEL_TRACE("reboot_device_with_single_lock");
    std::ostringstream text;
    text << "Reboot mode: " << modeName(mode) << "(0x" << std::hex << int(mode) << ")";
    log(text.str(), "reboot_device_with_single_lock");
    const auto started = steadyNow();
    // The lock is an aid only: its result is not checked, and reboot_device alone decides what is
    // returned.
    if (IWPCommands* commands = wirepath())
        commands->setSingleRemoteLockX(true);
    const bool ok = reboot_device(mode);
    // The interface is fetched again because the one used before the reboot belonged to the device
    // that left.
    if (ok)
        if (IWPCommands* commands = wirepath())
            commands->setSingleRemoteLockX(false);
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(steadyNow() - started).count();
    log("Time taken to reboot device: " + std::to_string(taken) + " ms", "reboot_device_with_single_lock");
    return ok;
}

bool DaskelDFU::reboot_device(uint8_t mode)
{
    DASKEL_TRACE("reboot_device");
    std::wstring serial;
    {
        std::lock_guard<std::mutex> lock(device_mutex);
        serial = serial_number;
    }
    // An unknown serial number does not stop the reboot; it only makes the comparison at the end
    // meaningless.
    if (serial.empty())
        log("Could not get serial number from device.", "reboot_device");
    IWPCommands* commands = wirepath();
    uint16_t state = 0;
    if (!commands || commands->getDevicePowerStateX(mode, &state) != 0) {
        log("Could not get device power state.", "reboot_device");
        return false;
    }
    log("Before reboot, device serial number is: " + toUtf8(serial), "reboot_device");
    // The wait is announced and both events are cleared before the command goes out. Cleared
    // afterwards, they could lose the notice of a headset that leaves at once, and the wait below
    // would run out.
    await_return();
    device_removed.Reset();
    device_added.Reset();
    // Only logged, since the removal wait below decides whether the headset really went down.
    if (commands->setDevicePowerStateX(mode) != 0)
        log("Could not set device power state.", "reboot_device");
    // In milliseconds: the state read above counts as seconds, with 100 added. A state of 20 gives
    // 120000 ms. The limit applies once to leaving and again, from then on, to coming back, so
    // both waits together may take 240 s.
    const int64_t limit = (int64_t(state) + 100) * 1000;
    if (!device_removed.WaitFor(limit)) {
        end_return_wait();
        log("Device did not disconnect.", "reboot_device");
        return false;
    }
    // The commands pointer came from the device dropped here and is not used past this point.
    cleanup_device();
    // Talked to only once its arrival is announced, as another object than
    // the one that left (which may have come while the worker still held it).
    return_deadline = steadyNow() + std::chrono::milliseconds(limit);
    if (take_returned_device(limit).empty()) {
        log("Device did not reconnect.", "reboot_device");
        return false;
    }
    if (!prepare_device()) {
        log("Unable to attach to device after reboot.", "reboot_device");
        return false;
    }
    const std::wstring now = currentDevice().getSerialNumber();
    log("After reboot, device serial number is: " + toUtf8(now), "reboot_device");
    // Not a failure: the reboot still counts as done, and the checks that follow talk to the
    // device that came back.
    if (now != serial)
        log("Device with a different serial number appeared after reset.", "reboot_device");
    return true;
}

// Both outputs stay as they were when it returns false, so callers set them to 0 first. False
// means either no pack or an unreadable table.
bool DaskelDFU::get_language_and_version(uint16_t& language, uint16_t& version)
{
    DASKEL_TRACE("get_language_and_version");
    std::vector<PartitionInfo> partitions;
    enumerate_partitions(partitions);
    for (const PartitionInfo& p : partitions) {
        if (p.content_id != 0 && p.content_id != kFirmwareContent) {
            language = p.content_id;
            version = p.version;
            return true;
        }
    }
    return false;
}

void DaskelDFU::FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t language, std::string)
{
    DASKEL_TRACE("FilterDFUComponents");
    const char* fn = "FilterDFUComponents";
    log("Component count (before): " + std::to_string(components.size()), fn);
    // Without a reachable headset the list stays complete. The test for an empty list comes first,
    // because front() is used further down.
    if (components.empty() || !get_device() || !prepare_device())
        return;

    bool full = true;
    uint8_t a = 0;
    uint16_t b = 0;
    uint16_t stack = 0;
    // The short file serves only a headset whose stack version equals that of the first component.
    // A different or unreadable version leaves full set.
    if (IWPCommands* commands = wirepath(); commands && commands->getStackVersionX(&a, &b, &stack) == 0)
        full = components.front().ArdentVersion != stack;
    log(std::string("Version to remove: ") + (full ? "short" : "full"), fn);
    // Drops the kind that was not chosen: with full set, the "short" firmware files go; otherwise
    // every firmware file that is not "short" goes.
    std::erase_if(components, [full](const DFUComponent& c) {
        return c.type == "bt" && c.transport == "wpftp" && (c.DFUFileType == "short") == full;
    });

    uint16_t deviceLanguage = 0;
    uint16_t deviceLanguageVersion = 0;
    uint16_t selected = kFallbackLanguage;
    if (get_language_and_version(deviceLanguage, deviceLanguageVersion))
        selected = deviceLanguage;
    // A language asked for overrides that of the headset. If the list has nothing for the result,
    // the fallback is used, not the headset's language: with 0x407 on the headset and 0x40C asked
    // for but absent, 0x409 is selected.
    if (language != 0 && language != kNoLanguageAsked)
        selected = language;
    if (std::none_of(components.begin(), components.end(),
                     [selected](const DFUComponent& c) { return c.languageId == selected; }))
        selected = kFallbackLanguage;
    log("Selected language =  " + hex(selected), fn);
    std::erase_if(components, [selected](const DFUComponent& c) { return c.type == "lang" && c.languageId != selected; });

    const DFUComponent pack = get_language_component(components);
    // deviceLanguage stays 0 when the headset has no pack, and selected is never 0, so a missing
    // pack is never taken for an installed one.
    if (!pack.type.empty() && deviceLanguage == selected) {
        const auto packVersion = parseHex16(pack.version);
        // The same pack in the same version is already there, so it is dropped. A version text
        // that cannot be parsed keeps the pack in the list.
        if (packVersion && *packVersion == deviceLanguageVersion)
            std::erase_if(components, [](const DFUComponent& c) { return c.type == "lang"; });
    }

    // An unknown device version matches nothing: no component is dropped for it.
    const std::optional<uint16_t> deviceVersion = query_device_version(3);
    log("Device version: " + (deviceVersion ? hex(*deviceVersion) : std::string("unknown")), fn);
    const DFUComponent firmware = get_firmware_component(components);
    if (!firmware.type.empty()) {
        log("Rules file version: " + hex(get_component_version(firmware)), fn);
        const auto firmwareVersion = parseHex16(firmware.version);
        // Equal versions drop all "bt" components, whatever their transport; if either version is
        // unknown they stay.
        if (deviceVersion && firmwareVersion && *deviceVersion == *firmwareVersion)
            std::erase_if(components, [](const DFUComponent& c) { return c.type == "bt"; });
    }
    log("Component count (after): " + std::to_string(components.size()), fn);
}

} // namespace flashmanager::drivers

using flashmanager::drivers::DaskelDFU;
// Stands outside the namespaces, so the using declaration above has to supply the bare class name.
KRV_REGISTER_DFU_DRIVER(DaskelDFU)
