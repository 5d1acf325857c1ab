// S37 patch files: the record reader, the check run's description of a file,
// write and verify runs against simulated chips, the chunk collector beside
// srec_cat, and connecting by a patch file.

#include "qxaudiohid/device.h"
#include "qxaudiohid/logging.h"
#include "qxaudiohid/qxaudiohid_test_support.h"
#include "qxaudiohid/s37_patch.h"

#include "testsupport/temp_dir.h"
#include "testsupport/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

extern char** environ;

namespace {

using qxtest::QxAudioTest;
using sim::qxaudio::ChipOptions;
using Bytes = std::vector<uint8_t>;

// Data records for bulk fixtures (the reader's table below uses literal texts).
using qxtest::s3;

// A file that does not open gives an empty vector, which the caller's size check then catches.
Bytes readBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::filesystem::path& file, const Bytes& bytes)
{
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // another program reads it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Adds two ways into the patch code: a check run on a device object with no chip behind it, and a
// connection to a simulated chip. Files a test makes go into its own temporary directory.
class S37Test : public QxAudioTest {
protected:
    // A check run of records through a bare device object.
    QxAudioHidStatus checkRecords(std::vector<std::string> lines, S37File& info)
    {
        // The pointers lead into lines, which is a by-value parameter and outlives the call. An
        // empty list passes a count of 0, the case of a missing source.
        std::vector<const char*> texts;
        for (auto& l : lines)
            texts.push_back(l.c_str());
        // Cleared for each run so that counts from an earlier one cannot satisfy a check; the size
        // has to be set again afterwards.
        info = {};
        info.size = sizeof info;
        auto* device = new qxaudio::QxAudioHidDevice();
        const QxAudioHidStatus status =
            device->MemoryPatch(0, 0, nullptr, texts.data(), static_cast<uint32_t>(texts.size()), &info);
        device->Release();
        return status;
    }
    // Plugs a chip with the given EEPROM and connects to it without a filter. The pointer returned
    // carries no reference of its own: the tests keep using it after the Release here, relying on
    // the library to hold the connected device until TearDown disconnects it.
    IQxAudioHidDev* connect(const std::string& family, uint16_t productId, Bytes eeprom)
    {
        ChipOptions options;
        options.eeprom = std::move(eeprom);
        // These two families get a matching string 41; for others the option keeps its default.
        if (family == "QX2076x")
            options.string41 = L"NOLU_";
        else if (family == "QX2198x")
            options.string41 = L"DUNMORE_V03";
        chip_ = plug(family, productId, options);
        IQxAudioHidDev* device = QxAudioHidDevConnect(nullptr);
        if (device)
            device->Release();
        return device;
    }
    static std::wstring wide(const std::filesystem::path& p) { return p.wstring(); }

    qxtest::Chip chip_;
    krvtest::TempDir dir_;
};

// Compares status, record counts and the exact log lines of each text. The S3 count shows that a
// data record counts as soon as its type is read: a bad checksum still gives 1, while a text
// starting with S1 gives 0.
TEST_F(S37Test, RecordTextsAreCheckedPartByPart)
{
    // Each row's whole sequence of lines, in order.
    const std::string start = "S37:  ApplyPatch(start): memory 0, options 0x10\r\n";
    // Builds the five lines of a failed run: start, reason, the record itself, the status, end.
    // The reason brings its own closing bracket because some reasons go on after it, as in "size
    // is too small): 4".
    const auto failed = [&](const std::string& what, const std::string& record) {
        const std::string error = "S37:  ERROR(00000000): ";
        return std::vector<std::string>{start, error + "ApplyPatch(" + what + "\r\n", error + record + "\r\n",
                                        error + "Failed to program S37 record: 30\r\n", "S37:  ApplyPatch(end)\r\n"};
    };
    const std::vector<std::string> passed{start, "S37:  ApplyPatch(end)\r\n"};
    const struct {
        std::vector<std::string> records;
        QxAudioHidStatus status;
        uint32_t s3, s7;
        std::vector<std::string> lines;
    } cases[] = {
        {{"S70500000000FA"}, 0, 0, 1, passed},
        {{"S7zz"}, 0, 0, 1, passed},  // an end record is only counted
        {{"S3060000000011E8"}, 0, 1, 0, passed},
        {{"s3060000000011e8"}, 0, 1, 0, passed},
        {{"S3060000000011E8\r"}, 0, 1, 0, passed},
        {{"S3060000000011E8\n"}, 0, 1, 0, passed},
        // The failing record is logged with its control characters escaped.
        {{"S3060000000011E8\r\n"}, 30, 1, 0, failed("tail detected)", "S3060000000011E8\\r\\n")},
        {{"S3060000000011E8 "}, 30, 1, 0, failed("tail detected)", "S3060000000011E8 ")},
        {{"S304000000FB"}, 30, 1, 0, failed("size is too small): 4", "S304000000FB")},
        {{"S3060000000011E7"}, 30, 1, 0, failed("Bad Checksum): 0xE7, correct 0xE8", "S3060000000011E7")},
        {{"S1060000000011E8"}, 30, 0, 0, failed("invalid 'S')", "S1060000000011E8")},
        {{""}, 30, 0, 0, failed("invalid 'S')", "")},
        {{"S3G60000000011E8"}, 30, 1, 0, failed("invalid size part)", "S3G60000000011E8")},
        {{"S306000Z000011E8"}, 30, 1, 0, failed("invalid Address part)", "S306000Z000011E8")},
        {{"S30600000000G1E8"}, 30, 1, 0, failed("invalid Payload part)", "S30600000000G1E8")},
        {{"S3060000000011"}, 30, 1, 0, failed("invalid Checksum part)", "S3060000000011")},
        {{"S306000000214C8C"}, 0, 1, 0,
         {start, "WARN: ApplyPatch(Magic byte [0x4C]) at 0x00000021\r\n", "S37:  ApplyPatch(end)\r\n"}},
        {{}, 11, 0, 0, {}},  // no source: refused before the run starts
    };
    for (const auto& c : cases) {
        // The row without records has no first text to show in the trace.
        SCOPED_TRACE(c.records.empty() ? "no records" : c.records[0]);
        qxaudio::setLastError(0);  // error lines show the thread's last system error
        // Log lines pile up over the whole test, so each row compares only what was added after
        // this mark.
        const size_t before = logLines().size();
        S37File info;
        EXPECT_EQ(checkRecords(c.records, info), c.status);
        EXPECT_EQ(info.s3Records, c.s3);
        EXPECT_EQ(info.s7Records, c.s7);
        // Copied once, because logLines() returns a new vector on each call and both iterators
        // must come from the same one.
        const std::vector<std::string> lines = logLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.lines);
    }
}

