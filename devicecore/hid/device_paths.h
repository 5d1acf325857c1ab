#pragma once

// Device interface paths: the present, installed interfaces of an interface
// class, the HID ones, and the vendor and product id inside a path.

#include "platform/hid/guid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DMUtility::WinPathUtils {

// Lower-case paths of the present, installed interfaces, in enumeration order.
std::vector<std::wstring> get_all_device_paths(platform::hid::Guid interfaceClass);

} // namespace DMUtility::WinPathUtils

namespace KRVHID {

std::vector<std::wstring> hidal_get_all_paths();

// Product id in the high 16 bits, vendor id in the low 16 bits; 0 when the
// path has no "vid_<hex>&...pid_<hex>".
uint32_t hidal_parse_vid_pid(const std::wstring& path);

} // namespace KRVHID
