/*
 * Supplies the per-row kernels of magnified rendering and pixel composing, each as a plain loop
 * and, on x86-64 GCC-style builds, as AVX2 and AVX-512 forms chosen at run time. ZoomColumns
 * precomputes, for one band's display columns, each column's source column, its offset within a
 * 32-column block and its three tent weights. expandRow (nearest pixel) or tentRow (horizontal
 * tent) turns a source line into display columns, blendRows mixes three tented lines vertically,
 * and composeRow packs the channel bytes into 0xffRRGGBB pixels. Each public kernel lets its SIMD
 * form do whole steps and report how many columns it did, then the plain loop finishes the rest.
 * The SIMD forms use the same integer terms as the plain loops, truncation included.
 */
#include "wvrender_kernels.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Guards every intrinsic and every __builtin_cpu_supports probe below; without it only the plain
// loops are compiled and availableRoutes lists Route::Plain alone.
#define WV_RENDER_X86 1
#endif

namespace wvrender {

namespace {

// Display columns of one SIMD step share a window of the source line that
// starts one column before the step's first source column.
constexpr unsigned kBlock = 32;

// Keeps shift counts within 0..63 so shifting a uint64_t by them is defined; a negative z is
// treated as 0, one source pixel per display pixel.
int cappedShift(int z)
{
    return std::clamp(z, 0, 63);
}

// index[i] counts from firstColumn, so line must point at source column firstColumn of the band.
void expandRowPlain(const ZoomColumns &c, const uint8_t *line, unsigned from, uint8_t *out)
{
    for (unsigned i = from; i < c.n; ++i)
        out[i] = line[c.index[i]];
}

// Each column's weights sum to 256, so out is at most 255 * 256 = 65280 and fits 16 bits. It reads
// line[index - 1] and line[index + 1], so the line must be readable one pixel on either side of
// the span.
void tentRowPlain(const ZoomColumns &c, const uint8_t *line, unsigned from, uint16_t *out)
{
    const uint16_t *w0 = c.weight[0].data(), *w1 = c.weight[1].data(), *w2 = c.weight[2].data();
    for (unsigned i = from; i < c.n; ++i) {
        const uint8_t *p = line + c.index[i];
        out[i] = static_cast<uint16_t>(w0[i] * p[-1] + w1[i] * p[0] + w2[i] * p[1]);
    }
}

// Each term is truncated by >> 8 on its own, exactly as mulhi_epu16 with w << 8 does, so every
// route gives the same bytes; (sum + 128) >> 8 then rounds. Example: rows of 65280 with weights
// 85, 143, 28 give 21675 + 36465 + 7140 = 65280, and (65280 + 128) >> 8 = 255.
void blendRowsPlain(const uint16_t *const rows[3], const std::array<uint16_t, 3> &w, unsigned from, unsigned n,
                    uint8_t *out)
{
    const uint16_t *a = rows[0], *b = rows[1], *c = rows[2];
    for (unsigned i = from; i < n; ++i) {
        const uint32_t sum = (uint32_t(a[i]) * w[0] >> 8) + (uint32_t(b[i]) * w[1] >> 8) + (uint32_t(c[i]) * w[2] >> 8);
        out[i] = static_cast<uint8_t>((sum + 128) >> 8);
    }
}

// Channel 3 is never read. With mix, yellow feeds red and green, magenta red and blue, cyan green
// and blue, each output taking the brightest contributor. Alpha is always 0xff.
void composeRowPlain(const uint8_t *const ch[7], bool mix, unsigned from, unsigned n, uint32_t *out)
{
    const uint8_t *r = ch[0], *g = ch[1], *b = ch[2];
    if (!mix) {
        for (unsigned i = from; i < n; ++i)
            out[i] = 0xff000000u | uint32_t(r[i]) << 16 | uint32_t(g[i]) << 8 | b[i];
        return;
    }
    const uint8_t *y = ch[4], *m = ch[5], *c = ch[6];
    for (unsigned i = from; i < n; ++i) {
        const uint32_t red = std::max({r[i], y[i], m[i]});
        const uint32_t green = std::max({g[i], y[i], c[i]});
        const uint32_t blue = std::max({b[i], m[i], c[i]});
        out[i] = 0xff000000u | red << 16 | green << 8 | blue;
    }
}

#if defined(WV_RENDER_X86)

// ---- AVX2: 16 display columns a step ----

// The byte shuffle of a step at column i: each column's offset from the
// step's first source column (the block offsets count from a block of 32).
[[gnu::target("avx2")]] inline __m128i stepShuffle(const ZoomColumns &c, unsigned i)
{
    const __m128i offsets = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c.blockOffset.data() + i));
    // Example at s = 4 with x0 = 0: blockOffset[16..31] is 4..7, so the step at i = 16 shuffles
    // with 0,0,0,0,1,1,1,1,...,3.
    return _mm_sub_epi8(offsets, _mm_set1_epi8(static_cast<char>(c.blockOffset[i])));
}

