// The mount table reader (/proc/thread-self/mountinfo, as proc(5) gives it),
// checked against a model of that format:
// - a line written from any fields the kernel can show (paths of any bytes
//   but 0, an optional field list ended by the lone "-", an empty source,
//   super options with blanks), its blanks, tabs, newlines and backslashes
//   escaped as "\ooo" and any other byte escaped or not, reads back as those
//   very fields;
// - the same line spoilt in a way the kernel never writes (a bare tab, a
//   backslash without three octal digits, an escaped byte 0, no "-", an id
//   that is no number, no super options, no mount point, a newline inside)
//   is refused;
// - any text read as a table: each line is read apart by a model of
//   proc(5)'s format and taken exactly when the model takes it, with the
//   model's fields: fields apart by single blanks; mount id and parent id
//   decimal digits only within 64 bits, "major:minor" decimal digits only
//   within 32 bits each; root and mount point not empty; mount options not
//   empty, as written; optional fields up to the first lone "-", none empty;
//   then the type (not empty), the source (may be empty) and the super
//   options (the rest of the line, not empty, as written). Root, mount point,
//   type and source decoded: "\ooo" (three octal digits, 001 to 377) is that
//   byte; a bare tab or a backslash without such digits is no line of the
//   kernel's, nor is a line holding a NUL. findMount gives for an id the
//   first line taken that has it;
// - the refusal decided from the table (storesFiles, for a file of the
//   target's own folder, whose mount id /proc gives): refused, naming the
//   file and the type, when the first line taken with that mount's id has a
//   type a process serves ("fuse", "fuseblk", or either followed by '.' and
//   a subtype, an empty one too) or "devtmpfs"; taken when it has any other type or no line
//   has that id (the file's real file system stores files). A built line is
//   also tried as that mount's (its id made the file's), spoilt or not.
//
// Input: byte 0 chooses: even, a line built from the fields below; odd, the
// rest of the input is a table as it stands.
// Built line: bytes 1-4 mount id, 5-8 parent id (little endian), 9 major, 10
// minor, 11 which other bytes are escaped too, 12 the spoiling (0: none),
// 13 where; then pieces (a length byte and that many bytes): root, mount
// point, options, type, source, super options, and up to four optional
// fields.

#include "platform/safefs/mount_table.h"
#include "platform/safefs/safe_files.h"

#include "fuzz/length_prefixed.h"
#include "fuzz/scratch_folder.h"

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using platform::safefs::MountEntry;
using platform::safefs::parseMountInfoLine;

