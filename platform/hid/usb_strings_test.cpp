#include "platform/hid/usb_strings.h"

#include "platform/hid/hid_backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::hid::decodeUsbStringDescriptor;
namespace WinError = platform::hid::WinError;

struct DescriptorCase {
    const char* name;
    uint32_t index;
    std::vector<uint8_t> bytes; // as the device sent them
    uint32_t result;
    std::wstring text;
};

// A wide character is a whole code point here: a character above U+FFFF,
// sent as a surrogate pair, is one character, and a lone surrogate is none.
// The language list of index 0 is a list of numbers, not text.
const DescriptorCase kDescriptors[] = {
    {"plain", 2, {0x08, 0x03, 'V', 0, 'E', 0, 'X', 0}, WinError::kSuccess, L"VEX"},
    {"empty", 1, {0x02, 0x03}, WinError::kSuccess, L""},
    {"bLength short of the bytes read", 2, {0x06, 0x03, 'A', 0, 'B', 0, 'C', 0}, WinError::kSuccess, L"AB"},
    {"bLength past the bytes read", 2, {0xFF, 0x03, 'A', 0, 'B', 0}, WinError::kSuccess, L"AB"},
    {"a last odd byte", 2, {0x05, 0x03, 'A', 0, 'B'}, WinError::kSuccess, L"A"},
    {"above U+FFFF", 2, {0x08, 0x03, 0x3C, 0xD8, 0xA7, 0xDF, 'X', 0}, WinError::kSuccess, L"\U0001F3A7X"},
    {"a lone high surrogate", 2, {0x06, 0x03, 0x3C, 0xD8, 'X', 0}, WinError::kSuccess, L"\uFFFDX"},
    {"a lone low surrogate", 2, {0x06, 0x03, 0xA7, 0xDF, 'X', 0}, WinError::kSuccess, L"\uFFFDX"},
    {"language ids", 0, {0x06, 0x03, 0x09, 0x04, 0x07, 0x04}, WinError::kSuccess, std::wstring{0x0409, 0x0407}},
    {"not a string descriptor", 2, {0x04, 0x02, 'A', 0}, WinError::kGenFailure, L"kept"},
    {"one byte", 2, {0x04}, WinError::kGenFailure, L"kept"},
    {"nothing", 2, {}, WinError::kGenFailure, L"kept"},
    {"bLength below the header", 2, {0x01, 0x03, 'A', 0}, WinError::kSuccess, L""},
};

TEST(UsbStringDescriptorTest, DecodesWhatTheDeviceSent)
{
    for (const DescriptorCase& c : kDescriptors) {
        std::wstring out = L"kept";
        EXPECT_EQ(decodeUsbStringDescriptor(c.bytes, c.index, out), c.result) << c.name;
        EXPECT_EQ(out, c.text) << c.name;
    }
}

} // namespace
