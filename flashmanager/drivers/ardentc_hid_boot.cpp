/*
 * Carries out a firmware update of a HID device from the first checks to the final version check.
 * Start runs the sequence: it switches a normal device to its corrupt ids or takes one already
 * there, has the library write the image, resets the device, waits for its return, runs an
 * on-device copy when one is required and compares the running version. Steps answer true or
 * false, and a false ends the update. They share sent_away and returned, which tell the old device
 * object from the one that came back, and copy_done, which onReportData sets while perform_copy
 * waits.
 */
#include "flashmanager/drivers/ardentc_hid_boot.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <utility>

#include "flashmanager/client/device_utility.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/host_version_read.h"
#include "flashmanager/drivers/report_subscription.h"
#include "flashmanager/drivers/start_barrier.h"
#include "flashmanager/drivers/time_seam.h"
#include "krvdevicecore/idevice_usage.h"
#include "platform/text/text_convert.h"

namespace flashmanager {

using drivers::DriverTrace;
using drivers::logDriverInfo;
using drivers::sleepMs;
using drivers::steadyNow;

namespace {

constexpr const char* kStart = "ArdentcHidBoot::Start";
constexpr uint16_t kVendorId = 0x047F;
constexpr uint16_t kVendorPage = 0xFFA2;
constexpr uint16_t kUsageCopyDone = 0x95;    // input
constexpr uint16_t kUsageCopyError = 0x96;   // feature
constexpr uint16_t kUsageSwitchToDfu = 0x97; // output; as feature: copy required
constexpr uint16_t kUsageStartCopy = 0x9A;   // output
constexpr uint16_t kUsageReset = 0x9B;       // output
constexpr int kReportInput = 0;
constexpr int kReportOutput = 1;
constexpr int kReportFeature = 2;
constexpr uint32_t kMinimumBatteryLife = 120;
constexpr auto kDeviceDeadline = std::chrono::minutes(5);
// Measured from the start of wait_for_updated_device; until it has passed, a device listed under
// the corrupt ids is not taken as a failure.
constexpr auto kCorruptGrace = std::chrono::seconds(10);
// Counts rounds of one second, both while waiting for a copy and when no copy is needed, and is
// also the divisor in ramp_progress. Changing it alters the waiting time and the slope of the
// progress together.
constexpr uint32_t kCopyRounds = 40;

// Logs the devices present on the chip maker's DFU interface class; false when there are none.
bool logStuckDevices(const char* function)
{
    const auto paths = DeviceUtility::ardent_get_all_paths();
    if (paths.empty())
        return false;
    logDriverInfo(std::string("Device(s) stuck in Ardent DFU mode:"), function);
    for (const auto& path : paths)
        logDriverInfo("Path:" + platform::text::wideToUtf8(path), function);
    return true;
}

} // namespace

// The library is loaded during construction, but a failure is not reported until Start asks
// loaded().
ArdentcHidBoot::ArdentcHidBoot(DFUComponent component, DFUConfiguration configuration, std::string folder)
    : DFUBase(std::move(component), std::move(configuration), std::move(folder)), api_(new ArdentcHidApi())
{
    DriverTrace trace("ArdentcHidBoot::ArdentcHidBoot");
}

ArdentcHidBoot::~ArdentcHidBoot()
{
    DriverTrace trace("ArdentcHidBoot::~ArdentcHidBoot");
}

bool ArdentcHidBoot::Start()
{
    DriverTrace trace(kStart);
    return drivers::runStartSteps(*this, kStart, [this] {
        // Reports the text and yields false in one expression, so a step can end the sequence with
        // a single return.
        auto fail = [this](const char* text) {
            report_error(text);
            return false;
        };
        if (!api_->loaded())
            return fail("Ardent HID API is not loaded.");
        if (!validate_firmware_file(get_file_path()))
            return fail("The requested firmware file was not found or is invalid.");
        // Refusing here also gives wait_for_device a clean baseline: a device it later finds in
        // this mode must have entered it during the update.
        if (logStuckDevices(kStart))
            return fail("One or more Ardent devices already stuck in DFU mode.");

        // A device already listed under the corrupt ids skips the battery check and the switch,
        // and goes straight to the write. Both branches meet again at perform_update, which
        // connects by the corrupt ids either way.
        if (find_device(configuration.corrupt.vid, configuration.corrupt.pid)) {
            vid = configuration.corrupt.vid;
            pid = configuration.corrupt.pid;
            report_status(FWU_STATUS_STARTED, "Firmware update of corrupted device started.");
        } else {
            vid = kVendorId;
            pid = component.pid;
            report_status(FWU_STATUS_STARTED, "Firmware update of normal device started.");
            // No fail() here, because bring_into_dfu_mode has already reported its own specific
            // error.
            if (!bring_into_dfu_mode())
                return false;
        }

        if (!perform_update())
            return fail("Unable to update the device.");
        if (!wait_for_update())
            return fail("DFU upgrade failed while writing to the device.");
        sleepMs(2000);
        // The reset goes through the connection that perform_update opened, so disconnect has to
        // come after it.
        if (api_->reset() != 0) {
            log_library_error(kStart);
            return fail("Unable to reset the device.");
        }
        sleepMs(2000);
        if (api_->disconnect() != 0) {
            log_library_error(kStart);
            return fail("Unable to disconnect from the device.");
        }
        if (!wait_for_updated_device())
            return fail("Device failed to be restored after DFU.");
        const bool processed = post_process();
        // is_copy_required may need this object during post_process, so it is released only now,
        // and before the result is judged so that a failure releases it too.
        returned = Device();
        if (!processed)
            return fail("Could not perform post DFU load processing.");
        // This must run before check_release_number, as it also sets the deadline which that check
        // uses.
        const Device restored = wait_for_device_manager();
        if (restored.empty())
            return fail("Could not get device after restoring.");
        if (!check_release_number(restored))
            return fail("The device does not run the new firmware after the update.");
        sleepMs(2000);
        report_status(FWU_STATUS_COMPLETED, "Firmware update succeeded.");
        return true;
    });
}

// Checks the normal device, sends it the switch command and waits until it is listed under the
// corrupt ids. Each failure reports its own error before returning false.
bool ArdentcHidBoot::bring_into_dfu_mode()
{
    Device normal = device_manager.getDevice(kVendorId, component.pid);
    if (normal.empty()) {
        report_error("Unable to connect to the device.");
        return false;
    }
    HostCommand command = normal.getHostCommand();
    if (command.get() == nullptr) {
        report_error("Unable to get the device's host command.");
        return false;
    }
    if (!check_battery(command)) {
        report_error("Device battery level is inadequate for DFU.");
        return false;
    }
    // Both failures after this point call WPEnable(true) to undo it, so a new early return added
    // below needs the same call.
    command.WPEnable(false);
    sleepMs(1000);
    if (!corrupt_device(normal)) {
        command.WPEnable(true);
        report_error("Failed to switch to driverless DFU mode.");
        return false;
    }
    // Recorded once the switch command has been written, so that wait_for_updated_device can later
    // tell this stale object from the device that returns.
    sent_away = normal;
    if (!wait_for_device(configuration.corrupt.vid, configuration.corrupt.pid)) {
        command.WPEnable(true);
        report_error("Corrupted device did not appear.");
        return false;
    }
    return true;
}

void ArdentcHidBoot::log_library_error(const char* function)
{
    // The library may hand back null, and building a std::string from a null pointer is undefined,
    // hence the empty text in its place.
    const char* text = api_->get_last_error();
    logDriverInfo(std::string("Ardent HID API reports: ") + (text ? text : ""), function);
}

// Looks at the listed HID paths and not at the device manager, so true means only that the ids are
// present; the manager may not have attached the device yet. It stops at the first match and does
// not tell two devices with the same ids apart.
bool ArdentcHidBoot::find_device(uint16_t vendorId, uint16_t productId)
{
    DriverTrace trace("ArdentcHidBoot::find_device");
    for (const auto& path : DeviceUtility::hid_get_all_paths()) {
        const auto ids = DeviceUtility::get_vid_and_pid(path);
        if (ids.first == vendorId && ids.second == productId)
            return true;
    }
    return false;
}

// Tries up to three times to read the battery and judges the first answer that succeeds. A battery
// that cannot be read does not block the update: after three failed reads the result is true.
bool ArdentcHidBoot::check_battery(HostCommand command)
{
    DriverTrace trace("ArdentcHidBoot::check_battery");
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint32_t level = 0;
        uint32_t life = 0;
        uint32_t charging = 0;
        if (command.getBatteryInfo(&level, &life, &charging) == 0) {
            logDriverInfo("Battery life: " + std::to_string(life), "ArdentcHidBoot::check_battery");
            // Only life decides; level and charging are fetched because the call fills them. A
            // life of 120 passes and 119 is refused.
            return life >= kMinimumBatteryLife;
        }
    }
    logDriverInfo(std::string("Unable to obtain battery life."), "ArdentcHidBoot::check_battery");
    return true;
}

