// Download and backup against the simulated DFU device: the reports on the
// wire, the status handling between blocks, and every failure with its text.

#include "hidboot/test_rig.h"
#include "testsupport/run_program.h"

#include <gtest/gtest.h>

namespace hidboot::test {
namespace {

using sim::dfu::DfuSwitches;

Bytes header(std::initializer_list<uint8_t> bytes, size_t length = 64)
{
    Bytes b(bytes);
    b.resize(length, 0);
    return b;
}

TEST(HidBootDownload, ReportsAtLength64)
{
    Rig rig;
    // 120 image bytes before the suffix, of which offset 10 names 100.
    const Bytes content = image(120, 100);
    ASSERT_EQ(rig.upgrade(dfuFile(content)), 0) << rig.lastError();
    const auto sets = rig.sets();
    ASSERT_EQ(sets.size(), 3u);
    for (const auto& s : sets)
        EXPECT_EQ(s.size(), 64u);
    EXPECT_EQ(Bytes(sets[0].begin(), sets[0].begin() + 6), (Bytes{0x01, 0x01, 0x00, 0x00, 0x3A, 0x00}));
    EXPECT_EQ(Bytes(sets[0].begin() + 6, sets[0].end()), Bytes(content.begin(), content.begin() + 58));
    // The remainder last: its length names the image's bytes; the rest of its
    // payload area holds the file's next bytes (here the end of the content and
    // the suffix's start).
    Bytes remainder = header({0x01, 0x01, 0x01, 0x00, 0x2A, 0x00});
    const Bytes file = dfuFile(content);
    std::copy(file.begin() + 58, file.begin() + 116, remainder.begin() + 6);
    EXPECT_EQ(sets[1], remainder);
    EXPECT_EQ(sets[2], header({0x01, 0x01, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(rig.dfu->downloaded(), Bytes(content.begin(), content.begin() + 100));
}

TEST(HidBootDownload, RemainderBlockAndClosingBlock)
{
    Rig rig;
    const Bytes content = image(120);
    ASSERT_EQ(rig.upgrade(dfuFile(content)), 0) << rig.lastError();
    const auto sets = rig.sets();
    ASSERT_EQ(sets.size(), 4u);
    // Four image bytes, then the suffix that follows them in the file.
    Bytes last = header({0x01, 0x01, 0x02, 0x00, 0x04, 0x00});
    const Bytes file = dfuFile(content);
    std::copy(file.begin() + 116, file.end(), last.begin() + 6);
    EXPECT_EQ(sets[2], last);
    EXPECT_EQ(sets[3], header({0x01, 0x01, 0x03, 0x00, 0x00, 0x00}));
    EXPECT_EQ(rig.dfu->downloaded(), content);
}

TEST(HidBootDownload, CorruptFirmwareIsClearedFirst)
{
    DfuSwitches sw;
    sw.errFirmwareAtStart = true;
    Rig rig(sw);
    ASSERT_EQ(rig.upgrade(dfuFile(image(40))), 0) << rig.lastError();
    const auto sets = rig.sets();
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0], (Bytes{0x03, 0x04}));
    EXPECT_EQ(sets[1][0], 0x01);
    EXPECT_EQ(rig.dfu->downloaded(), image(40));
}

TEST(HidBootDownload, BusyDeviceIsWaitedForOnce)
{
    const struct {
        int busyLooks;
        int code;
        std::string text;
    } cases[] = {{1, 0, ""}, {2, -8, "Upgrade failed (DFU status code = 0)"}};
    for (const auto& c : cases) {
        DfuSwitches sw;
        sw.busyLooks = c.busyLooks;
        sw.pollTimeoutMs = 25;
        Rig rig(sw);
        EXPECT_EQ(rig.upgrade(dfuFile(image(40))), c.code) << c.busyLooks;
        if (c.code) {
            EXPECT_EQ(rig.lastError(), c.text);
        }
        // Asking before bwPollTimeout has passed would have stalled the device.
        EXPECT_NE(rig.dfu->status(), sim::dfu::errSTALLEDPKT);
    }
}

TEST(HidBootDownload, FinalLookComesAfterTheLastPollTimeout)
{
    DfuSwitches sw;
    sw.pollTimeoutMs = 300;
    Rig rig(sw);
    ASSERT_EQ(rig.upgrade(dfuFile(image(40))), 0) << rig.lastError();
    const auto looks = rig.dfu->looks();
    ASSERT_GE(looks.size(), 2u);
    // The host's status requests are timed as they are made: between the look
    // before the closing block and the final one lies only the wait.
    std::vector<sim::dfu::DfuLook> gets;
    for (const auto& l : looks)
        if (l.kind == 'G')
            gets.push_back(l);
    ASSERT_GE(gets.size(), 2u);
    EXPECT_EQ(gets.back().at - gets[gets.size() - 2].at, std::chrono::milliseconds(300));
}

// A status read that fails within the poll timeout is read again after a
// pause of 1 ms, not at once: the device's looks lie 1 ms apart on the clock.
TEST(HidBootDownload, AFailedStatusReadIsRetriedAfterOneMillisecond)
{
    DfuSwitches sw;
    sw.pollTimeoutMs = 25;
    sw.failGetAt = 2; // the look after block 0
    Rig rig(sw);
    ASSERT_EQ(rig.upgrade(dfuFile(image(40))), 0) << rig.lastError();
    std::vector<sim::dfu::DfuLook> gets;
    for (const auto& l : rig.dfu->looks())
        if (l.kind == 'G')
            gets.push_back(l);
    ASSERT_GE(gets.size(), 3u);
    EXPECT_EQ(gets[2].at - gets[1].at, std::chrono::milliseconds(1));
    EXPECT_EQ(rig.dfu->downloaded(), image(40));
}

TEST(HidBootDownload, StateAfterManifestation)
{
    const struct {
        const char* name;
        uint8_t stateAfter;
        bool slow;
        bool tolerant;
        int code;
    } cases[] = {
        {"appIDLE", sim::dfu::appIDLE, false, true, 0},
        {"dfuIDLE", sim::dfu::dfuIDLE, false, true, 0},
        {"dfuDNLOAD-IDLE", sim::dfu::dfuDNLOAD_IDLE, false, true, 0},
        {"dfuMANIFEST", sim::dfu::dfuIDLE, true, true, -8},
        {"dfuMANIFEST-WAIT-RESET", sim::dfu::dfuIDLE, false, false, -8},
    };
    for (const auto& c : cases) {
        DfuSwitches sw;
        sw.stateAfterManifest = c.stateAfter;
        sw.slowManifest = c.slow;
        sw.manifestationTolerant = c.tolerant;
        Rig rig(sw);
        EXPECT_EQ(rig.upgrade(dfuFile(image(40))), c.code) << c.name;
        if (c.code) {
            EXPECT_EQ(rig.lastError(), "Upgrade failed (DFU status code = 0)") << c.name;
        }
    }
}

struct FailureCase {
    const char* name;
    DfuSwitches sw;
    std::function<Bytes()> file;
    int code;
    std::string text;
    bool nothingSent = false;
};

DfuSwitches with(std::function<void(DfuSwitches&)> set)
{
    DfuSwitches sw;
    set(sw);
    return sw;
}

TEST(HidBootDownload, Failures)
{
    auto good = [] { return dfuFile(image(100)); };
    const std::vector<FailureCase> cases = {
        {"15 bytes", {}, [] { return Bytes(15, 0x11); }, -5, "File too short", true},
        {"bcdDFU 0x011A", {}, [] { return dfuFile(image(100), {.bcdDFU = 0x011A}); }, -5, "File suffix is invalid", true},
        {"bLength over the size", {}, [] { return dfuFile(image(100), {.bLength = 129}); }, -5, "File suffix is invalid", true},
        {"bLength under 16", {}, [] { return dfuFile(image(100), {.bLength = 15}); }, -5, "File suffix is invalid", true},
        {"signature", {}, [] { auto f = dfuFile(image(100)); f[f.size() - 7] = 'X'; return f; }, -5, "File suffix is invalid", true},
        {"image length 0", {}, [] { return dfuFile(image(100, 0)); }, -5, "File format is invalid", true},
        {"image length past the image", {}, [] { return dfuFile(image(100, 101)); }, -5, "File format is invalid", true},
        {"status unreadable", with([](auto& s) { s.failGetAt = 1; }), good, -12,
         "Failed to get feature information (GetStatus)", true},
        {"block not written", with([](auto& s) { s.failSetAt = 1; }), good, -12, "Failed to write to device"},
        {"closing block not written", with([](auto& s) { s.failSetAt = 3; }), good, -12,
         "Write to device failed attempting to complete upgrade"},
        {"errFIRMWARE during the download", with([](auto& s) { s.statusAtBlock = std::pair<int, uint8_t>{0, 10}; }),
         good, -16, "Device firmware is corrupt"},
        {"clear status fails", with([](auto& s) { s.errFirmwareAtStart = true; s.failClear = true; }), good, -15,
         "Failed to clear device status"},
        {"errWRITE", with([](auto& s) { s.statusAtBlock = std::pair<int, uint8_t>{1, 3}; }), good, -8,
         "Upgrade failed (DFU status code = 3)"},
        {"device unplugged", with([](auto& s) { s.unplugAtBlock = 0; }), good, -12,
         "Failed to get feature information (GetStatus)"},
    };
    for (const auto& c : cases) {
        Rig rig(c.sw);
        EXPECT_EQ(rig.upgrade(c.file()), c.code) << c.name;
        EXPECT_EQ(rig.lastError(), c.text) << c.name;
        if (c.nothingSent) {
            EXPECT_TRUE(rig.sets().empty()) << c.name;
        }
    }
}

TEST(HidBootDownload, MissingFileNamesThePath)
{
    Rig rig;
    ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0);
    const std::string path = (rig.dir / "absent.dfu").string();
    ASSERT_EQ(rig.engine->Upgrade(path.c_str()), 0);
    EXPECT_EQ(rig.finish(), -3);
    EXPECT_EQ(rig.lastError(), "Failed to open file \"" + path + "\"");
}

TEST(HidBootDownload, AnyChangedByteButTheCrcFailsTheCheck)
{
    const Bytes file = dfuFile(image(20), {.vid = 0xBEEF, .pid = 0xCAFE});
    {
        Rig rig;
        ASSERT_EQ(rig.upgrade(file), 0) << "any vendor and product id: " << rig.lastError();
    }
    for (size_t i = 0; i + 4 < file.size(); ++i) {
        Bytes changed = file;
        changed[i] ^= 0x01;
        Rig rig;
        const int code = rig.upgrade(changed);
        // Suffix fields that are checked fail as an invalid suffix first.
        const bool checkedField = i >= file.size() - 10 && i != file.size() - 5;
        EXPECT_EQ(code, checkedField ? -5 : -6) << "byte " << i;
    }
}

TEST(HidBootBackup, ImageThenSuffixThatDfuSuffixAccepts)
{
    const Bytes deviceImage = image(130);
    Rig rig({}, deviceImage);
    ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0);
    const auto path = rig.dir / "backup.dfu";
    ASSERT_EQ(rig.engine->Backup(path.c_str()), 0);
    EXPECT_EQ(rig.finish(), 0) << rig.lastError();
    const Bytes file = readBytes(path);
    ASSERT_EQ(file.size(), 130u + 16u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 130), deviceImage);
    EXPECT_EQ(Bytes(file.begin() + 130, file.begin() + 142),
              (Bytes{0x01, 0x00, 0xFE, 0xFF, 0x12, 0x0A, 0x00, 0x01, 0x55, 0x46, 0x44, 0x10}));
    const uint32_t crc = fileCrc(Bytes(file.begin(), file.end() - 4));
    EXPECT_EQ(Bytes(file.end() - 4, file.end()), (Bytes{uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)}));
    // What the library writes, it reads back.
    rig.model->clearWrites();
    ASSERT_EQ(rig.engine->Upgrade(path.c_str()), 0);
    EXPECT_EQ(rig.finish(), 0) << rig.lastError();
    if (std::string(KRV_DFU_SUFFIX).empty() || KRV_DFU_SUFFIX[0] != '/')
        GTEST_SKIP() << "dfu-suffix (Debian package dfu-util) is not installed";
    EXPECT_EQ(krvtest::runProgram({KRV_DFU_SUFFIX, "-c", path.string()}), 0);
}

