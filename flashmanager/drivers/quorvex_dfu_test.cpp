// QuorvexDFU: the status texts, file kinds, progress and component filter,
// and whole updates as the manager runs them on simulated audio chips
// through the linked audio-chip library.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>

#include "QxAudioHid.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/quorvex_dfu.h"
#include "platform/hid/sim_backend.h"
#include "sim/bus.h"
#include "sim/qxaudio/qxaudio_chip.h"
#include "testsupport/temp_dir.h"

// The library's connect, as the driver links it, with one answer it never
// gives itself but a library may: no device and no code. Every other call
// goes to the library.
namespace {
std::atomic<bool> connectFindsNothingSilently{false};
}

// This definition sits in the test program, which the dynamic linker searches before the shared
// library, so the driver's own connect calls land here without any change to the driver.
QX_API IQxAudioHidDev* QxAudioHidDevConnectByPnpId(uint16_t vendorId, uint16_t productId, int32_t* status)
{
    using Connect = IQxAudioHidDev* (*)(uint16_t, uint16_t, int32_t*);
    // RTLD_NEXT asks for the next definition after this one; a lookup from the start would find
    // this function again and recurse without end. The static keeps the answer, so the lookup runs
    // once.
    static const auto library = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "QxAudioHidDevConnectByPnpId"));
    if (connectFindsNothingSilently) {
        if (status)
            *status = 0;
        return nullptr;
    }
    return library(vendorId, productId, status);
}

