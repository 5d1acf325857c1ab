// EEPROM detection (AutoConfigure), strings, serial number, storage area and
// the EEPROM contents file.

#include "qxaudiohid/device.h"

#include "qxaudiohid/logging.h"
#include "platform/text/text_convert.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace qxaudio {

// Decides from the first two EEPROM bytes whether an EEPROM is present and valid, then derives the
// size, storage area and custom info and looks at the patch version and string 50. A failed
// transfer ends it with that status and leaves the members set so far; only the storage size and
// string 50 may fail without ending it.
QxAudioHidStatus QxAudioHidDevice::baseAutoConfigure()
{
    properties_[32] = 0;
    properties_[33] = 0;
    eepromSize_ = -1;
    storageSize_ = -1;
    uint8_t head[2] = {};
    if (QxAudioHidStatus status = readEepromBytes(0, head, 2))
        return status;
    // FF FF is read both from a blank EEPROM and from none at all. Writing 'T' to byte 43 and
    // reading it back tells the two apart.
    if (head[0] == 0xFF && head[1] == 0xFF && IsMemoryWritable(0)) {
        uint8_t saved = 0, test = 'T', back = 0;
        if (QxAudioHidStatus status = readEepromBytes(43, &saved, 1))
            return status;
        if (QxAudioHidStatus status = writeEepromBytes(43, &test, 1))
            return status;
        if (QxAudioHidStatus status = readEepromBytes(43, &back, 1))
            return status;
        if (back == 'T') {
            properties_[32] = 1;
            LogMessage(LogFlag::kConnection, "EEPROM test succeeded");
        }
        // With no EEPROM nothing changed, so back equals saved and no write is made; otherwise the
        // old byte is put back.
        if (back != saved)
            if (QxAudioHidStatus status = writeEepromBytes(43, &saved, 1))
                return status;
        if (QxAudioHidStatus status = readEepromBytes(0, head, 2))
            return status;
    }
    magic_ = head[0];
    sizeCode_ = head[1];
    if (head[0] == 0xFF && head[1] == 0xFF) {
        LogMessage(LogFlag::kConnection, "No EEPROM: FF FF");
    } else if (head[0] == 0xFF && head[1] == 0x00) {
        LogMessage(LogFlag::kConnection, "No EEPROM: FF 00");
    } else if (head[0] == 0x00 && head[1] == 0x00) {
        LogMessage(LogFlag::kConnection, "No EEPROM: 00 00");
    } else {
        // Any other pair counts as present, but only the magic byte 0x4C makes it valid. With 12
        // 05 property 33 stays 0 and the size stays -1.
        properties_[32] = 1;
        LogMessage(LogFlag::kConnection, "EEPROM is detected");
        if (head[0] == 0x4C) {
            properties_[33] = 1;
            // Code 5 gives 1 << 13, which is 8192 bytes.
            eepromSize_ = eepromSizeOfCode(head[1]);
            LogMessage(LogFlag::kConnection, "EEPROM is valid");
            if (deviceType_ == kQx20562) {
                storageSize_ = 0;
            } else {
                uint8_t size[2] = {};
                // Bytes 5 and 6, low byte first. A failed read is let pass: the size stays -1 and
                // the storage calls answer 45.
                if (readEepromBytes(5, size, 2) == 0)
                    storageSize_ = size[0] | (size[1] << 8);
                if (storageSize_ >= 0 && storageSize_ < eepromSize_ - 4)
                    storageAddress_ = eepromSize_ - storageSize_ - 4;
            }
        }
    }
    if (properties_[33] == 1)
        if (QxAudioHidStatus status = readEepromBytes(32, customInfo_, sizeof customInfo_))
            return status;
    // Property 19 is the register where the chip keeps its own size code, or -1. When that differs
    // from the code in the EEPROM, the EEPROM payload drops to one byte.
    if (properties_[32] == 1 && properties_[19] != -1) {
        uint8_t code = 0;
        if (QxAudioHidStatus status = RegisterReadByte(static_cast<uint32_t>(properties_[19]), &code))
            return status;
        if (code != sizeCode_) {
            memory_[0].maxPayload = 1;
            properties_[34] = 0;
            LogMessage(LogFlag::kConnection, "Changing EEPROM payload size to 1 (device is unaware about EEPROM size)");
        }
    }
    uint32_t patch[4] = {};
    if (QxAudioHidStatus status = DeviceGetPatchVersion(patch))
        return status;
    if (patch[0] || patch[1] || patch[2])
        properties_[35] = 1;
    std::wstring tokens;
    if (indexedString(50, tokens) == 0) {
        // A table of at most 14 tokens; the rest of the text is not looked at.
        size_t start = 0;
        // For a;Reset;b start goes 0, 2, 8 and then 10, which is past the length 9 and ends the
        // loop. Empty tokens count towards the 14.
        for (int token = 0; token < 14 && start <= tokens.size(); ++token) {
            const size_t end = std::min(tokens.find(L';', start), tokens.size());
            const std::wstring text = tokens.substr(start, end - start);
            // Five characters that are also five UTF-8 bytes are all ASCII, so the comparison
            // without case sees the whole token, and RESETX does not match.
            if (text.size() == 5 && utf8FromWide(text).size() == 5 && strcasecmp(utf8FromWide(text).c_str(), "RESET") == 0)
                softwareReset_ = 1;
            start = end + 1;
        }
    }
    return 0;
}