// First checks the classification of several small files, then every field the layout block fills
// in for one of them.
TEST_F(S37Test, CheckRunDescribesAndClassifiesTheFile)
{
    // Layout version 1 ('s' at 41), ids at 44..49, serial string at 0x80 with length byte 0x0A.
    Bytes head(64, 0);
    head[41] = 's';
    head[42] = 1;
    // Ids are stored low byte first, so 0x72, 0x05 is vendor 0x0572 and 0x34, 0x12 is product
    // 0x1234.
    head[44] = 0x72, head[45] = 0x05, head[46] = 0x34, head[47] = 0x12, head[48] = 0x02;
    head[56] = 0x80;
    // The serial record is only two bytes long although its length byte says 0x0A; the description
    // takes the length from that byte and not from the record.
    const std::string layout = s3(0, head), serial = s3(0x80, {0x0A, 0x03});
    // In the literal rows the data bytes 51 58 39 spell "QX9": the count 08 is four address bytes,
    // three data bytes and the checksum. No row but the layout one sets byte 42, so the others
    // expect layout version 0.
    const struct {
        std::vector<std::string> lines;
        uint32_t chipClass, fileType, layoutVersion;
    } cases[] = {
        {{"S3080000010051583914", "S70500000000FA"}, 7, 7, 0},           // "QX9" last: QX2098x
        {{"S3080000010051583914", "S3060000000011E8"}, 7, 7, 0},         // or the record before it
        {{"S3080000010051583518"}, 3, 4, 0},                             // "QX5": QX2076x
        {{layout, serial}, 0, 0, 1},                                     // QX20562 file with a layout
        {{s3(2, {'(', 'C', ')', ' ', 'Q', 'U', 'O', 'R', 'V', 'E', 'X', 0})}, 1, 1, 0},
        {{s3(20, {'P'})}, 1, 2, 0},
        {{s3(0x100, {'Q', 'X', 'Z'})}, 0, 0, 0},                         // unknown chip character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines[0]);
        S37File info;
        ASSERT_EQ(checkRecords(c.lines, info), 0);
        EXPECT_EQ(info.chipClass, c.chipClass);
        EXPECT_EQ(info.fileType, c.fileType);
        EXPECT_EQ(info.layoutVersion, c.layoutVersion);
    }
    // The log covers all rows; the warning comes from the row with the chip character Z.
    EXPECT_TRUE(logged("ApplyPatch::S37File.DeviceType signature contains unknown device"));

    S37File info;
    // 64 bytes at 0 and 2 at 0x80 make 66 data bytes, with the last one at 0x81. The end record
    // adds to its own count only.
    ASSERT_EQ(checkRecords({layout, serial, "S70500000000FA"}, info), 0);
    EXPECT_EQ(info.size, 52u);
    EXPECT_EQ(info.s3Records, 2u);
    EXPECT_EQ(info.s7Records, 1u);
    EXPECT_EQ(info.dataBytes, 66u);
    EXPECT_EQ(info.highestAddress, 0x81u);
    EXPECT_EQ(info.layoutSignature, 's');
    EXPECT_EQ(info.vendorId, 0x0572);
    EXPECT_EQ(info.productId, 0x1234);
    EXPECT_EQ(info.revisionId, 0x0002);
    EXPECT_EQ(info.serialNumberAddress, 0x80);
    EXPECT_EQ(info.serialNumberLength, 0x0A);
    // These are the areas a later write with bit 5 leaves alone; the layout version and the
    // non-zero serial pointer in this file bring up all four lines.
    for (const char* line : {"ApplyPatch(Ignore Application status)", "ApplyPatch(Ignore serial number string pointer)",
                             "ApplyPatch(Ignore serial number string)", "ApplyPatch(Ignore boot bytes)"})
        EXPECT_TRUE(logged(line)) << line;
}

