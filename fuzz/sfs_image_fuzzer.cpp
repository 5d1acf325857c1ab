// SFS images from outside: the walk over an image file and the upgrade plan
// made from what it found and a flash layout.
//
// Input: byte 0 the plan's flags, bytes 1-32 the flash record, then one image
// block per 64 bytes (the block's first 64 bytes; the rest of it zero), so
// that block headers sit where the fuzzer can reach them.

#include "QxAudioHid.h"
#include "fuzz/scratch_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
constexpr size_t kBlock = 4096, kShownBytes = 64, kMaxBlocks = 96;

std::filesystem::path imagePath()
{
    static const krvfuzz::ScratchFolder folder("krv-sfs-fuzz");
    static const auto path = folder.path / "image.sfs";
    return path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 + sizeof(SpimemInfoBlock))
        return 0;
    const uint32_t flags = data[0];
    SpimemInfoBlock flash;
    std::memcpy(&flash, data + 1, sizeof flash);
    data += 1 + sizeof flash;
    size -= 1 + sizeof flash;

    std::vector<uint8_t> image;
    for (size_t offset = 0; offset < size && image.size() < kMaxBlocks * kBlock; offset += kShownBytes) {
        const size_t start = image.size();
        image.resize(start + kBlock, 0);
        std::memcpy(image.data() + start, data + offset, std::min(kShownBytes, size - offset));
    }
    std::ofstream(imagePath(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

    SfsImageInfo info{};
    HandleImageFile(imagePath().wstring().c_str(), &info);
    UpgradeInfo plan{};
    if (GenerateUpgradeInfo(flags, &info, &flash, &plan) == 0 && (plan.operationCount > 20 || plan.rangeCount > 8))
        std::abort();
    GenerateUpgradeInfo(flags, &info, &flash, nullptr);
    std::filesystem::remove(imagePath());
    return 0;
}
