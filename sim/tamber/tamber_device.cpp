/*
 * Plays a headset that leaves the HID bus for a serial download port. A switch report leads to
 * enterDownloadMode(), which opens the port and starts a thread in serve(); that thread reads
 * packets, records them under mutex_ and replies through answer(), where a configured fault is
 * applied. Other threads follow the progress through the locking accessors.
 */
#include "sim/tamber/tamber_device.h"

#include <chrono>

namespace sim::tamber {
namespace {

constexpr uint8_t kSync[4] = {0xDA, 0xDA, 0xDA, 0xDA};
const std::vector<uint8_t> kAccepted = {0x11, 0x01, 0x00};

std::vector<uint8_t> descriptor(uint8_t outputDataBytes)
{
    std::vector<uint8_t> d = {
        0x06, 0xA0, 0xFF, // Usage Page (0xFFA0)
        0x09, 0x01,       // Usage (1)
        0xA1, 0x01,       // Collection (Application)
        0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, // Logical 0..255, 8 bits
        0x85, 0x01, 0x95, 0x3F, 0x09, 0x10, 0x81, 0x02, // Report 1: input, 63 bytes
    };
    if (outputDataBytes > 0) {
        // The count excludes the report id, so 63 data bytes make a 64-byte report. With 0 the
        // whole output item is left out.
        const uint8_t out[] = {0x85, 0x1C, 0x95, outputDataBytes, 0x09, 0x11, 0x91, 0x02};
        d.insert(d.end(), std::begin(out), std::end(out));
    }
    d.push_back(0xC0);
    return d;
}

// Little-endian: 0B 00 reads as 11. The caller must make sure that at + 1 is inside the buffer.
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

} // namespace

TamberDevice::TamberDevice(std::shared_ptr<Bus> bus, TamberSwitches switches) : bus_(std::move(bus)), sw_(std::move(switches)) {}

TamberDevice::~TamberDevice() { stop(); }

DeviceConfig TamberDevice::config(const TamberSwitches& switches, uint16_t productId)
{
    DeviceConfig c;
    c.vendorId = 0x047F;
    c.productId = productId;
    c.product = L"Tamber headset";
    c.manufacturer = L"Korvane";
    c.serial = L"TAMBER01";
    c.descriptor = descriptor(switches.outputDataBytes);
    return c;
}

std::shared_ptr<DeviceModel> TamberDevice::plug(uint16_t productId)
{
    auto hid = bus_->create(config(sw_, productId));
    // shared_from_this() needs the object to be owned by a shared_ptr already. The responder is
    // set before plugging so that it is there for the first report.
    hid->setResponder(shared_from_this());
    bus_->plug(hid);
    hid_ = hid;
    return hid;
}

void TamberDevice::enterDownloadMode()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated request changes nothing. Assigning a new thread over one still running would
    // terminate the program.
    if (port_)
        return;
    port_ = std::make_unique<serial::PtyPort>(bus_, L"MARWICK DFU");
    server_ = std::thread([this] { serve(); });
}

void TamberDevice::onReport(DeviceModel& device, const WriteRecord& report)
{
    if (report.bytes.size() >= 2 && report.bytes[0] == 0x1C && report.bytes[1] == 0x20) {
        // The HID side leaves before the serial port appears, so the host does not see both at
        // once.
        if (auto hid = hid_.lock())
            bus_->unplug(hid);
        enterDownloadMode();
    }
}

void TamberDevice::stop()
{
    {
        // The lock is released before the join because serve() takes the same mutex to record a
        // packet and could never finish otherwise. The port is destroyed only after the join,
        // since the thread uses it without the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        if (port_)
            port_->stop();
    }
    if (server_.joinable())
        server_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    port_.reset();
}

