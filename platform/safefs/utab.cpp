#include "platform/safefs/utab.h"

#include "platform/safefs/fstab_line.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>

namespace platform::safefs {
namespace {

// A line of utab as libmount reads it: fields separated by blanks, each
// NAME=value, the value up to the next blank or tab; the first of each name
// counts, unknown ones are skipped.
struct UtabLine {
    int id = 0;
    std::optional<std::string> source, target, root, options, attributes;
};

// The ID's value as strtol reads it: it must end at a blank, a tab or the
// line's end. `at` moves past it; false when it is no number.
bool readId(std::string_view text, size_t& at, int& id)
{
    if (at == text.size())
        return true;
    const std::string rest(text.substr(at));
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str() || errno != 0 || (*end != '\0' && *end != ' ' && *end != '\t'))
        return false;
    // libmount keeps it in an int.
    id = static_cast<int>(static_cast<unsigned long>(value) & UINT_MAX);
    at += static_cast<size_t>(end - rest.c_str());
    return true;
}

std::optional<UtabLine> parseUtabLine(std::string_view text)
{
    static constexpr std::string_view kNames[] = {"SRC=", "TARGET=", "ROOT=", "BINDSRC=", "OPTS=", "ATTRS="};
    UtabLine line;
    std::optional<std::string> bindSource;
    std::optional<std::string>* const fields[] = {&line.source, &line.target, &line.root,
                                                  &bindSource,   &line.options, &line.attributes};
    for (size_t at = 0; at < text.size();) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        if (at == text.size())
            break;
        const std::string_view rest = text.substr(at);
        if (line.id == 0 && rest.starts_with("ID=")) {
            at += 3;
            if (!readId(text, at, line.id))
                return std::nullopt;
            continue;
        }
        bool known = false;
        for (size_t i = 0; i < std::size(kNames) && !known; ++i) {
            if (*fields[i] || !rest.starts_with(kNames[i]))
                continue;
            known = true;
            const size_t start = at + kNames[i].size();
            const size_t end = std::min(text.find_first_of(" \t", start), text.size());
            *fields[i] = unmangle(text.substr(start, end - start));
            at = end;
        }
        if (!known)
            at = std::min(text.find(' ', at), text.size());
    }
    return line;
}

// Two paths alike but for repeated slashes and a trailing one.
std::string pathShape(std::string_view path)
{
    std::string shape;
    for (const char c : path)
        if (c != '/' || shape.empty() || shape.back() != '/')
            shape.push_back(c);
    if (!shape.empty() && shape.back() == '/')
        shape.pop_back();
    return shape;
}

// A mount's source as a path: nothing when it names a device by a tag.
std::optional<std::string> sourcePath(const std::string& source)
{
    if (sourceTag(source))
        return std::nullopt;
    return source;
}

bool ties(const UtabLine& line, const MountEntry& mount)
{
    if (line.id > 0)
        return mount.id == static_cast<std::uint64_t>(line.id);
    const auto source = sourcePath(mount.source);
    return mount.root == *line.root && pathShape(mount.mountPoint) == pathShape(*line.target) && source &&
           pathShape(*source) == pathShape(*line.source);
}

} // namespace

std::optional<std::string> utabOptions(std::string_view utab, const std::vector<MountEntry>& table, std::uint64_t id)
{
    std::vector<UtabLine> lines;
    for (size_t start = 0; start < utab.size();) {
        const size_t end = std::min(utab.find('\n', start), utab.size());
        std::string_view text = utab.substr(start, end - start);
        start = end + 1;
        if (text.ends_with('\r'))
            text.remove_suffix(1);
        text = text.substr(0, text.find('\0'));
        const size_t first = text.find_first_not_of(" \t");
        if (first == std::string_view::npos || text[first] == '#')
            continue;
        if (auto line = parseUtabLine(text.substr(first)))
            lines.push_back(std::move(*line));
    }
    std::vector<bool> tied(table.size(), false);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (!line->source || !sourcePath(*line->source) || !line->target || !line->root ||
            (!line->options && !line->attributes))
            continue;
        for (size_t i = table.size(); i-- > 0;) {
            if (tied[i] || !ties(*line, table[i]))
                continue;
            tied[i] = true;
            if (table[i].id == id)
                return line->options;
            break;
        }
    }
    return std::nullopt;
}

} // namespace platform::safefs
