/*
 * Plays a device that lives on the bus under two identities, normal and download mode, with one
 * responder object behind both. Writes arrive in onReport and reads in onGetInputReport;
 * downloadMode_ decides how each is understood. The button write in normal mode restarts the
 * device into download mode, blocks then go to the DFU machine in dfu_, and a read of report 9
 * restarts it as a normal device. State shared by the two paths is guarded by mutex_, which is
 * released before the bus is asked to restart the device.
 */
#include "sim/dfu/vny_device.h"

namespace sim::dfu {

namespace {

constexpr uint8_t kCorruptReport = 0;
constexpr uint8_t kBlockReport = 8;
// Report id, the block/end marker and two more bytes; with kBlockData this makes 4 + 2048 = 2052
// bytes, the descriptor's 2051 plus the id.
constexpr size_t kBlockHeader = 4;
constexpr size_t kBlockData = 2048;

// Vendor collection without report ids: 8 input bytes, and one output byte
// with the CorruptDevice button (usage 0x98) and 7 bits of padding.
const std::vector<uint8_t> kNormalDescriptor = {
    0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01,
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x95, 0x08, 0x09, 0x10, 0x81, 0x02,
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01, 0x09, 0x98, 0x91, 0x02,
    0x75, 0x07, 0x95, 0x01, 0x91, 0x01,
    0xC0};

// Download mode: input reports 1 (7 bytes), 2, 4, 9 (1 byte each) and
// output report 8 of 2051 bytes (2052 with its id).
const std::vector<uint8_t> kDownloadDescriptor = {
    0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01,
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x85, 0x01, 0x95, 0x07, 0x09, 0x21, 0x81, 0x02,
    0x85, 0x02, 0x95, 0x01, 0x09, 0x22, 0x81, 0x02,
    0x85, 0x04, 0x95, 0x01, 0x09, 0x24, 0x81, 0x02,
    0x85, 0x09, 0x95, 0x01, 0x09, 0x29, 0x81, 0x02,
    0x85, 0x08, 0x96, 0x03, 0x08, 0x09, 0x28, 0x91, 0x02,
    0xC0};

DeviceConfig vnyConfig(uint16_t productId, const std::vector<uint8_t>& descriptor, const wchar_t* product,
                       uint16_t release = 0)
{
    DeviceConfig c;
    c.vendorId = 0x047F;
    c.productId = productId;
    c.version = release;
    c.product = product;
    c.descriptor = descriptor;
    return c;
}

} // namespace

// Members are initialised in the order the class declares them, so bus_ and sw_ must stay declared
// before dfu_, which reads both; the bus parameter is already moved from by then. The machine gets
// an empty image of its own.
VnyDevice::VnyDevice(std::shared_ptr<Bus> bus, VnySwitches switches, DfuHidDevice::Clock clock)
    : bus_(std::move(bus)),
      sw_(std::move(switches)),
      dfu_(std::make_shared<DfuHidDevice>(sw_.dfu, std::vector<uint8_t>{}, bus_, std::move(clock))),
      release_(sw_.release)
{
}

DeviceConfig VnyDevice::normalConfig(uint16_t productId, uint16_t release)
{
    return vnyConfig(productId, kNormalDescriptor, L"Vny headset", release);
}

DeviceConfig VnyDevice::downloadConfig(uint16_t productId)
{
    return vnyConfig(productId, kDownloadDescriptor, L"Vny DFU");
}

std::shared_ptr<DeviceModel> VnyDevice::plug(bool downloadMode)
{
    uint16_t release = 0;
    {
        // Mode and release are settled in one short lock, which ends before the bus calls below.
        std::lock_guard<std::mutex> lock(mutex_);
        downloadMode_ = downloadMode;
        release = release_;
    }
    auto device = bus_->create(downloadMode ? downloadConfig(sw_.downloadPid) : normalConfig(sw_.normalPid, release));
    // shared_from_this needs a shared_ptr to own this object already; on a plain local object it
    // throws.
    device->setResponder(shared_from_this());
    bus_->plug(device);
    return device;
}

void VnyDevice::restartAs(DeviceModel& device, DeviceConfig config, bool returns)
{
    Bus::Restart restart;
    restart.returns = returns;
    // The config is captured by copy because the callback can run after this call has returned.
    restart.beforeReturn = [config](DeviceModel& d) { d.setIdentity(config); };
    bus_->restartLater(device, restart);
}

void VnyDevice::onReport(DeviceModel& device, const WriteRecord& report)
{
    const auto& b = report.bytes;
    if (report.operation != Operation::Write || b.empty())
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!downloadMode_) {
        // Byte 0 is the report id and bit 0 of byte 1 the button; the padding bits are ignored, so
        // 00 01 and 00 03 both switch the mode, and 00 02 does not.
        if (b[0] == kCorruptReport && b.size() >= 2 && (b[1] & 1)) {
            downloadMode_ = true;
            lock.unlock();
            restartAs(device, downloadConfig(sw_.downloadPid), true);
        }
        return;
    }
    // The length check also keeps the subtraction of kBlockHeader below from wrapping around.
    if (b[0] != kBlockReport || b.size() < kBlockHeader)
        return;
    looks_.push_back("S8");
    blocks_.push_back(b);
    if (b[1] == 0xFF) {
        endSeen_ = true;
        // An empty block tells the machine that the download has ended; the filler after the
        // header is not passed on.
        dfu_->requestDownload(device, {});
    } else {
        // A full report gives min(2048, 2052 - 4) = 2048 data bytes; a 104-byte one gives 100.
        const size_t n = std::min(kBlockData, b.size() - kBlockHeader);
        dfu_->requestDownload(device, std::vector<uint8_t>(b.begin() + kBlockHeader, b.begin() + kBlockHeader + n));
    }
}

