#pragma once

// /etc/fstab read as mount(8) reads it (util-linux's libmount), so that the
// lines the rule for media finds are the very lines users may mount by, and
// the names udev gives in /dev/disk to a device an fstab line names by a
// label or id.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::safefs {

// A line of fstab, each field with its \ooo escapes decoded.
struct FstabLine {
    std::string source;
    std::string target;
    std::string type;
    std::string options; // empty: none given
};

// A field with its escapes decoded as libmount decodes them: a backslash and
// three octal digits stand for the byte of that value (taken modulo 256);
// a byte 0 ends the field, as it ends a C string. Every other byte is kept.
std::string unmangle(std::string_view field);

// The fields of a line of fstab as written: split at blanks and tabs only.
std::vector<std::string_view> fieldsOf(std::string_view line);

// A line of fstab (without its line feed) as libmount reads it: one carriage
// return at its end dropped, the text cut at a byte 0; fields split at blanks
// and tabs only (a vertical tab, form feed or carriage return inside belongs
// to its field); source, mount point and type needed, options optional;
// after them a dump and a pass number, when there, each read as strtol reads
// it (white space of any kind, a sign, digits, even across a field's end)
// and ended by a blank, a tab or the line's end, or the line is not used;
// anything after the pass number is ignored. Nothing for a comment (a "#" after
// blanks and tabs), an empty line or one not used.
std::optional<FstabLine> parseFstabLine(std::string_view line);

// The lines of the fstab at `path` as libmount reads it (mount(8)'s fstab):
// the file, or, where `path` is a folder, each file in it whose name ends in
// ".fstab" and does not start with "." (a link to a file counts, nothing
// else does), in the order strverscmp(3) gives their names. Each line with
// the file it was read from; lines not used left out, nothing for a path
// that cannot be read.
struct FstabEntry {
    std::string file;
    FstabLine line;
};
std::vector<FstabEntry> readFstab(const std::string& path);

// The option among comma-separated `options` (a comma between quotation
// marks does not separate) that lets users mount what the line names, as it
// is written: "user" (or "user=NAME"), "users", "owner" or "group", as mount(8)
// weighs them (in order: "nouser", "nousers", "noowner" and "nogroup" cancel
// the one before them; one that takes no value counts not with one), or
// udisks2's "x-udisks-auth", which mounts the line for a user it authorises.
std::optional<std::string> userMountOption(std::string_view options);

// How a source names a device by a tag ("LABEL=", "UUID=", "PARTLABEL=",
// "PARTUUID=", "ID="): its name and its value, less quotation marks ('"' or
// "'") around it up to the value's last such mark. Nothing for any other
// source, an empty value, or an opening mark that none closes.
struct SourceTag {
    std::string name;
    std::string value;
};
std::optional<SourceTag> sourceTag(std::string_view source);

// A label or id as udev names its link in /dev/disk (libblkid's
// blkid_encode_string): ASCII letters, digits and "#+-.:=@_" as they are, a
// valid UTF-8 sequence of more than one byte as it is unless it encodes a
// code point udev refuses (a surrogate, one past U+10FFFF, U+FDD0 to U+FDEF,
// or one ending in FFFF), every other byte as \xNN (a "/" and "\" included,
// so the name stays one component and reads back).
std::string udevEncoded(std::string_view text);

} // namespace platform::safefs
