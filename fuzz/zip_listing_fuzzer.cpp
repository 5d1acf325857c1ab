// Reads any bytes as a firmware archive: the listing and the extraction end
// without a crash, every file written lies inside the extraction folder, and
// a successful extraction only ever follows names the entry check accepts.

#include "flashmanager/manager/entry_name.h"
#include "flashmanager/manager/zip_archive.h"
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
        static const krvfuzz::ScratchFolder made("krv-zip-fuzz");
        const fs::path& f = made.path;
        return f;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path archive = scratch() / "input.zip";
    const fs::path folder = scratch() / "out" / "update";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto names = zip::GetFileList(archive.string());
    bool allSafe = true;
    // An entry may have an empty name; only the name check keeps it out.
    for (const auto& name : names) {
        if (name.ends_with('/'))
            std::abort();
        allSafe = allSafe && flashmanager::isSafeEntryName(name);
    }
    if (zip::ExtractFiles(archive.string(), folder.string()) && !allSafe)
        std::abort();
    // Nothing but the input and what lies below the folder.
    for (const auto& entry : fs::recursive_directory_iterator(scratch())) {
        const fs::path& p = entry.path();
        if (p == archive || p == scratch() / "out" || p == folder)
            continue;
        const auto relative = fs::relative(p, folder);
        if (relative.empty() || *relative.begin() == "..")
            std::abort();
    }
    fs::remove_all(scratch() / "out");
    return 0;
}
