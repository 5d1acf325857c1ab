/*
 * Plays a USB DFU device over HID feature reports. A set-feature report reaches onReport on a pool
 * thread and moves the state machine through a download block, a clear or a reset, while a
 * get-feature request runs in the host's read call and answers with a status or an upload block. A
 * downloaded block is only parked at first; later status requests walk it through its busy phase
 * and append it to the received image. The request methods drive the same machine without HID
 * reports. mutex_ guards the shared state, and the helpers that move it expect the caller to hold
 * it.
 */
#include "sim/dfu/dfu_hid_device.h"

#include "platform/hid/sim_backend.h"
#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace sim::dfu {

namespace {
constexpr uint32_t kGenFailure = 31;
// Bytes before the data of report 1: report id, request, then block number and data length in 16
// bits each, low byte first. Upload answers have the same header size but carry the length in
// bytes 1 and 2.
constexpr size_t kHeader = 6;
constexpr size_t kStatusLength = 7;
} // namespace

DfuHidDevice::DfuHidDevice(DfuSwitches switches, std::vector<uint8_t> image, std::shared_ptr<Bus> bus, Clock clock)
    : sw_(switches),
      image_(std::move(image)),
      bus_(std::move(bus)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      state_(switches.errFirmwareAtStart ? dfuERROR : dfuIDLE),
      status_(switches.errFirmwareAtStart ? errFIRMWARE : OK)
{
}

// Vendor collection with feature reports 1 (featureLength - 1 bytes),
// 2 (6 bytes) and 3 (1 byte), all 8-bit fields; report 1 alone for a
// dataReportOnly device.
std::vector<uint8_t> DfuHidDevice::descriptor(const DfuSwitches& s)
{
    // featureLength counts the report id, which the descriptor's report count leaves out: 64 gives
    // 63, written as 0x3F 0x00. The item takes a two-byte count because reports may exceed 255
    // bytes.
    const uint16_t count1 = static_cast<uint16_t>(s.featureLength - 1);
    std::vector<uint8_t> d = {0x06, uint8_t(s.usagePage), uint8_t(s.usagePage >> 8), 0x0A, uint8_t(s.usage),
                              uint8_t(s.usage >> 8), 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                              0x85, 0x01, 0x96, uint8_t(count1), uint8_t(count1 >> 8), 0x09, 0x01, 0xB1, 0x02};
    if (!s.dataReportOnly)
        d.insert(d.end(), {0x85, 0x02, 0x95, 0x06, 0x09, 0x02, 0xB1, 0x02,
                           0x85, 0x03, 0x95, 0x01, 0x09, 0x03, 0xB1, 0x02});
    d.push_back(0xC0);
    return d;
}

DeviceConfig DfuHidDevice::config(const DfuSwitches& switches, uint16_t vendorId, uint16_t productId)
{
    DeviceConfig c;
    c.vendorId = vendorId;
    c.productId = productId;
    c.product = L"DFU device";
    c.descriptor = descriptor(switches);
    return c;
}

// Arms the failure of the very first set-feature, which has to be in place before the host can
// write. Failures at later sets are armed by onReport, one set ahead.
void DfuHidDevice::attachTo(DeviceModel& device)
{
    if (sw_.failClear || sw_.failSetAt == 1)
        device.failOperation(Operation::SetFeature, kGenFailure, 1);
}

// The responder and the first failure are set before the plug, so the host never meets the device
// without its protocol.
std::shared_ptr<DeviceModel> plugDfuDevice(Bus& bus, const std::shared_ptr<DfuHidDevice>& dfu, uint16_t vendorId,
                                           uint16_t productId)
{
    auto device = bus.create(DfuHidDevice::config(dfu->switches(), vendorId, productId));
    device->setResponder(dfu);
    dfu->attachTo(*device);
    bus.plug(device);
    return device;
}

// Without a bus of its own the device uses the active simulated one, looked up at each call. The
// result may be null, and leaveBus then does nothing.
std::shared_ptr<Bus> DfuHidDevice::bus() const
{
    return bus_ ? bus_ : platform::hid::activeSimulatedBus();
}

// Refuses a request as DFU does: the error stays until control clears it or the device restarts by
// itself.
void DfuHidDevice::stall()
{
    state_ = dfuERROR;
    status_ = errSTALLEDPKT;
}

void DfuHidDevice::onReport(DeviceModel& device, const WriteRecord& report)
{
    if (report.operation != Operation::SetFeature || report.bytes.empty())
        return;
    bool unplug = false;
    bool reset = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        looks_.push_back({'S', report.bytes[0], clock_()});
        ++sets_;
        // The model decides about a failure before the responder hears of the report, so it is
        // armed while handling the set before it: with failSetAt 3, the second set arms it, for
        // one request.
        if (sw_.failSetAt > 1 && sets_ + 1 == sw_.failSetAt)
            device.failOperation(Operation::SetFeature, kGenFailure, 1);
        if (report.bytes[0] == 1) {
            // Read before download so that the unplug depends on the block number alone, even if
            // the block is refused. Bytes 0x02 0x01 give block 258; a report shorter than the
            // header gives -1, which never unplugs.
            const int block = report.bytes.size() >= kHeader ? report.bytes[2] | (report.bytes[3] << 8) : -1;
            download(device, report.bytes);
            unplug = block >= 0 && block == sw_.unplugAtBlock;
        } else if (report.bytes[0] == 3 && report.bytes.size() >= 2) {
            if (report.bytes[1] == 0xFF) {
                ++resets_;
                reset = true;
            } else {
                control(device, report.bytes[1]);
            }
        } else {
            stall();
        }
    }
    // Done after the lock is released, because leaveBus takes mutex_ itself and the mutex is not
    // recursive.
    if (unplug || reset)
        leaveBus(device, reset && sw_.afterReset == DfuSwitches::AfterReset::Itself);
}