TEST(HidBootBackup, LongLastBlockIsWrittenWhole)
{
    // Offset 10 names 100 bytes; the device answers in full blocks of 58.
    Rig rig({}, image(130, 100));
    ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0);
    ASSERT_EQ(rig.engine->Backup((rig.dir / "b.dfu").c_str()), 0);
    EXPECT_EQ(rig.finish(), 0) << rig.lastError();
    const Bytes file = readBytes(rig.dir / "b.dfu");
    ASSERT_EQ(file.size(), 116u + 16u);
    const Bytes deviceImage = image(130, 100);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 116), Bytes(deviceImage.begin(), deviceImage.begin() + 116));
}

TEST(HidBootBackup, Failures)
{
    const struct {
        const char* name;
        DfuSwitches sw;
        Bytes deviceImage;
        std::string path; // relative to the scratch folder unless absolute
        int code;
        std::string text;
    } cases[] = {
        {"length 0", {}, image(100, 0), "b.dfu", -20, "Device reports DFU length of zero"},
        {"read fails", with([](auto& s) { s.failGetAt = 1; }), image(100), "b.dfu", -12,
         "Failed to get feature information (HidReportIdBackup)"},
        {"later read fails", with([](auto& s) { s.failGetAt = 2; }), image(100), "b.dfu", -12,
         "Failed to get feature information (HidReportIdBackup)"},
        {"over-long block", with([](auto& s) { s.overlongUploadBlock = true; }), image(100), "b.dfu", -12,
         "Upload block announces 59 bytes, more than the 58 a block holds"},
        {"device ends early", {}, image(116, 1000), "b.dfu", -12, "Upload ended after 116 of 1000 bytes"},
        {"short write", {}, image(100), "/dev/full", -4, "Failed to write to file"},
    };
    for (const auto& c : cases) {
        Rig rig(c.sw, c.deviceImage);
        ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0);
        const std::string path = c.path[0] == '/' ? c.path : (rig.dir / c.path).string();
        ASSERT_EQ(rig.engine->Backup(path.c_str()), 0);
        EXPECT_EQ(rig.finish(), c.code) << c.name;
        EXPECT_EQ(rig.lastError(), c.text) << c.name;
    }
    Rig rig;
    ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0);
    const std::string path = (rig.dir / "no-such-folder" / "b.dfu").string();
    ASSERT_EQ(rig.engine->Backup(path.c_str()), 0);
    EXPECT_EQ(rig.finish(), -3);
    EXPECT_EQ(rig.lastError(), "Failed to open file \"" + path + "\". File must be writable.");
}

} // namespace
} // namespace hidboot::test

