// DLevelLut::apply: one tight loop per (input type, output type) pair, made
// from one template and chosen once per call.
#include "dlevellut.h"

#include "dnumeric.h"
#include "dthreadpool.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

template <typename T>
struct Type {
    using type = T;
};

// Calls f with the sample type of (depth, pixelType); false for a type
// the tables do not read.
template <typename F>
bool withInputType(unsigned depth, unsigned pixelType, F f)
{
    switch (pixelType * 100 + depth) {
    case 108: f(Type<uint8_t>{}); return true;
    case 116: f(Type<uint16_t>{}); return true;
    case 132: f(Type<uint32_t>{}); return true;
    case 208: f(Type<int8_t>{}); return true;
    case 216: f(Type<int16_t>{}); return true;
    case 232: f(Type<int32_t>{}); return true;
    case 332: f(Type<float>{}); return true;
    case 364: f(Type<double>{}); return true;
    default: return false;
    }
}

// Integer outputs keep the low bits of the truncated level, whatever their
// signedness, so they are written as unsigned words.
template <typename F>
bool withOutputType(unsigned depth, unsigned pixelType, F f)
{
    const bool floating = pixelType == 3;
    if (depth == 8 && !floating)
        f(Type<uint8_t>{});
    else if (depth == 16 && !floating)
        f(Type<uint16_t>{});
    else if (depth == 32)
        floating ? f(Type<float>{}) : f(Type<uint32_t>{});
    else if (depth == 64 && floating)
        f(Type<double>{});
    else
        return false;
    return true;
}

template <typename Out>
Out levelAs(double t)
{
    if constexpr (std::is_same_v<Out, double>) {
        return t;
    } else if constexpr (std::is_same_v<Out, float>) {
        constexpr double most = std::numeric_limits<float>::max();
        constexpr float inf = std::numeric_limits<float>::infinity();
        return t > most ? inf : t < -most ? -inf : static_cast<float>(t);
    } else {
        return static_cast<Out>(static_cast<uint64_t>(truncateToInt64(t)));
    }
}

template <typename In, typename Out, typename Index>
void mapSamples(const In *in, Out *out, uint32_t count, const double *table, Index index)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = levelAs<Out>(table[index(in[i])]);
}

// 8 and 16-bit samples into 8 or 16-bit levels: for a run much longer than
// the table, the table is first converted to the output type (on the
// stack, at most 128 KiB), so each sample costs two loads and a store
// instead of a conversion from double. The levels are the same.
template <typename In, typename Out>
constexpr bool kNarrowable = (std::is_same_v<In, uint8_t> || std::is_same_v<In, uint16_t>) &&
                             (std::is_same_v<Out, uint8_t> || std::is_same_v<Out, uint16_t>);

template <typename In, typename Out, typename Index>
bool mapThroughNarrowTable(const In *in, Out *out, uint32_t count, const double *table, Index index)
{
    constexpr size_t values = size_t(std::numeric_limits<In>::max()) + 1;
    if (count < 4 * values)
        return false;
    Out narrow[values];
    for (size_t v = 0; v < values; ++v)
        narrow[v] = levelAs<Out>(table[index(static_cast<In>(v))]);
    uint32_t i = 0;
    if constexpr (std::is_same_v<In, uint16_t> && std::is_same_v<Out, uint8_t> &&
                  std::endian::native == std::endian::little) {
        // Eight levels gathered into one word and stored at once: a quarter
        // of the loads of the samples and an eighth of the stores. The
        // words hold the samples in memory order on little-endian hosts.
        for (; count - i >= 8; i += 8) {
            uint64_t a, b;
            std::memcpy(&a, in + i, 8);
            std::memcpy(&b, in + i + 4, 8);
            uint64_t levels = 0;
            for (unsigned k = 0; k < 4; ++k) {
                levels |= uint64_t(narrow[uint16_t(a >> (16 * k))]) << (8 * k);
                levels |= uint64_t(narrow[uint16_t(b >> (16 * k))]) << (8 * k + 32);
            }
            std::memcpy(out + i, &levels, 8);
        }
    }
    for (; i < count; ++i)
        out[i] = narrow[in[i]];
    return true;
}

template <typename In, typename Out, typename Index>
void mapDirect(const In *in, Out *out, uint32_t count, const double *table, Index index)
{
    if constexpr (kNarrowable<In, Out>) {
        if (mapThroughNarrowTable(in, out, count, table, index))
            return;
    }
    mapSamples(in, out, count, table, index);
}

// Above four times the largest narrow table, so a band of the run takes
// the same path as the run.
constexpr size_t kSamplesPerBand = size_t(1) << 20;

} // namespace

void DLevelLut::apply(const void *source, void *target, uint32_t count) const
{
    if (table.empty())
        return;
    const double *t = table.data();
    const uint32_t last = static_cast<uint32_t>(std::min<size_t>(table.size(), UINT32_MAX) - 1);
    withInputType(input.depth, input.pixelType, [&](auto inType) {
        using In = typename decltype(inType)::type;
        withOutputType(output.depth, output.pixelType, [&](auto outType) {
            using Out = typename decltype(outType)::type;
            if (!source || !target)
                return;
            // Bands of samples for the workers, each long enough to take the
            // narrow table exactly when the whole run would.
            DThreadPool::shared().forRanges(count, kSamplesPerBand, [&](size_t begin, size_t end) {
                const auto *in = static_cast<const In *>(source) + begin;
                auto *out = static_cast<Out *>(target) + begin;
                const auto n = static_cast<uint32_t>(end - begin);
                if constexpr (std::is_same_v<In, uint8_t> || std::is_same_v<In, uint16_t>) {
                    // The sample is its own index; a table shorter than the
                    // type's range (set by hand) sends the rest to its last entry.
                    if (last >= std::numeric_limits<In>::max())
                        mapDirect(in, out, n, t, [](In v) { return v; });
                    else
                        mapDirect(in, out, n, t, [last](In v) { return v < last ? uint32_t(v) : last; });
                } else {
                    const double shift = input.shift;
                    const double scale = input.scale;
                    mapSamples(in, out, n, t, [shift, scale, last](In v) {
                        return clampToRange((static_cast<double>(v) - shift) * scale, 0, last);
                    });
                }
            });
        });
    });
}
