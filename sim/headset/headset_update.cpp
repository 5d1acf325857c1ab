/*
 * Plays a headset's part in a firmware update: it stores the file received, restarts into it, and
 * can leave the bus or fall silent at a chosen step. Each request enters through onRequest, where
 * stepOf turns it into a step name that is compared with the options. A closed file goes through
 * onClosed into the target partition, and either that close or a later onPowerState reads the
 * image's version and passes it to restart. Both leave and restart hand the bus a Bus::Restart
 * whose callback finishes the work. The shared state is guarded by mutex_, which is not recursive:
 * stepOf, leave and restart expect it held already.
 */
#include "sim/headset/headset_update.h"

#include "sim/bus.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace sim::headset {

namespace {

constexpr char kImageMagic[] = "KRVSIMFW";
constexpr char kPackMagic[] = "KRVSIMLP";
// The arrays above are nine bytes long with their terminating zero; only these eight are compared.
constexpr size_t kMagicLength = 8;
constexpr uint8_t kRebootMode = 2;
constexpr uint8_t kUpgradeMode = 4;
constexpr uint16_t kFirmwareContent = 0x8002;

// Device-management ids (packet type 1) and file-transfer codes (type 3).
constexpr uint16_t kPartitionInfo = 0x0E1C;
constexpr uint16_t kTargetPartition = 0x0E24;
constexpr uint16_t kMountPartition = 0x0E26;
constexpr uint16_t kPowerState = 0x0814;
constexpr uint16_t kLanguage = 0x0E1A;

std::wstring widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

} // namespace

// A null value or a missing key leaves the defaults in place, and unknown keys are ignored.
// awayFor and ignoresReboot have no key here, so only code that fills in UpdateOptions itself can
// set them.
UpdateOptions UpdateOptions::fromJson(const nlohmann::json& json)
{
    UpdateOptions options;
    if (json.is_null())
        return options;
    if (!json.is_object())
        throw std::invalid_argument("\"update\" is not an object");
    try {
        if (json.contains("rebootDelayMs"))
            options.rebootDelay = std::chrono::milliseconds(json.at("rebootDelayMs").get<uint32_t>());
        if (json.contains("returns"))
            options.returnsAfterReboot = json.at("returns").get<bool>();
        if (json.contains("serialAfterReboot"))
            options.serialAfterReboot = widen(json.at("serialAfterReboot").get<std::string>());
        if (json.contains("productIdAfterReboot"))
            options.productIdAfterReboot = json.at("productIdAfterReboot").get<uint16_t>();
        if (json.contains("restartsAfterClose"))
            options.restartsAfterClose = json.at("restartsAfterClose").get<bool>();
        if (json.contains("unplugAt"))
            options.unplugAt = json.at("unplugAt").get<std::string>();
        if (json.contains("returnsAfterUnplug"))
            options.returnsAfterUnplug = json.at("returnsAfterUnplug").get<bool>();
        if (json.contains("holdAt"))
            options.holdAt = json.at("holdAt").get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        // A value of the wrong type is turned into the same exception as a wrong "update", so
        // callers have one type to catch.
        throw std::invalid_argument(std::string("\"update\": ") + e.what());
    }
    return options;
}

std::optional<uint16_t> firmwareVersionWord(uint16_t release)
{
    uint16_t word = 0;
    // Takes the hexadecimal digits from the highest down: 0x0123 gives 0, 1, 12, then 123, while
    // 0x012A stops at its last digit with no word. The largest result, 9999, fits in 16 bits.
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned digit = (release >> shift) & 0xF;
        if (digit > 9)
            return std::nullopt;
        word = static_cast<uint16_t>(word * 10 + digit);
    }
    return word;
}

std::optional<uint16_t> simulatedImageVersion(const wirepath::Bytes& image)
{
    // The size must be tested first, since the comparison reads eight bytes and the return two
    // more. An image with 01 23 after the magic gives 0x0123.
    if (image.size() < kMagicLength + 2 || !std::equal(kImageMagic, kImageMagic + kMagicLength, image.begin()))
        return std::nullopt;
    return static_cast<uint16_t>(image[kMagicLength] << 8 | image[kMagicLength + 1]);
}

std::optional<uint16_t> simulatedPackLanguage(const wirepath::Bytes& pack)
{
    if (pack.size() < kMagicLength + 2 || !std::equal(kPackMagic, kPackMagic + kMagicLength, pack.begin()))
        return std::nullopt;
    return static_cast<uint16_t>(pack[kMagicLength] << 8 | pack[kMagicLength + 1]);
}

