// EepromPatch of the report-based chips against simulated chips: the check
// only, refused files, the device's own bytes kept, and the invalid magic
// during the write.

#include "qxaudiohid/logging.h"
#include "qxaudiohid/qxaudiohid_test_support.h"

#include "testsupport/temp_dir.h"

#include <cstdio>

namespace {

using qxtest::QxAudioTest;
using sim::qxaudio::ChipOptions;
using Bytes = std::vector<uint8_t>;

// A data record and its line end.
std::string s3Line(uint32_t address, const Bytes& data) { return qxtest::s3(address, data) + "\n"; }

// An S37 file of `image`, 32 bytes a record, plus optional signature records.
std::string s37Of(const Bytes& image, const std::string& tail = {})
{
    std::string text;
    for (size_t at = 0; at < image.size(); at += 32)
        text += s3Line(uint32_t(at), Bytes(image.begin() + at, image.begin() + std::min(image.size(), at + 32)));
    return text + tail + "S70500000000FA\n";
}

// The signature record of a QX2076x file.
const std::string kQx5 = s3Line(0x1F00, {'Q', 'X', '5'});

class EepromPatchTest : public QxAudioTest {
protected:
    IQxAudioHidDev* connect(const std::string& family, uint16_t productId, Bytes eeprom,
                            std::map<uint32_t, uint8_t> registers = {}, uint16_t vendorId = 0x0572)
    {
        ChipOptions options;
        options.eeprom = std::move(eeprom);
        options.registers = std::move(registers);
        options.string41 = family == "QX2076x" ? L"NOLU_" : family == "QX2077x" ? L"ZEBP_" : L"DROM_";
        chip_ = plug(family, productId, options, vendorId);
        IQxAudioHidDev* device = QxAudioHidDevConnect(nullptr);
        if (device)
            device->Release();
        return device;
    }
    std::wstring file(const std::string& name, const std::string& text)
    {
        krvtest::writeFile(dir_ / name, text);
        return (dir_ / name).wstring();
    }
    // A file image of `size` bytes of 0xA5 with layout version 1, vendor 0x0572.
    static Bytes fileImage(size_t size, uint16_t serialAddress = 0)
    {
        Bytes image(size, 0xA5);
        image[0] = 0x4C;
        image[41] = 's', image[42] = 1, image[43] = 0x01;
        image[44] = 0x72, image[45] = 0x05, image[46] = 0x34, image[47] = 0x12;
        image[56] = uint8_t(serialAddress), image[57] = uint8_t(serialAddress >> 8);
        return image;
    }
    qxtest::Chip chip_;
    krvtest::TempDir dir_;
};

TEST_F(EepromPatchTest, FlagsZeroOnlyDescribesTheFile)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, validEeprom());
    ASSERT_NE(device, nullptr);
    chip_.chip->clearEepromWriteOrder();
    S37File info{};
    info.size = sizeof info;
    EXPECT_EQ(device->EepromPatch(0, file("a.ptc", s37Of(fileImage(64))).c_str(), &info), 0);
    EXPECT_EQ(info.s3Records, 2u);
    EXPECT_EQ(info.layoutVersion, 1);
    EXPECT_EQ(info.vendorId, 0x0572);
    EXPECT_TRUE(chip_.chip->eepromWriteOrder().empty());
}