QxAudioHidStatus QxAudioHidDevice::EepromReadPointer(uint32_t address, uint16_t* out)
{
    if (!out)
        return 17;
    uint8_t b[2] = {};
    QxAudioHidStatus status = readEepromBytes(address, b, 2);
    if (status == 0)
        *out = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return status;
}

// Reads a string descriptor: a length byte that counts itself and the type, the type 3, then
// UTF-16LE text. A text that does not fit is refused whole, never cut, and address 0 is refused
// before anything is read.
QxAudioHidStatus QxAudioHidDevice::EepromReadUnicodeString(uint32_t address, wchar_t* buffer, uint32_t size)
{
    if (!buffer)
        return 17;
    if (wideUnits(size) < 1)
        return 18;
    if (address == 0)
        return 16;
    if (eepromSize_ == -1)
        return 45;
    uint8_t header[2] = {};
    if (QxAudioHidStatus status = readEepromBytes(address, header, 2))
        return status;
    if (header[0] < 2 || (header[0] & 1))
        return 22;
    if (header[1] != 3)
        return 23;
    // bLength counts the header's two bytes: as many units as the text and its end.
    if (wideUnits(size) < header[0] / 2u) {
        // The refused caller gets the header in the first character, so the needed size can be
        // worked out from its low byte: 32 and 3 give 0x0320, or 16 units with the end.
        buffer[0] = static_cast<wchar_t>(header[0] | (header[1] << 8));
        return 19;
    }
    const uint32_t textBytes = header[0] - 2u;
    std::vector<uint8_t> text(textBytes);
    if (textBytes)
        if (QxAudioHidStatus status = readEepromBytes(address + 2, text.data(), textBytes))
            return status;
    // The descriptor holds UTF-16: a pair becomes one wide character, so the
    // text never needs more of the buffer than the units checked above.
    const std::wstring wide = platform::text::utf16LeToWide(text);
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    return 0;
}

// Copies byte by byte up to a 0 or size - 1 characters, so a long text is cut and still
// terminated. On a failed read the part read so far stays in the buffer, terminated.
QxAudioHidStatus QxAudioHidDevice::EepromReadAsciiString(uint32_t address, char* buffer, uint32_t size)
{
    if (!buffer)
        return 17;
    if (size == 0)
        return 18;
    if (eepromSize_ == -1)
        return 45;
    buffer[0] = 0;
    if (address == 0 || address == 0xFF || address == 0xFFFF)
        return 0;
    uint32_t n = 0;
    for (; n + 1 < size; ++n) {
        uint8_t c = 0;
        if (QxAudioHidStatus status = readEepromBytes(address + n, &c, 1)) {
            buffer[n] = 0;
            return status;
        }
        if (c == 0)
            break;
        buffer[n] = static_cast<char>(c);
    }
    buffer[n] = 0;
    return 0;
}

QxAudioHidStatus QxAudioHidDevice::EepromReadUnicodeStringViaPointer(uint32_t pointerAddress, wchar_t* buffer, uint32_t size)
{
    if (!buffer)
        return 17;
    if (wideUnits(size) < 1)
        return 18;
    uint16_t pointer = 0;
    if (QxAudioHidStatus status = EepromReadPointer(pointerAddress, &pointer))
        return status;
    // Caught here because EepromReadUnicodeString would refuse address 0 with 16; a zero pointer
    // is an empty string.
    if (pointer == 0) {
        buffer[0] = 0;
        return 0;
    }
    return EepromReadUnicodeString(pointer, buffer, size);
}

