// EEPROM detection, strings, serial number and the EEPROM contents file,
// end to end against simulated chips.

#include "qxaudiohid/qxaudiohid_test_support.h"

#include "testsupport/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

using qxtest::QxAudioTest;
using sim::qxaudio::ChipOptions;
using Bytes = std::vector<uint8_t>;

// Set-up shared by these tests: a simulated chip is plugged in with a chosen EEPROM image, the
// library connects to it, and a test then compares what the device interface answers with the
// bytes the chip holds. Where a test connects more than once, it disconnects and unplugs in
// between.
class EepromTest : public QxAudioTest {
protected:
    // Returns a borrowed pointer, which a test uses until QxAudioHidDevDisconnect and does not
    // release. A null `string41` leaves that option at its default. The EEPROM size is passed
    // apart from the image, so a test with an image of another length has to give both.
    IQxAudioHidDev* connect(const std::string& family, uint16_t productId, const wchar_t* string41, Bytes eeprom,
                            uint32_t eepromSize = 8192, std::map<uint32_t, uint8_t> registers = {})
    {
        ChipOptions options;
        if (string41)
            options.string41 = string41;
        options.eeprom = std::move(eeprom);
        options.eepromSize = eepromSize;
        options.registers = std::move(registers);
        chip_ = plug(family, productId, options);
        IQxAudioHidDev* device = QxAudioHidDevConnect(nullptr);
        // Drops the reference that the connect gave. The library still holds the device, which is
        // why the returned pointer stays usable.
        if (device)
            device->Release();
        return device;
    }
    qxtest::Chip chip_;
};

// An erased EEPROM, all 0xFF, with `bytes` laid over its start. `bytes` must not be longer than
// `size`, since the copy does not check it.
Bytes head(std::initializer_list<uint8_t> bytes, size_t size = 8192)
{
    Bytes image(size, 0xFF);
    std::copy(bytes.begin(), bytes.end(), image.begin());
    return image;
}

TEST_F(EepromTest, AutoConfigureReadsMagicAndSizeCode)
{
    // Byte 0 is the magic 0x4C and byte 1 the size code: the size is 256 shifted left by it, so 5
    // gives 8192 and 23 would give 2^31, which an int32_t cannot hold. Bytes 5 and 6 are the
    // storage size, low byte first: 00 01 is 256. The storage area ends 4 bytes before the end of
    // the EEPROM and so starts at 7932. For 0xFFFF the start would be negative, and for an unknown
    // size it cannot be worked out: both give -1.
    const struct {
        Bytes eeprom;
        int32_t detected, valid, size, storageSize, storageAddress;
        const char* line;
    } cases[] = {
        {head({0x4C, 0x05, 0, 0, 0, 0x00, 0x01}), 1, 1, 8192, 256, 8192 - 256 - 4, "EEPROM is valid"},
        {head({0x4C, 0x05, 0, 0, 0, 0xFF, 0xFF}), 1, 1, 8192, 0xFFFF, -1, "EEPROM is valid"},
        // 2^31 bytes and more fit no size: the size stays unknown.
        {head({0x4C, 23, 0, 0, 0, 0x00, 0x01}), 1, 1, -1, 256, -1, "EEPROM is valid"},
        {head({0x00, 0x00}), 0, 0, -1, -1, -1, "No EEPROM: 00 00"},
        {head({0xFF, 0x00}), 0, 0, -1, -1, -1, "No EEPROM: FF 00"},
        {head({0x12, 0x05}), 1, 0, -1, -1, -1, "EEPROM is detected"},
        {head({0xFF, 0xFF}), 1, 0, -1, -1, -1, "No EEPROM: FF FF"},  // writable: 'T' sticks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_", c.eeprom);
        ASSERT_NE(device, nullptr);
        // Detected and valid are separate answers: 12 05 is an EEPROM without the magic, while 00
        // 00 and FF 00 count as no EEPROM at all.
        EXPECT_EQ(device->PropertyGet(32), c.detected);
        EXPECT_EQ(device->PropertyGet(33), c.valid);
        EXPECT_EQ(device->EepromGetSize(), c.size);
        EXPECT_EQ(device->EepromGetStorageSize(), c.storageSize);
        EXPECT_EQ(device->EepromGetStorageAddress(), c.storageAddress);
        EXPECT_TRUE(logged(c.line));
        // Takes this row's chip away, so that the next connect meets only the chip of its own row.
        QxAudioHidDevDisconnect();
        bus_->unplug(chip_.model);
    }
    // The write test put the byte at 43 back.
    EXPECT_EQ(chip_.chip->eeprom()[43], 0xFF);
    EXPECT_TRUE(logged("EEPROM test succeeded"));
}

