/*
 * Simulates a headset whose Bluetooth chip is updated by restarting between a normal and a DFU
 * identity. Normal mode handles the chip's own reports and forwards the rest to a newer-headset
 * model; DFU mode forwards to a DFU device. A full update runs from the switch command through
 * download and DFU reset back to normal mode, then through copy command and device reset if a copy
 * is required. The settings in sw_ make single steps fail, stall or unplug. mutex_ guards mode,
 * counters and release, and is let go before restartAs or the bus is called.
 */
#include "sim/ardentc/ardentc_headset.h"

namespace sim::ardentc {

namespace {

constexpr uint8_t kSwitchBit = 0x01; // 0x97
constexpr uint8_t kCopyBit = 0x02;   // 0x9A
constexpr uint8_t kResetBit = 0x04;  // 0x9B
constexpr uint8_t kDfuControlReport = 3;
constexpr uint8_t kDfuReset = 0xFF;

// The chip's reports, closing nothing: they go before the newer headset's
// final End Collection.
const std::vector<uint8_t> kChipReports = {
    0x06, 0xA2, 0xFF,                                     // usage page 0xFFA2
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, // 0..255, 8 bits, one field
    0x85, 0x50, 0x09, 0x95, 0x81, 0x02,                   // input 0x50: 0x95
    0x25, 0x01, 0x75, 0x01,                               // from here on one-bit buttons
    0x85, 0x51, 0x09, 0x96, 0xB1, 0x02, 0x09, 0x97, 0xB1, 0x02, // feature 0x51: buttons 0x96, 0x97
    0x95, 0x06, 0xB1, 0x01, 0x95, 0x01,                   // six bits of padding
    0x85, 0x52,                                           // output 0x52: three buttons
    0x09, 0x97, 0x91, 0x02, 0x09, 0x9A, 0x91, 0x02, 0x09, 0x9B, 0x91, 0x02,
    0x95, 0x05, 0x91, 0x01,                               // five bits of padding
};

} // namespace

ArdentcHeadset::ArdentcHeadset(std::shared_ptr<Bus> bus, ArdentcSwitches switches)
    : bus_(std::move(bus)), sw_(std::move(switches)), copyRequired_(sw_.copyRequired), copyError_(sw_.copyError),
      running_(sw_.release)
{
}

// The chip's global items (usage page, range, size, count) stay in force for whatever follows
// them, so they go last, with just the closing End Collection behind.
std::vector<uint8_t> ArdentcHeadset::normalDescriptor()
{
    std::vector<uint8_t> d = headset::newerHeadsetDescriptor();
    // The newer headset's descriptor is one application collection.
    d.insert(d.end() - 1, kChipReports.begin(), kChipReports.end());
    return d;
}

DeviceConfig ArdentcHeadset::normalConfig() const
{
    DeviceConfig c = headset::newerHeadsetConfig("ardentc-headset", sw_.productId);
    c.product = L"Simulated Bluetooth-chip headset";
    c.descriptor = normalDescriptor();
    // Needed for running_; a caller that already holds mutex_ would deadlock here.
    std::lock_guard<std::mutex> lock(mutex_);
    c.version = running_;
    return c;
}

DeviceConfig ArdentcHeadset::dfuConfig() const
{
    DeviceConfig c = sim::dfu::DfuHidDevice::config(sw_.dfu, sw_.corruptVid, sw_.corruptPid);
    c.id = "ardentc-headset";
    if (sw_.listedOnDfuClass)
        c.otherInterfaceClass = kArdentDfuInterfaceClass;
    return c;
}

std::shared_ptr<DeviceModel> ArdentcHeadset::plug()
{
    sim::dfu::DfuSwitches dfuSwitches = sw_.dfu;
    // An unplug during the download is left to the DFU device, as a block number. A block already
    // chosen is kept; a negative one becomes 1.
    if (sw_.unplugAt == UnplugAt::Download && dfuSwitches.unplugAtBlock < 0)
        dfuSwitches.unplugAtBlock = 1;
    auto model = bus_->create(sw_.startInDfuMode ? dfuConfig() : normalConfig());
    model_ = model;
    headset_ = headset::attachNewerHeadset(model);
    if (sw_.batteryReadable) {
        headset_->addParts({"headsetSettings"});
        headset_->headsetSettings().setBattery(3, 5, false, sw_.batteryLife);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dfuMode_ = sw_.startInDfuMode;
        dfu_ = std::make_shared<sim::dfu::DfuHidDevice>(dfuSwitches, std::vector<uint8_t>{}, bus_);
    }
    // Set after attachNewerHeadset, so that reports come to this object first, whatever responder
    // that call may have set.
    model->setResponder(shared_from_this());
    bus_->plug(model);
    return model;
}

// dfuMode_ changes only in beforeReturn, so until then reports are still routed by the old mode.
// Call this without mutex_ held and after running_ is updated, because the configuration with its
// version is built here and not at the return.
void ArdentcHeadset::restartAs(DeviceModel& device, bool dfuMode, bool returns, std::chrono::milliseconds away,
                               std::function<void()> whileAway)
{
    Bus::Restart restart;
    restart.returns = returns;
    restart.returnAfter = away;
    const DeviceConfig config = dfuMode ? dfuConfig() : normalConfig();
    // Weak, so that a pending restart does not keep the headset alive; if it is gone, the model
    // still gets its new identity.
    std::weak_ptr<ArdentcHeadset> self = weak_from_this();
    restart.beforeReturn = [self, config, dfuMode, whileAway](DeviceModel& d) {
        if (whileAway)
            whileAway();
        d.setIdentity(config);
        if (auto headset = self.lock()) {
            std::lock_guard<std::mutex> lock(headset->mutex_);
            headset->dfuMode_ = dfuMode;
        }
    };
    bus_->restartLater(device, restart);
}

// The caller holds mutex_. With missesRestart, running_ keeps the old release, and the device
// comes back showing that version.
void ArdentcHeadset::startImage()
{
    if (!sw_.missesRestart)
        running_ = sw_.imageRelease;
}

void ArdentcHeadset::onReport(DeviceModel& device, const WriteRecord& report)
{
    if (report.bytes.empty())
        return;
    bool dfuMode;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dfuMode = dfuMode_;
    }
    if (dfuMode)
        return onDfuReport(device, report);
    if (report.operation == Operation::Write && report.bytes[0] == report::kCommands) {
        if (report.bytes.size() >= 2)
            onCommands(device, report.bytes[1]);
        return;
    }
    headset_->onReport(device, report);
}

