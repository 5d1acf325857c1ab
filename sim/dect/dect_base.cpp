/*
 * Simulates a DECT base that takes a firmware update from the host. Reports from the host reach
 * onReport, which acknowledges them, joins them into a mail and hands it to onMail; replies leave
 * through send, which splits them into reports again. Without sw_.fws the base fetches blocks and
 * CRCs itself, driven by askNext; with it the host pushes the image into onExtData. interrupt and
 * tookImage play the resets and unplugs that the switches ask for. mutex_ is not recursive, so
 * mails are sent and locking helpers called with it released.
 */
#include "sim/dect/dect_base.h"

#include <algorithm>

namespace sim::dect {

namespace {

constexpr uint8_t kAckReport = 3;
constexpr uint8_t kDataReport = 4;
// One byte of report id and 63 of payload, matching the 0x3F count of output report 4 in the
// descriptor.
constexpr size_t kReportLength = 64;

// Page 0xFFA0: input 3 (usage 0x88, 1 byte), input 4 (usage 0x30, 63 bytes
// unless the switches say otherwise), output 4 (usage 0x30, 63 bytes).
std::vector<uint8_t> descriptor(uint8_t dataReportBytes)
{
    // Only the count of input report 4 follows the parameter; output report 4 keeps 0x3F, which is
    // 63 bytes. The page is stored low byte first, so A0 FF reads 0xFFA0.
    return {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
            0x85, 0x03, 0x95, 0x01, 0x09, 0x88, 0x81, 0x02,
            0x85, 0x04, 0x95, dataReportBytes, 0x09, 0x30, 0x81, 0x02,
            0x85, 0x04, 0x95, 0x3F, 0x09, 0x30, 0x91, 0x02,
            0xC0};
}

const std::vector<uint8_t> kResetInd = {0x01, 0x40, 0x00}; // API_FP_RESET_IND, status 0

// Reads four bytes, lowest first: 78 56 34 12 gives 0x12345678. A field that runs past the end of
// the mail reads as 0, which callers can't tell from a real 0.
uint32_t le32(const std::vector<uint8_t>& m, size_t at)
{
    if (at + 4 > m.size())
        return 0;
    return uint32_t(m[at]) | uint32_t(m[at + 1]) << 8 | uint32_t(m[at + 2]) << 16 | uint32_t(m[at + 3]) << 24;
}

void put32(std::vector<uint8_t>& m, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m.push_back(uint8_t(v >> (8 * i)));
}

// Starts a mail with its primitive, low byte first: 0x4F05 becomes 05 4F. The literal mails below
// are written in the same order, so {0x83, 0x4F, ...} is primitive 0x4F83.
std::vector<uint8_t> mail(uint16_t primitive) { return {uint8_t(primitive), uint8_t(primitive >> 8)}; }

// The LinkDate of a .fws image, as the module names it once it runs it: the
// image's date record (type 4: u16 year, month, day, hour, minute) in
// binary-coded decimal, the year within the century.
bool fwsLinkDate(const std::vector<uint8_t>& file, uint8_t out[5])
{
    size_t at = 0;
    while (at + 4 <= file.size()) {
        // The length counts the record's own four header bytes, since the next record is found by
        // adding it to the start of this one.
        const size_t length = size_t(file[at] | file[at + 1] << 8);
        const unsigned type = unsigned(file[at + 2] | file[at + 3] << 8);
        // A shorter length can't cover the header, and a length of 0 would keep the loop on the
        // same record for ever.
        if (length < 4)
            return false;
        if (type == 4 && at + 10 <= file.size()) {
            const unsigned year = unsigned(file[at + 4] | file[at + 5] << 8) % 100;
            const unsigned fields[5] = {year, file[at + 6], file[at + 7], file[at + 8], file[at + 9]};
            // Each decimal digit takes four bits: the year 2024 is cut to 24 and stored as 0x24,
            // and minute 59 as 0x59.
            for (int i = 0; i < 5; ++i)
                out[i] = uint8_t((fields[i] / 10 % 10) << 4 | fields[i] % 10);
            return true;
        }
        at += length;
    }
    return false;
}

} // namespace

DectBase::DectBase(std::shared_ptr<Bus> bus, DectSwitches switches) : bus_(std::move(bus)), sw_(std::move(switches))
{
    // The switches were moved into sw_, so from here on they must be read from there and not from
    // the parameter.
    served_.assign(sw_.rangeSize, 0);
    have_.assign(sw_.rangeSize, false);
    std::copy(sw_.linkDate, sw_.linkDate + 5, running_);
}

DectBase::~DectBase()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so that repeatReset can't test the flag, miss the change and then
        // sleep through the notification.
        stopping_ = true;
    }
    changed_.notify_all();
    if (!repeater_.joinable())
        return;
    // The repeater may hold the last reference to this base: it then ends
    // right after this, touching nothing of the base, and is let go rather
    // than joined by itself.
    if (repeater_.get_id() == std::this_thread::get_id())
        repeater_.detach();
    else
        repeater_.join();
}

