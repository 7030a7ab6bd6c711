#include "rgb_split.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MORVO_SPLIT_X86 1
#endif

namespace VideoIO {

namespace {

// The plain loop; the other routes take the few pixels around their blocks
// this way.
void splitRgbPlain(const uint8_t *__restrict packed, uint8_t *__restrict red, uint8_t *__restrict green,
                   uint8_t *__restrict blue, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        red[i] = packed[3 * i];
        green[i] = packed[3 * i + 1];
        blue[i] = packed[3 * i + 2];
    }
}

#if defined(MORVO_SPLIT_X86)
// A page is far larger than the cache: into planes written before,
// streaming stores write it without first reading every line in. They need
// the planes aligned alike (plane blocks start on 64 bytes), so the pixels up
// to that alignment go the plain way first; planes aligned otherwise take
// ordinary stores.
using SplitBlocks = size_t (*)(const uint8_t *, uint8_t *, uint8_t *, uint8_t *, size_t);

void splitAligned(SplitBlocks streaming, SplitBlocks storing, uintptr_t alignment, PlaneStores stores,
                  const uint8_t *packed, uint8_t *red, uint8_t *green, uint8_t *blue, size_t pixels)
{
    const auto misalignment = [alignment](const uint8_t *p) { return reinterpret_cast<uintptr_t>(p) & (alignment - 1); };
    size_t done = 0;
    if (stores == PlaneStores::Streamed && misalignment(red) == misalignment(green) &&
        misalignment(red) == misalignment(blue)) {
        const size_t head = std::min(pixels, size_t((alignment - misalignment(red)) & (alignment - 1)));
        splitRgbPlain(packed, red, green, blue, head);
        done = head + streaming(packed + 3 * head, red + head, green + head, blue + head, pixels - head);
    } else {
        done = storing(packed, red, green, blue, pixels);
    }
    splitRgbPlain(packed + 3 * done, red + done, green + done, blue + done, pixels - done);
}

// Per 16 pixels (48 bytes in three registers), byte j of channel k is byte
// 3j + k: each register's shuffle takes the bytes it holds, the rest zero.
struct Avx2Shuffles {
    alignas(32) uint8_t mask[3][3][32]; // channel, source register, byte (both lanes alike)
};

constexpr Avx2Shuffles makeAvx2Shuffles()
{
    Avx2Shuffles t{};
    for (int k = 0; k < 3; ++k)
        for (int s = 0; s < 3; ++s)
            for (int j = 0; j < 32; ++j) {
                const int byte = 3 * (j % 16) + k - 16 * s;
                t.mask[k][s][j] = byte >= 0 && byte < 16 ? uint8_t(byte) : uint8_t(0x80);
            }
    return t;
}

[[gnu::target("avx2")]] inline __m256i lanes(const uint8_t *low, const uint8_t *high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(high)), 1);
}

template <bool Stream>
[[gnu::target("avx2")]] size_t splitRgbAvx2Blocks(const uint8_t *packed, uint8_t *red, uint8_t *green,
                                                  uint8_t *blue, size_t pixels)
{
    static constexpr Avx2Shuffles shuffles = makeAvx2Shuffles();
    uint8_t *const planes[3] = {red, green, blue};
    size_t i = 0;
    for (; i + 32 <= pixels; i += 32) {
        // Pixels 0..15 in the low lanes, 16..31 in the high ones.
        const uint8_t *p = packed + 3 * i;
        const __m256i source[3] = {lanes(p, p + 48), lanes(p + 16, p + 64), lanes(p + 32, p + 80)};
        for (int k = 0; k < 3; ++k) {
            __m256i channel = _mm256_setzero_si256();
            for (int s = 0; s < 3; ++s)
                channel = _mm256_or_si256(
                    channel, _mm256_shuffle_epi8(source[s], _mm256_load_si256(
                                                                reinterpret_cast<const __m256i *>(shuffles.mask[k][s]))));
            auto *to = reinterpret_cast<__m256i *>(planes[k] + i);
            if constexpr (Stream)
                _mm256_stream_si256(to, channel);
            else
                _mm256_storeu_si256(to, channel);
        }
    }
    if constexpr (Stream)
        _mm_sfence(); // streamed lines before later stores and other threads' loads
    return i;
}

