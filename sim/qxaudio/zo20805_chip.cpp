/*
 * Simulates a board that takes commands of fifteen 32-bit words in output report 1 and hands back
 * one pending reply when the host polls input report 1. onReport runs a command at once through
 * handle, which sends it on to the flash or the I2C commands. Flash data travels through a tunnel
 * that must be opened first: filled and then programmed, or loaded and then drained. The I2C
 * commands reach a second chip, whose register window copies to and from its own memories. Chip
 * state is guarded by mutex_, which is released before the bus is asked to unplug or re-enumerate
 * the device.
 */
#include "sim/qxaudio/zo20805_chip.h"

#include <algorithm>
#include <cstring>

namespace sim::qxaudio {

namespace {

// Word 1 of a request has to carry this value, or kStreamerModule for command 0x0001; otherwise
// the command fails with kUnknown.
constexpr uint32_t kModule = 0xB32D2300;
constexpr uint32_t kStreamerModule = 0xB72D3300;
constexpr uint32_t kBlock = 4096;
// Set in word 0 of each finished reply. The all-zero report of an early poll lacks it, which is
// how the host tells the two apart.
constexpr uint32_t kReady = 0x80000000u;
constexpr uint32_t kChipEeprom = 128 * 1024;

// Firmware errors of this model beyond the ones the host acts on.
constexpr int32_t kTooLarge = -1049, kEraseFailed = -62, kProtected = -13, kBadArgument = -22, kNoTunnel = -9,
                  kUnknown = -1;

void putLe16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void putLe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    putLe16(b, at, uint16_t(v)), putLe16(b, at + 2, uint16_t(v >> 16));
}
// Starts a block with the three magic letters, the kind and a length in blocks, low byte first.
// The other bytes of the block stay as they were.
void item(std::vector<uint8_t>& b, uint32_t block, char kind, uint16_t length)
{
    const size_t at = size_t(block) * kBlock;
    b[at] = 'S', b[at + 1] = 'F', b[at + 2] = 'S', b[at + 3] = uint8_t(kind);
    putLe16(b, at + 4, length);
}

// An id that is not listed counts as 1 MiB.
uint32_t sizeOfId(uint32_t id)
{
    switch (id) {
    case 0x0000481F: case 0x001720C2: return 8u << 20;
    case 0x0000861F: case 0x004125BF: return 2u << 20;
    case 0x0000871F: case 0x0001471F: case 0x00150201: case 0x001620C2: case 0x001640C8: return 4u << 20;
    case 0x0001441F: case 0x001320C2: return 512u << 10;
    default: return 1u << 20;
    }
}

void appendZoReport(std::vector<uint8_t>& d, uint8_t id, uint8_t count, uint8_t main)
{
    d.insert(d.end(), {0x85, id, 0x95, count, 0x09, 0x01, main, 0x02});
}

} // namespace

