/*
 * Holds the state of one HID audio chip and declares the calls that reach its EEPROM, registers,
 * memory, strings and reports. makeDevice gives the object for a device type, construct fills it
 * in, and autoConfigure then learns from the chip what later calls rely on: EEPROM size, storage
 * area, custom info and the flags in properties_. Calls returning QxAudioHidStatus give 0 for
 * success and a numbered reason otherwise, while sizes and addresses not yet known stay at -1. The
 * protected helpers carry the raw EEPROM access and the patch runs for the public calls.
 */
#pragma once

// QxAudioHidDevice: the state every chip object carries and the base
// behaviour of every interface slot. Chip classes (chip_classes.h) override
// what differs.

#include "qxaudiohid/chip_tables.h"

#include "platform/hid/hid_backend.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace qxaudio {

// A wide buffer's size is given in bytes of this platform's wchar_t; the
// number of whole units it holds.
constexpr uint32_t wideUnits(uint32_t sizeBytes) { return sizeBytes / sizeof(wchar_t); }

// The EEPROM size that a device's size code names (2^(code + 8) bytes); -1,
// unknown, for a code whose size the int32 size member cannot hold (23 and up).
constexpr int32_t eepromSizeOfCode(uint32_t code) { return code < 23 ? int32_t(1) << (code + 8) : -1; }

struct S37Record;

// One object can serve more than one interface and is shared by reference count, so callers give
// it back with Release instead of deleting it. EEPROM answers come partly from the chip and partly
// from members that baseAutoConfigure filled, which show the EEPROM as it was at that time.
class QxAudioHidDevice : public IQxAudioHidDev {
public:
    QxAudioHidDevice();
    ~QxAudioHidDevice() override;

    // Built by the connection routine: the finding collection, the type and
    // its options. Runs the class setup and AutoConfigure.
    void construct(int32_t type, uint32_t options, const QxAudioHidDevInfo& info);
    int32_t deviceType() const { return deviceType_; }

