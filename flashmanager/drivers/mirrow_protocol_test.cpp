// The Mirrow bootloader's record file, reply framing and checksum.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flashmanager/drivers/mirrow_protocol.h"
#include "testsupport/run_program.h"
#include "testsupport/temp_dir.h"

namespace {

using flashmanager::drivers::calculate_crc;
using flashmanager::drivers::Firmware;
using flashmanager::drivers::remove_escapes;
using Bytes = std::vector<uint8_t>;

TEST(MirrowCrc, CheckValueMatchesSrecCatXmodem)
{
    const std::string digits = "123456789";
    // 0x31C3 is the published check value of CRC-16/XMODEM for these nine ASCII digits, so a wrong
    // polynomial, initial value or bit order shows here without any outside tool.
    EXPECT_EQ(calculate_crc(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0x31C3);

    // srec_cat appends the CRC big-endian after the data.
    krvtest::TempDir dir;
    const auto in = dir / "in.bin";
    const auto out = dir / "out.bin";
    krvtest::writeFile(in, digits);
    // The 9 is the offset at which srec_cat places the CRC, straight after the nine digits, so the
    // output is 9 + 2 = 11 bytes. The tool has to be installed on the test host. The size is
    // asserted before bytes 9 and 10 are indexed.
    ASSERT_EQ(krvtest::runProgram({"srec_cat", in.string(), "-binary", "-crc16-b-e", "9", "-xmodem", "-o",
                                   out.string(), "-binary"}),
              0);
    const std::string written = krvtest::readFile(out);
    ASSERT_EQ(written.size(), 11u);
    EXPECT_EQ(static_cast<uint8_t>(written[9]), 0x31);
    EXPECT_EQ(static_cast<uint8_t>(written[10]), 0xC3);
}

TEST(MirrowReply, StatusIsTakenOnlyWhenTheCrcChecks)
{
    // CRC-16/XMODEM of 00 00 is 0x0000, of 00 11 0x0210, of 00 10 0x1231, of
    // 00 00 07 0x70E7. The CRC is the two bytes after what it covers, the
    // last two, however long the reply.
    struct Row {
        const char* name;
        Bytes payload;
        uint8_t status;
    };
    // Payloads are raw, framing included. In the third row 10 10 unescapes to 10, leaving 00 11 10
    // 02: status 0x11 and CRC 0x0210, low byte first. In the fourth the lone 10 swallows the 02 as
    // data, only 00 11 02 is left, and the answer is 0x12.
    const Row rows[] = {
        {"accepted", {0x01, 0x00, 0x00, 0x00, 0x00, 0x04}, 0x00},
        {"status altered, old CRC", {0x01, 0x00, 0x02, 0x00, 0x00, 0x04}, 0x12},
        {"device's own 0x11, escaped CRC byte", {0x01, 0x00, 0x11, 0x10, 0x10, 0x02, 0x04}, 0x11},
        {"CRC byte left unescaped", {0x01, 0x00, 0x11, 0x10, 0x02, 0x04}, 0x12},
        {"escaped status and CRC", {0x01, 0x00, 0x10, 0x10, 0x31, 0x12, 0x04}, 0x10},
        {"a byte more before the CRC", {0x01, 0x00, 0x00, 0x07, 0xE7, 0x70, 0x04}, 0x00},
        {"too short to carry a CRC", {0x01, 0x00, 0x00, 0x04}, 0x12},
        {"empty", {}, 0x12},
    };
    for (const Row& row : rows)
        EXPECT_EQ(flashmanager::drivers::checkRecordReply(row.payload), row.status) << row.name;
}

TEST(MirrowReply, RemoveEscapesDropsFramingAndKeepsEscapedBytes)
{
    // The leading 01 is dropped, the three escaped pairs give 01, 04 and 10, 07 passes as it is,
    // and the bare 04 ends the reply so that 09 is never taken.
    EXPECT_EQ(remove_escapes({0x01, 0x10, 0x01, 0x10, 0x04, 0x10, 0x10, 0x07, 0x04, 0x09}),
              (Bytes{0x01, 0x04, 0x10, 0x07}));
    // An escape with no byte after it yields nothing.
    EXPECT_EQ(remove_escapes({0x10}), Bytes{});
    EXPECT_EQ(remove_escapes(Bytes(3000, 0x55)).size(), 1024u);
}

std::vector<Bytes> records(Firmware& firmware)
{
    std::vector<Bytes> out;
    Bytes record;
    // A length of 0 ends the loop. The same vector is refilled on each call, so each record is
    // copied out before the next one is read.
    while (firmware.GetNextRecord(record))
        out.push_back(record);
    return out;
}

TEST(MirrowFirmware, RecordsAreHandedOutAsTheyStand)
{
    struct Row {
        const char* name;
        Bytes file;
        std::vector<Bytes> records;
    };
    // Reading stops at the first byte that should start a record but is not 0x01, so a good record
    // behind a stray 0xFF is not handed out. Such a file still counts as open, as does one whose
    // last record lacks its 0x04.
    const Row rows[] = {
        {"two records", {0x01, 0x0A, 0x04, 0x01, 0x0B, 0x0C, 0x04}, {{0x01, 0x0A, 0x04}, {0x01, 0x0B, 0x0C, 0x04}}},
        {"first byte not 0x01", {0x02, 0x01, 0x0A, 0x04}, {}},
        {"stray byte between records", {0x01, 0x0A, 0x04, 0xFF, 0x01, 0x0B, 0x04}, {{0x01, 0x0A, 0x04}}},
        {"escaped end kept", {0x01, 0x10, 0x04, 0x0A, 0x04}, {{0x01, 0x10, 0x04, 0x0A, 0x04}}},
        {"cut short by the end", {0x01, 0x0A, 0x0B}, {{0x01, 0x0A, 0x0B}}},
        {"empty", {}, {}},
    };
    for (const Row& row : rows) {
        Firmware firmware = Firmware::fromBytes(row.file);
        ASSERT_TRUE(firmware.IsOpen()) << row.name;
        EXPECT_EQ(records(firmware), row.records) << row.name;
    }
}

TEST(MirrowFirmware, OversizedRecordOrTrailingEscapeRefusesTheWholeFile)
{
    Bytes longest(1024, 0x55);
    longest.front() = 0x01;
    longest.back() = 0x04;
    EXPECT_TRUE(Firmware::fromBytes(longest).IsOpen());
    Bytes tooLong = longest;
    // Inserted behind the start byte, the extra byte keeps the framing valid and makes the record
    // 1025 bytes long, one over the limit.
    tooLong.insert(tooLong.begin() + 1, 0x55);
    EXPECT_FALSE(Firmware::fromBytes(tooLong).IsOpen());
    // The bad record comes second, which shows that the whole file is checked before the first
    // record can be handed out.
    Bytes afterGood = {0x01, 0x0A, 0x04};
    afterGood.insert(afterGood.end(), tooLong.begin(), tooLong.end());
    Firmware refused = Firmware::fromBytes(afterGood);
    EXPECT_FALSE(refused.IsOpen());
    EXPECT_TRUE(records(refused).empty()); // nothing of it is sent
    EXPECT_FALSE(Firmware::fromBytes({0x01, 0x0A, 0x10}).IsOpen());

    krvtest::TempDir dir;
    krvtest::writeFile(dir / "fw.bin", std::string("\x01\x0A\x04", 3));
    Firmware fromFile((dir / "fw.bin").string());
    EXPECT_TRUE(fromFile.IsOpen());
    EXPECT_EQ(fromFile.GetFileSize(), 3u);
    EXPECT_FALSE(Firmware((dir / "missing.bin").string()).IsOpen());
}

} // namespace