// A file that cannot be opened ends the call as a missing source does: its
// line, no run, no end line, and the caller's record is left as it was.
TEST_F(S37Test, AFileThatCannotBeOpenedEndsTheCall)
{
    const std::wstring missing = wide(dir_ / "missing.s37");
    // Flags 0, 1 and 2 are a check, a write and a verify run. The check run appears in the log as
    // options 0x10.
    const struct {
        uint32_t flags;
        std::vector<std::string> lines;
    } cases[] = {
        {0, {"S37:  ApplyPatch(start): memory 0, options 0x10\r\n", "S37:  ERROR(00000000): ApplyPatch::fopen\r\n"}},
        {1, {"S37:  ApplyPatch(start): memory 0, options 0x1\r\n", "S37:  ERROR(00000000): ApplyPatch::fopen\r\n"}},
        {2, {"S37:  ApplyPatch(start): memory 0, options 0x2\r\n", "S37:  ERROR(00000000): ApplyPatch::fopen\r\n"}},
    };
    // No chip is plugged, yet the write and verify rows expect 26 as well: the failure to open the
    // file is what the caller gets to see.
    auto* device = new qxaudio::QxAudioHidDevice();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        qxaudio::setLastError(0);  // error lines show the thread's last system error
        const size_t before = logLines().size();
        uint8_t result[sizeof(IOCallbackStatus)];
        // A fill pattern makes stray writes visible. Only the size field in front is then set, and
        // the comparison below starts right after it.
        std::fill(std::begin(result), std::end(result), 0xA5);
        const uint32_t size = sizeof result;
        std::memcpy(result, &size, sizeof size);
        EXPECT_EQ(device->MemoryPatch(0, c.flags, missing.c_str(), nullptr, 0, result), 26);
        const std::vector<std::string> lines = logLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.lines);
        EXPECT_TRUE(std::all_of(result + sizeof size, std::end(result), [](uint8_t b) { return b == 0xA5; }));
    }
    device->Release();
}

