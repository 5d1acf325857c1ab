/*
 * Simulates a device that restarts under a second identity to take a firmware image and then
 * restarts as its normal self. onReport drives it: a switch request in normal mode leads to the
 * download identity, where init, write and finish commands go through handle into flash_ and are
 * answered by an input report. One configured fault can replace or spoil the outcome of a chosen
 * command. mutex_ guards the mode, the flash and the logs, and is released before calls to the bus
 * or the model. LiskPeripheral wraps a headset model whose button can bring the adapter up for
 * download.
 */
#include "sim/lisk/lisk_device.h"

#include <algorithm>
#include <thread>

#include "sim/families/host_families_model.h"
#include "sim/headset/newer_headset.h"
#include "sim/headset/usage_table_headset.h"

namespace sim::lisk {

namespace {

using headset::ReportKind;
using headset::UsageRow;
using headset::UsageTable;

constexpr uint8_t kReportId = 0x61;
constexpr uint8_t kInit = 0x31, kWrite = 0x32, kFinish = 0x33;
constexpr uint8_t kOk = 0, kRefused = 1;
constexpr size_t kMaxData = 64;
constexpr uint32_t kMagic = 0xCAFEBABE;
constexpr uint8_t kHostDeviceReport = 0x40; // the peripheral's output: bit 0 of byte 1 is 0x3C

// The newer variant: page 0xFFA2 without report ids, 8 input bytes and one
// output byte with the CorruptDevice button (bit 0) and 7 bits of padding.
const std::vector<uint8_t> kCorruptUsageDescriptor = {
    0x06, 0xA2, 0xFF, 0x09, 0x01, 0xA1, 0x01,
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x08, 0x09, 0x10, 0x81, 0x02,
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01, 0x09, 0x98, 0x91, 0x02,
    0x75, 0x07, 0x95, 0x01, 0x91, 0x01,
    0xC0};

// Low byte first: 78 56 34 12 in hex gives 0x12345678. Callers check the length beforehand.
uint32_t u32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Adds the four bytes of the number: 0x01020304 gives 10.
uint32_t byteSum(uint32_t v) { return (v & 0xFF) + (v >> 8 & 0xFF) + (v >> 16 & 0xFF) + (v >> 24); }

} // namespace

// release_ is read from sw_, as the parameter has been moved from by then; sw_ must therefore be
// declared before release_.
LiskDevice::LiskDevice(std::shared_ptr<Bus> bus, LiskSwitches switches)
    : bus_(std::move(bus)), sw_(std::move(switches)), release_(sw_.release)
{
}

// Calls release(), which locks mutex_, so it must not be called with that lock held.
DeviceConfig LiskDevice::normalConfig() const
{
    DeviceConfig c = families::familyConfig("", sw_.normalPid, release(), families::liskUsageRows());
    if (sw_.corruptUsage)
        c.descriptor = kCorruptUsageDescriptor;
    c.product = L"Lisk";
    c.manufacturer = L"Korvane";
    c.serial = L"LISK0001";
    return c;
}

DeviceConfig LiskDevice::downloadConfig() const
{
    // The report id takes one byte of the length: an inputLength of 64 gives 63 values of 8 bits.
    const std::vector<UsageRow> rows = {
        {kReportId, ReportKind::Input, 0x62, false, 8, static_cast<uint8_t>(sw_.inputLength - 1), sw_.downloadPage},
        {kReportId, ReportKind::Output, 0x63, false, 8, static_cast<uint8_t>(sw_.outputLength - 1), sw_.downloadPage},
    };
    DeviceConfig c;
    c.vendorId = sw_.downloadVid;
    c.productId = sw_.downloadPid;
    c.product = L"Lisk download";
    c.manufacturer = L"Korvane";
    c.serial = L"LISK0001";
    c.descriptor = UsageTable(rows, sw_.downloadPage).descriptor();
    return c;
}

// shared_from_this requires that a shared_ptr already owns this device.
std::shared_ptr<DeviceModel> LiskDevice::create()
{
    auto model = bus_->create(normalConfig());
    model->setResponder(shared_from_this());
    model_ = model;
    return model;
}

std::shared_ptr<DeviceModel> LiskDevice::plug(bool downloadMode)
{
    auto model = create();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        downloadMode_ = downloadMode;
    }
    // The identity is replaced before the plug, so the host first meets the device in the mode
    // asked for.
    if (downloadMode)
        model->setIdentity(downloadConfig());
    bus_->plug(model);
    return model;
}

// Does nothing once the model is gone. The mode is set before the plug, so commands that follow it
// are handled as download commands.
void LiskDevice::comeUpForDownload()
{
    auto model = model_.lock();
    if (!model)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        downloadMode_ = true;
    }
    model->setIdentity(downloadConfig());
    bus_->plug(model);
}

