/*
 * Fixes the binary contract between the library and its callers. Records cross it as plain memory,
 * so several spell out their padding and pin their size and offsets with static_assert. Calls go
 * through reference-counted interfaces that share the first three slots of IQxAudioBase and add
 * their own from slot 3 on, and a transfer reports back through the callback types with an
 * IOCallbackStatus. Pointers and handles inside the records are borrowed: copying a record copies
 * neither the text, the table nor the object behind them.
 */
#pragma once

// QxAudioHid32: the audio-chip library's public records, callback types and
// interfaces. The interfaces are reached by position: their virtual
// functions stand in a fixed order that callers in other libraries rely on.

#include <cstddef>
#include <cstdint>
#include <cstdio>

// C linkage keeps the exported names unmangled, so that they can be found by their plain name. The
// visibility attribute exports them even when the library is built with hidden symbols by default.
#define QX_API extern "C" __attribute__((visibility("default")))
// Makes the type information and the virtual table of an interface visible outside the library,
// even in a build that hides symbols by default.
#define QX_INTERFACE __attribute__((visibility("default")))

// Opaque handles: an open HID connection or a lock; all ones is invalid.
typedef struct QxOpaqueHandle* HANDLE;
typedef struct QxOpaqueWindow* HWND;
// The library numbers its handles upwards from 0x100, so a number it gives out does not meet this
// value in practice. The cast keeps the macro from being a constant expression: it cannot stand in
// a case label or a constexpr.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~static_cast<uintptr_t>(0)))

// 0 is success and other values name the reason. For the EEPROM contents operation, for example,
// 11 is a file that is too long, 12 a missing path, 26 a file that does not exist and 35 a failed
// verification.
typedef int32_t QxAudioHidStatus;

// Progress of one report of the transfer engine (caller sets `size`).
struct IOCallbackStatus {
    // The caller stores sizeof(IOCallbackStatus), 1316, here before the call.
    uint32_t size;
    uint32_t operation;
    uint32_t memoryType;
    uint32_t length;
    uint32_t done;
    uint32_t remaining;
    uint32_t mismatches;
    uint32_t ignored;
    uint32_t chunkBytes;
    uint32_t mismatches2;
    uint32_t ignored2;
    uint32_t chunkFirstAddress;
    uint32_t chunkLastAddress;
    uint32_t verified;
    // This array and the two below have 60 places each, so one status can describe at most 60
    // bytes. Code that fills or walks them has to stop there, whatever the counters above say.
    uint8_t data[60];
    // Twelve bytes each: two words, two single bytes and the two padding bytes that bring the next
    // record back to a multiple of 4.
    struct ByteRecord {
        uint32_t mismatch;
        uint32_t address;
        uint8_t written;
        uint8_t read;
        uint8_t padding[2];
    } byteRecords[60];
    // Eight bytes each. It pairs the byte of the file with that of the device, where a ByteRecord
    // pairs the byte written with the byte read.
    struct Mismatch {
        uint32_t address;
        uint8_t fileByte;
        uint8_t deviceByte;
        uint8_t padding[2];
    } mismatchList[60];
};
// Fourteen words are 56 bytes, the data adds 60, the byte records 60 * 12 = 720 and the mismatch
// list 60 * 8 = 480: 1316 in all. A changed or added field stops the build here instead of
// shifting what callers read.
static_assert(sizeof(IOCallbackStatus) == 1316);
static_assert(offsetof(IOCallbackStatus, data) == 56 && offsetof(IOCallbackStatus, byteRecords) == 116 &&
              offsetof(IOCallbackStatus, mismatchList) == 836);

// Description of an S37 patch file.
struct S37File {
    uint32_t size;
    // In this file format an S3 record carries data under a 32-bit address, and an S7 record
    // closes the file with a 32-bit start address.
    uint32_t s3Records;
    uint32_t s7Records;
    uint32_t dataBytes;
    uint32_t highestAddress;
    // These eight bytes hold chipClass at offset 28: five words before them make 20.
    uint8_t reserved1[8];
    uint32_t chipClass;
    uint8_t layoutVersion;
    uint8_t layoutSignature;
    uint16_t vendorId;
    uint16_t productId;
    uint16_t revisionId;
    // Address and length of the serial number as the patch file describes them.
    // EepromWriteSerialNumber takes such a record as its `layout`, which may be null.
    uint16_t serialNumberAddress;
    uint8_t serialNumberLength;
    // Fills the odd byte after the one-byte length, so that fileType starts at 44 without hidden
    // padding.
    uint8_t reserved2;
    uint32_t fileType;
    uint8_t reserved3[4];
};
static_assert(sizeof(S37File) == 52 && offsetof(S37File, chipClass) == 28 && offsetof(S37File, fileType) == 44);

