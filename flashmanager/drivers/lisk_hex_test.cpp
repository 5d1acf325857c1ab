// The Lisk HEX reader and command reports: files made by srec_cat (the flash
// they give equals srec_cat's own binary of the file) and by hand, the header
// rules, the refusals, and the command layouts byte for byte.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "flashmanager/drivers/lisk_dfu_protocol.h"
#include "flashmanager/drivers/lisk_hex.h"

namespace {

using namespace flashmanager::drivers::lisk;
using Bytes = std::vector<uint8_t>;

// Binary mode keeps the CR characters of the CRLF fixture, which a text-mode read on Windows would
// drop.
std::string fixtureText(const std::string& name)
{
    std::ifstream in(std::string(KRV_LISK_TESTDATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The records' bytes from `from`, as far as they are contiguous.
Bytes flashFrom(const HexImage& image, uint32_t from)
{
    // Ordered by address, so the order of the records does not matter; if two records cover one
    // address, the later one wins.
    std::map<uint32_t, uint8_t> flash;
    for (const auto& r : image.records)
        for (size_t i = 0; i < r.length; ++i)
            flash[r.address + static_cast<uint32_t>(i)] = r.data[i];
    Bytes out;
    // The next expected address is `from` plus the bytes taken so far, so the walk stops at the
    // first gap. If nothing lies at `from`, the result is empty and the comparison with the binary
    // fails.
    for (auto it = flash.find(from); it != flash.end() && it->first == from + out.size(); ++it)
        out.push_back(it->second);
    return out;
}

// Checks the reader against an independent conversion of the same file: flash bytes, record count
// and each header field.
TEST(LiskHex, SrecCatFilesGiveTheBinarySrecCatMakesOfThem)
{
    struct Row {
        const char* hex;
        const char* bin;
        uint32_t base;
        size_t records;
    };
    // The first two rows share one binary, since CRLF line ends must change nothing. In the last
    // row the base is the default 0x08040000 plus the record address 0x0100.
    const Row rows[] = {
        {"srec_0801.hex", "srec_0801.bin", 0x08010000, 5},
        {"srec_0801_crlf.hex", "srec_0801.bin", 0x08010000, 5},
        {"srec_260_records.hex", "srec_260_records.bin", 0x08010000, 260},
        {"srec_16bit.hex", "srec_16bit.bin", 0x08040100, 7}, // no type 04: the default base
    };
    for (const Row& row : rows) {
        HexImage image;
        const HexResult result = readHex(fixtureText(row.hex), image);
        ASSERT_TRUE(result.ok) << row.hex << ": " << result.reason;
        const std::string bin = fixtureText(row.bin);
        EXPECT_EQ(flashFrom(image, row.base), Bytes(bin.begin(), bin.end())) << row.hex;
        EXPECT_EQ(image.records.size(), row.records) << row.hex;
        EXPECT_EQ(image.header.magic, 0xCAFEBABEu);
        EXPECT_EQ(image.header.start, row.base) << row.hex;
        // The length counts only record bytes, so this also requires that the binary holds no
        // filler for gaps.
        EXPECT_EQ(image.header.length, bin.size()) << row.hex;
        // Summed from the binary and not from the records, so a decoding error cannot cancel
        // itself out. The unsigned type keeps bytes above 0x7F positive.
        uint32_t sum = 0;
        for (unsigned char c : bin)
            sum += c;
        EXPECT_EQ(image.header.byteSum, sum) << row.hex;
        // Uses the same byteSumOf as the code under test, so it proves which fields are summed;
        // CommandReportsByteForByte checks the sum against fixed numbers.
        EXPECT_EQ(image.header.checksum, byteSumOf(0xCAFEBABE) + byteSumOf(row.base) +
                                             byteSumOf(static_cast<uint32_t>(bin.size())) + byteSumOf(sum))
            << row.hex;
    }
}

// Several lines here carry a wrong checksum or none and must still be read, since the reader does
// not examine it.
TEST(LiskHex, HandMadeFilesAndTheirAddresses)
{
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::pair<uint32_t, Bytes>> records;
    };
    // Expected addresses are base plus offset: 0x08040000 + 0x0010 in the first row, 0x09000000 +
    // 0x20 after the second type 04 record. The 254-character line is 11 + 243 characters, the
    // longest accepted; its count of 1 makes the reader ignore all the zeros.
    const Row rows[] = {
        {"default base", ":0300100001020300\n", {{0x08040010, {1, 2, 3}}}},
        {"type 04 for 0x0801", ":020000040801F1\n:02000400AABB00\n", {{0x08010004, {0xAA, 0xBB}}}},
        {"02, 03 and 05 inert",
         ":020000021000EC\n:0400000300001234B3\n:0400000508000000EF\n:0100000077\n",
         {{0x08040000, {0x77}}}},
        {"later 04 wins, no final newline", ":020000040801F1\n:0100000011\n:020000040900F1\n:0100200022",
         {{0x08010000, {0x11}}, {0x09000020, {0x22}}}},
        {"empty lines and CR skipped", "\r\n:0100000055\r\n\n:00000001FF\r\n", {{0x08040000, {0x55}}}},
        {"64 bytes", ":40000000" + std::string(128, 'A') + "00\n", {{0x08040000, Bytes(64, 0xAA)}}},
        {"lower-case digits", ":02000000abcd00\n", {{0x08040000, {0xAB, 0xCD}}}},
        {"254 characters", ":0100000011" + std::string(243, '0') + "\n", {{0x08040000, {0x11}}}},
    };
    for (const Row& row : rows) {
        HexImage image;
        const HexResult result = readHex(row.text, image);
        ASSERT_TRUE(result.ok) << row.name << ": " << result.reason;
        // Has to stop the test on a mismatch, because the loop below indexes both lists by the
        // same position.
        ASSERT_EQ(image.records.size(), row.records.size()) << row.name;
        for (size_t i = 0; i < row.records.size(); ++i) {
            EXPECT_EQ(image.records[i].address, row.records[i].first) << row.name;
            EXPECT_EQ(Bytes(image.records[i].data.begin(), image.records[i].data.begin() + image.records[i].length),
                      row.records[i].second)
                << row.name;
            // Bytes past the length must stay zero, as FlashRecord promises.
            EXPECT_TRUE(std::all_of(image.records[i].data.begin() + image.records[i].length,
                                    image.records[i].data.end(), [](uint8_t b) { return b == 0; }))
                << row.name;
        }
    }
}

// A record at address 0 leaves the start open for the next one.
TEST(LiskHex, TheStartIsTheFirstNonZeroRecordAddress)
{
    HexImage image;
    // The type 04 record sets the base to 0; without it the default base would make the first
    // address non-zero. Both records still count: length 1 + 1 and byte sum 1 + 2.
    ASSERT_TRUE(readHex(":020000040000FA\n:0100000001\n:0100100002\n", image).ok);
    EXPECT_EQ(image.header.start, 0x10u);
    EXPECT_EQ(image.header.length, 2u);
    EXPECT_EQ(image.header.byteSum, 3u);
}

// Compares the whole reason text, so a change of wording or of the order of the checks shows up
// here.
TEST(LiskHex, RefusedFilesNameTheirReason)
{
    struct Row {
        const char* name;
        std::string text;
        std::string reason;
    };
    // Addresses in the reasons are decimal: 134479872 is 0x08040000. The count 0x41 is 65, one
    // above the limit, and 11 + 244 characters make 255, one above the longest line. The 4000
    // zeros are refused for their length before any field is read.
    const Row rows[] = {
        {"65 bytes", ":41000000" + std::string(130, '0') + "00\n", "Too many bytes: 65"},
        {"type 06", ":0000000600\n", "Invalid record type: 6"},
        {"type FF", ":000000FF00\n", "Invalid record type: 255"},
        {"type checked before count", ":410000060000\n", "Invalid record type: 6"},
        {"non-hex count", ":G100000000\n", "Malformed record: :G100000000"},
        {"non-hex address", ":010X000000\n", "Malformed record: :010X000000"},
        {"non-hex data", ":02000000AA?0\n", "Malformed data at byte 1 of a record at 134479872"},
        {"line too short for its data", ":04000000AABB\n", "Malformed data at byte 2 of a record at 134479872"},
        {"line too short for its fields", ":0100\n", "Malformed record: :0100"},
        {"short type 04", ":0200000408\n", "Malformed extended address: :0200000408"},
        {"255 characters", ":0100000011" + std::string(244, '0') + "\n", "Line too long: 255 characters"},
        {"a long line without its end", std::string(4000, '0'), "Line too long: 4000 characters"},
        {"empty file", "", "Empty firmware file"},
        {"only end of file", ":00000001FF\n", "No data records"},
        {"only blank lines", "\n\r\n\n", "No data records"},
    };
    for (const Row& row : rows) {
        HexImage image;
        const HexResult result = readHex(row.text, image);
        EXPECT_FALSE(result.ok) << row.name;
        EXPECT_EQ(result.reason, row.reason) << row.name;
    }
}

// Pins down that progress is reported before a line is read and that an end-of-file record does
// not end the loop.
TEST(LiskHex, ProgressCountsLinesAndEndOfFileJumpsToTheSize)
{
    // 12 + 12 + 3 = 27 characters.
    const std::string text = ":0100000011\n:00000001FF\n\n\n\n";
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    HexImage image;
    ASSERT_TRUE(readHex(text, image, [&](uint64_t done, uint64_t total) { seen.emplace_back(done, total); }).ok);
    // The end-of-file line itself still reports 24; its jump to 27 shows one line later as 28.
    // Each blank line then adds one, so the count passes the size.
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {{12, 27}, {24, 27}, {28, 27}, {29, 27}, {30, 27}};
    EXPECT_EQ(seen, expected);
}

TEST(LiskProtocol, CommandReportsByteForByte)
{
    FlashRecord record;
    record.address = 0x08010040;
    record.length = 3;
    record.data[0] = 0xA1;
    record.data[1] = 0xB2;
    record.data[2] = 0xC3;
    // Command bytes, the sequence number 7, the length 3, the address with its low byte first,
    // then the data. The twelfth byte is zero fill up to the report size.
    EXPECT_EQ(writeReport(12, 0x07, record),
              (Bytes{0x61, 0x32, 0x07, 0x03, 0x40, 0x00, 0x01, 0x08, 0xA1, 0xB2, 0xC3, 0x00}));
    EXPECT_TRUE(writeReport(10, 0, record).empty()); // needs 8 + 3
    // Exactly 8 + 3 bytes is enough; one less gives an empty report.
    EXPECT_EQ(writeReport(11, 0, record).size(), 11u);

    // Two command bytes and two addresses of four bytes need 10, so a size of 9 gives an empty
    // report.
    EXPECT_EQ(initReport(12, 0x08010000, 0x0801012B),
              (Bytes{0x61, 0x31, 0x00, 0x00, 0x01, 0x08, 0x2B, 0x01, 0x01, 0x08, 0x00, 0x00}));
    EXPECT_TRUE(initReport(9, 1, 2).empty());

    FirmwareHeader header;
    header.start = 0x08010000;
    header.length = 0x12C;
    header.byteSum = 0x00009876;
    setHeaderChecksum(header);
    // Magic 0x340, start 0x08 + 0x01 = 0x09, length 0x01 + 0x2C = 0x2D, byte sum 0x98 + 0x76 =
    // 0x10E: together 0x484, seen as 84 04 in the report below.
    EXPECT_EQ(header.checksum, 0x340u + 0x09 + 0x2D + 0x10E);
    // Four bytes in front, the last being the header size 0x14 = 20, then the five header fields,
    // low byte first: 24 in all, so 23 is too short.
    EXPECT_EQ(finishReport(24, 5, header),
              (Bytes{0x61, 0x33, 0x05, 0x14, 0xBE, 0xBA, 0xFE, 0xCA, 0x84, 0x04, 0x00, 0x00,
                     0x00, 0x00, 0x01, 0x08, 0x2C, 0x01, 0x00, 0x00, 0x76, 0x98, 0x00, 0x00}));
    EXPECT_TRUE(finishReport(23, 5, header).empty());

    EXPECT_EQ(enterDownloadReport(3), (Bytes{0x61, 0x30, 0x00}));
    EXPECT_TRUE(enterDownloadReport(1).empty());

    // The third byte decides: zero accepts, another value refuses, and an answer too short to hold
    // it is a refusal too.
    EXPECT_TRUE(accepted({0x61, 0x32, 0x00}));
    EXPECT_FALSE(accepted({0x61, 0x32, 0x01}));
    EXPECT_FALSE(accepted({0x61, 0x32}));
    EXPECT_FALSE(accepted({}));
}

} // namespace
