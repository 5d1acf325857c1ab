// Device classes: slots by position, interface names, chip codes, properties
// and HID strings.

#include "qxaudiohid/qxaudiohid_test_support.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using qxtest::QxAudioTest;
using sim::qxaudio::ChipOptions;

// Each test plugs a simulated chip into the bus and connects through the library's entry point, so
// detection has already run when the first check is made.
class DeviceTest : public QxAudioTest {
protected:
    // Returns a borrowed pointer, good until the library disconnects, and leaves the reference
    // count at 1. A null string41 keeps the default of ChipOptions. chip_ remembers the plugged
    // chip so that a test can change or unplug it later.
    IQxAudioHidDev* connect(const std::string& family, uint16_t productId, const wchar_t* string41,
                            std::map<uint32_t, uint8_t> registers = {})
    {
        ChipOptions options;
        if (string41)
            options.string41 = string41;
        options.eeprom = validEeprom();
        options.registers = std::move(registers);
        chip_ = plug(family, productId, options);
        IQxAudioHidDev* device = QxAudioHidDevConnect(nullptr);
        if (device)
            device->Release();  // the library's reference stays until teardown
        return device;
    }
    qxtest::Chip chip_;
};

// Fetches a virtual function by its index: the object's first word points to the table, and each
// entry takes the object as its first argument. This holds where member functions are called like
// plain functions with this in front, as in the Itanium C++ ABI.
template <typename Fn>
Fn slot(void* object, int index)
{
    return reinterpret_cast<Fn>((*reinterpret_cast<void***>(object))[index]);
}

// Moving or inserting a virtual function in the interface shifts the indices and breaks callers
// already built, which these fixed numbers catch. 8192 is the size that code 5 gives, 1 << (5 +
// 8).
TEST_F(DeviceTest, CallersReachOperationsByPosition)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(slot<int32_t (*)(void*)>(device, 13)(device), 8192);                  // EepromGetSize
    EXPECT_EQ(slot<int32_t (*)(void*, uint32_t)>(device, 67)(device, 8), 56);        // PropertyGet
    EXPECT_EQ(slot<int32_t (*)(void*)>(device, 14)(device), 0);                     // EepromPrepareForPatch
    void* same = slot<void* (*)(void*, const char*)>(device, 0)(device, "IQxAudioHidDev");
    EXPECT_EQ(same, static_cast<void*>(device));
    EXPECT_EQ(slot<int32_t (*)(void*)>(device, 2)(device), 1);                      // Release
    auto setPatch = slot<PatchCallbackRoutine (*)(void*, void*, PatchCallbackRoutine)>(device, 9);
    EXPECT_EQ(setPatch(device, nullptr, nullptr), nullptr);
}

// The count is 1 after connect. The first query and its release bring it back there, the I2C query
// makes 2, and AddRef then makes 3 through the other interface pointer.
TEST_F(DeviceTest, InterfaceNamesAreCaseInsensitive)
{
    IQxAudioHidDev* device = connect("QX2070x", 0x1410, L"DROM_");
    ASSERT_NE(device, nullptr);
    IQxAudioBase* same = device->QueryInterface("iqxaudiohiddev");
    EXPECT_EQ(same, static_cast<IQxAudioBase*>(device));
    same->Release();
    auto* i2c = static_cast<IQxAudioHidDevI2C*>(device->QueryInterface("IQXAUDIOHIDDEVI2C"));
    ASSERT_NE(i2c, nullptr);
    EXPECT_EQ(i2c->AddRef(), 3);  // one device count behind both interfaces
    EXPECT_EQ(i2c->Release(), 2);
    EXPECT_EQ(i2c->Release(), 1);
    EXPECT_EQ(device->QueryInterface("IQxAudioHidDevSpimem"), nullptr);
}