    // Names are compared without regard to case. A match adds a reference that the caller must
    // release; an interface the chip lacks gives null.
    IQxAudioBase* QueryInterface(const char* name) override;
    int32_t AddRef() override;
    int32_t Release() override;
    QxAudioHidStatus DeviceGetInfo(QxAudioHidDevInfo* out) override;
    QxAudioHidStatus DeviceGetInfoByIndex(int32_t index, QxAudioHidDevInfo* out) override;
    QxAudioHidStatus DeviceAddInfo(const QxAudioHidDevInfo* info) override;
    QxAudioHidStatus DeviceGetEepromCustomInfo(uint8_t* out) override;
    const wchar_t* DeviceGetDevicePath() override;
    // The base has no reset and answers 6. Whether a chip can be reset by software is asked
    // through IsSoftwareResetSupported, whose flag is taken from the chip's string 50.
    QxAudioHidStatus DeviceReset() override { return 6; }
    PatchCallbackRoutine SetPatchCallbackRoutine(void* context, PatchCallbackRoutine routine) override;
    IOCallbackRoutine SetIOCallbackRoutine(void* context, IOCallbackRoutine routine) override;
    QxAudioHidStatus EepromRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) override;
    QxAudioHidStatus EepromWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) override;
    int32_t EepromGetSize() override { return eepromSize_; }
    // Nothing to prepare in the base. EepromContentsOperation calls this before it looks at any
    // EEPROM state and stops on a nonzero status.
    QxAudioHidStatus EepromPrepareForPatch() override { return 0; }
    QxAudioHidStatus EepromReadPointer(uint32_t address, uint16_t* out) override;
    QxAudioHidStatus EepromReadUnicodeString(uint32_t address, wchar_t* buffer, uint32_t size) override;
    QxAudioHidStatus EepromReadAsciiString(uint32_t address, char* buffer, uint32_t size) override;
    QxAudioHidStatus EepromReadUnicodeStringViaPointer(uint32_t pointerAddress, wchar_t* buffer, uint32_t size) override;
    QxAudioHidStatus EepromWriteUnicodeStringViaPointer(uint32_t pointerAddress, uint32_t stringAddress, const wchar_t* text) override;
    QxAudioHidStatus EepromReadSerialNumber(wchar_t* buffer, uint32_t size) override;
    // Here length counts two bytes a character plus two for the end, whatever the size of wchar_t:
    // ten characters make 22.
    QxAudioHidStatus EepromWriteSerialNumber(const wchar_t* text, uint32_t length, const S37File* layout) override;
    // Operation 1 saves the EEPROM to the file at path, 2 restores it from there and 3 blanks it;
    // only 3 accepts a null path.
    QxAudioHidStatus EepromContentsOperation(int32_t operation, const wchar_t* path) override;
    int32_t EepromGetStorageSize() override { return storageSize_; }
    int32_t EepromGetStorageAddress() override { return storageAddress_; }
    QxAudioHidStatus EepromStorageRead(uint32_t offset, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) override;
    QxAudioHidStatus EepromStorageWrite(uint32_t offset, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) override;
    QxAudioHidStatus RegistersRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) override;
    QxAudioHidStatus RegistersWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) override;
    QxAudioHidStatus RegisterReadByte(uint32_t address, uint8_t* out) override;
    QxAudioHidStatus RegisterWriteByte(uint32_t address, uint8_t value) override;
    QxAudioHidStatus RegisterReadWord(uint32_t address, uint16_t* out) override;
    QxAudioHidStatus RegisterWriteWord(uint32_t address, uint16_t value) override;
    QxAudioHidStatus RegisterBitFieldOperation(int32_t operation, uint32_t address, uint32_t width, uint32_t firstBit, uint32_t lastBit, uint32_t* value) override;
    QxAudioHidStatus RegisterReadBitFieldInByte(uint32_t address, uint32_t firstBit, uint32_t lastBit, uint8_t* out) override;
    QxAudioHidStatus RegisterWriteBitFieldInByte(uint32_t address, uint32_t firstBit, uint32_t lastBit, uint8_t value) override;
    QxAudioHidStatus RegisterReadBit(uint32_t address, uint32_t bit, uint8_t* out) override;
    QxAudioHidStatus RegisterWriteBit(uint32_t address, uint32_t bit, uint8_t value) override;
    QxAudioHidStatus RegisterSetBit(uint32_t address, uint32_t bit) override;
    QxAudioHidStatus RegisterClearBit(uint32_t address, uint32_t bit) override;
    QxAudioHidStatus MemoryRead(uint32_t memoryType, uint32_t options, uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) override;
    QxAudioHidStatus MemoryWrite(uint32_t memoryType, uint32_t options, uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) override;
    QxAudioHidStatus MemoryFill(uint32_t memoryType, uint32_t address, uint32_t length, uint8_t value) override;
    QxAudioHidStatus MemoryOperation(int32_t operation, uint32_t memoryType, uint32_t options, uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize, IOCallbackStatus* status) override;
    QxAudioHidStatus MemoryPatch(uint32_t memoryType, uint32_t flags, const wchar_t* path, const char** records,
                                 uint32_t recordCount, void* result) override;
    QxAudioHidStatus EepromPatch(uint32_t, const wchar_t*, void*) override { return 6; }
    QxAudioHidStatus I2cDeviceMemoryPatch(uint32_t, const wchar_t*, IOCallbackStatus*) override { return 6; }
    QxAudioHidStatus MemoryPatchCheckFile(const wchar_t* path, S37File* info) override;
    QxAudioHidStatus DeviceGetManufacturerString(wchar_t* buffer, uint32_t sizeBytes) override;
    QxAudioHidStatus DeviceGetProductString(wchar_t* buffer, uint32_t sizeBytes) override;
    QxAudioHidStatus DeviceGetSerialNumberString(wchar_t* buffer, uint32_t sizeBytes) override;
    QxAudioHidStatus DeviceGetIndexedString(uint32_t index, wchar_t* buffer, uint32_t sizeBytes) override;
    QxAudioHidStatus DeviceGetRomVersionString(char* buffer, uint32_t size) override;
    QxAudioHidStatus DeviceGetFirmwareVersionString(char* buffer, uint32_t size) override;
    QxAudioHidStatus DeviceGetPatchVersionString(char* buffer, uint32_t size) override;
    QxAudioHidStatus DeviceGetChipVersionString(char* buffer, uint32_t size) override;
    QxAudioHidStatus DeviceGetChipCodeString(char* buffer, uint32_t size) override;
    QxAudioHidStatus DeviceGetEepromAsciiString(int32_t source, char* buffer, uint32_t size) override;
    QxAudioHidStatus DeviceGetDescriptionString(char* buffer, uint32_t size) override;
    QxAudioHidStatus DeviceGetFirmwareVersion(uint32_t* out) override;
    // Writes several values, so out must point to an array: baseAutoConfigure passes four and
    // tests the first three.
    QxAudioHidStatus DeviceGetPatchVersion(uint32_t* out) override;
    QxAudioHidStatus DeviceGetChipVersion(uint8_t* out) override;
    QxAudioHidStatus DeviceGetChipCode(uint32_t* out) override;
    QxAudioHidStatus DeviceGetConfigurationVersion(uint8_t* out) override;
    int32_t IsMemoryWritable(uint32_t memoryType) override;
    int32_t IsI2cDeviceAttached() override { return 0; }
    int32_t IsSoftwareResetSupported() override { return softwareReset_; }
    int32_t PropertyGet(uint32_t index) override;
    QxAudioHidStatus WriteOutputReport(const uint8_t* report, uint32_t length, uint32_t* written) override;
    QxAudioHidStatus ReadCollectionInputReport(uint32_t collection, uint8_t reportId, uint8_t* buffer, uint32_t length, uint32_t* read) override;
    QxAudioHidStatus ReadInputReport(uint8_t reportId, uint8_t* buffer, uint32_t length, uint32_t* read) override;
    QxAudioHidStatus GetInputReport(HANDLE hid, uint8_t* buffer, uint16_t length) override;

    // The transfer lock of collection 0.
    QxAudioHidStatus transferLock();
    QxAudioHidStatus transferUnlock();

