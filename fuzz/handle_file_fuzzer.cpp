// The Wirepath transfer drivers' handle file (handle.json), left behind by an
// interrupted transfer and read at the next start. A text it takes is a JSON
// object whose "handle" and "crc" are unsigned 32-bit numbers, and what the
// drivers write back from it reads the same; any other text is refused with
// a reason and nothing taken.

#include "flashmanager/drivers/handle_file.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "handle file: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using flashmanager::drivers::parseHandleFile;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string error;
    const auto stored = parseHandleFile(in, error);
    if (!stored) {
        if (error.empty())
            fail("a refusal without a reason");
        return 0;
    }
    const auto object = nlohmann::json::parse(data, data + size, nullptr, false);
    if (!object.is_object() || !object.contains("handle") || !object.contains("crc") ||
        !object["handle"].is_number_unsigned() || !object["crc"].is_number_unsigned() ||
        object["handle"].get<uint64_t>() != stored->handle || object["crc"].get<uint64_t>() != stored->crc)
        fail("the values taken are not the file's unsigned 32-bit numbers");
    // As the drivers write it back.
    nlohmann::json again;
    again["crc"] = stored->crc;
    again["handle"] = stored->handle;
    std::istringstream written(again.dump(2) + "\n");
    const auto reread = parseHandleFile(written, error);
    if (!reread || reread->handle != stored->handle || reread->crc != stored->crc)
        fail("what is written back does not read the same");
    return 0;
}
