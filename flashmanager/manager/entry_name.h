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

// True for a relative name that stays below its folder: not empty, shorter
// than kMaxEntryNameBytes, no control character (NUL to 0x1F, DEL), not
// starting with '/' or '\' or a drive ("C:"), and no ".." component, where
// '/' and '\' both separate components.
bool isSafeEntryName(std::string_view name);

// True when the names are equal without regard to ASCII case.
bool sameEntryName(std::string_view a, std::string_view b);

// The one entry of the list that a manifest's file name stands for: equal to
// it without regard to ASCII case. Nothing when no entry or more than one
// matches (the name would be ambiguous).
std::optional<std::string> matchEntryName(const std::vector<std::string>& entries, std::string_view name);

} // namespace flashmanager
