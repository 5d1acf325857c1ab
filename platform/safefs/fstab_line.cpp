/*
 * Reads fstab files into entries and interprets single fields of them, following the rules of
 * libmount, mount(8) and udev. readFstab takes one file or a folder of *.fstab files and passes
 * each line to parseFstabLine, which splits it into fields and only then decodes their octal
 * escapes. Lines that do not parse are left out without a report. The remaining functions work on
 * fields already decoded: userMountOption on the options, sourceTag on the source, and udevEncoded
 * on text to be written in udev's escaped form.
 */
#include "platform/safefs/fstab_line.h"

#include "platform/safefs/safe_files.h"
#include "platform/safefs/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform::safefs {
namespace {

bool separator(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::vector<std::string_view> fieldsOf(std::string_view line)
{
    // The fields are views into `line`, still escaped: they live no longer than its text, and
    // parseFstabLine relies on their position in it. Runs of blanks give no empty fields.
    std::vector<std::string_view> fields;
    size_t at = 0;
    for (;;) {
        while (at < line.size() && separator(line[at]))
            ++at;
        if (at == line.size())
            return fields;
        const size_t start = at;
        while (at < line.size() && !separator(line[at]))
            ++at;
        fields.push_back(line.substr(start, at - start));
    }
}

namespace {

// Where a dump or pass number that starts `text` ends, as libmount reads it:
// strtol's own blanks (any white space), a sign and digits, then the line's
// end, a blank or a tab. Nothing for no such number.
std::optional<size_t> numberEnd(std::string_view text)
{
    // This set is wider than separator(): a vertical tab, form feed or carriage return may precede
    // the number but cannot end it.
    size_t at = text.find_first_not_of(" \t\v\f\r");
    if (at == std::string_view::npos)
        return std::nullopt;
    if (text[at] == '+' || text[at] == '-')
        ++at;
    const size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at;
    // "0 2" ends at 1; "+" has no digits and "1x" has no separator after them, so both give
    // nothing.
    if (at == digits || (at < text.size() && !separator(text[at])))
        return std::nullopt;
    return at;
}

// Whether what follows the options field is as libmount takes it: nothing,
// or a dump number and maybe a pass number (anything after it is ignored).
bool numbersFit(std::string_view rest)
{
    // For " 0 2 extra" the two rounds take 0 and 2 and the rest is not looked at; " 0 x" fails in
    // the second round.
    for (int number = 0; number < 2; ++number) {
        // find_first_not_of gives npos when only blanks are left; the minimum turns that into the
        // full length, so the prefix removed stays within the text.
        const size_t start = std::min(rest.find_first_not_of(" \t"), rest.size());
        rest.remove_prefix(start);
        if (rest.empty())
            return true;
        const auto end = numberEnd(rest);
        if (!end)
            return false;
        rest.remove_prefix(*end);
    }
    return true;
}

// The comma-separated options, a comma between quotation marks kept in its
// option; an option whose quotation is never closed ends the list unread.
std::vector<std::string_view> optionsOf(std::string_view options)
{
    // The quotation marks stay in the option and empty options are dropped: a,"b,c",,d gives a,
    // "b,c" and d.
    std::vector<std::string_view> found;
    size_t start = 0;
    bool quoted = false;
    for (size_t at = 0; at < options.size(); ++at) {
        if (options[at] == '"')
            quoted = !quoted;
        else if (options[at] == ',' && !quoted) {
            if (at > start)
                found.push_back(options.substr(start, at - start));
            start = at + 1;
        }
    }
    if (!quoted && start < options.size())
        found.push_back(options.substr(start));
    return found;
}

// The length of the valid UTF-8 sequence of more than one byte that `text`
// starts with, or 0.
size_t multiByteSequence(std::string_view text)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and
    // above 0xF4 lies past U+10FFFF.
    if (text.empty() || byte(0) < 0xC2 || byte(0) > 0xF4)
        return 0;
    const size_t length = byte(0) < 0xE0 ? 2 : byte(0) < 0xF0 ? 3 : 4;
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    // No overlong form, surrogate or code point past U+10FFFF.
    if ((byte(0) == 0xE0 && byte(1) < 0xA0) || (byte(0) == 0xED && byte(1) >= 0xA0) ||
        (byte(0) == 0xF0 && byte(1) < 0x90) || (byte(0) == 0xF4 && byte(1) >= 0x90))
        return 0;
    return length;
}

// The code point of a valid sequence of `length` bytes.
unsigned codePoint(std::string_view text, size_t length)
{
    // Indexed by the sequence length, 2 to 4: the bits of the lead byte that belong to the code
    // point. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
    static constexpr unsigned kLead[] = {0, 0, 0x1F, 0x0F, 0x07};
    unsigned value = static_cast<unsigned char>(text[0]) & kLead[length];
    for (size_t i = 1; i < length; ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return value;
}

// The code points udev writes as escapes although they are valid UTF-8.
bool udevRefuses(unsigned point) { return (point >= 0xFDD0 && point <= 0xFDEF) || (point & 0xFFFF) == 0xFFFF; }

} // namespace

std::string unmangle(std::string_view field)
{
    const auto octal = [&](size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    std::string plain;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash counts as an escape only with three octal digits after it; anything else,
        // such as "\04" at the end, is kept as written. The length test comes first because
        // octal() reads without a bounds check.
        if (field[i] != '\\' || field.size() - i < 4 || !octal(i + 1) || !octal(i + 2) || !octal(i + 3)) {
            plain.push_back(field[i]);
            continue;
        }
        // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
        const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
        // Three digits reach 511, and only the low byte counts: "\400" is 256, whose low byte is
        // 0, so it ends the field just as "\000" does.
        if ((value & 0xFF) == 0)
            break;
        plain.push_back(static_cast<char>(value & 0xFF));
        i += 3;
    }
    return plain;
}

std::optional<FstabLine> parseFstabLine(std::string_view line)
{
    // Cut and trimmed before splitting, so neither a NUL and what follows it nor the carriage
    // return of a CRLF line ends up in a field.
    line = line.substr(0, line.find('\0'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    auto fields = fieldsOf(line);
    // Source, target and type are required and the options may be absent. The count is tested
    // first, which is why fields[0] can be read on a blank line's result.
    if (fields.size() < 3 || fields[0].front() == '#')
        return std::nullopt;
    if (fields.size() > 4) {
        const std::string_view& options = fields[3];
        // The options view points into `line`, so its end gives the offset of the rest: in "a b c
        // d 0 0" the options end at 7 and " 0 0" is checked.
        if (!numbersFit(line.substr(static_cast<size_t>(options.data() + options.size() - line.data()))))
            return std::nullopt;
    }
    // Decoding comes last: a blank written as "\040" must not split its field.
    return FstabLine{unmangle(fields[0]), unmangle(fields[1]), unmangle(fields[2]),
                     fields.size() > 3 ? unmangle(fields[3]) : std::string()};
}

namespace {

void readLines(const std::string& file, const std::string& text, std::vector<FstabEntry>& entries)
{
    for (size_t start = 0; start < text.size();) {
        // A last line without a line end runs to the end of the text; `start` then passes the size
        // and the loop stops.
        const size_t end = std::min(text.find('\n', start), text.size());
        if (auto line = parseFstabLine(std::string_view(text).substr(start, end - start)))
            entries.push_back({file, std::move(*line)});
        start = end + 1;
    }
}

// The names of a fstab folder's files libmount reads, in its order.
std::vector<std::string> fstabFiles(int folder)
{
    static constexpr std::string_view kSuffix = ".fstab";
    std::vector<std::string> names;
    // closedir closes the descriptor its stream was made from, so the stream gets one of its own;
    // the caller still needs `folder` to open the files.
    Fd own(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = own ? ::fdopendir(own.get()) : nullptr;
    if (!dir)
        return names;
    // The stream owns the descriptor from here on. Released only after fdopendir succeeded, so
    // that on failure `own` still closes it.
    own.release();
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name = item->d_name;
        if (name.front() == '.' || name.size() <= kSuffix.size() || !name.ends_with(kSuffix))
            continue;
        struct stat info {};
        // Links are followed, so a link to a regular file is listed too.
        if (::fstatat(folder, item->d_name, &info, 0) == 0 && S_ISREG(info.st_mode))
            names.emplace_back(name);
    }
    ::closedir(dir);
    // Version order compares runs of digits as numbers: "2.fstab" comes before "10.fstab", which
    // plain text order would reverse.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return ::strverscmp(a.c_str(), b.c_str()) < 0; });
    return names;
}

} // namespace

std::vector<FstabEntry> readFstab(const std::string& path)
{
    std::vector<FstabEntry> entries;
    // The type is not known before the open: O_NONBLOCK keeps a FIFO from blocking it, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const Fd opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (!opened || ::fstat(opened.get(), &info) != 0)
        return entries;
    std::string text;
    if (S_ISREG(info.st_mode)) {
        readWholeOpenedFile(opened.get(), text);
        readLines(path, text, entries);
        return entries;
    }
    if (!S_ISDIR(info.st_mode))
        return entries;
    for (const auto& name : fstabFiles(opened.get())) {
        const Fd file(::openat(opened.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat fileInfo {};
        // The name may stand for something else since fstabFiles looked, so the type is checked
        // again on the open descriptor.
        if (!file || ::fstat(file.get(), &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode))
            continue;
        readWholeOpenedFile(file.get(), text);
        readLines(path + "/" + name, text, entries);
    }
    return entries;
}

std::optional<std::string> userMountOption(std::string_view options)
{
    // mount(8)'s four permissions, each set by its option and cleared by the
    // "no" form after it; the option that set it is the one named.
    static constexpr std::array<std::string_view, 4> kGranting = {"user", "users", "owner", "group"};
    // Views into `options`, copied into a string only on return. Being overwritten or reset in
    // list order, they leave the last word to the later option: "user,nouser,group" ends with only
    // "group" set.
    std::array<std::optional<std::string_view>, 4> granted;
    std::optional<std::string_view> udisks;
    for (const std::string_view option : optionsOf(options)) {
        if (option == "x-udisks-auth")
            udisks = option;
        // Searching from 1 means a leading '=' is part of the name.
        const size_t equals = option.find('=', 1);
        const std::string_view name = option.substr(0, equals);
        // An '=' with nothing after it does not count as a value, so "group=" is treated like
        // "group".
        const bool valued = equals != std::string_view::npos && equals + 1 < option.size();
        for (size_t i = 0; i < kGranting.size(); ++i) {
            // Only "user" takes a value ("user=NAME", which mount(8) writes).
            if (valued && i != 0)
                continue;
            if (name == kGranting[i])
                granted[i] = option;
            else if (!valued && name.starts_with("no") && name.substr(2) == kGranting[i])
                granted[i].reset();
        }
    }
    // The answer follows the order of kGranting, not of the line: "group,users" names "users".
    // x-udisks-auth is named only when none of the four is set.
    for (const auto& option : granted)
        if (option)
            return std::string(*option);
    if (udisks)
        return std::string(*udisks);
    return std::nullopt;
}

std::optional<SourceTag> sourceTag(std::string_view source)
{
    static constexpr std::string_view kTags[] = {"LABEL", "UUID", "PARTLABEL", "PARTUUID", "ID"};
    const size_t equals = source.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const std::string_view name = source.substr(0, equals);
    std::string_view value = source.substr(equals + 1);
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        // The last matching quotation mark closes the value and anything after it is dropped:
        // UUID="ab"cd gives ab. Position 0 is the opening mark itself, so the value was never
        // closed.
        const size_t close = value.rfind(value.front());
        if (close == 0)
            return std::nullopt;
        value = value.substr(1, close - 1);
    }
    // Tag names match in upper case only, and an empty value, quoted or not, is no tag.
    for (const std::string_view tag : kTags)
        if (name == tag && !value.empty())
            return SourceTag{std::string(name), std::string(value)};
    return std::nullopt;
}

std::string udevEncoded(std::string_view text)
{
    static constexpr std::string_view kKept = "#+-.:=@_";
    std::string encoded;
    for (size_t i = 0; i < text.size();) {
        const size_t sequence = multiByteSequence(text.substr(i));
        // A valid sequence is copied whole. One that is invalid or refused falls through and loses
        // a single byte per round, so U+FFFF becomes "\xef\xbf\xbf".
        if (sequence && !udevRefuses(codePoint(text.substr(i), sequence))) {
            encoded.append(text.substr(i, sequence));
            i += sequence;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i++]);
        // A blank, a slash and the backslash itself are outside this set: "My Disk" becomes
        // "My\x20Disk", and a backslash in the result always starts an escape.
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            kKept.find(static_cast<char>(c)) != std::string_view::npos) {
            encoded.push_back(static_cast<char>(c));
        } else {
            // Backslash, x, two digits and the closing NUL; `c` is unsigned, so it never needs
            // more than two digits.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            encoded += escaped;
        }
    }
    return encoded;
}

} // namespace platform::safefs
