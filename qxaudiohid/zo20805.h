#pragma once

// QxAudioHidDev20805: the ZO20805 answers 60-byte command blocks carried in
// HID report 1. Through them it reaches its SPI flash (a block file system),
// an I2C bridge to a second audio chip (a QX2070x-family chip patched through
// a register window), a firmware reset and version queries.

#include "qxaudiohid/device.h"

#include <functional>
#include <memory>
#include <mutex>

namespace qxaudio {

// One command of the ZO20805's firmware: id, firmware module, word count.
struct Zo20805Command {
    const char* name;
    uint16_t id;
    uint32_t module;
    uint16_t words;  // parameter words from word 2 (data reads: words wanted)
};

namespace zo20805 {
extern const Zo20805Command kResetStreamer, kI2cProbe, kI2cConfigure, kI2cSetup, kI2cStart, kI2cResult, kFlashProbe,
    kTunnel, kTunnelIn, kTunnelOut, kCommit, kLoad, kErase, kProtect, kFlashId, kVersion, kReadWord, kResetSupported,
    kSoftwareReset;

inline constexpr uint32_t kModule = 0xB32D2300;
inline constexpr uint32_t kStreamerModule = 0xB72D3300;
inline constexpr uint32_t kReplyReady = 0x80000000u;
inline constexpr int32_t kErrorTunnelTooLarge = -1049;
inline constexpr int32_t kErrorProbeAnswered = -1058;  // counts as success for the probes
inline constexpr int32_t kErrorEraseFailed = -62;
inline constexpr uint32_t kTunnelInWords = 12;   // data words a tunnel write carries
inline constexpr uint32_t kTunnelOutWords = 13;  // data words a tunnel read reply carries
inline constexpr uint32_t kBlockSize = 4096;

// The flash size in bytes of a flash id, or -1 for an unsupported flash.
int32_t flashSizeOf(uint32_t flashId);

// Reads `length` bytes at a flash address (used to fetch item headers).
using FlashReader = std::function<QxAudioHidStatus(uint32_t address, uint8_t* out, uint32_t length)>;

// The file system layout from the first 64 bytes of flash blocks 0 and 1:
// 52 when neither is a HEADER, 49 when the active one does not parse, a
// failing read's status.
QxAudioHidStatus describeFlash(const uint8_t* block0, const uint8_t* block1, const FlashReader& read,
                               SpimemInfoBlock& out);
} // namespace zo20805

// Byte access to the attached chip's registers over I2C. Internal: not
// handed out by QueryInterface.
class IQxDevRegIO {
public:
    virtual QxAudioHidStatus RegisterReadByte(uint32_t address, uint8_t* out) = 0;
    virtual QxAudioHidStatus RegisterWriteByte(uint32_t address, uint8_t value) = 0;
    virtual QxAudioHidStatus RegistersRead(uint32_t address, uint32_t count, uint8_t* buffer) = 0;
    virtual QxAudioHidStatus RegistersWrite(uint32_t address, uint32_t count, const uint8_t* data) = 0;

protected:
    ~IQxDevRegIO() = default;
};

struct I2cChannelSettings {
    uint32_t channel, mode, transferBytes, readBytes, deviceAddress, flag, registerWidth, speed;
    bool configured;
};

// The QX2070x-family chip behind the I2C bridge: no HID of its own, its
// memories reached through the register window at 0x2FC-0x400.
class AttachedI2cChip {
public:
    AttachedI2cChip(IQxDevRegIO& registers, uint8_t address) : registers_(registers), address_(address) {}
    uint8_t address() const { return address_; }
    void setPatchCallback(void* context, PatchCallbackRoutine routine, void** oldContext, PatchCallbackRoutine* oldRoutine);
    // operation 0 read, 1 write; memory type 0, 1 or 3.
    QxAudioHidStatus windowTransfer(uint32_t operation, uint32_t memoryType, uint32_t address, uint32_t length,
                                    uint8_t* buffer, uint32_t bufferSize);
    QxAudioHidStatus RegisterMemoryPatch(uint32_t memoryType, uint32_t flags, const wchar_t* path,
                                         const char** records, uint32_t count, IOCallbackStatus* status);
    IQxDevRegIO& registers() { return registers_; }

private:
    IQxDevRegIO& registers_;
    uint8_t address_;
    PatchCallbackRoutine patchCallback_ = nullptr;
    void* callbackContext_ = nullptr;
};

class QxAudioHidDev20805 : public QxAudioHidDevice,
                           public IQxAudioHidDevIO,
                           public IQxAudioHidDevI2C,
                           public IQxAudioHidDevSendCmd,
                           public IQxAudioHidDevSpimem,
                           public IQxAudioHidDevSfs {
public:
    QxAudioHidDev20805();
    ~QxAudioHidDev20805() override;

    // --- IQxAudioBase (one count for every interface) ---
    IQxAudioBase* QueryInterface(const char* name) override;
    int32_t AddRef() override { return QxAudioHidDevice::AddRef(); }
    int32_t Release() override { return QxAudioHidDevice::Release(); }

    // --- IQxAudioHidDev ---
    QxAudioHidStatus DeviceReset() override;
    QxAudioHidStatus EepromRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize,
                                IOCallbackStatus* status) override
    {
        return SpimemRead(address, length, buffer, bufferSize, status);
    }
    QxAudioHidStatus EepromWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize,
                                 IOCallbackStatus* status) override
    {
        return SpimemWrite(address, length, buffer, bufferSize, status);
    }
    QxAudioHidStatus EepromPrepareForPatch() override;
    QxAudioHidStatus EepromWriteSerialNumber(const wchar_t*, uint32_t, const S37File*) override { return 37; }
    QxAudioHidStatus EepromPatch(uint32_t flags, const wchar_t* path, void* result) override;
    QxAudioHidStatus I2cDeviceMemoryPatch(uint32_t flags, const wchar_t* path, IOCallbackStatus* status) override;
    int32_t IsMemoryWritable(uint32_t memoryType) override { return memoryType == 0 && flashAvailable_ ? 1 : 0; }
    int32_t IsI2cDeviceAttached() override;
    int32_t IsSoftwareResetSupported() override;
    QxAudioHidStatus DeviceGetFirmwareVersion(uint32_t* out) override;
    QxAudioHidStatus DeviceGetPatchVersion(uint32_t* out) override;
    QxAudioHidStatus DeviceGetChipVersion(uint8_t* out) override;
    QxAudioHidStatus DeviceGetChipCode(uint32_t* out) override;
    QxAudioHidStatus DeviceGetChipCodeString(char* buffer, uint32_t size) override;
    QxAudioHidStatus DeviceGetRomVersionString(char* buffer, uint32_t size) override;
    QxAudioHidStatus DeviceGetFirmwareVersionString(char* buffer, uint32_t size) override;
    QxAudioHidStatus DeviceGetPatchVersionString(char* buffer, uint32_t size) override;
    QxAudioHidStatus DeviceGetProductString(wchar_t* buffer, uint32_t sizeBytes) override;
    QxAudioHidStatus DeviceGetDescriptionString(char* buffer, uint32_t size) override;

    // --- IQxAudioHidDevIO ---
    QxAudioHidStatus Write(const uint8_t* data, uint32_t length) override;
    QxAudioHidStatus Read(uint8_t* data, uint32_t size) override;

    // --- IQxAudioHidDevSendCmd ---
    QxAudioHidStatus SendCommand(const QxCommandBlock* request, QxCommandBlock* reply, int32_t* firmwareError) override;

    // --- IQxAudioHidDevI2C ---
    QxAudioHidStatus I2cSetup(int32_t, int32_t) override { return 0; }
    QxAudioHidStatus I2cWrite(uint32_t deviceAddress, uint32_t reg, uint8_t* buffer, uint32_t length) override;
    QxAudioHidStatus I2cRead(uint32_t deviceAddress, uint32_t reg, uint8_t* buffer, uint32_t length) override;
    QxAudioHidStatus I2cReadByte(uint32_t deviceAddress, uint32_t reg, uint8_t* out) override;
    QxAudioHidStatus I2cWriteByte(uint32_t deviceAddress, uint32_t reg, uint8_t value) override;

    // --- IQxAudioHidDevSpimem ---
    QxAudioHidStatus SpimemOpen(uint32_t* bufferSize, uint32_t step) override;
    QxAudioHidStatus SpimemClose() override;
    QxAudioHidStatus SpimemRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize,
                                IOCallbackStatus* status) override;
    QxAudioHidStatus SpimemWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize,
                                 IOCallbackStatus* status) override;
    QxAudioHidStatus SpimemWriteBlock(uint32_t block, const uint8_t* data, uint32_t size, IOCallbackStatus* status) override;
    QxAudioHidStatus SpimemEraseBlock(uint32_t block) override;
    QxAudioHidStatus SpimemProtect(uint32_t on) override;
    int32_t SpimemSize() override;
    QxAudioHidStatus SpimemInfo(SpimemInfoBlock* out) override;

    // --- IQxAudioHidDevSfs ---
    QxAudioHidStatus SfsOpenFile(uint32_t flags, uint32_t fileId, uint32_t sizeBlocks, uint32_t* index) override;
    QxAudioHidStatus SfsReadFile(uint32_t flags, uint32_t fileId, uint32_t* index) override;
    QxAudioHidStatus SfsWriteFile(uint32_t index, const void* data, uint32_t length, uint32_t* done) override;
    QxAudioHidStatus SfsCheckWrite(uint32_t index, const void* data, uint32_t length, uint32_t* done) override;
    QxAudioHidStatus SfsReserved7() override { return 6; }
    QxAudioHidStatus SfsCloseFile(uint32_t index) override;
    QxAudioHidStatus SfsReserved9() override { return 6; }
    QxAudioHidStatus SfsReserved10() override { return 6; }

    // Read one 32-bit word of chip memory (space 0 or 1).
    QxAudioHidStatus MemoryReadDword(uint32_t space, uint32_t address, uint32_t* out);
    // Configure an I2C channel (command 0x0008 with eight parameters).
    QxAudioHidStatus I2cConfigure(const I2cChannelSettings& settings);
    AttachedI2cChip* attachedChip() { return attached_.get(); }