TEST_F(EepromPatchTest, FilesOfAnotherChipOrBeyondTheEepromAreRefused)
{
    // The signature "QX7" makes a QX2085x file (type 5).
    const std::string qx7 = s37Of(fileImage(64), s3Line(0x100, {'Q', 'X', '7'}));
    const std::string firmware = s37Of({}, s3Line(2, {'(', 'C', ')', ' ', 'Q', 'U', 'O', 'R', 'V', 'E', 'X', 0}));
    // The check run's lines, then the refusal; the QX2076x refuses without a line.
    const std::string start = "S37:  ApplyPatch(start): memory 0, options 0x10\r\n", end = "S37:  ApplyPatch(end)\r\n";
    const std::vector<std::string> withLayout{start, "S37:  ApplyPatch(Ignore Application status)\r\n",
                                              "S37:  ApplyPatch(Ignore serial number string pointer)\r\n",
                                              "S37:  ApplyPatch(Ignore boot bytes)\r\n", end};
    const auto then = [](std::vector<std::string> lines, const std::string& line) {
        lines.push_back("S37:  ERROR(00000000): " + line + "\r\n");
        return lines;
    };
    const struct {
        const char* family;
        std::map<uint32_t, uint8_t> registers;
        std::string text;
        QxAudioHidStatus status;
        std::vector<std::string> lines;  // the whole sequence, in order
    } cases[] = {
        {"QX2077x", {{0x1000, 0x80}}, qx7, 32, then(withLayout, "EepromPatch(QX2077x): Incompatible patch file type")},
        {"QX2070x", {{0x04B8, 3}}, firmware, 32,
         then({start, end}, "EepromPatch(QX2070x-21Z): Incompatible patch file type")},
        {"QX2076x", {}, qx7, 32, withLayout},
        // A file beyond the EEPROM: refused without a line of its own.
        {"QX2076x", {}, s37Of({}, s3Line(0x2000, {1}) + kQx5), 31, {start, end}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        IQxAudioHidDev* device = connect(c.family, 0x1234, validEeprom(), c.registers);
        ASSERT_NE(device, nullptr);
        chip_.chip->clearEepromWriteOrder();
        qxaudio::setLastError(0);  // error lines show the thread's last system error
        const size_t before = logLines().size();
        EXPECT_EQ(device->EepromPatch(3, file("x.ptc", c.text).c_str(), nullptr), c.status);
        EXPECT_TRUE(chip_.chip->eepromWriteOrder().empty());
        const std::vector<std::string> lines = logLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.lines);
        QxAudioHidDevDisconnect();
        bus_->unplug(chip_.model);
    }
}

TEST_F(EepromPatchTest, Qx2076xPatchKeepsTheDevicesOwnBytes)
{
    // The device has a layout, application status bit 0 and a serial string at 0x80.
    Bytes eeprom = validEeprom();
    eeprom[41] = 's', eeprom[42] = 1, eeprom[43] = 0x03, eeprom[56] = 0x80, eeprom[57] = 0x00;
    const Bytes serial = {0x06, 0x03, 'S', 0, '1', 0};
    std::copy(serial.begin(), serial.end(), eeprom.begin() + 0x80);
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, eeprom);
    ASSERT_NE(device, nullptr);
    chip_.chip->clearEepromWriteOrder();
    Bytes image = fileImage(0x100, 0x80);
    image[0x80] = 0x06;
    IOCallbackStatus result{};
    result.size = sizeof result;
    ASSERT_EQ(device->EepromPatch(3, file("p.ptc", s37Of(image, kQx5)).c_str(), &result), 0);
    EXPECT_TRUE(logged("EepromPatch::shouldProtectSerialNumber: 1"));
    const Bytes after = chip_.chip->eeprom();
    EXPECT_EQ(after[0], 0x4C);
    EXPECT_EQ(after[1], 0x05);
    EXPECT_EQ(after[43], 0x03);
    EXPECT_EQ(after[56], 0x80);
    EXPECT_EQ(after[57], 0x00);
    EXPECT_EQ(Bytes(after.begin() + 0x80, after.begin() + 0x86), serial);
    EXPECT_EQ(after[3], 0xA5);
    EXPECT_EQ(after[0xFF], 0xA5);
    EXPECT_EQ(result.mismatches, 0u);
    // The magic is made invalid first and valid last.
    const auto order = chip_.chip->eepromWriteOrder();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), 0u);
    EXPECT_EQ(order.back(), 0u);
    EXPECT_EQ(after.size(), 8192u);
}