void LiskDevice::restartAs(DeviceModel& device, DeviceConfig config, bool returns, int lateMs)
{
    Bus::Restart restart;
    restart.returns = returns;
    restart.returnAfter = std::chrono::milliseconds(lateMs);
    // The configuration is captured by value because the hook runs after this call has returned.
    restart.beforeReturn = [config](DeviceModel& d) { d.setIdentity(config); };
    bus_->restartLater(device, restart);
}

bool LiskDevice::switchRequested(const std::vector<uint8_t>& b) const
{
    if (b.size() >= 2 && b[0] == kReportId && b[1] == kSwitch)
        return true;
    // The CorruptDevice button: bit 0 of the report without id.
    return sw_.corruptUsage && b.size() >= 2 && b[0] == 0 && (b[1] & 1) != 0;
}

// Runs with mutex_ held by onReport. Conditions are tested before any state changes, so a command
// refused here leaves the flash and the counters as they were.
uint8_t LiskDevice::handle(const LiskCommand& c, const std::vector<uint8_t>& b, bool corrupt)
{
    switch (c.command) {
    case kInit:
        if (b.size() < 10)
            return kRefused;
        // Opens a new session: the range is inclusive at both ends, and whatever an earlier
        // session wrote is dropped.
        start_ = u32(b, 2);
        end_ = u32(b, 6);
        initialised_ = true;
        finished_ = false;
        records_ = received_ = byteSum_ = 0;
        flash_.clear();
        return kOk;
    case kWrite: {
        if (!initialised_ || b.size() < 8)
            return kRefused;
        const size_t n = b[3];
        const uint32_t address = u32(b, 4);
        // The sequence is the low byte of the record count, so record 256 carries 0 again. With a
        // range of 0x1000 to 0x103F, 32 bytes at 0x1020 end on 0x103F and pass; 33 are refused. A
        // write of no bytes skips the end test and still counts as a record.
        if (c.sequence != static_cast<uint8_t>(records_) || n > kMaxData || b.size() < 8 + n || address < start_ ||
            (n > 0 && address + n - 1 > end_))
            return kRefused;
        for (size_t i = 0; i < n; ++i) {
            // A corrupted write inverts its first byte but is still answered as taken. The sum
            // counts the inverted byte, so a finish carrying the sum of the bytes as sent is
            // refused.
            const uint8_t byte = static_cast<uint8_t>(b[8 + i] ^ (corrupt && i == 0 ? 0xFF : 0));
            flash_[address + static_cast<uint32_t>(i)] = byte;
            byteSum_ += byte;
        }
        received_ += static_cast<uint32_t>(n);
        ++records_;
        return kOk;
    }
    case kFinish: {
        // After three writes, numbered 0 to 2, the finish carries 3. Its 20 data bytes are the
        // five numbers read below, which end at byte 23.
        if (!initialised_ || b.size() < 24 || b[2] != static_cast<uint8_t>(records_) || b[3] != 20)
            return kRefused;
        const uint32_t magic = u32(b, 4), checksum = u32(b, 8), start = u32(b, 12), length = u32(b, 16),
                       sum = u32(b, 20);
        // The checksum adds the bytes of the other four numbers. The magic gives 832; with start
        // 0x1000 (16), length 300 (45) and sum 0x0203 (5) the result is 898.
        const uint32_t expected = byteSum(magic) + byteSum(start) + byteSum(length) + byteSum(sum);
        if (magic != kMagic || checksum != expected || start != start_ || length != received_ || sum != byteSum_)
            return kRefused;
        finished_ = true;
        // A replug in place of the restart starts the old firmware again.
        if (sw_.imageRelease && !sw_.missesRestart)
            release_ = *sw_.imageRelease;
        return kOk;
    }
    default:
        return kRefused;
    }
}

