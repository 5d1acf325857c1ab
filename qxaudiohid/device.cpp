/*
 * Holds the open handles of one HID audio device and answers queries about it, under a reference
 * count. construct has to run first: it stores a collection's record, loads the memory and
 * property tables for the device type and then configures itself from the device. Later queries
 * build on that state: HID strings go through the device handle at place 0, and version getters
 * take a register address from properties_, where -1 means there is none. Further collections come
 * in through DeviceAddInfo. The last Release deletes the object, which closes the handles and
 * frees the paths.
 */
#include "qxaudiohid/device.h"

#include "qxaudiohid/handles.h"
#include "qxaudiohid/logging.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qxaudio {

namespace {

// Ends the life of a record's five handles and its path, which must come from new[]. Copies of a
// record share these, so no other copy may be used afterwards.
void closeRecord(QxAudioHidDevInfo& info)
{
    closeHandle(info.deviceHandle);
    closeHandle(info.writeHandle);
    closeHandle(info.readHandle);
    closeHandle(info.event);
    closeHandle(info.mutex);
    delete[] info.devicePath;
    info.devicePath = nullptr;
}

// Value-initialisation would leave the handles null; an unused place holds the invalid handle
// instead. The destructor can therefore run closeRecord over the whole array, whether a place was
// filled or not.
QxAudioHidDevInfo emptyRecord()
{
    QxAudioHidDevInfo info{};
    info.deviceHandle = info.writeHandle = info.readHandle = info.event = info.mutex = INVALID_HANDLE_VALUE;
    return info;
}

} // namespace

QxAudioHidDevice::QxAudioHidDevice()
{
    for (auto& c : collections_)
        c = emptyRecord();
}

QxAudioHidDevice::~QxAudioHidDevice()
{
    for (auto& c : collections_)
        closeRecord(c);
}

void QxAudioHidDevice::construct(int32_t type, uint32_t options, const QxAudioHidDevInfo& info)
{
    // The record goes in before the configuring steps, because access to the device runs through
    // the handles at place 0. The type's properties are copied before setUp and autoConfigure too,
    // so both find them filled.
    DeviceAddInfo(&info);
    deviceType_ = type;
    signature_ = signatureOf(type);
    // A type without a memory table leaves memory_ as it was.
    if (signature_.memoryDescriptors)
        std::copy_n(signature_.memoryDescriptors, kMemoryTypes, memory_);
    std::copy_n(propertiesOf(type).begin(), kPropertyCount, properties_);
    setUp();
    // A failed AutoConfigure leaves the object usable with what it found.
    autoConfigure();
}

IQxAudioBase* QxAudioHidDevice::QueryInterface(const char* name)
{
    // The name is compared without regard to case. A match adds a reference that the caller has to
    // release; a null or unknown name gives null and adds nothing.
    if (!name || strcasecmp(name, "IQxAudioHidDev") != 0)
        return nullptr;
    AddRef();
    return static_cast<IQxAudioHidDev*>(this);
}

int32_t QxAudioHidDevice::AddRef() { return ++references_; }

int32_t QxAudioHidDevice::Release()
{
    int32_t count = references_.load();
    // Counts down by compare-and-swap, so two threads releasing at once cannot take the count
    // below zero: after a lost race, count is reloaded and tested again. With two references the
    // first call returns 1, and the second deletes the object and returns 0.
    while (count > 0 && !references_.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 0)
        return 0;
    if (count - 1 == 0) {
        delete this;
        return 0;
    }
    return count - 1;
}

QxAudioHidStatus QxAudioHidDevice::DeviceGetInfo(QxAudioHidDevInfo* out) { return DeviceGetInfoByIndex(0, out); }

// The index is checked before the pointer. The copy shares the handles and devicePath with the
// device, so the caller must not close or free them, nor use them once the object is gone.
QxAudioHidStatus QxAudioHidDevice::DeviceGetInfoByIndex(int32_t index, QxAudioHidDevInfo* out)
{
    if (index < 0 || index >= collectionCount_)
        return 11;
    if (!out)
        return 7;
    *out = collections_[index];
    return 0;
}

