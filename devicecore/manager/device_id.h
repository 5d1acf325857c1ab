#pragma once

// The id of the device on an interface path, as the device manager keys its
// devices and as every device callback receives it.

#include <string>

namespace KRVDeviceCore {

// The 32-bit FNV-1a hash of the path's UTF-16LE code units (two bytes each,
// low byte first, no terminator), in unsigned decimal.
std::wstring makeDeviceId(const std::wstring& devicePath);

} // namespace KRVDeviceCore