namespace {

using flashmanager::DFUComponent;
using flashmanager::DFUConfiguration;
using flashmanager::FWUpdateProgress;
using flashmanager::QuorvexDFU;
using Bytes = std::vector<uint8_t>;

DFUComponent makeComponent(uint16_t pid, const std::string& file, uint16_t language = 0)
{
    DFUComponent c{};
    c.pid = pid;
    c.type = "usb";
    c.transport = "usb";
    c.filename = file;
    c.languageId = language;
    return c;
}

// The corrupt vendor id is the one plug() gives the simulated chip, so a chip plugged under
// corruptPid can be found by the driver's second connect.
DFUConfiguration makeConfiguration(uint16_t pid, uint16_t corruptPid)
{
    DFUConfiguration c;
    c.pid = pid;
    c.handlers.USB = "QuorvexDFU";
    c.corrupt.vid = 0x047F;
    c.corrupt.pid = corruptPid;
    return c;
}

TEST(QuorvexTexts, StatusTextsAreTheLibrarysAndUnknownCodesGiveQuestionMarks)
{
    // Codes 0 to 61 are the ones the driver's table holds, so a text out of place shows up against
    // the library's own; 62 and -1 below are the first values past either end.
    for (int32_t code = 0; code <= 61; ++code)
        EXPECT_EQ(flashmanager::QXHID2str(code), QxAudioHidGetStatusStringAscii(uint32_t(code))) << code;
    EXPECT_EQ(flashmanager::QXHID2str(30), "Invalid patch file");
    EXPECT_EQ(flashmanager::QXHID2str(51), "KESTA: SPI memory write failure");
    EXPECT_EQ(flashmanager::QXHID2str(62), "!?!?");
    EXPECT_EQ(flashmanager::QXHID2str(-1), "!?!?");
}

TEST(QuorvexTexts, FileKindsByEndingWithoutRegardToCase)
{
    // The ending counts with its dot and only at the very end: "/x/ptc" lacks the dot and
    // "image.sfs.bak" ends in something else, so both are kind 0.
    const struct {
        const wchar_t* path;
        int kind;
    } rows[] = {
        {L"/x/fw.ptc", 1}, {L"/x/FW.PTC", 1}, {L"/x/fw.Ptc", 1}, {L"/x/image.sfs", 2}, {L"/x/image.SFS", 2},
        {L"/x/image.sfs.bak", 0}, {L"/x/ptc", 0}, {L"", 0}, {L"/x/fw.dfu", 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(flashmanager::get_firmware_file_type(row.path), row.kind);
    EXPECT_EQ(flashmanager::check_firmware_file(L"/x/image.sfs.bak"), 30);
    EXPECT_EQ(flashmanager::check_firmware_file(L"/x/image.sfs"), 0);
    // The 7 must survive: for a file of no known kind the call returns 2 and leaves the total as
    // it was, even with a null device.
    uint32_t total = 7;
    EXPECT_EQ(flashmanager::get_total_bytes(nullptr, L"/x/a.txt", &total), 2);
    EXPECT_EQ(total, 7u);
}

// Answers the language query from a field in place of a device, so a filter row can set the
// device's language or, with nullopt, make the query fail.
class ProgressDriver : public QuorvexDFU {
public:
    ProgressDriver() : QuorvexDFU(makeComponent(0x1234, "a.sfs"), makeConfiguration(0x1234, 0), "/tmp") {}
    std::optional<uint16_t> deviceLanguage;
    bool get_device_language(uint16_t* language) override
    {
        if (!deviceLanguage)
            return false;
        *language = *deviceLanguage;
        return true;
    }
};

TEST(QuorvexProgress, PercentOfTheTotalIn64BitsCappedAt100)
{
    // In the half-way row 134215680 × 100 is 13421568000; cut to 32 bits it would be 536666112,
    // and divided by the total 268431360 that gives 1 instead of 50. The last row has more bytes
    // done than the total, 250 of 100, and must stop at 100.
    const struct {
        uint32_t total;
        uint32_t done;
        uint32_t percent;
    } rows[] = {
        {409600, 204800, 50},
        {409600, 409600, 100},
        {409600, 4096, 1},
        // 65535 blocks of 4096 bytes: bytes × 100 leaves 32 bits long before the end.
        {65535u * 4096u, 65535u * 2048u, 50},
        {65535u * 4096u, 65535u * 4096u, 100},
        {100, 250, 100},
    };
    for (const auto& row : rows) {
        // A fresh driver each row: the frame reports only rising percentages.
        ProgressDriver driver;
        krvtest::update::RecordingSink sink;
        driver.RegisterCallback(&sink);
        driver.set_total_bytes(row.total);
        EXPECT_EQ(flashmanager::PatchCallbackAction(&driver, row.done, nullptr), 0);
        const auto reports = sink.reports();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().percentage, row.percent) << row.total << " " << row.done;
        EXPECT_EQ(reports.back().phase, flashmanager::DFU_PHASE_TRANSFER);
        EXPECT_EQ(reports.back().message, "Writing");
        driver.UnregisterCallback(&sink);
    }
}

// Argument 0 selects the device's language, or 1033 when the device names none; another argument
// takes precedence over the device, so 1036 empties a list even though the device's 1031 is in it.
// In the fifth row 1033 matches neither component, yet both stay, the one with language 0 and the
// one with 1031.
TEST(QuorvexFilter, LanguageRows)
{
    auto languages = [](const std::vector<DFUComponent>& list) {
        std::vector<uint16_t> out;
        for (const auto& c : list)
            out.push_back(c.languageId);
        return out;
    };
    const std::vector<DFUComponent> mixed = {makeComponent(1, "a.ptc", 1033), makeComponent(1, "b.ptc", 1031),
                                             makeComponent(1, "c.ptc", 1033), makeComponent(1, "d.ptc", 1031)};
    const struct {
        std::vector<DFUComponent> input;
        std::optional<uint16_t> device;
        uint16_t argument;
        std::vector<uint16_t> kept;
    } rows[] = {
        {mixed, 1031, 0, {1031, 1031}},
        {mixed, 1031, 1036, {}},
        {mixed, std::nullopt, 0, {1033, 1033}},
        {mixed, std::nullopt, 1031, {1031, 1031}},
        {{makeComponent(1, "a.ptc", 0), makeComponent(1, "b.ptc", 1031)}, 1031, 1033, {0, 1031}},
        {{}, 1031, 0, {}},
    };
    for (const auto& row : rows) {
        ProgressDriver driver;
        driver.deviceLanguage = row.device;
        auto list = row.input;
        driver.FilterDFUComponents(list, row.argument, "");
        EXPECT_EQ(languages(list), row.kept);
    }
}

// --- Whole updates through the registry, as the manager runs a driver ---

std::string s3(uint32_t address, const Bytes& data)
{
    // The count byte covers what follows it: four address bytes, the data and the checksum, hence
    // size + 5. As it is a single byte, the data may be at most 250 bytes long; patchFile() passes
    // 32 or fewer.
    Bytes b = {uint8_t(data.size() + 5), uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
               uint8_t(address)};
    b.insert(b.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string text = "S3";
    char hex[3];
    for (uint8_t v : b) {
        sum += v;
        std::snprintf(hex, sizeof hex, "%02X", v);
        text += hex;
    }
    // The checksum is the ones' complement of the low byte of the sum of count, address and data.
    // For the signature record 08 00 00 1F 00 51 58 35 the sum is 0x105, so the record ends in FA.
    std::snprintf(hex, sizeof hex, "%02X", 0xFF - (sum & 0xFF));
    return text + hex + "\n";
}

// A QX2076x patch file of `image` with its signature record at 0x1F00.
std::string patchFile(const Bytes& image)
{
    std::string text;
    // std::min shortens the last record when the size is no multiple of 32. The 1024 bytes of
    // patchImage() give 32 records, and the signature makes 33, the number of progress calls the
    // trace test expects.
    for (size_t at = 0; at < image.size(); at += 32)
        text += s3(uint32_t(at), Bytes(image.begin() + at, image.begin() + std::min(image.size(), at + 32)));
    return text + s3(0x1F00, {'Q', 'X', '5'}) + "S70500000000FA\n";
}

Bytes patchImage()
{
    // Neighbouring bytes differ and no 32-byte record equals the next one, so data shifted by a
    // byte or a record shows up in the comparison.
    Bytes image(1024);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7 + 3);
    image[0] = 0x4C, image[1] = 0x05;
    return image;
}

Bytes validEeprom()
{
    // Bytes not set below stay 0xFF. The size code is worked out from the same 8192 as the buffer,
    // so the two agree, and the signature address 0x1F00 (7936) falls inside.
    Bytes eeprom(8192, 0xFF);
    eeprom[0] = 0x4C;
    eeprom[1] = EepromSizeBytes2Code(8192);
    eeprom[5] = 0x00;
    eeprom[6] = 0x01;
    return eeprom;
}

// Each test gets its own bus, empty until plug(), and its own folder for firmware files. The
// library's connection is not part of the fixture but shared by the whole process, which is why
// tests check that none is left.
class QuorvexUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus_ = std::make_shared<sim::Bus>();
        platform::hid::testhooks::setBackend(std::make_shared<platform::hid::SimBackend>(bus_));
        krvtest::update::captureModuleLog();
    }
    void TearDown() override
    {
        // Disconnect while the simulated backend is still in place, so that a connection left
        // behind by a failing test is closed through it and does not reach the next test.
        QxAudioHidDevDisconnect();
        platform::hid::testhooks::setBackend(nullptr);
    }
    std::shared_ptr<sim::qxaudio::QxAudioChip> plug(uint16_t productId, int extraCollections = 0)
    {
        sim::qxaudio::ChipOptions options;
        options.family = "QX2076x";
        options.string41 = L"NOLU_";
        options.eeprom = validEeprom();
        sim::DeviceConfig config = sim::qxaudio::chipConfig("QX2076x", productId);
        config.vendorId = 0x047F;
        if (extraCollections != 0)
            config.descriptor = sim::qxaudio::chipDescriptor(sim::qxaudio::chipFamily("QX2076x"), extraCollections);
        model_ = bus_->create(config);
        auto chip = std::make_shared<sim::qxaudio::QxAudioChip>(*model_, options);
        model_->setResponder(chip);
        bus_->plug(model_);
        return chip;
    }
    // The default ids are 0x0AB1 for the normal device and 0x0AB9 for the corrupt one; a test
    // chooses which of the driver's two connects can succeed by the product id it plugs.
    bool run(const std::string& file, krvtest::update::RecordingSink& sink, uint16_t pid = 0x0AB1,
             uint16_t corruptPid = 0x0AB9)
    {
        return krvtest::drivers::runAsManager("QuorvexDFU", makeComponent(pid, file), makeConfiguration(pid, corruptPid),
                                              dir_.path().string(), sink);
    }
    static std::vector<std::string> errors(krvtest::update::RecordingSink& sink)
    {
        std::vector<std::string> out;
        for (const FWUpdateProgress& p : sink.reports())
            if (p.status == flashmanager::FWU_STATUS_ERROR)
                out.push_back(p.message);
        return out;
    }
    static bool logged(const std::string& text, int level = 2)
    {
        for (const auto& line : krvtest::update::takeLog())
            if (line.level == level && line.message == text)
                return true;
        return false;
    }