// Returning 0 means that the record's handles and path were taken over, either stored or, for a
// second audio collection, closed at once. With 5 or 7 nothing is stored or closed here, and the
// record remains the caller's concern.
QxAudioHidStatus QxAudioHidDevice::DeviceAddInfo(const QxAudioHidDevInfo* info)
{
    if (!info)
        return 7;
    // Page 0x000C with usage 1 is Consumer Control in HID. That collection belongs at place 0 and
    // the others go to the next free place, so it has to be added first.
    const bool primary = info->usagePage == 0x000C && info->usage == 0x0001;
    if (primary && collectionCount_ > 0) {
        // Place 0 already holds this device's audio collection (with the
        // transfer lock); a second one, as of a second identical device,
        // would replace it and lose the lock. It is not taken.
        LogUnicodeString(LogFlag::kConnection | LogFlag::kWarning, "DeviceAddInfo: second audio collection not taken",
                         info->devicePath);
        QxAudioHidDevInfo refused = *info;
        closeRecord(refused);
        return 0;
    }
    if (!primary && collectionCount_ >= 4)
        return 5;
    collections_[primary ? 0 : collectionCount_] = *info;
    ++collectionCount_;
    return 0;
}

QxAudioHidStatus QxAudioHidDevice::DeviceGetEepromCustomInfo(uint8_t* out)
{
    if (!out)
        return 17;
    // No size is passed in, so the caller must provide room for the whole of customInfo_.
    std::memcpy(out, customInfo_, sizeof customInfo_);
    return 0;
}

const wchar_t* QxAudioHidDevice::DeviceGetDevicePath()
{
    return collections_[0].devicePath ? collections_[0].devicePath : L"";
}

PatchCallbackRoutine QxAudioHidDevice::SetPatchCallbackRoutine(void* context, PatchCallbackRoutine routine)
{
    PatchCallbackRoutine previous = patchCallback_;
    // The context is shared with SetIOCallbackRoutine, so the last one given to either setter
    // counts for both. A null context keeps the stored one, which means that removing a routine
    // with two nulls does not clear it.
    if (context)
        callbackContext_ = context;
    patchCallback_ = routine;
    return previous;
}

IOCallbackRoutine QxAudioHidDevice::SetIOCallbackRoutine(void* context, IOCallbackRoutine routine)
{
    IOCallbackRoutine previous = ioCallback_;
    if (context)
        callbackContext_ = context;
    ioCallback_ = routine;
    return previous;
}

int32_t QxAudioHidDevice::IsMemoryWritable(uint32_t memoryType)
{
    // The range tests come before the lookup and keep memoryType inside the table; a type outside
    // 0 to 8 gives 0. Bit value 2 of access marks writable memory, so access 3 gives 1 and access
    // 1 gives 0.
    return deviceType_ >= 0 && deviceType_ <= 8 && memoryType <= 5 && (memory_[memoryType].access & 2) ? 1 : 0;
}

int32_t QxAudioHidDevice::PropertyGet(uint32_t index)
{
    if (index >= kPropertyCount)
        return -1;
    if (index != 18)
        return properties_[index];
    // Property 18 is worked out on first use and then kept: 0 means not looked up yet, and -1
    // means looked up without a result. A failed EEPROM read also stores -1, so the search is not
    // repeated.
    if (properties_[18] != 0)
        return properties_[18];
    int32_t result = -1;
    if (properties_[35] == 1 && properties_[33] == 1 && properties_[0] != -1) {
        uint16_t pointer = 0;
        char text[101] = {};
        uint8_t tail[3] = {};
        if (EepromReadPointer(static_cast<uint32_t>(properties_[0]), &pointer) == 0 && pointer != 0 &&
            EepromReadAsciiString(pointer, text, sizeof text) == 0) {
            // Looks just behind the string's terminator for "QX" and a digit, and keeps the
            // address of the digit. With the pointer 0x40 and the text "ABC", behind is 0x44, and
            // "QX1" there gives 0x46.
            const uint32_t behind = pointer + static_cast<uint32_t>(std::strlen(text)) + 1;
            if (readEepromBytes(behind, tail, 3) == 0 && tail[0] == 'Q' && tail[1] == 'X' && tail[2] >= '0' &&
                tail[2] <= '9')
                result = static_cast<int32_t>(behind + 2);
        }
    }
    properties_[18] = result;
    return result;
}

