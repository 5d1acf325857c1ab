// The ZO20805's view of its own flash: the file system layout made from the
// HEADER blocks a device returns.
//
// Input: the first 64 bytes of flash blocks 0 and 1, then the flash bytes
// that item headers are read from (address modulo their length; a read
// fails when there are none).

#include "qxaudiohid/zo20805.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 128)
        return 0;
    uint8_t block0[64], block1[64];
    std::memcpy(block0, data, 64);
    std::memcpy(block1, data + 64, 64);
    const uint8_t* flash = data + 128;
    const size_t flashSize = size - 128;
    const qxaudio::zo20805::FlashReader read = [&](uint32_t address, uint8_t* out, uint32_t length) {
        if (flashSize == 0)
            return QxAudioHidStatus(24);
        for (uint32_t i = 0; i < length; ++i)
            out[i] = flash[(size_t(address) + i) % flashSize];
        return QxAudioHidStatus(0);
    };
    SpimemInfoBlock info{};
    const QxAudioHidStatus status = qxaudio::zo20805::describeFlash(block0, block1, read, info);
    if (status == 0 && (info.activePartition > 1 || info.numberOfPartitions < 1 || info.numberOfPartitions > 2))
        std::abort();
    if (status != 0 && status != 24 && status != 49 && status != 52)
        std::abort();
    return 0;
}