// One memory (0 EEPROM, 1 registers, 2 to 5 further chip memories).
struct QxMemoryDescriptor {
    uint32_t memoryType;
    uint32_t access;  // bit 0 readable, bit 1 writable, bit 2 paged
    uint32_t lowestStart;
    uint32_t highestStart;
    uint32_t size;
    uint32_t lastAddress;
    uint8_t writeReportId;
    uint8_t readReportId;
    uint8_t reserved;
    // One byte wide, so a single report can be described as carrying at most 255 bytes of data.
    uint8_t maxPayload;
    uint8_t writeDataOffset;
    uint8_t readDataOffset;
    // Stands at offset 32: the six single bytes before it end at 30, and alignment adds two. No
    // assertion guards this record, so a byte added above would move the waits once those two are
    // used up.
    uint32_t writeWait;
    uint32_t readWait;
};

// One chip family's identity and transport.
struct QxDeviceSignature {
    int32_t type;
    uint32_t transportFlags;
    // A plain pointer to a table kept elsewhere. The table has to outlive this record and its
    // copies.
    const QxMemoryDescriptor* memoryDescriptors;
    uint8_t writeBit;
    uint8_t memoryType3Bit;
    uint8_t memoryType0Bit;
    uint8_t memoryType5Bit;
    // Usage page and usage together name a HID top-level collection; neither number is enough
    // alone, because usages are numbered afresh within each page.
    uint16_t usagePage;
    uint16_t usage;
    uint16_t featureReportLength;
    uint16_t inputReportLength;
    uint16_t outputReportLength;
    uint16_t reserved;
    // Not owned either: the characters have to stay in place for as long as the record is used.
    const wchar_t* codeName;
    uint32_t codeNameLength;
    uint32_t needsString;
};

// One HID top-level collection of a device.
struct QxAudioHidDevInfo {
    int32_t deviceType;
    uint32_t options;
    // Borrowed text: a copy of the record points at the same characters, so it must not be read
    // after their owner is gone.
    const wchar_t* devicePath;
    uint16_t vendorId;
    uint16_t productId;
    uint16_t versionNumber;
    uint16_t usagePage;
    uint16_t usage;
    uint16_t featureReportLength;
    uint16_t inputReportLength;
    uint16_t outputReportLength;
    uint16_t capabilityCounts[10];
    // Handles are numbers that the library looks up, not addresses. A copied record therefore
    // names the same open objects, and once one of them is closed, the number in the other copies
    // finds nothing.
    HANDLE deviceHandle;
    HANDLE writeHandle;
    HANDLE readHandle;
    HANDLE event;
    HANDLE mutex;
};

// `context` is the caller's own pointer, handed back with each line so that the routine can reach
// its state without globals.
typedef void (*LogCallbackRoutine)(void* context, const char* line);
// This type and the next are the same to the compiler, so a patch routine passed where an I/O
// routine is expected builds without a warning. Only the slot it is registered through, 9 or 10,
// tells them apart.
typedef int (*PatchCallbackRoutine)(void* context, uint32_t bytesDone, const IOCallbackStatus* status);
typedef int (*IOCallbackRoutine)(void* context, uint32_t bytesDone, const IOCallbackStatus* status);

// SFS flash images (blocks of 4096 bytes; all fields little-endian).

// A HEADER block's fields in one shape for both header variants.
struct SfsHeaderInfo {
    uint32_t version;
    uint32_t ostrel;
    uint32_t rivane;
    // Eight 16-bit values after three words: 12 + 16 = 28 bytes, without padding.
    uint16_t blocks[8];
};
static_assert(sizeof(SfsHeaderInfo) == 28);