// DFU_DNLOAD: block n with its length, or the empty block that starts manifestation.
void DfuHidDevice::download(DeviceModel& device, const std::vector<uint8_t>& r)
{
    if (r.size() < kHeader || r[1] != 1)
        return stall();
    const uint16_t block = static_cast<uint16_t>(r[2] | (r[3] << 8));
    const size_t length = r[4] | (r[5] << 8);
    // A download begins in dfuIDLE with block 0; the numbers then run on, wrapping at 16 bits.
    const uint16_t expected = state_ == dfuIDLE ? 0 : nextBlock_;
    // The length may be smaller than the room in the report, as the last block is padded: a
    // 64-byte report holds up to 58 data bytes. A repeated or skipped block number stalls.
    if (length > r.size() - kHeader || block != expected)
        return stall();
    // An empty block ends the download only once the previous block has been confirmed by a status
    // request. In dfuIDLE, with nothing downloaded, it stalls.
    if (length == 0) {
        if (state_ != dfuDNLOAD_IDLE)
            return stall();
        state_ = dfuMANIFEST_SYNC;
        manifestStarted_ = false;
        return;
    }
    if (state_ != dfuIDLE && state_ != dfuDNLOAD_IDLE)
        return stall();
    // The image of an earlier download is kept until a new one begins, so downloaded() can still
    // return it after manifestation.
    if (state_ == dfuIDLE) {
        received_.clear();
        nextBlock_ = 0;
    }
    // The data waits here until statusReport accepts it; a block that ends in an error is never
    // added to received_.
    pendingBlock_.assign(r.begin() + kHeader, r.begin() + static_cast<std::ptrdiff_t>(kHeader + length));
    ++nextBlock_;
    busyLeft_ = sw_.busyLooks;
    state_ = dfuDNLOAD_SYNC;
    // blocksSeen_ counts accepted blocks from 0 and is not reset by a new download, unlike
    // nextBlock_. The injected error replaces the sync state just set.
    if (sw_.statusAtBlock && sw_.statusAtBlock->first == blocksSeen_) {
        state_ = dfuERROR;
        status_ = sw_.statusAtBlock->second;
    }
    ++blocksSeen_;
}

// Command 4 clears an error and is valid only in dfuERROR; anything else stalls. The block number
// restarts at 0 with the return to dfuIDLE.
void DfuHidDevice::control(DeviceModel& device, uint8_t command)
{
    if (command != 4 || state_ != dfuERROR)
        return stall();
    state_ = dfuIDLE;
    status_ = OK;
    nextBlock_ = 0;
}