// Builds a flash image: one header block per partition from block 0, partitions from block 2, then
// an 'O' item. Two partitions of 100 blocks start at 2 and 102, and the 'O' item is block 202.
// Nothing checks the size, so bytes must cover the last block written.
std::vector<uint8_t> sfsFlashLayout(uint32_t bytes, int partitions, int active, uint16_t partitionSize,
                                    uint32_t version)
{
    std::vector<uint8_t> flash(bytes, 0xFF);
    // The size is counted in blocks and capped to 16 bits: 1 MiB gives 256.
    const uint16_t sfsSize = uint16_t(std::min<uint32_t>(bytes / kBlock, 0xFFFF));
    const bool two = partitions == 2;
    // Version 0 asks for the default. The version then decides whether there is a partition area
    // at all.
    if (version == 0)
        version = two ? 0x30000 : 0x20000;
    const bool area = version >= 0x30000;
    const uint32_t areas = two ? 2 : 1;
    for (uint32_t block = 0; block < uint32_t(two ? 2 : 1); ++block) {
        item(flash, block, 'E', 1);
        const size_t h = size_t(block) * kBlock;
        putLe16(flash, h + 6, sfsSize);
        putLe16(flash, h + 8, two ? 1 : 0);
        std::fill(flash.begin() + long(h + 12), flash.begin() + long(h + 28), 0);
        putLe32(flash, h + 28, version);  // a Rivane header
        putLe32(flash, h + 32, 0);
        // Header 0 spans the whole partition area, header 1 its own partition.
        const uint16_t first = uint16_t(block == 0 ? 2 : 2 + partitionSize);
        // First and last block, both inclusive. With two partitions of 100 blocks, header 0 gets 2
        // and 201, header 1 gets 102 and 201.
        putLe16(flash, h + 44, area ? first : 0);
        putLe16(flash, h + 46, area ? uint16_t(2 + areas * partitionSize - 1) : 0);
    }
    if (area) {
        for (uint32_t p = 0; p < areas; ++p) {
            const uint32_t first = 2 + p * partitionSize;
            // 'M' opens the partition and 'K' takes its last block, so a partition needs at least
            // two blocks to keep both.
            item(flash, first, 'M', partitionSize);
            item(flash, first + partitionSize - 1, 'K', 1);
        }
        item(flash, 2 + areas * partitionSize, 'O', 1);
        // Marks the header of the partition that is not active. 'E' (0x45) turns into '@' (0x40)
        // by clearing bits alone, so a host can do the same without an erase.
        if (two)
            flash[size_t(active == 0 ? 1 : 0) * kBlock + 3] = '@';
    } else {
        item(flash, 2, 'O', 1);
    }
    return flash;
}

std::vector<uint8_t> zo20805Descriptor()
{
    std::vector<uint8_t> d = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
    // 61 bytes plus the id make the 62-byte reports that onReport and onGetInputReport work with.
    appendZoReport(d, 1, 61, 0x81);
    appendZoReport(d, 1, 61, 0x91);
    d.push_back(0xC0);
    return d;
}

DeviceConfig zo20805Config(uint16_t vendorId, uint16_t productId, std::string id)
{
    DeviceConfig config;
    config.id = std::move(id);
    config.vendorId = vendorId;
    config.productId = productId;
    config.version = 0x0100;
    config.product = L"Simulated ZO20805 board";
    config.manufacturer = L"Quorvex";
    config.serial = L"ZO-0001";
    config.descriptor = zo20805Descriptor();
    return config;
}

// A flashBytes of 0 derives the size from the flash id: 0x001720C2 gives 8 MiB.
Zo20805Chip::Zo20805Chip(std::weak_ptr<Bus> bus, Zo20805Options options)
    : bus_(std::move(bus)), options_(std::move(options)),
      flash_(options_.flashBytes ? options_.flashBytes : sizeOfId(options_.flashId), 0xFF),
      chipRegisters_(0x10000, 0), chipEeprom_(kChipEeprom, 0xFF), chipRam_(0x10000, 0), chipMemory3_(0x10000, 0)
{
    // Images longer than their memory are cut, shorter ones leave 0xFF behind them.
    std::copy_n(options_.flash.begin(), std::min(options_.flash.size(), flash_.size()), flash_.begin());
    std::copy_n(options_.i2cEeprom.begin(), std::min(options_.i2cEeprom.size(), chipEeprom_.size()), chipEeprom_.begin());
    // Presets go in before the caller's registers, so that the options can override them.
    chipRegisters_[0x1000] = 3, chipRegisters_[0x1001] = 2, chipRegisters_[0x1002] = 5, chipRegisters_[0x1005] = 1;
    for (auto [reg, value] : options_.i2cRegisters)
        chipRegisters_[reg] = value;
}