TEST_F(EepromPatchTest, Qx2076xWithoutLayoutGetsApplicationStatusZero)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, validEeprom());
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->EepromPatch(1, file("p.ptc", s37Of(fileImage(64), kQx5)).c_str(), nullptr), 0);
    EXPECT_TRUE(logged("EepromPatch::shouldInitializeApplicationStatus: 1"));
    EXPECT_EQ(chip_.chip->eeprom()[43], 0x00);
    EXPECT_EQ(chip_.chip->eeprom()[0], 0x4C);
    // A file beyond the EEPROM is refused before anything is written.
    chip_.chip->clearEepromWriteOrder();
    EXPECT_EQ(device->EepromPatch(1, file("big.ptc", s37Of({}, s3Line(0x2000, {1}) + kQx5)).c_str(), nullptr), 31);
    EXPECT_TRUE(chip_.chip->eepromWriteOrder().empty());
}

TEST_F(EepromPatchTest, UnplugDuringThePatchLeavesAnInvalidEeprom)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, validEeprom());
    ASSERT_NE(device, nullptr);
    // Write 1 (magic 0xFF) arrives; the first report of the data does not.
    chip_.chip->setUnplugAtReport(chip_.chip->requests() + 26 + 2);  // 26 layout reads, write 1
    EXPECT_NE(device->EepromPatch(1, file("p.ptc", s37Of(fileImage(64), kQx5)).c_str(), nullptr), 0);
    EXPECT_EQ(chip_.chip->eeprom()[0], 0xFF);
    QxAudioHidDevDisconnect();
    chip_.chip->setUnplugAtReport(0);
    bus_->unplug(chip_.model);  // the chip went away by itself; plug it in again
    bus_->plug(chip_.model);
    int32_t status = -1;
    device = QxAudioHidDevConnect(&status);
    EXPECT_EQ(status, 0);
    ASSERT_NE(device, nullptr);
    device->Release();
    EXPECT_EQ(device->PropertyGet(33), 0);
}

TEST_F(EepromPatchTest, DriverSequenceOnAQx2076x)
{
    Bytes eeprom = validEeprom();
    connect("QX2076x", 0x0AB1, eeprom, {}, 0x047F);
    QxAudioHidDevDisconnect();
    int32_t status = -1;
    IQxAudioHidDev* device = QxAudioHidDevConnectByPnpId(0x047F, 0x0AB1, &status);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->EepromGetSize(), 8192);
    Bytes image(4096);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7 + 3);
    image[0] = 0x4C, image[1] = 0x05;
    ASSERT_EQ(device->EepromPrepareForPatch(), 0);
    ASSERT_EQ(device->EepromPatch(3, file("fw.ptc", s37Of(image, kQx5)).c_str(), nullptr), 0);
    const Bytes after = chip_.chip->eeprom();
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 4096), image);
    device->Release();
}

// The QX20562's EEPROM opens only while the loader runs in the chip.
class Qx20562PatchTest : public EepromPatchTest {
protected:
    IQxAudioHidDev* connect20562(Bytes eeprom, int loaderPolls = 3)
    {
        ChipOptions options;
        options.eeprom = std::move(eeprom);
        options.loaderPolls = loaderPolls;
        chip_ = plug("QX20562", 0x1234, options);
        IQxAudioHidDev* device = QxAudioHidDevConnect(nullptr);
        if (device)
            device->Release();
        return device;
    }
    // A QX20562 file with layout version 1 ("QX1").
    std::wstring layoutFile() { return file("l.ptc", s37Of(fileImage(64), s3Line(0x1F00, {'Q', 'X', '1'}))); }
};