// DFU_GETSTATUS moves the device on the way USB DFU 1.1 describes.
std::vector<uint8_t> DfuHidDevice::statusReport()
{
    const auto now = clock_();
    switch (state_) {
    case dfuDNBUSY:
        if (now < busyUntil_) {
            stall(); // asked again before bwPollTimeout had passed
            break;
        }
        state_ = dfuDNLOAD_SYNC;
        [[fallthrough]];
    case dfuDNLOAD_SYNC:
        // Each busy look costs the host one status request and one wait. With busyLooks 2, the
        // first two requests answer dfuDNBUSY and the third stores the block and answers
        // dfuDNLOAD_IDLE; with 0, the first request stores it.
        if (busyLeft_ > 0) {
            --busyLeft_;
            state_ = dfuDNBUSY;
            busyUntil_ = now + std::chrono::milliseconds(sw_.pollTimeoutMs);
        } else {
            received_.insert(received_.end(), pendingBlock_.begin(), pendingBlock_.end());
            pendingBlock_.clear();
            state_ = dfuDNLOAD_IDLE;
        }
        break;
    case dfuMANIFEST_SYNC:
        // A configured manifest error takes precedence over the slow path, so dfuMANIFEST is not
        // shown before it.
        if (sw_.manifestStatus != OK) {
            state_ = dfuERROR;
            status_ = sw_.manifestStatus;
        } else if (sw_.slowManifest && !manifestStarted_) {
            // A slow manifestation shows dfuMANIFEST for one status answer; the next request moves
            // on to the final state.
            manifestStarted_ = true;
            state_ = dfuMANIFEST;
        } else {
            state_ = sw_.manifestationTolerant ? sw_.stateAfterManifest : uint8_t(dfuMANIFEST_WAIT_RESET);
        }
        break;
    case dfuMANIFEST:
        state_ = sw_.manifestationTolerant ? sw_.stateAfterManifest : uint8_t(dfuMANIFEST_WAIT_RESET);
        break;
    default:
        break;
    }
    // The answer reports the state after the move above. The poll timeout takes 24 bits, low byte
    // first: 5000 ms is 0x88 0x13 0x00.
    const uint32_t t = sw_.pollTimeoutMs;
    return {2, status_, uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), state_, 0};
}

// DFU_UPLOAD: the next block of the image; a short block ends the upload.
std::optional<std::vector<uint8_t>> DfuHidDevice::uploadBlock()
{
    if (state_ != dfuIDLE && state_ != dfuUPLOAD_IDLE) {
        stall();
        return std::nullopt;
    }
    // A report too short for the header carries what of it fits.
    const size_t capacity = sw_.featureLength > kHeader ? sw_.featureLength - kHeader : 0;
    // uploaded_ never passes the image size, so the subtraction cannot wrap. With 64-byte reports
    // a 100-byte image goes out as 58 and then 42 bytes.
    const size_t length = std::min(capacity, image_.size() - uploaded_);
    std::vector<uint8_t> r(kHeader + capacity, 0);
    r[0] = 1;
    // The overlong case announces one byte more than the report can carry, on the first upload
    // block only; the data copied stays within the buffer.
    const size_t announced = firstUpload_ && sw_.overlongUploadBlock ? capacity + 1 : length;
    r[1] = uint8_t(announced);
    r[2] = uint8_t(announced >> 8);
    std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(uploaded_), length, r.begin() + kHeader);
    uploaded_ += length;
    firstUpload_ = false;
    // Only a block below capacity ends the upload. An image of exactly 116 bytes takes two full
    // blocks of 58 and then an empty one, after which the next upload starts from the beginning.
    state_ = length < capacity ? dfuIDLE : dfuUPLOAD_IDLE;
    if (state_ == dfuIDLE)
        uploaded_ = 0;
    // Cuts the header too when featureLength is below its size.
    r.resize(sw_.featureLength);
    return r;
}

std::optional<std::vector<uint8_t>> DfuHidDevice::onGetFeature(DeviceModel& device, uint8_t reportId)
{
    // Sets the host made before this request reach the device first.
    device.waitIdle();
    if (device.generation() == 0)
        return std::nullopt; // it left the bus while the sets were handled
    // Taken only after waitIdle: onReport needs this mutex to finish the pending sets, so waiting
    // with it held would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    looks_.push_back({'G', reportId, clock_()});
    // Gets count from 1 and include this one. The failing request is still logged in looks_, but
    // it does not advance the state machine.
    if (++gets_ == sw_.failGetAt)
        return std::nullopt;
    if (reportId == 2)
        return statusReport();
    if (reportId == 1)
        return uploadBlock();
    return std::nullopt;
}