// Writes header, text and pointer in that order. The pointer goes last, so a failure in the header
// or text leaves it as it was and it never leads to a new string that is half written.
QxAudioHidStatus QxAudioHidDevice::EepromWriteUnicodeStringViaPointer(uint32_t pointerAddress, uint32_t stringAddress,
                                                                      const wchar_t* text)
{
    if (pointerAddress == 0)
        return 16;
    if (!text)
        return 17;
    const std::vector<uint8_t> utf16 = platform::text::wideToUtf16Le(text);
    const size_t characters = utf16.size() / 2;
    // bLength is one byte: 126 UTF-16 units at most.
    if (characters > 126)
        return 22;
    // 15 characters give 32. The limit of 126 gives 254, the largest even count a byte can hold.
    std::vector<uint8_t> descriptor{static_cast<uint8_t>(2 * characters + 2), 3};
    descriptor.insert(descriptor.end(), utf16.begin(), utf16.end());
    if (QxAudioHidStatus status = writeEepromBytes(stringAddress, descriptor.data(), 2))
        return status;
    if (characters)
        if (QxAudioHidStatus status = writeEepromBytes(stringAddress + 2, descriptor.data() + 2, 2 * characters))
            return status;
    const uint8_t pointer[2] = {static_cast<uint8_t>(stringAddress & 0xFF), static_cast<uint8_t>((stringAddress >> 8) & 0xFF)};
    return writeEepromBytes(pointerAddress, pointer, 2);
}

// Works on the copy in customInfo_, with each index written as EEPROM address minus 32. Byte 41
// has to be s or S and byte 42 nonzero before the address in bytes 56 and 57 is used.
QxAudioHidStatus QxAudioHidDevice::EepromReadSerialNumber(wchar_t* buffer, uint32_t size)
{
    if (eepromSize_ == -1 || (customInfo_[41 - 32] != 's' && customInfo_[41 - 32] != 'S') || customInfo_[42 - 32] == 0)
        return 37;
    const uint32_t address = customInfo_[56 - 32] | (customInfo_[57 - 32] << 8);
    if (address == 0)
        return 38;
    return EepromReadUnicodeString(address, buffer, size);
}

// Overwrites the text of a serial number descriptor that is already laid out; its two header bytes
// are not touched. Signature, version, address and length come from the layout when one is given,
// else from the chip.
QxAudioHidStatus QxAudioHidDevice::EepromWriteSerialNumber(const wchar_t* text, uint32_t length, const S37File* layout)
{
    if (!text || !IsValidSerialNumberUnicode(text, length / 2))
        return 43;
    if (properties_[32] != 1 || properties_[33] != 1)
        return 44;
    uint8_t signature = 0, version = 0;
    uint32_t address = 0;
    if (layout) {
        signature = layout->layoutSignature;
        version = layout->layoutVersion;
        address = layout->serialNumberAddress;
    } else if (eepromSize_ != -1) {
        signature = customInfo_[41 - 32];
        version = customInfo_[42 - 32];
        address = customInfo_[56 - 32] | (customInfo_[57 - 32] << 8);
    }
    if ((signature != 's' && signature != 'S') || version == 0)
        return 37;
    if (address == 0)
        return 42;
    uint8_t stored = 0;
    if (layout)
        stored = layout->serialNumberLength;
    else if (QxAudioHidStatus status = readEepromBytes(address, &stored, 1))
        return status;
    // Both sides lose two bytes, the header on one and the end on the other: a stored length of 22
    // leaves 20, which ten characters passed as length 22 fill exactly.
    const int32_t capacity = int32_t(stored) - 2;
    const int32_t textBytes = int32_t(length) - 2;
    if (textBytes > capacity)
        return 40;
    // Other types need an exact fit. On this one the rest of the field keeps the 0xFF of the fill
    // below.
    if (textBytes < capacity && deviceType_ != kQx2098x)
        return 41;
    uint8_t status43 = 0;
    if (QxAudioHidStatus status = readEepromBytes(43, &status43, 1))
        return status;
    // Bit 0 of byte 43 is cleared before the text is touched and set again by the last write, so
    // an attempt that fails midway leaves it clear.
    if (status43 & 1) {
        status43 &= 0xFE;
        if (QxAudioHidStatus status = writeEepromBytes(43, &status43, 1))
            return status;
    }
    if (capacity > 0)
        if (QxAudioHidStatus status = MemoryFill(0, address + 2, static_cast<uint32_t>(capacity), 0xFF))
            return status;
    // The checked text is printable ASCII up to its end, one unit a character;
    // units after its end are written as 0.
    const size_t units = textBytes > 0 ? static_cast<size_t>(textBytes / 2) : 0;
    std::vector<uint8_t> bytes = platform::text::wideToUtf16Le(std::wstring_view(text, wcsnlen(text, units)));
    bytes.resize(2 * units, 0);
    if (!bytes.empty())
        if (QxAudioHidStatus status = writeEepromBytes(address + 2, bytes.data(), static_cast<uint32_t>(bytes.size())))
            return status;
    // Keeps the copy in step, so that EepromReadSerialNumber uses the new address without another
    // detection.
    customInfo_[56 - 32] = static_cast<uint8_t>(address & 0xFF);
    customInfo_[57 - 32] = static_cast<uint8_t>(address >> 8);
    status43 |= 1;
    return writeEepromBytes(43, &status43, 1);
}

