// The chip classes: what each family does differently from the base.

#include "qxaudiohid/device.h"
#include "qxaudiohid/zo20805.h"

#include "qxaudiohid/logging.h"
#include "qxaudiohid/time_seam.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace qxaudio {

namespace {

// Version, chip code and firmware version are constants here: no register is read for them, and
// they are written only once the caller's buffer has passed CheckAndZeroBuffer.
class QxAudioHidDev20562 : public QxAudioHidDevice {
protected:
    void setUp() override
    {
        // Both the value and the status of this read are dropped, so a failed read does not stop
        // the set-up.
        uint8_t unused = 0;
        RegisterReadByte(0x0000, &unused);
    }

public:
    // Its EEPROM is reached through a loader program run in the chip.
    QxAudioHidStatus EepromPrepareForPatch() override { return qx20562PrepareForPatch(); }
    QxAudioHidStatus EepromPatch(uint32_t flags, const wchar_t* path, void* result) override
    {
        return eepromPatchFrame(PatchFamily::kQx20562, flags, path, result);
    }
    // Bit 7 of register 0x1671 is set only while softwareReset_ is nonzero; otherwise the answer
    // is status 6 and the chip is not touched.
    QxAudioHidStatus DeviceReset() override { return softwareReset_ ? RegisterSetBit(0x1671, 7) : 6; }
    QxAudioHidStatus DeviceGetChipVersion(uint8_t* out) override
    {
        QxAudioHidStatus status = CheckAndZeroBuffer(out, 1, 1);
        if (status == 0)
            *out = 0xB0;
        return status;
    }
    QxAudioHidStatus DeviceGetChipCode(uint32_t* out) override
    {
        QxAudioHidStatus status = CheckAndZeroBuffer(out, 4, 4);
        if (status == 0)
            *out = 20562;
        return status;
    }
    QxAudioHidStatus DeviceGetFirmwareVersion(uint32_t* out) override
    {
        // The buffer is four 32-bit numbers, 16 bytes in all. The 51 put in the second is 0x33,
        // the same field that the string form below shows as "33".
        QxAudioHidStatus status = CheckAndZeroBuffer(out, 16, 16);
        if (status == 0)
            out[1] = 51;
        return status;
    }
    QxAudioHidStatus DeviceGetFirmwareVersionString(char* buffer, uint32_t size) override
    {
        return DeviceCopyString(buffer, static_cast<int32_t>(size), "00.33.00.00", "DeviceGetFirmwareVersionString");
    }
    QxAudioHidStatus DeviceGetChipVersionString(char* buffer, uint32_t size) override
    {
        return DeviceCopyString(buffer, static_cast<int32_t>(size), "B0", "DeviceGetChipVersionString");
    }
    QxAudioHidStatus DeviceGetChipCodeString(char* buffer, uint32_t size) override
    {
        return DeviceCopyString(buffer, static_cast<int32_t>(size), "QX20562", "DeviceGetChipCodeString");
    }
};

// Adds I2C to the base device and adapts waits and EEPROM size to the chip found. Several families
// derive from it, so a change to a method they do not override reaches them as well.
class QxAudioHidDev2070x : public QxAudioHidDevice, public IQxAudioHidDevI2C {
public:
    IQxAudioBase* QueryInterface(const char* name) override
    {
        // The name is compared without regard to case. The reference is added before the pointer
        // is handed out, so the caller owes one Release for it; other names, and null, go to the
        // base.
        if (name && strcasecmp(name, "IQxAudioHidDevI2C") == 0) {
            AddRef();
            return static_cast<IQxAudioHidDevI2C*>(this);
        }
        return QxAudioHidDevice::QueryInterface(name);
    }
    // Both base classes declare the counting methods. Sending them to the one counter in
    // QxAudioHidDevice lets a reference taken through the I2C interface be released through
    // either.
    int32_t AddRef() override { return QxAudioHidDevice::AddRef(); }
    int32_t Release() override { return QxAudioHidDevice::Release(); }

