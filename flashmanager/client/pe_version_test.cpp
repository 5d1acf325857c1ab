#include "flashmanager/client/pe_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "flashmanager/client/system_utils.h"

namespace {

const std::string kVersioned = std::string(KRV_TESTDATA_DIR) + "/version_2_1_0_17.exe";

std::vector<uint8_t> bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(FileVersion, PeResourceElfAndMissingFiles)
{
    EXPECT_EQ(Korvane::SystemUtils::GetFileVersion(kVersioned), "2.1.0.17");
    // An ELF program (this test) and a file that is not there.
    EXPECT_EQ(Korvane::SystemUtils::GetFileVersion(std::filesystem::read_symlink("/proc/self/exe").string()), "");
    EXPECT_EQ(Korvane::SystemUtils::GetFileVersion("/nonexistent/file.exe"), "");
}

TEST(FileVersion, CutAndDamagedResourcesGiveNothing)
{
    const auto whole = bytesOf(kVersioned);
    ASSERT_EQ(whole.size(), 1024u);
    ASSERT_TRUE(Korvane::SystemUtils::readPeFileVersion(std::span<const uint8_t>(whole)));
    // Every cut before the end of the fixed file information fails cleanly.
    for (size_t length = 0; length < 0x258 + 40 + 16; ++length) {
        std::span<const uint8_t> cut(whole.data(), length);
        EXPECT_FALSE(Korvane::SystemUtils::readPeFileVersion(cut)) << "length " << length;
    }
    struct Damage {
        size_t offset;
        uint8_t value;
        const char* what;
    } damages[] = {
        {0x280, 0x00, "signature"},       // first byte of 0xFEEF04BD
        {0x3C, 0xF0, "PE header offset"}, // past the end of the file
        {0x210, 0x0F, "resource type"},   // no RT_VERSION
        {0x24D, 0x02, "data size"},       // 0x25C bytes: past the end of its section
        {0x5A, 0x00, "value length"},     // wValueLength 0x34 -> 0x00 (at 0x25A)
    };
    for (const auto& d : damages) {
        auto bytes = whole;
        bytes[d.offset == 0x5A ? 0x25A : d.offset] = d.value;
        EXPECT_FALSE(Korvane::SystemUtils::readPeFileVersion(std::span<const uint8_t>(bytes))) << d.what;
    }
}

} // namespace
