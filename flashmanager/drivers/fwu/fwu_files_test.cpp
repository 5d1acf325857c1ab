// Checksums, .fwu/.fws files, serving ranges, matching, the log file and
// the stop-watch of the DECT module update.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "flashmanager/drivers/fwu/fwu_checksums.h"
#include "flashmanager/drivers/fwu/fwu_context.h"
#include "flashmanager/drivers/fwu/fwu_files.h"
#include "flashmanager/drivers/fwu/fwu_log.h"
#include "flashmanager/drivers/fwu/fwu_test_files.h"
#include "platform/sysinfo/sysinfo.h"
#include "testsupport/run_program.h"
#include "testsupport/temp_dir.h"

namespace flashmanager::drivers::fwu {
namespace {

using testfiles::Bytes;

using testfiles::FwuLogCapture;

// The customary check input for CRC algorithms, "123456789".
const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Empty input returns the start value, all ones for both sums, and must work with a null pointer.
// The standard CRC-32 of the check input is 0xCBF43926; fwu_crc32 leaves out the final inversion
// and so gives 0x340BC6D9. Table entry 1 is the CRC-16 polynomial itself, 0x1021.
TEST(FwuChecksums, Crc16AndCrc32KnownValues)
{
    EXPECT_EQ(fwu_crc16(nullptr, 0), 0xFFFF);
    EXPECT_EQ(fwu_crc16(kCheck, sizeof kCheck), 0x6EB4);
    EXPECT_EQ(fwuCrc16TableEntry(1), 0x1021);
    EXPECT_EQ(fwuCrc16TableEntry(128), 0x9188);
    EXPECT_EQ(fwu_crc32(kCheck, sizeof kCheck), 0x340BC6D9u);
    EXPECT_EQ(fwu_crc32(nullptr, 0), 0xFFFFFFFFu);
}

// srec_cat's -crc32-l-e writes the standard CRC-32 little-endian after the
// data; ours is its complement.
TEST(FwuChecksums, Crc32IsTheComplementOfSrecCat)
{
    // The comparison needs an external program, so a machine without it skips the test instead of
    // failing.
    if (krvtest::runProgram({"srec_cat", "--version"}) != 0)
        GTEST_SKIP() << "srec_cat (package srecord) is not installed";
    krvtest::TempDir dir;
    Bytes data(1000);
    // 31 is odd, so 256 consecutive values of i produce every byte value once; 1000 bytes cover
    // the whole table.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 31 + 7);
    testfiles::writeFile((dir.path() / "in.bin").string(), data);
    const std::string out = (dir.path() / "out.bin").string();
    // The argument 1000 is the address where the checksum goes, directly behind the data, hence
    // 1004 bytes of output.
    ASSERT_EQ(krvtest::runProgram({"srec_cat", (dir.path() / "in.bin").string(), "-binary", "-crc32-l-e", "1000", "-o", out,
                                   "-binary"}),
              0);
    std::ifstream in(out, std::ios::binary);
    std::vector<char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(all.size(), 1004u);
    // Puts the four bytes together low byte first, independent of the host's byte order.
    uint32_t srec = 0;
    for (int i = 0; i < 4; ++i)
        srec |= uint32_t(uint8_t(all[1000 + i])) << (8 * i);
    EXPECT_EQ(fwu_crc32(data.data(), data.size()), ~srec);
}

// The images all share one address range, so whether a file fits depends on the device id and the
// aux name alone, and the date then decides the result.
class FwuFiles : public ::testing::Test {
protected:
    std::string write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = (dir_.path() / name).string();
        testfiles::writeFile(path, bytes);
        return path;
    }
    static testfiles::ImageSpec image(uint32_t id, uint8_t dateByte, std::vector<std::pair<uint32_t, Bytes>> blocks)
    {
        testfiles::ImageSpec s;
        s.start = 0x1000;
        s.size = 0x8000;
        s.deviceId = id;
        // Five consecutive bytes: 0x20 gives 20 21 22 23 24. Images with different dateByte values
        // can be told apart by linkDate[0].
        for (int i = 0; i < 5; ++i)
            s.linkDate[i] = uint8_t(dateByte + i);
        s.blocks = std::move(blocks);
        return s;
    }
    krvtest::TempDir dir_;
    FwuLogCapture quietLog_; // keeps the log file out of the working folder
};

// Bytes 0..59 stay unchanged, so the sum ReadHeader calculates is still the one the builder
// stored, and only the stored value differs.
TEST_F(FwuFiles, WrongHeaderCrcIsLoggedWithBothValues)
{
    FwuLogCapture log;
    auto bytes = testfiles::buildFwu(image(1, 0x20, {}), image(2, 0x20, {}));
    const uint16_t good = uint16_t(bytes[60] | bytes[61] << 8);
    // Flipping all bits of the low byte is certain to change it, whatever the sum was.
    bytes[60] ^= 0xFF;
    const uint16_t bad = uint16_t(bytes[60] | bytes[61] << 8);
    FwuContext c;
    ASSERT_TRUE(c.Open(write("bad.fwu", bytes)));
    EXPECT_FALSE(c.ReadHeader());
    char expected[128];
    std::snprintf(expected, sizeof expected, "error fwu header CRC found=0x%x  calculated=0x%x\n", bad, good);
    EXPECT_TRUE(log.has(expected)) << expected;

    // 40 bytes are fewer than the 64 of a header, which has its own message and is not reported as
    // a CRC error.
    FwuContext shortFile;
    ASSERT_TRUE(shortFile.Open(write("short.fwu", Bytes(40, 'F'))));
    EXPECT_FALSE(shortFile.ReadHeader());
    EXPECT_TRUE(log.has("error NO fwu header found\n"));
}

TEST_F(FwuFiles, BlocksStepOverTheirFillerAndRangesServeAcrossGaps)
{
    // Lengths 5 (filler 4 + 1) and 8 (filler 4); a gap between 0x1005 and 0x1100.
    const Bytes a = {1, 2, 3, 4, 5};
    const Bytes b = {10, 11, 12, 13, 14, 15, 16, 17};
    FwuContext c;
    // The lo blocks come first in the file and the hi blocks follow directly, so a wrong step over
    // any filler would shift all later offsets.
    ASSERT_TRUE(c.Open(write("img.fwu", testfiles::buildFwu(image(1, 0x20, {{0x1000, a}, {0x1100, b}}), image(2, 0x20, {{0x5000, a}})))));
    // No ReadHeader() call comes before this one; LoadBlocks() has to work on a freshly opened
    // file.
    c.LoadBlocks();
    ASSERT_EQ(c.loBlocks.size(), 2u);
    ASSERT_EQ(c.hiBlocks.size(), 1u);
    // The 64-byte header and the block's 8-byte head come first. Its 5 data bytes and 5 filler
    // bytes end at 82, and the next head puts the second block's data at 90. Then 8 data and 4
    // filler bytes end at 102, so the hi data starts at 110.
    EXPECT_EQ(c.loBlocks[0].dataOffset, 72u);
    EXPECT_EQ(c.loBlocks[1].dataOffset, 72u + 5 + 5 + 8); // 64 + 8 + 5 + (4 + 1) + 8
    EXPECT_EQ(c.hiBlocks[0].dataOffset, 72u + 5 + 5 + 8 + 8 + 4 + 8);

    // The returned offset counts block bytes only, not the address gap: 0x1106 is 5 bytes of the
    // first block plus 6 of the second, so 11. One call serves from one block at most, which is
    // why 100 bytes asked at 0x1000 yield 5. Past the end the offset is the total, 5 + 8 = 13,
    // with address and length set to 0.
    struct Case {
        uint32_t address, length;
        uint32_t servedAddress, servedLength, offset;
        Bytes data;
    } cases[] = {
        {0x1000, 100, 0x1000, 5, 0, {1, 2, 3, 4, 5}},
        {0x1002, 2, 0x1002, 2, 2, {3, 4}},
        {0x1050, 3, 0x1100, 3, 5, {10, 11, 12}},  // between blocks: the next block's start
        {0x1106, 10, 0x1106, 2, 11, {16, 17}},
        {0x2000, 4, 0, 0, 13, {}},                // past the last block
    };
    for (const auto& k : cases) {
        // ReadRange changes both, so it gets copies and the failure messages can still print the
        // address that was asked for.
        uint32_t address = k.address, length = k.length;
        uint8_t buffer[128];
        const uint32_t offset = c.ReadRange(c.loBlocks, address, buffer, length);
        EXPECT_EQ(address, k.servedAddress) << std::hex << k.address;
        EXPECT_EQ(length, k.servedLength) << std::hex << k.address;
        EXPECT_EQ(offset, k.offset) << std::hex << k.address;
        EXPECT_EQ(Bytes(buffer, buffer + length), k.data) << std::hex << k.address;
    }
}

// One bad block must discard everything, including the intact first lo block, so that no partly
// loaded image can be served.
TEST_F(FwuFiles, BlockRunningPastTheEndEmptiesBothLists)
{
    auto bytes = testfiles::buildFwu(image(1, 0x20, {{0x1000, Bytes(16, 1)}, {0x1100, Bytes(16, 2)}}), image(2, 0x20, {}));
    // The second block claims 0x7FFFFFF0 bytes.
    bytes[64 + 8 + 16 + 4 + 4] = 0xF0;
    // The second head starts at 64 + 8 + 16 + 4 = 92 and its length field at 96. Setting the
    // lowest and highest byte of the little-endian 16 makes it 0x7F0000F0, far beyond the file's
    // end.
    bytes[64 + 8 + 16 + 4 + 4 + 3] = 0x7F;
    bytes.resize(bytes.size() - 4);
    FwuContext c;
    ASSERT_TRUE(c.Open(write("trunc.fwu", bytes)));
    c.LoadBlocks();
    EXPECT_TRUE(c.loBlocks.empty());
    EXPECT_TRUE(c.hiBlocks.empty());
}

// Ids 8 and 9 make `other` a file that is passed over, while `both` fits with either half. In the
// aux file only lo has id 7, so its date byte 0x40 shows which image was taken.
TEST_F(FwuFiles, MatchingPicksHiOverLoAndHonoursAuxNamesAndDates)
{
    FwuLogCapture log;
    const std::string both = write("both.fwu", testfiles::buildFwu(image(7, 0x20, {{0x1000, {1}}}), image(7, 0x30, {{0x1000, {2}}})));
    const std::string other = write("other.fwu", testfiles::buildFwu(image(8, 0x20, {}), image(9, 0x20, {})));
    const std::string aux = write("fw_ABC_x.fwu", testfiles::buildFwu(image(7, 0x40, {}), image(6, 0x20, {})));

    FwuContext c;
    c.deviceId = 7;
    c.rangeStart = 0x1000;
    c.rangeSize = 0x8000;
    FwuImageDescriptor d;
    // The context's LinkDate is still all zero and differs from the file's, hence pending.
    EXPECT_EQ(matchFwuFile({other, both}, c, false, d), kMatchPending);
    EXPECT_EQ(d.linkDate[0], 0x30); // hi
    EXPECT_TRUE(c.isOpen());
    EXPECT_EQ(c.path, both);

    std::memcpy(c.linkDate, d.linkDate, 5);
    FwuContext same;
    same.deviceId = 7;
    same.rangeStart = 0x1000;
    same.rangeSize = 0x8000;
    std::memcpy(same.linkDate, d.linkDate, 5);
    // The same context is matched twice: equal dates mean up to date, and only the forced flag
    // turns that into pending.
    EXPECT_EQ(matchFwuFile({both}, same, false, d), kMatchUpToDate);
    EXPECT_EQ(matchFwuFile({both}, same, true, d), kMatchPending);

    FwuContext withAux;
    withAux.deviceId = 7;
    withAux.rangeStart = 0x1000;
    withAux.rangeSize = 0x8000;
    // Byte 2 is the name length and the characters start at byte 3. `both` comes first and fits by
    // id and range, but its path lacks "ABC", so the search must go on to the second file.
    withAux.aux.bytes[2] = 3;
    std::memcpy(withAux.aux.bytes + 3, "ABC", 3);
    EXPECT_EQ(matchFwuFile({both, aux}, withAux, false, d), kMatchPending);
    EXPECT_EQ(withAux.path, aux);
    EXPECT_EQ(d.linkDate[0], 0x40);

    // The context still has a file open from the first match; a file that cannot be opened is
    // logged and passed over.
    EXPECT_EQ(matchFwuFile({(dir_.path() / "missing.fwu").string()}, c, false, d), kMatchNoFile);
    EXPECT_TRUE(log.has("Cannot open \"" + (dir_.path() / "missing.fwu").string() + "\"\n"));
}

// Identifier and number select the file, and only then does the date matter: equal means up to
// date with nothing to send, different means pending with the whole file as total.
TEST_F(FwuFiles, FwsMatchByIdentifierNumberAndDate)
{
    FwuLogCapture log;
    testfiles::FwsSpec spec;
    for (int i = 0; i < 16; ++i)
        spec.identifier[i] = uint8_t(0x10 + i);
    spec.number = 0;
    spec.name = "base";
    const Bytes bytes = testfiles::buildFws(spec);
    const std::string path = write("img.fws", bytes);

    FwuContext c;
    std::memcpy(c.fwsId, spec.identifier, 16);
    // 0xE8, 0x07 is 2024 with the low byte first; the log line below prints the same date as
    // 20240102 03:04.
    const uint8_t equalDate[6] = {0xE8, 0x07, 1, 2, 3, 4};
    EXPECT_EQ(matchFwsFile({path}, c, equalDate), kMatchUpToDate);
    EXPECT_EQ(c.total, 0u);
    // The first three groups of the identifier are little-endian numbers, so bytes 10 11 12 13
    // print as 13121110, while the last eight bytes print in stored order.
    EXPECT_TRUE(log.has(path + ": {13121110-1514-1716-1819-1A1B1C1D1E1F} #0 base 20240102 03:04\n"));

    const uint8_t olderDate[6] = {0xE7, 0x07, 1, 2, 3, 4};
    FwuContext d;
    std::memcpy(d.fwsId, spec.identifier, 16);
    EXPECT_EQ(matchFwsFile({path}, d, olderDate), kMatchPending);
    EXPECT_EQ(d.total, bytes.size());

    FwuContext wrongNumber;
    std::memcpy(wrongNumber.fwsId, spec.identifier, 16);
    // The identifier is equal but the file carries number 0, so it must not match, whatever its
    // date.
    wrongNumber.fwsNumber = 1;
    EXPECT_EQ(matchFwsFile({path}, wrongNumber, olderDate), kMatchNoFile);

    // A record length below 4 ends the scan: no identifier seen.
    Bytes stuck = bytes;
    // The scan reads offset 8 as the length of the record after the first. With 2 there it stops
    // before identifier, name and date, and the file is not valid.
    stuck[8] = 2;
    stuck[9] = 0;
    FwuContext e;
    std::memcpy(e.fwsId, spec.identifier, 16);
    EXPECT_EQ(matchFwsFile({write("stuck.fws", stuck)}, e, olderDate), kMatchNoFile);
}

// At verbosity 0 levels up to 5 pass and level 6 is dropped. Each block has its own capture, so
// the opening lines and the line count start afresh.
TEST(FwuLog, LevelsOpeningLinesAndCuts)
{
    {
        FwuLogCapture log(0);
        fwuapi_log(6, 10, "hidden\n");
        fwuapi_log(5, 13, "shown\n");
        fwuLogText(5, 1, std::string(5000, 'x'));
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0].text, "shown\n");
        EXPECT_EQ(log.lines[1].text.size(), kFwuLogLineLimit);
        const std::string file = log.fileText();
        // rfind with position 0 matches only at the very start of the text, so nothing may precede
        // the opening lines.
        EXPECT_EQ(file.rfind("\r\n==============================================\r\n", 0), 0u);
        EXPECT_NE(file.find(" fwuAPI 4.20.6.2 (vl=0)\r\n\r\n"), std::string::npos);
        EXPECT_NE(file.find(": 5 13 shown\n"), std::string::npos);
        EXPECT_EQ(file.find("hidden"), std::string::npos);
    }
    {
        // A name from a file or a device keeps the line one line; the text's own end stays.
        FwuLogCapture log(0);
        fwuapi_log(3, 13, "Cannot open \"%s\"\n", "a\nid > /tmp/x #\r\x1b");
        fwuLogText(5, 13, "Name=\x01\t");
        ASSERT_EQ(log.lines.size(), 2u);
        // Only the line end at the very end of the text survives; the one inside the name becomes
        // a backslash and an n. The second text has no line end, and none is added.
        EXPECT_EQ(log.lines[0].text, "Cannot open \"a\\nid > /tmp/x #\\r\\x1b\"\n");
        EXPECT_EQ(log.lines[1].text, "Name=\\x01\\t");
        EXPECT_NE(log.fileText().find(": 3 13 Cannot open \"a\\nid > /tmp/x #\\r\\x1b\"\n"), std::string::npos);
    }
    {
        // A log that cannot be opened drops the line and says so on standard error.
        FwuLogCapture log(0);
        // No folder can be created under /proc, so opening fails with ENOENT even for root.
        setFwuLogPath("/proc/no-such-folder/fwuapi.log");
        testing::internal::CaptureStderr();
        fwuapi_log(5, 13, "dropped\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(" +++ error open logfile ") + std::strerror(ENOENT) + "\n");
    }
    // The log's name leads to Korvane/Logs of the local application data (a
    // folder of the test's own: the log folder is made there).
    const krvtest::TempDir home;
    platform::sysinfo::overrideFoldersForTests(home.path().string(), std::nullopt);
    const std::filesystem::path logPath = defaultFwuLogPath();
    const auto data = platform::sysinfo::localAppDataFolder();
    // The override is lifted before the first assertion that can leave the test, so that a failure
    // does not carry it into later tests. `data` has to be read before that.
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    ASSERT_TRUE(data);
    EXPECT_EQ(logPath.filename(), "fwuapi.log");
    // Compares the folders themselves, not their spelling, because the log path need not be the
    // path the folder was found by.
    EXPECT_TRUE(std::filesystem::equivalent(logPath.parent_path(), *data + "/Korvane/Logs")) << logPath;
}

