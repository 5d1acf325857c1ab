// The audio-chip library against a simulated chip whose EEPROM the input
// fills. The first byte picks what is read:
//  0: the EEPROM itself. Bytes 1-2 are a string address (LE), byte 3 the
//     buffer's length in characters, then the EEPROM's contents (1 KiB, the
//     rest 0xFF). The chip is connected (which reads the magic byte, size
//     code, storage size and custom information), then its strings are read
//     at that address, directly and through a pointer there, with the serial
//     number (the descriptor at the address in bytes 56-57 when the layout
//     at 41-42 is there) and the ASCII texts (the bytes at that address, and
//     through the pointer at 32, up to a 0 byte or the buffer's end less
//     one; addresses 0, 0xFF and 0xFFFF empty; only one reaching past the
//     EEPROM's size or memory 0's end may fail).
//     A string descriptor is taken only
//     when its header is sound (an even length of at least 2, type 3) and it
//     fits the buffer; what is read is the EEPROM's UTF-16LE text (a lone
//     surrogate as U+FFFD), ended with a NUL inside the buffer; through a
//     pointer of 0 it is empty.
//  1: an EEPROM contents file (the rest of the input) restored into a valid
//     256-byte EEPROM: a file of another size is refused and nothing is
//     written; one of that size becomes the EEPROM's contents.

#include "QxAudioHid.h"
#include "QxAudioHidExports.h"
#include "platform/hid/sim_backend.h"
#include "qxaudiohid/time_seam.h"
#include "sim/qxaudio/qxaudio_chip.h"

#include "fuzz/utf16_model.h"
#include "fuzz/scratch_folder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "EEPROM: %s\n", what);
    std::abort();
}

constexpr uint32_t kEepromSize = 1024;
constexpr uint32_t kContentsSize = 256;

platform::hid::testhooks::ScopedSimBus& bus()
{
    static platform::hid::testhooks::ScopedSimBus bus;
    return bus;
}

// Pauses and lock waits are not waited. The chip answers every request, so a
// read waits only as long as its answer takes: room enough for that on a
// loaded machine.
void setUp()
{
    qxaudio::testhooks::setTimeSeam([](qxaudio::WaitKind kind, std::chrono::milliseconds asked) {
        return kind == qxaudio::WaitKind::ReadTimeout ? std::max(asked, std::chrono::milliseconds(2000))
                                                      : std::chrono::milliseconds(0);
    });
}

// A chip with that EEPROM plugged in, and the library connected to it.
class Connected {
public:
    Connected(Bytes eeprom, uint32_t size)
    {
        sim::qxaudio::ChipOptions options;
        options.string41 = L"NOLU_";
        options.eeprom = std::move(eeprom);
        options.eepromSize = size;
        sim::DeviceConfig config = sim::qxaudio::chipConfig("QX2076x", 0x1234);
        config.descriptor = sim::qxaudio::chipDescriptor(sim::qxaudio::chipFamily("QX2076x"));
        model_ = bus()->create(config);
        chip_ = std::make_shared<sim::qxaudio::QxAudioChip>(*model_, options);
        model_->setResponder(chip_);
        bus()->plug(model_);
        device_ = QxAudioHidDevConnect(nullptr);
        if (device_)
            device_->Release();
    }
    ~Connected()
    {
        QxAudioHidDevDisconnect();
        bus()->unplug(model_);
    }
    IQxAudioHidDev* device() const { return device_; }
    const sim::qxaudio::QxAudioChip& chip() const { return *chip_; }

private:
    std::shared_ptr<sim::DeviceModel> model_;
    std::shared_ptr<sim::qxaudio::QxAudioChip> chip_;
    IQxAudioHidDev* device_ = nullptr;
};