// Goes through the file reader instead of an array of texts, so line ends and the refusals of a
// missing file, source or result are covered here.
TEST_F(S37Test, FilesAreReadLineByLineWithWindowsLineEnds)
{
    const auto file = dir_ / "crlf.s37";
    // The parser would refuse CR LF after a checksum, so status 0 shows that the source turned
    // each pair into a single LF.
    krvtest::writeFile(file, "S3060000000011E8\r\nS306000000214C8C\r\nS70500000000FA\r\n");
    S37File info{};
    info.size = sizeof info;
    EXPECT_EQ(QxMemoryPatchCheckFile(wide(file).c_str(), &info), 0);
    EXPECT_EQ(info.s3Records, 2u);
    EXPECT_EQ(info.s7Records, 1u);

    // A lone CR followed by more text is a tail.
    krvtest::writeFile(file, "S3060000000011E8\r\r\n");
    // The first CR stays and the CR LF after it becomes LF, so the parser gets the checksum
    // followed by CR and LF. It takes the CR and finds the LF as a tail.
    EXPECT_EQ(QxMemoryPatchCheckFile(wide(file).c_str(), &info), 30);
    EXPECT_TRUE(logged("ApplyPatch(tail detected)"));

    // 26 stands for a file that does not open, 11 for no source at all and 7 for a null result;
    // the file passed with the null result does exist.
    EXPECT_EQ(QxMemoryPatchCheckFile((wide(dir_ / "missing.s37")).c_str(), &info), 26);
    EXPECT_TRUE(logged("ApplyPatch::fopen"));
    EXPECT_EQ(QxMemoryPatchCheckFile(nullptr, &info), 11);
    auto* device = new qxaudio::QxAudioHidDevice();
    EXPECT_EQ(device->MemoryPatchCheckFile(wide(file).c_str(), nullptr), 7);
    const char* one[] = {"S3060000000011E8"};
    EXPECT_EQ(device->MemoryPatch(0, 0, wide(file).c_str(), one, 0, &info), 11);  // a path and an empty array
    device->Release();
}

// Works on the shared patch state directly, without a device or a file.
TEST_F(S37Test, IgnoreRangesHoldTen)
{
    auto& state = qxaudio::patchState();
    // The state belongs to the process and its methods do not lock, so the test holds the mutex
    // from the first clear to the last.
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    state.clear();
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_TRUE(state.addIgnoreRange(i * 10, i * 10 + 1));
    // The eleventh range is refused and leaves the table as it was, which the check of address 200
    // confirms.
    EXPECT_FALSE(state.addIgnoreRange(200, 201));
    EXPECT_TRUE(logged("ApplyPatch::IgnoreRange (overflow)"));
    EXPECT_FALSE(state.ignored(200));
    // 91 is the last address of the tenth range, 90 to 91, so the end counts as inside.
    EXPECT_TRUE(state.ignored(91));
    // The state outlives the fixture, so ranges left here would still be there for the next test.
    state.clear();
}

