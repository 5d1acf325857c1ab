#pragma once

// The header at the start of a TI DFU file, as TIDFU reads it before an
// update: the file must hold the whole 72-byte header; the major and minor
// versions are big-endian u32 at offsets 12 and 16 (logged, not compared).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace flashmanager::drivers::ti {

inline constexpr size_t kImageHeaderBytes = 72;
inline constexpr size_t kMajorVersionOffset = 12;
inline constexpr size_t kMinorVersionOffset = 16;

struct ImageHeader {
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
};

// The big-endian u32 at that offset of the file; 0 when it runs past the end.
uint32_t be32_at(std::span<const uint8_t> file, size_t offset);
// Nothing for a file shorter than the header.
std::optional<ImageHeader> read_image_header(std::span<const uint8_t> file);

} // namespace flashmanager::drivers::ti
