/*
 * Reads a stored handle and its crc from JSON, turning a parse error, a missing key or a bad
 * number into an empty result with a reason.
 */
#include "flashmanager/drivers/handle_file.h"

#include <nlohmann/json.hpp>

#include <istream>
#include <stdexcept>

namespace flashmanager::drivers {

std::optional<StoredHandle> parseHandleFile(std::istream& in, std::string& error)
{
    try {
        const nlohmann::json object = nlohmann::json::parse(in);
        const auto number = [](const nlohmann::json& value, const char* key) {
            // The range is tested at 64 bits before narrowing, so 4294967296 is refused instead of
            // becoming 0; -1 and 1.0 fail the type test.
            if (!value.is_number_unsigned() || value.get<uint64_t>() > 0xFFFFFFFFu)
                throw std::runtime_error(std::string("\"") + key + "\" is not an unsigned 32-bit number");
            return value.get<uint32_t>();
        };
        StoredHandle stored;
        stored.handle = number(object.at("handle"), "handle");
        stored.crc = number(object.at("crc"), "crc");
        return stored;
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

} // namespace flashmanager::drivers
