/*
 * Plays the device side of a firmware update over 41-byte HID reports. onReport() decodes and
 * records each command, lets handle() run it against the update state, applies the configured
 * fault, and then answers and restarts if needed. An update selects a target, initialises, writes
 * the image in order, has the MD5 checked and resets. mutex_ guards the state and the records, and
 * is released before the device or the bus is called.
 */
#include "sim/gantry/gantry_device.h"

#include <algorithm>
#include <thread>

namespace sim::gantry {

namespace {

constexpr uint8_t kReportId = 3;
constexpr size_t kReportSize = 41;
// The data area runs from byte 9 to the report's end: 9 + 32 = 41.
constexpr size_t kDataOffset = 9;
constexpr size_t kMaxData = 32;

constexpr uint8_t kOk = 1, kInvalidCommand = 3, kInvalidLength = 5, kOutOfSequence = 6, kNotInDfuMode = 7,
                  kUnevenByteCount = 11, kAddressMismatch = 13;

enum : uint8_t {
    kEnterDfu = 0x91,
    kExitDfu = 0x92,
    kInitDfu = 0x94,
    kResetDfu = 0x97,
    kWrite = 0x98,
    kGetInfo = 0x9D,
    kCheckMd5 = 0x9F,
    kSelectDcx = 0xA0,
    kSelectTm4c = 0xA1,
    kSelectFlash = 0xA2,
    kSelectEeprom = 0xA6,
};

// These commands are answered with a data length, a status and data; the others carry just a
// status, in byte 3.
bool isLong(uint8_t command) { return command == kWrite || command == kGetInfo; }

// Vendor collection: input report 3 (40 bytes), output report 3 (40 bytes).
const std::vector<uint8_t> kDescriptor = {
    0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01,
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x85, 0x03, 0x95, 0x28, 0x09, 0x10, 0x81, 0x02,
    0x85, 0x03, 0x95, 0x28, 0x09, 0x12, 0x91, 0x02,
    0xC0};

// The same with feature report 4: the firmware version (usage 0x09, two bytes).
const std::vector<uint8_t> kDescriptorWithVersion = {
    0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01,
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x85, 0x03, 0x95, 0x28, 0x09, 0x10, 0x81, 0x02,
    0x85, 0x03, 0x95, 0x28, 0x09, 0x12, 0x91, 0x02,
    0x85, 0x04, 0x95, 0x02, 0x09, 0x09, 0xB1, 0x02,
    0xC0};
constexpr uint8_t kVersionFeature = 4;

// The same on the newer host command's page 0xFFA2, as a wireless base (the audio value,
// the audio state and the wireless button of its tests), with input report
// 5: the base version (usage 0x84, 16 bits).
const std::vector<uint8_t> kDescriptorWithVersionReport = {
    0x06, 0xA2, 0xFF, 0x09, 0x01, 0xA1, 0x01,
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x85, 0x03, 0x95, 0x28, 0x09, 0x10, 0x81, 0x02,
    0x85, 0x03, 0x95, 0x28, 0x09, 0x12, 0x91, 0x02,
    0x95, 0x01, 0x85, 0x06, 0x09, 0x54, 0x91, 0x02,
    0x85, 0x07, 0x09, 0xA5, 0xB1, 0x02,
    0x85, 0x08, 0x25, 0x01, 0x75, 0x01, 0x09, 0xA0, 0x81, 0x02, 0x75, 0x07, 0x81, 0x03,
    0x27, 0xFF, 0xFF, 0x00, 0x00, 0x75, 0x10, 0x95, 0x01,
    0x85, 0x05, 0x09, 0x84, 0x81, 0x02,
    0xC0};

} // namespace

// release_ reads sw_ because the parameter has been moved from by then. Members are initialised in
// the order of their declaration, so sw_ has to be declared before release_.
GantryDevice::GantryDevice(std::shared_ptr<Bus> bus, GantrySwitches switches)
    : bus_(std::move(bus)), sw_(std::move(switches)), release_(sw_.release)
{
}

DeviceConfig GantryDevice::config(uint16_t productId, bool dfuMode, uint16_t release, const GantrySwitches& switches)
{
    DeviceConfig c;
    c.vendorId = 0x047F;
    c.productId = productId;
    c.version = release;
    c.product = dfuMode ? L"Gantry DFU" : L"Gantry base";
    c.manufacturer = L"Korvane";
    c.serial = L"GANTRY01";
    // DFU mode has the plain descriptor whatever the switches say. In operation the version
    // feature wins if both version switches are set.
    c.descriptor = dfuMode                          ? kDescriptor
                   : switches.firmwareVersionFeature ? kDescriptorWithVersion
                   : switches.versionReport          ? kDescriptorWithVersionReport
                                                     : kDescriptor;
    return c;
}

// shared_from_this() needs this object to be owned by a shared_ptr already. The responder is set
// before the plug, so the device can answer from its first report.
std::shared_ptr<DeviceModel> GantryDevice::plug(bool dfuMode)
{
    DeviceConfig identity;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dfuMode_ = dfuMode;
        identity = identityLocked();
    }
    auto device = bus_->create(identity);
    device->setResponder(shared_from_this());
    bus_->plug(device);
    return device;
}