TEST_F(Qx20562PatchTest, PatchRunsTheLoaderAndInitialisesTheApplicationStatus)
{
    IQxAudioHidDev* device = connect20562(validEeprom(), 5);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->IsMemoryWritable(0), 0);
    chip_.chip->clearEepromWriteOrder();
    ASSERT_EQ(device->EepromPatch(3, layoutFile().c_str(), nullptr), 0);
    EXPECT_TRUE(chip_.chip->loaderRunning());
    EXPECT_EQ(device->IsMemoryWritable(0), 1);
    EXPECT_EQ(device->EepromGetSize(), 8192);
    EXPECT_EQ(chip_.chip->reg(0x1671), 0x01);
    EXPECT_TRUE(logged("ApplyPatch(verification failed - byte): 0x00001671 file 0x00 device 0x01"));
    const Bytes after = chip_.chip->eeprom();
    EXPECT_EQ(after[43], 0x00);  // no device layout, a file layout: initialised
    EXPECT_EQ(after[1], 0x05);   // the size code of 8192
    EXPECT_EQ(after[3], 0xA5);
    const auto order = chip_.chip->eepromWriteOrder();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), 0u);
    EXPECT_EQ(order.back(), 0u);
    EXPECT_EQ(after[0], 0x4C);
}

TEST_F(Qx20562PatchTest, ALoaderThatDoesNotRunGives36)
{
    // The two loader runs; a started loader shows as one differing byte.
    const auto loaderRun = [](bool started) {
        std::vector<std::string> lines{"S37:  ApplyPatch(start): memory 1, options 0x3\r\n", "S37:  ApplyPatch(end)\r\n",
                                       "S37:  ApplyPatch(start): memory 1, options 0x2\r\n"};
        if (started)
            lines.push_back("S37:  ApplyPatch(verification failed - byte): 0x00001671 file 0x00 device 0x01\r\n");
        lines.push_back("S37:  ApplyPatch(end)\r\n");
        return lines;
    };
    const struct {
        const char* name;
        sim::qxaudio::LoaderFault fault;
        std::optional<uint32_t> stuck;
        std::vector<std::string> lines;  // the whole sequence, in order
    } cases[] = {
        // Only the loader's own memory says why; the later checks give 36 alone.
        {"no start", sim::qxaudio::LoaderFault::kNoStart, std::nullopt, loaderRun(false)},
        {"size unknown forever", sim::qxaudio::LoaderFault::kSizeUnknownForever, std::nullopt, loaderRun(true)},
        {"a register that does not stick", sim::qxaudio::LoaderFault::kNone, 0x15E0,
         {"S37:  ERROR(00000000): Memory is not patchable\r\n"}},
        {"a later register that does not stick", sim::qxaudio::LoaderFault::kNone, 0x166F, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IQxAudioHidDev* device = connect20562(validEeprom());
        ASSERT_NE(device, nullptr);
        chip_.chip->setLoaderFault(c.fault);
        chip_.chip->setStuckRegister(c.stuck);
        qxaudio::setLastError(0);  // error lines show the thread's last system error
        const size_t before = logLines().size();
        EXPECT_EQ(device->EepromPrepareForPatch(), 36);
        const std::vector<std::string> lines = logLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.lines);
        EXPECT_EQ(device->IsMemoryWritable(0), 0);
        EXPECT_EQ(chip_.chip->eeprom()[0], 0x4C);
        QxAudioHidDevDisconnect();
        bus_->unplug(chip_.model);
    }
    EXPECT_TRUE(logged("Memory is not patchable"));
}

// A size code whose size the EEPROM size cannot hold (2^31 bytes and more)
// leaves the size unknown rather than shifting past the integer.
TEST_F(Qx20562PatchTest, ALoaderSizeCodeBeyondTheSizeLeavesItUnknown)
{
    for (const uint8_t code : {uint8_t(23), uint8_t(24), uint8_t(0xFE)}) {
        SCOPED_TRACE(int(code));
        IQxAudioHidDev* device = connect20562(validEeprom());
        ASSERT_NE(device, nullptr);
        chip_.chip->setLoaderSizeCode(code);
        EXPECT_EQ(device->EepromPrepareForPatch(), 0);
        EXPECT_EQ(device->EepromGetSize(), -1);
        QxAudioHidDevDisconnect();
        bus_->unplug(chip_.model);
    }
    EXPECT_TRUE(logged("EEPROM size code out of range"));
}

} // namespace
