#pragma once

// The Wirepath wire layout, declared once; the packet, address and element
// classes encode and decode through these declarations only.
//
// Packet (all numbers big-endian):
//
//   offset  size     content
//   0       1        bits 7-4 packet type, bits 3-0 length bits 11-8
//   1       1        length bits 7-0 (length = bytes after the header)
//   2       address  Type 1: 4 route bytes, the message type in the low nibble
//                    of the 4th; Type 2 (read only): 1 skipped byte, then a
//                    byte whose low nibble is the message type
//   2+addr  rest     payload: the elements back to back, no tags
//
// Elements:
//
//   bool              1 byte, 01 or 00; any non-zero byte reads as true
//   8-bit number      1 byte; reading an empty queue succeeds and keeps the value
//   16/32/64-bit      2/4/8 bytes, two's complement when signed; reading with
//                     too few bytes fails and consumes nothing
//   byte list         count (2 bytes), then count bytes
//   16-bit list       count (2 bytes), then count 2-byte values
//   string            count (2 bytes), then count 2-byte units: FF for a
//                     character 0x80 or above, else 00; then the character
//
// Entry list (setting answers and events of id 0x0E22, after the id): count
// (2 bytes), then count entries of 8-bit, 8-bit, string, string; an entry
// takes at least 6 bytes.

#include "krvdevicecore/wirepath/wp_serializable.h"

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace wpwire {

struct PacketHeader {
    static constexpr std::size_t kSize = 2;
    static constexpr std::size_t kMaxLength = 0x0FFF;
    static constexpr unsigned kTypeShift = 4;
    static constexpr unsigned char kLengthHighMask = 0x0F;

    unsigned char packetType = 0;
    std::size_t length = 0;

    void write(WPByteQueue& out) const
    {
        out.push_back(static_cast<unsigned char>((packetType << kTypeShift) | ((length >> 8) & kLengthHighMask)));
        out.push_back(static_cast<unsigned char>(length & 0xFF));
    }
    // Consumes the two header bytes; the caller has checked that they are there.
    static PacketHeader take(WPByteQueue& in)
    {
        PacketHeader h;
        h.packetType = static_cast<unsigned char>(in[0] >> kTypeShift);
        h.length = static_cast<std::size_t>(in[0] & kLengthHighMask) << 8 | in[1];
        in.erase(in.begin(), in.begin() + kSize);
        return h;
    }
};

inline constexpr std::size_t kType1AddressSize = 4;
inline constexpr std::size_t kType2SkippedBytes = 1;
inline constexpr unsigned char kMessageTypeMask = 0x0F;
inline constexpr unsigned char kRouteNibbleMask = 0xF0;

inline constexpr std::size_t kCountSize = 2;
inline constexpr std::size_t kMaxCount = 0xFFFF;
inline constexpr unsigned char kHighCharMarker = 0xFF;
inline constexpr unsigned char kLowCharMarker = 0x00;
inline constexpr unsigned char kFirstHighChar = 0x80;
inline constexpr std::size_t kMinEntrySize = 1 + 1 + kCountSize + kCountSize;

// Integral numbers other than bool.
template <typename T>
struct ElementCodec {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    using Unsigned = std::make_unsigned_t<T>;

    static std::size_t size(T) { return sizeof(T); }

    static int write(WPByteQueue& out, T value)
    {
        const auto bits = static_cast<Unsigned>(value);
        for (std::size_t i = sizeof(T); i-- > 0;)
            out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
        return 0;
    }

    static int read(WPByteQueue& in, T& value)
    {
        if (in.size() < sizeof(T))
            return sizeof(T) == 1 ? 0 : 1;
        Unsigned bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bits = static_cast<Unsigned>((static_cast<unsigned long long>(bits) << 8) | in.front());
            in.pop_front();
        }
        value = static_cast<T>(bits);
        return 0;
    }
};

template <>
struct ElementCodec<bool> {
    static std::size_t size(bool) { return 1; }
    static int write(WPByteQueue& out, bool value)
    {
        out.push_back(value ? 1 : 0);
        return 0;
    }
    static int read(WPByteQueue& in, bool& value)
    {
        if (in.empty())
            return 0;
        value = in.front() != 0;
        in.pop_front();
        return 0;
    }
};

using CountCodec = ElementCodec<unsigned short>;

// Byte lists and 16-bit lists: a count, then the items. A short list is left
// empty with its count consumed.
template <typename Item>
struct ListCodec {
    using List = std::vector<Item>;

    static std::size_t size(const List& list) { return kCountSize + list.size() * sizeof(Item); }

    static int write(WPByteQueue& out, const List& list)
    {
        if (list.size() > kMaxCount)
            return 1;
        CountCodec::write(out, static_cast<unsigned short>(list.size()));
        for (Item item : list)
            ElementCodec<Item>::write(out, item);
        return 0;
    }

    static int read(WPByteQueue& in, List& list)
    {
        if (in.size() < kCountSize)
            return 1;
        list.clear();
        unsigned short count = 0;
        CountCodec::read(in, count);
        if (in.size() < std::size_t{count} * sizeof(Item))
            return 1;
        list.resize(count);
        for (Item& item : list)
            ElementCodec<Item>::read(in, item);
        return 0;
    }
};

template <>
struct ElementCodec<std::vector<unsigned char>> : ListCodec<unsigned char> {};
template <>
struct ElementCodec<std::vector<unsigned short>> : ListCodec<unsigned short> {};

// Strings: a count of characters, then one 2-byte unit per character. A short
// string keeps its old value (its count consumed).
template <>
struct ElementCodec<std::string> {
    static constexpr std::size_t kUnitSize = 2;

    static std::size_t size(const std::string& text) { return kCountSize + text.size() * kUnitSize; }

    static int write(WPByteQueue& out, const std::string& text)
    {
        if (text.size() > kMaxCount)
            return 1;
        CountCodec::write(out, static_cast<unsigned short>(text.size()));
        for (char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back(byte >= kFirstHighChar ? kHighCharMarker : kLowCharMarker);
            out.push_back(byte);
        }
        return 0;
    }

    static int read(WPByteQueue& in, std::string& text)
    {
        if (in.size() < kCountSize)
            return 1;
        unsigned short count = 0;
        CountCodec::read(in, count);
        if (in.size() < std::size_t{count} * kUnitSize)
            return 1;
        std::string result(count, '\0');
        for (char& c : result) {
            in.pop_front();
            c = static_cast<char>(in.front());
            in.pop_front();
        }
        text = std::move(result);
        return 0;
    }
};

} // namespace wpwire