// An item's place in the image: first block and length in blocks.
struct SfsItemPlace {
    // Both fields count blocks, not bytes. With first 2 and length 3 an item covers bytes 8192 to
    // 20479. The largest start, 65535 * 4096 = 268431360, needs 32 bits, so the product must not
    // be kept in 16.
    uint16_t first;
    uint16_t length;
};

// One partition's share of an image: its HEADER and the items found for it.
struct SfsRegion {
    // The 64 bytes are kept as they stand in the image; SfsHeaderInfo is the form with the fields
    // taken apart.
    uint8_t header[64];
    SfsItemPlace rom;
    SfsItemPlace image;
    SfsItemPlace chunk;
    SfsItemPlace uart;
    SfsItemPlace i2c;
    SfsItemPlace encapsulation;
    SfsItemPlace padding;
    SfsItemPlace end;
    uint32_t fileCount;
};
// 64 header bytes and seven places of 4 put `end` at 92. With the eighth place and the file count
// the region is 100 bytes long.
static_assert(sizeof(SfsRegion) == 100 && offsetof(SfsRegion, end) == 92);

// What HandleImageFile finds in an image file.
struct SfsImageInfo {
    // A set of bits from SfsImageFlag, not a single value.
    uint32_t flags;  // SfsImageFlag
    uint32_t version;
    uint32_t partitions;
    uint32_t headerCount;
    uint16_t partitionSize;
    uint16_t sfsSize;
    // Room for two partitions, so an index taken from the `partitions` or `headerCount` of a file
    // has to be checked against 2 first.
    SfsRegion regions[2];
    SfsHeaderInfo header;
    uint16_t protectedFirst;
    uint16_t protectedLength;
    uint32_t protectedCount;
};
// Four words and two halves are 20 bytes, two regions of 100 reach 220 and the header of 28 ends
// at 248. The two halves and the last word after it make 256.
static_assert(sizeof(SfsImageInfo) == 256 && offsetof(SfsImageInfo, regions) == 20 &&
              offsetof(SfsImageInfo, header) == 220 && offsetof(SfsImageInfo, protectedFirst) == 248);

// Each value is one bit, so several can hold at once: complete and ostrel together are 0x09. The
// fixed uint32_t base and the unscoped names let them be combined into `flags` without a cast.
enum SfsImageFlag : uint32_t {
    kSfsComplete = 0x01,
    kSfsPartial = 0x02,
    kSfsFull = 0x04,
    kSfsOstrel = 0x08,
    kSfsRivane = 0x10,
};

// The file system found on a ZO20805's flash.
struct SpimemInfoBlock {
    uint32_t version;
    uint32_t partitioned;
    uint32_t numberOfPartitions;
    // This field and the next fill one word together, which puts activePartition at 16 without
    // padding.
    uint16_t partitionSize;
    uint16_t sfsSize;
    uint32_t activePartition;
    // From here on the record is made of three pairs, each a start followed by its size; the six
    // halves take the last 12 bytes of the 32.
    uint16_t populatedStart;
    uint16_t populatedSize;
    uint16_t filesStart;
    uint16_t filesSize;
    uint16_t storageStart;
    uint16_t storageSize;
};
static_assert(sizeof(SpimemInfoBlock) == 32 && offsetof(SpimemInfoBlock, activePartition) == 16);

// Image blocks and where they go in partition A and B of the flash.
struct UpgradeRange {
    // The same image blocks have a target in each partition, so one range serves whichever
    // partition an upgrade writes. The counts are kept apart because image, A and B need not
    // agree.
    uint16_t imageFirst;
    uint16_t imageCount;
    uint16_t firstA;
    uint16_t countA;
    uint16_t firstB;
    uint16_t countB;
};

// An upgrade plan: operations run in order over the ranges.
struct UpgradeInfo {
    uint32_t type;
    uint32_t operationCount;
    // Only the first operationCount entries belong to the plan, and their order matters. The count
    // must not pass 20, which nothing in the record itself enforces.
    uint32_t operations[20];
    uint32_t rangeCount;
    // As with the operations, only the first rangeCount entries count, and there is room for 8.
    UpgradeRange ranges[8];
    uint16_t totalBlocks;
    // Named padding: it brings `flags` to 192 and can be set to 0 like a field, which hidden
    // padding cannot.
    uint8_t padding[2];
    uint32_t flags;  // bit 0: partition switch
};
// Two words and twenty operations are 88 bytes. The range count and eight ranges of 12 lead to
// 188, and the total, the padding and the flags end at 196.
static_assert(sizeof(UpgradeInfo) == 196 && offsetof(UpgradeInfo, rangeCount) == 88 &&
              offsetof(UpgradeInfo, totalBlocks) == 188 && offsetof(UpgradeInfo, flags) == 192);