// Loads a full 16 bytes from the step's first source column even when fewer are used, so the line
// must stay readable that far past it. Returns the columns done, a multiple of 16.
[[gnu::target("avx2")]] unsigned expandRowAvx2(const ZoomColumns &c, const uint8_t *line, uint8_t *out)
{
    unsigned i = 0;
    for (; i + 16 <= c.n; i += 16) {
        const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + c.index[i]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_shuffle_epi8(window, stepShuffle(c, i)));
    }
    return i;
}

[[gnu::target("avx2")]] unsigned tentRowAvx2(const ZoomColumns &c, const uint8_t *line, uint16_t *out)
{
    const __m128i one = _mm_set1_epi8(1);
    unsigned i = 0;
    for (; i + 16 <= c.n; i += 16) {
        // The window starts one source column before the step's, so a column's offset picks its
        // previous neighbour, offset + 1 the pixel itself and offset + 2 the next.
        const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + c.index[i] - 1));
        const __m128i previous = stepShuffle(c, i);
        const __m128i current = _mm_add_epi8(previous, one);
        const __m128i next = _mm_add_epi8(current, one);
        // (Lambdas would not inherit the target.)
#define WV_TAP(shuffle, k)                                                                                             \
    _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_shuffle_epi8(window, shuffle)),                                        \
                       _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c.weight[k].data() + i)))
        const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(WV_TAP(previous, 0), WV_TAP(current, 1)), WV_TAP(next, 2));
#undef WV_TAP
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), sum);
    }
    return i;
}

[[gnu::target("avx2")]] unsigned blendRowsAvx2(const uint16_t *const rows[3], const std::array<uint16_t, 3> &w,
                                               unsigned n, uint8_t *out)
{
    // Weights shifted up by 8 make mulhi_epu16 return (a * w) >> 8, the plain loop's term. The
    // weights tentWeights yields are at most 154 (the middle one at t = 0.5), so w << 8 fits an
    // unsigned 16-bit lane.
    const __m256i w0 = _mm256_set1_epi16(static_cast<short>(w[0] << 8));
    const __m256i w1 = _mm256_set1_epi16(static_cast<short>(w[1] << 8));
    const __m256i w2 = _mm256_set1_epi16(static_cast<short>(w[2] << 8));
    const __m256i half = _mm256_set1_epi16(128);
    unsigned i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[0] + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[1] + i));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[2] + i));
        __m256i sum = _mm256_add_epi16(_mm256_mulhi_epu16(a, w0), _mm256_mulhi_epu16(b, w1));
        sum = _mm256_add_epi16(sum, _mm256_mulhi_epu16(c, w2));
        // The sum is at most 65280 + 128, so the 16-bit add cannot wrap and the shift leaves
        // 0..255, which packus passes through unsaturated.
        sum = _mm256_srli_epi16(_mm256_add_epi16(sum, half), 8);
        // packus works within 128-bit lanes, so the two halves are packed from separate registers
        // to keep the 16 columns in order.
        const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), bytes);
    }
    return i;
}

[[gnu::target("avx2")]] inline __m128i load16(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

[[gnu::target("avx2")]] unsigned composeRowAvx2(const uint8_t *const ch[7], bool mix, unsigned n, uint32_t *out)
{
    const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xff));
    unsigned i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i r = load16(ch[0] + i), g = load16(ch[1] + i), b = load16(ch[2] + i);
        if (mix) {
            const __m128i y = load16(ch[4] + i), m = load16(ch[5] + i), c = load16(ch[6] + i);
            r = _mm_max_epu8(r, _mm_max_epu8(y, m));
            g = _mm_max_epu8(g, _mm_max_epu8(y, c));
            b = _mm_max_epu8(b, _mm_max_epu8(m, c));
        }
        // Bytes in memory order blue, green, red, alpha: 0xffRRGGBB as 32 bits.
        const __m128i bgLow = _mm_unpacklo_epi8(b, g), bgHigh = _mm_unpackhi_epi8(b, g);
        const __m128i raLow = _mm_unpacklo_epi8(r, alpha), raHigh = _mm_unpackhi_epi8(r, alpha);
        auto *to = reinterpret_cast<__m128i *>(out + i);
        // The four stores hold pixels 0-3 and 4-7 from the low byte halves, then 8-11 and 12-15
        // from the high halves.
        _mm_storeu_si128(to, _mm_unpacklo_epi16(bgLow, raLow));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(bgLow, raLow));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
    }
    return i;
}

// ---- AVX-512 (with byte permutes): 32 display columns a step ----