// Shared by the switch, copy and reset commands, which differ only in the usage. True means the
// report was written, not that the device acted on it, so callers watch for the effect separately:
// the corrupt ids appearing, copy_done being set, or the device coming back.
bool ArdentcHidBoot::write_output(Device device, uint16_t usage)
{
    if (device.empty())
        return false;
    DeviceAttributes attributes = device.getDeviceAttributes();
    if (attributes.get() == nullptr)
        return false;
    DeviceUsage output = attributes.GetDeviceUsage(kReportOutput);
    if (output.empty())
        return false;
    output.AddUsage(kVendorPage, usage, 1);
    output.SetUsage();
    return output.WriteReport();
}

bool ArdentcHidBoot::corrupt_device(Device device)
{
    DriverTrace trace("ArdentcHidBoot::corrupt_device");
    return write_output(std::move(device), kUsageSwitchToDfu);
}

// Polls about once a second for up to five minutes. The listing is checked before the first sleep,
// so a device already present is found at once.
bool ArdentcHidBoot::wait_for_device(uint16_t vendorId, uint16_t productId)
{
    DriverTrace trace("ArdentcHidBoot::wait_for_device");
    const auto deadline = steadyNow() + kDeviceDeadline;
    for (;;) {
        if (find_device(vendorId, productId))
            return true;
        sleepMs(1000);
        // A device showing up in the chip maker's DFU mode ends the wait early, since Start had
        // made sure there was none before the switch.
        if (logStuckDevices("ArdentcHidBoot::wait_for_device"))
            return false;
        if (steadyNow() > deadline) {
            logDriverInfo(std::string("Ran out of time waiting for the device to appear."),
                          "ArdentcHidBoot::wait_for_device");
            return false;
        }
    }
}

