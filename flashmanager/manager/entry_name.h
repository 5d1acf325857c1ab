#pragma once

// Names that come from a firmware archive (zip entries, the file names of its
// manifest) become paths under the extraction folder. One check decides which
// of them may: the folder must be the only place such a name can lead to.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flashmanager {

// Entry names fill a 1024-byte buffer, terminator included.
inline constexpr size_t kMaxEntryNameBytes = 1024;

// True for a relative name that stays below its folder and reads in a log as
// it is: not empty, shorter than kMaxEntryNameBytes, valid UTF-8 with nothing
// that the log would escape (no C0 or C1 control, DEL, line or paragraph
// separator, bidirectional control), not starting with '/' or '\' or a drive
// ("C:"), and no ".." component, where '/' and '\' both separate components.
// A name that the archive does not mark as UTF-8 (`markedUtf8` false) must be
// ASCII: firmware archives name their entries in ASCII, and an unmarked name
// in any other code page would read differently on every system.
bool isSafeEntryName(std::string_view name, bool markedUtf8 = true);

// Why isSafeEntryName refuses the name, in a few words ("climbing out with
// .."); empty for a safe name.
std::string_view unsafeEntryNameReason(std::string_view name, bool markedUtf8 = true);

// True when the names are equal without regard to ASCII case.
bool sameEntryName(std::string_view a, std::string_view b);

// The one entry of the list that a manifest's file name stands for: equal to
// it without regard to ASCII case. Nothing when no entry or more than one
// matches (the name would be ambiguous).
std::optional<std::string> matchEntryName(const std::vector<std::string>& entries, std::string_view name);

} // namespace flashmanager