// Checks a layout file, writes it with bit 5, then verifies it with and without that bit. The file
// differs from the chip in each kept byte, so a byte that was wrongly written would show.
TEST_F(S37Test, CheckThenWriteWithBit5KeepsBootBytesAndApplicationStatus)
{
    Bytes eeprom = validEeprom();
    // Values found neither in a blank EEPROM nor at these places in the file, so the test can tell
    // a kept byte from a written or an erased one.
    eeprom[2] = 0x5A;
    eeprom[43] = 0x01;
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, eeprom);
    ASSERT_NE(device, nullptr);
    // Layout version 1, serial-number pointer 0; every other byte 0xA5.
    Bytes image(64, 0xA5);
    // Pointer 0 means no serial string, so only the pointer itself is kept; the check below
    // expects no line about the string.
    image[41] = 's', image[42] = 1, image[56] = 0, image[57] = 0;
    const auto file = dir_ / "layout1.s37";
    // Split at 32, so the kept bytes 0 to 2 fall in the first record and 43, 56 and 57 in the
    // second.
    krvtest::writeFile(file, s3(0, Bytes(image.begin(), image.begin() + 32)) + "\n" +
                                 s3(32, Bytes(image.begin() + 32, image.end())) + "\n");
    S37File info{};
    info.size = sizeof info;
    // The check run goes first. The ranges are part of the process-wide patch state, so info is
    // not handed on to the write below.
    ASSERT_EQ(device->MemoryPatchCheckFile(wide(file).c_str(), &info), 0);
    EXPECT_FALSE(logged("ApplyPatch(Ignore serial number string)"));

    IOCallbackStatus result{};
    result.size = sizeof result;
    // 0x01 asks for the write and 0x20 is bit 5, which leaves the kept ranges alone.
    ASSERT_EQ(device->MemoryPatch(0, 0x01 | 0x20, wide(file).c_str(), nullptr, 0, &result), 0);
    const Bytes after = chip_.chip->eeprom();
    // The magic, the size code for 8192 bytes and the test's own 0x5A are still there, although
    // the file has 0xA5 in all three places.
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 3), (Bytes{0x4C, 0x05, 0x5A}));
    EXPECT_EQ(after[43], 0x01);
    EXPECT_EQ(after[56], 0xFF);  // the pointer range is skipped too
    // Byte 3 is the first one after the kept boot bytes, so it shows where that range ends.
    EXPECT_EQ(after[3], 0xA5);
    EXPECT_EQ(after[42], 0x01);
    EXPECT_EQ(after[63], 0xA5);
    EXPECT_EQ(result.length, 64u);
    // Skipped bytes count as done: 64 of 64, with 6 of them listed as ignored.
    EXPECT_EQ(result.done, 64u);
    EXPECT_EQ(result.remaining, 0u);
    EXPECT_EQ(result.ignored, 6u);  // 0..2, 43, 56, 57
    // Both records only partly overlap kept ranges, so neither can be written or skipped as a
    // whole.
    EXPECT_TRUE(logged("ApplyPatch(should split)"));

    // Verify with bit 5 forgives the kept bytes; without it they are mismatches.
    result = {};
    result.size = sizeof result;
    EXPECT_EQ(device->MemoryPatch(0, 0x02 | 0x20, wide(file).c_str(), nullptr, 0, &result), 0);
    EXPECT_EQ(result.mismatches, 0u);
    EXPECT_EQ(result.ignored, 6u);
    EXPECT_EQ(result.verified, 1u);
    result = {};
    result.size = sizeof result;
    // A run that only verifies gives 0 even with mismatches; they have to be read from the result.
    EXPECT_EQ(device->MemoryPatch(0, 0x02, wide(file).c_str(), nullptr, 0, &result), 0);
    // The list is in address order: 0, 1, 2, 43, 56, 57. That puts 43 at index 3 and 57 at index
    // 5.
    EXPECT_EQ(result.mismatches, 6u);
    EXPECT_EQ(result.mismatchList[0].address, 0u);
    EXPECT_EQ(result.mismatchList[0].fileByte, 0xA5);
    EXPECT_EQ(result.mismatchList[0].deviceByte, 0x4C);
    EXPECT_EQ(result.mismatchList[3].address, 43u);
    EXPECT_EQ(result.mismatchList[5].address, 57u);
    EXPECT_TRUE(logged("ApplyPatch(verification failed - byte)"));
}

