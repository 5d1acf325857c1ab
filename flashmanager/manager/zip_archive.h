#pragma once

// Firmware archives are zip files holding rules.json and the component files
// (stored, deflated or bzip2-compressed, each checked against its CRC).
// These functions unpack them into a folder through libzip, one entry at a
// time through a fixed buffer. Every output file is new: it is made inside the
// folder by descriptor, never through a link or over an existing file. The
// archive is opened only when it is a regular file, never blocking on a FIFO.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zip {

// Limits on what an archive may declare, checked before anything is written.
inline constexpr size_t kMaxEntries = 4096;
inline constexpr uint64_t kMaxEntryBytes = uint64_t{512} << 20;
inline constexpr uint64_t kMaxArchiveBytes = uint64_t{1} << 30;
// The archive file itself: its entries, within the caps above, never make a
// file this large (compression adds a few bytes per block at worst).
inline constexpr uint64_t kMaxArchiveFileBytes = 2 * kMaxArchiveBytes;
// Each entry streams through one buffer of this size.
inline constexpr size_t kExtractBufferBytes = 10240;

// Extracts every listed entry into the folder (made with its parents when
// missing). True when the archive exists, lists at least one entry, every
// listed name is safe, the declared sizes keep to the limits and every entry
// was extracted. Stops at the first entry that fails, leaving the files
// already written.
bool ExtractFiles(std::string archive, std::string folder);

// The same into the open folder `folderFd` (`folder` names it in the log);
// `extracted` receives the names of the entries written, in archive order.
bool ExtractFilesInto(const std::string& archive, int folderFd, const std::string& folder,
                      std::vector<std::string>& extracted);

// Names of the entries that hold data (size not 0, not ending in "/"), in
// archive order. Empty when the archive cannot be read or declares more than
// kMaxEntries entries.
std::vector<std::string> GetFileList(std::string archive);

// Extracts the entry of that name (the exact name first, else one that
// differs only in ASCII case) into the folder joined with the name as given.
// False for an unsafe name, an unreadable archive, a missing entry, an entry
// over kMaxEntryBytes and any read, check or write error. An output file
// that cannot be created leaves the entry counted as extracted.
bool ExtractFile(std::string name, std::string archive, std::string folder);

} // namespace zip
