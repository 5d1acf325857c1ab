/*
 * Reads one string descriptor of a USB device through libusb and turns it into wide text.
 * readUsbIndexedString takes the bus number and address from the sysfs folder, finds the device
 * with both in a fresh libusb list, and passes the bytes it gets to decodeUsbStringDescriptor,
 * which does no I/O and can be tested on plain bytes. Failures come back as Windows error numbers.
 */
#include "platform/hid/usb_strings.h"

#include "platform/hid/hid_backend.h"
#include "platform/text/text_convert.h"

#include <libusb.h>

#include <algorithm>
#include <fstream>

namespace platform::hid {

namespace {

constexpr uint16_t kLanguageEnglishUs = 0x0409;

bool readNumber(const std::string& file, int& value)
{
    std::ifstream in(file);
    return static_cast<bool>(in >> value);
}

uint32_t winErrorFromLibusb(int error)
{
    switch (error) {
    case LIBUSB_ERROR_ACCESS:
        return WinError::kAccessDenied;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
        return WinError::kDeviceNotConnected;
    case LIBUSB_ERROR_TIMEOUT:
        return WinError::kSemTimeout;
    case LIBUSB_ERROR_NO_MEM:
        return WinError::kNotEnoughMemory;
    default:
        return WinError::kGenFailure;
    }
}

} // namespace

uint32_t decodeUsbStringDescriptor(std::span<const uint8_t> data, uint32_t index, std::wstring& out)
{
    if (data.size() < 2 || data[1] != LIBUSB_DT_STRING)
        return WinError::kGenFailure;
    // The shorter length wins: 8 bytes read with bLength 6 leave a body of 4, and bLength 0xFF is
    // cut to the bytes at hand. A bLength below 2 gives an empty body, not a wrapped-around size.
    const size_t length = std::min<size_t>(data.size(), data[0]);
    const std::span<const uint8_t> body = data.subspan(2, length > 2 ? length - 2 : 0);
    if (index != 0) {
        // Text is UTF-16, and a wide character here is a whole code point.
        out = text::utf16LeToWide(body);
        return WinError::kSuccess;
    }
    // The language list is numbers, one a unit.
    out.clear();
    // Low byte first, so 09 04 gives 0x0409; the k + 1 bound drops a last odd byte.
    for (size_t k = 0; k + 1 < body.size(); k += 2)
        out.push_back(static_cast<wchar_t>(body[k] | (body[k + 1] << 8)));
    return WinError::kSuccess;
}

uint32_t readUsbIndexedString(const std::string& usbDevicePath, uint32_t index, std::wstring& out)
{
    int busNumber = 0, address = 0;
    // The index is narrowed to one byte for the request below, so a larger one would ask for a
    // different string.
    if (index > 0xFF || !readNumber(usbDevicePath + "/busnum", busNumber) ||
        !readNumber(usbDevicePath + "/devnum", address))
        return WinError::kInvalidParameter;
    libusb_context* context = nullptr;
    if (int rc = libusb_init(&context); rc != 0)
        return winErrorFromLibusb(rc);
    // Stands when no listed device matches, and also when listing fails: a negative count skips
    // the loop.
    uint32_t result = WinError::kDeviceNotConnected;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        if (libusb_get_bus_number(device) != busNumber || libusb_get_device_address(device) != address)
            continue;
        libusb_device_handle* handle = nullptr;
        if (int rc = libusb_open(device, &handle); rc != 0) {
            result = winErrorFromLibusb(rc);
            break;
        }
        // A string descriptor: bLength, bDescriptorType 3, then UTF-16LE units.
        unsigned char data[255] = {};
        const int n = libusb_get_string_descriptor(handle, static_cast<uint8_t>(index),
                                                   index == 0 ? 0 : kLanguageEnglishUs, data, sizeof data);
        libusb_close(handle);
        if (n < 0) {
            result = winErrorFromLibusb(n);
        } else {
            result = decodeUsbStringDescriptor(std::span<const uint8_t>(data, static_cast<size_t>(n)), index, out);
        }
        break;
    }
    // The list exists only when the count is not negative. Freeing it also drops its device
    // references, which has to happen before libusb_exit.
    if (count >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(context);
    return result;
}

} // namespace platform::hid
