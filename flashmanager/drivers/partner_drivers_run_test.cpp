// QuorvexDFU and ArdentcHidBoot as FlashManager runs them: an archive through
// StartDFU on the real device manager of libKRVDeviceCore.so, the simulated
// devices on the process's one bus, the audio-chip library's and libhidBoot's
// own threads running. A switch at each phase with no retries ends the update
// with exactly one DFU_Failed, within the test's watchdog.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "QxAudioHid.h"
#include "qxaudiohid/sfs_test_image.h"
#include "flashmanager/drivers/ardentc_hid_boot.h"
#include "flashmanager/drivers/quorvex_dfu.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "flashmanager/manager/archive_test_support.h"
#include "flashmanager/manager/dfu_configuration.h"
#include "flashmanager/manager/flash_manager.h"
#include "flashmanager/manager/update_run_rig.h"
#include "sim/ardentc/ardentc_headset.h"
#include "sim/qxaudio/qxaudio_chip.h"
#include "sim/qxaudio/zo20805_chip.h"

namespace {

using krvtest::drivers::SimDriverRig;
using sim::ardentc::ArdentcHeadset;
using sim::ardentc::ArdentcSwitches;
using sim::ardentc::UnplugAt;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kArdentcPid = 0xAD01;
constexpr uint16_t kChipPid = 0x0AB1;
constexpr uint16_t kBoardPid = 0x0AB2; // a ZO20805 board

constexpr const char* kDevices = R"({ "devices": [
  { "Name": "Bluetooth-chip Headset", "ProductID": "AD01", "usagePage": "0xFFA2",
    "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" },
  { "Name": "Audio-chip Headset", "ProductID": "0AB1", "usagePage": "0x000C",
    "HostCommandHandler": "BaseHostCommand2" },
  { "Name": "Audio-chip Board", "ProductID": "0AB2", "usagePage": "0x000C",
    "HostCommandHandler": "BaseHostCommand2" } ] })";

// Product IDs here have to match the constants above and the entries of kDevices. The Corrupt pair
// names the IDs a device shows when it is not running its normal firmware; the board has no such
// pair.
constexpr const char* kDfuConfig = R"({"devices": [
  {"PID": "0xAD01", "DFUHandlers": {"USB": "ArdentcHidBoot"}, "Corrupt": {"VID": "0x0A12", "PID": "0xFFFF"},
   "SupportedOS": ["linux"]},
  {"PID": "0x0AB1", "DFUHandlers": {"USB": "QuorvexDFU"}, "Corrupt": {"VID": "0x047F", "PID": "0x0AB9"},
   "SupportedOS": ["linux"]},
  {"PID": "0x0AB2", "DFUHandlers": {"USB": "QuorvexDFU"}, "SupportedOS": ["linux"]}
]})";

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// One update through the manager: the archive of one "usb" component, no
// retries, and the calls it made.
class ManagerRun {
public:
    ManagerRun() : rig(SimDriverRig::sharedWithDevicesConfig(kDevices))
    {
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before the configuration is reset.
        std::ofstream(rig.root() / "common" / "Korvane" / "Calder" / "Config" / "dfu.config") << kDfuConfig;
        flashmanager::testhooks::resetDfuConfiguration();
    }
    // The rig is shared between runs, so whatever a test changed on it is put back here: the
    // settling set by plugArdentc, the pacing and the plugged devices. The log is printed before
    // takeLog empties it, and emptying it keeps these lines out of the next run's errors.
    ~ManagerRun()
    {
        rig.settleOnSleep(std::nullopt);
        rig.setPaced(true);
        rig.unplugAll();
        flashmanager::testhooks::resetDfuConfiguration();
        krvtest::drivers::printLogOnFailure();
        krvtest::update::takeLog();
    }
    // StartDFU's code; 9 once the update runs, whose end is then awaited.
    int update(uint16_t pid, const std::string& file, const Bytes& content)
    {
        // Four hex digits and the terminator fit, since a 16-bit value never needs more than four.
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", pid);
        // The file name in the rules is also the name of the archive entry written below; the two
        // have to agree for the component to be found.
        const std::string rules = std::string(R"({"version": "2", "components": [{"pid": ")") + hex +
                                  R"(", "type": "usb", "transport": "usb", "filename": ")" + file +
                                  R"(", "version": "2"}]})";
        const auto archive = rig.root() / "fw.zip";
        archivetest::writeZip(archive, {{"rules.json", rules}, {file, text(content)}});
        // The manager is given up through Release and not deleted. The callback is unregistered
        // first, because the manager holds a pointer to a member of this object.
        auto* manager = new flashmanager::FlashManager();
        manager->SetRetries(0);
        manager->SetVersionCheck(false);
        manager->RegisterCallback(&caller);
        const int code = manager->StartDFU(archive.string(), "", 0);
        // With any other code there is no wait and `ended` stays false, which is why the tests
        // assert the code 9 before they look at how the update ended.
        if (code == 9)
            ended = caller.waitEnd();
        manager->UnregisterCallback(&caller);
        manager->Release();
        return code;
    }
    // The errors the driver reported (as the log has them), and whether a
    // level-2 line starts with `prefix`; both take the log up to now.
    std::pair<std::vector<std::string>, bool> errorsAndLine(const std::string& prefix)
    {
        std::vector<std::string> out;
        bool found = false;
        for (const auto& line : krvtest::update::takeLog()) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test. "message: " is nine characters long, hence the substr(9).
            if (line.function == "DFUBase::report_error" && line.message.rfind("message: ", 0) == 0)
                out.push_back(line.message.substr(9));
            found |= line.level == 2 && line.message.rfind(prefix, 0) == 0;
        }
        return {out, found};
    }
    // The empty prefix matches any level-2 line, but that half of the answer is dropped here.
    std::vector<std::string> errors() { return errorsAndLine("").first; }
    int count(const std::string& call)
    {
        const auto calls = caller.calls();
        return int(std::count(calls.begin(), calls.end(), call));
    }

    SimDriverRig& rig;
    krvtest::update::RunCaller caller;
    bool ended = false;
};

