#pragma once

// The handle file (handle.json) that a Wirepath transfer leaves while a file
// is open on the device, so that the next start can close it.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace flashmanager::drivers {

struct StoredHandle {
    uint32_t handle = 0;
    uint32_t crc = 0;
};

// The file's text: its "handle" and "crc", each an unsigned 32-bit number.
// Nothing for any other text, with the reason in `error`.
std::optional<StoredHandle> parseHandleFile(std::istream& in, std::string& error);

} // namespace flashmanager::drivers
