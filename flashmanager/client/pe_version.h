#pragma once

// The file version of a Windows program file (PE): the fixed file information
// (signature 0xFEEF04BD) at the start of its RT_VERSION resource. Every
// offset and length read from the file is checked against the file's size.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace Korvane::SystemUtils {

// (most significant, least significant) file-version words; nothing for a
// file that is not PE, has no version resource, or whose resource is cut short.
std::optional<std::pair<uint32_t, uint32_t>> readPeFileVersion(std::span<const uint8_t> file);
std::optional<std::pair<uint32_t, uint32_t>> readPeFileVersion(const std::string& path);

} // namespace Korvane::SystemUtils
