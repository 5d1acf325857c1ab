// EepromPatch of the report-based chips: an S37 file into the EEPROM without
// losing the device's own bytes (serial number, application status, boot
// bytes). One frame; the families differ in the rows of PatchRules.

#include "QxAudioHid.h"
#include "qxaudiohid/device.h"
#include "qxaudiohid/logging.h"
#include "qxaudiohid/time_seam.h"

#include <algorithm>
#include <cstring>

namespace qxaudio {

namespace {
// kW and kV reach MemoryPatch unchanged as its write and verify bits. kSkipIgnored is added by
// eepromPatchFrame alone, once it has decided that the device's own bytes must survive.
constexpr uint32_t kW = 0x01, kV = 0x02, kSkipIgnored = 0x20;

struct Layout {
    bool present = false;
    uint8_t applicationStatus = 0;
    uint16_t serialAddress = 0;
};

// Either letter case counts in a file, whereas eepromPatchFrame wants one exact case from the
// device, chosen by family. Version 0 means no layout even when the signature is there.
bool fileLayoutPresent(const S37File& f)
{
    return (f.layoutSignature == 's' || f.layoutSignature == 'S') && f.layoutVersion != 0;
}

// A null name makes eepromPatchCompatible refuse the patch with 32, so a new chip type needs a row
// here as well as in fileTypeOf.
const char* chipName(int32_t type)
{
    switch (type) {
    case kQx2070x: return "QX2070x";
    case kQx2077x: return "QX2077x";
    case kQx2085x: return "QX2085x";
    case kQx2089x: return "QX2089x";
    case kQx2098x: return "QX2098x";
    case kQx2198x: return "QX2198x";
    default: return nullptr;
    }
}

uint32_t fileTypeOf(int32_t type)
{
    switch (type) {
    case kQx2077x: return 3;
    case kQx2085x: return 5;
    case kQx2089x: return 6;
    case kQx2098x: return 7;
    case kQx2198x: return 8;
    default: return ~0u;
    }
}
// The QX20562 loader: list 1 is written and verified into register memory,
// list 2 verifies it with the start flag at 0x1671 expected to differ.
const char* const kLoaderList1[] = {
    "S32500001671004C9C163200F271160117D201711620ECB878AD98148D7016A94C8D6E168D6F8E",
    "S325000016911658E27116800320721660A9B28D7316A9168D7416A90A8551A9008552C2023489",
    "S325000016B114E234140228C210010DC201010DA9D78D7316A9168D7416AD75168551AD761647",
    "S325000016D18552C2023414E2341402036CFEFF604B6FAEE61660AD9B14100EA5408542A54148",
    "S313000016F18543AD9E1420E5BC20EBBC4C82AEBA",
    "S307000015E2771674",
    "S306000015E14CB7",
    "S3070000166CE01680",
    "S3060000166B4C2C",
    "S70500000000FA",
};
const char* const kLoaderList2[] = {
    "S32500001671004C9C163200F271160117D201711620ECB878AD98148D7016A94C8D6E168D6F8E",
    "S325000016911658E27116800320721660A9B28D7316A9168D7416A90A8551A9008552C2023489",
    "S325000016B114E234140228C210010DC201010DA9D78D7316A9168D7416AD75168551AD761647",
    "S325000016D18552C2023414E2341402036CFEFF604B6FAEE61660AD9B14100EA5408542A54148",
    "S313000016F18543AD9E1420E5BC20EBBC4C82AEBA",
    "S325000015DB6060606060604C7716606060606060606060606060606060606060606060606031",
    "S325000015FB6060606060606060606060606060606060606060606060606060606060606060CA",
    "S3250000161B6060606060606060606060606060606060606060606060606060606060606060A9",
    "S3250000163B606060606060606060606060606060606060606060606060606060606060606089",
    "S3180000165B606060606060606060606060606060604CE01634",
    "S70500000000FA",
};
// The count is tested before each read, so polls 0 to 100 give at most 101 reads. With 5 ms after
// each fruitless one, a silent loader is given up after roughly half a second plus the transfers.
constexpr int kLoaderPolls = 100;
} // namespace

// Fills register bytes and reads them back: 36 when one does not hold. Only
// the first fill, the loader's own memory, says why.
static QxAudioHidStatus fillAndCheck(IQxAudioHidDev& device, uint32_t address, uint32_t length, uint8_t value,
                                     bool logged = false)
{
    if (device.MemoryFill(1, address, length, value) != 0)
        return 36;
    // The buffer is as long as the longest fill, the loader's 147 bytes. A larger length would run
    // the compare loop past its end, so both must grow together.
    uint8_t back[147] = {};
    if (device.MemoryRead(1, 0, address, length, back, sizeof back, nullptr) != 0)
        return 36;
    for (uint32_t i = 0; i < length; ++i)
        if (back[i] != value) {
            if (logged)
                logf(LogFlag::kS37 | LogFlag::kError, "Memory is not patchable");
            return 36;
        }
    return 0;
}

// Proves that the register memory holds values, loads and checks the loader, then polls until it
// reports the EEPROM size. Failed fills, a wrong verify result and a loader that never answers all
// end in 36.
QxAudioHidStatus QxAudioHidDevice::qx20562PrepareForPatch()
{
    if (IsMemoryWritable(0))
        return 0;
    QxAudioHidStatus status = 0;
    // The 147 bytes from 0x15DB end at 0x166D, right below the three answer bytes at 0x166E.
    // Setting those to 0xFF keeps an old 'L' 'L' from passing as an answer, and makes the size
    // read as unknown until the loader supplies it.
    if ((status = fillAndCheck(*this, 0x15DB, 147, 0x60, true)) != 0 || (status = fillAndCheck(*this, 0x0F30, 8, 0x00)) != 0 ||
        (status = fillAndCheck(*this, 0x166E, 3, 0xFF)) != 0)
        return status;
    if ((status = MemoryPatch(1, 0x03, nullptr, const_cast<const char**>(kLoaderList1), 10, nullptr)) != 0)
        return status;
    IOCallbackStatus check{};
    check.size = sizeof check;
    // The return value is not used, because a running loader must cause a mismatch. The callback
    // status decides instead: no mismatch means the start flag never changed from 0 to 1, and more
    // than one means that other bytes differ too.
    MemoryPatch(1, 0x02, nullptr, const_cast<const char**>(kLoaderList2), 11, &check);
    if (!check.verified || check.mismatches != 1 || check.mismatchList[0].address != 0x1671 ||
        check.mismatchList[0].fileByte != 0x00 || check.mismatchList[0].deviceByte != 0x01)
        return 36;
    // 'L' 'L' 0xFF (size unknown) counts as a poll too, so a loader stuck there ends.
    for (int polls = 0;; ++polls) {
        uint8_t head[3] = {};
        if (polls > kLoaderPolls || RegistersRead(0x166E, 3, head, 3, nullptr) != 0)
            return 36;
        if (head[0] == 'L' && head[1] == 'L' && head[2] != 0xFF) {
            // Code 5 stands for 8192 bytes. A code out of range, such as 23, gives -1 and is
            // logged but does not fail here; eepromPatchFrame later refuses such a size with 31.
            eepromSize_ = eepromSizeOfCode(head[2]);
            if (eepromSize_ == -1)
                LogNumber(LogFlag::kS37 | LogFlag::kError, "EEPROM size code out of range", head[2]);
            break;
        }
        if (head[0] == 'L' && head[1] == 'L')
            eepromSize_ = -1;  // read again at once
        else
            pause(std::chrono::milliseconds(5));
    }
    memory_[0].access |= 2;
    uint8_t head[2] = {};
    status = readEepromBytes(0, head, 2);
    magic_ = head[0];
    sizeCode_ = head[1];
    // 0x00 and 0xFF count as no content in either byte. So 0x4C 0x05 sets properties 32 and 33,
    // another magic such as 0x12 with 0x05 sets 32 alone, and 0xFF 0x05 sets neither.
    if (head[0] != 0x00 && head[0] != 0xFF && head[1] != 0x00 && head[1] != 0xFF) {
        properties_[32] = 1;
        LogMessage(LogFlag::kConnection, "EEPROM is detected");
        if (head[0] == 0x4C) {
            properties_[33] = 1;
            LogNumber(LogFlag::kConnection, "EEPROM is valid", eepromSize_);
        }
    }
    softwareReset_ = 1;
    return status;
}

// Returns 0 or 32. The first two families check the chip class only when writing or verifying, so
// flags 0 can describe any file; the others check the file type whatever the flags are.
QxAudioHidStatus QxAudioHidDevice::eepromPatchCompatible(PatchFamily family, uint32_t flags, const S37File& file)
{
    const bool wv = flags & (kW | kV);
    if (family == PatchFamily::kQx20562)
        return wv && file.chipClass != 0 ? 32 : 0;
    if (family == PatchFamily::kQx2076x)
        return wv && file.chipClass != 3 ? 32 : 0;
    if (deviceType_ == kQx2070x) {
        const bool fits = properties_[31] == 1 ? (file.fileType == 1 || file.fileType == 2) : file.fileType == 2;
        if (!fits)
            logf(LogFlag::kS37 | LogFlag::kError, properties_[31] == 1 ? "EepromPatch(QX2070x): Incompatible patch file type"
                                                                      : "EepromPatch(QX2070x-21Z): Incompatible patch file type");
        return fits ? 0 : 32;
    }
    const char* name = chipName(deviceType_);
    if (!name) {
        logf(LogFlag::kS37 | LogFlag::kError, "EepromPatch(Unknown): Unknown device type");
        return 32;
    }
    if (file.fileType != fileTypeOf(deviceType_)) {
        logf(LogFlag::kS37 | LogFlag::kError, "EepromPatch(%s): Incompatible patch file type", name);
        return 32;
    }
    return 0;
}

// Refusals with 31, 32 or 33 all come before step 1, so they leave the EEPROM untouched. After
// step 1 an error returns at once without restoring the magic, which keeps a half-written EEPROM
// marked invalid.
QxAudioHidStatus QxAudioHidDevice::eepromPatchFrame(PatchFamily family, uint32_t flags, const wchar_t* path, void* result)
{
    const bool w = flags & kW, v = flags & kV;
    const bool reportFamily = family != PatchFamily::kQx2070x;
    QxAudioHidStatus status = 0;
    // The loader has to run first, since it supplies eepromSize_ for the range check below. The
    // callback is put aside so that the loader's own two MemoryPatch runs do not report to it, and
    // is restored before the status is looked at.
    if (family == PatchFamily::kQx20562 && w) {
        const PatchCallbackRoutine saved = patchCallback_;
        patchCallback_ = nullptr;
        status = EepromPrepareForPatch();
        patchCallback_ = saved;
        if (status != 0)
            return status;
    }
    S37File file{};
    file.size = sizeof file;
    status = MemoryPatchCheckFile(path, &file);
    // With flags 0, result is the caller's S37File, and its first 32 bits must hold its size,
    // which limits the copy. It is filled even when the check failed. With other flags the same
    // pointer goes to MemoryPatch instead.
    if (flags == 0 && result)
        std::memcpy(result, &file, std::min<uint32_t>(*static_cast<uint32_t*>(result), sizeof file));
    if (status != 0)
        return status;
    if ((status = eepromPatchCompatible(family, flags, file)) != 0)
        return status;

    // The 26 bytes cover addresses 32 to 57, hence the "- 32" in each index. If they are not read
    // they stay zero, which matches no signature, so the device counts as having no layout.
    uint8_t device[26] = {};
    const bool needDevice = w || v || (!reportFamily && properties_[31] == 1 && file.fileType == 2);
    if (needDevice && (status = readEepromBytes(32, device, sizeof device)) != 0)
        return status;
    const char wantedSignature = reportFamily ? 's' : 'S';
    Layout dev;
    dev.present = device[41 - 32] == wantedSignature && device[42 - 32] != 0;
    dev.applicationStatus = device[43 - 32];
    // Low byte first: 0x80 at 56 and 0x00 at 57 give address 0x0080.
    dev.serialAddress = static_cast<uint16_t>(device[56 - 32] | (device[57 - 32] << 8));
    const uint8_t devVersion = dev.present ? device[42 - 32] : 0;

    if (!reportFamily && deviceType_ == kQx2070x && properties_[31] == 1 && file.fileType == 2) {
        if (device[41 - 32] != 'S' || device[42 - 32] <= 1)
            return 33;
        // Bytes 15 and 16 hold a limit, low byte first, that must lie above the file's last
        // address. A limit of 0x1000 admits a file ending at 0x0FFF and refuses one ending at
        // 0x1000.
        uint8_t limit[2] = {};
        if ((status = readEepromBytes(15, limit, 2)) != 0)
            return status;
        if (uint32_t(limit[0] | (limit[1] << 8)) <= file.highestAddress)
            return 31;
    }
    // The highest address is itself used, so 8192 bytes admit 0x1FFF and refuse 0x2000. An unknown
    // size of -1 must be caught before the cast, which would turn it into a huge unsigned number.
    if (eepromSize_ <= 0 || uint32_t(eepromSize_) <= file.highestAddress || memory_[0].lastAddress <= file.highestAddress)
        return 31;

    const bool fileLayout = fileLayoutPresent(file);
    // The device's bytes are kept only if both sides have a layout, the device points to a serial
    // number and the vendor matches. The QX20562 also needs application status bit 0 and the same
    // product.
    bool protect = (w || v) && dev.present && fileLayout && dev.serialAddress != 0;
    if (family == PatchFamily::kQx20562)
        protect = protect && (dev.applicationStatus & 1) && collections_[0].vendorId == file.vendorId &&
                  collections_[0].productId == file.productId;
    else
        protect = protect && collections_[0].vendorId == file.vendorId;
    // This chip adds a condition: the byte at the serial address must equal the file's serial
    // number length, otherwise the file's bytes replace the device's.
    if (protect && deviceType_ == kQx2098x) {
        uint8_t length = 0;
        if ((status = readEepromBytes(dev.serialAddress, &length, 1)) != 0)
            return status;
        protect = length == file.serialNumberLength;
    }
    // Device without a layout, file with one: byte 43 is zeroed after the patch, since the file's
    // own value would otherwise stay there. This, the signature reset below and protect exclude
    // one another.
    const bool initApplicationStatus = reportFamily && w && !dev.present && fileLayout;
    // Device with a layout, file without: bytes 41 and 42 are cleared before the patch, so the old
    // signature does not outlive it where the file has no data for them.
    const bool initSignature =
        reportFamily ? w && dev.present && !fileLayout : w && file.fileType == 1 && dev.present && file.layoutVersion == 0;
    logf(LogFlag::kS37, "EepromPatch::eepromLayoutVersion: %u", devVersion);
    logf(LogFlag::kS37, "EepromPatch::shouldProtectSerialNumber: %d", protect ? 1 : 0);
    logf(LogFlag::kS37, "EepromPatch::shouldInitializeApplicationStatus: %d", initApplicationStatus ? 1 : 0);
    logf(LogFlag::kS37, "EepromPatch::shouldInitializeLayoutSignature: %d", initSignature ? 1 : 0);

    // 1: the EEPROM is invalid (or, on the QX2070x family, writable) until the end.
    const uint8_t invalid = 0xFF, zero[3] = {0, 0, 0};
    if (w && (status = reportFamily ? writeEepromBytes(0, &invalid, 1) : EepromPrepareForPatch()) != 0)
        return status;
    // 2
    if (initSignature) {
        writeEepromBytes(41, zero, 1);
        if ((status = writeEepromBytes(42, zero, 1)) != 0)
            return status;
    }
    // 3
    if ((w || v || !reportFamily) &&
        (status = MemoryPatch(0, flags | (protect ? kSkipIgnored : 0), path, nullptr, 0, result)) != 0)
        return status;
    // 4
    if (family == PatchFamily::kQx20562 && w) {
        // Written after the data because the file may carry another value at address 1. For 8192
        // bytes the code is 5, even if the file has 0xA5 there.
        const uint8_t code = EepromSizeBytes2Code(static_cast<uint32_t>(eepromSize_));
        if ((status = writeEepromBytes(1, &code, 1)) != 0)
            return status;
    } else if (!reportFamily && w && file.fileType == 1) {
        uint8_t at20 = 0;
        if ((status = readEepromBytes(20, &at20, 1)) != 0)
            return status;
        if (at20 == 'P') {
            if ((status = writeEepromBytes(20, zero, 3)) != 0)
                return status;
            logf(LogFlag::kS37, "Invalidated old FW patch for QX2070x (RAM) device");
        }
    }
    // 5
    if (initApplicationStatus && (status = writeEepromBytes(43, zero, 1)) != 0)
        return status;
    // 6
    if (!reportFamily)
        return RegisterClearBit(0x1000, 7);
    // The valid magic comes last, once every earlier step has succeeded. A run that only verifies,
    // or only describes the file, writes nothing here.
    const uint8_t magic = 0x4C;
    return w ? writeEepromBytes(0, &magic, 1) : 0;
}

} // namespace qxaudio