void Zo20805Chip::onReport(DeviceModel& device, const WriteRecord& report)
{
    const auto& r = report.bytes;
    // A short report or another id is dropped, and a reply still pending stays available.
    if (r.size() < 62 || r[0] != 1)
        return;
    std::array<uint32_t, 15> request{};
    // The words start at byte 2, which is not aligned for 32-bit access, hence the copy. Byte 1 is
    // ignored.
    std::memcpy(request.data(), r.data() + 2, 60);
    // handle locks mutex_ itself, so the lock below may be taken only after it returns.
    std::optional<Reply> reply = handle(device, request);
    std::lock_guard<std::mutex> lock(mutex_);
    // A new command replaces a reply not yet fetched. A silent chip still carries the command out
    // but leaves nothing to fetch.
    reply_ = silent_ ? std::nullopt : reply;
}

std::optional<std::vector<uint8_t>> Zo20805Chip::onGetInputReport(DeviceModel& device, uint8_t reportId)
{
    if (reportId != 1)
        return std::nullopt;
    // The firmware has taken every command sent before this poll.
    device.waitIdle();
    std::vector<uint8_t> report(62, 0);
    report[0] = 1;
    bool reset = false;
    {
        // Taken after waitIdle, because a queued command needs the same mutex in onReport before
        // it can finish.
        std::lock_guard<std::mutex> lock(mutex_);
        // With replyAfterPolls at 3, two polls return the zero report and the third delivers the
        // reply.
        if (!reply_ || --reply_->pollsLeft > 0)
            return report;
        std::memcpy(report.data() + 2, reply_->words.data(), 60);
        reset = reply_->reset;
        // The reply stays stored, so the flag is cleared to keep a repeated poll from resetting
        // again.
        reply_->reset = false;
        if (reset)
            ++resets_;
    }
    // A reset happens when its reply is fetched, not when the command arrives. If the bus is
    // already gone, it is just counted.
    if (reset)
        if (auto bus = bus_.lock())
            if (auto self = bus->find(device.id()))
                bus->reenumerate(self, device.config().productId);
    return report;
}

std::optional<Zo20805Chip::Reply> Zo20805Chip::handle(DeviceModel& device, const std::array<uint32_t, 15>& request)
{
    // Word 0 holds the id above a 16-bit count: 0x000C0005 is command 0x000C with count 5. Word 1
    // is the module and the parameters start at word 2.
    const uint16_t id = uint16_t((request[0] >> 16) & 0x7FFF);
    const uint16_t count = uint16_t(request[0] & 0xFFFF);
    const uint32_t* p = request.data() + 2;
    Reply reply;
    reply.pollsLeft = options_.replyAfterPolls;
    bool vanish = false;
    int32_t error = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the checks, so refused commands show up in commands() too.
        commands_.push_back(id);
        const uint32_t module = id == 0x0001 ? kStreamerModule : kModule;
        if (request[1] != module) {
            error = kUnknown;
        } else if (auto it = commandErrors_.find(id); it != commandErrors_.end()) {
            // An error set by setCommandError takes the place of the command, which is not carried
            // out.
            error = it->second;
        } else {
            switch (id) {
            case 0x0001: break;
            case 0x0008: case 0x0009: case 0x000A: case 0x0109: error = i2cCommand(id, count, p, reply); break;
            case 0x0103:
                std::copy(options_.version.begin(), options_.version.end(), reply.words.begin() + 2);
                reply.words[0] = 4;
                break;
            case 0x0106:
                if (p[0] == 1 && p[1] == 0x3F912 && options_.memoryWord)
                    reply.words[2] = 1, reply.words[0] = 1;
                else
                    error = kBadArgument;
                break;
            case 0x01AF: error = options_.resetSupported ? 0 : kUnknown; break;
            // Just a mark; onGetInputReport carries the reset out.
            case 0x00AF: reply.reset = true; break;
            default: error = flashCommand(id, count, p, reply, device, vanish); break;
            }
        }
    }
    // Unplugging waits until the lock is released, and the command that caused it gets no reply.
    if (vanish) {
        if (auto bus = bus_.lock())
            if (auto self = bus->find(device.id()))
                bus->unplug(self);
        return std::nullopt;
    }
    // Until here word 0 holds the number of result words. An error replaces it as 16-bit two's
    // complement: -1049 becomes 0xFBE7, so a refused 0x000C answers 0x800CFBE7.
    const uint32_t low = error ? uint16_t(int16_t(error)) : (reply.words[0] & 0xFFFF);
    reply.words[0] = kReady | (uint32_t(id) << 16) | low;
    reply.words[1] = request[1];
    return reply;
}

