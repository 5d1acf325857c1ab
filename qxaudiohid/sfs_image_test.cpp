// SFS images: HEADER variants, the walk over an image's items, block reads,
// and the upgrade type and plan made from an image and a flash layout.

#include "qxaudiohid/qxaudiohid_test_support.h"
#include "qxaudiohid/sfs_image.h"
#include "qxaudiohid/sfs_test_image.h"

#include "testsupport/temp_dir.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

using qxtest::QxAudioTest;
using Bytes = std::vector<uint8_t>;
using qxtest::SfsImage;
using qxtest::put16;
using qxtest::put32;
using qxtest::smallRivane;
using qxtest::twoPartitions;

// Builds a flash layout with only the fields the tests vary; the rest stay zero. Below version
// 0x30000 partitioned is 0 while numberOfPartitions keeps the given count, so a case can pass 5
// partitions with version 0x20000 and still describe an unpartitioned flash.
SpimemInfoBlock flashOf(uint32_t version, uint32_t partitions, uint16_t partitionSize, uint32_t active = 0)
{
    SpimemInfoBlock flash{};
    flash.version = version;
    flash.partitioned = version < 0x30000 ? 0 : partitions;
    flash.numberOfPartitions = partitions;
    flash.partitionSize = partitionSize;
    flash.activePartition = active;
    return flash;
}

// A plan in comparable form, with vectors in place of the fixed arrays. The tests fill it by
// position, so the order of the fields must stay as it is: type, operations, ranges, total, flags.
struct PlanView {
    uint32_t type;
    std::vector<uint32_t> operations;
    std::vector<std::vector<uint16_t>> ranges;  // image first, count, A first, count, B first, count
    uint16_t total;
    uint32_t flags;
};

// Copies only the first operationCount operations and rangeCount ranges. What lies behind them in
// the arrays is not compared, which lets a test start from a plan full of 0xEE bytes.
PlanView viewOf(const UpgradeInfo& plan)
{
    PlanView view{plan.type, {plan.operations, plan.operations + plan.operationCount}, {}, plan.totalBlocks, plan.flags};
    for (uint32_t i = 0; i < plan.rangeCount; ++i) {
        const UpgradeRange& r = plan.ranges[i];
        view.ranges.push_back({r.imageFirst, r.imageCount, r.firstA, r.countA, r.firstB, r.countB});
    }
    return view;
}

// Each field has its own EXPECT, so one failing case reports all the fields that differ and not
// just the first.
void expectPlan(const UpgradeInfo& plan, const PlanView& want)
{
    const PlanView got = viewOf(plan);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.operations, want.operations);
    EXPECT_EQ(got.ranges, want.ranges);
    EXPECT_EQ(got.total, want.total);
    EXPECT_EQ(got.flags, want.flags);
}

class SfsImageTest : public QxAudioTest {
protected:
    std::wstring file(const std::string& name, const Bytes& bytes)
    {
        const auto path = dir_ / name;
        // The stream is a temporary that is closed at the end of this statement, so the bytes are
        // on disk before the path is handed out. Writing to a name again replaces the earlier
        // file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.wstring();
    }
    QxAudioHidStatus handle(const SfsImage& image, SfsImageInfo& info)
    {
        // The path string is a temporary too, but it lives until HandleImageFile has returned, so
        // c_str() stays valid for the whole call.
        return HandleImageFile(file("image.sfs", image.bytes()).c_str(), &info);
    }
    krvtest::TempDir dir_;
};

