/*
 * Judges whether an archive's name may become a path, and finds the entry a name stands for. The
 * first refusal that applies supplies the reason, and a name is safe when there is none. Matching
 * does not check safety.
 */
#include "flashmanager/manager/entry_name.h"

#include <algorithm>

#include "platform/text/control_escape.h"

namespace flashmanager {
namespace {

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAscii(char c)
{
    // Where char is signed, byte 0xC3 is negative and would pass as ASCII without the cast.
    return static_cast<unsigned char>(c) < 0x80;
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string_view unsafeEntryNameReason(std::string_view name, bool markedUtf8)
{
    if (name.empty())
        return "empty";
    if (name.size() >= kMaxEntryNameBytes)
        return "1024 bytes or longer";
    // A character the log would escape has no place in a file name: it
    // breaks a log's lines or shows the name other than it is.
    if (platform::text::hasControls(name))
        return "holding a control, bidirectional or invalid UTF-8 character";
    if (!markedUtf8 && !std::all_of(name.begin(), name.end(), isAscii))
        return "not ASCII and not marked as UTF-8";
    if (isSeparator(name[0]))
        return "absolute";
    if (name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == ':')
        return "naming a drive";
    size_t start = 0;
    // Components are compared whole: "a/.." is refused at its second one, while "a..b" passes.
    // After a trailing separator start equals the size, which substr accepts as an empty
    // component.
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        if (name.substr(start, end - start) == "..")
            return "climbing out with ..";
        start = end + 1;
    }
    return {};
}

bool isSafeEntryName(std::string_view name, bool markedUtf8)
{
    return unsafeEntryNameReason(name, markedUtf8).empty();
}

bool sameEntryName(std::string_view a, std::string_view b)
{
    // The sizes must be compared first, because std::equal reads as many characters of b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::optional<std::string> matchEntryName(const std::vector<std::string>& entries, std::string_view name)
{
    std::optional<std::string> match;
    for (const auto& entry : entries) {
        if (!sameEntryName(entry, name))
            continue;
        // A second match ends the search, even if both entries are spelled alike.
        if (match)
            return std::nullopt;
        match = entry;
    }
    return match;
}

} // namespace flashmanager