DeviceConfig DectBase::config(uint16_t productId, uint8_t dataReportBytes)
{
    DeviceConfig c;
    c.vendorId = 0x047F;
    c.productId = productId;
    c.product = L"DECT base";
    c.descriptor = descriptor(dataReportBytes);
    return c;
}

// Needs a base already owned by a shared_ptr, because shared_from_this throws otherwise. The
// responder is set before the device is plugged, so that the host's first report already finds it.
std::shared_ptr<DeviceModel> DectBase::plug()
{
    auto device = bus_->create(config(sw_.productId, sw_.dataReportBytes));
    device->setResponder(shared_from_this());
    bus_->plug(device);
    return device;
}

// CRC-16: 0xFFFF, then per byte crc = (crc >> 8) ^ T[(crc ^ b) & 0xFF], with T
// the MSB-first table of 0x1021; no final XOR.
uint16_t DectBase::crc16(const uint8_t* bytes, size_t count)
{
    // Built once, on the first call; C++ makes the initialisation of a local static safe between
    // threads.
    static const auto table = [] {
        std::vector<uint16_t> t(256);
        for (unsigned n = 0; n < 256; ++n) {
            uint16_t r = uint16_t(n << 8);
            // Eight shifts bring the byte out at the top. For n = 1 the value reaches 0x8000 after
            // seven, and the eighth gives 0x1021, so T[1] is the polynomial itself.
            for (int bit = 0; bit < 8; ++bit)
                r = uint16_t((r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1);
            t[n] = r;
        }
        return t;
    }();
    // With no bytes the result is 0xFFFF. The single byte 0xFF selects T[0], which is 0, and gives
    // 0x00FF.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i)
        crc = uint16_t((crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

void DectBase::onReport(DeviceModel& device, const WriteRecord& report)
{
    const auto& r = report.bytes;
    if (r.empty() || r[0] != kDataReport)
        return;
    // Every data report is acknowledged before it is looked at, also one that continues no mail
    // and is then dropped, and also while the base is silent.
    device.pushInput({kAckReport, 0x00});
    std::optional<std::vector<uint8_t>> complete;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (r.size() >= 3 && r[1] == 0x20) {
            incomingLength_ = r[2];
            // Reports are padded, so no more than the announced length is taken. A 100-byte mail
            // sent in full 64-byte reports brings 61 bytes here and 39 in the continuation, whose
            // other 23 bytes are padding.
            incoming_.assign(r.begin() + 3, r.begin() + std::min(r.size(), 3 + incomingLength_));
        } else if (r.size() >= 2 && r[1] == 0x80 && incoming_.size() < incomingLength_) {
            const size_t n = std::min(r.size() - 2, incomingLength_ - incoming_.size());
            incoming_.insert(incoming_.end(), r.begin() + 2, r.begin() + 2 + n);
        } else {
            return;
        }
        // Clearing both fields makes a stray continuation fail the size test above, 0 < 0, so it
        // can't add to a finished mail.
        if (incoming_.size() == incomingLength_) {
            complete = incoming_;
            incoming_.clear();
            incomingLength_ = 0;
            // Recorded before the silence checks below, so mailsReceived also shows the mails that
            // the base leaves unanswered.
            mails_.push_back(*complete);
            // The host answered: the reset indication it was owed is taken.
            resetOwed_ = false;
            owedHold_.release();
        }
    }
    // Wakes repeatReset, which then sees resetOwed_ cleared and ends without waiting out its 20
    // ms.
    changed_.notify_all();
    // Works on the copy after the lock is released, because onMail and what it calls take mutex_
    // themselves.
    if (complete && !sw_.silent && !fallenSilent())
        onMail(device, *complete);
}

bool DectBase::fallenSilent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fallenSilent_;
}

// Splits a mail as onReport expects it in the other direction: 61 bytes after a three-byte header,
// then up to 62 after two bytes. A 130-byte mail goes out as 61, 62 and 7 bytes, the rest of each
// report being zeros. The length is a single byte, so a mail may have 255 bytes at most.
void DectBase::send(DeviceModel& device, const std::vector<uint8_t>& m)
{
    std::vector<uint8_t> first(kReportLength, 0);
    first[0] = kDataReport;
    first[1] = 0x20;
    first[2] = uint8_t(m.size());
    size_t sent = std::min(m.size(), kReportLength - 3);
    std::copy(m.begin(), m.begin() + sent, first.begin() + 3);
    device.pushInput(first);
    while (sent < m.size()) {
        std::vector<uint8_t> next(kReportLength, 0);
        next[0] = kDataReport;
        next[1] = 0x80;
        const size_t n = std::min(m.size() - sent, kReportLength - 2);
        std::copy(m.begin() + sent, m.begin() + sent + n, next.begin() + 2);
        sent += n;
        device.pushInput(next);
    }
}

// Answers one whole mail, chosen by its primitive. In the steps that call interrupt, a true result
// means that the base has just reset or left the bus, so the mail gets no reply.
void DectBase::onMail(DeviceModel& device, const std::vector<uint8_t>& m)
{
    if (m.size() < 2)
        return;
    const uint16_t primitive = uint16_t(m[0] | m[1] << 8);
    switch (primitive) {
    case 0x4F80: // API_FWS_INIT_REQ
        if (sw_.fws && !interrupt(device, DectStep::Enable))
            sendFwsInit(device);
        return;
    case 0x4F88: // API_FWS_WRITE_EXT_DATA_REQ
        if (sw_.fws)
            onExtData(device, m);
        return;
    case 0x4F82: { // API_FWS_TERMINATE_REQ
        if (!sw_.fws)
            return;
        // Confirmed first, since tookImage may reset the base or take it off the bus.
        send(device, {0x83, 0x4F, 0x00});
        // The base moves to the new image only if the host asks for a boot and onExtData has seen
        // the whole image.
        const bool boot = m.size() >= 3 && m[2] == 1;
        bool took = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            took = completed_;
        }
        if (boot && took)
            tookImage(device);
        return;
    }
    case 0x4F00: { // API_FWU_ENABLE_REQ
        if (sw_.fws && sw_.refuseEnable) {
            send(device, {0x01, 0x4F, 0x01});
            return;
        }
        // The order of the tests matters: interrupt uses up its one reset or unplug, so it is
        // asked only for a request that really enables, with byte 2 equal to 1.
        if (sw_.fws || (m.size() >= 3 && m[2] == 1 && interrupt(device, DectStep::Enable)))
            return;
        std::vector<uint8_t> cfm = mail(0x4F01);
        cfm.push_back(sw_.refuseEnable ? 0x01 : 0x00);
        send(device, cfm);
        // The device announces itself only after an accepted enable; a disable is confirmed and
        // nothing more.
        if (sw_.refuseEnable || sw_.neverNotifies || m.size() < 3 || m[2] != 1)
            return;
        send(device, deviceNotify());
        return;
    }
    case 0x4F03: { // API_FWU_UPDATE_REQ
        if (m.size() < 4)
            return;
        // Any other value in byte 3 starts no update and is answered at once with the final
        // status, 0 unless the switches set one.
        if (m[3] != 1) {
            send(device, {0x0C, 0x4F, 0x00, 0x01, sw_.finalRss.value_or(0)});
            return;
        }
        if (interrupt(device, DectStep::Update))
            return;
        send(device, {0x04, 0x4F, m[2], 0x00});
        std::vector<uint8_t> ind = mail(0x4F05);
        ind.push_back(m[2]);
        put32(ind, sw_.deviceId);
        put32(ind, 0);
        ind.push_back(0);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ind.insert(ind.end(), running_, running_ + 5);
        }
        put32(ind, sw_.rangeStart);
        put32(ind, sw_.rangeSize);
        send(device, ind);
        return;
    }
    case 0x4F06: { // API_FWU_UPDATE_RES: the ranges to fetch
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ctx_ = le32(m, 8);
            // The five bytes are the link date of the image on offer. They are only kept here;
            // tookImage copies them to running_ if the base restarts into that image.
            if (m.size() >= 8)
                std::copy(m.begin() + 3, m.begin() + 8, offered_);
            const uint32_t n = le32(m, 12);
            ranges_.clear();
            // Each range is an address and a size, eight bytes from offset 16 on. The second test
            // holds a count larger than the mail to the ranges present: a 32-byte mail yields two,
            // whatever n says.
            for (uint32_t i = 0; i < n && 16 + 8 * i + 8 <= m.size(); ++i)
                ranges_.emplace_back(le32(m, 16 + 8 * i), le32(m, 20 + 8 * i));
            range_ = 0;
            next_ = ranges_.empty() ? 0 : ranges_[0].first;
            verifying_ = false;
            // Done once per update; startOver clears checked_, so an update begun after an
            // interruption checks again.
            if (sw_.progress && !ranges_.empty() && !checked_) {
                // Checking: is the first range already there?
                checked_ = true;
                std::vector<uint8_t> check = mail(0x4F09);
                check.push_back(0);
                put32(check, ctx_);
                put32(check, ranges_[0].first);
                put32(check, ranges_[0].second);
                // A filled checking_ also marks the next CRC answer as the reply to this check and
                // not as part of the final verification.
                checking_ = check;
            }
        }
        if (!checking_.empty()) {
            send(device, checking_);
            return;
        }
        askNext(device);
        return;
    }
    case 0x4F08: { // API_FWU_GET_BLOCK_RES
        if (interrupt(device, DectStep::Block))
            return;
        const uint32_t adr = le32(m, 7), size = le32(m, 11);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (uint32_t i = 0; i < size && 15 + i < m.size(); ++i) {
                // Widened to 64 bits so that an address near the top of the 32-bit range can't
                // wrap round to a low one. Bytes outside the simulated range are dropped.
                const uint64_t at = uint64_t(adr) + i;
                if (at >= sw_.rangeStart && at - sw_.rangeStart < served_.size()) {
                    served_[at - sw_.rangeStart] = m[15 + i];
                    have_[at - sw_.rangeStart] = true;
                }
            }
            // Moves on by the size the answer names, and askNext takes the next request from here.
            next_ = adr + size;
        }
        askNext(device);
        return;
    }
    case 0x4F0A: { // API_FWU_GET_CRC_RES
        const uint32_t adr = le32(m, 7), size = le32(m, 11);
        const uint16_t crc = m.size() >= 17 ? uint16_t(m[15] | m[16] << 8) : 0;
        bool erase = false;
        uint32_t ctx = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Tells the two uses of this answer apart: a pending check leads to erasing, otherwise
            // it verifies a range that has been written.
            erase = !checking_.empty();
            ctx = ctx_;
            checking_.clear();
        }
        if (erase) {
            // The check came out different: erase (in two progress steps), then write.
            for (const uint32_t at : {sw_.rangeStart + sw_.rangeSize / 2, sw_.rangeStart + sw_.rangeSize}) {
                std::vector<uint8_t> progress = mail(0x4F16);
                progress.push_back(0); // device 0
                progress.push_back(2); // erasing
                put32(progress, ctx);
                put32(progress, at);
                send(device, progress);
            }
            askNext(device);
            return;
        }
        if (interrupt(device, DectStep::Crc))
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++crcChecks_;
            const uint64_t from = uint64_t(adr) - sw_.rangeStart;
            // The address is compared first because from wraps to a huge number when adr lies
            // below the range. The CRC is computed only when the whole span lies inside the
            // expected image.
            const bool inside = adr >= sw_.rangeStart && from + size <= sw_.expected.size();
            uint16_t expected = inside ? crc16(sw_.expected.data() + from, size) : 0;
            // Flips one bit so that a correct CRC no longer matches: 0x1234 is expected as 0x1334.
            if (sw_.crcMismatch)
                expected = uint16_t(expected ^ 0x0100);
            if (!inside || expected != crc)
                ++crcFailures_;
            // Goes on to the next range after a mismatch too; failures are only counted here and
            // decide the final status in askNext.
            ++range_;
        }
        askNext(device);
        return;
    }
    default:
        return;
    }
}

