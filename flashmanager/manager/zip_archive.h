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

#include "platform/safefs/safe_files.h"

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

// The archive file that an extraction read: its own descriptor (whatever
// the archive's path names later) and its size and modification time then.
struct CheckedArchive {
    platform::safefs::Fd fd;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
};

// The same into the open folder `folderFd` (`folder` names it in the log);
// `extracted` receives the names of the entries written, in archive order;
// `checked`, when given, receives the archive that was read. When it fails,
// `refusal`, when given, receives why in a few words of our own, ending with
// the entry's name (escaped) where one entry is at fault: "not found", "a
// folder, not a file", "not a zip file", "a damaged or truncated zip file", a
// cap that was passed, "an unsafe entry name (climbing out with ..):
// ../fw.bin"; or, when the archive is sound but an
// entry could not be written, the folder and why ("no space left on device
// in the folder /tmp/..."). It is logged too, under the prefix that
// flash_manager_interfaces.h gives the update manager's callers for each.
bool ExtractFilesInto(const std::string& archive, int folderFd, const std::string& folder,
                      std::vector<std::string>& extracted, CheckedArchive* checked = nullptr,
                      std::string* refusal = nullptr);

// Copies the checked archive into the folder `folderFd` as `name` (replacing
// a file or link of that name, never writing through it): from its own
// descriptor, exactly the bytes it held when it was read. Refused with `why`
// set when the file has changed since (size or modification time) or is
// larger than kMaxArchiveBytes; a system error's `why` ends with its text and
// its number, "cannot name the copy 0x4319.zip: Is a directory (21)".
bool CopyCheckedArchive(const CheckedArchive& archive, int folderFd, const std::string& name, std::string& why);

// Names of the entries that hold data (size not 0, not ending in "/"), in
// archive order. Empty when the archive cannot be read, declares more than
// kMaxEntries entries or names an entry with a NUL byte (one log line).
std::vector<std::string> GetFileList(std::string archive);

// Extracts the entry of that name (the exact name first, else one that
// differs only in ASCII case) into the folder joined with the name as given.
// False for an unsafe name, an unreadable archive, a missing entry, an entry
// over kMaxEntryBytes and any read, check or write error. An output file
// that cannot be created leaves the entry counted as extracted.
bool ExtractFile(std::string name, std::string archive, std::string folder);

} // namespace zip
