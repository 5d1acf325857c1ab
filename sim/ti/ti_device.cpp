/*
 * Simulates a headset that takes firmware update commands over HID and leaves all other traffic to
 * an inner NewerHeadset. onReport() picks out the commands, handle() advances the update state
 * under mutex_, and the reply is sent after the lock is released, altered by a configured fault. A
 * reset is answered first, and then restart() clears the state and schedules the return under a
 * possibly new identity. plug() must run before any report arrives because it creates the inner
 * headset.
 */
#include "sim/ti/ti_device.h"

#include <algorithm>
#include <thread>

namespace sim::ti {

namespace {

constexpr uint8_t kPipeReport = headset::report::kCommand; // usage 0x30
// Before the data come report id, command, sequence number, data length and a four-byte address.
constexpr size_t kDataOffset = 8;

enum : uint8_t { kEnterDfu = 0x91, kExitDfu = 0x92, kInitDfu = 0x94, kResetTI = 0x97, kWriteVerify = 0x99 };
enum : uint8_t {
    kAccepted = 0,
    kCompleted = 1,
    kInvalidCommand = 3,
    kInvalidLength = 5,
    kOutOfSequence = 6,
    kNotInDfu = 7,
    kVerifyFailed = 12,
    kAddressNotMatch = 13,
};

// Three bytes are needed for the command and sequence to be readable. The range is wider than the
// commands handled, and the rest are answered with kInvalidCommand.
bool isTiCommand(const std::vector<uint8_t>& b) { return b.size() >= 3 && b[0] == kPipeReport && b[1] >= 0x90 && b[1] <= 0x9E; }

} // namespace

TiDevice::TiDevice(std::shared_ptr<Bus> bus, TiSwitches switches) : bus_(std::move(bus)), sw_(std::move(switches))
{
    options_.outputReportLength = sw_.outputReportLength;
}

DeviceConfig TiDevice::config(uint16_t productId) const
{
    DeviceConfig c = headset::newerHeadsetConfig(id_, productId, options_);
    c.product = L"TI Headset";
    c.serial = L"TI000001";
    return c;
}

std::shared_ptr<DeviceModel> TiDevice::plug()
{
    auto device = bus_->create(config(sw_.pid));
    // Kept so that the config built for a restart carries the id the bus gave this device.
    id_ = device->id();
    headset_ = std::make_shared<headset::NewerHeadset>(device, options_);
    headset_->addParts({"headsetSettings"});
    auto state = headset_->state();
    state.battery = 3; // high: an update may start
    headset_->setState(state);
    if (sw_.versionSelector)
        headset_->headsetSettings().setComponentVersion(sw_.versionSelector, sw_.versionSelector, sw_.versionBefore, 0);
    // This object is the responder rather than the inner headset, so that update commands can be
    // caught before the rest is passed on.
    device->setResponder(shared_from_this());
    bus_->plug(device);
    return device;
}

std::optional<std::vector<uint8_t>> TiDevice::onGetFeature(DeviceModel& device, uint8_t reportId)
{
    return headset_->onGetFeature(device, reportId);
}

std::optional<std::vector<uint8_t>> TiDevice::onGetInputReport(DeviceModel& device, uint8_t reportId)
{
    return headset_->onGetInputReport(device, reportId);
}

uint8_t TiDevice::handle(const TiCommand& c, const std::vector<uint8_t>& b, bool& restart, bool corrupt)
{
    if (c.command == kExitDfu) {
        // Its sequence number is the device's new count.
        synced_ = true;
        sequence_ = c.sequence;
        dfuMode_ = false;
        initialised_ = false;
        return kAccepted;
    }
    // Nothing but kExitDfu is accepted until one has set the count. The cast makes the number
    // wrap, so 0x00 follows 0xFF. A wrong number leaves the count alone, while a command refused
    // further down has used its number up.
    if (!synced_ || c.sequence != static_cast<uint8_t>(sequence_ + 1))
        return kOutOfSequence;
    sequence_ = c.sequence;
    switch (c.command) {
    case kEnterDfu:
        dfuMode_ = true;
        return kCompleted;
    case kInitDfu:
        if (!dfuMode_)
            return kNotInDfu;
        initialised_ = true;
        image_.clear();
        return kAccepted;
    case kWriteVerify: {
        if (!initialised_)
            return kNotInDfu;
        const size_t n = b.size() > 3 ? b[3] : 0;
        // The length must be even, not zero and fully present: 56 data bytes need a report of at
        // least 64. Passing this also guarantees that the address bytes exist.
        if (n % 2 != 0 || n == 0 || b.size() < kDataOffset + n)
            return kInvalidLength;
        const uint32_t address = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
        // Blocks must follow each other without gap or overlap: after two blocks of 56 bytes only
        // address 112 fits.
        if (address != image_.size())
            return kAddressNotMatch;
        image_.insert(image_.end(), b.begin() + kDataOffset, b.begin() + kDataOffset + static_cast<std::ptrdiff_t>(n));
        if (corrupt) {
            // The damaged block stays in the image, so sending it again to the same address gets
            // kAddressNotMatch until kInitDfu clears the image.
            image_.back() ^= 0x5A;
            return kVerifyFailed;
        }
        return kCompleted;
    }
    case kResetTI:
        // Only a flag, because the answer has to go out before the device restarts.
        restart = true;
        return kAccepted;
    default:
        return kInvalidCommand;
    }
}

void TiDevice::onReport(DeviceModel& device, const WriteRecord& report)
{
    const auto& b = report.bytes;
    const bool output = report.operation == Operation::Write || report.operation == Operation::SetOutputReport;
    if (!output || !isTiCommand(b)) {
        headset_->onReport(device, report);
        return;
    }
    TiCommand c;
    c.command = b[1];
    c.sequence = b[2];
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted before this command is recorded, so it starts at 0: an occurrence of 2 hits the
    // third command of that kind.
    const int occurrence = static_cast<int>(std::count_if(
        commands_.begin(), commands_.end(), [&](const TiCommand& seen) { return seen.command == c.command; }));
    const TiFault& f = sw_.fault;
    const bool faulty = f.kind != TiFault::Kind::None && f.command == c.command && f.occurrence == occurrence;
    bool restart = false;
    c.response = handle(c, b, restart, faulty && f.kind == TiFault::Kind::CorruptReadBack);
    // The command has already taken effect by now; a refusal replaces the answer and cancels a
    // restart, but a refused write stays in the image.
    if (faulty && f.kind == TiFault::Kind::Refuse) {
        c.response = f.code;
        restart = false;
    }
    commands_.push_back(c);
    if (keepPackets_)
        packets_.push_back(b);
    const size_t inputLength = headset::report::kInputLength;
    // restart() locks this mutex again, and a late reply would otherwise block the accessors while
    // it sleeps.
    lock.unlock();

    if (faulty && f.kind == TiFault::Kind::Silent)
        return;
    if (faulty && f.kind == TiFault::Kind::Unplug) {
        if (auto self = bus_->find(device.id()))
            bus_->unplug(self);
        return;
    }
    if (faulty && f.kind == TiFault::Kind::Late)
        std::this_thread::sleep_for(std::chrono::milliseconds(f.lateMs));
    std::vector<uint8_t> reply(inputLength, 0);
    reply[0] = kPipeReport;
    reply[1] = c.command;
    // One behind, wrapping from 0x00 to 0xFF.
    reply[2] = faulty && f.kind == TiFault::Kind::StaleSequence ? static_cast<uint8_t>(c.sequence - 1) : c.sequence;
    reply[3] = c.response;
    if (faulty && f.kind == TiFault::Kind::Short)
        reply.resize(std::min(reply.size(), f.replyBytes));
    device.pushInput(std::move(reply));
    if (restart)
        this->restart(device);
}

void TiDevice::restart(DeviceModel& device)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++resets_;
        dfuMode_ = false;
        initialised_ = false;
        // After a restart the host has to send kExitDfu again to set the sequence number.
        synced_ = false;
    }
    // The restart leaves once the host has taken the answer (Bus::Restart).
    Bus::Restart r;
    r.returns = sw_.returnsAfterReset;
    // A pidAfterReset of 0 means the device returns with its old product id.
    const DeviceConfig next = config(sw_.pidAfterReset ? sw_.pidAfterReset : sw_.pid);
    auto headset = headset_;
    const uint8_t selector = sw_.versionSelector;
    const uint16_t version = sw_.versionAfter;
    // Runs later, so it captures copies and a shared pointer to the headset instead of this
    // object.
    r.beforeReturn = [next, headset, selector, version](DeviceModel& d) {
        d.setIdentity(next);
        if (selector)
            headset->headsetSettings().setComponentVersion(selector, selector, version, 0);
    };
    bus_->restartLater(device, r);
}

std::vector<TiCommand> TiDevice::commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<std::vector<uint8_t>> TiDevice::packets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

std::vector<uint8_t> TiDevice::image() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return image_;
}

bool TiDevice::dfuMode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dfuMode_;
}

unsigned TiDevice::resets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}

void TiDevice::setKeepPackets(bool keep)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Affects later commands only; packets already kept remain.
    keepPackets_ = keep;
}

} // namespace sim::ti
