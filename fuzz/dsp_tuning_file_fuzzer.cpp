// Fuzz target of the DSP tuning-file check and the block split that follows
// it. A file the check accepts has a non-zero block length, no more blocks
// than data words, and splits into blocks that take every data byte exactly
// once, none longer than the block length.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "flashmanager/drivers/dsp_tuning_dfu_file.h"

using namespace flashmanager::drivers::dsp_tuning;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> file(data, size);
    TuningFileHeader header;
    const TuningFileCheck check = checkTuningFile(file, header);
    if (size > kMaxFileBytes) {
        if (check != TuningFileCheck::TooLarge)
            std::abort();
        return 0;
    }
    if (size < kHeaderBytes) {
        if (check != TuningFileCheck::TooShort)
            std::abort();
        return 0;
    }
    const bool valid = header.blockWords() != 0 && header.dataWords() >= header.blockWords() &&
                       size == kHeaderBytes + 2 * size_t(header.dataWords());
    if (valid != (check == TuningFileCheck::Valid))
        std::abort();
    if (!valid)
        return 0;
    const uint16_t blocks = blockCount(header);
    if (blocks == 0 || blocks > header.dataWords())
        std::abort();
    size_t position = kHeaderBytes;
    for (uint16_t i = 0; i < blocks; ++i) {
        const TuningBlock block = tuningBlock(file, position, header.blockWords());
        if (block.words == 0 || block.words > header.blockWords() || block.bytes.size() != 2 * size_t(block.words) ||
            block.taken != block.bytes.size())
            std::abort();
        for (size_t b = 0; b < block.taken; ++b)
            if (block.bytes[b] != data[position + b])
                std::abort();
        position += block.taken;
    }
    if (position != size)
        std::abort();
    return 0;
}