// The ZO20805's command block (60 bytes; fifteen little-endian 32-bit words).
// Word 0: bit 31 reply ready, bits 16-30 command id, bits 0-15 word count (in
// a reply with bit 15 set: a negative firmware error). Word 1: the firmware
// module. Words 2-14: parameters or data.
struct QxCommandBlock {
    // Command 5 with three words is 5 << 16 | 3 = 0x00050003, and with the ready bit it reads
    // 0x80050003. The id has 15 bits, so a larger one would run into bit 31. A lower half of
    // 0xFFFE has bit 15 set and is -2 as a signed 16-bit number, so that bit has to be tested
    // before the half is taken for a word count.
    uint32_t header;
    uint32_t appModuleId;
    // Words 2 to 14 of the block: words[0] is word 2, and a count above 13 has no place here.
    uint32_t words[13];
};
static_assert(sizeof(QxCommandBlock) == 60);

// Root of the interfaces: three slots for finding another interface by name and for counting
// references. A derived interface starts at slot 3, so a virtual function added here would move
// the slots of them all and break callers that were built before.
class QX_INTERFACE IQxAudioBase {
public:
    /* 0 */ virtual IQxAudioBase* QueryInterface(const char* name) = 0;
    /* 1 */ virtual int32_t AddRef() = 0;
    /* 2 */ virtual int32_t Release() = 0;

protected:
    // Protected and not virtual: `delete` through a base pointer does not compile, so a holder
    // gives its reference back with Release, and the destructor takes no slot. IQxAudioHidDev
    // declares a virtual one of its own, last of all, where it moves no other slot.
    ~IQxAudioBase() = default;
};

