#include "flashmanager/manager/entry_name.h"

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

} // namespace

bool isSafeEntryName(std::string_view name)
{
    if (name.empty() || name.size() >= kMaxEntryNameBytes)
        return false;
    if (name.find('\0') != std::string_view::npos)
        return false;
    if (isSeparator(name[0]))
        return false;
    if (name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == ':')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace flashmanager