// Returns 0 or a negative error. To write, the host opens the tunnel (0x000C), fills it (0x000D)
// and programs (0x000E); to read, it opens, loads (0x010E) and drains (0x010D). Called with mutex_
// held, so an unplug is only signalled through vanish.
int32_t Zo20805Chip::flashCommand(uint16_t id, uint16_t count, const uint32_t* p, Reply& reply, DeviceModel&,
                                  bool& vanish)
{
    // The 64-bit sum keeps an address near 4 GiB from wrapping round and passing the check.
    const auto inFlash = [&](uint64_t address, uint64_t bytes) { return address + bytes <= flash_.size(); };
    switch (id) {
    case 0x000C:
        // Count 0 is a probe and leaves the tunnel alone.
        if (count == 0)
            return options_.flashProbe;
        // Size 0 closes the tunnel; tunnelSize_ doubles as the open flag.
        if (p[2] == 0) {
            tunnelSize_ = 0;
            return 0;
        }
        if (p[2] > options_.tunnelMax)
            return kTooLarge;
        tunnelSize_ = p[2];
        // Opening again drops whatever the previous tunnel still held.
        tunnelIn_.clear(), tunnelOut_.clear(), tunnelOutPosition_ = 0;
        return 0;
    case 0x000D: {
        if (tunnelSize_ == 0)
            return kNoTunnel;
        // The count includes the parameter word in front of the data: count 13 carries 12 words,
        // the most that fit in a request of 15.
        const uint32_t words = count ? count - 1u : 0;
        if (words > 12 || tunnelIn_.size() + words * 4 > tunnelSize_)
            return kBadArgument;
        const auto* bytes = reinterpret_cast<const uint8_t*>(p + 1);
        tunnelIn_.insert(tunnelIn_.end(), bytes, bytes + words * 4);
        return 0;
    }
    case 0x010D: {
        if (tunnelSize_ == 0)
            return kNoTunnel;
        // A reply has room for 13 words after its two header words. A loaded piece of 100 bytes
        // leaves as 13 and then 12 words.
        const size_t words = std::min<size_t>(13, (tunnelOut_.size() - tunnelOutPosition_) / 4);
        std::memcpy(reply.words.data() + 2, tunnelOut_.data() + tunnelOutPosition_, words * 4);
        tunnelOutPosition_ += words * 4;
        // The overstated count claims 40 words, more than a reply can hold.
        reply.words[0] = overstated_ ? 40u : uint32_t(words);
        return 0;
    }
    case 0x000E: {
        if (tunnelSize_ == 0)
            return kNoTunnel;
        if (protected_)
            return kProtected;
        if (!inFlash(p[1], p[2]) || p[2] > tunnelIn_.size())
            return kBadArgument;
        // Notes the first four bytes of each write that starts at block 0 or 1, even if the write
        // is about to be lost.
        if (p[1] % kBlock == 0 && p[1] / kBlock <= 1 && p[2] >= 4)
            headerWrites_.emplace_back(p[1] / kBlock, std::string(tunnelIn_.begin(), tunnelIn_.begin() + 4));
        // A lost write still reports success, so the host can notice it only by reading back.
        if (!lostWrites_) {
            for (uint32_t i = 0; i < p[2]; ++i) {
                const uint32_t at = p[1] + i;
                // The first four bytes of blocks 0 and 1 keep their value while the rest of the
                // write goes through.
                if (stuckMagic_ && at < 2 * kBlock && at % kBlock < 4)
                    continue;
                flash_[at] &= tunnelIn_[i];  // programming clears bits only, as NOR flash does
            }
        }
        // Programming uses the data up; a refused write above leaves it in the tunnel.
        tunnelIn_.clear();
        return 0;
    }
    case 0x010E:
        if (tunnelSize_ == 0)
            return kNoTunnel;
        if (!inFlash(p[1], p[2]) || p[2] > tunnelSize_)
            return kBadArgument;
        // Takes a copy, so a later erase does not change what the host drains.
        tunnelOut_.assign(flash_.begin() + p[1], flash_.begin() + p[1] + p[2]);
        tunnelOutPosition_ = 0;
        return 0;
    case 0x000F: {
        // Counted before the checks, so refused erases count too. The erase that triggers the
        // unplug leaves its block untouched.
        if (++erases_ == unplugAtErase_) {
            vanish = true;
            return 0;
        }
        if (protected_)
            return kProtected;
        if (p[1] % kBlock != 0 || !inFlash(p[1], kBlock))
            return kBadArgument;
        erased_.push_back(p[1] / kBlock);
        // A failing erase is listed as well; eraseLeavesBlank_ decides whether the block is
        // blanked despite the error.
        if (!eraseFault_ || eraseLeavesBlank_)
            std::fill_n(flash_.begin() + p[1], kBlock, 0xFF);
        return eraseFault_ ? kEraseFailed : 0;
    }
    case 0x0010:
        // Protection refuses programming and erasing; reading goes on working.
        protected_ = p[1] != 0;
        return 0;
    case 0x010B:
        reply.words[2] = options_.flashId;
        reply.words[0] = 1;
        return 0;
    default:
        return kUnknown;
    }
}