namespace {

[[noreturn]] void fail(const char* what, std::string_view line)
{
    std::fprintf(stderr, "mount table: %s\nline: ", what);
    for (const char c : line)
        std::fprintf(stderr, (c >= 0x20 && c < 0x7f) ? "%c" : "\\x%02x", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\n");
    std::abort();
}

std::string without(std::string text, std::string_view bytes)
{
    std::string kept;
    for (const char c : text)
        if (bytes.find(c) == std::string_view::npos)
            kept.push_back(c);
    return kept;
}

std::string octalEscape(unsigned char c)
{
    return {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
            static_cast<char>('0' + (c & 7))};
}

// A field as the kernel shows it: blank, tab, newline and backslash always
// escaped; any other byte escaped when `extra` picks it (kernels escape more
// in some fields, '#' in a source).
std::string escaped(const std::string& text, uint8_t extra)
{
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool always = c == ' ' || c == '\t' || c == '\n' || c == '\\';
        const bool picked = extra != 0 && ((i * 7 + c) % 8) < (extra & 7) && (extra & 0x80) != 0;
        shown += always || picked ? octalEscape(c) : std::string(1, static_cast<char>(c));
    }
    return shown;
}

struct Written {
    std::string line;
    // Where the escaped mount point and source stand, and where the optional
    // fields end (before " - ").
    size_t mountPointAt = 0;
    size_t mountPointEnd = 0;
    size_t sourceEnd = 0;
    size_t optionalEnd = 0;
};

Written write(const MountEntry& e, uint8_t extra)
{
    Written w;
    w.line = std::to_string(e.id) + " " + std::to_string(e.parentId) + " " + std::to_string(e.major) + ":" +
             std::to_string(e.minor) + " " + escaped(e.root, extra) + " ";
    w.mountPointAt = w.line.size();
    w.line += escaped(e.mountPoint, extra);
    w.mountPointEnd = w.line.size();
    w.line += " " + e.options;
    for (const auto& field : e.optionalFields)
        w.line += " " + field;
    w.optionalEnd = w.line.size();
    w.line += " - " + escaped(e.type, extra) + " " + escaped(e.source, extra);
    w.sourceEnd = w.line.size();
    w.line += " " + e.superOptions;
    return w;
}

uint32_t little32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

MountEntry fieldsFrom(const uint8_t* data, size_t size)
{
    MountEntry e;
    e.id = little32(data + 1);
    e.parentId = little32(data + 5);
    e.major = data[9];
    e.minor = data[10];
    std::vector<std::string> pieces;
    krvfuzz::forEachPiece(data, size, 14, 64, [&](const std::vector<uint8_t>& piece) {
        pieces.emplace_back(piece.begin(), piece.end());
    });
    pieces.resize(std::max<size_t>(pieces.size(), 6));
    const std::string_view zero("\0", 1);
    auto orElse = [](std::string text, const char* otherwise) { return text.empty() ? otherwise : text; };
    e.root = orElse(without(pieces[0], zero), "/");
    e.mountPoint = orElse(without(pieces[1], zero), "/");
    e.options = orElse(without(pieces[2], std::string(" \n") + '\0'), "rw");
    e.type = orElse(without(pieces[3], zero), "tmpfs");
    e.source = without(pieces[4], zero);
    e.superOptions = orElse(without(pieces[5], std::string("\n") + '\0'), "rw");
    for (size_t i = 6; i < pieces.size() && i < 10; ++i) {
        std::string field = without(pieces[i], std::string(" \n") + '\0');
        if (!field.empty() && field != "-")
            e.optionalFields.push_back(std::move(field));
    }
    return e;
}

// A line the kernel never writes, made from a good one.
std::string spoilt(const Written& w, uint8_t how, uint8_t where)
{
    std::string line = w.line;
    const size_t inMountPoint = w.mountPointAt + where % (w.mountPointEnd - w.mountPointAt + 1);
    switch (how % 9) {
    case 1: return line.insert(inMountPoint, "\t");
    case 2: return line.insert(where % (line.size() + 1), "\n");
    case 3: return line.insert(w.mountPointEnd, where % 2 ? "\\8" : "\\1");
    case 4: return line.insert(w.mountPointEnd, "\\000");
    case 5: return line.substr(0, w.optionalEnd);  // no "-"
    case 6: return "x" + line;
    case 7: return line.substr(0, w.sourceEnd);  // no super options
    case 8: return line.erase(w.mountPointAt, w.mountPointEnd - w.mountPointAt);
    default: return line.insert(w.mountPointEnd, "\\4");
    }
}

std::string tableText;

// A file of the target's own folder, open as a path only, and its mount's id
// as /proc/self/fdinfo tells it.
struct OwnFile {
    krvfuzz::ScratchFolder folder{"krv-mountinfo-fuzz"};
    int fd = -1;
    uint64_t mountId = 0;
    OwnFile()
    {
        const auto file = folder.path / "file";
        if (!krvfuzz::writeFile(file, "x"))
            fail("cannot make the target's file", file.string());
        fd = ::open(file.c_str(), O_PATH | O_CLOEXEC);
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
        bool found = false;
        for (std::string line; std::getline(info, line);)
            if (line.rfind("mnt_id:", 0) == 0) {
                mountId = std::stoull(line.substr(7));
                found = true;
            }
        if (fd < 0 || !found)
            fail("cannot tell the target's file's mount", file.string());
    }
};

OwnFile& ownFile()
{
    static OwnFile file;
    return file;
}

// A type whose files a process serves: "fuse" or "fuseblk", alone or with
// any subtype after a '.' (an empty one is no less served).
bool served(std::string_view type)
{
    for (const std::string_view kind : {std::string_view("fuse"), std::string_view("fuseblk")}) {
        if (type == kind)
            return true;
        if (type.size() > kind.size() && type.compare(0, kind.size(), kind) == 0 && type[kind.size()] == '.')
            return true;
    }
    return false;
}

// proc(5)'s mountinfo line, read apart by the model: the line's pieces
// between single blanks, each field taken from them in its turn.
std::optional<uint64_t> modelNumber(const std::string& text, uint64_t most)
{
    if (text.empty())
        return std::nullopt;
    unsigned __int128 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > most)
            return std::nullopt;
    }
    return static_cast<uint64_t>(value);
}

std::optional<std::string> modelDecoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\t' || text[i] == '\n')
            return std::nullopt;
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (text.size() - i < 4)
            return std::nullopt;
        int value = 0;
        for (size_t k = 1; k <= 3; ++k) {
            if (text[i + k] < '0' || text[i + k] > '7')
                return std::nullopt;
            value = value * 8 + (text[i + k] - '0');
        }
        if (value == 0 || value > 0377)
            return std::nullopt;
        out += static_cast<char>(value);
        i += 3;
    }
    return out;
}

