// The set-ID parts of an archive component's version: four dot-separated
// hexadecimal parts (empty pieces between dots skipped). Each part is read
// from its start (blanks and a "0x" skipped) and cut to 16 bits; a part
// without a digit, or beyond 32 bits, gives 0. Checked against a reading of
// its own.

#include "flashmanager/drivers/set_id.h"
#include "fuzz/digit_model.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "set-ID parts: %s\n", what);
    std::abort();
}

uint16_t field(const std::string& part)
{
    size_t at = 0;
    while (at < part.size() && std::isspace(static_cast<unsigned char>(part[at])))
        ++at;
    if (part.size() > at + 2 && part[at] == '0' && (part[at + 1] == 'x' || part[at + 1] == 'X') &&
        digitmodel::hexDigit(part[at + 2]) >= 0)
        at += 2;
    uint64_t value = 0;
    size_t digits = 0;
    for (; at < part.size() && digitmodel::hexDigit(part[at]) >= 0; ++at, ++digits) {
        value = value * 16 + static_cast<uint64_t>(digitmodel::hexDigit(part[at]));
        if (value > 0xFFFFFFFFu)
            return 0;
    }
    return digits == 0 ? 0 : static_cast<uint16_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string version(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    std::string piece;
    for (char c : version + ".") {
        if (c != '.') {
            piece.push_back(c);
        } else if (!piece.empty()) {
            parts.push_back(piece);
            piece.clear();
        }
    }
    const auto fields = flashmanager::SetID::parseSetID(version);
    if (fields.has_value() != (parts.size() == 4))
        fail("taken or refused against the count of its parts");
    if (fields)
        for (size_t i = 0; i < 4; ++i)
            if ((*fields)[i] != field(parts[i]))
                fail("a part read differently");
    return 0;
}
