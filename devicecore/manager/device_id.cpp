/*
 * Folds a path into one 32-bit number, byte by byte, so equal paths give equal ids.
 */
#include "devicecore/manager/device_id.h"

#include "devicecore/runtime/text_convert.h"

#include <cstdint>

namespace KRVDeviceCore {

std::wstring makeDeviceId(const std::wstring& devicePath)
{
    uint32_t hash = 0x811C9DC5u;
    // Over the path's UTF-16LE bytes.
    for (const uint8_t byte : krv::wideToUtf16Le(devicePath)) {
        hash ^= byte;
        // Wraps modulo 2^32, as unsigned arithmetic does.
        hash *= 0x01000193u;
    }
    return std::to_wstring(hash);
}

} // namespace KRVDeviceCore