std::optional<MountEntry> modelLine(std::string_view line)
{
    if (line.find('\0') != std::string_view::npos || line.find('\n') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string> pieces(1);
    for (const char c : line) {
        if (c == ' ')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    // The lone "-" after the six fixed fields and the optional ones.
    size_t dash = 6;
    while (dash < pieces.size() && pieces[dash] != "-") {
        if (pieces[dash].empty())
            return std::nullopt;
        ++dash;
    }
    if (pieces.size() < dash + 4)
        return std::nullopt;
    MountEntry e;
    const auto id = modelNumber(pieces[0], UINT64_MAX);
    const auto parent = modelNumber(pieces[1], UINT64_MAX);
    const size_t colon = pieces[2].find(':');
    if (!id || !parent || colon == std::string::npos)
        return std::nullopt;
    const auto major = modelNumber(pieces[2].substr(0, colon), UINT32_MAX);
    const auto minor = modelNumber(pieces[2].substr(colon + 1), UINT32_MAX);
    const auto root = modelDecoded(pieces[3]);
    const auto mountPoint = modelDecoded(pieces[4]);
    const auto type = modelDecoded(pieces[dash + 1]);
    const auto source = modelDecoded(pieces[dash + 2]);
    std::string superOptions = pieces[dash + 3];
    for (size_t i = dash + 4; i < pieces.size(); ++i)
        superOptions += " " + pieces[i];
    if (!major || !minor || !root || root->empty() || !mountPoint || mountPoint->empty() || pieces[5].empty() ||
        !type || type->empty() || !source || superOptions.empty())
        return std::nullopt;
    e.id = *id;
    e.parentId = *parent;
    e.major = static_cast<uint32_t>(*major);
    e.minor = static_cast<uint32_t>(*minor);
    e.root = *root;
    e.mountPoint = *mountPoint;
    e.options = pieces[5];
    e.optionalFields.assign(pieces.begin() + 6, pieces.begin() + static_cast<std::ptrdiff_t>(dash));
    e.type = *type;
    e.source = *source;
    e.superOptions = superOptions;
    return e;
}

// The refusal for the target's file with the table `tableText` holds: the
// first line taken for its mount, `entry`, decides.
void checkRefusal(const std::optional<MountEntry>& entry)
{
    const std::string shown = "the file";
    std::string why;
    const bool taken = platform::safefs::storesFiles(ownFile().fd, shown, &why);
    const bool refused = entry && (served(entry->type) || entry->type == "devtmpfs");
    if (taken == refused)
        fail(refused ? "a file on a mount the table says a process serves is taken"
                     : "a file on a mount the table does not refuse is refused",
             tableText);
    if (refused && why.rfind(shown + " lies on ", 0) != 0)
        fail("a refusal does not name the file and its file system", why);
}

void checkBuiltLine(const uint8_t* data, size_t size)
{
    if (size < 14)
        return;
    const MountEntry fields = fieldsFrom(data, size);
    const Written w = write(fields, data[11]);
    const auto read = parseMountInfoLine(w.line);
    if (!read)
        fail("a line the kernel could write is refused", w.line);
    if (*read != fields)
        fail("a line reads back other fields than it was written from", w.line);
    if (data[12] != 0) {
        const std::string bad = spoilt(w, data[12], data[13]);
        if (parseMountInfoLine(bad))
            fail("a line the kernel never writes is taken", bad);
    }
    // The same line as the mount of the target's file: the refusal follows
    // its type; spoilt, the line is no entry and the file is taken.
    MountEntry own = fields;
    own.id = ownFile().mountId;
    const Written ownLine = write(own, data[11]);
    const bool spoil = data[12] != 0;
    if (spoil && data[12] % 9 == 2)
        return; // a newline inside: the line's start may be a line of its own
    tableText = spoil ? spoilt(ownLine, data[12], data[13]) : ownLine.line;
    checkRefusal(spoil ? std::nullopt : std::optional<MountEntry>(own));
}

void checkTable(const uint8_t* data, size_t size)
{
    tableText.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::map<uint64_t, MountEntry> first;
    std::string_view rest = tableText;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const auto read = parseMountInfoLine(line);
        const auto model = modelLine(line);
        if (read.has_value() != model.has_value())
            fail(read ? "a line the model of the format refuses is taken" : "a line the model takes is refused", line);
        if (!read)
            continue;
        if (*read != *model)
            fail("a line is read into other fields than the model reads", line);
        const std::string again = write(*read, 0).line;
        const auto reread = parseMountInfoLine(again);
        if (!reread || *reread != *read)
            fail("a line taken does not read back the same when written again", line);
        first.emplace(read->id, *read);
    }
    for (const auto& [id, entry] : first) {
        const auto found = platform::safefs::findMount(id);
        if (!found || *found != entry)
            fail("findMount gives another line for an id", tableText);
    }
    const auto own = first.find(ownFile().mountId);
    checkRefusal(own == first.end() ? std::nullopt : std::optional<MountEntry>(own->second));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool hooked = [] {
        platform::safefs::setMountTableForTests([] { return tableText; });
        return true;
    }();
    (void)hooked;
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0)
        checkBuiltLine(data, size);
    else
        checkTable(data, size);
    return 0;
}