// Two records 0x100 apart are written in three runs that each end early. Address 0x200 still
// reading 0xFF proves each time that the second record was not reached.
TEST_F(S37Test, WriteRunEndsOnMismatchFailureOrAbort)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, validEeprom());
    ASSERT_NE(device, nullptr);
    const std::string a = s3(0x100, Bytes(16, 0x11)), b = s3(0x200, Bytes(16, 0x22));
    const char* records[] = {a.c_str(), b.c_str()};

    // A byte that does not stick: a verified write gives 35 and stops there.
    chip_.chip->setStuckEepromByte(0x105);
    // 0x03 is write and verify together. The stuck byte 0x105 lies inside the first record, 0x100
    // to 0x10F, so the run ends there; unlike a pure verify run, the mismatch becomes the status.
    EXPECT_EQ(device->MemoryPatch(0, 0x03, nullptr, records, 2, nullptr), 35);
    EXPECT_EQ(chip_.chip->eeprom()[0x200], 0xFF);
    chip_.chip->setStuckEepromByte(std::nullopt);

    // The patch callback sees each record and can stop the run with 1.
    struct Seen {
        std::vector<uint32_t> done;
    } seen;
    device->SetPatchCallbackRoutine(&seen, [](void* context, uint32_t done, const IOCallbackStatus*) {
        // A lambda without captures converts to the plain function pointer of the callback, so the
        // list it fills has to come in through the context.
        static_cast<Seen*>(context)->done.push_back(done);
        return 1;
    });
    // The value the callback returned to stop the run comes back as its status. One entry of 16
    // means one call, made after the first record's 16 bytes.
    EXPECT_EQ(device->MemoryPatch(0, 0x01, nullptr, records, 2, nullptr), 1);
    EXPECT_EQ(seen.done, (std::vector<uint32_t>{16}));
    EXPECT_EQ(chip_.chip->eeprom()[0x200], 0xFF);

    // Format errors stop at the bad record; what came before is written.
    device->SetPatchCallbackRoutine(nullptr, nullptr);
    // The middle record has a checksum one too low. The callback was removed first, as it would
    // have stopped the run with 1 before this record.
    const char* bad[] = {a.c_str(), "S3060000000011E7", b.c_str()};
    EXPECT_EQ(device->MemoryPatch(0, 0x01, nullptr, bad, 3, nullptr), 30);
    // The last byte of the first record, so that record was written in full before the bad one was
    // met.
    EXPECT_EQ(chip_.chip->eeprom()[0x10F], 0x11);
    EXPECT_EQ(chip_.chip->eeprom()[0x200], 0xFF);
}

// Memory 5 selects the OTP here, and flag 0x01 a write.
TEST_F(S37Test, OtpBytesAreWrittenOnlyWhereAllowed)
{
    IQxAudioHidDev* device = connect("QX2198x", 0x1B01, validEeprom());
    ASSERT_NE(device, nullptr);
    // The simulated OTP is blank (0xFF): only 0xFF into the spare ranges passes.
    const char* programmed[] = {"S306000000641283"};
    // The record puts 0x12 at 0x64, which is refused with 47.
    EXPECT_EQ(device->MemoryPatch(5, 0x01, nullptr, programmed, 1, nullptr), 47);
    EXPECT_TRUE(logged("OTP already programmed"));
    const char* spare[] = {"S30600000011FFE9"};
    // The byte is 0xFF at 0x11, the same as the blank content, so the write goes through.
    EXPECT_EQ(device->MemoryPatch(5, 0x01, nullptr, spare, 1, nullptr), 0);
}

// srec_cat from the Debian package srecord; the fixture files are made here.
class S37ChunkTest : public S37Test {
protected:
    void SetUp() override
    {
        // The base set-up runs before the skip because TearDown is called for a skipped test too
        // and should find a complete fixture.
        S37Test::SetUp();
        if (krvtest::runProgram({"srec_cat", "--version"}) != 0)
            GTEST_SKIP() << "srec_cat (package srecord) is not installed";
    }
};

