/*
 * Turns the text of a tuning file into a map from address to byte. parseTuningFile filters the
 * lines with setNvsLines, then parseTuningLines splits each one and passes its tokens to
 * saveBytes, which reads the numbers through hexValue. Lines are applied in file order to one
 * shared map, so order decides which value remains. The first refused line stops the run and
 * empties the map.
 */
#include "flashmanager/drivers/tuning_file.h"

#include <cwctype>

#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/hex_text.h"

namespace flashmanager::tuning {

namespace {

std::wstring lowered(const std::wstring& text)
{
    std::wstring result = text;
    for (auto& c : result)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return result;
}

bool isSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f'; }

std::string narrow(const std::wstring& text)
{
    std::string result;
    // Characters outside printable ASCII become '?', so a token quoted in an error text stays
    // plain ASCII.
    for (wchar_t c : text)
        result += static_cast<char>(c >= 0x20 && c < 0x7F ? c : L'?');
    return result;
}

// The steps of reading the file, traced as FwuTuningDFU's operations.
bool skipLine(const std::wstring& line)
{
    drivers::DriverTrace trace("FwuTuningDFU::skip_line");
    return lowered(line).find(L"setnvs") == std::wstring::npos;
}

bool getAddress(const std::wstring& token, uint32_t& value)
{
    drivers::DriverTrace trace("FwuTuningDFU::get_address");
    return hexValue(token, value);
}

bool getByte(const std::wstring& token, uint32_t& value)
{
    drivers::DriverTrace trace("FwuTuningDFU::get_byte");
    return hexValue(token, value);
}

} // namespace

std::vector<std::wstring> setNvsLines(const std::string& bytes)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        // A last line without LF ends at the end of the data; start then passes the size and the
        // loop stops.
        if (end == std::string::npos)
            end = bytes.size();
        size_t length = end - start;
        if (length > 0 && bytes[start + length - 1] == '\r')
            --length;
        std::wstring line;
        line.reserve(length);
        // The step through unsigned char keeps byte 0xE9 as character 0xE9; a signed char would be
        // sign-extended to another value.
        for (size_t i = 0; i < length; ++i)
            line += static_cast<wchar_t>(static_cast<unsigned char>(bytes[start + i]));
        if (!skipLine(line))
            lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool splitLine(const std::wstring& line, std::vector<std::wstring>& tokens)
{
    drivers::DriverTrace trace("FwuTuningDFU::parse_line");
    tokens.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i]))
            ++i;
        const size_t from = i;
        while (i < line.size() && !isSpace(line[i]))
            ++i;
        // Trailing white space ends with i equal to from, and no empty token is stored.
        if (i > from)
            tokens.push_back(line.substr(from, i - from));
    }
    return tokens.size() > 4;
}

bool hexValue(const std::wstring& token, uint32_t& value)
{
    const auto read = drivers::leadingHex32(std::wstring_view(token));
    if (!read)
        return false;
    value = *read;
    return true;
}

bool saveBytes(const std::vector<std::wstring>& tokens, TuningData& data, std::string& error)
{
    drivers::DriverTrace trace("FwuTuningDFU::save_bytes");
    static const wchar_t* const kOptional[] = {L"@%kvmail%", L"setnvs", L"%kvmailoptions%"};
    size_t at = 0;
    // Each word is tried once at the current position and skipped if absent. "0 1 7 8 ;SETNVS"
    // matches none, so its address is the first token.
    for (const wchar_t* word : kOptional)
        if (at < tokens.size() && lowered(tokens[at]) == word)
            ++at;
    if (tokens.size() < at + 2) {
        error = "no address and count";
        return false;
    }
    uint32_t address = 0;
    uint32_t count = 0;
    if (!getAddress(tokens[at], address)) {
        error = "address is not a hexadecimal number: " + narrow(tokens[at]);
        return false;
    }
    if (!getByte(tokens[at + 1], count)) {
        error = "count is not a hexadecimal number: " + narrow(tokens[at + 1]);
        return false;
    }
    // Masked before the length check: a count of 101 is 0x101 and becomes 1, so one data byte is
    // enough.
    count &= 0xFF;
    const size_t first = at + 2;
    // Cannot wrap below zero, because the check above ensured at least at + 2 tokens.
    if (tokens.size() - first < count) {
        error = "count " + std::to_string(count) + " beyond the line's " + std::to_string(tokens.size() - first) +
                " data bytes";
        return false;
    }
    // The bytes are collected here first, so a bad token late in the line leaves `data` untouched.
    std::vector<uint8_t> values(count);
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t value = 0;
        if (!getByte(tokens[first + k], value)) {
            error = "data byte is not a hexadecimal number: " + narrow(tokens[first + k]);
            return false;
        }
        values[k] = static_cast<uint8_t>(value);
    }
    // The cast wraps the address: 1FFFF with two bytes writes to 0xFFFF and then 0x0000.
    for (uint32_t k = 0; k < count; ++k)
        data[static_cast<uint16_t>(address + k)] = values[k];
    return true;
}

bool parseTuningFile(const std::string& bytes, TuningData& data, size_t& lines, std::string& error)
{
    const std::vector<std::wstring> kept = setNvsLines(bytes);
    lines = kept.size();
    return parseTuningLines(kept, data, error);
}

bool parseTuningLines(const std::vector<std::wstring>& kept, TuningData& data, std::string& error)
{
    data.clear();
    std::vector<std::wstring> tokens;
    for (const auto& line : kept) {
        // A line of four tokens or fewer is passed over, not treated as an error, though `lines`
        // has counted it.
        if (!splitLine(line, tokens))
            continue;
        if (!saveBytes(tokens, data, error)) {
            // Earlier lines may already have stored values, so saveBytes leaving the map alone is
            // not enough here.
            data.clear();
            return false;
        }
    }
    return true;
}

} // namespace flashmanager::tuning