#define WV_AVX512 "avx512f,avx512bw,avx512vl,avx512vbmi"

// The zero-masked forms with every lane on: the plain forms start from an
// undefined register, which GCC 12 reports as used uninitialised.
constexpr __mmask32 kAll32 = 0xffffffffu;

// A step is one whole 32-column block, so blockOffset serves directly as the permute index with no
// rebasing, and the window starts at the block's first source column.
[[gnu::target(WV_AVX512)]] unsigned expandRowAvx512(const ZoomColumns &c, const uint8_t *line, uint8_t *out)
{
    unsigned i = 0;
    for (; i + kBlock <= c.n; i += kBlock) {
        const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + c.index[i]));
        const __m256i shuffle = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c.blockOffset.data() + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_maskz_permutexvar_epi8(kAll32, shuffle, window));
    }
    return i;
}

[[gnu::target(WV_AVX512)]] unsigned tentRowAvx512(const ZoomColumns &c, const uint8_t *line, uint16_t *out)
{
    const __m256i one = _mm256_set1_epi8(1);
    unsigned i = 0;
    for (; i + kBlock <= c.n; i += kBlock) {
        const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + c.index[i] - 1));
        const __m256i previous = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c.blockOffset.data() + i));
        const __m256i current = _mm256_add_epi8(previous, one);
        const __m256i next = _mm256_add_epi8(current, one);
#define WV_TAP(shuffle, k)                                                                                             \
    _mm512_mullo_epi16(_mm512_maskz_cvtepu8_epi16(kAll32, _mm256_maskz_permutexvar_epi8(kAll32, shuffle, window)),                                 \
                       _mm512_loadu_si512(c.weight[k].data() + i))
        // As in tentRowAvx2, but the 256-bit byte permute reads the low five bits of each index,
        // so offsets up to 31 reach the window.
        const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(WV_TAP(previous, 0), WV_TAP(current, 1)), WV_TAP(next, 2));
#undef WV_TAP
        _mm512_storeu_si512(out + i, sum);
    }
    return i;
}

[[gnu::target(WV_AVX512)]] unsigned blendRowsAvx512(const uint16_t *const rows[3], const std::array<uint16_t, 3> &w,
                                                    unsigned n, uint8_t *out)
{
    const __m512i w0 = _mm512_set1_epi16(static_cast<short>(w[0] << 8));
    const __m512i w1 = _mm512_set1_epi16(static_cast<short>(w[1] << 8));
    const __m512i w2 = _mm512_set1_epi16(static_cast<short>(w[2] << 8));
    const __m512i half = _mm512_set1_epi16(128);
    unsigned i = 0;
    for (; i + 32 <= n; i += 32) {
        __m512i sum = _mm512_add_epi16(_mm512_mulhi_epu16(_mm512_loadu_si512(rows[0] + i), w0),
                                       _mm512_mulhi_epu16(_mm512_loadu_si512(rows[1] + i), w1));
        sum = _mm512_add_epi16(sum, _mm512_mulhi_epu16(_mm512_loadu_si512(rows[2] + i), w2));
        sum = _mm512_srli_epi16(_mm512_add_epi16(sum, half), 8);
        // The values are already 0..255, so the truncating narrow gives what packus gives on the
        // AVX2 route.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm512_maskz_cvtepi16_epi8(kAll32, sum));
    }
    return i;
}

#undef WV_AVX512

#endif

} // namespace

const std::vector<Route> &availableRoutes()
{
    // Initialised once, on the first call, even if threads race on it. Plain comes first and wider
    // routes follow, an order fastestRoute relies on by taking back().
    static const std::vector<Route> routes = [] {
        std::vector<Route> r{Route::Plain};
#if defined(WV_RENDER_X86)
        if (__builtin_cpu_supports("avx2"))
            r.push_back(Route::Avx2);
        // The byte permutes of the AVX-512 kernels need avx512vbmi besides bw and vl.
        if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512vbmi"))
            r.push_back(Route::Avx512);
#endif
        return r;
    }();
    return routes;
}

Route fastestRoute()
{
    static const Route fastest = availableRoutes().back();
    return fastest;
}

// The weights follow a tent of half-width 1.5, giving 1 - t, 1.5 - |0.5 - t| and t. Dividing by
// their sum and scaling makes them add to 256, and the middle weight takes the rounding remainder.
// Example z = 1, r = 0: t = 0.25, sum = 2.25, previous = lround(85.33) = 85, next = lround(28.44)
// = 28, middle 143; r = 1 mirrors this as 28, 143, 85.
std::array<uint16_t, 3> tentWeights(uint64_t r, int z)
{
    // t: the display pixel's centre within its source pixel, 0..1. Distances
    // to the three source centres are 0.5 + t, |0.5 - t| and 1.5 - t.
    const double t = (double(r) + 0.5) / std::ldexp(1.0, cappedShift(z));
    const double sum = 2.5 - std::fabs(0.5 - t);
    const auto previous = static_cast<uint16_t>(std::lround(256.0 * (1.0 - t) / sum));
    const auto next = static_cast<uint16_t>(std::lround(256.0 * t / sum));
    return {previous, static_cast<uint16_t>(256 - previous - next), next};
}