namespace hidboot::test {
namespace {

// Devices whose only feature report is too short for the transfer: a backup
// is refused before its worker starts, a download finds no room for a payload.
// A backup needs the header and a first block that holds the image length.
TEST(HidBootShortReports, RefusedWithoutReadingPastTheReport)
{
    const struct {
        uint16_t length; // report id included
        bool downloadFails;
    } cases[] = {{2, true}, {3, true}, {6, true}, {7, false}, {19, false}};
    for (const auto& c : cases) {
        sim::dfu::DfuSwitches sw;
        sw.featureLength = c.length;
        sw.dataReportOnly = true;
        Rig rig(sw, image(100));
        ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0) << c.length;
        EXPECT_EQ(rig.engine->Backup((rig.dir / "b.dfu").c_str()), -12) << c.length;
        EXPECT_EQ(rig.lastError(), "Feature report length is invalid (" + std::to_string(c.length) + ")");
        if (!c.downloadFails)
            continue;
        writeBytes(rig.dir / "fw.dfu", dfuFile(image(40)));
        ASSERT_EQ(rig.engine->Upgrade((rig.dir / "fw.dfu").c_str()), 0) << c.length;
        EXPECT_EQ(rig.finish(), -5) << c.length;
        EXPECT_EQ(rig.lastError(), "File format is invalid, no payload found") << c.length;
    }
    // The shortest report a backup takes: 14 payload bytes a block.
    sim::dfu::DfuSwitches sw;
    sw.featureLength = 20;
    sw.dataReportOnly = true;
    Rig rig(sw, image(30));
    ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0);
    ASSERT_EQ(rig.engine->Backup((rig.dir / "b.dfu").c_str()), 0);
    EXPECT_EQ(rig.finish(), 0) << rig.lastError();
    const Bytes file = readBytes(rig.dir / "b.dfu");
    ASSERT_EQ(file.size(), 30u + 16u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 30), image(30));
}