QxAudioHidStatus QxAudioHidDevice::EepromStorageRead(uint32_t offset, uint32_t length, uint8_t* buffer,
                                                     uint32_t bufferSize, IOCallbackStatus* status)
{
    if (storageSize_ == -1)
        return 45;
    if (storageSize_ == 0)
        return 46;
    if (offset >= uint32_t(storageSize_))
        return 16;
    // Summed in 64 bits: in 32, offset 1 with length 0xFFFFFFFF would wrap to 0 and pass.
    if (uint64_t(offset) + length > uint32_t(storageSize_))
        return 15;
    return EepromRead(uint32_t(storageAddress_) + offset, length, buffer, bufferSize, status);
}

QxAudioHidStatus QxAudioHidDevice::EepromStorageWrite(uint32_t offset, uint32_t length, uint8_t* buffer,
                                                      uint32_t bufferSize, IOCallbackStatus* status)
{
    if (storageSize_ == -1)
        return 45;
    if (storageSize_ == 0)
        return 46;
    if (offset >= uint32_t(storageSize_))
        return 16;
    if (uint64_t(offset) + length > uint32_t(storageSize_))
        return 15;
    return EepromWrite(uint32_t(storageAddress_) + offset, length, buffer, bufferSize, status);
}

// With source 0 the pointer and text are read through the EEPROM calls; otherwise both come from
// memory type 5. A chip with no patch, or with no pointer address in property 0, gives an empty
// string and status 0.
QxAudioHidStatus QxAudioHidDevice::DeviceGetEepromAsciiString(int32_t source, char* buffer, uint32_t size)
{
    if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, size, 1))
        return status;
    if (properties_[35] != 1 || properties_[0] == -1)
        return 0;
    if (source == 0) {
        uint16_t pointer = 0;
        if (QxAudioHidStatus status = EepromReadPointer(static_cast<uint32_t>(properties_[0]), &pointer))
            return status;
        return EepromReadAsciiString(pointer, buffer, size);
    }
    const uint32_t cells[3] = {static_cast<uint32_t>(properties_[0]), 372, 387};
    for (uint32_t cell : cells) {
        uint8_t pointer[2] = {};
        // A cell that cannot be read or whose low byte is 0xFF is passed over for the next; 24 is
        // returned when none of the three serves.
        if (MemoryRead(5, 0, cell, 1, pointer, 1, nullptr) != 0 || pointer[0] == 0xFF)
            continue;
        if (QxAudioHidStatus status = MemoryRead(5, 0, cell, 2, pointer, 2, nullptr))
            return status;
        const uint32_t at = pointer[0] | (pointer[1] << 8);
        // No end is written here: the loop stops one short of size and relies on the zeros from
        // CheckAndZeroBuffer.
        for (uint32_t n = 0; n + 1 < size; ++n) {
            uint8_t c = 0;
            if (QxAudioHidStatus status = MemoryRead(5, 0, at + n, 1, &c, 1, nullptr))
                return status;
            if (c == 0)
                break;
            buffer[n] = static_cast<char>(c);
        }
        return 0;
    }
    return 24;
}