    QxAudioHidStatus EepromPatch(uint32_t flags, const wchar_t* path, void* result) override
    {
        return eepromPatchFrame(PatchFamily::kQx2070x, flags, path, result);
    }
    QxAudioHidStatus EepromPrepareForPatch() override
    {
        // The pause follows whether or not the bit could be set; the status returned is that of
        // the register access.
        QxAudioHidStatus status = RegisterSetBit(0x1000, 7);
        pause(std::chrono::milliseconds(10));
        return status;
    }
    QxAudioHidStatus DeviceReset() override
    {
        if (!softwareReset_)
            return 6;
        // Property 31 is 1 when autoConfigure read a value below 3 from register 0x04B8, and those
        // chips get 0x42. The result of the write is not passed on: once reset is allowed the
        // answer is 0.
        RegisterWriteByte(0x0400, properties_[31] == 1 ? 0x42 : 0x40);
        return 0;
    }
    QxAudioHidStatus DeviceGetChipVersion(uint8_t* out) override
    {
        if (QxAudioHidStatus status = CheckAndZeroBuffer(out, 1, 1))
            return status;
        // Values 1 and 2 become 0xA0 and 0xA1, and 3 to 9 become 0xB0 to 0xB6; for example 5 gives
        // 0xB0 + 5 - 3 = 0xB2. Zero and values from 10 up are returned as read.
        uint8_t v = 0;
        if (QxAudioHidStatus status = RegisterReadByte(0x04B8, &v))
            return status;
        *out = v == 1 ? 0xA0 : v == 2 ? 0xA1 : (v >= 3 && v <= 9) ? static_cast<uint8_t>(0xB0 + v - 3) : v;
        return 0;
    }
    QxAudioHidStatus DeviceGetChipCode(uint32_t* out) override
    {
        if (QxAudioHidStatus status = CheckAndZeroBuffer(out, 4, 4))
            return status;
        // Register 0x1005 holds the last digit: 5 gives 20705. A failed read, 0 or a value above 9
        // leaves the plain 20700, still with status 0.
        uint8_t v = 0;
        *out = 20700;
        if (RegisterReadByte(0x1005, &v) == 0 && v >= 1 && v <= 9)
            *out += v;
        return 0;
    }
    QxAudioHidStatus DeviceGetChipCodeString(char* buffer, uint32_t size) override
    {
        if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, size, 1))
            return status;
        uint32_t code = 0;
        if (QxAudioHidStatus status = DeviceGetChipCode(&code))
            return status;
        return ConvertChipCodeToString(buffer, static_cast<int32_t>(size), static_cast<int32_t>(code),
                                       properties_[31] == 1 ? nullptr : "21Z");
    }

    // I2C through output report 6 and input report 7.
    QxAudioHidStatus I2cSetup(int32_t optionA, int32_t optionB) override
    {
        // Nothing is sent here. The options are kept and go into the length byte of each later
        // transfer until set again.
        optionA_ = optionA;
        optionB_ = optionB;
        return 0;
    }
    QxAudioHidStatus I2cWrite(uint32_t device, uint32_t reg, uint8_t* buffer, uint32_t length) override
    {
        return i2cTransfer(1, device, reg, buffer, length);
    }
    QxAudioHidStatus I2cRead(uint32_t device, uint32_t reg, uint8_t* buffer, uint32_t length) override
    {
        return i2cTransfer(0, device, reg, buffer, length);
    }
    QxAudioHidStatus I2cReadByte(uint32_t device, uint32_t reg, uint8_t* out) override
    {
        return i2cTransfer(0, device, reg, out, 1);
    }
    QxAudioHidStatus I2cWriteByte(uint32_t device, uint32_t reg, uint8_t value) override
    {
        return i2cTransfer(1, device, reg, &value, 1);
    }

