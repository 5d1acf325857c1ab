/*
 * Copies a program with its neighbouring libraries into a scratch folder, and judges from the
 * modes of the folders on the path whether a given user can get there. Copying follows the dynamic
 * section of each file recursively; the check only reads modes and never switches user.
 */
#include "testsupport/other_user_folder.h"

#include "testsupport/elf_run_path.h"

#include <sys/stat.h>

#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace krvtest {

namespace {

// Only a whole element counts: "/opt/lib:$ORIGIN" does, "$ORIGIN/../lib" does not.
bool besideItself(const std::string& runPath)
{
    std::istringstream elements(runPath);
    for (std::string element; std::getline(elements, element, ':');)
        if (element == "$ORIGIN" || element == "${ORIGIN}")
            return true;
    return false;
}

// Copies `file` into `folder` under its own name, mode 0755, then the
// libraries it needs from beside it.
void copyWithLibraries(const fs::path& file, const fs::path& folder, std::set<std::string>& copied)
{
    // Noted before descending, so libraries that need each other end the recursion and a shared
    // one is copied once.
    if (!copied.insert(file.filename().string()).second)
        return;
    const fs::path copy = folder / file.filename();
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0755));
    const auto dynamic = readDynamicSection(file);
    if (!dynamic)
        throw std::runtime_error(file.string() + " is no program or library with a dynamic section");
    if (!besideItself(dynamic->runPath))
        return;
    for (const std::string& name : dynamic->needed) {
        const fs::path library = file.parent_path() / name;
        // A library that is not beside the file is skipped and left for the loader to find
        // elsewhere.
        if (fs::exists(library))
            copyWithLibraries(library, folder, copied);
    }
}

} // namespace

OtherUserFolder::OtherUserFolder() : folder_("/tmp")
{
    fs::permissions(folder_.path(), fs::perms(0755));
}

fs::path OtherUserFolder::copyProgram(const fs::path& program) const
{
    std::set<std::string> copied;
    copyWithLibraries(program, path(), copied);
    return path() / program.filename();
}

std::string OtherUserFolder::unreachableBy(uid_t uid, gid_t gid) const
{
    // Root passes search checks whatever the mode.
    if (uid == 0)
        return {};
    std::vector<fs::path> way;
    for (fs::path folder = path(); !folder.empty(); folder = folder.parent_path()) {
        way.push_back(folder);
        if (folder == folder.root_path())
            break;
    }
    // From the root down, so the folder reported is the first that stops the user.
    for (auto it = way.rbegin(); it != way.rend(); ++it) {
        struct stat info {};
        if (::stat(it->c_str(), &info) != 0)
            return "cannot read " + it->string();
        // Exactly one class applies, as in the kernel: an owner without the x bit is kept out even
        // if others have it. Mode 0750 stops a stranger, 0711 does not.
        const mode_t search = info.st_uid == uid ? S_IXUSR : info.st_gid == gid ? S_IXGRP : S_IXOTH;
        if ((info.st_mode & search) == 0) {
            std::ostringstream why;
            why << "user " << uid << " cannot enter " << it->string() << " (mode 0" << std::oct
                << (info.st_mode & 07777) << std::dec << ", user " << info.st_uid << ", group " << info.st_gid << ")";
            return why.str();
        }
    }
    return {};
}

} // namespace krvtest