    std::shared_ptr<sim::Bus> bus_;
    std::shared_ptr<sim::DeviceModel> model_;
    krvtest::TempDir dir_;
};

TEST_F(QuorvexUpdate, PatchFileReachesTheEepromWithProgressToTheEnd)
{
    auto chip = plug(0x0AB1);
    const Bytes image = patchImage();
    krvtest::writeFile(dir_ / "fw.PTC", patchFile(image));
    krvtest::update::RecordingSink sink;
    ASSERT_TRUE(run("fw.PTC", sink));
    const Bytes after = chip->eeprom();
    EXPECT_EQ(Bytes(after.begin(), after.begin() + image.size()), image);
    const auto reports = sink.reports();
    // Guards the index size() - 2 below and leaves room for the start, at least one progress
    // report and the end.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().status, flashmanager::FWU_STATUS_STARTED);
    EXPECT_EQ(reports.front().message, "Firmware update started.");
    EXPECT_EQ(reports.back().status, flashmanager::FWU_STATUS_COMPLETED);
    EXPECT_EQ(reports.back().message, "Firmware update succeeded.");
    EXPECT_EQ(reports[reports.size() - 2].percentage, 100u);
    EXPECT_EQ(QxAudioHidIsDeviceConnected(), 0);
}

TEST_F(QuorvexUpdate, DeviceOnlyUnderTheCorruptPidIsUpdatedThroughTheSecondConnect)
{
    // Nothing answers to 0x0AB1, so the first connect fails and the device can only come from the
    // corrupt id.
    auto chip = plug(0x0AB9);
    const Bytes image = patchImage();
    krvtest::writeFile(dir_ / "fw.ptc", patchFile(image));
    krvtest::update::RecordingSink sink;
    ASSERT_TRUE(run("fw.ptc", sink));
    const Bytes after = chip->eeprom();
    EXPECT_EQ(Bytes(after.begin(), after.begin() + image.size()), image);
}