protected:
    void setUp() override
    {
        optionA_ = optionB_ = 0;
        // Option 0x40 comes from the connection walk, for a device that matches signature row 0
        // but is run as this type. The report lengths, last addresses, payloads and data offsets
        // set below are those of row 0 and kTableA; without them transfers would follow the 33 and
        // 37 byte reports of kTableB.
        if (collections_[0].options & 0x40) {
            collections_[0].inputReportLength = 3;
            collections_[0].outputReportLength = 6;
            signature_.transportFlags = 0x70;
            for (int t = 0; t <= 4; ++t) {
                memory_[t].lastAddress = 0x1FFF;
                // Types 3 and 4 move two bytes at a time, the others one. Either way the write
                // data ends at byte 5, the last of a 6-byte output report: offset 3 with 2 bytes
                // would end at 4, offset 4 with 1 byte also at 4.
                const bool wide = t >= 3;
                memory_[t].reserved = wide ? 2 : 1;
                memory_[t].maxPayload = wide ? 2 : 1;
                memory_[t].writeDataOffset = wide ? 3 : 4;
                memory_[t].readDataOffset = wide ? 1 : 2;
            }
            memory_[5].lastAddress = 0;
            memory_[5].reserved = memory_[5].maxPayload = memory_[5].writeDataOffset = memory_[5].readDataOffset = 0;
            memory_[0].access |= 3;
        }
    }

    QxAudioHidStatus autoConfigure() override
    {
        QxAudioHidStatus result = 0;
        uint8_t chip = 0;
        // This read decides property 31 and so must come before the base configuration. When it
        // fails, the longer waits are set and its status is returned further down.
        if ((result = RegisterReadByte(0x04B8, &chip)) != 0) {
            relaxWaits();
        } else {
            // An early chip is marked through property 31, which DeviceReset,
            // DeviceGetChipCodeString and the size choice below consult. The properties are
            // changed before baseAutoConfigure runs, so it works with the new values.
            if (chip < 3) {
                properties_[31] = 1;
                properties_[12] = properties_[19] = properties_[20] = -1;
            }
            result = baseAutoConfigure();
            // The indexes are written as offsets less 32, so these are elements 9 and 10. The
            // table's waits stay only if the base configuration succeeded, element 9 is 'S' and
            // element 10 is at least 3.
            if (result != 0 || customInfo_[41 - 32] != 'S' || customInfo_[42 - 32] < 3)
                relaxWaits();
        }
        if (properties_[31] == 0) {
            // An unreadable patch version counts like version 9. The wait is only ever raised:
            // after relaxWaits it is 20 and stays so.
            uint32_t patch[4] = {};
            if ((DeviceGetPatchVersion(patch) != 0 || patch[0] == 9) && memory_[0].writeWait < 14) {
                memory_[0].writeWait = 14;
                LogMessage(LogFlag::kConnection, "QxAudioHidDev2070x::AutoConfigure: forcing delay after write operation");
            }
        }
        if (result != 0)
            return result;
        // DeviceReset refuses with status 6 unless this is set, which needs a value of at least 2
        // in element 10.
        softwareReset_ = customInfo_[42 - 32] > 1 ? 1 : 0;
        if (eepromSize_ == 65536) {
            if (properties_[31] == 1) {
                eepromSize_ = 131072;
            } else {
                // Tells a 128 KB part from a 64 KB one by reading past the first 64 KB. On a
                // smaller part the address wraps, so 0x10000 shows the same 32 bytes as 0. All
                // 0xFF proves nothing and leaves 65536; only bytes that are neither blank nor
                // equal to the start raise the size to 131072.
                uint8_t high[32] = {}, low[32] = {};
                if ((result = readEepromBytes(0x10000, high, 32)) != 0)
                    return result;
                bool blank = true;
                for (uint8_t b : high)
                    blank = blank && b == 0xFF;
                if (!blank) {
                    // The second read is needed only when the first found data; a failure of
                    // either ends the configuration with its status.
                    if ((result = readEepromBytes(0, low, 32)) != 0)
                        return result;
                    if (std::memcmp(high, low, 32) != 0)
                        eepromSize_ = 131072;
                }
            }
        }
        return 0;
    }

    void relaxWaits()
    {
        memory_[0].writeWait = 20;
        memory_[0].readWait = 6;
    }

    // Direction 1 writes and 0 reads. The arguments are checked before the lock is taken, so those
    // early returns have nothing to unlock; past transferLock, every path must reach
    // transferUnlock, because the report buffers are members shared by all transfers.
    QxAudioHidStatus i2cTransfer(int direction, uint32_t device, uint32_t reg, uint8_t* buffer, uint32_t length)
    {
        if (direction != 0 && direction != 1)
            return 11;
        if (!buffer)
            return 17;
        if (length == 0 || length > 32)
            return 18;
        if (QxAudioHidStatus status = transferLock())
            return status;
        std::memset(outputReport_, 0, sizeof outputReport_);
        outputReport_[0] = 6;
        // A length of at most 32 leaves bits 6 and 7 free for the options: 4 bytes with both
        // options set give 0xC4.
        outputReport_[1] = static_cast<uint8_t>(length | (optionA_ ? 0x80 : 0) | (optionB_ ? 0x40 : 0));
        // The device address is shifted up by one and the lowest bit marks a read: 0x50 becomes
        // 0xA1 for a read and 0xA0 for a write.
        outputReport_[2] = static_cast<uint8_t>(device * 2 + (direction == 0 ? 1 : 0));
        outputReport_[3] = static_cast<uint8_t>(reg >> 8);
        outputReport_[4] = static_cast<uint8_t>(reg);
        // Five header bytes come first. With the 37-byte output report of signature row 1, the
        // longest transfer of 32 bytes fills the report exactly.
        if (direction == 1)
            std::memcpy(outputReport_ + 5, buffer, length);
        const uint32_t outLength = collections_[0].outputReportLength;
        uint32_t written = 0;
        QxAudioHidStatus result = WriteOutputReport(outputReport_, outLength, &written);
        if (result == 0 && written < outLength)
            result = 25;
        if (result == 0 && direction == 0) {
            // Input reports are taken until a read fails, or at most 1001 of them. Each overwrites
            // the buffer, so the last one received is what the caller gets.
            uint32_t reports = 0;
            QxAudioHidStatus first = 0;
            for (;;) {
                std::memset(inputReport_, 0, sizeof inputReport_);
                QxAudioHidStatus status = ReadInputReport(7, inputReport_, 62, nullptr);
                if (status != 0) {
                    // The failure that ends the loop is reported only if no report came before it.
                    first = reports == 0 ? status : first;
                    break;
                }
                // Byte 0 of the report is not data. The limit of 61 is the 62-byte read less that
                // byte; since length is at most 32, length decides.
                std::memcpy(buffer, inputReport_ + 1, std::min<uint32_t>(length, 61));
                if (++reports > 1000)
                    break;
            }
            result = reports > 0 ? 0 : first;
        }
        transferUnlock();
        return result;
    }

    int32_t optionA_ = 0;
    int32_t optionB_ = 0;
};