// Both images carry size code 8, which by itself gives 256 << 8 = 65536. The read at 0x10000 tells
// them apart: the 64 KiB chip answers with the bytes of address 0 again, the 128 KiB chip with
// bytes of its own, and its size becomes 131072.
TEST_F(EepromTest, Qx2070xTellsWrappingFromA128KiBEeprom)
{
    // 0x04B8 = 3: the 21Z variant, which checks the size; bit 7 of 0x1000 lets writes through.
    const std::map<uint32_t, uint8_t> registers = {{0x04B8, 3}, {0x1000, 0x80}};
    Bytes image = head({0x4C, 0x08}, 65536);
    // Gives bytes 2 to 31 values that differ from one another, so that the start of the image can
    // be recognised when it turns up again at 0x10000.
    for (size_t k = 2; k < 32; ++k)
        image[k] = static_cast<uint8_t>(k);
    IQxAudioHidDev* device = connect("QX2070x", 0x1410, L"DROM_", image, 65536, registers);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->EepromGetSize(), 65536);  // 0x10000 wraps onto address 0
    QxAudioHidDevDisconnect();
    bus_->unplug(chip_.model);

    Bytes big = head({0x4C, 0x08}, 131072);
    // Differs from the 0x4C at address 0, so this chip does not look as if it wrapped.
    big[0x10000] = 0x01;
    device = connect("QX2070x", 0x1410, L"DROM_", big, 131072, registers);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->EepromGetSize(), 131072);
}

TEST_F(EepromTest, StringsAndPointers)
{
    Bytes image = QxAudioTest::validEeprom();
    // Pointer at 34 to a UTF-16 descriptor at 0x100; ASCII text at 0x120.
    image[34] = 0x00;
    // Pointers are stored low byte first: 00 01 is 0x0100.
    image[35] = 0x01;
    // The first byte counts the whole descriptor, with itself and the type byte 3: 2 + 3 * 2 = 8.
    const Bytes descriptor = {8, 3, 'Q', 0, 'X', 0, 0x3A, 0x04};  // "QXк"
    std::copy(descriptor.begin(), descriptor.end(), image.begin() + 0x100);
    const char ascii[] = "Audio";
    std::copy(std::begin(ascii), std::end(ascii), image.begin() + 0x120);
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_", image);
    ASSERT_NE(device, nullptr);
    wchar_t text[16];
    EXPECT_EQ(device->EepromReadUnicodeStringViaPointer(34, text, sizeof text), 0);
    EXPECT_STREQ(text, L"QX\u043a");
    EXPECT_EQ(device->EepromReadUnicodeString(0x100, text, 3 * sizeof(wchar_t)), 19);  // needs four units
    // The contents start with their header and not with a string descriptor, which gives 16.
    EXPECT_EQ(device->EepromReadUnicodeString(0, text, sizeof text), 16);
    char narrow[16];
    // A short buffer is no error for ASCII text: three characters and the 0 fill the 4 bytes and
    // the rest is cut off, where the wide read above gives 19.
    EXPECT_EQ(device->EepromReadAsciiString(0x120, narrow, 4), 0);
    EXPECT_STREQ(narrow, "Aud");
    // Address 0xFFFF counts as no string: the text comes back empty, and the unchanged request
    // count shows that the chip was not asked.
    const int before = chip_.chip->requests();
    EXPECT_EQ(device->EepromReadAsciiString(0xFFFF, narrow, 16), 0);
    EXPECT_STREQ(narrow, "");
    EXPECT_EQ(chip_.chip->requests(), before);

    // One call fills two places: the descriptor at 0x140, with the length 2 + 2 * 2 = 6, and the
    // pointer at 36, stored as 40 01.
    EXPECT_EQ(device->EepromWriteUnicodeStringViaPointer(36, 0x140, L"Ab"), 0);
    const Bytes eeprom = chip_.chip->eeprom();
    EXPECT_EQ(Bytes(eeprom.begin() + 0x140, eeprom.begin() + 0x146), (Bytes{6, 3, 'A', 0, 'b', 0}));
    EXPECT_EQ(eeprom[36], 0x40);
    EXPECT_EQ(eeprom[37], 0x01);
    // bLength is one byte: a longer text would write a wrong length.
    const std::wstring tooLong(127, L'x');
    // 127 characters would need 2 + 127 * 2 = 256. The call is refused and 0x200 keeps its 0xFF.
    EXPECT_EQ(device->EepromWriteUnicodeStringViaPointer(38, 0x200, tooLong.c_str()), 22);
    EXPECT_EQ(chip_.chip->eeprom()[0x200], 0xFF);
}

