// Fuzz target of the "SetNvs" tuning-file reader. Whatever the bytes, the
// reader either refuses the file with an empty map and a reason, or gives a
// map whose every value came from a line that takes part; it never reads
// past a line.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "flashmanager/drivers/tuning_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    flashmanager::tuning::TuningData map;
    size_t lines = 0;
    std::string error;
    const bool parsed = flashmanager::tuning::parseTuningFile(bytes, map, lines, error);
    if (!parsed && (!map.empty() || error.empty()))
        std::abort();
    if (parsed && !map.empty() && lines == 0)
        std::abort();
    // Each byte of a line holds one entry at most: a map cannot outgrow the file.
    if (map.size() > size)
        std::abort();
    return 0;
}
