#pragma once

// The pieces of a fuzz input that follow its header: each a length byte (cut
// to `most` and to what is there) and that many bytes. Each piece is handed
// on as a copy of its own length, so that a read past its end is seen.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace krvfuzz {

template <typename Take>
void forEachPiece(const uint8_t* data, size_t size, size_t at, size_t most, Take&& take)
{
    while (at < size) {
        const size_t n = std::min<size_t>({data[at++], most, size - at});
        const std::vector<uint8_t> piece(data + at, data + at + n);
        at += n;
        take(piece);
    }
}

} // namespace krvfuzz
