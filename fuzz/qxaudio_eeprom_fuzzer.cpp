// The audio-chip library against a simulated chip whose EEPROM the input
// fills. The first byte picks what is read:
//  0: the EEPROM itself. Bytes 1-2 are a string address (LE), byte 3 the
//     buffer's length in characters, then the EEPROM's contents (1 KiB, the
//     rest 0xFF). The chip is connected (which reads the magic byte, size
//     code, storage size and custom information), then its strings are read
//     at that address, directly and through a pointer there, with the serial
//     number and the EEPROM ASCII string. A string descriptor is taken only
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
    device->EepromReadSerialNumber(serial.data(), bytes);

    std::vector<char> ascii(units);
    if (device->EepromReadAsciiString(address, ascii.data(), units) == 0 &&
        std::find(ascii.begin(), ascii.end(), '\0') == ascii.end())
        fail("an ASCII string is not ended inside its buffer");
    for (int32_t source : {0, 1}) {
        std::vector<char> line(units);
        device->DeviceGetEepromAsciiString(source, line.data(), units);
    }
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
