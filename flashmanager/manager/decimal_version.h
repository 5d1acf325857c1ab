#pragma once

// How a version a device names (HostCommand::getVersion's text) is judged
// against a component's "version" from rules.json: one rule for the update
// manager's check before an update and a driver's check after one.

#include <cstdint>
#include <optional>
#include <string>

#include "flashmanager/manager/json_values.h"

namespace flashmanager {

// A version is an unsigned decimal number of at most 18 digits, as the
// device and the manifest write it; anything else compares with nothing.
template <class Text>
bool isDecimalVersion(const Text& text)
{
    if (text.empty() || text.size() > 18)
        return false;
    for (const auto c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The device's text as its 16-bit version (the number's low 16 bits); none
// when the text is no decimal version.
template <class Text>
std::optional<uint16_t> decimalVersionOf(const Text& text)
{
    if (!isDecimalVersion(text))
        return std::nullopt;
    unsigned long long value = 0;
    for (const auto c : text)
        value = value * 10 + static_cast<unsigned>(c - '0');
    return static_cast<uint16_t>(value & 0xFFFF);
}

// A component's version as it is compared with the device's number; none
// when it is no decimal version.
inline std::optional<uint16_t> componentVersionOf(const std::string& component)
{
    if (!isDecimalVersion(component))
        return std::nullopt;
    return ToUInt16(component, 10);
}

// The component's version is the device's.
inline bool isComponentVersion(const std::string& component, uint16_t device)
{
    return componentVersionOf(component) == device;
}

} // namespace flashmanager