std::vector<uint8_t> TamberDevice::packet(uint16_t command, const std::vector<uint8_t>& payload)
{
    const auto n = static_cast<uint16_t>(payload.size());
    std::vector<uint8_t> p(std::begin(kSync), std::end(kSync));
    // Length, zero, command and payload size, each 16 bits little-endian; the length counts these
    // 8 bytes plus the payload. Accepting a header gives DA DA DA DA, 0B 00 00 00 0F 00 03 00, 11
    // 01 00.
    const uint16_t header[4] = {static_cast<uint16_t>(n + 8), 0, command, n};
    for (uint16_t field : header) {
        p.push_back(static_cast<uint8_t>(field));
        p.push_back(static_cast<uint8_t>(field >> 8));
    }
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

bool TamberDevice::answer(Step step, int block, uint16_t command, std::vector<uint8_t> payload)
{
    const TamberFault& f = sw_.fault;
    // The block number counts only for Data; at other steps the fault strikes whenever the step
    // occurs.
    const bool here = f.kind != TamberFault::Kind::None && f.step == step && (step != Step::Data || f.block == block);
    if (!here)
        return port_->write(packet(command, payload));
    std::vector<uint8_t> reply;
    switch (f.kind) {
    case TamberFault::Kind::Refuse:
        return port_->write(packet(command, {0x11, 0x01, 0x01}));
    case TamberFault::Kind::ShortPayload:
        return port_->write(packet(command, {0x11, 0x01}));
    case TamberFault::Kind::Silent:
        // True keeps serve() running, so the host's next packet is still read and recorded.
        return true;
    case TamberFault::Kind::Late:
        std::this_thread::sleep_for(std::chrono::milliseconds(f.lateMs));
        return port_->write(packet(command, payload));
    case TamberFault::Kind::Unplug:
        port_->unplug();
        return false;
    case TamberFault::Kind::WrongSync:
        reply = packet(command, payload);
        reply[3] = 0xDB;
        return port_->write(reply);
    case TamberFault::Kind::ShortHeader:
        reply = packet(command, payload);
        reply.resize(8);
        return port_->write(reply);
    case TamberFault::Kind::WrongCommand:
        return port_->write(packet(static_cast<uint16_t>(command + 1), payload));
    case TamberFault::Kind::None:
        break;
    }
    return false;
}

void TamberDevice::serve()
{
    int block = 0;
    for (;;) {
        std::vector<uint8_t> head;
        // Four sync bytes and eight header bytes; the command sits at offset 8 and the payload
        // size at 10.
        if (!port_->read(head, 12))
            return;
        std::vector<uint8_t> payload;
        const uint16_t length = u16(head, 10);
        if (length > 0 && !port_->read(payload, length))
            return;
        const uint16_t command = u16(head, 8);
        {
            // Recording comes before the sync check and the reply, so received() also holds frames
            // with a bad sync word, and a waiter sees a packet even when its answer is late or
            // missing.
            std::lock_guard<std::mutex> lock(mutex_);
            received_.insert(received_.end(), head.begin(), head.end());
            received_.insert(received_.end(), payload.begin(), payload.end());
            if (command == 0x000E || command == 0x0010)
                image_.insert(image_.end(), payload.begin(), payload.end());
            if (command == 0x0010)
                blocks_.push_back(payload.size());
            if (command == 0x0012)
                footer_ = true;
        }
        changed_.notify_all();
        bool ok = true;
        if (head[0] != 0xDA || head[1] != 0xDA || head[2] != 0xDA || head[3] != 0xDA)
            continue; // not a packet: the device waits for the next
        if (command == 0xFF01)
            ok = answer(Step::Hello, 0, 0xFF02, sw_.helloReply);
        else if (command == 0x000E)
            ok = answer(Step::Header, 0, 0x000F, kAccepted);
        else if (command == 0x0010)
            ok = answer(Step::Data, block++, 0x0011, kAccepted);
        if (!ok)
            return;
    }
}

std::vector<uint8_t> TamberDevice::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}
std::vector<uint8_t> TamberDevice::image() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return image_;
}
std::vector<size_t> TamberDevice::blockSizes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
}
bool TamberDevice::footerSeen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return footer_;
}
bool TamberDevice::waitReceived(size_t n, int ms) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers bytes that arrived before the call as well as spurious wake-ups; on a
    // timeout its last value is returned.
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return received_.size() >= n; });
}

} // namespace sim::tamber