// The caller holds mutex_. This reads release_ directly, since release() would lock the mutex a
// second time.
DeviceConfig GantryDevice::identityLocked() const
{
    return config(dfuMode_ ? sw_.dfuPid : sw_.normalPid, dfuMode_, release_, sw_);
}

std::optional<std::vector<uint8_t>> GantryDevice::onGetFeature(DeviceModel&, uint8_t reportId)
{
    if (!sw_.firmwareVersionFeature || reportId != kVersionFeature)
        return std::nullopt;
    const unsigned nibbles = release() << 4; // 0x0122: 0x12, 0x20 ("1.2.2")
    return std::vector<uint8_t>{kVersionFeature, static_cast<uint8_t>(nibbles >> 8), static_cast<uint8_t>(nibbles)};
}

// Runs with mutex_ held by onReport(). It only asks for a restart through restart and toDfu; the
// caller changes the mode, and toDfu counts only when restart is set.
uint8_t GantryDevice::handle(const GantryCommand& c, const std::vector<uint8_t>& packet, std::vector<uint8_t>& data,
                             bool& restart, bool& toDfu)
{
    // Numbered commands count on from "init DFU": 1, 2, ...
    if (c.command == kWrite || c.command == kCheckMd5 || c.command == kResetDfu) {
        // The cast makes the count wrap, so 0 follows 255. A packet with the wrong number leaves
        // sequence_ alone, and the expected number can still come.
        if (c.sequence != static_cast<uint8_t>(sequence_ + 1))
            return kOutOfSequence;
        // Stored before the command's own checks, so a write refused for its length or address has
        // still used up its number.
        sequence_ = c.sequence;
    }
    switch (c.command) {
    case kGetInfo:
        data = {static_cast<uint8_t>(dfuMode_ ? 1 : 0)};
        return kOk;
    case kEnterDfu:
        // A device already in DFU mode, or one with the switch off, answers OK and stays as it is.
        restart = !dfuMode_ && sw_.enterDfuWorks;
        toDfu = true;
        return kOk;
    case kExitDfu:
        if (!dfuMode_)
            return kNotInDfuMode;
        restart = sw_.exitDfuWorks;
        toDfu = false;
        return kOk;
    case kSelectDcx:
    case kSelectTm4c:
    case kSelectFlash:
    case kSelectEeprom:
        // The DCX takes its image only in DFU mode, the others only in operation.
        if ((c.command == kSelectDcx) != dfuMode_)
            return c.command == kSelectDcx ? kNotInDfuMode : kInvalidCommand;
        selected_ = c.command;
        // A new target needs its own init before it takes writes. The old image stays readable
        // until that init clears it.
        initialised_ = false;
        return kOk;
    case kInitDfu:
        if (!selected_)
            return kInvalidCommand;
        initialised_ = true;
        md5_ = false;
        sequence_ = 0;
        image_.clear();
        return kOk;
    case kWrite: {
        // Set ahead of the checks, so a refused write also answers with one data byte.
        data = {0};
        if (!initialised_)
            return kInvalidCommand;
        // This limit and the size check in onReport() keep the copy below inside the packet.
        if (c.length > kMaxData)
            return kInvalidLength;
        if (c.length % 2 != 0)
            return kUnevenByteCount;
        // The address has to equal the bytes taken so far, which leaves no gaps or overlaps. A
        // 70-byte image arrives as 32, 32 and 6 bytes at addresses 0, 32 and 64, with sequence
        // numbers 1 to 3; the MD5 check is then 4 and the reset 5.
        if (c.address != image_.size())
            return kAddressMismatch;
        image_.insert(image_.end(), packet.begin() + kDataOffset, packet.begin() + kDataOffset + c.length);
        return kOk;
    }
    case kCheckMd5:
        if (!initialised_)
            return kInvalidCommand;
        // Records that the check came; the digest itself is not compared.
        md5_ = true;
        return kOk;
    case kResetDfu:
        restart = true;
        toDfu = false;
        return kOk;
    default:
        return kInvalidCommand;
    }
}

