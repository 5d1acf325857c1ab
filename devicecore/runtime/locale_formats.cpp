#include "devicecore/runtime/locale_formats.h"

#include "devicecore/logwriter/log_writer.h"

#include <cstring>
#include <cwchar>
#include <string_view>
#include <vector>

namespace {

// The two locale values the pictures are asked by.
constexpr uint32_t kLocaleShortDate = 0x1F;
constexpr uint32_t kLocaleTimeFormat = 0x1003;
// The error a locale query reports for an id it does not know.
constexpr uint32_t kErrorInvalidParameter = 87;

struct LocalePictures {
    uint32_t locale;
    const wchar_t* shortDate;
    const wchar_t* timeFormat;
};

// The locales the system is used with; their default pictures.
constexpr LocalePictures kLocales[] = {
    {1031, L"dd.MM.yyyy", L"HH:mm:ss"},  // German (Germany)
    {1033, L"M/d/yyyy", L"h:mm:ss tt"},  // English (United States)
    {1036, L"dd/MM/yyyy", L"HH:mm:ss"},  // French (France)
};

// Locale query with the system's contract: without a buffer it gives the size
// needed (terminator included); with one it copies the text and gives its
// size; 0 on failure, with the reason in error.
int queryLocaleInfo(uint32_t locale, uint32_t type, wchar_t* buffer, int size, uint32_t& error)
{
    const wchar_t* text = nullptr;
    for (const auto& entry : kLocales) {
        if (entry.locale == locale)
            text = type == kLocaleShortDate ? entry.shortDate : type == kLocaleTimeFormat ? entry.timeFormat : nullptr;
    }
    if (!text) {
        error = kErrorInvalidParameter;
        return 0;
    }
    const int needed = static_cast<int>(std::wcslen(text)) + 1;
    if (!buffer)
        return needed;
    if (size < needed) {
        error = 122; // the buffer is too small
        return 0;
    }
    std::wmemcpy(buffer, text, static_cast<size_t>(needed));
    return needed;
}

std::wstring readPicture(const char* function, uint32_t locale, uint32_t type)
{
    uint32_t error = 0;
    const int needed = queryLocaleInfo(locale, type, nullptr, 0, error);
    if (needed == 0) {
        const std::string message = std::string(function) + " GetLocaleInfo[1] FAILED. err=" + std::to_string(error);
        LogWriter_error(message.c_str(), function, kLoggerPlain);
        return {};
    }
    std::vector<wchar_t> buffer(static_cast<size_t>(needed));
    if (queryLocaleInfo(locale, type, buffer.data(), needed, error) == 0) {
        const std::string message =
            std::string(function) + " GetLocaleInfo[2] FAILED. size=0, err=" + std::to_string(error);
        LogWriter_error(message.c_str(), function, kLoggerPlain);
        return {};
    }
    return std::wstring(buffer.data());
}

void logResult(const char* function, const std::wstring& picture)
{
    std::string message = std::string(function) + " return format=";
    for (wchar_t c : picture)
        message += static_cast<char>(c);
    LogWriter_info(message.c_str(), function, kLoggerPlain);
}

} // namespace

namespace DMUtility {

std::wstring GetShortDateFormat(uint32_t locale)
{
    constexpr const char* kFunction = "DMUtility::GetShortDateFormat";
    const std::wstring picture = readPicture(kFunction, locale, kLocaleShortDate);
    logResult(kFunction, picture);
    return picture;
}

std::wstring GetShortTimeFormat(uint32_t locale)
{
    constexpr const char* kFunction = "DMUtility::GetShortTimeFormat";
    std::wstring picture = readPicture(kFunction, locale, kLocaleTimeFormat);
    picture = krv::removeSecondsField(std::move(picture));
    logResult(kFunction, picture);
    return picture;
}

} // namespace DMUtility

namespace krv {

std::wstring removeSecondsField(std::wstring picture)
{
    const auto first = picture.find(L's');
    if (first == std::wstring::npos)
        return picture;
    const auto last = picture.rfind(L's');
    const auto from = first == 0 ? 0 : first - 1;
    picture.erase(from, last - from + 1);
    return picture;
}

} // namespace krv
