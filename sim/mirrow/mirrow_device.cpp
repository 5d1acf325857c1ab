/*
 * Plays the device end of a firmware update on the simulated bus, under two identities: a normal
 * one that answers queries and can be told to switch over, and a bootloader that collects framed
 * records. Host reports enter through onReport, which picks the side by product id and first byte;
 * replies to queries and records leave through answer, where the configured fault may drop, delay
 * or replace them by an unplug. A thread repeats the ready signal until the host replies or stop()
 * is called. That thread and the report handlers share the flags, the record buffer and the
 * counters under mutex_. The object must already be owned by a shared_ptr before it is plugged.
 */
#include "sim/mirrow/mirrow_device.h"

#include <chrono>

namespace sim::mirrow {
namespace {

constexpr uint8_t kNormalReport = 0x20;
constexpr size_t kReportData = 63;  // normal mode: report 0x20, 63 data bytes
constexpr size_t kBootData = 64;    // bootloader: no report id, 64 data bytes
constexpr uint8_t kStart = 0x01, kEnd = 0x04, kEscape = 0x10;

std::vector<uint8_t> descriptor(bool boot)
{
    std::vector<uint8_t> d = {
        0x06, 0xA0, 0xFF, // Usage Page (0xFFA0)
        0x09, 0x01,       // Usage (1)
        0xA1, 0x01,       // Collection (Application)
        0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, // Logical 0..255, 8 bits
    };
    // Without a Report ID item the reports are unnumbered, which is why bootloader reports carry a
    // leading 0x00 and normal ones 0x20.
    if (!boot) {
        const uint8_t r[] = {0x85, kNormalReport};
        d.insert(d.end(), std::begin(r), std::end(r));
    }
    const uint8_t count = boot ? kBootData : kReportData;
    const uint8_t body[] = {0x95, count, 0x09, 0x10, 0x81, 0x02, 0x09, 0x11, 0x91, 0x02, 0xC0};
    d.insert(d.end(), std::begin(body), std::end(body));
    return d;
}

// CRC-16/XMODEM, bit by bit as the device's firmware computes it.
uint16_t crc16(const std::vector<uint8_t>& bytes)
{
    uint16_t crc = 0;
    for (uint8_t b : bytes) {
        // The byte enters at the top because the polynomial is applied from the high bit down. For
        // {0x00, 0x04} the register goes to 0x0400, reaches 0x8000 after five shifts, then 0x1021,
        // 0x2042 and 0x4084.
        crc ^= static_cast<uint16_t>(b << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Also cuts: a version text has room for 60 characters, the 64-byte report less its four leading
// bytes.
std::vector<uint8_t> padded(std::vector<uint8_t> report, size_t length)
{
    report.resize(length, 0);
    return report;
}

} // namespace

// running_ reads sw_, not the parameter, which has been moved from by then; this relies on sw_
// being declared first.
MirrowDevice::MirrowDevice(std::shared_ptr<Bus> bus, uint16_t normalPid, uint16_t bootPid, MirrowSwitches switches)
    : bus_(std::move(bus)), normalPid_(normalPid), bootPid_(bootPid), sw_(std::move(switches)), running_(sw_.release)
{
}

// Destroying a joinable std::thread terminates the process, and the ready thread uses this
// object's members, so it is joined first.
MirrowDevice::~MirrowDevice() { stop(); }

DeviceConfig MirrowDevice::normalConfig(uint16_t productId, uint16_t release)
{
    DeviceConfig c;
    c.version = release;
    c.id = "mirrow";
    c.vendorId = 0x047F;
    c.productId = productId;
    c.product = L"Mirrow headset";
    c.manufacturer = L"Korvane";
    c.serial = L"MIRROW01";
    c.descriptor = descriptor(false);
    return c;
}

// Keeps the vendor id and serial of the normal identity; the release number shown is 0.
DeviceConfig MirrowDevice::bootConfig(uint16_t productId)
{
    DeviceConfig c = normalConfig(productId, 0);
    c.product = L"Mirrow bootloader";
    c.descriptor = descriptor(true);
    return c;
}

std::shared_ptr<DeviceModel> MirrowDevice::plug()
{
    auto hid = bus_->create(normalConfig(normalPid_, sw_.release));
    hid->setResponder(shared_from_this());
    // Set before the plug, so that code reacting to it can already reach the model through hid_.
    hid_ = hid;
    bus_->plug(hid);
    return hid;
}

std::shared_ptr<DeviceModel> MirrowDevice::plugInBootloader()
{
    auto hid = bus_->create(bootConfig(bootPid_));
    hid->setResponder(shared_from_this());
    hid_ = hid;
    bus_->plug(hid);
    signalReady();
    return hid;
}

void MirrowDevice::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // Wakes the ready thread from its pause. The lock is released by now, since that thread must
    // retake it to leave the wait and be joined.
    changed_.notify_all();
    if (ready_.joinable() && ready_.get_id() != std::this_thread::get_id())
        ready_.join();
}

// The record number counts only for Record and Ready; at other steps it is ignored. sw_ is const,
// so no lock is needed.
bool MirrowDevice::faultAt(Step step, int record, MirrowFault::Kind kind) const
{
    return sw_.fault.kind == kind && sw_.fault.step == step &&
           ((step != Step::Record && step != Step::Ready) || sw_.fault.record == record);
}

// Refuse and CorruptChecksum are not handled here: callers build them into the report beforehand.
// A late answer sleeps on the calling thread, so callers must not hold mutex_.
void MirrowDevice::answer(DeviceModel& device, Step step, int record, std::vector<uint8_t> report)
{
    if (faultAt(step, record, MirrowFault::Kind::Silent))
        return;
    if (faultAt(step, record, MirrowFault::Kind::Unplug)) {
        if (auto hid = hid_.lock())
            bus_->unplug(hid);
        return;
    }
    if (faultAt(step, record, MirrowFault::Kind::Late))
        std::this_thread::sleep_for(std::chrono::milliseconds(sw_.fault.lateMs));
    device.pushInput(std::move(report));
}

void MirrowDevice::onReport(DeviceModel& device, const WriteRecord& report)
{
    if (report.bytes.empty())
        return;
    if (device.config().productId == bootPid_ && report.bytes[0] == 0x00)
        onBoot(device, {report.bytes.begin() + 1, report.bytes.end()});
    else if (report.bytes[0] == kNormalReport && report.bytes.size() >= 2)
        onNormal(device, {report.bytes.begin() + 1, report.bytes.end()});
}

void MirrowDevice::onNormal(DeviceModel& device, const std::vector<uint8_t>& bytes)
{
    switch (bytes[0]) {
    case 0x83: {
        std::vector<uint8_t> reply = {kNormalReport, 0x83, 0x00, 0x00};
        reply.insert(reply.end(), sw_.version.begin(), sw_.version.end());
        answer(device, Step::Version, 0, padded(reply, kReportData + 1));
        break;
    }
    case 0x50: {
        const uint8_t state = faultAt(Step::State, 0, MirrowFault::Kind::Refuse) ? 0x14 : 0x00;
        answer(device, Step::State, 0, padded({kNormalReport, 0x50, 0x00, 0x00, state}, kReportData + 1));
        break;
    }
    // No input report answers this command; the change of identity is the only reply, so the fault
    // is tested here instead of in answer.
    case 0x51:
        if (faultAt(Step::Enable, 0, MirrowFault::Kind::Silent))
            return;
        enterBootloader(device);
        break;
    default:
        break;
    }
}

void MirrowDevice::enterBootloader(DeviceModel&)
{
    if (auto hid = hid_.lock()) {
        // The same model changes identity, so hid_ stays valid, and the ready signals start only
        // once the bootloader identity is in place.
        bus_->reenumerate(hid, bootConfig(bootPid_));
        signalReady();
    }
}

void MirrowDevice::signalReady()
{
    auto hid = hid_.lock();
    std::lock_guard<std::mutex> lock(mutex_);
    // Assigning to a joinable std::thread would terminate the process, so a second call starts
    // nothing.
    if (!hid || ready_.joinable() || faultAt(Step::Ready, 0, MirrowFault::Kind::Silent))
        return;
    hostReady_ = false;
    // Busy from before the thread starts until the host's 0xF2: the signals
    // come in real time (every 5 ms, or late), and the first may go to a
    // reader the driver does not yet listen to; the rig's clock, which moves
    // only while the bus is quiet, never runs a read of the driver out between
    // two of them, however late a loaded machine runs this thread.
    readyOwed_ = hid->holdBusy();
    // The new thread first blocks on mutex_, which the caller still holds, so it cannot run before
    // ready_ and readyOwed_ are set.
    ready_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        for (int signal = 0;; ++signal) {
            // The first at once, the next every 5 ms.
            auto pause = std::chrono::milliseconds(signal == 0 ? 0 : 5);
            // The delay shifts the later signals too: with signal 2 late by 30 ms, they go out at
            // about 0, 5, 35 and 40 ms.
            if (faultAt(Step::Ready, signal, MirrowFault::Kind::Late))
                pause = std::chrono::milliseconds(sw_.fault.lateMs);
            changed_.wait_for(lock, pause, [&] { return stopping_ || hostReady_; });
            if (stopping_ || hostReady_)
                break;
            // Sent under the lock that 0xF2 takes: once the device has seen
            // the host's 0xF2, no ready signal of its own follows what it
            // sends next (a record's answer).
            if (auto hid = hid_.lock())
                hid->pushInput(padded({0x00, 0xF1}, kBootData + 1));
        }
        // Covers the exit through stop(), where no 0xF2 has released the hold.
        readyOwed_.release();
    });
}

void MirrowDevice::onReaderOpened(DeviceModel& device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // One hold serves all open readers; after 0xF2 or stop() no further signal is owed, so none is
    // taken.
    if (ready_.joinable() && !hostReady_ && !stopping_ && !readyOwed_.held())
        readyOwed_ = device.holdBusy();
}

void MirrowDevice::onBoot(DeviceModel& device, const std::vector<uint8_t>& bytes)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Only between records does 0xF2 mean host ready; inside one it is data, even as the first
    // byte of a report.
    if (current_.empty() && !bytes.empty() && bytes[0] == 0xF2) {
        hostReady_ = true;
        readyOwed_.release();
        changed_.notify_all();
        return;
    }
    // current_ and escaped_ outlive the call, so a record may span reports. In 01 10 04 22 04 the
    // first 04 is data because 10 precedes it, and the last one closes the record; all five bytes
    // go to image_, escape included.
    for (uint8_t b : bytes) {
        if (current_.empty()) {
            if (b != kStart)
                return; // padding after a record, or noise
            current_.push_back(b);
            continue;
        }
        current_.push_back(b);
        if (escaped_) {
            escaped_ = false;
        } else if (b == kEscape) {
            escaped_ = true;
        } else if (b == kEnd) {
            image_.insert(image_.end(), current_.begin(), current_.end());
            current_.clear();
            ++records_;
            // recordDone calls records(), which locks mutex_ again, and its answer may sleep.
            lock.unlock();
            recordDone(device);
            return; // the rest of the report is padding
        }
    }
}

