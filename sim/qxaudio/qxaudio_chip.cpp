/*
 * Plays the chip's side of a request and answer protocol over HID reports. onReport counts each
 * non-empty report and passes it to the memory or the I2C handler, which decodes it by the
 * family's data, works on the stored bytes under mutex_ and pushes the reply once the lock is
 * released. The setters and getters take the same mutex for the memories, while the simple
 * switches are atomics. On the QX20562 the memory handler also drives a small loader state machine
 * that unlocks EEPROM writes.
 */
#include "sim/qxaudio/qxaudio_chip.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace sim::qxaudio {

namespace {

// name, input / output length, address style, answers writes, checksum,
// write bit, EEPROM bit, RAM bit, OTP bit, request id, answer id, write gate.
const ChipFamily kFamilies[] = {
    {"QX20562", 3, 6, 0, true, true, 0x80, 0x20, 0x40, 0x00, 8, 9, false},
    {"QX2076x", 3, 6, 0, true, true, 0x80, 0x20, 0x40, 0x00, 8, 9, false},
    {"QX2070x-forced", 3, 6, 0, true, true, 0x40, 0x20, 0x80, 0x00, 8, 9, true},
    {"QX2070x", 33, 37, 1, false, false, 0x40, 0x20, 0x80, 0x00, 4, 5, true},
    {"QX2077x", 33, 37, 1, false, false, 0x40, 0x20, 0x80, 0x00, 4, 5, true},
    {"QX2085x", 33, 37, 1, false, false, 0x40, 0x20, 0x80, 0x00, 4, 5, true},
    {"QX2089x", 35, 39, 1, false, false, 0x40, 0x20, 0x80, 0x00, 4, 5, true},
    {"QX2198x", 35, 39, 1, false, false, 0x40, 0x20, 0x80, 0x08, 4, 5, true},
    {"QX2098x", 35, 39, 1, false, false, 0x40, 0x20, 0x80, 0x08, 4, 5, true},
};

// Id of the unrelated reports that answer() can push ahead of the real one; chipDescriptor
// declares it for each family.
constexpr uint8_t kForeignId = 0x0A;
constexpr uint8_t kI2cRequestId = 6;
constexpr uint8_t kI2cAnswerId = 7;

// Adds the complements of bytes 1 to k-1 modulo 256; byte 0, the report id, is left out. For the
// bytes 0x20 0x10 0x00 0x00 after the id, 0xDF + 0xEF + 0xFF + 0xFF = 0x3CC, so the checksum is
// 0xCC.
uint8_t checksumOf(const std::vector<uint8_t>& r, size_t k)
{
    uint8_t sum = 0;
    for (size_t i = 1; i < k; ++i)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(~r[i]));
    return sum;
}

void appendReport(std::vector<uint8_t>& d, uint8_t id, uint16_t length, uint8_t mainItem)
{
    // The family lengths include the id byte and the descriptor's count does not: length 33 gives
    // count 32.
    const uint8_t count = static_cast<uint8_t>(length - 1);
    d.insert(d.end(), {0x85, id, 0x95, count, 0x09, 0x01, mainItem, 0x02});
}

} // namespace

// The reference points into a static table, so it stays valid after the call.
const ChipFamily& chipFamily(const std::string& name)
{
    for (const auto& family : kFamilies)
        if (family.name == name)
            return family;
    throw std::invalid_argument("unknown audio chip family " + name);
}

std::vector<uint8_t> chipDescriptor(const ChipFamily& family, int extraCollections)
{
    std::vector<uint8_t> d = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
    appendReport(d, family.answerId, family.inputLength, 0x81);
    appendReport(d, kForeignId, family.inputLength, 0x81);
    appendReport(d, family.requestId, family.outputLength, 0x91);
    // The I2C reports are declared just for the families whose I2C requests onReport accepts.
    if (family.addressStyle == 1) {
        appendReport(d, kI2cAnswerId, family.inputLength, 0x81);
        appendReport(d, kI2cRequestId, family.outputLength, 0x91);
    }
    d.push_back(0xC0);
    for (int k = 0; k < extraCollections; ++k) {
        d.insert(d.end(), {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08});
        // Ids count up from 0x20, so the extra collections do not share a report id.
        appendReport(d, static_cast<uint8_t>(0x20 + k), 3, 0x81);
        d.push_back(0xC0);
    }
    return d;
}

DeviceConfig chipConfig(const std::string& family, uint16_t productId, std::string id)
{
    DeviceConfig config;
    config.id = std::move(id);
    config.vendorId = 0x0572;
    config.productId = productId;
    config.version = 0x0100;
    config.product = L"Simulated audio chip";
    config.manufacturer = L"Quorvex";
    config.serial = L"QX-0001";
    config.descriptor = chipDescriptor(chipFamily(family));
    return config;
}

