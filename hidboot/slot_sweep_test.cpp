// Every export of libhidBoot.so has a row: the rows are compared with the
// library's version script, so an export added without a row fails. The
// library is opened by its absolute path and each export looked up by name,
// as the update driver binds it, and called with neutral arguments (no device
// connected, on an empty simulated bus). The library writes no log at all:
// its failures are result codes with a last-error text, so no call may write
// a trace line.

#include "platform/hid/sim_backend.h"
#include "testsupport/slot_sweep.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace krvtest::sweep;

const std::string kNoLog = "the library writes no log: a failure is its result code and the last-error text";

// The names the version script makes global.
std::set<std::string> scriptedExports(const std::string& path)
{
    std::ifstream script(path);
    std::set<std::string> names;
    bool global = false;
    std::string word;
    while (script >> word) {
        if (word == "global:")
            global = true;
        else if (word == "local:")
            global = false;
        else if (global && word.size() > 1 && word.back() == ';')
            names.insert(word.substr(0, word.size() - 1));
    }
    return names;
}

// A row for the export of that name and type, looked up in the library.
template <class F>
Export boundExport(void* library, const std::string& name)
{
    auto* function = reinterpret_cast<F*>(::dlsym(library, name.c_str()));
    if (!function)
        return exported(name, [name] { ADD_FAILURE() << name << " is not found in the library"; }, kNoLog);
    return exported(name, function, kNoLog);
}

TEST(HidBootExports, EveryExportHasARowAndWritesNoTrace)
{
    platform::hid::testhooks::ScopedSimBus bus;
    void* library = ::dlopen(KRV_HIDBOOT_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const std::vector<Export> rows = {
        boundExport<int(uint16_t, uint16_t, uint16_t, uint16_t)>(library, "hidBootConnect"),
        boundExport<int()>(library, "hidBootDisconnect"),
        boundExport<int(const char*)>(library, "hidBootUpgrade"),
        boundExport<int(const char*)>(library, "hidBootBackup"),
        boundExport<uint8_t()>(library, "hidBootGetProgress"),
        boundExport<int()>(library, "hidBootGetResult"),
        boundExport<const char*()>(library, "hidBootGetLastError"),
        boundExport<int()>(library, "hidBootResetDevice"),
        boundExport<int(const void*, uint32_t)>(library, "hidBootSendCommand"),
        boundExport<int(uint8_t*, uint8_t*, uint8_t*, uint8_t*)>(library, "hidBootGetVersion"),
    };
    sweepExports(rows, scriptedExports(KRV_HIDBOOT_MAP), [] {}, [] { return krvtest::CapturedLines{}; });
    ::dlclose(library);
}

} // namespace