TEST_F(QuorvexUpdate, NoDeviceLogsTheConnectStatus)
{
    krvtest::writeFile(dir_ / "fw.ptc", patchFile(patchImage()));
    krvtest::update::RecordingSink sink;
    EXPECT_FALSE(run("fw.ptc", sink));
    EXPECT_EQ(errors(sink), std::vector<std::string>{"Unable to update device firmware"});
    bool found = false;
    // rfind with position 0 is a starts-with test, so any code may follow here;
    // EveryStepIsTracedUnderTheDriverLogger checks the whole line with its code 3.
    for (const auto& line : krvtest::update::takeLog())
        found |= line.level == 2 && line.message.rfind("Failed to connect, error ", 0) == 0;
    EXPECT_TRUE(found);
}

// A connect that finds nothing and names no code is still a failure, logged
// as the library's own "not found" (3), never as "0 (OK)".
TEST_F(QuorvexUpdate, AConnectWithNoDeviceAndNoCodeLogsDeviceNotFound)
{
    plug(0x0AB1);
    krvtest::writeFile(dir_ / "fw.ptc", patchFile(patchImage()));
    // The destructor clears the flag however the test is left, even by an exception, so that later
    // tests reach the library again.
    struct Restore {
        ~Restore() { connectFindsNothingSilently = false; }
    } restore;
    connectFindsNothingSilently = true;
    krvtest::update::RecordingSink sink;
    EXPECT_FALSE(run("fw.ptc", sink));
    EXPECT_EQ(errors(sink), std::vector<std::string>{"Unable to update device firmware"});
    EXPECT_TRUE(logged("Failed to connect, error 3 (Device not found)"));
    EXPECT_EQ(QxAudioHidIsDeviceConnected(), 0);
}

TEST_F(QuorvexUpdate, FileOfKindZeroFailsTheValidation)
{
    plug(0x0AB1);
    // The file exists, so the refusal rests on its ending and not on the missing-file check.
    krvtest::writeFile(dir_ / "image.sfs.bak", "x");
    krvtest::update::RecordingSink sink;
    EXPECT_FALSE(run("image.sfs.bak", sink));
    EXPECT_TRUE(logged("Patch file validation failed, error 30 (Invalid patch file)"));
    EXPECT_EQ(errors(sink), std::vector<std::string>{"Unable to update device firmware"});
}

TEST_F(QuorvexUpdate, MissingFileIsReportedBeforeAnythingStarts)
{
    // No chip is plugged either, yet the single error names the file: the file is checked before a
    // missing device can be reported.
    krvtest::update::RecordingSink sink;
    EXPECT_FALSE(run("absent.ptc", sink));
    EXPECT_EQ(errors(sink), std::vector<std::string>{"The requested firmware file was not found or is invalid."});
}