// Takes the device off the bus, and with comeBack lets it return by itself. Call it without mutex_
// held.
void DfuHidDevice::leaveBus(DeviceModel& device, bool comeBack)
{
    auto b = bus();
    if (!b)
        return;
    // The bus hands out the shared pointer its calls need; a device it no longer knows is left
    // alone.
    auto self = b->find(device.id());
    if (!self)
        return;
    if (comeBack) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The state is reset before the device returns, so the host's first request after the
            // restart does not see the old one. A device set to end in appIDLE comes back running
            // its application.
            state_ = sw_.stateAfterManifest == appIDLE ? appIDLE : dfuIDLE;
            status_ = OK;
            nextBlock_ = 0;
        }
        // A resetProductId of 0 keeps the current product id.
        b->reenumerate(self, sw_.resetProductId ? sw_.resetProductId : device.config().productId);
    } else {
        b->unplug(self);
    }
}

// Builds the report a host would send, always with the block number the device expects; empty data
// asks for manifestation. It bypasses onReport, so it is neither counted nor logged and cannot
// trigger the unplug.
void DfuHidDevice::requestDownload(DeviceModel& device, const std::vector<uint8_t>& data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const uint16_t block = state_ == dfuIDLE ? 0 : nextBlock_;
    const size_t length = data.size();
    std::vector<uint8_t> r = {1, 1, uint8_t(block), uint8_t(block >> 8), uint8_t(length), uint8_t(length >> 8)};
    r.insert(r.end(), data.begin(), data.end());
    download(device, r);
}

// Advances the state machine exactly as a get of report 2 does, then drops the report id and the
// trailing byte.
DfuStatusAnswer DfuHidDevice::requestStatus()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<uint8_t> r = statusReport();
    return {r[1], uint32_t(r[2] | (r[3] << 8) | (r[4] << 16)), r[5]};
}

// Ends an expired busy phase but, unlike a status request, neither stalls when asked early nor
// stores the pending block.
uint8_t DfuHidDevice::requestState()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == dfuDNBUSY && clock_() >= busyUntil_)
        state_ = dfuDNLOAD_SYNC;
    return state_;
}

std::vector<uint8_t> DfuHidDevice::downloaded() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

uint8_t DfuHidDevice::state() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

uint8_t DfuHidDevice::status() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

int DfuHidDevice::resets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}

std::vector<DfuLook> DfuHidDevice::looks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return looks_;
}

namespace {
// Scenario options: {"featureLength": 64, "pollTimeoutMs": 0, "image": "hex bytes",
// "afterReset": "never"|"itself", "resetProductId": n}.
const bool registered = [] {
    // Runs during static initialization, so the model is registered without any call from
    // elsewhere. The device gets no bus here and relies on the active simulated one.
    registerModel("dfu-hid", [](DeviceModel& device, const nlohmann::json& options) {
        DfuSwitches sw;
        std::vector<uint8_t> image;
        if (options.is_object()) {
            sw.featureLength = options.value("featureLength", sw.featureLength);
            sw.pollTimeoutMs = options.value("pollTimeoutMs", sw.pollTimeoutMs);
            sw.resetProductId = options.value("resetProductId", sw.resetProductId);
            if (options.value("afterReset", std::string("never")) == "itself")
                sw.afterReset = DfuSwitches::AfterReset::Itself;
            const std::string hex = options.value("image", std::string());
            // Takes two digits at a time and skips spaces between pairs; a lone last digit is
            // ignored. "0A ff 1" gives 0x0A and 0xFF. std::stoul throws if a pair does not start
            // with a hex digit.
            for (size_t i = 0; i + 1 < hex.size();) {
                if (hex[i] == ' ') {
                    ++i;
                    continue;
                }
                image.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
                i += 2;
            }
        }
        // Each upload block needs room for at least one data byte; with none, no block would ever
        // be short and an upload could not end.
        if (sw.featureLength <= kHeader)
            throw std::invalid_argument("dfu-hid: featureLength must exceed 6");
        auto dfu = std::make_shared<DfuHidDevice>(sw, std::move(image));
        dfu->attachTo(device);
        return dfu;
    });
    return true;
}();
} // namespace

} // namespace sim::dfu