// family_ is declared before options_, so the name is read before options is moved from; keep that
// order. An unknown family throws here. The EEPROM gets at least one byte because addresses are
// later taken modulo its size.
QxAudioChip::QxAudioChip(DeviceModel&, ChipOptions options)
    : family_(chipFamily(options.family)), options_(std::move(options)),
      eeprom_(std::max<uint32_t>(options_.eepromSize, 1), 0xFF), registers_(0x10000, 0), ram_(0x10000, 0),
      otp_(0x2000, 0xFF)
{
    // Contents longer than the EEPROM are cut; shorter ones leave the rest at 0xFF.
    std::copy_n(options_.eeprom.begin(), std::min(options_.eeprom.size(), eeprom_.size()), eeprom_.begin());
    for (auto [address, value] : options_.registers)
        registers_[address & 0xFFFF] = value;
}

std::optional<std::wstring> QxAudioChip::onGetIndexedString(DeviceModel&, uint32_t index)
{
    if (index == 41)
        return options_.string41;
    if (index == 50)
        return options_.string50;
    return std::nullopt;
}

// Must be called without mutex_ held: it can sleep, and the getters and setters would wait for it.
void QxAudioChip::answer(DeviceModel& device, std::vector<uint8_t> report)
{
    if (lateMs_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(lateMs_.load()));
    // The foreign reports go out before the real answer, so the host has to pick its answer by
    // report id.
    for (int k = 0; k < foreign_; ++k) {
        // Paced, so that the host's queue never drops one.
        while (device.pendingInput() >= 256 && device.generation() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<uint8_t> other(family_.inputLength, 0);
        other[0] = kForeignId;
        device.pushInput(std::move(other));
    }
    report.resize(family_.inputLength, 0);
    device.pushInput(std::move(report));
}

void QxAudioChip::onReport(DeviceModel& device, const WriteRecord& record)
{
    const std::vector<uint8_t>& r = record.bytes;
    if (r.empty())
        return;
    // The request that reaches the count is not answered. The default of 0 does not match, as the
    // first request counts as 1.
    if (++requests_ == unplugAt_) {
        device.detach();
        return;
    }
    // The size checks cover the fixed header bytes that the handlers index without a check of
    // their own. A report with another id is counted but otherwise ignored.
    if (r[0] == family_.requestId && r.size() >= 6)
        handleMemory(device, r);
    else if (r[0] == kI2cRequestId && family_.addressStyle == 1 && r.size() >= 5)
        handleI2c(device, r);
}

// Decodes one request into memory, address, count and data position, then copies byte by byte.
// Malformed requests are dropped without an answer, so the host sees a timeout rather than an
// error.
void QxAudioChip::handleMemory(DeviceModel& device, const std::vector<uint8_t>& r)
{
    const uint8_t b1 = r[1];
    const bool write = b1 & family_.writeBit;
    const bool eeprom = b1 & family_.eepromBit;
    const bool ram = b1 & family_.ramBit;
    const bool otp = family_.otpBit && (b1 & family_.otpBit);
    size_t n = 0, writeOffset = 0, readOffset = 0;
    uint32_t address = 0;
    if (family_.addressStyle == 0) {
        // The low five bits of byte 1 are the high address bits. On a QX2076x, 0xB0 0x05 is write
        // bit, EEPROM bit and 0x10, hence EEPROM address 0x1005.
        address = ((b1 & 0x1F) << 8) | r[2];
        n = ram ? 2 : 1;
        writeOffset = ram ? 3 : 4;
        readOffset = ram ? 1 : 2;
    } else {
        if (ram)
            return;  // paged memories: not kept
        // Bit 4 of byte 1 is address bit 16: 0x10 there with 0x12 0x34 in bytes 3 and 4 gives
        // 0x11234.
        address = ((b1 & 0x10) ? 0x10000u : 0u) | (uint32_t(r[3]) << 8) | r[4];
        n = r[2];
        writeOffset = 5;
        readOffset = 1;
    }
    // The data must fit both the request and the reply, for reads too. A 33-byte reply therefore
    // carries at most 32 bytes.
    if (n == 0 || writeOffset + n > r.size() || readOffset + n > family_.inputLength)
        return;
    if (family_.checksum) {
        // The checksum follows the data directly, which is byte 5 for both one-byte (4 + 1) and
        // RAM (3 + 2) requests.
        const size_t k = writeOffset + n;
        if (k >= r.size() || r[k] != checksumOf(r, k))
            return;  // a corrupt request is ignored
    }
    // Returning before the memories are touched means that a silent chip does not carry out writes
    // either.
    if (silent_)
        return;
    std::vector<uint8_t> reply(family_.inputLength, 0);
    reply[0] = family_.answerId;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // When several memory bits are set, EEPROM wins over OTP and OTP over RAM; with none set
        // the request means registers.
        std::vector<uint8_t>& memory = eeprom ? eeprom_ : otp ? otp_ : ram ? ram_ : registers_;
        const size_t size = memory.size();
        const bool loaderChip = family_.name == "QX20562";
        // The QX20562's EEPROM takes writes only while its loader runs.
        const bool gated = eeprom && ((family_.writeGate && !(registers_[0x1000] & 0x80)) || (loaderChip && !loaderRunning_));
        // Runs before the copy, so the read that completes the poll count already returns 'L'.
        // With loaderPolls at 3 that is the third read of 0x166E.
        if (loaderChip && !write && !eeprom && !ram && address == 0x166E)
            loaderAfterRequest(false, false, address);
        for (size_t k = 0; k < n; ++k) {
            // Addresses wrap at the end of the memory: 0x2001 in an 8192-byte EEPROM is byte 1.
            const size_t at = (address + k) % size;
            if (write && !gated) {
                const uint8_t value = r[writeOffset + k];
                if (eeprom && stuck_ && *stuck_ == at) {
                    // does not stick
                } else if (!eeprom && !otp && !ram && stuckRegister_ && *stuckRegister_ == at) {
                    // does not stick
                } else if (otp) {
                    // A byte takes a value while it is still 0xFF and keeps it from then on.
                    if (memory[at] == 0xFF)
                        memory[at] = value;
                } else {
                    memory[at] = value;
                }
                // Writes to a stuck byte are recorded as well; gated ones are not.
                if (eeprom)
                    writeOrder_.push_back(static_cast<uint32_t>(at));
            }
            // Read back after the write, so the reply shows what the memory really holds,
            // including a byte that did not stick.
            reply[readOffset + k] = memory[at];
        }
        // Runs after the copy, so the jump bytes of this very request are already in place when
        // they are checked.
        if (loaderChip && write && !eeprom && !ram)
            loaderAfterRequest(true, false, address);
    }
    if (!write || family_.answersWrites)
        answer(device, std::move(reply));
}