// --- ArdentcHidBoot ---

// A firmware image of the chip: bytes 10-13 give its length (little-endian).
Bytes chipImage(size_t size)
{
    // The pattern i * 7 + 3 repeats only after 256 bytes, so a lost or shifted block shows up in a
    // comparison. The size has to be at least 14, or the length field would be written past the
    // end; 300 (0x012C) is stored as 2C 01 00 00.
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = uint8_t(i * 7 + 3);
    for (int i = 0; i < 4; ++i)
        b[10 + i] = uint8_t(size >> (8 * i));
    return b;
}

// A DFU 1.1 file of the image; its CRC the complement of zlib's.
Bytes dfuFile(const Bytes& content)
{
    Bytes b = content;
    // The suffix fields stand in little-endian order: device release 0x0001, product 0xFFFF,
    // vendor 0x0A12, DFU version 0x0100, then "UFD" and the suffix length. Vendor and product are
    // those of the Corrupt entry in kDfuConfig. The length of 16 counts these 12 bytes and the 4
    // CRC bytes still to come.
    const Bytes suffix = {0x01, 0x00, 0xFF, 0xFF, 0x12, 0x0A, 0x00, 0x01, 'U', 'F', 'D', 16};
    b.insert(b.end(), suffix.begin(), suffix.end());
    // The CRC covers the content and the 12 suffix bytes before it. zlib inverts its result at the
    // end while DFU 1.1 stores it without that inversion, so the complement undoes it.
    const uint32_t crc = ~uint32_t(::crc32(0L, b.data(), uInt(b.size())));
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(crc >> (8 * i)));
    return b;
}

std::shared_ptr<ArdentcHeadset> plugArdentc(ManagerRun& run, ArdentcSwitches switches)
{
    // The switches were passed by value, so filling in the IDs leaves the caller's copy as it was.
    switches.productId = kArdentcPid;
    switches.imageRelease = 0x0002; // the version the archive's rules name
    auto headset = std::make_shared<ArdentcHeadset>(run.rig.bus(), switches);
    headset->plug();
    // The state is read, changed and written back, so that only the battery level differs from
    // what the headset started with.
    sim::headset::HeadsetState state = headset->headset().state();
    state.battery = 3; // high
    headset->headset().setState(state);
    // A headset that starts in DFU mode is not listed under its normal product ID, so this wait
    // could not succeed for it.
    if (!switches.startInDfuMode)
        EXPECT_TRUE(run.rig.waitDevice(kArdentcPid));
    run.rig.settleOnSleep(kArdentcPid);
    return headset;
}