// Blocks over every range, then one CRC request per range, then completion.
void DectBase::askNext(DeviceModel& device)
{
    std::vector<uint8_t> request;
    bool finish = false;
    uint32_t ctx = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ctx = ctx_;
        if (!verifying_) {
            // Passes over ranges that are fully fetched and those of size 0, and starts each new
            // range at its own first address.
            while (range_ < ranges_.size() && next_ >= ranges_[range_].first + ranges_[range_].second) {
                ++range_;
                if (range_ < ranges_.size())
                    next_ = ranges_[range_].first;
            }
            if (range_ < ranges_.size()) {
                const uint32_t end = ranges_[range_].first + ranges_[range_].second;
                request = mail(0x4F07);
                request.push_back(0);
                put32(request, ctx_);
                put32(request, next_);
                // The last block of a range is cut to fit: 1000 bytes in blocks of 256 are asked
                // for as 256, 256, 256 and 232.
                put32(request, std::min(sw_.blockSize, end - next_));
            } else {
                // range_ starts again from 0 to count CRC requests, and the block below sends the
                // first of them in this same call.
                verifying_ = true;
                range_ = 0;
            }
        }
        if (verifying_) {
            if (range_ < ranges_.size()) {
                request = mail(0x4F09);
                request.push_back(0);
                put32(request, ctx_);
                put32(request, ranges_[range_].first);
                put32(request, ranges_[range_].second);
            } else {
                // Completion is reported once; a later call finds completed_ set and sends
                // nothing.
                finish = !completed_;
                completed_ = true;
            }
        }
    }
    if (!request.empty()) {
        send(device, request);
        return;
    }
    if (finish && sw_.afterImage == AfterImage::SilentAfterVerify) {
        std::lock_guard<std::mutex> lock(mutex_);
        // From now on onReport still acknowledges and records what arrives, but no longer passes
        // it to onMail.
        fallenSilent_ = true;
    }
    if (!finish || sw_.afterImage == AfterImage::SilentAfterVerify)
        return;
    if (interrupt(device, DectStep::Complete))
        return;
    if (sw_.krv) {
        // The module flashes its KRV part and validates it.
        const uint32_t total = sw_.rangeSize;
        // Progress from nothing through half to all, then the total with its top bit set. For a
        // size of 0x1000 these are 0, 0x800, 0x1000 and 0x80001000.
        for (const uint32_t adr : {0u, total / 2, total, 0x80000000u | total}) {
            std::vector<uint8_t> krv = mail(0x4F13);
            krv.push_back(0);
            put32(krv, ctx);
            put32(krv, adr);
            put32(krv, total);
            send(device, krv);
        }
    }
    std::vector<uint8_t> complete = mail(0x4F0B);
    put32(complete, ctx);
    send(device, complete);
    // A CRC failure overrides the status set by the switches. Only status 0 lets the base go on to
    // the new image.
    const uint8_t rss = crcFailures() > 0 ? 12 : sw_.finalRss.value_or(0);
    send(device, {0x0C, 0x4F, 0x00, 0x01, rss});
    if (rss == 0)
        tookImage(device);
}

