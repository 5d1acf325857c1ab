/*
 * Builds interface paths as text from a device's ids and a hash of its physical id. Both path
 * makers format ASCII into a fixed buffer, take the hardware key and the class GUID from the
 * helpers here, and widen the result last. Hex is printed in lower case, so a caller's path must
 * go through lowerPath before it is compared with one of these.
 */
#include "platform/hid/interface_path.h"
#include "platform/text/text_convert.h"

#include <cstdio>

namespace platform::hid {

std::string guidText(const Guid& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

std::string hardwareKeyOf(std::string_view physicalId)
{
    // 32-bit FNV-1a, wrapping on overflow: equal ids give equal keys, but different ids can
    // collide.
    uint32_t hash = 0x811C9DC5u;
    for (unsigned char c : physicalId) {
        hash ^= c;
        hash *= 0x01000193u;
    }
    char text[12];
    std::snprintf(text, sizeof text, "%08x", hash);
    return text;
}

namespace {

std::wstring widen(const std::string& ascii)
{
    // Copies byte by byte, which is right for ASCII only.
    return std::wstring(ascii.begin(), ascii.end());
}

} // namespace

std::wstring makeHidInterfacePath(const HidPathParts& parts)
{
    char text[160];
    int n = std::snprintf(text, sizeof text, "\\\\?\\hid#vid_%04x&pid_%04x", parts.vendorId, parts.productId);
    if (parts.interfaceNumber >= 0)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "&mi_%02x", parts.interfaceNumber & 0xFF);
    // Counted from 1 here but from 0 in the field after the key: the first of two collections
    // gives "&col01" and "0000".
    if (parts.collectionCount > 1)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "&col%02d", (parts.collection + 1) % 100);
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "#7&%s&0&%04x#%s",
                  hardwareKeyOf(parts.physicalId).c_str(), static_cast<unsigned>(parts.collection) & 0xFFFF,
                  guidText(kHidInterfaceClass).c_str());
    return widen(text);
}

std::wstring makeUsbDevicePath(uint16_t vendorId, uint16_t productId, std::string_view physicalId)
{
    char text[160];
    std::snprintf(text, sizeof text, "\\\\?\\usb#vid_%04x&pid_%04x#6&%s&0&0#%s", vendorId, productId,
                  hardwareKeyOf(physicalId).c_str(), guidText(kUsbDeviceInterfaceClass).c_str());
    return widen(text);
}

std::wstring lowerPath(std::wstring_view path)
{
    return text::toLower(path);
}

} // namespace platform::hid
