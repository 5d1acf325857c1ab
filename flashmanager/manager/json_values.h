#pragma once

// Text and number conversions of the JSON readers (rules.json, dfu.config)
// and the drivers: every number in those files is a JSON string.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace flashmanager {

// The string under the key; empty when the value is not an object or has no
// such key. A value under the key that is not a string throws the JSON
// library's type_error.
std::string GetStringValue(nlohmann::json value, const std::string& key);

// Text to an unsigned number in the base, as strtoul reads it (leading space,
// a sign, "0x" in base 16, digits up to the first other character), kept to
// 32 bits: 0 for text without digits and for values above 4294967295; a
// minus sign negates modulo 2^32. ToUInt16 keeps the low 16 bits.
uint32_t ToUInt32(const std::string& text, int base);
uint16_t ToUInt16(const std::string& text, int base);

// "0x" and the value in lower-case hexadecimal without leading zeros ("0x0").
std::string ToHexString(uint32_t value);
// ToHexString in base 16, the decimal digits in any other base.
std::string ToNumberString(uint16_t value, int base);

} // namespace flashmanager
