// Reads any bytes as a firmware archive: the listing and the extraction end
// without a crash, every file written lies inside the extraction folder, no
// name listed holds a NUL byte or ends in '/', and a successful extraction
// only ever follows names that a model of the rule for names from outside
// accepts: not empty, under 1024 bytes, well-formed UTF-8 with no character
// a log would escape (a C0 or C1 control, DEL, the line and paragraph
// separators, a bidirectional control), not starting with '/' or '\' or a
// drive letter and ':', and no ".." component, '/' and '\' both separating;
// a name the archive does not mark as UTF-8 also ASCII only.
//
// Input: a zip file; or, when it does not start with 'P', a name to judge
// as the check of names from an archive judges it (byte 0's lowest bit: the
// archive marks it as UTF-8), which must agree with the model both ways.

#include "flashmanager/manager/entry_name.h"
#include "flashmanager/manager/zip_archive.h"
#include "fuzz/scratch_folder.h"
#include "fuzz/utf8_model.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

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

// The rule for a name from outside, written from its words.
bool modelSafe(std::string_view name, bool markedUtf8 = true)
{
    if (!markedUtf8)
        for (const char c : name)
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
    if (name.empty() || name.size() >= 1024 || !utf8model::wellFormed(name) || utf8model::escape(name) != name)
        return false;
    if (name[0] == '/' || name[0] == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
        return false;
    std::string component;
    for (const char c : std::string(name) + "/") {
        if (c != '/' && c != '\\') {
            component += c;
            continue;
        }
        if (component == "..")
            return false;
        component.clear();
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0 && data[0] != 'P') {
        const std::string_view name(reinterpret_cast<const char*>(data) + 1, size - 1);
        const bool marked = (data[0] & 1) != 0;
        if (flashmanager::isSafeEntryName(name, marked) != modelSafe(name, marked))
            std::abort();
        return 0;
    }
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
        if (name.ends_with('/') || name.find('\0') != std::string::npos)
            std::abort();
        allSafe = allSafe && modelSafe(name);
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
