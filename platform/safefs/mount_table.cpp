/*
 * Parses the kernel's mountinfo text into MountEntry values and finds the mount id behind an open
 * descriptor. Table readers share one path: the text is fetched whole, cut into lines, and each
 * line goes through one Fields cursor, first for the mount's own fields and then for the
 * filesystem's. A line that breaks the expected form is dropped whole, never returned half filled.
 * Nothing is cached, so two calls may see different tables. The only shared state is the test hook
 * and its mutex; the hook replaces the table text but not the descriptor lookup.
 */
#include "platform/safefs/mount_table.h"

#include "platform/safefs/whole_file.h"

#include <charconv>
#include <limits>
#include <mutex>
#include <utility>

namespace platform::safefs {
namespace {

std::mutex tableHookMutex;
std::function<std::string()> tableHook;

// The fields of a line, taken one at a time up to each single space.
class Fields {
public:
    // Keeps only a view, so the line's text must outlive this object and the fields it hands out.
    explicit Fields(std::string_view line) : rest_(line) {}

    // The next field; nothing past the line's end.
    std::optional<std::string_view> next()
    {
        if (ended_)
            return std::nullopt;
        const size_t space = rest_.find(' ');
        if (space == std::string_view::npos) {
            // Tells an empty last field from no field at all: "a " gives "a", then an empty field,
            // then nothing.
            ended_ = true;
            return rest_;
        }
        const std::string_view field = rest_.substr(0, space);
        rest_.remove_prefix(space + 1);
        return field;
    }
    // Everything after the last field taken; nothing when the line ended with it.
    std::optional<std::string_view> rest()
    {
        if (ended_)
            return std::nullopt;
        ended_ = true;
        return rest_;
    }

private:
    std::string_view rest_;
    bool ended_ = false;
};

template <class Number>
std::optional<Number> decimal(std::string_view text)
{
    Number value = 0;
    // Digits only, so signs and blanks are refused; leading zeros pass. Overflow is left to
    // from_chars: "4294967296" read as 32 bits gives nothing rather than a wrapped value.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool octal(char c) { return c >= '0' && c <= '7'; }

// A field the kernel escapes, decoded: "\ooo" is the byte ooo (octal); a bare
// tab or newline, a backslash without three octal digits after it and an
// escaped byte 0 are never written by the kernel.
std::optional<std::string> unescape(std::string_view field)
{
    std::string text;
    text.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\t' || c == '\n')
            return std::nullopt;
        if (c != '\\') {
            text.push_back(c);
            continue;
        }
        // The length test comes first because it guards the three reads after it. A first digit of
        // at most 3 keeps the value within one byte: \377 is 255.
        if (field.size() - i < 4 || field[i + 1] > '3' || !octal(field[i + 1]) || !octal(field[i + 2]) ||
            !octal(field[i + 3]))
            return std::nullopt;
        // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a space; for "\134" it is 64 + 24 + 4 = 92,
        // the backslash itself.
        const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
        if (value == 0)
            return std::nullopt;
        text.push_back(static_cast<char>(value));
        // Steps over the three digits; the loop's own increment passes the backslash.
        i += 3;
    }
    return text;
}

std::optional<std::string> unescapeNonEmpty(std::optional<std::string_view> field)
{
    if (!field || field->empty())
        return std::nullopt;
    return unescape(*field);
}

bool readDevice(std::string_view field, MountEntry& entry)
{
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos)
        return false;
    const auto major = decimal<std::uint32_t>(field.substr(0, colon));
    const auto minor = decimal<std::uint32_t>(field.substr(colon + 1));
    if (!major || !minor)
        return false;
    entry.major = *major;
    entry.minor = *minor;
    return true;
}

// Fields 1 to 6: ids, device, root, mount point, mount options.
bool readMountFields(Fields& fields, MountEntry& entry)
{
    // Each next() moves the shared cursor, so these calls must stay in the order of the line's
    // fields.
    const auto id = fields.next();
    const auto parent = fields.next();
    const auto device = fields.next();
    if (!id || !parent || !device)
        return false;
    const auto idValue = decimal<std::uint64_t>(*id);
    const auto parentValue = decimal<std::uint64_t>(*parent);
    auto root = unescapeNonEmpty(fields.next());
    auto mountPoint = unescapeNonEmpty(fields.next());
    const auto options = fields.next();
    if (!idValue || !parentValue || !readDevice(*device, entry) || !root || !mountPoint || !options ||
        options->empty())
        return false;
    entry.id = *idValue;
    entry.parentId = *parentValue;
    entry.root = std::move(*root);
    entry.mountPoint = std::move(*mountPoint);
    // Kept as written: escapes in the options are not decoded, unlike those in root and mount
    // point.
    entry.options = std::string(*options);
    return true;
}

// The optional fields up to the lone "-", then type, source and super options.
bool readFileSystemFields(Fields& fields, MountEntry& entry)
{
    // The number of optional fields varies, possibly none, so only the "-" ends them. A line that
    // runs out before it is refused.
    for (;;) {
        const auto field = fields.next();
        if (!field || field->empty())
            return false;
        if (*field == "-")
            break;
        entry.optionalFields.emplace_back(*field);
    }
    auto type = unescapeNonEmpty(fields.next());
    const auto sourceField = fields.next();
    // Unlike the type, the source may be empty (two spaces in a row), but it must be there.
    auto source = sourceField ? unescape(*sourceField) : std::nullopt;
    // Takes the whole remainder, so spaces within the super options do not cut them short.
    const auto superOptions = fields.rest();
    if (!type || !source || !superOptions || superOptions->empty())
        return false;
    entry.type = std::move(*type);
    entry.source = std::move(*source);
    entry.superOptions = std::string(*superOptions);
    return true;
}

std::string mountTableText()
{
    {
        // The hook runs with the mutex held, so it must not itself read the mount table or set the
        // hook: std::mutex does not lock twice on one thread.
        std::lock_guard<std::mutex> lock(tableHookMutex);
        if (tableHook)
            return tableHook();
    }
    std::string text;
    // thread-self rather than self, since a thread can have a mount namespace of its own. A failed
    // read looks like an empty table to callers.
    if (!readWholeFile("/proc/thread-self/mountinfo", text))
        return {};
    return text;
}

} // namespace