// The chip holds UTF-16: a character above U+FFFF is a surrogate pair on the
// chip and one wide character in the caller's buffer, both ways.
TEST_F(EepromTest, StringsAreUtf16OnTheChip)
{
    // The longest text of such characters that fits: 63 of them are 126 units, and 2 + 126 * 2 =
    // 254 still goes into the length byte.
    const std::wstring smileys63(63, static_cast<wchar_t>(0x1F600));
    Bytes full = {254, 3};
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give the unit 0xD83D and its lower
    // ten, 0x200, give 0xDE00; each is stored low byte first.
    for (int k = 0; k < 63; ++k)
        full.insert(full.end(), {0x3D, 0xD8, 0x00, 0xDE});
    // `readBack` differs from `text` only in the row with the lone 0xD800, which UTF-16 cannot
    // hold: it is stored as FD FF and read as U+FFFD.
    const struct {
        const char* what;
        std::wstring text;
        Bytes descriptor;
        std::wstring readBack;
    } cases[] = {
        {"above U+FFFF", std::wstring(L"A") + static_cast<wchar_t>(0x1F600), {8, 3, 'A', 0, 0x3D, 0xD8, 0x00, 0xDE},
         std::wstring(L"A") + static_cast<wchar_t>(0x1F600)},
        {"empty", L"", {2, 3}, L""},
        {"a lone surrogate", std::wstring(L"a") + static_cast<wchar_t>(0xD800), {6, 3, 'a', 0, 0xFD, 0xFF},
         L"a\uFFFD"},
        {"126 units in pairs", smileys63, full, smileys63},
    };
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_", QxAudioTest::validEeprom());
    ASSERT_NE(device, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share 0x400, so bytes of an earlier, longer text may lie behind a shorter one.
        // The comparison therefore stops at the length of the row's descriptor.
        ASSERT_EQ(device->EepromWriteUnicodeStringViaPointer(36, 0x400, c.text.c_str()), 0);
        const Bytes eeprom = chip_.chip->eeprom();
        EXPECT_EQ(Bytes(eeprom.begin() + 0x400, eeprom.begin() + 0x400 + c.descriptor.size()), c.descriptor);
        wchar_t text[130];
        // With this filler a 0 that is missing or comes too late shows up as '?' characters in the
        // text.
        std::fill(std::begin(text), std::end(text), L'?');
        ASSERT_EQ(device->EepromReadUnicodeStringViaPointer(36, text, sizeof text), 0);
        EXPECT_EQ(std::wstring(text), c.readBack);
    }
    // 64 characters above U+FFFF are 128 units: more than bLength can count.
    const std::wstring smileys64(64, static_cast<wchar_t>(0x1F600));
    // The descriptor would need 2 + 128 * 2 = 258 bytes.
    EXPECT_EQ(device->EepromWriteUnicodeStringViaPointer(38, 0x600, smileys64.c_str()), 22);
    EXPECT_EQ(chip_.chip->eeprom()[0x600], 0xFF);
}

