/*
 * Independent helpers without shared state that convert, split and format text one character at a
 * time.
 */
#include "devicecore/runtime/text_convert.h"

#include <algorithm>
#include <cstdint>

std::string WideToAscii(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) {
        // The unsigned cast keeps a negative wchar_t from passing as a value below 128.
        if (static_cast<uint32_t>(c) < 128)
            out += static_cast<char>(c);
    }
    return out;
}

std::wstring NarrowToWide(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    // Going through signed char gives the same result whether or not plain char is signed: 0xE9
    // becomes -23 and, masked to 16 bits, 0xFFE9.
    for (char c : text)
        out += static_cast<wchar_t>(static_cast<int16_t>(static_cast<signed char>(c)) & 0xFFFF);
    return out;
}

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters)
{
    std::vector<std::string> parts;
    std::string::size_type start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const auto end = text.find_first_of(delimiters, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return parts;
}

int IntToHexString(int value, wchar_t* buffer, int length)
{
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    // A negative value is written as its 32-bit two's complement.
    auto remaining = static_cast<uint32_t>(value);
    int count = 0;
    while (remaining != 0) {
        // Keeps one place for the terminator. On failure the buffer holds some digits in reverse
        // order and no terminator.
        if (count >= length - 1)
            return -1;
        buffer[count++] = kDigits[remaining & 0xF];
        remaining >>= 4;
    }
    // Zero skips the loop and its check, so a buffer without room for the terminator is caught
    // here.
    if (length < 1)
        return -1;
    buffer[count] = L'\0';
    // The digits were produced from the lowest upwards.
    std::reverse(buffer, buffer + count);
    return 0;
}