// Wide text buffers (slots 16, 18, 20 and 48 to 51): the size argument is the
// buffer's size in bytes of this platform's wchar_t (sizeof(wchar_t) bytes a
// character), as `sizeof buffer` gives it; the text ends with a 0 character
// within that size.
class QX_INTERFACE IQxAudioHidDev : public IQxAudioBase {
public:
    /* 3 */ virtual QxAudioHidStatus DeviceGetInfo(QxAudioHidDevInfo* out) = 0;
    /* 4 */ virtual QxAudioHidStatus DeviceGetInfoByIndex(int32_t index, QxAudioHidDevInfo* out) = 0;
    /* 5 */ virtual QxAudioHidStatus DeviceAddInfo(const QxAudioHidDevInfo* info) = 0;
    /* 6 */ virtual QxAudioHidStatus DeviceGetEepromCustomInfo(uint8_t* out) = 0;
    /* 7 */ virtual const wchar_t* DeviceGetDevicePath() = 0;
    /* 8 */ virtual QxAudioHidStatus DeviceReset() = 0;
    /* 9 */ virtual PatchCallbackRoutine SetPatchCallbackRoutine(void* context, PatchCallbackRoutine routine) = 0;
    /* 10 */ virtual IOCallbackRoutine SetIOCallbackRoutine(void* context, IOCallbackRoutine routine) = 0;
    /* 11 */ virtual QxAudioHidStatus EepromRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) = 0;
    /* 12 */ virtual QxAudioHidStatus EepromWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) = 0;
    /* 13 */ virtual int32_t EepromGetSize() = 0;
    /* 14 */ virtual QxAudioHidStatus EepromPrepareForPatch() = 0;
    /* 15 */ virtual QxAudioHidStatus EepromReadPointer(uint32_t address, uint16_t* out) = 0;
    /* 16 */ virtual QxAudioHidStatus EepromReadUnicodeString(uint32_t address, wchar_t* buffer, uint32_t size) = 0;
    /* 17 */ virtual QxAudioHidStatus EepromReadAsciiString(uint32_t address, char* buffer, uint32_t size) = 0;
    /* 18 */ virtual QxAudioHidStatus EepromReadUnicodeStringViaPointer(uint32_t pointerAddress, wchar_t* buffer, uint32_t size) = 0;
    /* 19 */ virtual QxAudioHidStatus EepromWriteUnicodeStringViaPointer(uint32_t pointerAddress, uint32_t stringAddress, const wchar_t* text) = 0;
    /* 20 */ virtual QxAudioHidStatus EepromReadSerialNumber(wchar_t* buffer, uint32_t size) = 0;
    /* 21 */ virtual QxAudioHidStatus EepromWriteSerialNumber(const wchar_t* text, uint32_t length, const S37File* layout) = 0;
    /* 22 */ virtual QxAudioHidStatus EepromContentsOperation(int32_t operation, const wchar_t* path) = 0;
    /* 23 */ virtual int32_t EepromGetStorageSize() = 0;
    /* 24 */ virtual int32_t EepromGetStorageAddress() = 0;
    /* 25 */ virtual QxAudioHidStatus EepromStorageRead(uint32_t offset, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) = 0;
    /* 26 */ virtual QxAudioHidStatus EepromStorageWrite(uint32_t offset, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) = 0;
    /* 27 */ virtual QxAudioHidStatus RegistersRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) = 0;
    /* 28 */ virtual QxAudioHidStatus RegistersWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) = 0;
    /* 29 */ virtual QxAudioHidStatus RegisterReadByte(uint32_t address, uint8_t* out) = 0;
    /* 30 */ virtual QxAudioHidStatus RegisterWriteByte(uint32_t address, uint8_t value) = 0;
    /* 31 */ virtual QxAudioHidStatus RegisterReadWord(uint32_t address, uint16_t* out) = 0;
    /* 32 */ virtual QxAudioHidStatus RegisterWriteWord(uint32_t address, uint16_t value) = 0;
    /* 33 */ virtual QxAudioHidStatus RegisterBitFieldOperation(int32_t operation, uint32_t address, uint32_t width, uint32_t firstBit, uint32_t lastBit, uint32_t* value) = 0;
    /* 34 */ virtual QxAudioHidStatus RegisterReadBitFieldInByte(uint32_t address, uint32_t firstBit, uint32_t lastBit, uint8_t* out) = 0;
    /* 35 */ virtual QxAudioHidStatus RegisterWriteBitFieldInByte(uint32_t address, uint32_t firstBit, uint32_t lastBit, uint8_t value) = 0;
    /* 36 */ virtual QxAudioHidStatus RegisterReadBit(uint32_t address, uint32_t bit, uint8_t* out) = 0;
    /* 37 */ virtual QxAudioHidStatus RegisterWriteBit(uint32_t address, uint32_t bit, uint8_t value) = 0;
    /* 38 */ virtual QxAudioHidStatus RegisterSetBit(uint32_t address, uint32_t bit) = 0;
    /* 39 */ virtual QxAudioHidStatus RegisterClearBit(uint32_t address, uint32_t bit) = 0;
    /* 40 */ virtual QxAudioHidStatus MemoryRead(uint32_t memoryType, uint32_t options, uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) = 0;
    /* 41 */ virtual QxAudioHidStatus MemoryWrite(uint32_t memoryType, uint32_t options, uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) = 0;
    /* 42 */ virtual QxAudioHidStatus MemoryFill(uint32_t memoryType, uint32_t address, uint32_t length, uint8_t value) = 0;
    /* 43 */ virtual QxAudioHidStatus MemoryOperation(int32_t operation, uint32_t memoryType, uint32_t options, uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) = 0;
    /* 44 */ virtual QxAudioHidStatus MemoryPatch(uint32_t memoryType, uint32_t flags, const wchar_t* path, const char** records, uint32_t recordCount, void* result) = 0;
    /* 45 */ virtual QxAudioHidStatus EepromPatch(uint32_t flags, const wchar_t* path, void* result) = 0;
    /* 46 */ virtual QxAudioHidStatus I2cDeviceMemoryPatch(uint32_t flags, const wchar_t* path, IOCallbackStatus* status) = 0;
    /* 47 */ virtual QxAudioHidStatus MemoryPatchCheckFile(const wchar_t* path, S37File* info) = 0;
    /* 48 */ virtual QxAudioHidStatus DeviceGetManufacturerString(wchar_t* buffer, uint32_t sizeBytes) = 0;
    /* 49 */ virtual QxAudioHidStatus DeviceGetProductString(wchar_t* buffer, uint32_t sizeBytes) = 0;
    /* 50 */ virtual QxAudioHidStatus DeviceGetSerialNumberString(wchar_t* buffer, uint32_t sizeBytes) = 0;
    /* 51 */ virtual QxAudioHidStatus DeviceGetIndexedString(uint32_t index, wchar_t* buffer, uint32_t sizeBytes) = 0;
    /* 52 */ virtual QxAudioHidStatus DeviceGetRomVersionString(char* buffer, uint32_t size) = 0;
    /* 53 */ virtual QxAudioHidStatus DeviceGetFirmwareVersionString(char* buffer, uint32_t size) = 0;
    /* 54 */ virtual QxAudioHidStatus DeviceGetPatchVersionString(char* buffer, uint32_t size) = 0;
    /* 55 */ virtual QxAudioHidStatus DeviceGetChipVersionString(char* buffer, uint32_t size) = 0;
    /* 56 */ virtual QxAudioHidStatus DeviceGetChipCodeString(char* buffer, uint32_t size) = 0;
    /* 57 */ virtual QxAudioHidStatus DeviceGetEepromAsciiString(int32_t source, char* buffer, uint32_t size) = 0;
    /* 58 */ virtual QxAudioHidStatus DeviceGetDescriptionString(char* buffer, uint32_t size) = 0;
    /* 59 */ virtual QxAudioHidStatus DeviceGetFirmwareVersion(uint32_t* out) = 0;
    /* 60 */ virtual QxAudioHidStatus DeviceGetPatchVersion(uint32_t* out) = 0;
    /* 61 */ virtual QxAudioHidStatus DeviceGetChipVersion(uint8_t* out) = 0;
    /* 62 */ virtual QxAudioHidStatus DeviceGetChipCode(uint32_t* out) = 0;
    /* 63 */ virtual QxAudioHidStatus DeviceGetConfigurationVersion(uint8_t* out) = 0;
    /* 64 */ virtual int32_t IsMemoryWritable(uint32_t memoryType) = 0;
    /* 65 */ virtual int32_t IsI2cDeviceAttached() = 0;
    /* 66 */ virtual int32_t IsSoftwareResetSupported() = 0;
    /* 67 */ virtual int32_t PropertyGet(uint32_t index) = 0;
    /* 68 */ virtual QxAudioHidStatus WriteOutputReport(const uint8_t* report, uint32_t length, uint32_t* written) = 0;
    /* 69 */ virtual QxAudioHidStatus ReadCollectionInputReport(uint32_t collection, uint8_t reportId, uint8_t* buffer, uint32_t length, uint32_t* read) = 0;
    /* 70 */ virtual QxAudioHidStatus ReadInputReport(uint8_t reportId, uint8_t* buffer, uint32_t length, uint32_t* read) = 0;
    /* 71 */ virtual QxAudioHidStatus GetInputReport(HANDLE hid, uint8_t* buffer, uint16_t length) = 0;
    /* 72 */ virtual ~IQxAudioHidDev() = default;
};