// Rows that share a family and string 41 show the registers deciding the code: with ZEBP_, 0 in
// register 0x1005 gives QX31021 and 7 gives QX31022.
TEST_F(DeviceTest, ChipCodesByFamilyAndRegisters)
{
    const struct {
        const char* family;
        uint16_t productId;
        const wchar_t* string41;
        std::map<uint32_t, uint8_t> registers;
        const char* code;
        uint8_t chipVersion;
    } cases[] = {
        {"QX2076x", 0x1234, nullptr, {}, "QX20562", 0xB0},
        {"QX2077x", 0x1430, L"ZEBP_", {{0x1005, 0}}, "QX31021", 0},
        {"QX2077x", 0x1430, L"ZEBP_", {{0x1005, 7}}, "QX31022", 0},
        {"QX2070x", 0x1410, L"DROM_", {{0x04B8, 3}, {0x1005, 1}}, "QX20701-21Z", 0xB0},
        {"QX2070x", 0x1410, L"DROM_", {{0x04B8, 1}, {0x1005, 2}}, "QX20702", 0xA0},
        {"QX2076x", 0x1234, L"NOLU_", {{0x1005, 1}, {0x0007, 1}, {0x1002, 2}}, "QX20763", 0xB2},
        {"QX2076x", 0x1234, L"NOLU_", {{0x1005, 0}}, "QX20765", 0xA0},
        {"QX2085x", 0x1A01, L"GALVERT_", {{0x1005, 3}}, "QX20853", 0},
        {"QX2089x", 0x1A01, L"PELTOW_", {{0x1005, 20}}, "QX20614", 0},
        {"QX2089x", 0x1A01, L"PELTOW_", {{0x1005, 150}}, "QX20896", 0},
        {"QX2198x", 0x1B01, L"DUNMORE_V03", {{0x1005, 1}}, "QX21981", 0},
        {"QX2098x", 0x1B01, L"DUNMORE_", {{0x1005, 2}}, "QX20982", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        IQxAudioHidDev* device = connect(c.family, c.productId, c.string41, c.registers);
        ASSERT_NE(device, nullptr);
        char text[32] = {};
        EXPECT_EQ(device->DeviceGetChipCodeString(text, sizeof text), 0);
        EXPECT_STREQ(text, c.code);
        // 0xEE is in no row, so a version the call failed to store shows up even where 0 is
        // expected.
        uint8_t version = 0xEE;
        EXPECT_EQ(device->DeviceGetChipVersion(&version), 0);
        EXPECT_EQ(version, c.chipVersion);
        EXPECT_EQ(device->DeviceGetChipCodeString(nullptr, 4), 17);
        EXPECT_EQ(device->DeviceGetChipCodeString(text, 0), 18);
        // Disconnecting and unplugging end the row, so that the next connect, which names no
        // device, finds the next row's chip.
        QxAudioHidDevDisconnect();
        bus_->unplug(chip_.model);
    }
}

// Covers a chip with no patch: its patch version reads as zeros with status 0 instead of an error.
// Property 33 is the flag detection sets for a right magic byte, so 1 also shows that the
// simulated EEPROM was accepted.
TEST_F(DeviceTest, PropertiesAndVersions)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_", {{5785, 0}, {4097, 0x33}, {4096, 0x00}});
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->PropertyGet(36), -1);
    EXPECT_EQ(device->PropertyGet(18), -1);  // no patch
    EXPECT_EQ(device->PropertyGet(17), 516);
    EXPECT_EQ(device->PropertyGet(33), 1);
    char version[32];
    EXPECT_EQ(device->DeviceGetFirmwareVersionString(version, sizeof version), 0);
    EXPECT_STREQ(version, "00.33.00.00");
    EXPECT_EQ(device->DeviceGetPatchVersionString(version, sizeof version), 0);
    EXPECT_STREQ(version, "00-00-00");
}

// Sizes are bytes of wchar_t. Too long a text is cut and still ends in 0 with status 0, while a
// buffer without room for one whole character gives 19 and a zero size 18.
TEST_F(DeviceTest, HidStrings)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_V9");
    ASSERT_NE(device, nullptr);
    wchar_t text[64];
    EXPECT_EQ(device->DeviceGetProductString(text, sizeof text), 0);
    EXPECT_STREQ(text, L"Simulated audio chip");
    EXPECT_EQ(device->DeviceGetIndexedString(41, text, 4 * sizeof(wchar_t)), 0);  // three and the end
    EXPECT_STREQ(text, L"NOL");
    EXPECT_EQ(device->DeviceGetIndexedString(42, text, sizeof text), 2);
    EXPECT_EQ(device->DeviceGetManufacturerString(text, sizeof(wchar_t) - 1), 19);
    EXPECT_EQ(device->DeviceGetManufacturerString(text, 0), 18);
    // From here the serial number answers as a language list, which has to come out as an empty
    // string and not as an error.
    chip_.model->setSerialAsLanguageList(true);
    EXPECT_EQ(device->DeviceGetSerialNumberString(text, sizeof text), 0);
    EXPECT_STREQ(text, L"");
}