TEST(ArdentcThroughManager, TheDfuFilesPayloadReachesTheDevice)
{
    struct Row {
        const char* name;
        bool copyRequired;
        std::chrono::milliseconds away; // real time away after each reset
    };
    const Row rows[] = {
        {"internal copy", true, std::chrono::milliseconds(0)},
        {"no copy: the ramp", false, std::chrono::milliseconds(0)},
        {"a late return", false, std::chrono::milliseconds(300)},
    };
    // Each row gets its own ManagerRun, whose destructor unplugs the headset before the next row
    // plugs one in. That also happens when an ASSERT leaves the test early.
    for (const Row& row : rows) {
        ManagerRun run;
        ArdentcSwitches switches;
        switches.copyRequired = row.copyRequired;
        switches.reappearAfter = row.away;
        auto headset = plugArdentc(run, switches);
        const Bytes content = chipImage(300);
        ASSERT_EQ(run.update(kArdentcPid, "fw.dfu", dfuFile(content)), 9) << row.name;
        ASSERT_TRUE(run.ended) << row.name;
        EXPECT_EQ(run.caller.calls().back(), "Completed") << row.name;
        EXPECT_EQ(run.count("Failed"), 0) << row.name;
        // The file handed in is 316 bytes long and the device has to end up with the first 300 of
        // them: the 16-byte suffix is for the host and must not be downloaded.
        EXPECT_EQ(headset->downloaded(), content) << row.name;
        EXPECT_EQ(headset->copies(), row.copyRequired ? 1 : 0) << row.name;
    }
}

TEST(ArdentcThroughManager, ACorruptedDeviceIsUpdatedUnderTheChipsDfuIds)
{
    ManagerRun run;
    ArdentcSwitches switches;
    // The headset is already in DFU mode when the update begins, so the normal product ID of the
    // component is not on the bus and the driver has to find the device through the Corrupt IDs.
    switches.startInDfuMode = true;
    auto headset = plugArdentc(run, switches);
    const Bytes content = chipImage(200);
    ASSERT_EQ(run.update(kArdentcPid, "fw.dfu", dfuFile(content)), 9);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.caller.calls().back(), "Completed");
    EXPECT_EQ(headset->downloaded(), content);
    // No switch into DFU mode may be counted, as the device was there from the start.
    EXPECT_EQ(headset->switches(), 0);
}