// Reads and writes share one loop; a write gets no reply. These reports bypass answer(), so the
// delay and the foreign reports do not apply to them.
void QxAudioChip::handleI2c(DeviceModel& device, const std::vector<uint8_t>& r)
{
    const size_t length = r[1] & 0x3F;
    // Byte 2 holds the address above the read bit: 0xA1 is a read from device 0x50.
    const uint8_t deviceAddress = r[2] >> 1;
    const bool read = r[2] & 1;
    const uint16_t reg = static_cast<uint16_t>((r[3] << 8) | r[4]);
    if (length == 0 || length > 32 || silent_)
        return;
    std::vector<uint8_t> reply(family_.inputLength, 0);
    reply[0] = kI2cAnswerId;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A peripheral comes into being when it is first addressed, and registers not written yet
        // read as 0.
        auto& peripheral = i2c_[deviceAddress];
        for (size_t k = 0; k < length; ++k) {
            // A write shorter than its stated length stores just the bytes present.
            if (!read && 5 + k < r.size())
                peripheral[static_cast<uint16_t>(reg + k)] = r[5 + k];
            if (1 + k < reply.size())
                reply[1 + k] = peripheral[static_cast<uint16_t>(reg + k)];
        }
    }
    if (!read)
        return;
    // With three copies, two reports full of 0xEE go out first and the real data last.
    for (int copy = 1; copy < i2cCopies_; ++copy) {
        std::vector<uint8_t> stale(family_.inputLength, 0xEE);
        stale[0] = kI2cAnswerId;
        device.pushInput(std::move(stale));
    }
    device.pushInput(std::move(reply));
}

void QxAudioChip::setStuckEepromByte(std::optional<uint32_t> address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stuck_ = address;
}

std::vector<uint8_t> QxAudioChip::eeprom() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return eeprom_;
}

// Writes straight into the memory: the write gate, the stuck byte and the write order play no
// part.
void QxAudioChip::setEeprom(uint32_t address, std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t k = 0; k < bytes.size(); ++k)
        eeprom_[(address + k) % eeprom_.size()] = bytes[k];
}

uint8_t QxAudioChip::reg(uint32_t address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return registers_[address & 0xFFFF];
}