// A separate interface with its own table: its slots start again at 3 and have nothing to do with
// the same numbers in IQxAudioHidDev. Calls name a device address and a register address, and the
// byte forms have no length to pass.
class QX_INTERFACE IQxAudioHidDevI2C : public IQxAudioBase {
public:
    /* 3 */ virtual QxAudioHidStatus I2cSetup(int32_t optionA, int32_t optionB) = 0;
    /* 4 */ virtual QxAudioHidStatus I2cWrite(uint32_t deviceAddress, uint32_t registerAddress, uint8_t* buffer, uint32_t length) = 0;
    /* 5 */ virtual QxAudioHidStatus I2cRead(uint32_t deviceAddress, uint32_t registerAddress, uint8_t* buffer, uint32_t length) = 0;
    /* 6 */ virtual QxAudioHidStatus I2cReadByte(uint32_t deviceAddress, uint32_t registerAddress, uint8_t* out) = 0;
    /* 7 */ virtual QxAudioHidStatus I2cWriteByte(uint32_t deviceAddress, uint32_t registerAddress, uint8_t value) = 0;

protected:
    // Keeps `delete` out of reach of callers here as well, and adds no slot behind 7.
    ~IQxAudioHidDevI2C() = default;
};

// Moves plain bytes without an address, unlike the memory calls of IQxAudioHidDev. Neither call
// has an output for a byte count, so the status is all the caller learns.
class QX_INTERFACE IQxAudioHidDevIO : public IQxAudioBase {
public:
    /* 3 */ virtual QxAudioHidStatus Write(const uint8_t* data, uint32_t length) = 0;
    /* 4 */ virtual QxAudioHidStatus Read(uint8_t* data, uint32_t size) = 0;

protected:
    ~IQxAudioHidDevIO() = default;
};