HeadsetUpdate::HeadsetUpdate(DeviceModel& owner, wirepath::DeviceManagementModel& management,
                             wirepath::FileStore& store)
    : owner_(owner), management_(management), store_(store)
{
}

void HeadsetUpdate::setOptions(UpdateOptions options)
{
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
    // New options also end the silence after an unplug. A hold in progress, the reports held and
    // the restart count carry on.
    leaving_ = false;
}

uint16_t HeadsetUpdate::runningVersion() const
{
    std::lock_guard lock(mutex_);
    // restart sets running_ at once, so this can name the new version while the bus still shows
    // the old release number.
    return running_.value_or(owner_.config().version);
}

unsigned HeadsetUpdate::restarts() const
{
    std::lock_guard lock(mutex_);
    return restarts_;
}

// Not a pure lookup: it counts blocks and notes that a file is open for writing, so it must be
// called exactly once per request.
std::optional<std::string> HeadsetUpdate::stepOf(const wirepath::SimMessage& request)
{
    wirepath::PayloadReader values(request.payload);
    const auto id = values.u16();
    if (!id)
        return std::nullopt;
    if (request.packetType == 3) {
        switch (*id) {
        case 0: return "openForRead";
        // The count starts again with each file, so "block:0" is the first block of the file now
        // open.
        case 1: blocks_ = 0; writing_ = true; return "open";
        case 6:
        case 9: return "block:" + std::to_string(blocks_++);
        case 7: return "checksum";
        case 2:
        case 10: return "close";
        default: return std::nullopt;
        }
    }
    if (request.packetType != 1)
        return std::nullopt;
    const bool command = request.messageType == wirepath::kPerformCommand;
    switch (*id) {
    case kPartitionInfo: return command ? "removePartition" : "partitionInfo";
    // The optional is spelled out because a string literal and std::nullopt have no common type
    // for the conditional.
    case kTargetPartition: return command ? std::optional<std::string>("setTarget") : std::nullopt;
    case kMountPartition: return "mount";
    case kPowerState: return command ? std::optional<std::string>("powerState") : std::nullopt;
    case kLanguage: return command ? std::nullopt : std::optional<std::string>("language");
    case kFirmwareVersion: return command ? std::nullopt : std::optional<std::string>("firmwareVersion");
    default: return std::nullopt;
    }
}

bool HeadsetUpdate::onRequest(const wirepath::SimMessage& request, std::vector<wirepath::SimMessage>& answers)
{
    std::lock_guard lock(mutex_);
    // A headset on its way off the bus answers nothing more, however long
    // the bus takes to see it go.
    if (leaving_)
        return true;
    // Comes after the leaving_ test, so requests sent to a headset that has left do not advance
    // the block count.
    const auto step = stepOf(request);
    // Without the test of step, a request with no name would equal an unset holdAt, as two empty
    // optionals do, and start a hold.
    if (step && options_.holdAt == step) {
        options_.holdAt.reset();
        holding_ = true;
    }
    if (!step || !options_.unplugAt || *options_.unplugAt != *step)
        return answerFirmwareVersion(request, answers);
    // Cleared so that a headset plugged back in gets past this step when the host tries again.
    options_.unplugAt.reset();
    leaving_ = true;
    leave();
    return true;
}

bool HeadsetUpdate::holdInput(const wirepath::Bytes& report)
{
    std::lock_guard lock(mutex_);
    if (!holding_)
        return false;
    held_.push_back(report);
    return true;
}

size_t HeadsetUpdate::heldInput() const
{
    std::lock_guard lock(mutex_);
    return held_.size();
}

std::vector<wirepath::Bytes> HeadsetUpdate::releaseHeld()
{
    std::lock_guard lock(mutex_);
    holding_ = false;
    return std::exchange(held_, {});
}

// The release number the bus shows is the running firmware's: an update
// that restarts the headset changes both at once.
bool HeadsetUpdate::answerFirmwareVersion(const wirepath::SimMessage& request, std::vector<wirepath::SimMessage>& answers)
{
    wirepath::PayloadReader values(request.payload);
    // A payload too short for an id yields an empty optional, which never equals the setting's id,
    // so such a request goes on.
    if (request.packetType != 1 || request.messageType != wirepath::kGetSetting || values.u16() != kFirmwareVersion)
        return false;
    wirepath::PayloadWriter payload;
    payload.u16(kFirmwareVersion);
    const auto word = firmwareVersionWord(owner_.config().version);
    if (word)
        payload.u16(0).u16(*word);
    answers.push_back(wirepath::deviceMessage(word ? wirepath::kSettingSuccess : wirepath::kSettingException,
                                              payload.data()));
    return true;
}

