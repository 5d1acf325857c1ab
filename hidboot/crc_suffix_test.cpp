// The file CRC and the suffix: against the check value of the reflected
// CRC-32 and against files that dfu-util's dfu-suffix made.

#include "hidboot/crc32.h"
#include "hidboot/dfu_reports.h"
#include "hidboot/test_rig.h"
#include "testsupport/run_program.h"

#include <gtest/gtest.h>

namespace hidboot::test {
namespace {

// The upload header is read only from a report that holds all of it.
TEST(HidBootWire, UploadPayloadLengthNeedsTheWholeHeader)
{
    const Bytes report = {0x01, 0x3A, 0x01, 0x00, 0x00, 0x00, 0xAA};
    EXPECT_EQ(wire::uploadPayloadLength(report), 0x013A);
    EXPECT_EQ(wire::uploadPayloadLength(std::span(report).first(6)), 0x013A);
    for (size_t n : {0, 1, 2, 3, 5})
        EXPECT_EQ(wire::uploadPayloadLength(std::span(report).first(n)), std::nullopt) << n;
}

TEST(Crc32, CheckValueWithoutFinalInversionAndEmptyUpdate)
{
    Crc32 crc;
    EXPECT_EQ(crc.Update("123456789", 9), 0x340BC6D9u);
    EXPECT_EQ(crc.Update("", 0), 0x340BC6D9u);
    // In pieces as in one go.
    Crc32 pieces;
    pieces.Update("1234", 4);
    EXPECT_EQ(pieces.Update("56789", 5), 0x340BC6D9u);
}

TEST(DfuSuffixTool, FilesMadeByDfuSuffixUpgrade)
{
    if (std::string(KRV_DFU_SUFFIX).empty() || KRV_DFU_SUFFIX[0] != '/')
        GTEST_SKIP() << "dfu-suffix (Debian package dfu-util) is not installed";
    for (const char* ids : {"0x0a12:0xfffe", "0xffff:0x0000"}) {
        Rig rig;
        const Bytes content = image(150);
        writeBytes(rig.dir / "fw.dfu", content);
        const std::string id(ids);
        ASSERT_EQ(krvtest::runProgram({KRV_DFU_SUFFIX, "-v", id.substr(0, 6), "-p", id.substr(7), "-d", "0x0001", "-a",
                       (rig.dir / "fw.dfu").string()}), 0);
        ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0);
        ASSERT_EQ(rig.engine->Upgrade((rig.dir / "fw.dfu").c_str()), 0);
        EXPECT_EQ(rig.finish(), 0) << ids << ": " << rig.lastError();
        EXPECT_EQ(rig.dfu->downloaded(), content);
    }
}

} // namespace
} // namespace hidboot::test