// One command acts per report, the lowest bit set, since the first two branches return: 0x06
// starts a copy and ignores the reset. The counters rise even when sw_ keeps the command from
// taking effect.
void ArdentcHeadset::onCommands(DeviceModel& device, uint8_t bits)
{
    if (bits & kSwitchBit) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++switches_;
        }
        if (sw_.unplugAt == UnplugAt::Switch)
            restartAs(device, false, false, {});
        else if (!sw_.neverSwitch)
            restartAs(device, true, true, {});
        return;
    }
    if (bits & kCopyBit) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++copies_;
            // copyRequired_ stays set after the copy; the device reset below clears it.
            copyError_ = sw_.copyError;
        }
        if (sw_.unplugAt == UnplugAt::Copy)
            restartAs(device, false, false, {});
        else if (!sw_.neverSignalCopy) {
            // The value 0 comes first, so that a host has to look at the value and wait for 1.
            if (sw_.copyNotDoneFirst)
                device.pushInput({report::kCopyDone, 0});
            device.pushInput({report::kCopyDone, 1});
        }
        return;
    }
    if (bits & kResetBit) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++deviceResets_;
            // Without a pending copy, a reset brings the device back with its release unchanged.
            if (copyRequired_)
                startImage();
            copyRequired_ = false; // the copied image now runs
        }
        restartAs(device, false, true, sw_.reappearAfter);
    }
}

// The DFU reset, feature report 03 FF, is handled here and not passed to dfu_; other reports go
// through to it.
void ArdentcHeadset::onDfuReport(DeviceModel& device, const WriteRecord& report)
{
    const auto& b = report.bytes;
    if (report.operation == Operation::SetFeature && b.size() >= 2 && b[0] == kDfuControlReport && b[1] == kDfuReset) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++dfuResets_;
            // Copied at the reset, so downloaded() changes then and not with each block.
            downloaded_ = dfu_->downloaded();
            copyRequired_ = sw_.copyRequired;
            if (!copyRequired_)
                startImage();
        }
        if (sw_.unplugAt == UnplugAt::Reset)
            restartAs(device, true, false, {});
        else
            restartAs(device, sw_.stayInDfuMode, true, sw_.reappearAfter, sw_.whileAwayAfterDownload);
        return;
    }
    dfu_->onReport(device, report);
}

std::optional<std::vector<uint8_t>> ArdentcHeadset::onGetFeature(DeviceModel& device, uint8_t reportId)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (dfuMode_) {
        // The copied shared_ptr keeps the DFU device alive after the unlock, even if plug replaces
        // dfu_ meanwhile.
        auto dfu = dfu_;
        lock.unlock();
        return dfu->onGetFeature(device, reportId);
    }
    // Happens once and only after a DFU reset: earlier reads of the copy state are answered
    // normally, and so are those after the return.
    if (reportId == report::kCopyState && sw_.unplugAt == UnplugAt::CopyCheck && dfuResets_ > 0 && !leftAtCheck_) {
        leftAtCheck_ = true;
        lock.unlock();
        // Gone before the answer, and back at once: the host's handle fails
        // as a departed device's, and the device is there again for the host.
        if (auto model = model_.lock()) {
            bus_->unplug(model);
            bus_->plug(model);
        }
        return std::nullopt;
    }
    if (reportId == report::kCopyState) {
        // Padded to the longest feature report, as the host reads every one.
        std::vector<uint8_t> r(headset::report::kFeatureLength, 0);
        r[0] = report::kCopyState;
        // Bit 0 is the error, bit 1 the required copy: a nonzero copyError_ with a copy pending
        // gives 0x03, a pending copy alone 0x02.
        r[1] = static_cast<uint8_t>((copyError_ != 0 ? 0x01 : 0) | (copyRequired_ ? 0x02 : 0));
        return r;
    }
    lock.unlock();
    return headset_->onGetFeature(device, reportId);
}

std::optional<std::vector<uint8_t>> ArdentcHeadset::onGetInputReport(DeviceModel& device, uint8_t reportId)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dfuMode_)
            return std::nullopt;
    }
    return headset_->onGetInputReport(device, reportId);
}

std::vector<uint8_t> ArdentcHeadset::downloaded() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return downloaded_;
}

// Gives the old mode while the device is away, since the change comes just before its return.
bool ArdentcHeadset::inDfuMode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dfuMode_;
}

int ArdentcHeadset::switches() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return switches_;
}

int ArdentcHeadset::dfuResets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dfuResets_;
}

int ArdentcHeadset::copies() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return copies_;
}

int ArdentcHeadset::deviceResets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceResets_;
}

} // namespace sim::ardentc