// Stamps are seconds since the first phase: DFUstart 0, Checking 3, Writing 10, Complete 20. No
// erase stamp exists, so init runs up to Checking, 3, and eras is 0. Verifying was never entered
// either, so w is 0 and ver counts from zero, 20.
TEST(FwuStopWatch, PhasesAndSummary)
{
    FwuLogCapture log(1);
    uint32_t now = 1000;
    setStopWatchClockForTests([&] { return now; });
    dfuStopWatchReset();
    dfuStopWatchEnter(kPhaseDfuStart);
    now = 1003;
    dfuStopWatchEnter(kPhaseChecking);
    dfuStopWatchEnter(kPhaseChecking); // again: nothing
    now = 1010;
    dfuStopWatchEnter(kPhaseWriting);
    now = 1020;
    dfuStopWatchEnd(10);
    // The clock refers to the local `now`, so it must be removed before the test returns. The
    // reset after it leaves the shared watch idle for other tests.
    setStopWatchClockForTests(nullptr);
    dfuStopWatchReset();
    EXPECT_TRUE(log.has("*** dfuStopWatch: start 'Checking',   duration[3-1] = 3 sec\n"));
    EXPECT_TRUE(log.has("*** dfuStopWatch: start 'Writing',   duration[4-3] = 7 sec\n"));
    EXPECT_TRUE(log.has("*** dfuStopWatch: start 'Complete',   duration[8-4] = 10 sec\n"));
    EXPECT_TRUE(log.has("*** DFU durations overall=20 init=3 eras=0 chk=7 w=0, ver=20 flsh=0 val=0 up2d=0 restart=0\n"));
}

} // namespace
} // namespace flashmanager::drivers::fwu