namespace {
struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
} // namespace

// The EEPROM checks come before the file is opened, so a save refused by them does not empty an
// existing image. The EEPROM size then sets the length: save reads that many bytes, and restore
// takes no file of another size.
QxAudioHidStatus QxAudioHidDevice::EepromContentsOperation(int32_t operation, const wchar_t* path)
{
    const uint32_t flags = LogFlag::kEepromContents;
    const char* what = operation == 1 ? "Saving EEPROM contents" : operation == 2 ? "Restoring EEPROM contents" : "Blanking EEPROM contents";
    LogUnicodeString(flags, what, path ? path : L"");
    if (operation < 1 || operation > 3)
        return 12;
    if (operation != 3 && !path) {
        LogMessage(flags, "EepromContentsOperation: No EEPROM image file is specified");
        return 12;
    }
    if (QxAudioHidStatus status = EepromPrepareForPatch())
        return status;
    if (properties_[32] != 1) {
        LogMessage(flags, "EepromContentsOperation: No EEPROM detected or EEPROM is disabled");
        return 44;
    }
    if (eepromSize_ == -1) {
        LogMessage(flags, "EepromContentsOperation: EEPROM size is unknown");
        return 45;
    }
    std::unique_ptr<std::FILE, FileCloser> file;
    if (operation != 3) {
        file.reset(std::fopen(utf8FromWide(path).c_str(), operation == 1 ? "wb" : "rb"));
        if (!file) {
            LogMessage(flags, "EepromContentsOperation: Failed to open file");
            return 26;
        }
    }
    const uint32_t size = static_cast<uint32_t>(eepromSize_);
    if (operation == 2) {
        if (std::fseek(file.get(), 0, SEEK_END) != 0) {
            LogMessage(flags, "EepromContentsOperation: Failed to seek to the end of file");
            return 27;
        }
        const long fileSize = std::ftell(file.get());
        if (std::fseek(file.get(), 0, SEEK_SET) != 0 || fileSize < 0) {
            LogMessage(flags, "EepromContentsOperation: Failed to seek to the beginning of file");
            return 27;
        }
        if (static_cast<unsigned long>(fileSize) != size) {
            LogMessage(flags, "File size doesn't match EEPROM size");
            return 11;
        }
    }
    if (size == 0) {
        LogMessage(flags, "INTERNAL ERROR: buffer size is zero");
        return 18;
    }
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[size]);
    if (!image) {
        LogMessage(flags, "Failed to allocate buffer");
        return 17;
    }
    QxAudioHidStatus result = 0;
    if (operation == 1) {
        result = EepromRead(0, size, image.get(), size, nullptr);
        if (result == 0) {
            const size_t written = std::fwrite(image.get(), 1, size, file.get());
            if (written != size) {
                LogNumber2(flags, "Written bytes, expected bytes)", static_cast<int32_t>(written), static_cast<int32_t>(size));
                result = 28;
            }
        }
    } else if (operation == 2) {
        const size_t read = std::fread(image.get(), 1, size, file.get());
        if (read != size) {
            LogNumber2(flags, "Read bytes, expected bytes)", static_cast<int32_t>(read), static_cast<int32_t>(size));
            result = 27;
        } else {
            // The magic byte goes last, so the contents are valid only once complete.
            const uint8_t first = image[0];
            image[0] = 0xFF;
            // A byte that did not stick leaves the magic byte as it is.
            result = writeEepromVerified(0, image.get(), size, size);
            if (result == 0)
                result = writeEepromVerified(0, &first, 1, 1);
        }
    } else {
        const uint8_t blank = 0xFF;
        // The one-byte buffer repeats over the whole size, so the image is not used. The magic
        // byte goes too, and the next detection no longer finds a valid EEPROM.
        result = writeEepromVerified(0, &blank, size, 1);
    }
    // Closing can be the first place where a buffered write fails, so its result counts, yet an
    // earlier error is kept. The release keeps the deleter from closing the file twice.
    if (file && std::fclose(file.release()) != 0) {
        LogMessage(flags, "EepromContentsOperation: Failed to close file");
        return result ? result : 29;
    }
    return result;
}

} // namespace qxaudio