// Sizes of wide buffers count bytes of wchar_t: `sizeof buf` never lets a
// getter write past the buffer (AddressSanitizer watches the small one).
TEST_F(DeviceTest, WideTextStaysInsideTheCallersBuffer)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_V9 long firmware name");
    ASSERT_NE(device, nullptr);
    // A 15-character string descriptor at 0x100 and a pointer to it at 34.
    std::vector<uint8_t> descriptor = {32, 3};
    // Each character is ASCII, so its UTF-16LE form is the byte and a 0; 15 characters and the two
    // header bytes make the 32 in the first byte.
    for (wchar_t c : std::wstring(L"EEPROM-TEXT-015"))
        descriptor.insert(descriptor.end(), {uint8_t(c), 0});
    chip_.chip->setEeprom(0x100, descriptor);
    chip_.chip->setEeprom(34, {0x00, 0x01});
    using Get = std::function<QxAudioHidStatus(wchar_t*, uint32_t)>;
    const struct {
        const char* name;
        Get get;
        std::wstring full;
        QxAudioHidStatus smallStatus;  // into wchar_t[8]: cut to 7 characters, or refused whole
    } cases[] = {
        {"DeviceGetIndexedString", [&](wchar_t* b, uint32_t n) { return device->DeviceGetIndexedString(41, b, n); },
         L"NOLU_V9 long firmware name", 0},
        {"DeviceGetProductString", [&](wchar_t* b, uint32_t n) { return device->DeviceGetProductString(b, n); },
         L"Simulated audio chip", 0},
        {"DeviceGetManufacturerString",
         [&](wchar_t* b, uint32_t n) { return device->DeviceGetManufacturerString(b, n); }, L"Quorvex", 0},
        {"DeviceGetSerialNumberString",
         [&](wchar_t* b, uint32_t n) { return device->DeviceGetSerialNumberString(b, n); }, L"QX-0001", 0},
        {"EepromReadUnicodeString", [&](wchar_t* b, uint32_t n) { return device->EepromReadUnicodeString(0x100, b, n); },
         L"EEPROM-TEXT-015", 19},
        {"EepromReadUnicodeStringViaPointer",
         [&](wchar_t* b, uint32_t n) { return device->EepromReadUnicodeStringViaPointer(34, b, n); },
         L"EEPROM-TEXT-015", 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t large[64];
        ASSERT_EQ(c.get(large, sizeof large), 0);
        EXPECT_EQ(std::wstring(large), c.full);
        auto small = std::make_unique<wchar_t[]>(8);  // on the heap, where ASan bounds it exactly
        // The EEPROM text needs 16 units, 32 / 2, and only 8 are there, so it is refused with 19;
        // HID strings are cut to 7 characters and the end.
        EXPECT_EQ(c.get(small.get(), 8 * sizeof(wchar_t)), c.smallStatus);
        if (c.smallStatus == 0)
            EXPECT_EQ(std::wstring(small.get()), c.full.substr(0, 7));
        // One byte short of a single unit. The Device getters answer 19 and the Eeprom getters 18,
        // and the first letter of the name tells them apart.
        EXPECT_EQ(c.get(small.get(), sizeof(wchar_t) - 1), c.name[0] == 'D' ? 19 : 18);
    }
}

} // namespace

namespace {

// Detection reads string 50 while connecting, so each row needs a chip and a connection of its
// own.
TEST_F(DeviceTest, String50TokensSetTheSoftwareResetFlag)
{
    const struct {
        const wchar_t* string50;
        int32_t reset;
    } cases[] = {
        {L"RESET", 1},
        {L"a;Reset;b", 1},
        {L"RESETX;;", 0},
        {L"1;2;3;4;5;6;7;8;9;10;11;12;13;reset", 1},     // the fourteenth token
        {L"1;2;3;4;5;6;7;8;9;10;11;12;13;14;RESET", 0},  // past the token table
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.string50)));
        ChipOptions options;
        options.string41 = L"NOLU_";
        options.string50 = c.string50;
        options.eeprom = validEeprom();
        chip_ = plug("QX2076x", 0x1234, options);
        IQxAudioHidDev* device = QxAudioHidDevConnect(nullptr);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->IsSoftwareResetSupported(), c.reset);
        // Drops the reference that connecting handed out; the library's own goes with the
        // disconnect.
        device->Release();
        QxAudioHidDevDisconnect();
        bus_->unplug(chip_.model);
    }
}

} // namespace