// --- HID strings ---

QxAudioHidStatus QxAudioHidDevice::hidString(const char* call,
                                             uint32_t (*get)(platform::hid::Connection&, std::wstring&),
                                             wchar_t* buffer, uint32_t sizeBytes, bool languageIdIsEmpty)
{
    if (!buffer)
        return 17;
    if (sizeBytes == 0)
        return 18;
    if (sizeBytes < sizeof(wchar_t))
        return 19;
    const uint32_t units = wideUnits(sizeBytes);
    std::fill_n(buffer, units, L'\0');
    auto connection = connectionOf(collections_[0].deviceHandle);
    std::wstring text;
    // A handle without a connection is treated like a failed call: it is logged as an invalid
    // parameter and gives 2, with the buffer already zeroed.
    const uint32_t error = connection ? get(*connection, text) : platform::hid::WinError::kInvalidParameter;
    if (error != 0) {
        logSystemFailure(call, error);
        return 2;
    }
    // Requested for the serial number alone. A text that starts with 0x0409, the USB language id
    // for US English, counts as no serial number, so the buffer stays empty and the call succeeds.
    if (languageIdIsEmpty && !text.empty() && text[0] == 0x0409)
        return 0;
    // At most 254 bytes come from the device: 127 units.
    const size_t n = std::min<size_t>({text.size(), 127, units - 1});
    // The units - 1 in the limit keeps room for the terminator: with 10 units and a text of 30,
    // nine are copied and the 0 goes to buffer[9].
    std::copy_n(text.begin(), n, buffer);
    buffer[n] = 0;
    return 0;
}

QxAudioHidStatus QxAudioHidDevice::DeviceGetManufacturerString(wchar_t* buffer, uint32_t sizeBytes)
{
    return hidString("HidD_GetManufacturerString", [](platform::hid::Connection& c, std::wstring& s) {
        return c.getString(platform::hid::StringKind::Manufacturer, s);
    }, buffer, sizeBytes);
}

QxAudioHidStatus QxAudioHidDevice::DeviceGetProductString(wchar_t* buffer, uint32_t sizeBytes)
{
    return hidString("HidD_GetProductString", [](platform::hid::Connection& c, std::wstring& s) {
        return c.getString(platform::hid::StringKind::Product, s);
    }, buffer, sizeBytes);
}

QxAudioHidStatus QxAudioHidDevice::DeviceGetSerialNumberString(wchar_t* buffer, uint32_t sizeBytes)
{
    return hidString("HidD_GetSerialNumberString", [](platform::hid::Connection& c, std::wstring& s) {
        return c.getString(platform::hid::StringKind::Serial, s);
    }, buffer, sizeBytes, true);
}

namespace {
// hidString takes a plain function pointer, and a lambda that captures the index would not convert
// to one. The index travels through this variable instead, one per thread so that parallel calls
// do not mix.
thread_local uint32_t requestedIndex = 0;
}

QxAudioHidStatus QxAudioHidDevice::DeviceGetIndexedString(uint32_t index, wchar_t* buffer, uint32_t sizeBytes)
{
    requestedIndex = index;
    return hidString("HidD_GetIndexedString", [](platform::hid::Connection& c, std::wstring& s) {
        return c.getIndexedString(requestedIndex, s);
    }, buffer, sizeBytes);
}

// AutoConfigure's optional settings string: a device without it is normal,
// so a failed read is not logged (the exported getter logs it).
QxAudioHidStatus QxAudioHidDevice::indexedString(uint32_t index, std::wstring& out)
{
    auto connection = connectionOf(collections_[0].deviceHandle);
    std::wstring text;
    if (!connection || connection->getIndexedString(index, text) != 0)
        return 2;
    // At most 254 bytes come from the device, and the text ends at its first 0.
    text.resize(std::min<size_t>(text.size(), 127));
    out.assign(text.c_str());
    return 0;
}

// --- version getters ---

QxAudioHidStatus QxAudioHidDevice::DeviceGetRomVersionString(char* buffer, uint32_t size)
{
    return DeviceGetFirmwareVersionString(buffer, size);
}

