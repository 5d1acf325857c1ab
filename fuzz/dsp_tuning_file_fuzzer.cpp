// Fuzz target of the DSP tuning-file check and the block split that follows
// it, judged by the file's layout written out here: a 16-byte header of eight
// little-endian u16 words w0 to w7 (w4 the data length in words, w5 the block
// length in words), then the data. Over 65535 bytes a file is too large,
// under 16 too short; it is valid when w5 is not 0, w4 is at least w5 and the
// file is 16 + 2 × w4 bytes. It splits into w4 / w5 blocks rounded up, each of
// n = min(w5, remaining bytes / 2 rounded up) words whose 2n bytes are the
// file's from the position on, zeros past its end. The header packet (17) is
// 17 0, the token, then w0 to w7; a block packet (19) is 19 0, the token, n,
// then the block's bytes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "flashmanager/drivers/dsp_tuning_dfu_file.h"

using namespace flashmanager::drivers::dsp_tuning;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "dsp tuning file: %s\n", what);
    std::abort();
}

uint16_t wordAt(const uint8_t* data, size_t at) { return static_cast<uint16_t>(data[at] | data[at + 1] << 8); }

void putWord(std::vector<uint8_t>& bytes, uint16_t value)
{
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void checkBlocks(std::span<const uint8_t> file, const uint16_t (&w)[8])
{
    const unsigned blocks = (w[4] + w[5] - 1u) / w[5];
    size_t position = 16;
    for (unsigned i = 0; i < blocks; ++i) {
        const size_t remaining = file.size() - position;
        const size_t words = std::min<size_t>(w[5], (remaining + 1) / 2);
        std::vector<uint8_t> bytes(2 * words, 0);
        for (size_t b = 0; b < bytes.size() && position + b < file.size(); ++b)
            bytes[b] = file[position + b];
        const TuningBlock block = tuningBlock(file, position, w[5]);
        if (block.words != words || block.bytes != bytes || block.taken != std::min(bytes.size(), remaining))
            fail("a block is not the file's next words");
        std::vector<uint8_t> packet{19, 0};
        putWord(packet, static_cast<uint16_t>(i + 1));
        putWord(packet, static_cast<uint16_t>(words));
        packet.insert(packet.end(), bytes.begin(), bytes.end());
        if (tuningRequest(19, {static_cast<uint16_t>(i + 1), block.words}, block.bytes) != packet)
            fail("a block packet is not laid out as the command's");
        position += block.taken;
    }
    if (position != file.size())
        fail("the blocks do not take the whole file");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> file(data, size);
    TuningFileHeader header;
    const TuningFileCheck check = checkTuningFile(file, header);
    if (size > 65535 || size < 16) {
        if (check != (size > 65535 ? TuningFileCheck::TooLarge : TuningFileCheck::TooShort))
            fail("a file of the wrong size is not refused for its size");
        return 0;
    }
    uint16_t w[8];
    for (size_t i = 0; i < 8; ++i)
        w[i] = wordAt(data, 2 * i);
    for (size_t i = 0; i < 8; ++i)
        if (header.w[i] != w[i])
            fail("a header word is not read from its place");
    const bool valid = w[5] != 0 && w[4] >= w[5] && size == 16 + 2 * size_t(w[4]);
    if (check != (valid ? TuningFileCheck::Valid : TuningFileCheck::Inconsistent))
        fail("the check does not follow the header's rule");
    if (!valid)
        return 0;
    if (blockCount(header) != (w[4] + w[5] - 1u) / w[5])
        fail("the block count is not w4 / w5 rounded up");
    std::vector<uint8_t> headerPacket{17, 0, 7, 0};
    for (uint16_t word : w)
        putWord(headerPacket, word);
    if (tuningRequest(17, {7, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]}) != headerPacket)
        fail("the header packet is not laid out as the command's");
    checkBlocks(file, w);
    return 0;
}