// Takes its chip version from the firmware version, which autoConfigure turns into two flags;
// before that has run, both are false and the version reads 0.
class QxAudioHidDev2077x : public QxAudioHidDev2070x {
public:
    QxAudioHidStatus DeviceGetChipVersion(uint8_t* out) override
    {
        QxAudioHidStatus status = CheckAndZeroBuffer(out, 1, 1);
        if (status == 0)
            *out = atLeast15_ ? 0xB0 : atLeast07_ ? 0xA1 : 0;
        return status;
    }
    QxAudioHidStatus DeviceGetChipCode(uint32_t* out) override
    {
        if (QxAudioHidStatus status = CheckAndZeroBuffer(out, 4, 4))
            return status;
        // Two values leave the series: 0 gives 31021 and 7 gives 31022. Otherwise 3 gives 20773,
        // and a failed read or a value from 9 up gives 20770.
        uint8_t v = 0;
        if (RegisterReadByte(0x1005, &v) != 0 || v >= 9)
            *out = 20770;
        else
            *out = v == 0 ? 31021 : v == 7 ? 31022 : 20770 + v;
        return 0;
    }
    QxAudioHidStatus DeviceGetChipCodeString(char* buffer, uint32_t size) override
    {
        // Goes past the direct parent to the root class, so the "21Z" argument of the 2070x method
        // is not used.
        return QxAudioHidDevice::DeviceGetChipCodeString(buffer, size);
    }

protected:
    // Replaces the parent's set-up, so the descriptor changes for option 0x40 are not made for
    // this type.
    void setUp() override { atLeast15_ = atLeast07_ = false; }
    QxAudioHidStatus autoConfigure() override
    {
        char version[32] = {};
        if (DeviceGetFirmwareVersionString(version, sizeof version) == 0) {
            if (std::strcmp(version, "00.15.00.00") >= 0) {
                atLeast15_ = true;
            } else if (std::strcmp(version, "00.07.00.00") >= 0) {
                atLeast07_ = true;
                properties_[20] = 0x153A;
            }
        }
        QxAudioHidStatus result = baseAutoConfigure();
        // kTableC starts EEPROM transfers at one byte. Firmware from 15 on is raised to 32 at
        // once; firmware from 07 on must also report a patch above "00-00-00" and hold 'P' and a
        // nonzero byte at EEPROM address 20. The checks run left to right, so the EEPROM is read
        // only when the patch version allows it.
        if (result == 0 && properties_[34] == 1) {
            bool raise = atLeast15_;
            if (!raise && atLeast07_) {
                char patch[16] = {};
                uint8_t stored[3] = {};
                raise = DeviceGetPatchVersionString(patch, sizeof patch) == 0 && std::strcmp(patch, "00-00-00") > 0 &&
                        readEepromBytes(20, stored, 3) == 0 && stored[0] == 'P' && (stored[1] | stored[2]) != 0;
            }
            if (raise)
                memory_[0].maxPayload = 32;
            LogNumber(LogFlag::kConnection, "QX2077x: EEPROM I/O maximal payload size", memory_[0].maxPayload);
        }
        return result;
    }