// A transfer takes three steps: set up a channel (0x0008), give it a value (0x0009) and run it
// (0x000A). Channel 0 reads and channel 1 writes; 0x0109 then fetches the byte of the last read.
int32_t Zo20805Chip::i2cCommand(uint16_t id, uint16_t count, const uint32_t* p, Reply& reply)
{
    switch (id) {
    case 0x0008:
        if (count == 0)
            return options_.i2cProbe;
        if (p[0] > 1)
            return kBadArgument;
        channels_[p[0]] = {p[2], p[3], p[4], p[6], 0};
        return 0;
    case 0x0009:
        if (p[0] > 1)
            return kBadArgument;
        channels_[p[0]].value = p[3];
        return 0;
    case 0x000A: {
        // Address 0 marks a channel that has not been set up.
        if (p[0] > 1 || channels_[p[0]].address == 0)
            return kBadArgument;
        const Channel& c = channels_[p[0]];
        uint8_t bytes[4];
        // The value's bytes are used in memory order. With registerWidth 2, bytes 04 00 80 write
        // 0x80 to register 0x0400.
        std::memcpy(bytes, &c.value, 4);
        // The register goes first on the wire, most significant byte first.
        uint16_t reg = 0;
        for (uint32_t i = 0; i < c.registerWidth && i < 2; ++i)
            reg = uint16_t((reg << 8) | bytes[i]);
        if (p[0] == 0)
            i2cResult_ = chipRead(c.address, reg);
        else
            chipWrite(c.address, reg, bytes[std::min<uint32_t>(c.registerWidth, 3)]);
        return 0;
    }
    case 0x0109:
        reply.words[2] = i2cResult_;
        reply.words[0] = 1;
        return 0;
    default:
        return kUnknown;
    }
}

uint8_t Zo20805Chip::chipRead(uint32_t address, uint16_t reg)
{
    if (!options_.i2cAddress || address != *options_.i2cAddress)
        return 0xFF;  // nobody answers: the bus reads high
    return chipRegisters_[reg];
}

// A write to an address where no chip sits is dropped, yet the command that caused it still
// succeeds.
void Zo20805Chip::chipWrite(uint32_t address, uint16_t reg, uint8_t value)
{
    if (!options_.i2cAddress || address != *options_.i2cAddress)
        return;
    chipRegisters_[reg] = value;
    // The copy runs inside the register write, so it is complete before the command is answered.
    if (reg == 0x400 && (value & 0x80))
        runWindow(value);
}

