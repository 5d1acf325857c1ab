// The ZO20805's I2C bridge, the attached chip's registers and register
// window, and the patching of the attached chip's memories.

#include "qxaudiohid/zo20805.h"

#include "qxaudiohid/logging.h"
#include "qxaudiohid/s37_patch.h"
#include "qxaudiohid/time_seam.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace qxaudio {

using namespace zo20805;

// IQxDevRegIO of the device: byte transfers to the attached chip's registers.
class QxAudioHidDev20805::RegisterBridge final : public IQxDevRegIO {
public:
    // The device owns this bridge through bridge_, so the plain reference holds only as long as
    // the device does.
    explicit RegisterBridge(QxAudioHidDev20805& device) : device_(device) {}

    QxAudioHidStatus RegisterReadByte(uint32_t address, uint8_t* out) override
    {
        // A null out comes back from the transfer as 17, which is why the report below checks the
        // pointer before reading it.
        const QxAudioHidStatus status = device_.I2cReadByte(0, address, out);
        return report(0, address, status, out ? *out : 0);
    }
    QxAudioHidStatus RegisterWriteByte(uint32_t address, uint8_t value) override
    {
        return report(1, address, device_.I2cWriteByte(0, address, value), value);
    }
    QxAudioHidStatus RegistersRead(uint32_t address, uint32_t count, uint8_t* buffer) override
    {
        // Stops at the first byte that fails and returns its status; the bytes before it stay
        // transferred.
        for (uint32_t i = 0; i < count; ++i)
            if (QxAudioHidStatus status = RegisterReadByte(address + i, buffer + i))
                return status;
        return 0;
    }
    QxAudioHidStatus RegistersWrite(uint32_t address, uint32_t count, const uint8_t* data) override
    {
        for (uint32_t i = 0; i < count; ++i)
            if (QxAudioHidStatus status = RegisterWriteByte(address + i, data[i]))
                return status;
        return 0;
    }

private:
    // Runs after the transfer, so a nonzero answer from the callback returns 1 and stops a
    // multi-byte loop, but the byte already went through.
    QxAudioHidStatus report(uint32_t operation, uint32_t address, QxAudioHidStatus status, uint8_t byte)
    {
        if (!device_.ioCallback_)
            return status;
        IOCallbackStatus record{};
        record.size = sizeof record;
        record.operation = operation;
        record.memoryType = 1;
        record.length = record.done = record.chunkBytes = 1;
        record.chunkFirstAddress = record.chunkLastAddress = address;
        // A failed transfer leaves data[0] zero, so no stale byte reaches the callback.
        if (status == 0)
            record.data[0] = byte;
        if (device_.ioCallback_(device_.callbackContext_, 1, &record) != 0)
            return 1;
        return status;
    }

    QxAudioHidDev20805& device_;
};

QxAudioHidDev20805::QxAudioHidDev20805() : bridge_(std::make_unique<RegisterBridge>(*this)) {}

QxAudioHidDev20805::~QxAudioHidDev20805() = default;

QxAudioHidStatus QxAudioHidDev20805::I2cConfigure(const I2cChannelSettings& s)
{
    if (!i2cAvailable_)
        return 6;
    if (s.channel > 1 || s.deviceAddress == 0 || s.flag > 1 || s.registerWidth < 1 || s.registerWidth > 3 ||
        s.speed == 0)
        return 13;
    const QxAudioHidStatus status = command(
        kI2cConfigure, {s.channel, s.mode, s.transferBytes, s.readBytes, s.deviceAddress, s.flag, s.registerWidth, s.speed});
    if (status == 0) {
        // Settings are stored only once the firmware took them; after a failure the channel keeps
        // what it had before.
        channels_[s.channel] = s;
        channels_[s.channel].configured = true;
    }
    return status;
}

