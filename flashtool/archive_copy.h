#pragma once

// The firmware archive, read once: its bytes as they were when FlashTool
// opened it, in a sealed memory file of this process. The device lock and
// the update manager both read this copy (the manager through the name
// "/proc/self/fd/N"), so an archive rewritten or replaced meanwhile cannot
// make them read different archives. The copy goes with the process.

#include <cstdint>
#include <string>

#include "platform/safefs/safe_files.h"

namespace flashtool {

class ArchiveCopy {
public:
    // Copies the regular file `archive` names (at most `largest` bytes). One
    // larger, or without the end record of a zip file, is refused before a
    // byte is copied.
    // Without a copy, `why` says what failed.
    ArchiveCopy(const std::string& archive, uint64_t largest);
    ArchiveCopy(const ArchiveCopy&) = delete;
    ArchiveCopy& operator=(const ArchiveCopy&) = delete;

    bool made() const { return static_cast<bool>(copy_); }
    // The name that reaches the copy while the object lives; empty without one.
    std::string path() const;
    const std::string& why() const { return why_; }

private:
    platform::safefs::Fd copy_;
    std::string why_;
};

} // namespace flashtool
