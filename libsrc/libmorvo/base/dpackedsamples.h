// Packed samples: a row of samples narrower than a byte, or of a width that
// is not whole bytes (1, 2, 4 and 12 bits), runs as one bit stream, most
// significant bit first, as BMP, PNG and TIFF rows hold them. The one place
// that reads and writes such samples; any depth up to 64 bits is served.
#pragma once

#include <cstdint>

// Whether samples of this depth are packed rather than whole bytes.
constexpr bool isPackedDepth(unsigned depth)
{
    return depth % 8 != 0;
}

// Sample x of a packed row.
inline uint64_t packedSample(const uint8_t *row, uint64_t x, unsigned depth)
{
    if (depth == 1 || depth == 2 || depth == 4) {
        const uint64_t bit = x * depth;
        return (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
    }
    if (depth == 12) {
        // Two samples in three bytes: p q r gives pq >> 4 and (q & 15) r.
        const uint8_t *p = row + (x >> 1) * 3;
        return (x & 1) ? (uint64_t(p[1] & 0x0F) << 8) | p[2] : (uint64_t(p[0]) << 4) | (p[1] >> 4);
    }
    uint64_t v = 0;
    uint64_t bit = x * depth;
    for (unsigned k = 0; k < depth; ++k, ++bit)
        v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return v;
}

// Stores the low `depth` bits of value as sample x of a packed row, leaving
// its neighbours as they are.
inline void setPackedSample(uint8_t *row, uint64_t x, unsigned depth, uint64_t value)
{
    if (depth == 1 || depth == 2 || depth == 4) {
        const uint64_t bit = x * depth;
        const unsigned shift = 8 - depth - unsigned(bit & 7);
        const unsigned mask = ((1u << depth) - 1) << shift;
        uint8_t &b = row[bit >> 3];
        b = static_cast<uint8_t>((b & ~mask) | ((unsigned(value) << shift) & mask));
        return;
    }
    if (depth == 12) {
        uint8_t *p = row + (x >> 1) * 3;
        if (x & 1) {
            p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
            p[2] = static_cast<uint8_t>(value);
        } else {
            p[0] = static_cast<uint8_t>(value >> 4);
            p[1] = static_cast<uint8_t>((p[1] & 0x0F) | ((value & 0x0F) << 4));
        }
        return;
    }
    uint64_t bit = x * depth + depth;
    for (unsigned k = 0; k < depth; ++k, value >>= 1) {
        --bit;
        const auto mask = static_cast<uint8_t>(0x80u >> (bit & 7));
        row[bit >> 3] = static_cast<uint8_t>((value & 1u) ? (row[bit >> 3] | mask) : (row[bit >> 3] & ~mask));
    }
}

// Copies n samples: source samples srcIndex, srcIndex + srcStride, ... to
// the destination's samples dstIndex onward. A run may start inside a byte.
inline void copyPackedSamples(uint8_t *dst, uint64_t dstIndex, const uint8_t *src, uint64_t srcIndex,
                              uint64_t srcStride, uint64_t n, unsigned depth)
{
    for (uint64_t i = 0; i < n; ++i)
        setPackedSample(dst, dstIndex + i, depth, packedSample(src, srcIndex + i * srcStride, depth));
}
