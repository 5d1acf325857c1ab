// Fuzz target of the reading of a device's voice-prompt language, checked
// against a model: the text is a language only when it is one or more
// hexadecimal digits (0-9, a-f, A-F, nothing else: no sign, blank, prefix
// or trailing byte) whose value fits 16 bits, and then it is that value.
//
// Input: byte 0 picks how the rest becomes wide text: even, each byte one
// character; odd, each four bytes (little-endian) one character.

#include "flashmanager/drivers/language_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "device language: %s\n", what);
    std::abort();
}

std::optional<uint16_t> model(std::wstring_view text)
{
    static constexpr std::wstring_view kDigits = L"0123456789abcdef";
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (wchar_t c : text) {
        const wchar_t lower = c >= L'A' && c <= L'F' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        const size_t digit = kDigits.find(lower);
        if (digit == std::wstring_view::npos)
            return std::nullopt;
        value = value * 16 + digit;
        if (value > 0xFFFF)
            return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::wstring text;
    if (data[0] % 2 == 0) {
        for (size_t at = 1; at < size; ++at)
            text += static_cast<wchar_t>(data[at]);
    } else {
        for (size_t at = 1; at + 4 <= size; at += 4)
            text += static_cast<wchar_t>(uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 |
                                         uint32_t{data[at + 2]} << 16 | uint32_t{data[at + 3]} << 24);
    }
    if (flashmanager::languageFromText(text) != model(text))
        fail("a language other than the text's whole hexadecimal value of 16 bits");
    return 0;
}