std::vector<uint8_t> DectBase::deviceNotify()
{
    std::vector<uint8_t> notify = mail(0x4F02);
    notify.push_back(1); // present
    notify.push_back(0); // device 0
    put32(notify, sw_.deviceId);
    put32(notify, 0); // offset
    // Held until the return, so that mode_ and running_ are read as one state; the caller sends
    // the result after the lock is gone.
    std::lock_guard<std::mutex> lock(mutex_);
    notify.push_back(mode_);
    notify.insert(notify.end(), running_, running_ + 5);
    put32(notify, sw_.rangeStart);
    put32(notify, sw_.rangeSize);
    return notify;
}

// Plays what follows an accepted image. Restart and NameNothing stay on the bus and send a reset
// indication, with the offered date or with five 0xFF bytes as the running one. MissRestart and
// Leave go through the bus instead and leave running_ unchanged.
void DectBase::tookImage(DeviceModel& device)
{
    Bus::Restart away;
    switch (sw_.afterImage) {
    case AfterImage::Restart:
    case AfterImage::NameNothing: {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (sw_.afterImage == AfterImage::Restart)
                std::copy(offered_, offered_ + 5, running_);
            else
                std::fill(running_, running_ + 5, 0xFF);
            mode_ = 1; // AFM_MAIN: it runs its main image and wants no update
        }
        send(device, kResetInd);
        return;
    }
    case AfterImage::MissRestart:
        // Replugged, still on its old image: it owes the host a reset indication.
        away.returnAfter = std::chrono::milliseconds(20);
        // Holds the base weakly, so that a pending restart does not keep it alive; if it is gone
        // by then, nothing is owed.
        away.beforeReturn = [weak = weak_from_this()](DeviceModel& back) {
            if (auto base = weak.lock())
                base->oweReset(back);
        };
        break;
    case AfterImage::Leave:
        away.returns = false;
        break;
    case AfterImage::SilentAfterVerify:
        return;
    }
    bus_->restartLater(device, away);
}