bool ArdentcHidBoot::perform_update()
{
    constexpr const char* kFunction = "ArdentcHidBoot::perform_update";
    DriverTrace trace(kFunction);
    // The result is ignored on purpose of order: this only clears a connection that may be left
    // open, and having none must not stop the update.
    api_->disconnect();
    sleepMs(100);
    if (api_->connect(configuration.corrupt.vid, configuration.corrupt.pid, 0, 0) != 0) {
        log_library_error(kFunction);
        return false;
    }
    // Zero here is not yet success; wait_for_update still has to follow the progress to its end
    // and ask for the final result.
    if (api_->upgrade(get_file_path().c_str()) != 0) {
        log_library_error(kFunction);
        return false;
    }
    return true;
}

// Polls the library every 100 ms until it reports 100 or more, and only then asks for the result,
// where zero means success.
bool ArdentcHidBoot::wait_for_update()
{
    DriverTrace trace("ArdentcHidBoot::wait_for_update");
    uint8_t progress = api_->get_progress();
    while (progress < 100) {
        sleepMs(100);
        // The write fills the first third of the overall bar: a library progress of 50 is shown as
        // 16, and 99 as 33. The last value stays in write_percentage as the starting point for
        // ramp_progress.
        write_percentage = progress / 3u;
        report_progress(write_percentage, "Writing", DFU_PHASE_TRANSFER);
        progress = api_->get_progress();
    }
    const int result = api_->get_result();
    logDriverInfo("Ardent HID API reports: " + std::to_string(result), "ArdentcHidBoot::wait_for_update");
    return result == 0;
}

