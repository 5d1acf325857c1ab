#include "devicecore/manager/device_id.h"

#include "devicecore/runtime/text_convert.h"

#include <cstdint>

namespace KRVDeviceCore {

std::wstring makeDeviceId(const std::wstring& devicePath)
{
    uint32_t hash = 0x811C9DC5u;
    for (const char16_t unit : krv::wideToUtf16(devicePath)) {
        for (const uint8_t byte : {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)}) {
            hash ^= byte;
            hash *= 0x01000193u;
        }
    }
    return std::to_wstring(hash);
}

} // namespace KRVDeviceCore