// Under mutex_: the headset leaves at once, and stays away unless plugged
// back in.
void HeadsetUpdate::leave()
{
    Bus* bus = owner_.bus();
    if (!bus)
        return;
    Bus::Restart away;
    away.returns = options_.returnsAfterUnplug;
    away.returnAfter = options_.rebootDelay;
    // Plugged back in: it answers again, with no file open.
    away.beforeReturn = [this](DeviceModel&) {
        // The caller of leave holds mutex_, so this must run only after that call is over. It also
        // uses this object, which must outlive the pending return.
        std::lock_guard lock(mutex_);
        leaving_ = false;
        writing_ = false;
    };
    bus->restartLater(owner_, std::move(away));
}

// Only the close of a file opened for writing stores it; closing a file
// opened for reading (as a check after the restart) changes nothing.
void HeadsetUpdate::onClosed(const std::string&, const wirepath::FileStore::File& file)
{
    {
        std::lock_guard lock(mutex_);
        if (!writing_)
            return;
        writing_ = false;
    }
    // Both tests count: with 100 bytes declared, a buffer of 100 of which only 60 were written is
    // still incomplete. Such a file is stored too, marked incomplete, but gives no version or
    // language.
    const bool complete = file.bytesWritten >= file.declaredSize && file.data.size() == file.declaredSize;
    management_.storeInTarget(file.data, complete);
    const auto version = complete ? simulatedImageVersion(file.data) : std::nullopt;
    const auto language = complete ? simulatedPackLanguage(file.data) : std::nullopt;
    std::lock_guard lock(mutex_);
    if (!options_.restartsAfterClose)
        return;
    // Left before the version and language are set, so the headset comes back as it was.
    if (options_.ignoresReboot) {
        restart(std::nullopt); // only the replug
        return;
    }
    if (version)
        management_.setContentVersion(kFirmwareContent, *version);
    if (language)
        management_.setLanguage(*language);
    restart(version);
}

void HeadsetUpdate::onPowerState(uint8_t mode)
{
    if (mode != kRebootMode && mode != kUpgradeMode)
        return;
    {
        std::lock_guard lock(mutex_);
        if (options_.ignoresReboot) {
            restart(std::nullopt); // only the replug
            return;
        }
    }
    std::optional<uint16_t> version;
    if (mode == kUpgradeMode) {
        // If several firmware partitions hold a complete image, the last one decides. With none,
        // the version stays empty and the headset restarts on what it ran.
        for (const auto& partition : management_.partitions())
            if (partition.content == kFirmwareContent)
                if (auto stored = management_.stored(partition.id); stored && stored->complete)
                    version = simulatedImageVersion(stored->image);
        if (version)
            management_.setContentVersion(kFirmwareContent, *version);
    }
    std::lock_guard lock(mutex_);
    restart(version);
}

// Under mutex_.
void HeadsetUpdate::restart(std::optional<uint16_t> newVersion)
{
    ++restarts_;
    if (newVersion) {
        running_ = newVersion;
        // Shown from the headset's next plug on, however it comes back: an
        // unplug that ends the restart must not leave its old release number
        // beside the new firmware it names over Wirepath.
        owner_.setVersionAtNextPlug(*newVersion);
    }
    // Without a bus the restart is still counted and the new version kept; only leaving and
    // returning are skipped.
    Bus* bus = owner_.bus();
    if (!bus)
        return;
    Bus::Restart restart;
    restart.leaveAfter = options_.rebootDelay;
    restart.returnAfter = options_.awayFor.value_or(options_.rebootDelay);
    restart.returns = options_.returnsAfterReboot;
    // Copied now, because the callback runs without mutex_ and the options may have been replaced
    // by then.
    const auto serial = options_.serialAfterReboot;
    const auto productId = options_.productIdAfterReboot;
    restart.beforeReturn = [serial, productId](DeviceModel& device) {
        if (productId)
            device.setProductId(*productId);
        if (serial) {
            // setStrings replaces all three strings, so the product and manufacturer are read back
            // and passed on unchanged.
            const DeviceConfig config = device.config();
            device.setStrings(config.product, config.manufacturer, serial);
        }
    };
    bus->restartLater(owner_, std::move(restart));
}

} // namespace sim::headset