// One byte: channel 0 reads, channel 1 writes.
QxAudioHidStatus QxAudioHidDev20805::i2cTransfer(uint32_t direction, uint32_t reg, uint8_t* data, uint32_t length)
{
    if (!i2cAvailable_)
        return 6;
    if (direction > 1)
        return 11;
    const I2cChannelSettings& read = channels_[0];
    const I2cChannelSettings& write = channels_[1];
    // A read needs room for the register bytes and at least one byte to return: width 2 passes
    // with transferBytes 2 and readBytes 1.
    if (direction == 0 && (!read.configured || read.registerWidth > read.transferBytes || read.readBytes == 0))
        return 13;
    if (direction == 1 && (!write.configured || read.registerWidth + 1 > write.transferBytes))
        return 13;
    if (!data)
        return 17;
    if (length == 0)
        return 18;
    const I2cChannelSettings& channel = channels_[direction];
    uint32_t value = reg;
    // Puts the register's high byte first on the wire, since the word travels low byte first:
    // 0x1234 becomes 0x3412.
    if (channel.registerWidth == 2)
        value = ((reg & 0xFF) << 8) | ((reg >> 8) & 0xFF);
    // The data byte sits just above the register bytes: 0xAB to register 0x1234 gives 0x00AB3412,
    // sent as 12 34 AB 00.
    if (direction == 1)
        value |= uint32_t(data[0]) << (8 * channel.registerWidth);
    // The lock spans set-up, start and result, since the three commands form one transfer. Past
    // this point every path must reach transferUnlock.
    if (QxAudioHidStatus status = transferLock())
        return status;
    QxAudioHidStatus status = command(kI2cSetup, {direction, 0, 1, value});
    if (status == 0)
        status = command(kI2cStart, {direction});
    if (status == 0 && direction == 0) {
        QxCommandBlock reply{};
        status = command(kI2cResult, {0, 0, 1}, &reply);
        if (status == 0)
            data[0] = static_cast<uint8_t>(reply.words[0]);
    }
    transferUnlock();
    return status;
}

QxAudioHidStatus QxAudioHidDev20805::I2cWrite(uint32_t, uint32_t reg, uint8_t* buffer, uint32_t length)
{
    return i2cTransfer(1, reg, buffer, length);
}

QxAudioHidStatus QxAudioHidDev20805::I2cRead(uint32_t, uint32_t reg, uint8_t* buffer, uint32_t length)
{
    return i2cTransfer(0, reg, buffer, length);
}

QxAudioHidStatus QxAudioHidDev20805::I2cReadByte(uint32_t, uint32_t reg, uint8_t* out)
{
    return i2cTransfer(0, reg, out, 1);
}

QxAudioHidStatus QxAudioHidDev20805::I2cWriteByte(uint32_t, uint32_t reg, uint8_t value)
{
    return i2cTransfer(1, reg, &value, 1);
}

int32_t QxAudioHidDev20805::IsI2cDeviceAttached()
{
    // A found chip is kept, so later calls do not probe again or touch the channel settings.
    if (attached_)
        return 1;
    // Identity registers and the values a QX2070x-family chip holds there.
    static const struct {
        uint32_t reg;
        uint8_t low, high;
    } kIdentity[] = {{0x1000, 1, 5}, {0x1001, 2, 2}, {0x1002, 5, 5}, {0x1005, 1, 9}};
    // A value out of range moves on to the next address, while a failed command or transfer ends
    // the probe with 0.
    for (uint32_t address : {0x14u, 0x54u}) {
        // Channel 0 sends 2 register bytes and reads 1; channel 1 sends 3, the register and one
        // data byte. The transfers ignore their address argument, so the address set here decides
        // which chip answers.
        if (I2cConfigure({0, 0, 2, 1, address, 0, 2, 400000, false}) != 0 ||
            I2cConfigure({1, 0, 3, 0, address, 0, 2, 400000, false}) != 0)
            return 0;
        bool matches = true;
        for (const auto& id : kIdentity) {
            uint8_t value = 0;
            if (I2cReadByte(address, id.reg, &value) != 0)
                return 0;
            matches = matches && value >= id.low && value <= id.high;
        }
        if (matches) {
            LogNumber(LogFlag::kConnection, "QxAudioHidDev20805::AutoConfigure(I2C-address-final)", int32_t(address));
            attached_ = std::make_unique<AttachedI2cChip>(*bridge_, static_cast<uint8_t>(address));
            return 1;
        }
    }
    return 0;
}