// The EEPROM bit wins if both are set; with neither, the window works on RAM.
std::vector<uint8_t>* Zo20805Chip::windowMemory(uint8_t control)
{
    if (control & 2)
        return &chipEeprom_;
    if (control & 4)
        return &chipMemory3_;
    return &chipRam_;
}

// Control register 0x400: bit 7 start (busy), bit 0 write, bit 1 EEPROM,
// bit 2 memory 3, bit 3 go on where the last piece ended.
void Zo20805Chip::runWindow(uint8_t control)
{
    std::vector<uint8_t>& memory = *windowMemory(control);
    // The start address is 24 bits with the low byte in 0x2FC, unless bit 3 continues from the
    // last piece.
    const uint32_t address = (control & 8) ? windowNext_
                                           : chipRegisters_[0x2FC] | (chipRegisters_[0x2FD] << 8) |
                                                 (uint32_t(chipRegisters_[0x2FE]) << 16);
    // The register holds the length minus one: 0xFF means 256 bytes, which fill 0x300 to 0x3FF and
    // stop just below the control register.
    const uint32_t length = chipRegisters_[0x2FF] + 1u;
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t at = (address + i) % memory.size();
        if (control & 1)
            memory[at] = chipRegisters_[0x300 + i];
        else
            chipRegisters_[0x300 + i] = memory[at];
    }
    // Left unwrapped; the modulo in the loop takes care of it when the next piece continues here.
    windowNext_ = address + length;
    // Clearing bit 7 tells the host that the copy is done. With windowBusy_ it stays set although
    // the data has moved.
    if (!windowBusy_)
        chipRegisters_[0x400] = control & 0x7F;
}

void Zo20805Chip::setSilent(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = on;
}
void Zo20805Chip::setCommandError(uint16_t commandId, int32_t error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Error 0 removes the entry, so the command works normally again.
    if (error)
        commandErrors_[commandId] = error;
    else
        commandErrors_.erase(commandId);
}
void Zo20805Chip::setEraseFault(bool on, bool leaveBlank)
{
    std::lock_guard<std::mutex> lock(mutex_);
    eraseFault_ = on, eraseLeavesBlank_ = leaveBlank;
}
void Zo20805Chip::setLostWrites(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lostWrites_ = on;
}
void Zo20805Chip::setStuckMagic(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stuckMagic_ = on;
}
void Zo20805Chip::setUnplugAtErase(int k)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The count restarts here, so k is relative to this call; 0 switches the unplug off.
    unplugAtErase_ = k, erases_ = 0;
}
void Zo20805Chip::setWindowBusy(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    windowBusy_ = on;
}
// Returns a copy made under the lock, so the caller can examine it while the device goes on
// working.
std::vector<uint8_t> Zo20805Chip::flash() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_;
}
bool Zo20805Chip::writeProtected() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return protected_;
}
bool Zo20805Chip::tunnelOpen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tunnelSize_ != 0;
}
uint32_t Zo20805Chip::tunnelSize() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tunnelSize_;
}
std::vector<uint16_t> Zo20805Chip::commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}
void Zo20805Chip::clearCommands()
{
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
    // The list of erased blocks goes too, but the recorded header writes stay.
    erased_.clear();
}
std::vector<uint32_t> Zo20805Chip::erasedBlocks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return erased_;
}
std::vector<uint8_t> Zo20805Chip::i2cEeprom() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return chipEeprom_;
}
uint8_t Zo20805Chip::i2cRegister(uint16_t reg) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return chipRegisters_[reg];
}
std::vector<std::pair<uint32_t, std::string>> Zo20805Chip::headerWrites() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return headerWrites_;
}
void Zo20805Chip::setOverstatedReplies(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    overstated_ = on;
}
int Zo20805Chip::resets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}

} // namespace sim::qxaudio
