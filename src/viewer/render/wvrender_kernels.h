// Row kernels of the viewer's render: magnifying a looked-up source row by
// 2^z (nearest or the tent filter), blending three magnified rows, and
// packing display channels into 32-bit RGB. Each has a plain loop and, on
// x86, SIMD routes chosen at run time; every route gives the same bytes.
//
// Registration: display pixel X at scale s = 2^z shows source pixel
// floor(X / s), the one under its centre, so the corner of source pixel q
// sits at display q * s, where the overlay layer draws it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace wvrender {

enum class Route { Plain, Avx2, Avx512 };

// The routes this processor runs, the fastest last.
const std::vector<Route> &availableRoutes();
Route fastestRoute();

// Weights, in 1/256 and summing to 256, of the source pixels q - 1, q, q + 1
// for the display pixel at offset r (0 <= r < 2^z) of the 2^z that show q: a
// tent of one and a half source pixels each side of the display pixel's
// centre, over source pixel centres.
std::array<uint16_t, 3> tentWeights(uint64_t r, int z);

// tentWeights of the display coordinate v (offset v mod 2^z), kept in a
// table for the offsets of small scales.
class TentTable {
public:
    explicit TentTable(int z);
    std::array<uint16_t, 3> at(uint64_t v) const;

private:
    int m_z;
    uint64_t m_mask;
    std::vector<std::array<uint16_t, 3>> m_table;
};

// Where the display columns x0 .. x0 + n - 1 of a band read a source line,
// for a given z >= 1. A looked-up line holds the source columns
// firstColumn - 1 .. firstColumn + span (edge pixels repeated outside the
// image) at line[-1] .. line[span].
struct ZoomColumns {
    ZoomColumns(uint64_t x0, unsigned n, int z);
    unsigned n = 0;
    uint64_t firstColumn = 0;
    unsigned span = 0;
    // Per display column: its source column less firstColumn; that less the
    // same of the first column of its block of 16 (what a byte shuffle
    // needs); and its three tent weights.
    std::vector<uint32_t> index;
    std::vector<uint8_t> blockOffset;
    std::vector<uint16_t> weight[3];
};

// Bytes a looked-up line needs past line[span] for every route's reads.
constexpr unsigned kLineSlack = 64;

// out[i] = line[index[i]]: nearest magnification.
void expandRow(Route route, const ZoomColumns &columns, const uint8_t *line, uint8_t *out);
// out[i] = sum of weight[k][i] * line[index[i] + k - 1]: the horizontal tent,
// kept with its 8 fractional bits (at most 255 * 256).
void tentRow(Route route, const ZoomColumns &columns, const uint8_t *line, uint16_t *out);
// The vertical tent over three horizontal results, rounded to a byte:
// out[i] = (sum of floor(rows[k][i] * w[k] / 256) + 128) / 256.
void blendRows(Route route, const uint16_t *const rows[3], const std::array<uint16_t, 3> &w, unsigned n,
               uint8_t *out);

// Display pixels from display channels: red, green, blue; with the mix,
// yellow adds to red and green, magenta to red and blue, cyan to green and
// blue, by maximum. channels[3] is never read.
void composeRow(Route route, const uint8_t *const channels[7], bool mix, unsigned n, uint32_t *out);

} // namespace wvrender