// Used after the library's reset and again after the reset that ends a copy. Success puts the new
// object in returned, and each way out clears sent_away so that a later wait does not compare
// against an old device.
bool ArdentcHidBoot::wait_for_updated_device()
{
    DriverTrace trace("ArdentcHidBoot::wait_for_updated_device");
    const auto started = steadyNow();
    const auto deadline = started + kDeviceDeadline;
    for (;;) {
        // The device is back once the device manager hands it out, not merely
        // once the bus lists it: the manager attaches an arrival on its own
        // notifier thread a moment after the device is listed, and the steps
        // after this one (the copy-required read, the copy, the final lookup)
        // all ask the manager. A device listed but not attached yet is polled
        // like one not listed yet, until it attaches or the deadline passes;
        // answering at the first sight made the copy silently skipped, or the
        // update fail with "Could not get device after restoring.". Nor is
        // the object of the device sent away: the manager hands it out until
        // the device has left.
        if (find_device(kVendorId, component.pid)) {
            Device back = device_manager.getReturnedDevice(kVendorId, component.pid, sent_away);
            if (!back.empty()) {
                sent_away = Device();
                returned = std::move(back);
                return true;
            }
        }
        sleepMs(1000);
        // Just after the reset the corrupt listing may be a leftover, so it is ignored for ten
        // seconds. Seen later than that, it means the device did not come up normally, and the
        // wait ends without using up the five minutes.
        if (steadyNow() - started > kCorruptGrace &&
            find_device(configuration.corrupt.vid, configuration.corrupt.pid)) {
            moduleLog(2, "We found corrupted Ardent HID device while waiting for a regular one.",
                      "ArdentcHidBoot::wait_for_updated_device", drivers::kDriverLogger);
            sent_away = Device();
            return false;
        }
        if (steadyNow() > deadline) {
            sent_away = Device();
            return false;
        }
    }
}

Device ArdentcHidBoot::wait_for_device_manager()
{
    // After the reset that ends the copy the device may still be listed and
    // attached for a moment before it drops off and comes back: the device
    // manager then has it away, or not attached again yet, when asked. That
    // is no failure while the deadline lasts, so the manager is asked again
    // each second until it hands the device out.
    const auto deadline = steadyNow() + kDeviceDeadline;
    // Kept for check_release_number, so that finding the device and reading its version share one
    // five-minute allowance instead of getting one each.
    restore_deadline_ = deadline;
    for (;;) {
        Device device = device_manager.getDevice(kVendorId, component.pid);
        if (!device.empty())
            return device;
        if (steadyNow() > deadline)
            return Device();
        sleepMs(1000);
    }
}

// Only the device back in normal mode naming the archive's version shows the
// new image runs: one that missed the restart that starts it, and was
// plugged again, runs the old one. It is asked as the update manager asks
// before an update.
bool ArdentcHidBoot::check_release_number(Device restored)
{
    constexpr const char* kFunction = "ArdentcHidBoot::check_release_number";
    DriverTrace trace(kFunction);
    // A device that left before it answered is looked for again while the
    // wait for it lasts.
    bool first = true;
    // std::exchange returns the old flag and clears it, so the first look-up hands over the device
    // already found and later ones ask the manager for a current object.
    const auto lookUp = [&] {
        if (std::exchange(first, false))
            return restored;
        return device_manager.getDevice(kVendorId, component.pid);
    };
    const auto read = [&](Device back) {
        // The host command is taken from the device passed in each time; one kept from an earlier
        // look-up would belong to an object that may have left.
        HostCommand command = back.getHostCommand();
        return drivers::readHostVersion(DFU_VERSION_USB, command, device_manager, back, component.version);
    };
    return drivers::deviceRunsArchiveVersion(
        drivers::readBackWithinWait(restore_deadline_, std::chrono::milliseconds(1000), lookUp, read), kFunction);
}

// Spreads what the write left of the bar over the rounds. With write_percentage at 33, round 0
// gives 33, round 20 gives 33 + 67 * 20 / 40 = 66 and round 39 gives 98, so 100 is not reached
// here. Multiplying before dividing matters: in integers, round / 40 alone would be 0 for each
// round.
void ArdentcHidBoot::ramp_progress(uint32_t round)
{
    const uint32_t w = write_percentage;
    report_progress(w + (100 - w) * round / kCopyRounds, "Writing", DFU_PHASE_TRANSFER);
}