TEST(ArdentcThroughManager, ASwitchAtEachPhaseFailsTheUpdateOnce)
{
    struct Row {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the rows capture nothing.
        void (*set)(ArdentcSwitches&);
        const char* error; // the driver's error
        bool paced = true; // false: the device does nothing more while the host waits out minutes
    };
    // The rows run in the order of the update: checks beforehand, the switch, the download, the
    // return after the reset and the copy. The driver's error names the phase and not the cause,
    // so a device that never switches and one unplugged at the switch give the same text.
    const Row rows[] = {
        {"battery 119", [](ArdentcSwitches& s) { s.batteryLife = 119; }, "Device battery level is inadequate for DFU."},
        {"listed on the DFU class",
         [](ArdentcSwitches& s) {
             s.startInDfuMode = true;
             s.listedOnDfuClass = true;
         },
         "One or more Ardent devices already stuck in DFU mode."},
        {"never switches", [](ArdentcSwitches& s) { s.neverSwitch = true; }, "Corrupted device did not appear.", false},
        {"unplugged at the switch", [](ArdentcSwitches& s) { s.unplugAt = UnplugAt::Switch; },
         "Corrupted device did not appear.", false},
        {"unplugged in the download", [](ArdentcSwitches& s) { s.unplugAt = UnplugAt::Download; },
         "DFU upgrade failed while writing to the device."},
        {"stays in DFU mode", [](ArdentcSwitches& s) { s.stayInDfuMode = true; },
         "Device failed to be restored after DFU."},
        {"unplugged at the reset", [](ArdentcSwitches& s) { s.unplugAt = UnplugAt::Reset; },
         "Device failed to be restored after DFU.", false},
        {"never sends 0x95", [](ArdentcSwitches& s) { s.neverSignalCopy = true; },
         "Could not perform post DFU load processing."},
        {"copy error", [](ArdentcSwitches& s) { s.copyError = 3; }, "Could not perform post DFU load processing."},
        {"unplugged at the copy", [](ArdentcSwitches& s) { s.unplugAt = UnplugAt::Copy; },
         "Could not perform post DFU load processing."},
    };
    for (const Row& row : rows) {
        ManagerRun run;
        ArdentcSwitches switches;
        row.set(switches);
        plugArdentc(run, switches);
        // Pacing is chosen per row after the headset is plugged in. The destructor of ManagerRun
        // turns it back on, since the rig outlives the row.
        run.rig.setPaced(row.paced);
        ASSERT_EQ(run.update(kArdentcPid, "fw.dfu", dfuFile(chipImage(300))), 9) << row.name;
        EXPECT_TRUE(run.ended) << row.name;
        EXPECT_EQ(run.count("Failed"), 1) << row.name;
        EXPECT_EQ(run.count("Completed"), 0) << row.name;
        // Besides the counts of Failed and Completed, the number of ends is checked, so a second
        // end of either kind would be noticed.
        EXPECT_EQ(run.caller.ends(), 1) << row.name;
        // Comparing the whole list, and not searching it, also proves that the driver reported
        // this error once and no other.
        EXPECT_EQ(run.errors(), std::vector<std::string>{row.error}) << row.name;
    }
}

// --- QuorvexDFU ---

std::string s3(uint32_t address, const Bytes& data)
{
    // The count byte covers the four address bytes, the data and the checksum, hence size + 5; a
    // full 32-byte record has 37 (0x25). As the count is a single byte, at most 250 data bytes
    // fit.
    Bytes b = {uint8_t(data.size() + 5), uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
               uint8_t(address)};
    b.insert(b.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = "S3";
    char hex[3];
    for (uint8_t v : b) {
        sum += v;
        std::snprintf(hex, sizeof hex, "%02X", v);
        line += hex;
    }
    // The checksum is the ones' complement of the low byte of the sum. For "QX5" at 0x1F00 the
    // bytes 08 00 00 1F 00 51 58 35 add up to 0x105, and 0xFF - 0x05 gives FA.
    std::snprintf(hex, sizeof hex, "%02X", 0xFF - (sum & 0xFF));
    return line + hex + "\n";
}

// A QX2076x patch file of `image` with its signature record at 0x1F00.
Bytes patchFile(const Bytes& image, const char* signature = "QX5")
{
    std::string t;
    // The 1024-byte image makes 32 records of 32 bytes; the minimum keeps the last record inside
    // an image whose size is no multiple of 32.
    for (size_t at = 0; at < image.size(); at += 32)
        t += s3(uint32_t(at), Bytes(image.begin() + at, image.begin() + std::min(image.size(), at + 32)));
    // Exactly three characters of the signature are read, so a replacement has to have at least
    // three. The S7 line closes the file with start address 0.
    t += s3(0x1F00, Bytes(signature, signature + 3)) + "S70500000000FA\n";
    return Bytes(t.begin(), t.end());
}

Bytes patchImage()
{
    Bytes image(1024);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7 + 3);
    // The first byte of the pattern is replaced by the 0x4C that plugChip also puts at the start
    // of the EEPROM.
    image[0] = 0x4C, image[1] = 0x05;
    return image;
}