TEST_F(QuorvexUpdate, FailedPatchReleasesTheDeviceForTheRetry)
{
    auto chip = plug(0x0AB1);
    // Every write to this byte is lost: the verification after the write fails.
    chip->setStuckEepromByte(10);
    // The image has 73 at byte 10 (10 * 7 + 3) and the EEPROM starts with 0xFF there, so the lost
    // write is bound to leave a difference.
    const Bytes image = patchImage();
    krvtest::writeFile(dir_ / "fw.ptc", patchFile(image));
    krvtest::update::RecordingSink first;
    EXPECT_FALSE(run("fw.ptc", first));
    EXPECT_EQ(errors(first), std::vector<std::string>{"Unable to update device firmware"});
    bool found = false;
    for (const auto& line : krvtest::update::takeLog())
        found |= line.level == 2 && line.message.rfind("Unable to update firmware, error ", 0) == 0;
    EXPECT_TRUE(found);
    EXPECT_EQ(QxAudioHidIsDeviceConnected(), 0);

    // With the byte writable again, this run shows that the first one left no connection behind
    // that would block a new one.
    chip->setStuckEepromByte(std::nullopt);
    krvtest::update::RecordingSink second;
    EXPECT_TRUE(run("fw.ptc", second));
}

// A chip with one vendor collection more than a device object holds: the
// first connect returns the device with status 5, the second (the corrupt id)
// finds nothing. The device of the first connect is let go with its handles,
// attempt after attempt.
TEST_F(QuorvexUpdate, AFirstConnectThatReturnsAStatusLeavesNothingOpen)
{
    plug(0x0AB1, 4);
    krvtest::writeFile(dir_ / "fw.ptc", patchFile(patchImage()));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        krvtest::update::RecordingSink sink;
        EXPECT_FALSE(run("fw.ptc", sink));
        EXPECT_EQ(errors(sink), std::vector<std::string>{"Unable to update device firmware"});
        // The code logged is the second connect's 3, not the 5 of the first.
        EXPECT_TRUE(logged("Failed to connect, error 3 (Device not found)")) << attempt;
        EXPECT_EQ(model_->openReaders(), 0u) << "attempt " << attempt;
        EXPECT_EQ(QxAudioHidIsDeviceConnected(), 0) << attempt;
    }
}

TEST_F(QuorvexUpdate, UnplugDuringThePatchFailsOnceAndDisconnects)
{
    auto chip = plug(0x0AB1);
    // Counted from the requests the chip has already served, so the moment does not depend on what
    // plugging it in cost.
    chip->setUnplugAtReport(chip->requests() + 40);
    krvtest::writeFile(dir_ / "fw.ptc", patchFile(patchImage()));
    krvtest::update::RecordingSink sink;
    EXPECT_FALSE(run("fw.ptc", sink));
    EXPECT_EQ(errors(sink).size(), 1u);
    EXPECT_EQ(QxAudioHidIsDeviceConnected(), 0);
}

} // namespace

// The driver's own lines, whole and in order, for a patch, no device and a
// file of no known kind: a missing, extra or reordered line fails.
TEST_F(QuorvexUpdate, EveryStepIsTracedUnderTheDriverLogger)
{
    struct Row {
        const char* file;
        bool plugged;
        const char* failure; // the level-2 line of update_device; null: none
    };
    const Row rows[] = {
        {"fw.PTC", true, nullptr},
        {"fw.PTC", false, "Failed to connect, error 3 (Device not found)"},
        {"image.sfs.bak", true, "Patch file validation failed, error 30 (Invalid patch file)"},
    };
    // The order of the rows matters: the unplug at the end of the first pass is what leaves the
    // second row without a chip.
    for (const Row& row : rows) {
        if (row.plugged)
            plug(0x0AB1);
        krvtest::writeFile(dir_ / row.file, patchFile(patchImage()));
        krvtest::update::RecordingSink sink;
        // Drops the lines logged before this run, so the comparison below sees this run only.
        krvtest::update::takeLog();
        run(row.file, sink);
        // Two spaces stand for one level of call nesting; a failure line has its log level in
        // front and sits inside update_device.
        std::string tree = "QuorvexDFU::QuorvexDFU\nQuorvexDFU::Start\n  QuorvexDFU::update_device\n";
        if (row.failure)
            tree += std::string("    2 ") + row.failure + "\n";
        else // the library's progress callback: once for each of the 33 data records (32 of the image, the signature's)
            for (int record = 0; record < 33; ++record)
                tree += "    QuorvexDFU::update_progress\n";
        tree += "QuorvexDFU::~QuorvexDFU\n";
        const auto lines = krvtest::drivers::driverLines(krvtest::update::takeLog(), {"QuorvexDFU::"});
        EXPECT_EQ(krvtest::drivers::treeDifference(lines, tree), "") << row.file;
        if (model_)
            bus_->unplug(model_);
        // Reset so that a pass which plugs nothing does not unplug the previous pass's device
        // again.
        model_ = nullptr;
    }
}