// Plays the reset or unplug set for this step, each at most once in the life of the base, and
// tells the caller to stop. If both are set for the same step, the reset comes first and the
// unplug waits until the step is reached again.
bool DectBase::interrupt(DeviceModel& device, DectStep step)
{
    bool reset = false, unplug = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sw_.resetAt == step && !resetDone_)
            reset = resetDone_ = true;
        else if (sw_.unplugAt == step && !unplugDone_)
            unplug = unplugDone_ = true;
    }
    if (!reset && !unplug)
        return false;
    // The progress is forgotten before the host hears of the reset, so that its next request meets
    // a base at the start.
    startOver();
    if (reset) {
        send(device, kResetInd);
        return true;
    }
    Bus::Restart restart;
    restart.returnAfter = std::chrono::milliseconds(20);
    // Back on the bus, the module owes the host a reset indication.
    restart.beforeReturn = [weak = weak_from_this()](DeviceModel& back) {
        if (auto base = weak.lock())
            base->oweReset(back);
    };
    bus_->restartLater(device, restart);
    return true;
}

void DectBase::oweReset(DeviceModel& device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    resetOwed_ = true;
    // Busy from its return: until the host has answered, the host's clock
    // stands still, however late a loaded machine opens the device again.
    owedHold_ = device.holdBusy();
}