// A switch request gets no answer report; its visible effect is the restart. Reports that are no
// command of the current mode are dropped without being logged.
void LiskDevice::onReport(DeviceModel& device, const WriteRecord& report)
{
    const auto& b = report.bytes;
    // Over the interrupt or the control pipe alike.
    if ((report.operation != Operation::Write && report.operation != Operation::SetOutputReport) || b.empty())
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    const bool download = downloadMode_;
    LiskCommand c;
    if (!download) {
        if (!switchRequested(b))
            return;
        c.command = kSwitch;
    } else {
        if (b.size() < 3 || b[0] != kReportId || (b[1] != kInit && b[1] != kWrite && b[1] != kFinish))
            return;
        c.command = b[1];
        c.sequence = b[2];
        c.address = b.size() >= 8 ? u32(b, 4) : 0;
    }
    c.length = b.size();
    // Counted before this command is logged, so occurrence 0 is the first of its kind. Refused and
    // unanswered commands count as well.
    const int occurrence = static_cast<int>(std::count_if(
        commands_.begin(), commands_.end(), [&](const LiskCommand& seen) { return seen.command == c.command; }));
    commands_.push_back(c);
    reports_.push_back(b);
    const LiskFault& f = sw_.fault;
    const LiskFault::Kind fault =
        f.command == c.command && f.occurrence == occurrence ? f.kind : LiskFault::Kind::None;
    using Kind = LiskFault::Kind;

    if (!download) {
        ++switches_;
        if (fault == Kind::Refuse || fault == Kind::Silent)
            return;
        // Set before the restart is asked for, so the mode already matches the identity the device
        // returns with.
        downloadMode_ = true;
        lock.unlock();
        restartAs(device, downloadConfig(), fault != Kind::NeverReturn, fault == Kind::Late ? f.lateMs : 0);
        return;
    }
    // A device that leaves instead of answering has not taken the command.
    uint8_t status = fault == Kind::Unplug ? kRefused : handle(c, b, fault == Kind::Corrupt);
    if (fault == Kind::Refuse)
        status = kRefused;
    const bool restart = c.command == kFinish && status == kOk;
    if (restart)
        downloadMode_ = false;
    // normalConfig below locks mutex_ again through release(), and a late answer must not hold up
    // the getters while it sleeps.
    lock.unlock();

    if (fault == Kind::Silent)
        return;
    if (fault == Kind::Unplug) {
        if (auto self = bus_->find(device.id()))
            bus_->unplug(self);
        return;
    }
    if (fault == Kind::Late)
        std::this_thread::sleep_for(std::chrono::milliseconds(f.lateMs));
    std::vector<uint8_t> answer(sw_.inputLength, 0);
    answer[0] = kReportId;
    if (answer.size() > 1)
        answer[1] = c.command;
    if (answer.size() > 2)
        answer[2] = status;
    device.pushInput(std::move(answer));
    // The restart leaves once the host has taken the answer (Bus::Restart).
    if (restart)
        restartAs(device, normalConfig(), fault != Kind::NeverReturn, 0);
}

std::vector<LiskCommand> LiskDevice::commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<std::vector<uint8_t>> LiskDevice::reports() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

std::map<uint32_t, uint8_t> LiskDevice::flash() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_;
}

// Collects bytes until the first gap: with 0x100, 0x101 and 0x103 written, image(0x100) returns
// two. It is empty when nothing was written at `from`.
std::vector<uint8_t> LiskDevice::image(uint32_t from) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> bytes;
    for (auto it = flash_.find(from); it != flash_.end() && it->first == from + bytes.size(); ++it)
        bytes.push_back(it->second);
    return bytes;
}

bool LiskDevice::finished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

bool LiskDevice::downloadMode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return downloadMode_;
}

int LiskDevice::switches() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return switches_;
}

uint16_t LiskDevice::release() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return release_;
}

LiskPeripheral::LiskPeripheral(std::shared_ptr<LiskDevice> adapter, bool pressWorks)
    : adapter_(std::move(adapter)), pressWorks_(pressWorks)
{
}

std::shared_ptr<DeviceModel> LiskPeripheral::plug(const std::shared_ptr<Bus>& bus, uint16_t productId)
{
    auto model = bus->create(headset::newerHeadsetConfig("", productId));
    // Must exist before the model is plugged, since the handlers below use headset_ without a
    // check.
    headset_ = std::make_shared<headset::NewerHeadset>(model);
    headset::HeadsetState state = headset_->state();
    state.values[0x13] = 1;                                   // a peripheral of a host device
    state.values[0x3C] = adapter_->normalConfig().productId; // that host's product id
    headset_->setState(state);
    model->setResponder(shared_from_this());
    bus->plug(model);
    return model;
}

int LiskPeripheral::presses() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return presses_;
}

void LiskPeripheral::onReport(DeviceModel& device, const WriteRecord& report)
{
    // The wrapped headset sees each report first, so the button adds to its behaviour and replaces
    // none of it.
    headset_->onReport(device, report);
    const auto& b = report.bytes;
    if (report.operation == Operation::Write || report.operation == Operation::SetOutputReport) {
        if (b.size() >= 2 && b[0] == kHostDeviceReport && (b[1] & 1)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Counts presses that have no effect too. The lock ends before the adapter is
                // called, which takes its own.
                ++presses_;
            }
            // An adapter already in download mode is left alone, so a repeated press does not plug
            // it again.
            if (pressWorks_ && !adapter_->downloadMode())
                adapter_->comeUpForDownload();
        }
    }
}

std::optional<std::vector<uint8_t>> LiskPeripheral::onGetFeature(DeviceModel& device, uint8_t reportId)
{
    return headset_->onGetFeature(device, reportId);
}

std::optional<std::vector<uint8_t>> LiskPeripheral::onGetInputReport(DeviceModel& device, uint8_t reportId)
{
    return headset_->onGetInputReport(device, reportId);
}

} // namespace sim::lisk