void GantryDevice::onReport(DeviceModel& device, const WriteRecord& report)
{
    const auto& b = report.bytes;
    if (report.operation != Operation::Write || b.size() < kReportSize || b[0] != kReportId)
        return;
    GantryCommand c;
    c.command = b[1];
    c.sequence = b[2];
    // The address is big-endian: 00 00 01 20 is 288.
    c.address = uint32_t(b[3]) << 24 | uint32_t(b[4]) << 16 | uint32_t(b[5]) << 8 | b[6];
    c.length = b[7];
    std::unique_lock<std::mutex> lock(mutex_);
    c.dfuMode = dfuMode_;
    // Counted before this command is added, so a fault's occurrence 0 means the first command of
    // its kind. Refused ones count too.
    const int occurrence = static_cast<int>(
        std::count_if(commands_.begin(), commands_.end(), [&](const GantryCommand& seen) { return seen.command == c.command; }));
    commands_.push_back(c);
    packets_.push_back(b);

    const GantryFault& f = sw_.fault;
    const bool faulty = f.kind != GantryFault::Kind::None && f.command == c.command && f.occurrence == occurrence;
    std::vector<uint8_t> data;
    bool restart = false, toDfu = false;
    // Runs for faulty commands as well, so a write answered with a Refuse fault may already have
    // added its bytes to the image.
    uint8_t status = handle(c, b, data, restart, toDfu);
    if (faulty && f.kind == GantryFault::Kind::Refuse) {
        status = f.status;
        restart = false;
    }
    // Replaces only the data; the status stays that of handle().
    if (faulty && f.kind == GantryFault::Kind::CorruptInfo)
        data = {f.status};
    std::optional<DeviceConfig> next;
    if (restart) {
        dfuMode_ = toDfu;
        // The reset starts the image whose MD5 was checked; a replug in its
        // place (a missed reset) starts the old firmware again.
        if (c.command == kResetDfu && md5_ && sw_.imageRelease && !sw_.missesReset)
            release_ = *sw_.imageRelease;
        // Taken after the mode and release have changed, because product id, version and
        // descriptor follow from them.
        next = identityLocked();
    }
    lock.unlock();
    // Shown from its next plug on, however it comes back: by the restart, or
    // plugged in again after an unplug cut the restart short or came in place
    // of the answer.
    if (next)
        device.setIdentityAtNextPlug(*next);

    // Neither answer nor restart follows, though the new identity above is already set for the
    // next plug.
    if (faulty && f.kind == GantryFault::Kind::Silent)
        return;
    if (faulty && f.kind == GantryFault::Kind::Unplug) {
        if (auto self = bus_->find(device.id()))
            bus_->unplug(self);
        return;
    }
    // Sleeps without the lock, so the getters still work meanwhile; the answer and any restart
    // come after it.
    if (faulty && f.kind == GantryFault::Kind::Late)
        std::this_thread::sleep_for(std::chrono::milliseconds(f.lateMs));

    std::vector<uint8_t> reply(kReportSize, 0);
    reply[0] = kReportId;
    reply[1] = c.command;
    reply[2] = c.sequence;
    if (isLong(c.command)) {
        // For a get-info in DFU mode, bytes 7, 8 and 9 are 1, 1 and 1: length, status OK and mode.
        // In operation byte 9 is 0.
        reply[7] = static_cast<uint8_t>(data.size());
        reply[8] = status;
        std::copy(data.begin(), data.end(), reply.begin() + kDataOffset);
    } else {
        reply[3] = status;
    }
    device.pushInput(std::move(reply));
    // The restart leaves once the host has taken the answer (Bus::Restart).
    if (restart) {
        Bus::Restart away;
        // Only a reset can leave the device away for good; entering or leaving DFU mode brings it
        // back.
        away.returns = c.command != kResetDfu || sw_.returnsAfterReset;
        bus_->restartLater(device, away);
    }
}

// The getters return copies made under the lock, so a test can read them while reports are still
// coming in.
std::vector<GantryCommand> GantryDevice::commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

// Has the same order and length as commands(), so one index fits both.
std::vector<std::vector<uint8_t>> GantryDevice::packets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

std::vector<uint8_t> GantryDevice::image() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return image_;
}

std::optional<uint8_t> GantryDevice::selected() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return selected_;
}

bool GantryDevice::md5Checked() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return md5_;
}

// Changes as soon as the command is handled, before the restart has taken place on the bus.
bool GantryDevice::dfuMode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dfuMode_;
}

uint16_t GantryDevice::release() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return release_;
}

} // namespace sim::gantry
