// S37 records from outside: the check run of a patch file and the chunk
// collector read the same untrusted text.

#include "qxaudiohid/device.h"
#include "qxaudiohid/s37_patch.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One record a line; the line end stays with its record, as a file line does.
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size && lines.size() < 256; ++i) {
        line.push_back(static_cast<char>(data[i]));
        if (data[i] == '\n') {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        lines.push_back(line);
    std::vector<const char*> records;
    for (auto& l : lines)
        records.push_back(l.c_str());
    const auto count = static_cast<uint32_t>(records.size());

    S37File info{};
    info.size = sizeof info;
    auto* device = new qxaudio::QxAudioHidDevice();
    device->MemoryPatch(0, 0, nullptr, records.data(), count, &info);
    device->Release();

    qxaudio::S37MemoryChunks chunks{};
    if (qxaudio::HandleS37Records(0x40, nullptr, records.data(), count, &chunks, sizeof chunks) == 0)
        std::free(chunks.buffer);
    return 0;
}