std::shared_ptr<sim::qxaudio::QxAudioChip> plugChip(ManagerRun& run, uint16_t productId = kChipPid)
{
    sim::qxaudio::ChipOptions options;
    options.family = "QX2076x";
    options.string41 = L"NOLU_";
    // The EEPROM starts out as all 0xFF apart from the few header bytes set below, so the patched
    // content cannot already be there.
    options.eeprom = Bytes(8192, 0xFF);
    options.eeprom[0] = 0x4C;
    options.eeprom[1] = EepromSizeBytes2Code(8192);
    options.eeprom[5] = 0x00;
    options.eeprom[6] = 0x01;
    sim::DeviceConfig config = sim::qxaudio::chipConfig("QX2076x", productId);
    // The driver connects by vendor 0x047F and a product ID, so a chip left with another vendor
    // would not be found.
    config.vendorId = 0x047F;
    auto model = run.rig.bus()->create(config);
    auto chip = std::make_shared<sim::qxaudio::QxAudioChip>(*model, options);
    // The responder is attached before the plug, so the chip can answer from the first request on.
    model->setResponder(chip);
    run.rig.bus()->plug(model);
    // Only the normal product ID is in kDevices. Under the corrupt one the device manager has no
    // entry for the chip, so there is nothing to wait for.
    if (productId == kChipPid)
        EXPECT_TRUE(run.rig.waitDevice(kChipPid));
    return chip;
}

TEST(QuorvexThroughManager, ThePatchReachesTheEeprom)
{
    ManagerRun run;
    auto chip = plugChip(run);
    const Bytes image = patchImage();
    ASSERT_EQ(run.update(kChipPid, "fw.ptc", patchFile(image)), 9);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.caller.calls().back(), "Completed");
    const Bytes after = chip->eeprom();
    // Only the 1024 image bytes are compared. The signature record at 0x1F00 lies outside them.
    EXPECT_EQ(Bytes(after.begin(), after.begin() + image.size()), image);
    EXPECT_EQ(QxAudioHidIsDeviceConnected(), 0);
}

TEST(QuorvexThroughManager, AChipOnlyUnderTheCorruptPidIsPatched)
{
    ManagerRun run;
    // With nothing on the bus under 0x0AB1 the driver's first connect fails, and its second, under
    // the Corrupt product ID from kDfuConfig, has to reach the chip.
    auto chip = plugChip(run, 0x0AB9);
    const Bytes image = patchImage();
    ASSERT_EQ(run.update(kChipPid, "fw.ptc", patchFile(image)), 9);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.caller.calls().back(), "Completed");
    const Bytes after = chip->eeprom();
    EXPECT_EQ(Bytes(after.begin(), after.begin() + image.size()), image);
}

TEST(QuorvexThroughManager, ASwitchAtEachPhaseFailsTheUpdateOnce)
{
    struct Row {
        const char* name;
        void (*set)(sim::qxaudio::QxAudioChip&);
        const char* line; // the start of the level-2 line that tells why
        const char* file = "fw.ptc";
        const char* signature = "QX5"; // at 0x1F00 of the patch
    };
    // "fw.sfs.bak" ends in neither known extension, so it is refused as error 30 before any
    // connect. The other rows fail inside EepromPatch, as their prefix tells. Even the silent chip
    // gets that far, because the size of a .ptc patch is computed from the file without asking the
    // device.
    const Row rows[] = {
        {"a file of kind 0", [](sim::qxaudio::QxAudioChip&) {},
         "Patch file validation failed, error 30 (Invalid patch file)", "fw.sfs.bak"},
        {"a patch for another chip", [](sim::qxaudio::QxAudioChip&) {},
         "Unable to update firmware, error 32 (Incompatible patch file (wrong device))", "fw.ptc",
         "ZZ9"},
        {"a lost EEPROM write", [](sim::qxaudio::QxAudioChip& c) { c.setStuckEepromByte(10); },
         "Unable to update firmware, error 35 (Patch verification failed)"},
        {"unplugged during the patch", [](sim::qxaudio::QxAudioChip& c) { c.setUnplugAtReport(c.requests() + 40); },
         "Unable to update firmware, error 24 (Device read error)"},
        {"silent after the connect", [](sim::qxaudio::QxAudioChip& c) { c.setSilent(true); },
         "Unable to update firmware, error 24 (Device read error)"},
    };
    for (const Row& row : rows) {
        ManagerRun run;
        auto chip = plugChip(run);
        // The fault is set once the chip has been listed, so the row that unplugs it counts its 40
        // requests from those already answered by then.
        row.set(*chip);
        ASSERT_EQ(run.update(kChipPid, row.file, patchFile(patchImage(), row.signature)), 9) << row.name;
        EXPECT_TRUE(run.ended) << row.name;
        EXPECT_EQ(run.count("Failed"), 1) << row.name;
        EXPECT_EQ(run.count("Completed"), 0) << row.name;
        // A failed update has to disconnect the library as well, or the next run would find it
        // still holding a device.
        EXPECT_EQ(QxAudioHidIsDeviceConnected(), 0) << row.name;
        // The reported error is the same for every row; only the level-2 line tells the causes
        // apart.
        const auto [errors, why] = run.errorsAndLine(row.line);
        EXPECT_EQ(errors, std::vector<std::string>{"Unable to update device firmware"}) << row.name;
        EXPECT_TRUE(why) << row.name;
    }
}