// A string descriptor read at `address` of the EEPROM into `units`
// characters, checked against the EEPROM's bytes when it is taken: the
// descriptor holds UTF-16LE, so a surrogate pair is one character and a
// surrogate without its partner U+FFFD.
void checkUnicodeString(const Bytes& eeprom, uint32_t address, const std::vector<wchar_t>& text, uint32_t units,
                        QxAudioHidStatus status)
{
    if (address == 0 && status != 16)
        fail("a string at address 0 is read");
    if (status != 0 && status != 19)
        return;
    auto at = [&](uint32_t k) { return eeprom[(address + k) % eeprom.size()]; };
    const uint32_t length = at(0);
    if (length < 2 || (length & 1) || at(1) != 3)
        fail("a string descriptor with a broken header is taken");
    if (status == 19) {
        if (units >= length / 2)
            fail("a string that fits its buffer is refused");
        return;
    }
    if (units < length / 2)
        fail("a string longer than its buffer is taken");
    Bytes raw;
    for (uint32_t k = 2; k < length; ++k)
        raw.push_back(at(k));
    const std::u32string characters = utf16model::decodeLe(raw);
    if (characters.size() >= units)
        fail("a string's characters do not fit the units its header asks");
    for (size_t k = 0; k < characters.size(); ++k)
        if (static_cast<char32_t>(text[k]) != characters[k])
            fail("a string's characters are not the EEPROM's UTF-16");
    if (text[characters.size()] != 0)
        fail("a string is not ended inside its buffer");
}

// The same through the pointer at `pointerAddress`: a pointer of 0, once
// read, is an empty string.
void checkViaPointer(const Bytes& eeprom, uint32_t pointerAddress, const std::vector<wchar_t>& text, uint32_t units,
                     QxAudioHidStatus status)
{
    auto at = [&](uint32_t k) { return eeprom[(pointerAddress + k) % eeprom.size()]; };
    const uint32_t pointer = at(0) | at(1) << 8;
    if (pointer == 0) {
        if (status == 0 && text[0] != 0)
            fail("a null string pointer does not give an empty string");
        return;
    }
    checkUnicodeString(eeprom, pointer, text, units, status);
}

// The serial number: the string descriptor at the address in bytes 56-57,
// read only with a known EEPROM size and a layout (signature 's' or 'S' at
// 41, a version other than 0 at 42): 37 without them, 38 for address 0.
void checkSerialNumber(const Bytes& eeprom, int32_t size, const std::vector<wchar_t>& text, uint32_t units,
                       QxAudioHidStatus status)
{
    const bool layout = (eeprom[41] == 's' || eeprom[41] == 'S') && eeprom[42] != 0;
    if (size == -1 || !layout) {
        if (status != 37)
            fail("a serial number is read without an EEPROM layout");
        return;
    }
    const uint32_t address = static_cast<uint32_t>(eeprom[56] | eeprom[57] << 8);
    if (address == 0) {
        if (status != 38)
            fail("a serial number at address 0 is read");
        return;
    }
    checkUnicodeString(eeprom, address, text, units, status);
}

// An ASCII text at `address`: with a known EEPROM size, the bytes there up to
// the first 0, at most the buffer's length less one, ended with 0; address 0,
// 0xFF or 0xFFFF an empty text; 45 with the size unknown. Only a read that
// reaches past the EEPROM's size or the chip's memory 0 (the QX2076x's ends
// at 0x1FFF) may fail; the simulated chip's EEPROM repeats every 1 KiB.
constexpr uint64_t kMemoryZeroEnd = 0x2000;
void checkAsciiString(const Bytes& eeprom, int32_t size, uint32_t address, const std::vector<char>& text,
                      QxAudioHidStatus status)
{
    if (size == -1) {
        if (status != 45)
            fail("an ASCII string is read from an EEPROM of unknown size");
        return;
    }
    std::string expected;
    bool past = false;
    if (address != 0 && address != 0xFF && address != 0xFFFF)
        for (uint32_t k = 0; k + 1 < text.size(); ++k) {
            past = past || uint64_t{address} + k >= std::min<uint64_t>(static_cast<uint64_t>(size), kMemoryZeroEnd);
            const char c = static_cast<char>(eeprom[(address + k) % eeprom.size()]);
            if (c == 0)
                break;
            expected += c;
        }
    if (status != 0) {
        if (!past)
            fail("an ASCII string within the EEPROM is not read");
        return;
    }
    if (std::string(text.data(), expected.size()) != expected || text[expected.size()] != 0)
        fail("an ASCII string is not the EEPROM's bytes up to its end or the buffer's");
}