// Takes one of three ways: run the copy, check it, reset and wait for the device; fail because the
// device left before answering; or, with no copy required, let forty seconds pass while the
// progress climbs.
bool ArdentcHidBoot::post_process()
{
    DriverTrace trace("ArdentcHidBoot::post_process");
    constexpr const char* kFunction = "ArdentcHidBoot::post_process";
    // is_copy_required writes this flag only when its read fails, so a value from an earlier run
    // has to be cleared first.
    copy_check_lost = false;
    if (is_release_firmware() && is_copy_required()) {
        if (!perform_copy()) {
            logDriverInfo(std::string("Unable to perform DFU copy operation."), kFunction);
            return false;
        }
        // perform_copy only shows that the device signalled the end; the error value is read
        // separately, and before the reset.
        if (!is_copy_successful()) {
            logDriverInfo(std::string("DFU copy operation failed."), kFunction);
            return false;
        }
        if (!reset_device()) {
            logDriverInfo(std::string("Ardent reset operation failed."), kFunction);
            return false;
        }
        // wait_for_updated_device looks before it sleeps, so this pause gives the device time to
        // start dropping off.
        sleepMs(1000);
        if (!wait_for_updated_device()) {
            logDriverInfo(std::string("Device did not reappear after reset"), kFunction);
            return false;
        }
        return true;
    }
    // A false from is_copy_required can mean either that no copy is needed or that the device
    // never answered; this flag separates the two.
    if (copy_check_lost) {
        logDriverInfo(std::string("The device left before it told whether a DFU copy is required."), kFunction);
        return false;
    }
    for (uint32_t round = 0; round < kCopyRounds; ++round) {
        sleepMs(1000);
        ramp_progress(round);
    }
    return true;
}

// Reads one vendor usage from the feature report of the device the manager currently hands out.
// The output value is written only on success, so callers must check the return value before using
// it.
bool ArdentcHidBoot::read_feature_value(uint16_t usage, const char* label, uint32_t* value, const char* function,
                                        Device* asked)
{
    Device normal = device_manager.getDevice(kVendorId, component.pid);
    // Filled in before anything can fail, so that after a failed read the caller can still ask
    // whether this very device has left.
    if (asked)
        *asked = normal;
    if (normal.empty())
        return false;
    DeviceAttributes attributes = normal.getDeviceAttributes();
    if (attributes.get() == nullptr)
        return false;
    DeviceUsage feature = attributes.GetDeviceUsage(kReportFeature);
    if (feature.empty())
        return false;
    feature.AddUsage(kVendorPage, usage);
    // FindUsage below looks up the entry that these two calls fill, so both have to succeed first.
    if (!feature.ReadFeature() || !feature.GetUsage())
        return false;
    const UsageEntry* entry = feature.FindUsage(usage);
    if (entry == nullptr)
        return false;
    *value = entry->value;
    logDriverInfo(label + std::to_string(*value), function);
    return true;
}

bool ArdentcHidBoot::is_copy_required()
{
    constexpr const char* kFunction = "ArdentcHidBoot::is_copy_required";
    DriverTrace trace(kFunction);
    uint32_t value = 0;
    Device asked;
    if (read_feature_value(kUsageSwitchToDfu, "ArdentcDfuCopyRequired: ", &value, kFunction, &asked))
        return value != 0;
    // A device without the usage, or that refuses the read, needs no copy;
    // the device taken as back that has left since (the object read from,
    // or the one waited for when the manager handed out none) answered
    // nothing, which says nothing about the copy.
    const Device& subject = asked.empty() ? returned : asked;
    copy_check_lost = !subject.empty() && device_manager.hasLeft(subject);
    return false;
}

// True for any firmware, which leaves the choice in post_process to is_copy_required.
bool ArdentcHidBoot::is_release_firmware()
{
    DriverTrace trace("ArdentcHidBoot::is_release_firmware");
    return true;
}

// Starts the copy inside the device and waits for its finished report. True says the report came
// in time; whether the copy went well is for is_copy_successful to find out.
bool ArdentcHidBoot::perform_copy()
{
    DriverTrace trace("ArdentcHidBoot::perform_copy");
    constexpr const char* kFunction = "ArdentcHidBoot::perform_copy";
    Device normal = device_manager.getDevice(kVendorId, component.pid);
    if (normal.empty())
        return false;
    // The subscription ends when this operation returns.
    drivers::ReportSubscription subscription;
    // Listening starts before the command is sent, so a report that follows at once is not missed.
    // Being declared after normal, the subscription is also destroyed before it.
    subscription.begin(normal.getDeviceEvents(), this);

    DeviceAttributes attributes = normal.getDeviceAttributes();
    if (attributes.get() == nullptr || attributes.GetDeviceUsage(kReportOutput).empty())
        return false;
    // Clears a signal left by an earlier copy. It has to precede the command: done afterwards, it
    // could wipe out the report of a quick copy and leave wait_for_copy to time out.
    copy_done.Reset();
    logDriverInfo(std::string("Issue Ardent DFU copy command."), kFunction);
    if (!write_output(normal, kUsageStartCopy)) {
        logDriverInfo(std::string("Can not start internal copy."), kFunction);
        return false;
    }
    if (!wait_for_copy()) {
        logDriverInfo(std::string("Failure occurred while waiting for DFU copy operation to complete."), kFunction);
        return false;
    }
    return true;
}