std::shared_ptr<sim::qxaudio::Zo20805Chip> plugBoard(ManagerRun& run)
{
    sim::qxaudio::Zo20805Options options;
    // The simulated flash is 1 MiB (1 << 20 bytes) in size.
    options.flash = sim::qxaudio::sfsFlashLayout(1u << 20, 1);
    auto model = run.rig.bus()->create(sim::qxaudio::zo20805Config(0x047F, kBoardPid));
    auto board = std::make_shared<sim::qxaudio::Zo20805Chip>(run.rig.bus(), std::move(options));
    model->setResponder(board);
    run.rig.bus()->plug(model);
    EXPECT_TRUE(run.rig.waitDevice(kBoardPid));
    return board;
}

TEST(QuorvexThroughManager, TheSfsImageReachesTheFlash)
{
    ManagerRun run;
    auto board = plugBoard(run);
    const Bytes image = qxtest::smallRivane().bytes();
    ASSERT_EQ(run.update(kBoardPid, "fw.sfs", image), 9);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.caller.calls().back(), "Completed");
    const Bytes after = board->flash();
    EXPECT_EQ(Bytes(after.begin(), after.begin() + image.size()), image);
    // Writing the image needs the protection off, so this checks that it is on again when the
    // update is over.
    EXPECT_TRUE(board->writeProtected());
    EXPECT_EQ(QxAudioHidIsDeviceConnected(), 0);
}

TEST(QuorvexThroughManager, AFlashFaultFailsTheSfsUpdateOnce)
{
    struct Row {
        const char* name;
        void (*set)(sim::qxaudio::Zo20805Chip&);
        const char* line; // the level-2 line that tells why
    };
    // These rows all get past the size computation, which already talks to the board, and fail in
    // the patch call itself. Lost writes and a lost header magic both end as error 51, so the text
    // alone does not tell those two apart.
    const Row rows[] = {
        {"lost writes", [](sim::qxaudio::Zo20805Chip& b) { b.setLostWrites(true); },
         "Unable to update firmware, error 51 (KESTA: SPI memory write failure)"},
        {"erase fault", [](sim::qxaudio::Zo20805Chip& b) { b.setEraseFault(true, false); },
         "Unable to update firmware, error 48 (KESTA: Firmware command returned with error)"},
        {"unplugged at the second erase", [](sim::qxaudio::Zo20805Chip& b) { b.setUnplugAtErase(2); },
         "Unable to update firmware, error 24 (Device read error)"},
        {"a lost header magic", [](sim::qxaudio::Zo20805Chip& b) { b.setStuckMagic(true); },
         "Unable to update firmware, error 51 (KESTA: SPI memory write failure)"},
    };
    for (const Row& row : rows) {
        ManagerRun run;
        auto board = plugBoard(run);
        // The fault is set after plugBoard has seen the board listed and before the update starts.
        row.set(*board);
        ASSERT_EQ(run.update(kBoardPid, "fw.sfs", qxtest::smallRivane().bytes()), 9) << row.name;
        EXPECT_TRUE(run.ended) << row.name;
        EXPECT_EQ(run.count("Failed"), 1) << row.name;
        EXPECT_EQ(run.count("Completed"), 0) << row.name;
        EXPECT_EQ(QxAudioHidIsDeviceConnected(), 0) << row.name;
        const auto [errors, why] = run.errorsAndLine(row.line);
        EXPECT_EQ(errors, std::vector<std::string>{"Unable to update device firmware"}) << row.name;
        EXPECT_TRUE(why) << row.name;
    }
}

} // namespace
