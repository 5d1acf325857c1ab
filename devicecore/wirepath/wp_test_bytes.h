/*
 * Converts between hex text and byte queues, so that a test can state wire bytes as readable
 * strings.
 */
#pragma once

// Test helpers: byte queues written as hex text ("10 06 00 00") and back.

#include "krvdevicecore/wirepath/wp_serializable.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wptest {

// Spaces are skipped wherever they stand, so "10 06" and "1006" give the same two bytes. A digit
// left without a partner throws.
inline WPByteQueue hexQueue(std::string_view hex)
{
    WPByteQueue bytes;
    std::string digits;
    for (char c : hex) {
        if (c == ' ')
            continue;
        digits += c;
        if (digits.size() == 2) {
            bytes.push_back(static_cast<unsigned char>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    if (!digits.empty())
        throw std::invalid_argument("odd number of hex digits");
    return bytes;
}

inline std::string hexOf(const WPByteQueue& bytes)
{
    std::string text;
    // Room for a space, two digits and the terminating null.
    char byte[4];
    for (unsigned char b : bytes) {
        std::snprintf(byte, sizeof byte, text.empty() ? "%02X" : " %02X", b);
        text += byte;
    }
    return text;
}

} // namespace wptest
