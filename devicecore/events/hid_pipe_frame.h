#pragma once

// The HID pipe's report frame, the one declaration the encoder and the
// decoder work from. A message spans one first report and as many
// continuation reports as its payload needs; every report has the pipe's
// report length, zero padded.
//
// First report:        Continuation report:
//   0    report id        0    report id
//   1    0xFF             1    0xFF
//   2    sequence 1       2    sequence 2, 3, ... (8 bits, wrapping)
//   3    message type     3    0x10
//   4    0x01             4..  payload
//   5-6  total payload length, little-endian
//   7-8  payload bytes in this report, little-endian
//   9..  payload

#include <cstddef>
#include <cstdint>

namespace KRVDeviceCore::hidpipe {

inline constexpr size_t kMarker = 1;
inline constexpr size_t kSequence = 2;
inline constexpr size_t kType = 3;
inline constexpr size_t kFirstFlag = 4;
inline constexpr size_t kTotal = 5;
inline constexpr size_t kChunk = 7;
inline constexpr size_t kFirstPayload = 9;
inline constexpr size_t kNextPayload = 4;

inline constexpr uint8_t kMarkerValue = 0xFF;
inline constexpr uint8_t kFirstFlagValue = 0x01;
inline constexpr uint8_t kContinuation = 0x10;

// Message types.
enum : uint8_t {
    kLocale = 6,
    kDateTime = 7,
    kPresence = 8,
    kMultiCallState = 9,
    kCallerName = 10,
    kFriendlyName = 11,
    kDateTimeFormat = 12,
    kDefaultSoftphone = 13,
    kSoftphoneName = 14,
    kDisplayText = 0x0F,
};

// A caller or friendly name message: call id, call value, then the text.
inline constexpr size_t kCallIdBytes = 16;
inline constexpr size_t kNameTextOffset = 20;
// A call entry of the multi-call state: state, id, value, extra.
inline constexpr size_t kCallEntryBytes = 22;
inline constexpr size_t kNameUnits = 127; // and a terminator

inline uint16_t readU16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

} // namespace KRVDeviceCore::hidpipe
