// Reads any bytes as an archive's rules.json: the reader ends with true or
// false, never a crash or an exception; a manifest it reads is written back
// and read again with the same components.

#include "flashmanager/manager/dfu_rules.h"
#include "fuzz/scratch_folder.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path& scratch()
{
    static const fs::path folder = [] {
        // Removed when the process ends: nothing of a run stays in /tmp.
        static const krvfuzz::ScratchFolder made("krv-rules-fuzz");
        const fs::path& f = made.path;
        return f;
    }();
    return folder;
}

bool same(const flashmanager::DFUComponent& a, const flashmanager::DFUComponent& b)
{
    return a.pid == b.pid && a.newPid == b.newPid && a.type == b.type && a.transport == b.transport &&
           a.filename == b.filename && a.headsetId == b.headsetId && a.shouldReplug == b.shouldReplug &&
           a.language == b.language && a.version == b.version && a.languageId == b.languageId &&
           a.DFUFileType == b.DFUFileType && a.ArdentVersion == b.ArdentVersion && a.crc32 == b.crc32 &&
           a.ArdentReverseCrc32 == b.ArdentReverseCrc32;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path input = scratch() / "rules.json";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    flashmanager::DFURules rules;
    if (!flashmanager::ParseRulesFile(rules, input.string()))
        return 0;
    const fs::path saved = scratch() / "saved" / "rules.json";
    // Texts that are not UTF-8 cannot be written as JSON; anything else is.
    if (!flashmanager::SaveRulesFile(rules, saved.string()))
        return 0;
    flashmanager::DFURules back;
    if (!flashmanager::ParseRulesFile(back, saved.string())) {
        // Only a written file over the reader's size cap may fail.
        if (fs::file_size(saved) <= (4u << 20))
            std::abort();
        return 0;
    }
    if (back.components.size() != rules.components.size())
        std::abort();
    for (size_t i = 0; i < rules.components.size(); ++i)
        if (!same(rules.components[i], back.components[i]))
            std::abort();
    return 0;
}