    bool atLeast15_ = false;
    bool atLeast07_ = false;
};

// Derives straight from the base device, so it offers no I2C interface.
class QxAudioHidDev2076x : public QxAudioHidDevice {
public:
    QxAudioHidStatus DeviceGetChipVersion(uint8_t* out) override
    {
        if (QxAudioHidStatus status = CheckAndZeroBuffer(out, 1, 1))
            return status;
        uint8_t v = 0;
        // A value above 2 is reported as 0xFF. A failed read leaves the buffer as
        // CheckAndZeroBuffer left it and still returns 0.
        if (RegisterReadByte(0x1002, &v) == 0)
            *out = v == 0 ? 0xA0 : v == 1 ? 0xB1 : v == 2 ? 0xB2 : 0xFF;
        return 0;
    }
    QxAudioHidStatus DeviceGetChipCode(uint32_t* out) override
    {
        if (QxAudioHidStatus status = CheckAndZeroBuffer(out, 4, 4))
            return status;
        // For values 1 to 4, bit 0 of register 0x0007 decides: set gives 20763; clear, or a failed
        // second read, gives 20762.
        uint8_t v = 0, variant = 0;
        if (RegisterReadByte(0x1005, &v) != 0 || v >= 5)
            *out = 20760;
        else if (v == 0)
            *out = 20765;
        else
            *out = RegisterReadByte(0x0007, &variant) == 0 && (variant & 1) ? 20763 : 20762;
        return 0;
    }

protected:
    // Adds access bit 2 to memory type 0, which kTableA lists with 1, making it 3.
    void setUp() override { memory_[0].access |= 2; }
    QxAudioHidStatus EepromPatch(uint32_t flags, const wchar_t* path, void* result) override
    {
        return eepromPatchFrame(PatchFamily::kQx2076x, flags, path, result);
    }
};

