/*
 * Plays the chip's side of a firmware download and keeps what it was sent for reading back. plug
 * puts a device model on the bus with this object as its responder. onReport then records each
 * report 3 command, asks takeFault whether a fault governs it, changes flash and state, and
 * answers through ack. A restart resets nothing here: the flash lasts until the next initialize
 * that is carried out, and fault occurrences are counted from construction.
 */
#include "sim/ad05/ad05_device.h"

#include <algorithm>

namespace sim::ad05 {

namespace {

constexpr uint8_t kPipeReport = 3;
constexpr uint8_t kOtherReport = 4;
constexpr size_t kInputLength = 64;
constexpr uint8_t kInitialize = 0x58;
constexpr uint8_t kFinalize = 0x59;
constexpr uint8_t kData = 0x5A;
constexpr uint8_t kAbort = 0x5B;
constexpr uint8_t kAck = 0x5C;
constexpr uint8_t kDownloading = 5;
constexpr uint8_t kDone = 7;

// The lengths count the report id, but a HID Report Count leaves it out, hence the minus one: 64
// gives 63 one-byte fields.
std::vector<uint8_t> descriptor(uint8_t inputLength, uint8_t outputLength)
{
    return {
        0x06, 0xA0, 0xFF,                   // Usage Page (0xFFA0)
        0x09, 0x01,                         // Usage (1)
        0xA1, 0x01,                         // Collection (Application)
        0x15, 0x00, 0x26, 0xFF, 0x00,       //   Logical 0..255
        0x75, 0x08,                         //   Report Size (8)
        0x85, kPipeReport,                  //   Report ID (3)
        0x95, static_cast<uint8_t>(inputLength - 1), 0x09, 0x30, 0x81, 0x02, // Input
        0x95, static_cast<uint8_t>(outputLength - 1), 0x09, 0x30, 0x91, 0x02, // Output
        0x85, kOtherReport,                 //   Report ID (4)
        0x95, static_cast<uint8_t>(inputLength - 1), 0x09, 0x31, 0x81, 0x02, // usage 0x31, Input
        0xC0,                               // End Collection
    };
}

} // namespace

Ad05Device::Ad05Device(std::shared_ptr<Bus> bus, Ad05Options options) : bus_(std::move(bus)), options_(std::move(options))
{
}

DeviceConfig Ad05Device::config(const Ad05Options& options)
{
    DeviceConfig c;
    c.vendorId = 0x047F;
    c.productId = options.productId;
    c.product = L"AD05 headset";
    c.descriptor = descriptor(options.inputLength, options.outputLength);
    return c;
}

std::shared_ptr<DeviceModel> Ad05Device::plug()
{
    auto device = bus_->create(config(options_));
    // Set before the plug, so that the first report already finds its responder. shared_from_this
    // throws unless a shared_ptr owns this object.
    device->setResponder(shared_from_this());
    bus_->plug(device);
    return device;
}

// Built at 64 bytes so that byte 6 exists, then cut or zero-padded to the configured length, but
// not below the 3 bytes that end with the status. It reads state_, so onReport calls it under the
// mutex and after the state change: initialize is answered 03 5C 00 00 00 00 05.
std::vector<uint8_t> Ad05Device::ack(uint8_t status) const
{
    std::vector<uint8_t> report(kInputLength, 0);
    report[0] = kPipeReport;
    report[1] = kAck;
    report[2] = status;
    report[6] = state_;
    report.resize(std::max<size_t>(options_.inputLength, 3));
    return report;
}

// A retry first uses up the answers left of the active fault and is then not counted as an
// occurrence of 0x5C. With answers = 2 on a data report, that report and the first retry are
// faulted, and the second retry is looked up afresh.
const Fault* Ad05Device::takeFault(uint8_t command)
{
    if (command == kAck && active_ && activeLeft_ > 0) {
        --activeLeft_;
        return active_;
    }
    if (command != kAck)
        active_ = nullptr;
    const int nth = seen_[command]++;
    for (const Fault& fault : options_.faults)
        if (fault.command == command && fault.occurrence == nth) {
            // Points into options_.faults, which is const, so the pointer stays valid.
            active_ = &fault;
            activeLeft_ = fault.answers - 1;
            return &fault;
        }
    return nullptr;
}

void Ad05Device::onReport(DeviceModel& device, const WriteRecord& report)
{
    const auto& b = report.bytes;
    if (report.operation != Operation::Write || b.size() < 2 || b[0] != kPipeReport)
        return;
    std::vector<std::vector<uint8_t>> out;
    Reaction reaction = Reaction::Refuse;
    bool faulted = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An answer held back by a late fault goes out ahead of this report's own, whatever the
        // command, abort included.
        if (!heldAck_.empty())
            out.push_back(std::move(heldAck_));
        heldAck_.clear();
        commands_.push_back(b[1]);
        reports_.push_back(b);
        if (b[1] == kAbort) {
            ++aborts_;
            active_ = nullptr;
        } else if (b[1] == kInitialize || b[1] == kData || b[1] == kFinalize || b[1] == kAck) {
            const Fault* fault = takeFault(b[1]);
            faulted = fault && fault->reaction != Reaction::Refuse;
            if (faulted)
                reaction = fault->reaction;
            // A late answer is late only: the device did the work.
            const bool apply = !fault || reaction == Reaction::Late;
            if (apply && b[1] == kInitialize) {
                flash_.clear();
                finalized_ = false;
                state_ = kDownloading;
            } else if (apply && b[1] == kData) {
                // The count byte is capped by what arrived: in a 64-byte report, a count of 255
                // stores 61 bytes.
                const size_t n = b.size() >= 3 ? std::min<size_t>(b[2], b.size() - 3) : 0;
                flash_.insert(flash_.end(), b.begin() + 3, b.begin() + 3 + n);
            } else if (apply && b[1] == kFinalize) {
                finalized_ = true;
                state_ = kDone;
            }
            std::vector<uint8_t> answer;
            if (fault && fault->reaction == Reaction::Refuse)
                answer = ack(fault->status);
            else if (!fault && b[1] == kAck)
                answer = lastAck_.empty() ? ack(0) : lastAck_;
            else if (!fault)
                answer = ack(0);
            if (!answer.empty()) {
                // Refusals are remembered too, so a retry after the fault is used up repeats the
                // refusal. A silent fault stores nothing here, and a later retry gets the
                // acknowledgement from before it.
                lastAck_ = answer;
                if (options_.noise) {
                    std::vector<uint8_t> other = ack(0);
                    other[0] = kOtherReport;
                    out.push_back(other);
                    std::vector<uint8_t> notAck = ack(0);
                    notAck[1] = 0x5D;
                    out.push_back(notAck);
                }
                out.push_back(std::move(answer));
            } else if (faulted && reaction == Reaction::Late) {
                heldAck_ = ack(0);
                lastAck_ = heldAck_;
            }
        }
    }
    // Sent after the lock is released: mutex_ is not recursive, so a call back into this object
    // from here would deadlock.
    for (auto& input : out)
        device.pushInput(std::move(input));
    if (faulted && (reaction == Reaction::Unplug || reaction == Reaction::NeverReturn)) {
        Bus::Restart restart;
        restart.returns = reaction == Reaction::Unplug;
        bus_->restartLater(device, restart);
    }
}

std::vector<uint8_t> Ad05Device::flash() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_;
}

bool Ad05Device::finalized() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return finalized_;
}

std::vector<uint8_t> Ad05Device::commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<std::vector<uint8_t>> Ad05Device::reports() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

int Ad05Device::aborts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return aborts_;
}

} // namespace sim::ad05