void MirrowDevice::recordDone(DeviceModel& device)
{
    const int record = static_cast<int>(records() - 1);
    uint8_t status = 0x00;
    if (faultAt(Step::Record, record, MirrowFault::Kind::Refuse))
        status = sw_.fault.status;
    const std::vector<uint8_t> body = {0x00, status};
    uint16_t crc = crc16(body);
    // Flipped before escaping, so the frame stays well formed and only the checksum is wrong.
    if (faultAt(Step::Record, record, MirrowFault::Kind::CorruptChecksum))
        crc ^= 0x0001;
    std::vector<uint8_t> reply = {0x00, kStart};
    // Status 0x04 has CRC 0x4084, so the frame is 01 00 10 04 84 40 04: the status is escaped, the
    // closing 04 is not.
    for (uint8_t b : {body[0], body[1], static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)}) {
        if (b == kStart || b == kEnd || b == kEscape)
            reply.push_back(kEscape);
        reply.push_back(b);
    }
    reply.push_back(kEnd);
    answer(device, Step::Record, record, padded(reply, kBootData + 1));
    // A refused last record gets no verdict. With imageRecords 3, the verdict follows record 2.
    if (status != 0x00 || static_cast<size_t>(record + 1) != sw_.imageRecords)
        return;
    const uint8_t verdict = faultAt(Step::Final, 0, MirrowFault::Kind::Refuse) ? sw_.fault.status : sw_.verdict;
    answer(device, Step::Final, 0, padded({0x00, 0xF3, verdict}, kBootData + 1));
    // Any other verdict leaves the device in its bootloader.
    if (verdict == 0 || verdict == 4)
        restartNormal(device);
}

void MirrowDevice::restartNormal(DeviceModel& device)
{
    // The device resets once the host has taken its last reports (the record
    // reply, the verdict): the restart leaves only then (Bus::Restart).
    Bus::Restart restart;
    restart.leaveAfter = std::chrono::milliseconds(5);
    restart.returnAfter = std::chrono::milliseconds(5);
    restart.returns = !faultAt(Step::Return, 0, MirrowFault::Kind::Silent);
    const uint16_t pid = normalPid_;
    uint16_t release = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!sw_.missesRestart)
            running_ = sw_.imageRelease;
        release = running_;
    }
    // Captures plain values and calls a static function, so the callback does not depend on this
    // object still existing.
    restart.beforeReturn = [pid, release](DeviceModel& model) { model.setIdentity(normalConfig(pid, release)); };
    bus_->restartLater(device, std::move(restart));
}

std::vector<uint8_t> MirrowDevice::image() const
{
    // The copy is made under the lock because onBoot may be appending meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    return image_;
}

size_t MirrowDevice::records() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

bool MirrowDevice::hostReadySeen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return hostReady_;
}

} // namespace sim::mirrow
