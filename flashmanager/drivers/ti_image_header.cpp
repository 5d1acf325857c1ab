/*
 * Reads an image's major and minor version as big-endian words, giving no header for a file that
 * is too short.
 */
#include "flashmanager/drivers/ti_image_header.h"

namespace flashmanager::drivers::ti {

uint32_t be32_at(std::span<const uint8_t> file, size_t offset)
{
    // Testing the offset first keeps the unsigned subtraction from wrapping.
    if (offset > file.size() || file.size() - offset < 4)
        return 0;
    return uint32_t(file[offset]) << 24 | uint32_t(file[offset + 1]) << 16 | uint32_t(file[offset + 2]) << 8 |
           uint32_t(file[offset + 3]);
}

std::optional<ImageHeader> read_image_header(std::span<const uint8_t> file)
{
    if (file.size() < kImageHeaderBytes)
        return std::nullopt;
    return ImageHeader{be32_at(file, kMajorVersionOffset), be32_at(file, kMinorVersionOffset)};
}

} // namespace flashmanager::drivers::ti