QxAudioHidStatus QxAudioHidDevice::DeviceGetFirmwareVersionString(char* buffer, uint32_t size)
{
    // The buffer is checked before the device is asked, so an unusable one costs no transfer. The
    // patch, chip version and chip code strings follow the same steps: check, fetch, convert,
    // stopping at the first nonzero status.
    if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, size, 1))
        return status;
    uint32_t version[4] = {};
    if (QxAudioHidStatus status = DeviceGetFirmwareVersion(version))
        return status;
    return ConvertFirmwareVersionToString(buffer, static_cast<int32_t>(size), version, 1);
}

QxAudioHidStatus QxAudioHidDevice::DeviceGetPatchVersionString(char* buffer, uint32_t size)
{
    if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, size, 1))
        return status;
    uint32_t version[4] = {};
    if (QxAudioHidStatus status = DeviceGetPatchVersion(version))
        return status;
    return ConvertPatchVersionToString(buffer, static_cast<int32_t>(size), version);
}

QxAudioHidStatus QxAudioHidDevice::DeviceGetChipVersionString(char* buffer, uint32_t size)
{
    if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, size, 1))
        return status;
    uint8_t version = 0;
    if (QxAudioHidStatus status = DeviceGetChipVersion(&version))
        return status;
    return ConvertChipVersionToString(buffer, static_cast<int32_t>(size), version);
}

QxAudioHidStatus QxAudioHidDevice::DeviceGetChipCodeString(char* buffer, uint32_t size)
{
    if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, size, 1))
        return status;
    uint32_t code = 0;
    if (QxAudioHidStatus status = DeviceGetChipCode(&code))
        return status;
    return ConvertChipCodeToString(buffer, static_cast<int32_t>(size), static_cast<int32_t>(code), nullptr);
}

QxAudioHidStatus QxAudioHidDevice::DeviceGetDescriptionString(char* buffer, uint32_t size)
{
    return DeviceGetEepromAsciiString(0, buffer, size);
}

QxAudioHidStatus QxAudioHidDevice::DeviceGetFirmwareVersion(uint32_t* out)
{
    if (QxAudioHidStatus status = CheckAndZeroBuffer(out, 16, 16))
        return status;
    // A device type without this register is no error: the call succeeds and no register is read.
    if (properties_[21] == -1)
        return 0;
    uint8_t r[16] = {};
    if (QxAudioHidStatus status = RegistersRead(static_cast<uint32_t>(properties_[21]), 16, r, sizeof r, nullptr))
        return status;
    // The bytes of each pair are swapped, so registers 02 01 04 03 give the version 1, 2, 3, 4.
    // The other twelve bytes read are not used here.
    out[0] = r[1];
    out[1] = r[0];
    out[2] = r[3];
    out[3] = r[2];
    return 0;
}

QxAudioHidStatus QxAudioHidDevice::DeviceGetPatchVersion(uint32_t* out)
{
    if (QxAudioHidStatus status = CheckAndZeroBuffer(out, 16, 16))
        return status;
    if (properties_[20] == -1)
        return 0;
    uint8_t r[3] = {};
    if (QxAudioHidStatus status = RegistersRead(static_cast<uint32_t>(properties_[20]), 3, r, sizeof r, nullptr))
        return status;
    // These three bytes keep their register order, unlike the firmware version, and out[3] is not
    // written here.
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
    return 0;
}

QxAudioHidStatus QxAudioHidDevice::DeviceGetChipVersion(uint8_t* out) { return CheckAndZeroBuffer(out, 1, 1); }
QxAudioHidStatus QxAudioHidDevice::DeviceGetChipCode(uint32_t* out) { return CheckAndZeroBuffer(out, 4, 4); }

QxAudioHidStatus QxAudioHidDevice::DeviceGetConfigurationVersion(uint8_t* out)
{
    if (QxAudioHidStatus status = CheckAndZeroBuffer(out, 1, 1))
        return status;
    // With property 22 at -1 there is no register to read, and out stays as the check above left
    // it.
    if (properties_[22] != -1)
        RegisterReadByte(static_cast<uint32_t>(properties_[22]), out);
    return 0;
}

} // namespace qxaudio