// The module tells it restarted to a reader as soon as one is open, then
// again every 20 ms until the host answers with a mail: the host's first
// reader may hand the indication on before anyone listens for it.
void DectBase::onReaderOpened(DeviceModel& device)
{
    // The thread gets a weak reference to the device, as the plain one is not sure to outlive this
    // call.
    const std::weak_ptr<DeviceModel> model = bus_->find(device.id());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!resetOwed_)
            return;
        if (!repeater_.joinable())
            repeater_ = std::thread([weak = weak_from_this(), model] {
                // The strong reference lasts for one round only. If it turns out to be the last,
                // the base is destroyed on this very thread, the case in which the destructor
                // detaches.
                while (auto base = weak.lock())
                    if (!base->repeatReset(model))
                        break;
            });
    }
    send(device, kResetInd);
}

bool DectBase::repeatReset(const std::weak_ptr<DeviceModel>& weak)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits for 20 ms, or less if the host answers or the base is being destroyed. The
        // predicate keeps a spurious wake-up from sending early.
        changed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return stopping_ || !resetOwed_; });
        if (stopping_ || !resetOwed_)
            return false;
    }
    auto device = weak.lock();
    if (!device || device->generation() == 0) {
        // Gone again: nothing is owed to a host that no longer sees it.
        std::lock_guard<std::mutex> lock(mutex_);
        resetOwed_ = false;
        // The hold is released here too, since no answer will come to release it in onReport.
        owedHold_.release();
        return false;
    }
    send(*device, kResetInd);
    return true;
}