// Waits in slices of a second so that the progress can move between them, returning as soon as
// onReportData sets the event. After forty empty rounds the copy counts as failed.
bool ArdentcHidBoot::wait_for_copy()
{
    DriverTrace trace("ArdentcHidBoot::wait_for_copy");
    for (uint32_t round = 0; round < kCopyRounds; ++round) {
        if (copy_done.WaitFor(1000))
            return true;
        ramp_progress(round);
    }
    logDriverInfo(std::string("Internal copy timed out."), "ArdentcHidBoot::wait_for_copy");
    return false;
}

bool ArdentcHidBoot::is_copy_successful()
{
    constexpr const char* kFunction = "ArdentcHidBoot::is_copy_successful";
    DriverTrace trace(kFunction);
    uint32_t value = 0;
    // An unreadable value counts as failure here, whereas in is_copy_required a device that
    // refuses the read is taken to need no copy.
    return read_feature_value(kUsageCopyError, "ArdentcDfuError: ", &value, kFunction) && value == 0;
}

bool ArdentcHidBoot::reset_device()
{
    DriverTrace trace("ArdentcHidBoot::reset_device");
    Device normal = device_manager.getDevice(kVendorId, component.pid);
    if (!write_output(normal, kUsageReset))
        return false;
    // Set only once the command is written, so that the following wait does not accept the object
    // of the device that is about to restart. write_output received a copy, so normal can still be
    // moved from.
    sent_away = std::move(normal);
    return true;
}

// Called with each report from the subscription made in perform_copy. The path leads back to the
// sending device, whose input usages are needed to decode the bytes.
void ArdentcHidBoot::onReportData(std::vector<uint8_t> report, std::wstring devicePath)
{
    DriverTrace trace("ArdentcHidBoot::onReportData");
    Device sender = device_manager.getDevice(devicePath);
    if (sender.empty())
        return;
    DeviceAttributes attributes = sender.getDeviceAttributes();
    if (attributes.get() == nullptr)
        return;
    DeviceUsage input = attributes.GetDeviceUsage(kReportInput);
    uint32_t value = 0;
    // Only a report that carries the copy-done usage with a nonzero value passes; other input
    // reports are dropped without waking wait_for_copy.
    if (input.empty() || input.GetData(kVendorPage, kUsageCopyDone, report, &value) != 0 || value == 0)
        return;
    moduleLog(4, "Received indication that Ardent HID firmware update has finished", "ArdentcHidBoot::onReportData",
              drivers::kDriverLogger);
    copy_done.Set();
}

// Keeps only the components of one language. A nonzero language argument wins, then the device's
// own language, then that of the first component. With language 0, an unreadable device and
// components in languages 9, 7 and 9, the two with 9 remain. If none matches, the list ends up
// empty.
void ArdentcHidBoot::FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t language,
                                         std::string /*version*/)
{
    DriverTrace trace("ArdentcHidBoot::FilterDFUComponents");
    if (components.empty())
        return;
    uint16_t wanted = 0;
    if (!get_device_language(&wanted))
        wanted = components.front().languageId;
    if (language != 0)
        wanted = language;
    // remove_if moves the kept components to the front in their original order, and erase cuts off
    // the rest. wanted is captured by value, so shifting the elements cannot affect it.
    components.erase(std::remove_if(components.begin(), components.end(),
                                    [wanted](const DFUComponent& c) { return c.languageId != wanted; }),
                     components.end());
}

} // namespace flashmanager

using flashmanager::ArdentcHidBoot;
KRV_REGISTER_DFU_DRIVER(ArdentcHidBoot)