// A block shorter than a block holds ends the upload; the device then starts
// over from offset 0. A device that claims more than it sent fails the backup
// at that block, and the file holds each byte it sent once.
TEST(HidBootBackup, ShortBlockEndsTheUpload)
{
    const struct {
        Bytes deviceImage;
        std::string text;
        size_t uploads; // upload blocks asked for
    } cases[] = {
        {image(14, 140000), "Upload ended after 14 of 140000 bytes", 1},
        {image(100, 1000), "Upload ended after 100 of 1000 bytes", 2},
        {image(116, 0x7FFFFFFF), "Upload ended after 116 of 2147483647 bytes", 3}, // the last block is empty
    };
    for (const auto& c : cases) {
        Rig rig({}, c.deviceImage);
        ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0);
        ASSERT_EQ(rig.engine->Backup((rig.dir / "b.dfu").c_str()), 0);
        EXPECT_EQ(rig.finish(), -12) << c.text;
        EXPECT_EQ(rig.lastError(), c.text);
        size_t uploads = 0;
        for (const auto& look : rig.dfu->looks())
            uploads += look.kind == 'G' && look.reportId == 1;
        EXPECT_EQ(uploads, c.uploads) << c.text;
        EXPECT_EQ(readBytes(rig.dir / "b.dfu"), c.deviceImage);
    }
}

TEST(HidBootDownload, ReportLengths)
{
    for (uint16_t length : {8, 64, 1024}) {
        sim::dfu::DfuSwitches sw;
        sw.featureLength = length;
        Rig rig(sw);
        const Bytes content = image(5000);
        ASSERT_EQ(rig.upgrade(dfuFile(content)), 0) << length << ": " << rig.lastError();
        EXPECT_EQ(rig.dfu->downloaded(), content) << length;
        const auto sets = rig.sets();
        EXPECT_EQ(sets.size(), (5000 + length - 7) / (length - 6) + 1) << length;
        // A second download starts again at block 0 and replaces the image.
        writeBytes(rig.dir / "second.dfu", dfuFile(image(700)));
        ASSERT_EQ(rig.engine->Upgrade((rig.dir / "second.dfu").c_str()), 0);
        EXPECT_EQ(rig.finish(), 0) << length << ": " << rig.lastError();
        EXPECT_EQ(rig.dfu->downloaded(), image(700)) << length;
    }
}

} // namespace
} // namespace hidboot::test