// One slot that passes whole QxCommandBlock records: the request is only read, and the answer goes
// into a second block. The outcome has two parts, the returned status and the error code of the
// firmware, so a caller has to look at both.
class QX_INTERFACE IQxAudioHidDevSendCmd : public IQxAudioBase {
public:
    /* 3 */ virtual QxAudioHidStatus SendCommand(const QxCommandBlock* request, QxCommandBlock* reply, int32_t* firmwareError) = 0;

protected:
    ~IQxAudioHidDevSendCmd() = default;
};

// Works on the flash in two ways: SpimemRead and SpimemWrite take an address and a length, while
// SpimemWriteBlock and SpimemEraseBlock take a block number. The two must not be mixed up, as both
// are plain uint32_t and the compiler cannot tell them apart.
class QX_INTERFACE IQxAudioHidDevSpimem : public IQxAudioBase {
public:
    /* 3 */ virtual QxAudioHidStatus SpimemOpen(uint32_t* bufferSize, uint32_t step) = 0;
    /* 4 */ virtual QxAudioHidStatus SpimemClose() = 0;
    /* 5 */ virtual QxAudioHidStatus SpimemRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) = 0;
    /* 6 */ virtual QxAudioHidStatus SpimemWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) = 0;
    /* 7 */ virtual QxAudioHidStatus SpimemWriteBlock(uint32_t block, const uint8_t* data, uint32_t size, IOCallbackStatus* status) = 0;
    /* 8 */ virtual QxAudioHidStatus SpimemEraseBlock(uint32_t block) = 0;
    /* 9 */ virtual QxAudioHidStatus SpimemProtect(uint32_t on) = 0;
    /* 10 */ virtual int32_t SpimemSize() = 0;
    /* 11 */ virtual QxAudioHidStatus SpimemInfo(SpimemInfoBlock* out) = 0;

protected:
    ~IQxAudioHidDevSpimem() = default;
};

// SfsOpenFile and SfsReadFile take a file id and give an index through their last parameter;
// writing, checking and closing take that index and not the id. The reserved slots have to stay,
// since without them SfsCloseFile would no longer be slot 8.
class QX_INTERFACE IQxAudioHidDevSfs : public IQxAudioBase {
public:
    /* 3 */ virtual QxAudioHidStatus SfsOpenFile(uint32_t flags, uint32_t fileId, uint32_t sizeBlocks, uint32_t* index) = 0;
    /* 4 */ virtual QxAudioHidStatus SfsReadFile(uint32_t flags, uint32_t fileId, uint32_t* index) = 0;
    /* 5 */ virtual QxAudioHidStatus SfsWriteFile(uint32_t index, const void* data, uint32_t length, uint32_t* done) = 0;
    // Slots 6, 7, 9 and 10 are reserved: 6 checks a write's arguments, the others give 6.
    /* 6 */ virtual QxAudioHidStatus SfsCheckWrite(uint32_t index, const void* data, uint32_t length, uint32_t* done) = 0;
    /* 7 */ virtual QxAudioHidStatus SfsReserved7() = 0;
    /* 8 */ virtual QxAudioHidStatus SfsCloseFile(uint32_t index) = 0;
    /* 9 */ virtual QxAudioHidStatus SfsReserved9() = 0;
    /* 10 */ virtual QxAudioHidStatus SfsReserved10() = 0;

protected:
    ~IQxAudioHidDevSfs() = default;
};

#include "QxAudioHidExports.h"
