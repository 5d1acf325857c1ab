#pragma once

// Common base of everything that travels inside a Wirepath packet: the packet
// itself, its address, its payload and the payload's elements. Writers append
// at the back of a byte queue, readers consume from its front.

#include "krvdevicecore/export.h"

#include <cstddef>
#include <deque>

using WPByteQueue = std::deque<unsigned char>;

class KRV_API wp_serializable {
public:
    virtual ~wp_serializable();

    // Appends the object's bytes. 0 when written; 1 when the object cannot be
    // encoded faithfully (a count or length that its field cannot hold), in
    // which case nothing is appended.
    [[nodiscard]] virtual int serialize(WPByteQueue& out) const = 0;
    // Consumes the object's bytes. 0 on success, 1 when too few bytes remain.
    virtual int deserialize(WPByteQueue& in) = 0;
    // The number of bytes that serialize appends.
    virtual std::size_t size() const = 0;

protected:
    wp_serializable() = default;
    wp_serializable(const wp_serializable&) = default;
    wp_serializable& operator=(const wp_serializable&) = default;
};