TEST_F(SfsImageTest, HeaderVariants)
{
    SfsImage both(2), ostrel(2), neither(2), notHeader(2);
    both.rivane(0, 0x20001, 3, 0, 0, 0x15, 0x16);
    // The value covers the two 16-bit entries at offsets 16 and 18, which Rivane reads as block
    // numbers: in little-endian order 0x12345678 becomes 0x5678 in blocks[2] and 0x1234 in
    // blocks[3], as expected below.
    put32(both.at(0) + 16, 0x12345678);  // an Ostrel version too: Rivane is tested first
    ostrel.ostrel(0, 0x30002, 3, 0x24, 0x26);
    neither.rivane(0, 0x20000, 3);
    // One all-ones field in each pair is enough: offset 32 rules out Rivane and offset 20 rules
    // out Ostrel, so the parser ends at 49 although the magic is right.
    put32(neither.at(0) + 32, 0xFFFFFFFF);
    put32(neither.at(0) + 20, 0xFFFFFFFF);
    notHeader.rivane(0, 0x20000, 3).item(0, 'F', 1);

    SfsHeaderInfo info{};
    ASSERT_EQ(qxaudio::ParseSfsHeader(both.at(0), &info), 0);
    EXPECT_EQ(info.version, 0x20001u);
    EXPECT_EQ(info.rivane, 1u);
    EXPECT_EQ(info.ostrel, 0u);
    EXPECT_EQ(std::vector<uint16_t>(info.blocks, info.blocks + 8),
              (std::vector<uint16_t>{0, 0, 0x5678, 0x1234, 0, 0, 0, 0}));
    EXPECT_TRUE(logged("SFS:    HandleImageFile: Rivane SFS"));

    // info still holds the Rivane result at this point, so the check for rivane == 0 below also
    // shows that the parser clears the record before it fills it.
    ASSERT_EQ(qxaudio::ParseSfsHeader(ostrel.at(0), &info), 0);
    EXPECT_EQ(info.version, 0x30002u);
    EXPECT_EQ(info.ostrel, 1u);
    EXPECT_EQ(info.rivane, 0u);
    EXPECT_EQ(std::vector<uint16_t>(info.blocks, info.blocks + 8),
              (std::vector<uint16_t>{0x0C0D, 0x0A0B, 0x24, 0x26, 0, 0, 0, 0}));
    EXPECT_TRUE(logged("SFS:    HandleImageFile: Ostrel SFS"));

    EXPECT_EQ(qxaudio::ParseSfsHeader(neither.at(0), &info), 49);
    EXPECT_EQ(qxaudio::ParseSfsHeader(notHeader.at(0), &info), 49);
    EXPECT_EQ(qxaudio::ParseSfsHeader(nullptr, &info), 12);
    EXPECT_EQ(qxaudio::ParseSfsHeader(both.at(0), nullptr), 12);
}

TEST_F(SfsImageTest, SmallRivaneImageIsWrittenWhole)
{
    SfsImageInfo info{};
    ASSERT_EQ(handle(smallRivane(), info), 0);
    // 0x10 for Rivane plus 0x04 for full: the file has 3 blocks and its header states 3. The
    // version is below 0x30000, so partitions is 0 and the partition size is the whole SFS size.
    EXPECT_EQ(info.flags, 0x14u);
    EXPECT_EQ(info.version, 0x20000u);
    EXPECT_EQ(info.partitions, 0u);
    EXPECT_EQ(info.headerCount, 1u);
    EXPECT_EQ(info.partitionSize, 3);
    EXPECT_EQ(info.sfsSize, 3);
    EXPECT_EQ(info.regions[0].end.first, 2);
    EXPECT_EQ(info.regions[0].end.length, 1);
    // The length is given because the bytes contain zeros: after the magic come the item length 1
    // and the SFS size 3, both little-endian.
    EXPECT_EQ(std::memcmp(info.regions[0].header, "SFSE\x01\x00\x03\x00", 8), 0);
    EXPECT_EQ(info.header.rivane, 1u);

    const SpimemInfoBlock flash = flashOf(0x20000, 1, 0x100);
    UpgradeInfo plan{};
    ASSERT_EQ(GenerateUpgradeInfo(3, &info, &flash, &plan), 0);
    // One range takes image blocks 0 to 2 to flash blocks 0 to 2. The total is 6, not 3, because
    // with flags 3 the blocks count twice, once for each flag bit; the tables further down show
    // the same with 5 and 10.
    expectPlan(plan, {1, {0x400, 0x220, 0x120, 0x300}, {{0, 3, 0, 3, 0, 0}}, 6, 0});
}

TEST_F(SfsImageTest, WrongFileSizeIsRefusedBeforeTheFileIsRead)
{
    Bytes oneMore = smallRivane().bytes();
    oneMore.push_back(0);
    const std::wstring missing = (dir_ / "missing.sfs").wstring();
    for (const std::wstring& path : {file("odd.sfs", oneMore), file("empty.sfs", {}), missing}) {
        SfsImageInfo info;
        // The record starts full of 0xAA so that the zeros checked below can only come from
        // HandleImageFile, which replaces the caller's record even when it fails.
        std::memset(&info, 0xAA, sizeof info);
        EXPECT_EQ(HandleImageFile(path.c_str(), &info), 31);
        // Nothing of the file reached the record, which is cleared.
        EXPECT_EQ(info.flags, 0u);
        EXPECT_EQ(info.regions[0].header[0], 0);
    }
    // No header line in the log means that the parser was never reached for the odd-sized file,
    // whose first three blocks are a valid image.
    EXPECT_FALSE(logged("HandleImageFile: Rivane SFS"));
    // A null path ends with the same status as a missing file, and a null record is allowed: only
    // the status is returned.
    EXPECT_EQ(HandleImageFile(nullptr, nullptr), 31);
}

