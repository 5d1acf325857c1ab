#pragma once

// The version and name texts the family commands hand to their callers.

#include <algorithm>
#include <cstddef>
#include <string>

namespace KRVDeviceCore {

// Copies the whole text and zero-fills the rest of the caller's `size`
// characters; false (nothing written) when the text and its terminator do
// not fit.
inline bool copyTextWhole(const std::wstring& text, wchar_t* buffer, size_t size)
{
    if (!buffer || text.size() >= size)
        return false;
    std::fill(std::copy(text.begin(), text.end(), buffer), buffer + size, L'\0');
    return true;
}

} // namespace KRVDeviceCore
