#include "platform/library/shared_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace platform::library {

void* load(const std::string& absolutePath, uint32_t* error)
{
    uint32_t code = 0;
    void* handle = nullptr;
    struct stat st{};
    if (absolutePath.empty() || absolutePath[0] != '/')
        code = 87;
    else if (::stat(absolutePath.c_str(), &st) != 0)
        code = 126;
    else if (!(handle = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL)))
        code = 193;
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

} // namespace platform::library
