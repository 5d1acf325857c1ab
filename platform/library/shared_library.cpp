/*
 * Wraps dlopen, dlsym and dlclose with checks made before any library code can run. load() goes
 * through its refusals in order and turns the first that applies into an error code and a reason;
 * libraryFolderSafe() puts a whole folder through the same program check that load() applies to a
 * single file in a privileged process.
 */
#include "platform/library/shared_library.h"

#include "platform/safefs/safe_files.h"

#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace platform::library {

namespace {

constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kFileNotFound = 126;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kBadImage = 193;

// Root, or a set-uid (or set-gid) program: the loaded code would run with
// rights its caller does not have.
bool privileged() { return ::geteuid() == 0 || ::getauxval(AT_SECURE) != 0; }

// Stores the reason if the caller wants one and passes the code through, so that each refusal in
// load() is a single assignment.
uint32_t fail(uint32_t code, std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
    return code;
}

} // namespace

void* load(const std::string& absolutePath, uint32_t* error, std::string* why)
{
    uint32_t code = 0;
    void* handle = nullptr;
    struct stat st{};
    std::string refusal;
    // The order matters: dlopen runs a library's constructors, so it comes last, after every
    // refusal.
    if (absolutePath.empty() || absolutePath[0] != '/')
        code = fail(kInvalidParameter, why, "\"" + absolutePath + "\" is not an absolute path");
    else if (::stat(absolutePath.c_str(), &st) != 0)
        code = fail(kFileNotFound, why, std::strerror(errno));
    else if (privileged() && !safefs::programSafeToRun(absolutePath, &refusal))
        code = fail(kAccessDenied, why, "refused for a privileged process: " + refusal);
    else if (!(handle = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL))) {
        // RTLD_NOW makes an unresolved function fail here and not at its first call. dlerror() may
        // return null, hence the spare text.
        const char* text = ::dlerror();
        code = fail(kBadImage, why, text ? text : "cannot be loaded");
    }
    if (error)
        *error = code;
    return handle;
}

void unload(void* handle)
{
    if (handle)
        ::dlclose(handle);
}

void* symbol(void* handle, const char* name) { return handle && name ? ::dlsym(handle, name) : nullptr; }

bool libraryFolderSafe(const std::string& folder, std::string* why)
{
    // lstat does not follow links, so a dangling link counts as present and goes on to the checks.
    // Errors other than ENOENT go on too.
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0 && errno == ENOENT)
        return true;
    safefs::Fd opened = safefs::openTrustedFolder(folder, why);
    if (!opened)
        return false;
    std::vector<safefs::Entry> entries;
    if (!safefs::listFolder(opened.get(), entries)) {
        if (why)
            *why = "cannot read " + folder + ": " + std::strerror(errno);
        return false;
    }
    // The first entry that fails ends the look, and `why` keeps its reason.
    for (const auto& entry : entries) {
        if (!safefs::programSafeToRun((std::filesystem::path(folder) / entry.name).string(), why))
            return false;
    }
    return true;
}

} // namespace platform::library