void QxAudioChip::setReg(uint32_t address, uint8_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    registers_[address & 0xFFFF] = value;
}

void QxAudioChip::setStuckRegister(std::optional<uint32_t> address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stuckRegister_ = address;
}

// The loader (called with the lock held): the ROM starts it once its jump at
// 0x166B (JMP 0x16E0) and the entry at 0x15E1 (JMP 0x1677) are in register
// memory; it then reports itself at 0x1671 and, after some polls of 0x166E,
// writes 'L' 'L' and the EEPROM size code there.
void QxAudioChip::loaderAfterRequest(bool write, bool, uint32_t)
{
    if (write) {
        // The jump targets lie in memory low byte first, so 0xE0 0x16 is 0x16E0.
        const bool jumps = registers_[0x166B] == 0x4C && registers_[0x166C] == 0xE0 && registers_[0x166D] == 0x16 &&
                           registers_[0x15E1] == 0x4C && registers_[0x15E2] == 0x77 && registers_[0x15E3] == 0x16;
        // Starts once; nothing in the class clears loaderRunning_ afterwards, so EEPROM writes
        // stay open.
        if (!loaderRunning_ && jumps && loaderFault_ != LoaderFault::kNoStart) {
            loaderRunning_ = true;
            loaderPollsSeen_ = 0;
            registers_[0x1671] = 0x01;
        }
        return;
    }
    if (!loaderRunning_ || ++loaderPollsSeen_ < options_.loaderPolls)
        return;
    registers_[0x166E] = 'L';
    registers_[0x166F] = 'L';
    uint8_t code = 0;
    // Finds the smallest code for which 256 << code covers the EEPROM: 8192 bytes give 5.
    while ((256u << code) < eeprom_.size())
        ++code;
    if (loaderSizeCode_)
        code = *loaderSizeCode_;
    // The unknown-size fault takes precedence over a code set by setLoaderSizeCode.
    registers_[0x1670] = loaderFault_ == LoaderFault::kSizeUnknownForever ? 0xFF : code;
}

void QxAudioChip::setLoaderSizeCode(std::optional<uint8_t> code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    loaderSizeCode_ = code;
}

std::vector<uint8_t> QxAudioChip::otp() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return otp_;
}

std::vector<uint32_t> QxAudioChip::eepromWriteOrder() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return writeOrder_;
}

void QxAudioChip::clearEepromWriteOrder()
{
    std::lock_guard<std::mutex> lock(mutex_);
    writeOrder_.clear();
}

void QxAudioChip::setI2cRegister(uint8_t deviceAddress, uint16_t reg, uint8_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    i2c_[deviceAddress][reg] = value;
}

// Looks up with find, so that asking for an unknown peripheral or register returns 0 without
// creating it.
uint8_t QxAudioChip::i2cRegister(uint8_t deviceAddress, uint16_t reg) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto p = i2c_.find(deviceAddress);
    if (p == i2c_.end())
        return 0;
    auto v = p->second.find(reg);
    return v == p->second.end() ? 0 : v->second;
}

namespace {

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Takes tokens separated by white space, without a prefix: "4c 05" gives 0x4C, 0x05. std::stoul
// throws on a token that is not hexadecimal.
std::vector<uint8_t> hexBytes(const std::string& text)
{
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string token;
    while (in >> token)
        bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    return bytes;
}

} // namespace

void registerQxAudioModel()
{
    registerModel("qxaudio", [](DeviceModel& device, const nlohmann::json& o) -> std::shared_ptr<Responder> {
        ChipOptions options;
        // Null options leave the defaults of ChipOptions in place.
        if (o.is_object()) {
            options.family = o.value("family", options.family);
            if (o.contains("string41"))
                options.string41 = wide(o["string41"].get<std::string>());
            if (o.contains("string50"))
                options.string50 = wide(o["string50"].get<std::string>());
            options.eepromSize = o.value("eepromSize", options.eepromSize);
            if (o.contains("eeprom"))
                options.eeprom = hexBytes(o["eeprom"].get<std::string>());
            // Base 0 lets the key's prefix choose the number base: "0x1005" and "4101" name the
            // same register.
            if (o.contains("registers"))
                for (auto& [key, value] : o["registers"].items())
                    options.registers[static_cast<uint32_t>(std::stoul(key, nullptr, 0))] = value.get<uint8_t>();
        }
        try {
            return std::make_shared<QxAudioChip>(device, std::move(options));
        } catch (const std::out_of_range& e) {
            throw std::invalid_argument(e.what());
        }
    });
}

} // namespace sim::qxaudio