void readStrings(std::span<const uint8_t> input)
{
    if (input.size() < 3)
        return;
    const uint32_t address = static_cast<uint32_t>(input[0] | input[1] << 8);
    const uint32_t units = input[2] % 64 + 1;
    Bytes eeprom(kEepromSize, 0xFF);
    std::copy_n(input.begin() + 3, std::min<size_t>(input.size() - 3, kEepromSize), eeprom.begin());

    Connected connected(eeprom, kEepromSize);
    IQxAudioHidDev* device = connected.device();
    if (!device)
        return;
    const int32_t size = device->EepromGetSize();
    if (size != -1 && (eeprom[0] != 0x4C || eeprom[1] >= 23 || size != 256 << eeprom[1]))
        fail("an EEPROM size without the magic byte, or not of its size code");
    // Exactly the buffer's length, so that a character past it is caught.
    const uint32_t bytes = units * static_cast<uint32_t>(sizeof(wchar_t));
    std::vector<wchar_t> text(units);
    checkUnicodeString(eeprom, address, text, units, device->EepromReadUnicodeString(address, text.data(), bytes));
    std::vector<wchar_t> viaPointer(units);
    checkViaPointer(eeprom, address, viaPointer, units,
                    device->EepromReadUnicodeStringViaPointer(address, viaPointer.data(), bytes));
    std::vector<wchar_t> serial(units);
    checkSerialNumber(eeprom, size, serial, units, device->EepromReadSerialNumber(serial.data(), bytes));

    std::vector<char> ascii(units);
    checkAsciiString(eeprom, size, address, ascii, device->EepromReadAsciiString(address, ascii.data(), units));
    // The EEPROM's ASCII text: through the pointer in the custom information
    // (address 32), when the chip has a patch; else the cleared buffer.
    std::vector<char> line(units, 'x');
    const QxAudioHidStatus status = device->DeviceGetEepromAsciiString(0, line.data(), units);
    if (std::any_of(line.begin(), line.end(), [](char c) { return c != 0; })) {
        const uint32_t pointer = static_cast<uint32_t>(eeprom[32] | eeprom[33] << 8);
        checkAsciiString(eeprom, size, pointer, line, status);
    }
    std::vector<char> otp(units);
    if (device->DeviceGetEepromAsciiString(1, otp.data(), units) == 0 &&
        std::find(otp.begin(), otp.end(), '\0') == otp.end())
        fail("an ASCII string is not ended inside its buffer");
}

void restoreContents(std::span<const uint8_t> file)
{
    static const krvfuzz::ScratchFolder folder("krv-qxaudio-eeprom-fuzz");
    static const std::string path = (folder.path / "contents.bin").string();
    static const std::wstring widePath(path.begin(), path.end());
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0)
            fail("cannot write the contents file");
    }
    // Magic byte, size code 0 (256 bytes), storage size 16.
    Bytes valid(kContentsSize, 0xFF);
    valid[0] = 0x4C;
    valid[1] = 0x00;
    valid[5] = 0x10;
    valid[6] = 0x00;
    Connected connected(valid, kContentsSize);
    IQxAudioHidDev* device = connected.device();
    if (!device || device->EepromGetSize() != static_cast<int32_t>(kContentsSize))
        fail("a chip with a valid EEPROM is not connected");
    const QxAudioHidStatus status = device->EepromContentsOperation(2, widePath.c_str());
    const Bytes now = connected.chip().eeprom();
    if (file.size() != kContentsSize) {
        if (status != 11 || now != valid)
            fail("a contents file of another size than the EEPROM is written");
    } else if (status != 0 || !std::equal(now.begin(), now.end(), file.begin(), file.end())) {
        fail("a contents file of the EEPROM's size does not become its contents");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (setUp(), true);
    (void)ready;
    if (size == 0)
        return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0)
        readStrings(rest);
    else
        restoreContents(rest);
    return 0;
}