// Lets srec_cat make an S37 file from two blocks and turn it back into a flat image, then rebuilds
// the same image from the chunk list and compares. The reference therefore does not depend on this
// library's own reader.
TEST_F(S37ChunkTest, ChunksHoldTheSameBytesAsSrecCat)
{
    // A fixed seed gives the same bytes on each run.
    std::mt19937 random(39);
    // 700 is a multiple of 4 and needs no padding, while 301 needs three bytes, so both cases of
    // the chunk end are covered.
    Bytes a(700), b(301);
    for (auto& v : a)
        v = uint8_t(random());
    for (auto& v : b)
        v = uint8_t(random());
    writeBytes(dir_ / "a.bin", a);
    writeBytes(dir_ / "b.bin", b);
    const std::string s37 = (dir_ / "x.s37").string(), flat = (dir_ / "x.bin").string();
    // Four address bytes make srec_cat write S3 and S7 records. Header and data count are turned
    // off because the parser accepts no other record types.
    ASSERT_EQ(krvtest::runProgram({"srec_cat", (dir_ / "a.bin").string(), "-binary", "-offset", "0x100", (dir_ / "b.bin").string(),
                   "-binary", "-offset", "0x2000", "-o", s37, "-Motorola", "-address-length=4", "-disable=header",
                   "-disable=data-count"}),
              0);
    ASSERT_EQ(krvtest::runProgram({"srec_cat", s37, "-Motorola", "-o", flat, "-binary"}), 0);
    const Bytes reference = readBytes(flat);  // from address 0, holes zero
    ASSERT_EQ(reference.size(), 0x2000u + 301);

    qxaudio::S37MemoryChunks chunks{};
    ASSERT_EQ(qxaudio::HandleS37Records(0x40, wide(s37).c_str(), nullptr, 0, &chunks, sizeof chunks), 0);
    // The first block ends at 0x3BC and the second starts at 0x2000. That gap opens the second
    // chunk, while the records inside a block join up into one.
    ASSERT_EQ(chunks.chunkCount, 2u);
    EXPECT_EQ(chunks.capacity, 0x40000u);
    EXPECT_EQ(chunks.nextAddress, 0x2000u + 301);
    uint32_t at = 0, seenChunks = 0;
    Bytes rebuilt(reference.size(), 0);
    // Follows the links from offset 0 and copies each chunk's data to its start address; gaps stay
    // zero as in the reference.
    for (;;) {
        uint32_t next, start, count;
        std::memcpy(&next, chunks.buffer + at, 4);
        std::memcpy(&start, chunks.buffer + at + 4, 4);
        std::memcpy(&count, chunks.buffer + at + 8, 4);
        // Must hold before the copy, which would otherwise write past the end of rebuilt.
        ASSERT_LE(start + count, rebuilt.size());
        std::memcpy(rebuilt.data() + start, chunks.buffer + at + 12, count);
        // The header count leaves out the padding, so it is rounded up here to find the marker:
        // 301 becomes 304.
        const uint32_t marker = at + 12 + ((count + 3) & ~3u);
        EXPECT_EQ(Bytes(chunks.buffer + marker, chunks.buffer + marker + 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
        ++seenChunks;
        if (next == 0)
            break;
        // Chunks lie back to back, so each link points just behind the marker before it.
        EXPECT_EQ(next, marker + 4);
        at = next;
    }
    EXPECT_EQ(seenChunks, 2u);
    // Header, padded data and marker for each chunk: 716 bytes for the first and 320 for the
    // second, 1036 in all.
    EXPECT_EQ(chunks.writePosition, 12 + 700 + 4 + 12 + 304 + 4u);
    EXPECT_EQ(rebuilt, reference);
    // HandleS37Records passed the buffer to the caller, and it came from calloc.
    std::free(chunks.buffer);

    // The check run agrees on the size of the file.
    S37File info{};
    info.size = sizeof info;
    ASSERT_EQ(QxMemoryPatchCheckFile(wide(s37).c_str(), &info), 0);
    // 700 + 301 data bytes. The highest address is the last byte itself, one less than the
    // collector's nextAddress.
    EXPECT_EQ(info.dataBytes, 1001u);
    EXPECT_EQ(info.highestAddress, 0x2000u + 300);
}

TEST_F(S37ChunkTest, ChunksBeyondTheBufferAreRefused)
{
    // 0x40000 bytes of data need more than the buffer once the header and marker are added.
    const std::string s37 = (dir_ / "big.s37").string();
    // With the 12-byte header and the 4-byte marker one chunk would need 0x40010 bytes, 16 more
    // than the capacity.
    writeBytes(dir_ / "big.bin", Bytes(0x40000, 0x5A));
    ASSERT_EQ(krvtest::runProgram({"srec_cat", (dir_ / "big.bin").string(), "-binary", "-o", s37, "-Motorola", "-address-length=4",
                   "-disable=header", "-disable=data-count"}),
              0);
    qxaudio::S37MemoryChunks chunks{};
    EXPECT_EQ(qxaudio::HandleS37Records(0x40, wide(s37).c_str(), nullptr, 0, &chunks, sizeof chunks), 5);
    // The result is filled only on success, so the zeroed structure is unchanged and there is
    // nothing to free.
    EXPECT_EQ(chunks.buffer, nullptr);
    EXPECT_TRUE(logged("HandleS37Records(memory chunks beyond 0x40000 bytes)"));
    // Without collecting, the same file only reads.
    EXPECT_EQ(qxaudio::HandleS37Records(0, wide(s37).c_str(), nullptr, 0, nullptr, 0), 0);
}

// Tries three files against one plugged chip: matching ids, ids of another product, and a file
// that does not pass its check.
TEST_F(S37Test, ConnectByPatchFileFindsTheFilesDevice)
{
    // Writes a file with a single 64-byte record holding a version 1 layout and the two ids, low
    // byte first, and returns its path.
    const auto layoutFile = [&](uint16_t vendor, uint16_t product, const char* name) {
        Bytes head(64, 0);
        head[41] = 's', head[42] = 1;
        head[44] = uint8_t(vendor), head[45] = uint8_t(vendor >> 8);
        head[46] = uint8_t(product), head[47] = uint8_t(product >> 8);
        krvtest::writeFile(dir_ / name, s3(0, head) + "\n");
        return wide(dir_ / name);
    };
    ChipOptions options;
    options.eeprom = validEeprom();
    options.string41 = L"NOLU_";
    chip_ = plug("QX2076x", 0x4321, options);
    // Starts at a value none of the calls is expected to store, so a status that was left alone
    // can be told from one that was set.
    int32_t status = -1;
    // By the file's ids.
    IQxAudioHidDev* device = QxAudioHidDevConnectByPatchFile(layoutFile(0x0572, 0x4321, "match.s37").c_str(), &status);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(QxAudioHidConnectedDevice(), device);
    // Gives back the reference from the connect call before the next attempt.
    device->Release();
    // Not found by ids; the device found without a filter is a QX2076x (type 3): refused.
    device = QxAudioHidDevConnectByPatchFile(layoutFile(0x0572, 0x9999, "other.s37").c_str(), &status);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(status, 3);
    // The refused device must not stay behind as the connected one.
    EXPECT_EQ(QxAudioHidConnectedDevice(), nullptr);
    // A file that fails its check leaves the status alone.
    status = -1;
    krvtest::writeFile(dir_ / "bad.s37", "S3060000000011E7\n");
    EXPECT_EQ(QxAudioHidDevConnectByPatchFile(wide(dir_ / "bad.s37").c_str(), &status), nullptr);
    // Still -1: with a bad checksum in the file the caller learns of the failure only from the
    // null pointer.
    EXPECT_EQ(status, -1);
}

} // namespace