// A descriptor on the chip with a surrogate that has no partner reads as U+FFFD.
TEST_F(EepromTest, AnUnpairedSurrogateOnTheChipReadsAsTheReplacementCharacter)
{
    Bytes image = QxAudioTest::validEeprom();
    image[34] = 0x00;
    image[35] = 0x01;
    // Four units: 0xD83D is followed by 'x' and so has no partner, 0xDE00 has no first half before
    // it, and the last 0xD83D meets the end of the descriptor. Each of the three becomes one
    // U+FFFD, and the 'x' is kept.
    const Bytes descriptor = {10, 3, 0x3D, 0xD8, 'x', 0, 0x00, 0xDE, 0x3D, 0xD8};
    std::copy(descriptor.begin(), descriptor.end(), image.begin() + 0x100);
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_", image);
    ASSERT_NE(device, nullptr);
    wchar_t text[16];
    ASSERT_EQ(device->EepromReadUnicodeStringViaPointer(34, text, sizeof text), 0);
    EXPECT_EQ(std::wstring(text), L"\uFFFDx\uFFFD\uFFFD");
}

// Contents with a serial number in place: the pointer at 56 leads to 0x300, where a descriptor of
// 2 + 4 * 2 = 10 bytes holds "OLD1". The signature at 41 is 's' for the QX2076x test and 'S' for
// the QX2098x one.
Bytes serialLayout(uint8_t signature)
{
    Bytes image = QxAudioTest::validEeprom();
    image[41] = signature;
    image[42] = 3;
    // Starts with bit 0 clear, so that the test can see a serial number write set it.
    image[43] = 0;
    image[56] = 0x00;
    image[57] = 0x03;
    const Bytes descriptor = {10, 3, 'O', 0, 'L', 0, 'D', 0, '1', 0};
    std::copy(descriptor.begin(), descriptor.end(), image.begin() + 0x300);
    return image;
}

TEST_F(EepromTest, SerialNumberFillsTheStoredDescriptor)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_", serialLayout('s'));
    ASSERT_NE(device, nullptr);
    wchar_t text[16];
    EXPECT_EQ(device->EepromReadSerialNumber(text, sizeof text), 0);
    EXPECT_STREQ(text, L"OLD1");
    // The length argument counts like the descriptor's own length byte, 2 plus two per character:
    // 8 for three characters, 10 for four, 12 for five. Here it has to equal the stored 10.
    EXPECT_EQ(device->EepromWriteSerialNumber(L"NEW", 8, nullptr), 41);     // shorter than stored
    EXPECT_EQ(device->EepromWriteSerialNumber(L"NEW22", 12, nullptr), 40);  // longer
    // A comma is refused even though the length is right.
    EXPECT_EQ(device->EepromWriteSerialNumber(L"A,BC", 10, nullptr), 43);
    EXPECT_EQ(device->EepromWriteSerialNumber(L"NEW2", 10, nullptr), 0);
    EXPECT_EQ(device->EepromReadSerialNumber(text, sizeof text), 0);
    EXPECT_STREQ(text, L"NEW2");
    EXPECT_EQ(chip_.chip->eeprom()[43] & 1, 1);
    // The text ends at its first 0: what lies after it is not read, the rest is 0.
    const wchar_t shortText[] = {L'A', L'B', 0, static_cast<wchar_t>(0x1F600)};
    // The length speaks of four characters while the text has two. The descriptor keeps its 10
    // bytes and the two places left over become 0.
    EXPECT_EQ(device->EepromWriteSerialNumber(shortText, 10, nullptr), 0);
    const Bytes written = chip_.chip->eeprom();
    EXPECT_EQ(Bytes(written.begin() + 0x300, written.begin() + 0x30A), (Bytes{10, 3, 'A', 0, 'B', 0, 0, 0, 0, 0}));
    QxAudioHidDevDisconnect();
    bus_->unplug(chip_.model);

    // EEPROM writes of this family need bit 7 of register 0x1000.
    device = connect("QX2098x", 0x1B01, L"DUNMORE_", serialLayout('S'), 8192, {{0x1000, 0x80}});
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->EepromWriteSerialNumber(L"NEW", 8, nullptr), 0);  // shorter is allowed here
    chip_.model->waitIdle();
    const Bytes eeprom = chip_.chip->eeprom();
    // The place of the fourth character holds FF FF, neither the old '1' nor the 0 that the
    // QX2076x write leaves there.
    EXPECT_EQ(Bytes(eeprom.begin() + 0x302, eeprom.begin() + 0x30A), (Bytes{'N', 0, 'E', 0, 'W', 0, 0xFF, 0xFF}));
}