// m_mask keeps the low z bits of a display coordinate, its position within its source pixel. Only
// the first 1024 positions are tabulated, so high zooms don't allocate 2^z entries. Example z = 3:
// mask 7, eight entries, v = 21 gives r = 5; z = 0 gives one entry, 51, 154, 51.
TentTable::TentTable(int z) : m_z(cappedShift(z)), m_mask((uint64_t(1) << m_z) - 1)
{
    m_table.resize(std::min<uint64_t>(m_mask + 1, 1024));
    for (uint64_t r = 0; r < m_table.size(); ++r)
        m_table[r] = tentWeights(r, m_z);
}

std::array<uint16_t, 3> TentTable::at(uint64_t v) const
{
    const uint64_t r = v & m_mask;
    return r < m_table.size() ? m_table[r] : tentWeights(r, m_z);
}

// firstColumn is the source column under display column x0, and span counts the source columns the
// band touches. Example x0 = 5, count = 10, z = 2: firstColumn 1, last 14 >> 2 = 3, span 3, index
// 0,0,0,1,1,1,1,2,2,2. A zero count gives span 0 and empty tables.
ZoomColumns::ZoomColumns(uint64_t x0, unsigned count, int z) : n(count)
{
    const int shift = cappedShift(z);
    firstColumn = x0 >> shift;
    span = count ? static_cast<unsigned>(((x0 + count - 1) >> shift) - firstColumn + 1) : 0;
    index.resize(count);
    blockOffset.resize(count);
    for (auto &w : weight)
        w.resize(count);
    const TentTable tents(z);
    for (unsigned i = 0; i < count; ++i) {
        const uint64_t X = x0 + i;
        index[i] = static_cast<uint32_t>((X >> shift) - firstColumn);
        // The offset from the first column of i's 32-column block serves as the AVX-512 permute
        // index and, rebased by stepShuffle, as the AVX2 one.
        blockOffset[i] = static_cast<uint8_t>(index[i] - index[i - i % kBlock]);
        // Weights depend only on X's position within its source pixel, so one TentTable serves
        // every column.
        const std::array<uint16_t, 3> w = tents.at(X);
        for (int k = 0; k < 3; ++k)
            weight[k][i] = w[k];
    }
}

// route should come from availableRoutes, since each SIMD form uses instructions the processor
// must have. Any n works, because the plain loop finishes whatever the SIMD form left.
void expandRow(Route route, const ZoomColumns &columns, const uint8_t *line, uint8_t *out)
{
    unsigned done = 0;
#if defined(WV_RENDER_X86)
    if (route == Route::Avx512)
        done = expandRowAvx512(columns, line, out);
    else if (route == Route::Avx2)
        done = expandRowAvx2(columns, line, out);
#else
    (void)route;
#endif
    expandRowPlain(columns, line, done, out);
}

void tentRow(Route route, const ZoomColumns &columns, const uint8_t *line, uint16_t *out)
{
    unsigned done = 0;
#if defined(WV_RENDER_X86)
    if (route == Route::Avx512)
        done = tentRowAvx512(columns, line, out);
    else if (route == Route::Avx2)
        done = tentRowAvx2(columns, line, out);
#else
    (void)route;
#endif
    tentRowPlain(columns, line, done, out);
}

// n is the number of display columns in each of the three rows and in out.
void blendRows(Route route, const uint16_t *const rows[3], const std::array<uint16_t, 3> &w, unsigned n, uint8_t *out)
{
    unsigned done = 0;
#if defined(WV_RENDER_X86)
    if (route == Route::Avx512)
        done = blendRowsAvx512(rows, w, n, out);
    else if (route == Route::Avx2)
        done = blendRowsAvx2(rows, w, n, out);
#else
    (void)route;
#endif
    blendRowsPlain(rows, w, done, n, out);
}

void composeRow(Route route, const uint8_t *const channels[7], bool mix, unsigned n, uint32_t *out)
{
    unsigned done = 0;
#if defined(WV_RENDER_X86)
    // Composing is a byte shuffle; wider registers gain nothing there.
    if (route != Route::Plain)
        done = composeRowAvx2(channels, mix, n, out);
#else
    (void)route;
#endif
    // Finishes the last n % 16 pixels, or all of them on the plain route.
    composeRowPlain(channels, mix, done, n, out);
}

} // namespace wvrender