TEST_F(SfsImageTest, HandleImageFileLinesAsATable)
{
    Bytes oneMore = smallRivane().bytes();
    oneMore.push_back(0);
    const struct {
        const char* name;
        Bytes bytes;
        QxAudioHidStatus status;
        std::vector<std::string> lines;  // the whole sequence, in order
    } rows[] = {
        {"rivane", smallRivane().bytes(), 0, {"SFS:    HandleImageFile: Rivane SFS\r\n"}},
        {"two partitions", twoPartitions().bytes(), 0,
         {"SFS:    HandleImageFile: Rivane SFS\r\n", "SFS:  HandleImageFile: Encapsulated FILE block: 0x3 (3)\r\n"}},
        // A size that is no whole number of blocks is refused without a line.
        {"size not whole blocks", oneMore, 31, {}},
        {"empty", {}, 31, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::wstring path = file("image.sfs", row.bytes);
        // The log grows across the rows, so the line count before the call marks where this row's
        // own lines begin. Comparing the whole tail also catches extra lines.
        const size_t before = logLines().size();
        SfsImageInfo info{};
        EXPECT_EQ(HandleImageFile(path.c_str(), &info), row.status);
        const std::vector<std::string> lines = logLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), row.lines);
    }
}

TEST_F(SfsImageTest, TwoFullPartitionsAndProtectedFiles)
{
    SfsImageInfo info{};
    ASSERT_EQ(handle(twoPartitions(), info), 0);
    EXPECT_EQ(info.flags, 0x14u);
    EXPECT_EQ(info.version, 0x30000u);
    EXPECT_EQ(info.partitions, 2u);
    EXPECT_EQ(info.headerCount, 2u);
    EXPECT_EQ(info.partitionSize, 4);  // (9 - 2 + 1) / 2
    EXPECT_EQ(info.sfsSize, 13);
    const SfsRegion& a = info.regions[0];
    // The first PADDING at block 5 switches the walk to this region, so the items from block 6 on
    // land here. The END at 12 shows up in both regions because the walk stores it twice.
    const SfsRegion& b = info.regions[1];
    EXPECT_EQ(b.header[3], 'E');
    EXPECT_EQ((std::vector<int>{a.encapsulation.first, a.encapsulation.length, a.image.first, a.padding.first}),
              (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ((std::vector<int>{b.encapsulation.first, b.image.first, b.image.length, b.padding.first}),
              (std::vector<int>{6, 7, 2, 9}));
    // The file inside partition A belongs to it; the one after the last PADDING is protected.
    EXPECT_EQ(a.fileCount, 1u);
    EXPECT_EQ(b.fileCount, 0u);
    EXPECT_EQ(info.protectedFirst, 10);
    EXPECT_EQ(info.protectedLength, 2);
    EXPECT_EQ(info.protectedCount, 1u);
    EXPECT_EQ(a.end.first, 12);
    EXPECT_EQ(b.end.first, 12);
    EXPECT_TRUE(logged("HandleImageFile: Encapsulated FILE block: 0x3 (3)"));
}

TEST_F(SfsImageTest, PartialImageCarriesOnePartitionForBoth)
{
    // Only partition A's items and the END: SFS size 13 in a 7-block file.
    SfsImage image = twoPartitions(7);
    image.item(6, 'O', 1);
    SfsImageInfo info{};
    ASSERT_EQ(handle(image, info), 0);
    // 0x10 for Rivane plus 0x02 for partial: 7 blocks against a stated 13, at version 0x30000.
    EXPECT_EQ(info.flags, 0x12u);
    // Nothing but the END was walked for this region; the rest is the first region moved on by the
    // partition size of 4: 2 becomes 6, 4 becomes 8 and 5 becomes 9. The END is not moved and
    // stays at 6 in both.
    const SfsRegion& b = info.regions[1];
    EXPECT_EQ((std::vector<int>{b.encapsulation.first, b.encapsulation.length, b.image.first, b.padding.first,
                                b.padding.length, int(b.fileCount)}),
              (std::vector<int>{6, 3, 8, 9, 1, 1}));
    EXPECT_EQ(info.regions[0].end.first, 6);
    EXPECT_EQ(b.end.first, 6);
    EXPECT_EQ(info.protectedCount, 0u);
}

TEST_F(SfsImageTest, BootloadersByHeaderVariant)
{
    SfsImage ostrel(8);
    // The header names block 4 as UART and block 6 as I2C, so the BOOT item at block 2, named by
    // neither, becomes the ROM one. The stated size of 8 matches the file, hence full.
    ostrel.ostrel(0, 0x20000, 8, 4, 6).item(2, 'L', 2).item(4, 'L', 2).item(6, 'L', 1).item(7, 'O', 1);
    SfsImageInfo info{};
    ASSERT_EQ(handle(ostrel, info), 0);
    EXPECT_EQ(info.flags, 0x0Cu);
    const SfsRegion& o = info.regions[0];
    EXPECT_EQ((std::vector<int>{o.rom.first, o.rom.length, o.uart.first, o.uart.length, o.i2c.first, o.i2c.length}),
              (std::vector<int>{2, 2, 4, 2, 6, 1}));

    SfsImage rivane(8);
    rivane.rivane(0, 0x20000, 9, 0, 0, 4, 6).item(2, 'L', 2).item(4, 'L', 2).item(6, 'L', 1).item(7, 'O', 1);
    // The record is reused on purpose of nothing but brevity: HandleImageFile overwrites it whole,
    // so the ROM entry of the Ostrel run does not survive and reads 0, 0 here.
    ASSERT_EQ(handle(rivane, info), 0);
    EXPECT_EQ(info.flags, 0x11u);  // complete: fewer blocks than the SFS size
    const SfsRegion& r = info.regions[0];
    EXPECT_EQ((std::vector<int>{r.rom.first, r.rom.length, r.uart.first, r.uart.length, r.i2c.first, r.i2c.length}),
              (std::vector<int>{0, 0, 4, 2, 6, 1}));
    EXPECT_TRUE(logged("  HandleImageFile: Other Rivane bootloader"));
}

TEST_F(SfsImageTest, OddItemsAreLoggedAndPassedOver)
{
    // An IMAGE of length 0 moves the walk one block on instead of holding it.
    SfsImage image(8);
    // The items after the header exercise different branches of the walk: a zero length, a
    // third-block HEADER, a deleted item, a FILE and a CHUNK. Each must leave the walk on the next
    // block, or the END at 7 would be missed.
    image.rivane(0, 0x20000, 8).item(2, 'J', 0).item(3, 'E', 1).item(4, '@', 1).item(5, 'F', 1).item(6, 'H', 1);
    image.item(7, 'O', 1);
    SfsImageInfo info{};
    ASSERT_EQ(handle(image, info), 0);
    // The HEADER at block 3 is logged but not counted, since only blocks 0 and 1 add to
    // headerCount.
    EXPECT_EQ(info.headerCount, 1u);
    EXPECT_EQ(info.regions[0].image.first, 2);
    EXPECT_EQ(info.regions[0].image.length, 0);
    EXPECT_EQ(info.regions[0].chunk.first, 6);
    EXPECT_EQ(info.regions[0].fileCount, 1u);
    EXPECT_EQ(info.regions[0].end.first, 7);
    EXPECT_TRUE(logged("HandleImageFile: More than 2 headers found"));
    // The number is the item's first four bytes read as little-endian: 53 46 53 40, that is
    // "SFS@", gives 0x40534653.
    EXPECT_TRUE(logged("HandleImageFile: Unexpected header found: 0x40534653"));
}

TEST_F(SfsImageTest, HeaderMissingInBlockZero)
{
    SfsImage image(3);
    image.rivane(1, 0x20000, 3).item(2, 'O', 1);
    SfsImageInfo info{};
    EXPECT_EQ(handle(image, info), 49);
    // The header in block 1 was copied before block 0 was found to lack one, and the record is
    // handed back despite the status 49.
    EXPECT_EQ(info.headerCount, 1u);
    EXPECT_EQ(info.regions[1].header[3], 'E');
    // A one-block file has no block 1 to read.
    SfsImage single(1);
    single.rivane(0, 0x20000, 1);
    // The seek to block 1, right at the end of the file, succeeds and the read then returns 0
    // bytes, so the status is 27 and not 49.
    EXPECT_EQ(handle(single, info), 27);
    EXPECT_TRUE(logged("ReadImageFileBlock::fread bytes read: 0x0 (0)"));
}

TEST_F(SfsImageTest, ReadImageFileBlockChecksItsArguments)
{
    SfsImage image(2);
    // Block 1 gets a pattern of its own so that the final buffer check shows that the right block
    // was read.
    std::memset(image.at(1), 0x5A, 4096);
    file("blocks.sfs", image.bytes());
    std::FILE* f = std::fopen((dir_ / "blocks.sfs").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Bytes buffer(4096);
    // The cases sit just past the limits: block 4096, a buffer of 4095 bytes, and block 2 of a
    // two-block file. The good read must stay last, because the buffer is compared after the loop.
    const struct {
        std::FILE* file;
        uint32_t block;
        void* buffer;
        uint32_t size;
        QxAudioHidStatus status;
    } cases[] = {
        {nullptr, 0, buffer.data(), 4096, 12},
        {f, 4096, buffer.data(), 4096, 12},
        {f, 0, nullptr, 4096, 12},
        {f, 0, buffer.data(), 4095, 12},
        {f, 2, buffer.data(), 4096, 27},
        {f, 1, buffer.data(), 4096, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(ReadImageFileBlock(c.file, c.block, c.buffer, c.size), c.status);
    }
    EXPECT_EQ(buffer, Bytes(4096, 0x5A));
    std::fclose(f);
}

class SfsUpgradeType : public QxAudioTest {};

TEST_F(SfsUpgradeType, ImageAgainstFlashLayout)
{
    // Types 1 to 9 pair an unpartitioned, one-header or two-header image with the same three kinds
    // of flash. Type 10 differs from 9 only in the partition size, 4 against 5. Version 0x2FFFF is
    // still unpartitioned, so its 3 headers do not matter, while 3 headers or partitions from
    // 0x30000 on give 50.
    const struct {
        uint32_t imageVersion, headers;
        uint16_t imagePartition;
        uint32_t flashVersion, partitions;
        uint16_t flashPartition;
        QxAudioHidStatus status;
        uint32_t type;
    } cases[] = {
        {0x20000, 1, 3, 0x20000, 1, 3, 0, 1},   {0x30000, 1, 4, 0x20000, 1, 3, 0, 2},
        {0x30000, 2, 4, 0x20000, 1, 3, 0, 3},   {0x20000, 1, 3, 0x30000, 1, 4, 0, 4},
        {0x30000, 1, 4, 0x30000, 1, 4, 0, 5},   {0x30000, 2, 4, 0x30000, 1, 4, 0, 6},
        {0x20000, 1, 3, 0x30000, 2, 4, 0, 7},   {0x30000, 1, 4, 0x30000, 2, 4, 0, 8},
        {0x30000, 2, 4, 0x30000, 2, 4, 0, 9},   {0x30000, 2, 4, 0x30000, 2, 5, 0, 10},
        {0x2FFFF, 3, 4, 0x20000, 5, 4, 0, 1},   {0x30000, 3, 4, 0x20000, 1, 4, 50, 0},
        {0x30000, 2, 4, 0x30000, 3, 4, 50, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.imageVersion << "/" << c.headers << " on " << c.flashVersion << "/"
                                        << c.partitions);
        SfsImageInfo image{};
        // The type depends on these three fields alone here; the regions stay empty, so the ranges
        // of the resulting plans mean nothing and are not checked.
        image.version = c.imageVersion, image.headerCount = c.headers, image.partitionSize = c.imagePartition;
        const SpimemInfoBlock flash = flashOf(c.flashVersion, c.partitions, c.flashPartition);
        UpgradeInfo plan{};
        const size_t before = logLines().size();
        EXPECT_EQ(GenerateUpgradeInfo(3, &image, &flash, &plan), c.status);
        EXPECT_EQ(plan.type, c.type);
        // Without a plan only the type check runs.
        EXPECT_EQ(GenerateUpgradeInfo(3, &image, &flash, nullptr), c.status);
        // The plan is a calculation: it writes no line, a refused layout included.
        EXPECT_EQ(logLines().size(), before);
    }
    SfsImageInfo image{};
    const SpimemInfoBlock flash{};
    EXPECT_EQ(GenerateUpgradeInfo(3, nullptr, &flash, nullptr), 50);
    EXPECT_EQ(GenerateUpgradeInfo(3, &image, nullptr, nullptr), 50);
}

class SfsPlanTest : public SfsImageTest {};

TEST_F(SfsPlanTest, PartitionSwitchWritesTheInactivePartition)
{
    SfsImageInfo image{};
    ASSERT_EQ(handle(twoPartitions(), image), 0);
    // Image blocks 2..5 (ENCAPSULATION to PADDING) are one partition's items.
    const std::vector<std::vector<uint16_t>> toB = {{1, 1, 0, 0, 1, 1}, {2, 4, 0, 0, 6, 4}};
    const std::vector<std::vector<uint16_t>> toA = {{0, 1, 0, 1, 0, 0}, {2, 4, 2, 4, 0, 0}};
    // When bit 0 of flags is set, the target is the partition that is not active; with flags 2
    // alone it is the active one. The ranges hold 1 + 4 = 5 blocks, counted once per flag bit, so
    // flags 3 gives 10. No flags, or an active partition of 2, leaves the plan without operations.
    const struct {
        uint32_t flags, active;
        PlanView plan;
    } cases[] = {
        {3, 0, {9, {0x410, 0x210, 0x110, 0x310, 0x400}, toB, 10, 1}},
        {1, 0, {9, {0x410, 0x210, 0, 0x310, 0x400}, toB, 5, 1}},
        {3, 1, {9, {0x400, 0x200, 0x100, 0x300, 0x410}, toA, 10, 1}},
        {2, 0, {9, {0, 0, 0x100, 0}, toA, 5, 1}},
        {2, 1, {9, {0, 0, 0x110, 0}, toB, 5, 1}},
        {0, 0, {9, {}, {}, 0, 1}},
        {3, 2, {9, {}, {}, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " active " << c.active);
        const SpimemInfoBlock flash = flashOf(0x30000, 2, 4, c.active);
        UpgradeInfo plan;
        std::memset(&plan, 0, sizeof plan);
        ASSERT_EQ(GenerateUpgradeInfo(c.flags, &image, &flash, &plan), 0);
        expectPlan(plan, c.plan);
    }
}

TEST_F(SfsPlanTest, PartitionedImagesOnOtherFlashes)
{
    SfsImageInfo image{};
    ASSERT_EQ(handle(twoPartitions(), image), 0);
    // Both partitions: B first, then A; the END goes after both partitions and
    // the protected files (4 * 2 + 2 + 2 = 12).
    UpgradeInfo plan{};
    // The partition size of 5 against the image's 4 turns type 9 into type 10, where both
    // partitions are written. The ranges add up to 1 + 4 + 1 + 4 + 1 = 11 blocks, and flags 3
    // doubles that to 22.
    SpimemInfoBlock flash = flashOf(0x30000, 2, 5);
    ASSERT_EQ(GenerateUpgradeInfo(3, &image, &flash, &plan), 0);
    expectPlan(plan,
               {10,
                {0x410, 0x210, 0x110, 0x310, 0x400, 0x200, 0x100, 0x300},
                {{1, 1, 0, 0, 1, 1}, {2, 4, 0, 0, 6, 4}, {0, 1, 0, 1, 0, 0}, {2, 4, 2, 4, 0, 0}, {12, 1, 12, 1, 0, 0}},
                22,
                0});

    // One header: blocks 0 .. PADDING, then the END at the tail (4 + 2 + 2).
    image.headerCount = 1;
    // The first range now covers blocks 0 to 5 in one piece, and the END moves from image block 12
    // to flash block 8. With flags 2 the 6 + 1 = 7 blocks count once, and only the third operation
    // is set.
    flash = flashOf(0x20000, 1, 13);
    std::memset(&plan, 0xEE, sizeof plan);  // an uncleared plan is filled the same
    // flags is compared as well, so it gets a known value here instead of the 0xEE pattern.
    plan.flags = 0;
    ASSERT_EQ(GenerateUpgradeInfo(2, &image, &flash, &plan), 0);
    expectPlan(plan, {2, {0, 0, 0x100, 0}, {{0, 6, 0, 6, 0, 0}, {12, 1, 8, 1, 0, 0}}, 7, 0});
}

} // namespace