// Adds files in a temporary directory to the chip set-up, for the operations that move the whole
// EEPROM to and from a file.
class EepromFileTest : public EepromTest {
protected:
    // Widens the path char by char, which is right for ASCII names only; the helpers below narrow
    // it the same way.
    std::wstring file(const std::string& name) const
    {
        const std::string path = (dir_.path() / name).string();
        return std::wstring(path.begin(), path.end());
    }
    static void writeFile(const std::wstring& path, const Bytes& bytes)
    {
        std::ofstream out(std::string(path.begin(), path.end()), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Gives an empty image when the file cannot be opened, so a save that wrote nothing fails the
    // comparison.
    static Bytes readFile(const std::wstring& path)
    {
        std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    krvtest::TempDir dir_;
};

TEST_F(EepromFileTest, SaveAndRestoreThroughTheConnectExports)
{
    Bytes original = QxAudioTest::validEeprom(2048);
    original[100] = 0x77;
    ChipOptions options;
    options.string41 = L"NOLU_";
    options.eeprom = original;
    options.eepromSize = 2048;
    chip_ = plug("QX2076x", 0x1234, options, 0x047F);
    int32_t status = -1;
    // Unlike connect(), this test keeps the reference it was given and releases it itself before
    // the disconnect.
    IQxAudioHidDev* device = QxAudioHidDevConnectByPnpId(0x047F, 0x1234, &status);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(IQxAudioHidDev_EepromGetSize(device), 2048);

    // Operation 1 saves the EEPROM to the file and operation 2 writes the file to the EEPROM.
    EXPECT_EQ(IQxAudioHidDev_EepromContentsOperation(device, 1, file("saved.bin").c_str()), 0);
    EXPECT_EQ(readFile(file("saved.bin")), original);

    Bytes next = QxAudioTest::validEeprom(2048);
    next[100] = 0x12;
    writeFile(file("next.bin"), next);
    // Forgets earlier writes, so that the order checked below is that of the restore alone.
    chip_.chip->clearEepromWriteOrder();
    EXPECT_EQ(IQxAudioHidDev_EepromContentsOperation(device, 2, file("next.bin").c_str()), 0);
    EXPECT_EQ(chip_.chip->eeprom(), next);
    const auto order = chip_.chip->eepromWriteOrder();
    ASSERT_FALSE(order.empty());
    // Address 0 holds the magic. Because it is overwritten first and set last, a restore that
    // breaks off halfway leaves contents that do not pass as valid.
    EXPECT_EQ(order.front(), 0u);      // first written as 0xFF
    EXPECT_EQ(order.back(), 0u);       // and its real value last
    EXPECT_EQ(std::count(order.begin(), order.end(), 0u), 2);

    // One byte more than the EEPROM holds: the file is refused as a whole, without a single write,
    // and not cut to size.
    Bytes tooLong(2049, 0xFF);
    writeFile(file("long.bin"), tooLong);
    chip_.model->clearWrites();
    EXPECT_EQ(IQxAudioHidDev_EepromContentsOperation(device, 2, file("long.bin").c_str()), 11);
    EXPECT_TRUE(chip_.model->writes().empty());
    EXPECT_EQ(IQxAudioHidDev_EepromContentsOperation(device, 1, nullptr), 12);
    EXPECT_EQ(IQxAudioHidDev_EepromContentsOperation(device, 2, file("missing.bin").c_str()), 26);

    device->Release();
    EXPECT_EQ(QxAudioHidDevDisconnect(), 0);
    EXPECT_EQ(QxAudioHidConnectedDevice(), nullptr);
}

TEST_F(EepromFileTest, ContentsOperationLinesAsATable)
{
    Bytes original = QxAudioTest::validEeprom(2048);
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_", original, 2048);
    ASSERT_NE(device, nullptr);
    writeFile(file("image.bin"), original);
    writeFile(file("long.bin"), Bytes(2049, 0xFF));
    // The operation's own lines carry only the contents flag, which the log
    // mask drops: no row reaches the callback.
    const struct {
        int32_t operation;
        const char* name;  // null: no path
        QxAudioHidStatus status;
        std::vector<std::string> lines;
    } rows[] = {
        {1, "saved.bin", 0, {}},
        {2, "image.bin", 0, {}},
        {3, nullptr, 0, {}},
        {1, nullptr, 12, {}},
        {2, "missing.bin", 26, {}},
        {2, "long.bin", 11, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name ? row.name : "no path");
        // The connect and earlier rows may have logged lines; only those added by this row's call
        // are compared.
        const size_t before = logLines().size();
        const std::wstring path = row.name ? file(row.name) : std::wstring();
        // A row without a name has to pass null: the c_str() of an empty string would be a path,
        // though an empty one.
        EXPECT_EQ(device->EepromContentsOperation(row.operation, row.name ? path.c_str() : nullptr), row.status);
        const std::vector<std::string> lines = logLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), row.lines);
    }
}

TEST_F(EepromFileTest, ByteThatDoesNotStickFailsTheVerifyAndTheMagicStaysUnwritten)
{
    Bytes original = QxAudioTest::validEeprom(2048);
    original[100] = 0x77;
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_", original, 2048);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->EepromGetSize(), 2048);
    Bytes next = QxAudioTest::validEeprom(2048);
    next[100] = 0x12;
    writeFile(file("next.bin"), next);
    // From here on byte 100 keeps its 0x77 whatever is written to it.
    chip_.chip->setStuckEepromByte(100);
    chip_.chip->clearEepromWriteOrder();

    // The restore reads the contents back before it sets the magic, so the wrong byte ends it with
    // 35 while address 0 still holds 0xFF.
    EXPECT_EQ(device->EepromContentsOperation(2, file("next.bin").c_str()), 35);
    Bytes eeprom = chip_.chip->eeprom();
    EXPECT_EQ(eeprom[100], 0x77);
    EXPECT_EQ(eeprom[0], 0xFF) << "the contents stay marked invalid";
    const auto order = chip_.chip->eepromWriteOrder();
    EXPECT_EQ(std::count(order.begin(), order.end(), 0u), 1) << "the real magic byte is never written";
    EXPECT_TRUE(logged("EEPROM verification failed"));

    // Operation 3 takes no path and is verified as well: the stuck byte makes it fail in the same
    // way.
    EXPECT_EQ(device->EepromContentsOperation(3, nullptr), 35);
    eeprom = chip_.chip->eeprom();
    EXPECT_EQ(eeprom[100], 0x77);
    EXPECT_EQ(eeprom[101], 0xFF);

    chip_.chip->setStuckEepromByte(std::nullopt);
    // A failed restore can be repeated: once byte 100 takes writes again, the same file goes
    // through although the contents were marked invalid.
    EXPECT_EQ(device->EepromContentsOperation(2, file("next.bin").c_str()), 0);
    EXPECT_EQ(chip_.chip->eeprom(), next);
}

} // namespace
