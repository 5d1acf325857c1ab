// The recovery list's reading of the file names in the recovery folder: a
// name counts only when it is one the manager writes ("0x" or "0X", one to
// four hexadecimal digits, ".json" or ".zip"), and then as that product id;
// every name the manager writes for a product id reads back as that id.
//
// Input: a file name; its first two bytes are also a product id whose
// recovery files' names are read back.

#include "flashmanager/manager/flash_manager.h"
#include "flashmanager/manager/json_values.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "recovery names: %s\n", what);
    std::abort();
}

int expectedId(std::string_view name)
{
    std::string_view digits;
    if (name.ends_with(".json"))
        digits = name.substr(0, name.size() - 5);
    else if (name.ends_with(".zip"))
        digits = name.substr(0, name.size() - 4);
    else
        return -1;
    if (!digits.starts_with("0x") && !digits.starts_with("0X"))
        return -1;
    digits.remove_prefix(2);
    if (digits.empty() || digits.size() > 4)
        return -1;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size())
        return -1;
    return static_cast<int>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    if (flashmanager::recoveryProductId(name) != expectedId(name))
        fail("a file name gives another product id");
    if (size >= 2) {
        const uint16_t pid = static_cast<uint16_t>(data[0] | data[1] << 8);
        for (const char* extension : {".json", ".zip"})
            if (flashmanager::recoveryProductId(flashmanager::ToHexString(pid) + extension) != pid)
                fail("a recovery file the manager writes does not read back");
    }
    return 0;
}