[[gnu::target("avx2")]] void splitRgbAvx2(PlaneStores stores, const uint8_t *packed, uint8_t *red, uint8_t *green,
                                          uint8_t *blue, size_t pixels)
{
    splitAligned(splitRgbAvx2Blocks<true>, splitRgbAvx2Blocks<false>, 32, stores, packed, red, green, blue, pixels);
}

// Byte j of channel k is byte 3j + k of the 192 that hold 64 pixels: those
// below 128 come from the first two registers, the rest from the third.
struct SplitPermutes {
    alignas(64) uint8_t index[3][64];
    uint64_t fromThird[3];
};

constexpr SplitPermutes makeSplitPermutes()
{
    SplitPermutes t{};
    for (unsigned k = 0; k < 3; ++k)
        for (unsigned j = 0; j < 64; ++j) {
            const unsigned byte = 3 * j + k;
            t.index[k][j] = uint8_t(byte & 127);
            if (byte >= 128)
                t.fromThird[k] |= uint64_t(1) << j;
        }
    return t;
}

template <bool Stream>
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] size_t splitRgbVbmiBlocks(const uint8_t *packed, uint8_t *red,
                                                                         uint8_t *green, uint8_t *blue, size_t pixels)
{
    static constexpr SplitPermutes permutes = makeSplitPermutes();
    uint8_t *const planes[3] = {red, green, blue};
    size_t i = 0;
    for (; i + 64 <= pixels; i += 64) {
        const uint8_t *p = packed + 3 * i;
        const __m512i first = _mm512_loadu_si512(p);
        const __m512i second = _mm512_loadu_si512(p + 64);
        const __m512i third = _mm512_loadu_si512(p + 128);
        for (unsigned k = 0; k < 3; ++k) {
            const __m512i index = _mm512_load_si512(permutes.index[k]);
            __m512i channel = _mm512_permutex2var_epi8(first, index, second);
            channel = _mm512_mask_permutexvar_epi8(channel, permutes.fromThird[k], index, third);
            if constexpr (Stream)
                _mm512_stream_si512(reinterpret_cast<__m512i *>(planes[k] + i), channel);
            else
                _mm512_storeu_si512(planes[k] + i, channel);
        }
    }
    if constexpr (Stream)
        _mm_sfence();
    return i;
}

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void splitRgbVbmi(PlaneStores stores, const uint8_t *packed,
                                                                uint8_t *red, uint8_t *green, uint8_t *blue,
                                                                size_t pixels)
{
    splitAligned(splitRgbVbmiBlocks<true>, splitRgbVbmiBlocks<false>, 64, stores, packed, red, green, blue, pixels);
}
#endif

} // namespace

std::vector<SplitRoute> availableSplitRoutes()
{
    std::vector<SplitRoute> routes{SplitRoute::Plain};
#if defined(MORVO_SPLIT_X86)
    if (__builtin_cpu_supports("avx2"))
        routes.push_back(SplitRoute::Avx2);
    if (__builtin_cpu_supports("avx512vbmi"))
        routes.push_back(SplitRoute::Vbmi);
#endif
    return routes;
}

void splitRgb(SplitRoute route, PlaneStores stores, const uint8_t *packed, uint8_t *red, uint8_t *green,
              uint8_t *blue, size_t pixels)
{
    switch (route) {
#if defined(MORVO_SPLIT_X86)
    case SplitRoute::Vbmi:
        return splitRgbVbmi(stores, packed, red, green, blue, pixels);
    case SplitRoute::Avx2:
        return splitRgbAvx2(stores, packed, red, green, blue, pixels);
#endif
    default:
        return splitRgbPlain(packed, red, green, blue, pixels);
    }
}

void splitRgb(const uint8_t *packed, uint8_t *red, uint8_t *green, uint8_t *blue, size_t pixels, PlaneStores stores)
{
    static const SplitRoute fastest = availableSplitRoutes().back();
    splitRgb(fastest, stores, packed, red, green, blue, pixels);
}

} // namespace VideoIO
