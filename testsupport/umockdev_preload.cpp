/*
 * Restarts the program once before main with the umockdev library preloaded; environment variables
 * carry the state across, and tests can ask whether it loaded.
 */
#include "testsupport/umockdev_preload.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace krvtest {
namespace {

bool askedForPreload()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload") != nullptr;
}

// Runs before main: start again with the umockdev library preloaded.
__attribute__((constructor)) void runUnderUmockdev(int, char** argv, char**)
{
    // The marker survives the exec, so a start that finds it never execs again.
    if (askedForPreload() || std::getenv("KRV_UMOCKDEV_REEXEC"))
        return;
    std::string preload = kUmockdevPreload;
    if (const char* old = std::getenv("LD_PRELOAD"); old && *old)
        preload += std::string(":") + old;
    // Goes last because later settings win: "a=1" becomes "a=1:verify_asan_link_order=0".
    // AddressSanitizer otherwise stops when a preloaded library precedes its runtime.
    std::string asan = "verify_asan_link_order=0";
    if (const char* old = std::getenv("ASAN_OPTIONS"); old && *old)
        asan = std::string(old) + ":" + asan;
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ::setenv("KRV_UMOCKDEV_REEXEC", "1", 1);
    ::execv("/proc/self/exe", argv);
    // Could not start again: the program runs without umockdev.
    ::unsetenv("LD_PRELOAD");
}

} // namespace

bool underUmockdevPreload()
{
    // RTLD_NOLOAD finds only a library already loaded, so asking cannot load it.
    return askedForPreload() && ::dlopen(kUmockdevPreload, RTLD_NOW | RTLD_NOLOAD) != nullptr;
}

} // namespace krvtest