protected:
    // The base has no setup of its own. baseAutoConfigure reads properties_[19] and may change
    // memory_[0], so a class that fills these has to do so before detection runs.
    virtual void setUp() {}
    virtual QxAudioHidStatus autoConfigure() { return baseAutoConfigure(); }
    QxAudioHidStatus baseAutoConfigure();
    QxAudioHidStatus writeReport(const uint8_t* report, uint16_t length, uint32_t* written, uint32_t waitMs);
    // A HID string into a caller's buffer of `sizeBytes` (bytes of wchar_t).
    QxAudioHidStatus hidString(const char* call, uint32_t (*get)(platform::hid::Connection&, std::wstring&),
                               wchar_t* buffer, uint32_t sizeBytes, bool languageIdIsEmpty = false);
    QxAudioHidStatus indexedString(uint32_t index, std::wstring& out);
    // 16 bytes of EEPROM or register etc. into a value, little-endian.
    QxAudioHidStatus readEepromBytes(uint32_t address, uint8_t* out, uint32_t length);
    // Success here is not taken as proof that a byte stuck: baseAutoConfigure reads its trial byte
    // back, and the contents file goes through writeEepromVerified.
    QxAudioHidStatus writeEepromBytes(uint32_t address, const uint8_t* data, uint32_t length, uint32_t options = 0);
    // A verified EEPROM write of `length` bytes (the buffer repeats when
    // `bufferSize` is shorter): 35 when a byte did not stick.
    QxAudioHidStatus writeEepromVerified(uint32_t address, const uint8_t* data, uint32_t length, uint32_t bufferSize);
    // One S37 data record of a write run (split around ignore ranges) or a verify run.
    QxAudioHidStatus patchWriteRecord(uint32_t memoryType, uint32_t flags, const S37Record& record,
                                      IOCallbackStatus& recordStatus);
    QxAudioHidStatus patchVerifyRecord(uint32_t memoryType, uint32_t flags, const S37Record& record,
                                       IOCallbackStatus& recordStatus, IOCallbackStatus& total);
    QxAudioHidStatus patchWritePiece(uint32_t memoryType, uint32_t flags, uint32_t address, const uint8_t* data,
                                     uint32_t length, IOCallbackStatus& recordStatus);
    // EepromPatch of the report-based chips: one frame, three families.
    enum class PatchFamily { kQx20562, kQx2076x, kQx2070x };
    QxAudioHidStatus eepromPatchFrame(PatchFamily family, uint32_t flags, const wchar_t* path, void* result);
    QxAudioHidStatus eepromPatchCompatible(PatchFamily family, uint32_t flags, const S37File& file);
    QxAudioHidStatus qx20562PrepareForPatch();
    QxAudioHidStatus otpCheck(uint32_t address, const uint8_t* data, uint32_t length);

    // Starts at 1, the reference of whoever created the object. Atomic so that holders on
    // different threads can take and drop references without losing a count.
    std::atomic<int32_t> references_{1};
    // Bytes, or -1 when the EEPROM is absent, lacks the magic byte or names a size code of 23 or
    // more. Reading strings and the contents operation refuse with 45 while it is -1.
    int32_t eepromSize_ = -1;
    // Bytes of the storage area. -1 means unknown and 0 means there is none, which the storage
    // calls report apart as 45 and 46.
    int32_t storageSize_ = -1;
    // Where the storage area starts, placed so that it ends four bytes before the end of the
    // EEPROM: 8192 bytes with 512 of storage give 7676.
    int32_t storageAddress_ = -1;
    int32_t softwareReset_ = 0;
    QxAudioHidDevInfo collections_[4];
    // Indexed by memory type; type 0 is the EEPROM. baseAutoConfigure lowers its maxPayload to 1
    // when the chip's own size code differs from the one in the EEPROM.
    QxMemoryDescriptor memory_[kMemoryTypes] = {};
    QxDeviceSignature signature_ = {};
    // A copy of EEPROM bytes 32 to 57, so the byte at address a sits at index a - 32. All zero
    // until a valid EEPROM has been read, which makes EepromReadSerialNumber find no signature.
    uint8_t customInfo_[26] = {};
    uint8_t magic_ = 0;
    uint8_t sizeCode_ = 0;
    int32_t maxReadAttempts_ = 1000;
    int32_t readTimeoutMs_ = 100;
    int32_t writeTimeoutMs_ = 100;
    int32_t writeRetries_ = 5;
    int32_t writeRetryPauseMs_ = 1;
    uint8_t outputReport_[62] = {};
    uint8_t inputReport_[62] = {};
    PatchCallbackRoutine patchCallback_ = nullptr;
    IOCallbackRoutine ioCallback_ = nullptr;
    void* callbackContext_ = nullptr;
    // Indexed by property number. Of those that detection uses, 32 says an EEPROM was detected, 33
    // that its magic byte is right and 35 that a patch version is present; 0 and 19 hold
    // addresses, with -1 for none.
    int32_t properties_[kPropertyCount] = {};
    int32_t deviceType_ = -1;
    int32_t collectionCount_ = 0;
};

// The chip object of a device type (not yet constructed).
QxAudioHidDevice* makeDevice(int32_t type);

} // namespace qxaudio