// QX2085x and its descendants: chip code = base + register 0x1005.
class QxAudioHidDev2085x : public QxAudioHidDev2077x {
public:
    QxAudioHidStatus DeviceGetChipCode(uint32_t* out) override
    {
        if (QxAudioHidStatus status = CheckAndZeroBuffer(out, 4, 4))
            return status;
        uint8_t v = 0;
        // A failed read is no error for the caller. The flag goes to codeOf, where each family
        // picks its own fallback.
        const bool read = RegisterReadByte(0x1005, &v) == 0;
        *out = codeOf(read, v);
        return 0;
    }

protected:
    virtual uint32_t codeOf(bool read, uint8_t v) const { return 20850 + (read ? v : 0); }
    // Empty on purpose of the override: neither the option handling of 2070x nor the flag reset of
    // 2077x runs, and the members keep their initial values.
    void setUp() override {}
    QxAudioHidStatus autoConfigure() override
    {
        QxAudioHidStatus result = baseAutoConfigure();
        // Memory type 0 starts with a payload of 1 in kTableC and goes to 32 only after a
        // successful base configuration. The hook runs last and in both cases, so a descendant's
        // softwareReset_ stands over whatever was set before.
        if (result == 0)
            memory_[0].maxPayload = 32;
        softwareResetAfterConfigure();
        return result;
    }
    virtual void softwareResetAfterConfigure() {}
};

class QxAudioHidDev2089x : public QxAudioHidDev2085x {
public:
    // Always uses 0x40, without the parent's choice by property 31.
    QxAudioHidStatus DeviceReset() override
    {
        if (!softwareReset_)
            return 6;
        RegisterWriteByte(0x0400, 0x40);
        return 0;
    }

protected:
    // Two ranges map to codes outside 20000 + v: 18 to 24 give 20612 to 20618, and 146 to 153 give
    // 20892 to 20899. Any other value is added as it is, so 30 gives 20030.
    uint32_t codeOf(bool read, uint8_t v) const override
    {
        if (!read)
            return 20000;
        if (v >= 18 && v <= 24)
            return 20594 + v;
        if (v >= 146 && v <= 153)
            return 20746 + v;
        return 20000 + v;
    }
    void softwareResetAfterConfigure() override { softwareReset_ = 1; }
};

// Inherits the reset of 2089x, but the hook clears softwareReset_, so after configuration
// DeviceReset answers 6.
class QxAudioHidDev2198x : public QxAudioHidDev2089x {
protected:
    uint32_t codeOf(bool read, uint8_t v) const override { return 21980 + (read ? v : 0); }
    void softwareResetAfterConfigure() override { softwareReset_ = 0; }
};

class QxAudioHidDev2098x : public QxAudioHidDev2085x {
protected:
    uint32_t codeOf(bool read, uint8_t v) const override { return 20980 + (read ? v : 0); }
    void softwareResetAfterConfigure() override { softwareReset_ = 0; }
};

} // namespace

// The caller owns the new object, which is not usable until construct has given it its type and
// handles. An unknown type gives null.
QxAudioHidDevice* makeDevice(int32_t type)
{
    switch (type) {
    case kQx20562: return new QxAudioHidDev20562;
    case kQx2070x: return new QxAudioHidDev2070x;
    case kQx2077x: return new QxAudioHidDev2077x;
    case kQx2076x: return new QxAudioHidDev2076x;
    case kQx2085x: return new QxAudioHidDev2085x;
    case kQx2089x: return new QxAudioHidDev2089x;
    case kQx2198x: return new QxAudioHidDev2198x;
    case kQx2098x: return new QxAudioHidDev2098x;
    case kZo20805: return new QxAudioHidDev20805;
    default: return nullptr;
    }
}

} // namespace qxaudio
