#pragma once

// A model of how the update manager's JSON files (rules.json, dfu.config)
// give their values, for the fuzz targets' checks, written from the files'
// rules and independent of the product's readers:
// - a document is at most 4 MiB and nested at most 64 deep (brackets inside
//   texts do not count);
// - a text under a key: empty when the value is no object or lacks the key;
//   a value there that is no JSON string refuses the file;
// - a number in a text: white space skipped, a sign (minus negates modulo
//   2^32), in base 16 an optional 0x or 0X before a digit, then the base's
//   digits up to the first other character; no digit or a value over
//   4294967295 gives 0.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/digit_model.h"

namespace jsonmodel {

// Thrown for a value that should be a text (or a boolean) and is not.
struct Refused {};

inline uint32_t toUInt32(std::string_view text, int base)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    const bool minus = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (base == 16 && (text.substr(i, 2) == "0x" || text.substr(i, 2) == "0X") && i + 2 < text.size() &&
        digitmodel::anyBaseDigit(text[i + 2]) < 16)
        i += 2;
    uint64_t value = 0;
    for (; i < text.size() && digitmodel::anyBaseDigit(text[i]) < base; ++i)
        if ((value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digitmodel::anyBaseDigit(text[i]))) > 0xFFFFFFFFu)
            return 0;
    return static_cast<uint32_t>(minus ? 0u - value : value);
}

inline uint16_t toUInt16(std::string_view text, int base) { return static_cast<uint16_t>(toUInt32(text, base)); }

inline std::string textOf(const nlohmann::json& value)
{
    if (!value.is_string())
        throw Refused{};
    return value.get<std::string>();
}

inline std::string text(const nlohmann::json& object, const char* key)
{
    if (!object.is_object() || !object.contains(key))
        return {};
    return textOf(object.at(key));
}

inline bool tooDeep(std::string_view file)
{
    size_t depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < file.size(); ++i) {
        if (quoted) {
            if (file[i] == '\\')
                ++i;
            else if (file[i] == '"')
                quoted = false;
        } else if (file[i] == '"') {
            quoted = true;
        } else if (file[i] == '[' || file[i] == '{') {
            if (++depth > 64)
                return true;
        } else if ((file[i] == ']' || file[i] == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The document, or a discarded value when the file is refused before its
// values are read (too large, too deep, not JSON).
inline nlohmann::json parse(std::string_view file)
{
    if (file.size() > (4u << 20) || tooDeep(file))
        return nlohmann::json::value_t::discarded;
    return nlohmann::json::parse(file, nullptr, false);
}

} // namespace jsonmodel
