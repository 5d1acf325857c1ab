#pragma once

// Indexed string descriptors of a USB device, which hidraw cannot read: a
// GET_DESCRIPTOR request on the device's default control pipe through
// libusb, claiming no interface.

#include <cstdint>
#include <span>
#include <string>

namespace platform::hid {

// `usbDevicePath` is the USB device's sysfs folder (with busnum and devnum).
// Index 0 gives the language ids, each as one character. Windows error numbers.
uint32_t readUsbIndexedString(const std::string& usbDevicePath, uint32_t index, std::wstring& out);

// The text of string descriptor `index` from the bytes the device sent:
// bLength, bDescriptorType 3, then UTF-16LE units up to bLength (a last odd
// byte dropped). A surrogate pair becomes one wide character, a lone
// surrogate U+FFFD; index 0's language ids stay one unit a character.
// kGenFailure when the bytes are no string descriptor; `out` is left alone
// then.
uint32_t decodeUsbStringDescriptor(std::span<const uint8_t> data, uint32_t index, std::wstring& out);

} // namespace platform::hid
