#pragma once

// SFS flash images: the HEADER block reader shared by the image walk and the
// ZO20805's view of its own flash.

#include "QxAudioHid.h"

#include <cstdint>

namespace qxaudio {

inline constexpr uint32_t kSfsBlockSize = 4096;
// Partitioned layouts start at this version.
inline constexpr uint32_t kSfsPartitionedVersion = 0x30000;

// Fills `out` from the first 64 bytes of a HEADER block: 0, 12 (null
// argument) or 49 (not "SFSE", or neither header variant).
QxAudioHidStatus ParseSfsHeader(const uint8_t* header, SfsHeaderInfo* out);

} // namespace qxaudio
