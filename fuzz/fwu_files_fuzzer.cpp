// Fuzz target of the DECT module's firmware files. The first byte picks the
// kind (.fwu or .fws) and the file is the rest; a .fwu is opened, its header
// and block lists loaded and served through ReadRange at addresses the input
// chooses, then matched against the device its header names; a .fws is
// scanned and matched by identifier, number and date. Checks that a served
// piece never grows past what was asked and stays inside its block list.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "flashmanager/drivers/fwu/fwu_context.h"
#include "flashmanager/drivers/fwu/fwu_files.h"
#include "flashmanager/drivers/fwu/fwu_log.h"
#include "fuzz/scratch_folder.h"

using namespace flashmanager::drivers::fwu;

namespace {

uint32_t le32(const uint8_t* data, size_t size, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= uint32_t(at + i < size ? data[at + i] : 0) << (8 * i);
    return v;
}

// The two input files of this process, in its own folder, removed when it
// ends.
struct InputFiles {
    krvfuzz::ScratchFolder folder{"krv-fwu-files-fuzz"};
    const std::string base = (folder.path / "input").string();
};

std::string writeInput(const char* extension, const uint8_t* data, size_t size)
{
    static const InputFiles files;
    const std::string path = files.base + extension;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

void serve(FwuContext& context, const FwuBlockList& list, uint32_t address, uint32_t length)
{
    static std::vector<uint8_t> buffer(4096 + 16, 0xA5);
    length %= 4096;
    const uint32_t asked = length;
    context.ReadRange(list, address, buffer.data(), length);
    if (length > asked)
        std::abort();
    if (length == 0)
        return;
    bool inside = false;
    for (const auto& block : list)
        if (uint64_t(address) >= block.address && uint64_t(address) + length <= uint64_t(block.address) + block.length)
            inside = true;
    if (!inside)
        std::abort();
}

void fuzzFwu(const uint8_t* data, size_t size)
{
    const std::string path = writeInput(".fwu", data, size);
    FwuContext context;
    if (!context.Open(path))
        return;
    context.ReadHeader();
    context.LoadBlocks();
    // Addresses from the tail of the input: inside, between and past the blocks.
    const uint8_t* tail = size >= 16 ? data + size - 16 : data;
    const size_t tailSize = size >= 16 ? 16 : size;
    for (const FwuBlockList* list : {&context.loBlocks, &context.hiBlocks}) {
        serve(context, *list, le32(tail, tailSize, 0), le32(tail, tailSize, 4));
        for (const auto& block : *list)
            serve(context, *list, block.address + le32(tail, tailSize, 8) % (block.length + 1), le32(tail, tailSize, 12));
    }
    context.Close();

    // Match against the device the lo half names, and one that is a little off.
    for (int variant = 0; variant < 2; ++variant) {
        FwuContext device;
        if (size >= kFwuHeaderSize) {
            const FwuHeader parsed = parseFwuHeader(data);
            device.deviceId = parsed.lo.deviceId;
            device.rangeStart = parsed.lo.start + uint32_t(variant);
            device.rangeSize = parsed.lo.size;
        }
        FwuImageDescriptor image;
        if (matchFwuFile({path}, device, variant == 0, image) != kMatchNoFile) {
            device.LoadBlocks();
            serve(device, device.loBlocks, image.start, image.size);
        }
    }
}

void fuzzFws(const uint8_t* data, size_t size)
{
    const std::string path = writeInput(".fws", data, size);
    FwuContext device;
    // The identifier and number as the file's own first record would carry them.
    if (size >= 24) {
        std::memcpy(device.fwsId, data + 4, 16);
        device.fwsNumber = le32(data, size, 20);
    }
    const uint8_t dates[2][6] = {{0, 0, 0, 0, 0, 0}, {0xE8, 0x07, 1, 2, 3, 4}};
    for (const auto& date : dates) {
        const int result = matchFwsFile({path}, device, date);
        if (result == kMatchPending && device.total != device.fileSize)
            std::abort();
        if (result == kMatchUpToDate && device.total != 0)
            std::abort();
        device.Close();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        setFwuLogPath("/dev/null");
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    if (data[0] & 1)
        fuzzFws(data + 1, size - 1);
    else
        fuzzFwu(data + 1, size - 1);
    return 0;
}
