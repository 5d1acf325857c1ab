// The set-ID parts of a component's version, apart from the driver so that a
// reader of the text alone can be built with it.

#include "flashmanager/drivers/set_id.h"

#include <cctype>
#include <string_view>
#include <vector>

#include "flashmanager/client/system_utils.h"
#include "flashmanager/drivers/hex_text.h"

namespace flashmanager {

namespace {

uint16_t hexField(const std::string& part)
{
    size_t at = 0;
    while (at < part.size() && std::isspace(static_cast<unsigned char>(part[at])))
        ++at;
    // No digit, or a value beyond 32 bits, gives 0.
    return static_cast<uint16_t>(drivers::leadingHex32(std::string_view(part).substr(at)).value_or(0));
}

} // namespace

std::optional<std::array<uint16_t, 4>> SetID::parseSetID(const std::string& version)
{
    const std::vector<std::string> parts = Korvane::SystemUtils::SplitString(version, ".");
    if (parts.size() != 4)
        return std::nullopt;
    std::array<uint16_t, 4> fields{};
    for (size_t i = 0; i < 4; ++i)
        fields[i] = hexField(parts[i]);
    return fields;
}

} // namespace flashmanager