// Forgets the progress of the update but not its evidence: the bytes served, the CRC counts and
// the mails stay for the accessors. The marks for interruptions already played stay as well, so a
// second attempt is not stopped by the same one.
void DectBase::startOver()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ranges_.clear();
    range_ = 0;
    next_ = 0;
    verifying_ = false;
    completed_ = false;
    checked_ = false;
    checking_.clear();
    ++resets_;
}

// Opens the path in which the host pushes the image: the confirmation, then the module's identity
// with the date it runs, then the request to send.
void DectBase::sendFwsInit(DeviceModel& device)
{
    send(device, {0x81, 0x4F, 0x00, 0x80, 0x00}); // success, messages up to 128 bytes
    std::vector<uint8_t> info = mail(0x4F85);
    info.insert(info.end(), sw_.fwsId, sw_.fwsId + 16);
    put32(info, sw_.fwsNumber);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info.insert(info.end(), running_, running_ + 5);
    }
    send(device, info);
    send(device, {0x84, 0x4F, 0x01, 0, 0, 0, 0}); // resume: send the image
}

void DectBase::onExtData(DeviceModel& device, const std::vector<uint8_t>& m)
{
    // Two bytes of primitive, four of offset and one of length come before the data, which starts
    // at byte 7.
    if (m.size() < 7)
        return;
    if (interrupt(device, DectStep::Block))
        return;
    const uint32_t at = le32(m, 2);
    // Trusts the length only as far as the mail reaches: a length of 100 in a 57-byte mail takes
    // 50 bytes.
    const size_t length = std::min<size_t>(m[6], m.size() - 7);
    bool whole = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a chunk that starts where the image ends is added. With 100 bytes stored, a repeat
        // from offset 0 is confirmed below but not stored twice.
        if (at == fwsReceived_.size())
            fwsReceived_.insert(fwsReceived_.end(), m.begin() + 7, m.begin() + 7 + length);
        // The end is known from the size of the expected image; without one the base never reports
        // the image as done.
        whole = !sw_.expected.empty() && fwsReceived_.size() >= sw_.expected.size();
    }
    send(device, {0x89, 0x4F, 0x00});
    if (!whole || interrupt(device, DectStep::Complete))
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        completed_ = true;
        // The new date comes from the image itself here, and tookImage uses it once the host ends
        // the session with a boot.
        fwsLinkDate(fwsReceived_, offered_);
    }
    send(device, {0x84, 0x4F, 0x03, 0, 0, 0, 0}); // writing
    send(device, {0x84, 0x4F, 0x04, 0, 0, 0, 0}); // checking
    send(device, {0x84, 0x4F, 0x06, 0, 0, 0, 0}); // done
}

// Like the accessors below, returns a copy made under the lock, so a test can read it while
// reports still arrive.
std::vector<uint8_t> DectBase::fwsReceived() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fwsReceived_;
}

int DectBase::resets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}

std::vector<uint8_t> DectBase::served() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return served_;
}

int DectBase::crcChecks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return crcChecks_;
}

int DectBase::crcFailures() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return crcFailures_;
}

bool DectBase::completed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return completed_;
}

// Holds every complete mail in order of arrival, also those too short for onMail or with a
// primitive it does not know.
std::vector<std::vector<uint8_t>> DectBase::mailsReceived() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return mails_;
}

} // namespace sim::dect
