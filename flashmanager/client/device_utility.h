#pragma once

// Device interface paths and the ids inside them, run-time library loading,
// and the two byte-wise text conversions of the update side.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace DeviceUtility {

// Interface paths (lower case) of the present HID interfaces, in enumeration order.
std::vector<std::wstring> hid_get_all_paths();
// The same for the Bluetooth-chip maker's DFU interface class
// {f12d3cf8-b11d-457e-8641-be2af2d6d204}; empty when no backend offers it.
std::vector<std::wstring> ardent_get_all_paths();
// (vendor id, product id) from "vid_<hex>&...pid_<hex>" in lower case; (0, 0) otherwise.
std::pair<uint16_t, uint16_t> get_vid_and_pid(std::wstring devicePath);

} // namespace DeviceUtility

namespace DMUtility {

using ModuleHandle = void*;

// Load kind 2 (low three bits) loads the library at the absolute path and
// returns a new cell holding its handle (the caller unloads it and deletes
// the cell); any other kind returns null at once. A relative path is refused.
ModuleHandle* LoadSharedLibraryRaw(int loadKind, std::wstring path);

} // namespace DMUtility

// Characters below 128, one byte each; every other character is dropped.
std::string NarrowAscii(const std::wstring& text);
// One character per byte, the byte sign-extended (0xE9 -> 0xFFE9).
std::wstring WidenBytes(const std::string& text);