protected:
    QxAudioHidStatus autoConfigure() override;

private:
    class RegisterBridge;
    friend class RegisterBridge;

    // Sends one command with its parameters; the reply and firmware error may be null.
    QxAudioHidStatus command(const Zo20805Command& c, std::initializer_list<uint32_t> params,
                             QxCommandBlock* reply = nullptr, int32_t* firmwareError = nullptr);
    QxAudioHidStatus commandWords(const Zo20805Command& c, uint16_t words, const uint32_t* params, uint32_t count,
                                  QxCommandBlock* reply, int32_t* firmwareError);
    bool probe(const Zo20805Command& c);
    QxAudioHidStatus i2cTransfer(uint32_t direction, uint32_t reg, uint8_t* data, uint32_t length);
    QxAudioHidStatus spimemTransfer(bool write, uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize);
    QxAudioHidStatus readPiece(uint32_t address, uint32_t piece, uint8_t* buffer);
    QxAudioHidStatus writePiece(uint32_t address, uint32_t piece, const uint8_t* buffer);
    QxAudioHidStatus attachedRegisterText(const char* format, const uint32_t* registers, int count, char* buffer,
                                          uint32_t size, const char* name);
    // The upgrade steps of EepromPatch.
    struct UpgradeRun;
    QxAudioHidStatus upgradePlan(uint32_t flags, const wchar_t* path, UpgradeRun& run);
    QxAudioHidStatus upgradeOperation(UpgradeRun& run, uint32_t operation);
    QxAudioHidStatus upgradeRanges(UpgradeRun& run, bool write, bool partitionB);
    QxAudioHidStatus upgradeHeader(UpgradeRun& run, uint32_t block, bool invalidate);
    // The SFS walk of SfsOpenFile / SfsReadFile.
    struct SfsWalk;
    QxAudioHidStatus sfsWalk(uint32_t flags, uint32_t fileId, uint32_t sizeBlocks, SfsWalk& walk);
    QxAudioHidStatus writeItemMagic(uint32_t block, const uint8_t* bytes, uint32_t length, bool erase);

    bool i2cAvailable_ = false;
    bool flashAvailable_ = false;
    bool tunnelOpen_ = false;
    uint32_t tunnelSize_ = 0;
    SpimemInfoBlock info_ = {};
    bool infoValid_ = false;
    I2cChannelSettings channels_[2] = {};
    std::unique_ptr<RegisterBridge> bridge_;
    std::unique_ptr<AttachedI2cChip> attached_;
};

} // namespace qxaudio