std::optional<MountEntry> parseMountInfoLine(std::string_view line)
{
    if (line.find('\n') != std::string_view::npos || line.find('\0') != std::string_view::npos)
        return std::nullopt;
    MountEntry entry;
    Fields fields(line);
    // The order matters: the second reader goes on where the first left the cursor. Either may
    // have filled part of the entry before failing, which is why it is discarded here.
    if (!readMountFields(fields, entry) || !readFileSystemFields(fields, entry))
        return std::nullopt;
    return entry;
}

namespace {

// Each well-formed line of the table, read afresh, handed to `take` in the
// kernel's order until it returns false.
void forEachMount(const std::function<bool(MountEntry&)>& take)
{
    // Owns the bytes that every view below points into, so it has to live until the loop ends.
    const std::string text = mountTableText();
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // The last line may lack its line feed; then everything is removed and the loop ends.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        auto entry = parseMountInfoLine(line);
        if (entry && !take(*entry))
            return;
    }
}

} // namespace

std::vector<MountEntry> readMountTable()
{
    std::vector<MountEntry> table;
    forEachMount([&](MountEntry& entry) {
        table.push_back(std::move(entry));
        return true;
    });
    return table;
}

std::optional<MountEntry> findMount(std::uint64_t id)
{
    std::optional<MountEntry> found;
    forEachMount([&](MountEntry& entry) {
        if (entry.id == id)
            found = std::move(entry);
        // Stops the walk at the first match, so later lines are not parsed.
        return !found;
    });
    return found;
}

std::optional<std::uint64_t> mountIdOf(int fd)
{
    if (fd < 0)
        return std::nullopt;
    std::string text;
    if (!readWholeFile("/proc/thread-self/fdinfo/" + std::to_string(fd), text))
        return std::nullopt;
    static constexpr std::string_view kKey = "mnt_id:";
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (line.substr(0, kKey.size()) == kKey) {
            line.remove_prefix(kKey.size());
            // With nothing but blanks after the key, find_first_not_of gives npos; min turns that
            // into the full length, leaving an empty text that decimal refuses. "mnt_id:\t29"
            // leaves "29".
            line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
            return decimal<std::uint64_t>(line);
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool servedByProcess(std::string_view type)
{
    // A subtype must follow a dot: "fuse.sshfs" matches, while "fusectl" does not, its next
    // character being "c". The size test keeps the index within the view.
    for (const std::string_view kind : {std::string_view("fuse"), std::string_view("fuseblk")})
        if (type == kind || (type.size() > kind.size() && type.substr(0, kind.size()) == kind &&
                             type[kind.size()] == '.'))
            return true;
    return false;
}

void setMountTableForTests(std::function<std::string()> table)
{
    std::lock_guard<std::mutex> lock(tableHookMutex);
    // An empty function brings back the kernel's table.
    tableHook = std::move(table);
}

} // namespace platform::safefs