// Hands back the old pair before storing the new one, so a caller can lend its callback for one
// run and restore the old. Both out pointers are written without a check.
void AttachedI2cChip::setPatchCallback(void* context, PatchCallbackRoutine routine, void** oldContext,
                                       PatchCallbackRoutine* oldRoutine)
{
    *oldContext = callbackContext_;
    *oldRoutine = patchCallback_;
    callbackContext_ = context;
    patchCallback_ = routine;
}

namespace {
// Register window of the attached chip.
constexpr uint32_t kWindowAddress = 0x2FC;  // low, middle, high at 0x2FC..0x2FE
// Storing length minus one lets a full piece of 256 fit in one byte, as 255.
constexpr uint32_t kWindowLength = 0x2FF;   // piece length - 1
constexpr uint32_t kWindowData = 0x300;
constexpr uint32_t kWindowControl = 0x400;
constexpr uint32_t kWindowPiece = 256;
constexpr int kWindowPolls = 100;
} // namespace

// Moves a block through the window in pieces of up to 256 bytes: 300 bytes go as 256 and 44. Each
// piece sets address and length, fills the data for a write, starts through the control register,
// waits, and for a read fetches the data.
QxAudioHidStatus AttachedI2cChip::windowTransfer(uint32_t operation, uint32_t memoryType, uint32_t address,
                                                 uint32_t length, uint8_t* buffer, uint32_t bufferSize)
{
    if (operation > 1)
        return 11;
    if (memoryType != 0 && memoryType != 1 && memoryType != 3)
        return 14;
    if (length == 0)
        return 16;
    if (!buffer)
        return 17;
    if (bufferSize == 0)
        return 18;
    const uint32_t total = std::min(length, bufferSize);
    // A write to type 0 gives 0x83 and a read of type 3 gives 0x84, whose later pieces add 8 and
    // become 0x8C.
    uint8_t control = 0x80 | (operation == 1 ? 1 : 0) | (memoryType == 0 ? 2 : 0) | (memoryType == 3 ? 4 : 0);
    for (uint32_t done = 0; done < total;) {
        const uint32_t piece = std::min(kWindowPiece, total - done);
        // Type 3 gets its address only with the first piece; later ones set bit 8 instead.
        const bool continuation = memoryType == 3 && done > 0;
        const uint32_t at = address + done;
        const uint8_t addressBytes[3] = {uint8_t(at), uint8_t(at >> 8), uint8_t(at >> 16)};
        QxAudioHidStatus status = continuation ? 0 : registers_.RegistersWrite(kWindowAddress, 3, addressBytes);
        if (status == 0)
            status = registers_.RegisterWriteByte(kWindowLength, static_cast<uint8_t>(piece - 1));
        if (status == 0 && operation == 1)
            status = registers_.RegistersWrite(kWindowData, piece, buffer + done);
        // Goes last, because address, length and data must be in place when the control byte is
        // written.
        if (status == 0)
            status = registers_.RegisterWriteByte(kWindowControl, continuation ? control | 8 : control);
        uint8_t busy = 0x80;
        // busy starts set, so at least one poll is made. The limit is tested before the pause,
        // which gives 100 pauses and reads before status 4.
        for (int poll = 0; status == 0 && (busy & 0x80); ++poll) {
            if (poll == kWindowPolls)
                return 4;
            pause(std::chrono::milliseconds(1));
            status = registers_.RegisterReadByte(kWindowControl, &busy);
        }
        if (status == 0 && operation == 0)
            status = registers_.RegistersRead(kWindowData, piece, buffer + done);
        if (status != 0)
            return status;
        done += piece;
        // Reports this piece's length, not a running total, and does so for reads too. A nonzero
        // answer ends the run with 1, leaving earlier pieces in place.
        if (patchCallback_ && patchCallback_(callbackContext_, piece, nullptr) != 0)
            return 1;
    }
    return 0;
}

