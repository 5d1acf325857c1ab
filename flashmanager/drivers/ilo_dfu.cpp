/*
 * Updates a headset over the Wirepath link: it sends one file, waits for the headset to drop off
 * and return by itself, then finalises by opening and closing a file on it. Start runs the steps
 * in a fixed order and stops at the first that fails. The removal and arrival events are reset
 * just before the transfer, so wait_for_reboot sees only this restart. FilterDFUComponents works
 * apart: it narrows a component list to one language and one kind of firmware file, then drops
 * what the headset already has, judging a pack by the same holdsPack as the check after the
 * restart.
 */
#include "flashmanager/drivers/ilo_dfu.h"

#include <algorithm>
#include <optional>

#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/start_barrier.h"
#include "flashmanager/drivers/time_seam.h"
#include "krvdevicecore/iwp_commands.h"

namespace flashmanager::drivers {

namespace {

const TransferStyle kIloStyle{"IloDFU", "", 400, true, true, false};

constexpr uint16_t kFallbackLanguage = 0x409;
constexpr int64_t kRebootWaitMs = 200000;
constexpr int kFindTries = 50;
constexpr int64_t kFindPauseMs = 5000;
constexpr int64_t kFinalizePauseMs = 90000;
constexpr int kOpenTries = 10;
constexpr int64_t kOpenPauseMs = 5000;

// What the filter takes for present, so no update is needed: the firmware
// when the headset names its version (as runs_archive_firmware judges it after
// the restart); a language pack when the headset names its version or speaks
// its language, which the check after the restart takes for done too.
bool runsFirmware(std::optional<uint16_t> deviceVersion, const DFUComponent& firmware)
{
    // An unknown version on either side gives false, so two unknown versions never count as equal.
    const std::optional<uint16_t> version = parseHex16(firmware.version);
    return deviceVersion && version && *deviceVersion == *version;
}

bool holdsPack(std::optional<uint16_t> deviceVersion, std::optional<uint16_t> deviceLanguage, const DFUComponent& pack,
               uint16_t selected)
{
    const std::optional<uint16_t> version = parseHex16(pack.version);
    // Either match is enough: with selected 0x409, a headset that speaks 0x409 holds the pack even
    // when its version is unknown or differs.
    return (deviceVersion && version && *deviceVersion == *version) || (deviceLanguage && *deviceLanguage == selected);
}

} // namespace

#define ILO_TRACE(operation) DriverTrace trace_("IloDFU::" operation)

IloDFU::IloDFU(DFUComponent component_, DFUConfiguration configuration_, std::string extract_folder_)
    : WirepathTransferDriver(kIloStyle, std::move(component_), std::move(configuration_), std::move(extract_folder_))
{
    ILO_TRACE("IloDFU");
}

IloDFU::~IloDFU()
{
    ILO_TRACE("~IloDFU");
    stopNotices();
}

// Called after each successful prepare_device here and on reattachment, so a newly prepared link
// gets the setting too. Without a link it does nothing and reports nothing.
void IloDFU::useMessageTypeZero()
{
    if (IWPCommands* commands = wirepath())
        commands->setFileTransferMessageType(0);
}

int IloDFU::versionKind() { return currentDevice().getParent().empty() ? 2 : 3; }

bool IloDFU::Start()
{
    ILO_TRACE("Start");
    return runStartSteps(*this, "IloDFU::Start", [this] { return startSteps(); });
}

bool IloDFU::startSteps()
{
    if (!get_device()) {
        report_error("Unable to find the device.");
        return false;
    }
    if (!prepare_device()) {
        report_error("Unable to connect to the device.");
        return false;
    }
    useMessageTypeZero();
    report_status(FWU_STATUS_STARTED, "Fennick firmware update started.");
    {
        // Fetched before the lock is taken, so device_mutex covers only the assignment.
        // wait_for_reboot compares this number with the returned headset's.
        const std::wstring serial = currentDevice().getSerialNumber();
        std::lock_guard<std::mutex> lock(device_mutex);
        serial_number = serial;
    }
    log("firmware version from file: " + std::to_string(get_component_version(component)), "Start");
    // Only an answered command that says not ready stops the update; without a link, or when the
    // command fails, ready is not consulted and the update goes on.
    bool ready = true;
    if (IWPCommands* commands = wirepath(); commands && commands->getOTADFUReadyX(&ready) == 0 && !ready) {
        report_error("OTA DFU ready command reports device not ready. Quit without loading file.");
        return false;
    }
    close_stale_handle(false);
    if (!read_firmware_file()) {
        report_error("Unable to read firmware file.");
        return false;
    }
    // Reset before the transfer: an old event would let wait_for_reboot pass too early, and a
    // reset after the transfer could wipe out the removal of a headset that restarts at once.
    device_added.Reset();
    device_removed.Reset();
    if (!transfer_firmware()) {
        report_error("File transfer to device failed.");
        return false;
    }
    if (!wait_for_reboot()) {
        report_error("Device did not reappear after file transfer.");
        return false;
    }
    std::optional<uint16_t> deviceVersion;
    const VersionReadBack versionRead =
        read_after_restart(std::chrono::milliseconds(kFindPauseMs), [this, &deviceVersion] {
            deviceVersion = query_device_version(versionKind());
            return firmware_read(deviceVersion);
        });
    // A headset that left may have set the version before it went, so that value must not count
    // for check_language_pack.
    if (versionRead.departed)
        deviceVersion.reset();
    log("Device version: " + hex(deviceVersion.value_or(0)), "Start");
    if (!finalize_transfer())
        return false;
    // The firmware and language checks each apply to one component type; any other type completes
    // once the finalising succeeded.
    if (component.type == "bt" && !check_firmware_version(versionRead)) {
        report_error("The headset does not run the new firmware after the reboot.");
        return false;
    }
    if (component.type == "lang" && !check_language_pack(deviceVersion)) {
        report_error("The headset does not hold the new language pack after the reboot.");
        return false;
    }
    report_status(FWU_STATUS_COMPLETED, "Fennick firmware update succeeded.");
    return true;
}

// Only the restarted headset naming the archive's firmware shows it runs it;
// one that cannot name it showed nothing.
bool IloDFU::check_firmware_version(const VersionReadBack& deviceVersion)
{
    ILO_TRACE("check_firmware_version");
    return runs_archive_firmware(deviceVersion, "check_firmware_version");
}

// The pack is the headset's once the restarted headset speaks its language
// (or names its version), as the filter judges a pack present. A headset
// that leaves before it names its language is asked again once it is back,
// while the wait for its return lasts.
bool IloDFU::check_language_pack(std::optional<uint16_t> deviceVersion)
{
    ILO_TRACE("check_language_pack");
    const VersionReadBack read = read_after_restart(std::chrono::milliseconds(kFindPauseMs), [&] {
        uint16_t language = 0;
        IWPCommands* commands = wirepath();
        const bool answered = commands && commands->getLanguageX(&language) == 0;
        VersionReadBack spoken;
        // Without an answer named stays empty, though a matching version alone can still set
        // archives below.
        if (answered)
            spoken.named = "language " + hex(language) + (deviceVersion ? ", version " + hex(*deviceVersion) : "");
        // The language is passed on only when answered, so the initial 0 is not compared with the
        // component's languageId.
        spoken.archives = holdsPack(deviceVersion, answered ? std::optional<uint16_t>(language) : std::nullopt,
                                    component, component.languageId);
        return spoken;
    });
    return deviceRunsArchiveVersion(read, qualified("check_language_pack").c_str());
}

void IloDFU::on_reattached() { useMessageTypeZero(); }

bool IloDFU::finalize_transfer()
{
    ILO_TRACE("finalize_transfer");
    sleepMs(kFinalizePauseMs);
    uint32_t handle = 0;
    if (!open_file_for_read("", handle)) {
        log("Opening file failed.", "finalize_transfer");
        report_error("Unable to finalize firmware transfer.");
        return false;
    }
    IWPCommands* commands = wirepath();
    if (!commands || commands->CloseFileX(handle) != 0) {
        log("Closing file failed.", "finalize_transfer");
        report_error("Unable to finalize firmware transfer.");
        return false;
    }
    return true;
}

// Makes up to 10 tries with 5 s after each failed one, about 50 s in all besides the calls. The
// size comes from firmware_image, so the file must have been read first.
bool IloDFU::open_file_for_read(const std::string& name, uint32_t& handle)
{
    ILO_TRACE("open_file_for_read");
    const auto size = static_cast<uint32_t>(firmware_image.size());
    for (int attempt = 0; attempt < kOpenTries; ++attempt) {
        IWPCommands* commands = wirepath();
        takeExchangeEnd();
        if (commands && commands->OpenFileForReadX(name.c_str(), 0, size, &handle) == 0)
            return true;
        // A headset that left ends the tries at once, without the close and the pause.
        if (leftBeforeAnswering("open", "open_file_for_read"))
            return false;
        const int result = commands ? commands->CloseFileX(handle) : 5;
        log("CloseFile returns: " + std::to_string(result), "open_file_for_read");
        log("Open file for read failed. Pausing for 5 seconds", "open_file_for_read");
        sleepMs(kOpenPauseMs);
    }
    return false;
}

bool IloDFU::wait_for_reboot()
{
    ILO_TRACE("wait_for_reboot");
    if (!device_removed.WaitFor(kRebootWaitMs)) {
        log("Device did not reboot.", "wait_for_reboot");
        return false;
    }
    cleanup_device();
    if (!device_added.WaitFor(kRebootWaitMs)) {
        log("Device did not reconnect.", "wait_for_reboot");
        return false;
    }
    // 50 tries of 5 s set the end of the wait 250 s after the arrival. The loop counts only its
    // pauses, so slow calls can carry it past this point.
    return_deadline = steadyNow() + std::chrono::milliseconds(kFindTries * kFindPauseMs);
    for (int attempt = 0; attempt < kFindTries; ++attempt) {
        // The pause comes before each look, so the first look is 5 s after the arrival event. A
        // device not found is looked for again, but one that cannot be prepared ends the wait.
        sleepMs(kFindPauseMs);
        if (!get_device())
            continue;
        if (!prepare_device()) {
            log("Unable to attach to device after reboot.", "wait_for_reboot");
            return false;
        }
        useMessageTypeZero();
        std::wstring before;
        {
            std::lock_guard<std::mutex> lock(device_mutex);
            before = serial_number;
        }
        const std::wstring now = currentDevice().getSerialNumber();
        log("After reboot, device serial number is: " + toUtf8(now), "wait_for_reboot");
        // A different serial number is only logged; the update carries on with that device.
        if (now != before)
            log("Device with a different serial number appeared after reset.", "wait_for_reboot");
        return true;
    }
    log("Unable to find device after reboot.", "wait_for_reboot");
    return false;
}

void IloDFU::FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t language, std::string)
{
    ILO_TRACE("FilterDFUComponents");
    const char* fn = "FilterDFUComponents";
    log("Component count (before): " + std::to_string(components.size()), fn);
    if (components.empty() || !get_device() || !prepare_device())
        return;
    useMessageTypeZero();

    uint16_t deviceLanguage = 0;
    uint16_t fallback = kFallbackLanguage;
    bool languageAnswered = false;
    if (IWPCommands* commands = wirepath(); commands && commands->getLanguageX(&deviceLanguage) == 0) {
        languageAnswered = true;
        fallback = deviceLanguage;
    }
    // The requested language wins, then the headset's own, then 0x409. If no component has the
    // result, 0x409 is used: request 0, headset 0x407 and components 0x409 and 0x40C select 0x409.
    uint16_t selected = language != 0 ? language : fallback;
    if (std::none_of(components.begin(), components.end(),
                     [selected](const DFUComponent& c) { return c.languageId == selected; }))
        selected = kFallbackLanguage;
    log("Selected language =  " + hex(selected), fn);
    std::erase_if(components, [selected](const DFUComponent& c) {
        return (c.type == "bt" || c.type == "lang") && c.languageId != selected;
    });

    // full chooses which bt files sent by wpftp go: true removes the short ones, false all others.
    // It becomes false only when the stack version was read and equals the first remaining
    // component's ArdentVersion.
    bool full = true;
    uint8_t a = 0;
    uint16_t b = 0;
    uint16_t stack = 0;
    if (IWPCommands* commands = wirepath();
        commands && !components.empty() && commands->getStackVersionX(&a, &b, &stack) == 0)
        full = components.front().ArdentVersion != stack;
    log(std::string("Version to remove: ") + (full ? "short" : "full"), fn);
    std::erase_if(components, [full](const DFUComponent& c) {
        return c.type == "bt" && c.transport == "wpftp" && (c.DFUFileType == "short") == full;
    });

    // An unknown device version matches nothing: no component is dropped for it.
    const std::optional<uint16_t> deviceVersion = query_device_version(versionKind());
    log("Device version: " + hex(deviceVersion.value_or(0)), fn);
    const DFUComponent firmware = get_firmware_component(components);
    log("Rules file version: " + hex(get_component_version(firmware)), fn);
    if (runsFirmware(deviceVersion, firmware))
        std::erase_if(components, [](const DFUComponent& c) { return c.type == "bt"; });
    const DFUComponent pack = get_language_component(components);
    log("Rules file version: " + hex(get_component_version(pack)), fn);
    const std::optional<uint16_t> spoken = languageAnswered ? std::optional<uint16_t>(deviceLanguage) : std::nullopt;
    // selected may be the fallback here: if 0x407 was asked for but 0x409 selected, a headset
    // speaking 0x409 has the lang entries dropped from the list.
    if (holdsPack(deviceVersion, spoken, pack, selected))
        std::erase_if(components, [](const DFUComponent& c) { return c.type == "lang"; });
    log("Component count (after): " + std::to_string(components.size()), fn);
}

} // namespace flashmanager::drivers

using flashmanager::drivers::IloDFU;
KRV_REGISTER_DFU_DRIVER(IloDFU)