std::optional<std::vector<uint8_t>> VnyDevice::onGetInputReport(DeviceModel& device, uint8_t reportId)
{
    // Has to come before mutex_ is taken, since onReport needs that mutex to handle those blocks.
    device.waitIdle(); // the blocks written before this read reach the device first
    if (device.generation() == 0)
        return std::nullopt;
    std::unique_lock<std::mutex> lock(mutex_);
    // Normal mode declares no report ids, so just id 0 is answered: the id byte and 8 zero input
    // bytes. Such reads are not logged in looks_.
    if (!downloadMode_)
        return reportId == 0 ? std::optional(std::vector<uint8_t>(9, 0)) : std::nullopt;
    looks_.push_back("G" + std::to_string(reportId));
    switch (reportId) {
    case 2: {
        uint8_t state = dfu_->requestState();
        // Replaces the answer once; the machine's own state is left as it is, and the next look
        // shows it.
        if (sw_.idleAfterEnd && endSeen_ && !idleShown_) {
            idleShown_ = true;
            state = dfuDNLOAD_IDLE;
        }
        return std::vector<uint8_t>{2, state};
    }
    case 1: {
        const DfuStatusAnswer a = dfu_->requestStatus();
        // The poll time-out goes low byte first in 16 bits: 300 ms (0x012C) is sent as 2C 01.
        return std::vector<uint8_t>{1, a.status, uint8_t(a.pollTimeoutMs), uint8_t(a.pollTimeoutMs >> 8), a.state, 0, 0};
    }
    case 4:
        return std::vector<uint8_t>{4, 0};
    case 9: {
        ++resets_;
        downloadMode_ = false;
        // A download manifested without fault is the image the device boots.
        if (endSeen_ && dfu_->status() == OK && !sw_.bootsOldImage)
            release_ = sw_.imageRelease;
        // Copied while the lock is held, as release_ must not be read after the unlock. The member
        // keeps the value for a later plug().
        const uint16_t release = release_;
        lock.unlock();
        restartAs(device, normalConfig(sw_.normalPid, release), sw_.returnsAfterReset);
        return std::vector<uint8_t>{9, 0};
    }
    default:
        return std::nullopt;
    }
}

std::vector<std::vector<uint8_t>> VnyDevice::blocks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
}

std::vector<std::string> VnyDevice::looks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return looks_;
}

int VnyDevice::resets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}

} // namespace sim::dfu