QxAudioHidStatus AttachedI2cChip::RegisterMemoryPatch(uint32_t memoryType, uint32_t flags, const wchar_t* path,
                                                      const char** records, uint32_t count, IOCallbackStatus* status)
{
    if (memoryType != 0 && memoryType != 1 && memoryType != 3)
        return 14;
    const bool write = flags & 1, verify = flags & 2;
    if (!write && !verify)
        return 11;
    // Records need a count, and a path alone needs a count of 0.
    if ((!path && !records) || (records && count == 0) || (!records && count != 0))
        return 30;
    if (status)
        status->verified = verify ? 1 : 0;
    S37MemoryChunks chunks{};
    QxAudioHidStatus result = HandleS37Records(kChunkOption, path, records, count, &chunks, sizeof chunks);
    // Takes over the chunk buffer so that each return below frees it, the early one with 5
    // included.
    std::unique_ptr<uint8_t, decltype(&std::free)> owned(chunks.buffer, &std::free);
    bool differs = false;
    // Chunks are chained by offsets from the start of the buffer: 12 bytes of next, start and
    // length, then the data. A next of 0 ends the chain.
    for (uint32_t at = 0; result == 0 && chunks.buffer;) {
        uint32_t next = 0, start = 0, bytes = 0;
        std::memcpy(&next, chunks.buffer + at, 4);
        std::memcpy(&start, chunks.buffer + at + 4, 4);
        std::memcpy(&bytes, chunks.buffer + at + 8, 4);
        uint8_t* data = chunks.buffer + at + 12;
        LogNumber(LogFlag::kS37, "RegisterMemoryPatch(Memory Address)", int32_t(start));
        LogNumber(LogFlag::kS37, "Payload size(RegisterMemoryPatch)", int32_t(bytes));
        // Empty chunks are skipped, as windowTransfer would refuse length 0 with 16.
        if (write && bytes)
            result = windowTransfer(1, memoryType, start, bytes, data, bytes);
        if (result == 0 && verify && bytes) {
            std::unique_ptr<uint8_t[]> back(new (std::nothrow) uint8_t[bytes]);
            if (!back)
                return 5;
            result = windowTransfer(0, memoryType, start, bytes, back.get(), bytes);
            // Any chunk that differs fails the run, with or without a write.
            if (result == 0 && std::memcmp(back.get(), data, bytes) != 0)
                differs = true;
        }
        if (next == 0)
            break;
        at = next;
    }
    // A transfer error keeps its own status; 35 is given only when every transfer worked.
    if (result == 0 && differs)
        result = 35;
    return result;
}

QxAudioHidStatus QxAudioHidDev20805::I2cDeviceMemoryPatch(uint32_t flags, const wchar_t* path, IOCallbackStatus* status)
{
    if (!IsI2cDeviceAttached())
        return 3;
    if (!(flags & 3))
        return 11;
    if (!path)
        return 30;
    EepromPrepareForPatch();
    void* oldContext = nullptr;
    PatchCallbackRoutine oldRoutine = nullptr;
    // The chip borrows the device's callback for this run alone; the old pair goes back whether or
    // not the patch succeeded.
    attached_->setPatchCallback(callbackContext_, patchCallback_, &oldContext, &oldRoutine);
    const QxAudioHidStatus result = attached_->RegisterMemoryPatch(0, flags, path, nullptr, 0, status);
    void* ignoredContext = nullptr;
    PatchCallbackRoutine ignoredRoutine = nullptr;
    attached_->setPatchCallback(oldContext, oldRoutine, &ignoredContext, &ignoredRoutine);
    return result;
}

} // namespace qxaudio
