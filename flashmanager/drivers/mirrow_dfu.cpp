/*
 * Updates a Mirrow device over USB in one pass: it asks the running device to enter its
 * bootloader, streams the firmware file record by record, and waits for the device to return under
 * its normal product id. Start runs the steps in that order. They share no open connection: each
 * step that talks to the device makes its own Loader, which closes when the step returns, because
 * the device changes its identity between them. Failing to switch or to find the bootloader is
 * only logged; the download, the return and the version check decide the result.
 */
#include "flashmanager/drivers/mirrow_dfu.h"

#include <sstream>

#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/host_version_read.h"
#include "flashmanager/drivers/mirrow_loader.h"
#include "flashmanager/drivers/mirrow_protocol.h"
#include "flashmanager/drivers/start_barrier.h"
#include "flashmanager/drivers/time_seam.h"

namespace flashmanager::drivers {

MirrowDFU::MirrowDFU(DFUComponent component, DFUConfiguration configuration, std::string folder)
    : DFUBase(std::move(component), std::move(configuration), std::move(folder))
{
    // The tests compare these traces with the calls, whole and in order, so a renamed, dropped or
    // moved one fails them.
    DriverTrace trace("MirrowDFU::MirrowDFU");
}

MirrowDFU::~MirrowDFU() { DriverTrace trace("MirrowDFU::~MirrowDFU"); }

bool MirrowDFU::Start()
{
    DriverTrace trace("MirrowDFU::Start");
    // Each failing step reports its own error and returns at once, so an update that fails in
    // these steps gives one error.
    return runStartSteps(*this, "MirrowDFU::Start", [this] {
        if (!validate_firmware_file(get_file_path())) {
            report_error("Unable to validate the firmware file.");
            return false;
        }
        // Not fatal, because a device already in its bootloader cannot be opened by its normal id
        // and can still be updated. For a busy device, which stays in normal mode, the failure
        // comes later, when update_device cannot open the bootloader.
        if (!corrupt_device())
            logDriverInfo("Unable to toggle the Mirrow device to bootloader mode.", "MirrowDFU::Start");
        // Not fatal either: a bootloader that opened but never signalled ready may still take the
        // records.
        if (!find_corrupt_device())
            logDriverInfo("Unable to find the Mirrow device in bootloader mode.", "MirrowDFU::Start");
        report_status(FWU_STATUS_STARTED, "Starting device firmware update.");
        if (!update_device()) {
            report_error("Unable to update the Mirrow device.");
            return false;
        }
        if (!find_updated_device()) {
            report_error("Unable to find the updated Mirrow device.");
            return false;
        }
        // Has to follow find_updated_device, since it asks the device back in normal mode for its
        // version.
        if (!check_release_number()) {
            report_error("The device does not run the new firmware after the update.");
            return false;
        }
        report_status(FWU_STATUS_COMPLETED, "Firmware update succeeded.");
        return true;
    });
}

// Opens the device by its normal product id, logs its version and requests the switch. True means
// only that the request was made; whether the device restarted is for find_corrupt_device to find
// out.
bool MirrowDFU::corrupt_device()
{
    DriverTrace trace("MirrowDFU::corrupt_device");
    Loader loader(component.pid);
    if (!loader.IsOkay()) {
        logDriverInfo("Unable to attach to the Mirrow device.", "MirrowDFU::corrupt_device");
        return false;
    }
    logDriverInfo("Mirrow firmware version: " + loader.GetVersion(), "MirrowDFU::corrupt_device");
    // A true state means busy, and the device is then left in normal mode.
    if (loader.CheckDeviceState()) {
        logDriverInfo("The Mirrow device is busy.", "MirrowDFU::corrupt_device");
        return false;
    }
    loader.EnableBootloader();
    return true;
}

// Looks for the bootloader's ids once a second, up to 15 times, then does the ready handshake.
// Only a failure to open leads to another attempt.
bool MirrowDFU::find_corrupt_device()
{
    DriverTrace trace("MirrowDFU::find_corrupt_device");
    const char* const function = "MirrowDFU::find_corrupt_device";
    for (int attempt = 0; attempt < kFindCorruptAttempts; ++attempt) {
        logDriverInfo("Attempt number: " + std::to_string(attempt), function);
        // Sleeps before the first look too, which gives the device time to leave normal mode and
        // restart.
        sleepMs(kFindCorruptSleepMs);
        Loader loader(configuration.corrupt.vid, configuration.corrupt.pid);
        if (!loader.IsOkay()) {
            logDriverInfo("Unable to open Mirrow device in bootstrapper mode.", function);
            continue;
        }
        for (int tries = 0; tries < kReadyTries; ++tries) {
            const auto ready = loader.CheckForDeviceReady();
            // The handshake needs both halves: the device's ready byte 0xF1, then our answer sent.
            // A missing or different byte, or a failed send, uses up one of the five tries.
            if (ready && *ready == 0xF1 && loader.SendHostReady()) {
                logDriverInfo("Mirrow device is ready for firmware update.", function);
                return true;
            }
        }
        // The device is there but did not complete the handshake, so searching again is pointless.
        // Start logs the false result and goes on to the download.
        logDriverInfo("Mirrow device may or may not be ready.", function);
        return false;
    }
    logDriverInfo("Unable to find the corrupt Mirrow device", function);
    return false;
}

// Works in lockstep: one record is written and its answer read before the next is taken. The first
// failed write, missing answer or error status ends the download.
bool MirrowDFU::update_device()
{
    DriverTrace trace("MirrowDFU::update_device");
    const char* const function = "MirrowDFU::update_device";
    Loader loader(configuration.corrupt.vid, configuration.corrupt.pid);
    if (!loader.IsOkay()) {
        logDriverInfo("Unable to open Mirrow device in bootstrapper mode.", function);
        return false;
    }
    const std::string path = get_file_path();
    Firmware firmware(path);
    if (!firmware.IsOpen()) {
        logDriverInfo("Unable to open Mirrow firmware file: " + path, function);
        return false;
    }
    const uint64_t total = firmware.GetFileSize();
    uint64_t sent = 0;
    std::vector<uint8_t> record;
    // A length of zero ends the loop. The lengths add up to the position in the file, which the
    // progress and the log message below rely on.
    while (const size_t length = firmware.GetNextRecord(record)) {
        if (!loader.WriteRecord(record)) {
            logDriverInfo("Unable to write Mirrow firmware record.", function);
            return false;
        }
        const auto status = loader.GetRecordResponse();
        // No answer at all is a failure here, unlike the kStatusNoReply status below, which lets
        // the download go on.
        if (!status) {
            std::ostringstream text;
            text << "Mirrow record at byte " << sent << " not answered within " << UsbHid::kReadTimeoutMs << " ms.";
            logDriverInfo(text, function);
            return false;
        }
        if (*status != 0 && *status != mirrow::kStatusNoReply) {
            logDriverInfo(std::string("Mirrow read record response error: ") + mirrow::recordStatusText(*status),
                          function);
            return false;
        }
        sent += length;
        // Widened to 64 bits before the multiplication by 100. For a file of 112 bytes in records
        // of 6, 6 and 100 this reports 5, 10 and 100.
        report_progress(static_cast<unsigned>(sent * 100 / total), "Writing", DFU_PHASE_TRANSFER);
    }
    const auto update = loader.GetUpdateResponse();
    // A missing verdict counts as success, as do 0 and 4, since the later steps still check that
    // the device returns and what it runs. Any other verdict, such as 3 for a low battery, fails
    // the update.
    if (!update || *update == 0 || *update == 4)
        return true;
    logDriverInfo(std::string("Mirrow update error: ") + mirrow::updateStatusText(*update), function);
    return false;
}

// Waits for the normal product id to open again, with 15 looks 5 seconds apart, so at least 75
// seconds before it gives up. The version is only logged here; check_release_number judges it.
bool MirrowDFU::find_updated_device()
{
    DriverTrace trace("MirrowDFU::find_updated_device");
    const char* const function = "MirrowDFU::find_updated_device";
    for (int attempt = 0; attempt < kFindUpdatedAttempts; ++attempt) {
        logDriverInfo("Attempt number: " + std::to_string(attempt), function);
        sleepMs(kFindUpdatedSleepMs);
        Loader loader(component.pid);
        if (loader.IsOkay()) {
            logDriverInfo("firmware version: " + loader.GetVersion(), function);
            return true;
        }
        logDriverInfo("Unable to open updated Mirrow device.", function);
    }
    return false;
}

// Only the device back in normal mode decides against the download, by
// naming another version than the archive's: one that missed its restart
// into the new image and was plugged again runs the old one. It is asked as
// the update manager asks before an update, through the object the device
// manager hands out once it has attached the returned device (none that
// left is handed out), looked up each second while the wait lasts.
bool MirrowDFU::check_release_number()
{
    DriverTrace trace("MirrowDFU::check_release_number");
    // 15 times 1000 ms, so 15 seconds from now for the device manager to list the returned device.
    // This comes on top of the time find_updated_device took.
    const auto deadline = steadyNow() + std::chrono::milliseconds(kFindUpdatedAttempts * kFindAttachedSleepMs);
    return deviceRunsArchiveVersion(readHostVersionWithinWait(deadline, std::chrono::milliseconds(kFindAttachedSleepMs),
                                                              device_manager, Loader::kNormalVendor, component.pid,
                                                              Device(), DFU_VERSION_USB, component.version),
                                    "MirrowDFU::check_release_number");
}

} // namespace flashmanager::drivers

// Stands outside the namespace; the using declaration in the header makes the plain class name
// visible here.
KRV_REGISTER_DFU_DRIVER(MirrowDFU)
