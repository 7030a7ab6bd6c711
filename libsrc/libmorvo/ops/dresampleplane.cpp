#include "dresampleplane.h"

#include "dfiltertaps_p.h"
#include "dnumeric.h"
#include "dscratch.h"
#include "dthreadpool.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace {

// Rounded half up and clamped for integers; clamped to the finite range for
// float and double, so an overflowing sum never becomes infinite.
template <typename E, typename R>
inline E toElement(R acc)
{
    if constexpr (std::is_integral_v<E>) {
        // floor(shifted) compared with the limits, without a library floor
        // call per sample: floor(v) < lo exactly when v < lo, and
        // floor(v) > hi exactly when v >= hi + 1 (both limits are whole).
        const R shifted = acc + R(0.5);
        if (shifted < R(std::numeric_limits<E>::min()))
            return std::numeric_limits<E>::min();
        if (shifted >= R(std::numeric_limits<E>::max()) + R(1))
            return std::numeric_limits<E>::max();
        if (std::isnan(shifted))
            return E(0);
        int64_t whole = static_cast<int64_t>(shifted);
        if (R(whole) > shifted)
            --whole; // truncation went up for a negative fraction
        return static_cast<E>(whole);
    } else {
        if (acc < R(std::numeric_limits<E>::lowest()))
            return std::numeric_limits<E>::lowest();
        if (acc > R(std::numeric_limits<E>::max()))
            return std::numeric_limits<E>::max();
        return static_cast<E>(acc);
    }
}

// A row of sums converted as toElement does. For unsigned 8 and 16-bit
// types the same rule is written without branches, so the loop runs on
// vectors: NaN and values below 0 give 0, and for the non-negative rest
// truncation is the floor.
template <typename E, typename R>
[[gnu::always_inline]] inline void toElementsLoop(const R *acc, E *out, uint32_t n)
{
    if constexpr (std::is_unsigned_v<E> && sizeof(E) <= 2) {
        static_assert(std::is_same_v<R, float>);
        constexpr R hi = R(std::numeric_limits<E>::max());
        for (uint32_t x = 0; x < n; ++x) {
            R v = acc[x] + R(0.5);
            v = v >= R(0) ? v : R(0);
            v = v < hi + R(1) ? v : hi;
            out[x] = static_cast<E>(static_cast<int32_t>(v));
        }
    } else {
        for (uint32_t x = 0; x < n; ++x)
            out[x] = toElement<E>(acc[x]);
    }
}

// One source row's share of a vertical pass: sums[x] += weight * line[x].
template <typename E, typename R>
[[gnu::always_inline]] inline void weighRowLoop(R *sums, const E *line, R weight, uint32_t n)
{
    for (uint32_t x = 0; x < n; ++x)
        sums[x] += weight * R(line[x]);
}

// Eight lines along x at once: their samples are first laid out column by
// column (transposed: the eight samples of one column side by side), so each
// tap of an output position weighs all eight lines with one product and one
// sum of vectors; each line still sums its taps in order, exactly as alone.
constexpr uint32_t kWideLines = 8;

template <typename E, typename R>
[[gnu::always_inline]] inline void weighWideLoop(const DFilterContribution<R> *taps, const size_t *first,
                                                 const E *src, uint32_t sstride, uint32_t span, R *columns,
                                                 R *sums, uint32_t targetLength)
{
    for (uint32_t x = 0; x < span; ++x)
        for (uint32_t l = 0; l < kWideLines; ++l)
            columns[size_t(x) * kWideLines + l] = R(src[size_t(l) * sstride + x]);
    // One vector of the eight lines' values, as wide as the target allows.
    typedef R Lanes __attribute__((vector_size(kWideLines * sizeof(R))));
    for (uint32_t i = 0; i < targetLength; ++i) {
        Lanes acc = {};
        for (size_t k = first[i]; k < first[i + 1]; ++k) {
            Lanes column;
            std::memcpy(&column, columns + size_t(taps[k].index) * kWideLines, sizeof column);
            acc += taps[k].weight * column;
        }
        for (uint32_t l = 0; l < kWideLines; ++l)
            sums[size_t(l) * targetLength + i] = acc[l];
    }
}

// The row loops of the passes, compiled a second time for processors with
// AVX2 and chosen once at run time: eight floats wide instead of four. That
// target has no fused multiply-add, so every product, sum and conversion
// rounds exactly as in the plain build.
template <typename E, typename R>
struct RowLoops {
    void (*toElements)(const R *, E *, uint32_t);
    void (*weighRow)(R *, const E *, R, uint32_t);
    void (*weighWide)(const DFilterContribution<R> *, const size_t *, const E *, uint32_t, uint32_t, R *, R *,
                      uint32_t);
};

template <typename E, typename R>
void weighWidePlain(const DFilterContribution<R> *taps, const size_t *first, const E *src, uint32_t sstride,
                    uint32_t span, R *columns, R *sums, uint32_t targetLength)
{
    weighWideLoop(taps, first, src, sstride, span, columns, sums, targetLength);
}

template <typename E, typename R>
void toElementsPlain(const R *acc, E *out, uint32_t n)
{
    toElementsLoop(acc, out, n);
}

template <typename E, typename R>
void weighRowPlain(R *sums, const E *line, R weight, uint32_t n)
{
    weighRowLoop(sums, line, weight, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <typename E, typename R>
[[gnu::target("avx2")]] void toElementsAvx2(const R *acc, E *out, uint32_t n)
{
    toElementsLoop(acc, out, n);
}

template <typename E, typename R>
[[gnu::target("avx2")]] void weighRowAvx2(R *sums, const E *line, R weight, uint32_t n)
{
    weighRowLoop(sums, line, weight, n);
}

template <typename E, typename R>
[[gnu::target("avx2")]] void weighWideAvx2(const DFilterContribution<R> *taps, const size_t *first, const E *src,
                                           uint32_t sstride, uint32_t span, R *columns, R *sums,
                                           uint32_t targetLength)
{
    weighWideLoop(taps, first, src, sstride, span, columns, sums, targetLength);
}

template <typename E, typename R>
RowLoops<E, R> rowLoops()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return {toElementsAvx2<E, R>, weighRowAvx2<E, R>, weighWideAvx2<E, R>};
    return {toElementsPlain<E, R>, weighRowPlain<E, R>, weighWidePlain<E, R>};
}
#else
template <typename E, typename R>
RowLoops<E, R> rowLoops()
{
    return {toElementsPlain<E, R>, weighRowPlain<E, R>, weighWidePlain<E, R>};
}
#endif

template <typename E>
bool planesUsable(const E *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *src, uint32_t sw,
                  uint32_t sh, uint32_t sstride)
{
    if (dw == 0 || dh == 0)
        return false;
    if (!dst || dstride < dw)
        return false;
    const bool sourceEmpty = sw == 0 || sh == 0;
    return sourceEmpty || (src && sstride >= sw);
}

template <typename E>
void fillZero(E *dst, uint32_t dw, uint32_t dh, uint32_t dstride)
{
    for (uint32_t y = 0; y < dh; ++y)
        std::fill_n(dst + size_t(y) * dstride, dw, E(0));
}

// ceil(position * ratio) clamped to the line, in the plane's precision.
template <typename R>
inline uint32_t nearestIndex(uint32_t position, R ratio, uint32_t length)
{
    const R source = std::ceil(R(position) * ratio);
    return clampToRange(static_cast<double>(source), 0, length - 1);
}

// The taps of one pass writing a width x height block of dst, or none when
// there is nothing to weigh (an empty source gives zeros).
template <typename E, typename R>
std::optional<DAxisTaps<R>> passTaps(uint32_t sourceLength, uint32_t targetLength, E *dst, uint32_t width,
                                     uint32_t height, uint32_t dstride, DInterpolationFilter<R> &filter, R blur)
{
    if (width == 0 || height == 0)
        return std::nullopt;
    if (sourceLength == 0) {
        fillZero(dst, width, height, dstride);
        return std::nullopt;
    }
    return computeAxisTaps(filter, sourceLength, targetLength, blur);
}

// Lines (or blocks of lines) per band, for `products` multiplications a
// line: enough that a band outlasts handing it to a worker many times over.
size_t bandGrain(size_t products)
{
    constexpr size_t kProductsPerBand = size_t(1) << 18;
    return std::max<size_t>(1, kProductsPerBand / std::max<size_t>(1, products));
}

// Lines along x are weighed four at a time: they share the taps of each
// output position and give four independent sums, which the processor adds
// side by side; each sum still takes its taps in order, so a line comes out
// the same in a block or alone.
constexpr uint32_t kLineBlock = 4;

// The samples a pass along x reads of each line: up to its last tap.
template <typename R>
uint32_t tapSpan(const DAxisTaps<R> &axis)
{
    uint32_t span = 0;
    for (const DFilterContribution<R> &tap : axis.taps)
        span = std::max(span, tap.index + 1);
    return span;
}

// Scratch of one band of a pass along x: sums of kWideLines lines, and
// their samples column by column.
template <typename R>
struct LineScratch {
    LineScratch(uint32_t targetLength, uint32_t span)
        : sums(size_t(targetLength) * kWideLines), columns(size_t(span) * kWideLines)
    {
    }
    std::vector<R> sums;
    std::vector<R> columns;
};

// `lines` lines of src resampled along x into dst.
template <typename E, typename R>
void weighLines(const DAxisTaps<R> &axis, uint32_t span, const E *src, uint32_t sstride, E *dst, uint32_t dstride,
                uint32_t targetLength, uint32_t lines, LineScratch<R> &scratch)
{
    const DFilterContribution<R> *taps = axis.taps.data();
    const size_t *first = axis.first.data();
    const RowLoops<E, R> loops = rowLoops<E, R>();
    R *sums = scratch.sums.data();
    uint32_t r = 0;
    for (; r + kWideLines <= lines; r += kWideLines) {
        loops.weighWide(taps, first, src + size_t(r) * sstride, sstride, span, scratch.columns.data(), sums,
                        targetLength);
        for (uint32_t b = 0; b < kWideLines; ++b)
            loops.toElements(sums + size_t(b) * targetLength, dst + size_t(r + b) * dstride, targetLength);
    }
    for (; r + kLineBlock <= lines; r += kLineBlock) {
        const E *line0 = src + size_t(r) * sstride, *line1 = line0 + sstride;
        const E *line2 = line1 + sstride, *line3 = line2 + sstride;
        R *out0 = sums, *out1 = out0 + targetLength, *out2 = out1 + targetLength, *out3 = out2 + targetLength;
        for (uint32_t i = 0; i < targetLength; ++i) {
            R acc0 = 0, acc1 = 0, acc2 = 0, acc3 = 0;
            for (size_t k = first[i]; k < first[i + 1]; ++k) {
                const R weight = taps[k].weight;
                const uint32_t index = taps[k].index;
                acc0 += weight * R(line0[index]);
                acc1 += weight * R(line1[index]);
                acc2 += weight * R(line2[index]);
                acc3 += weight * R(line3[index]);
            }
            out0[i] = acc0;
            out1[i] = acc1;
            out2[i] = acc2;
            out3[i] = acc3;
        }
        for (uint32_t b = 0; b < kLineBlock; ++b)
            loops.toElements(sums + size_t(b) * targetLength, dst + size_t(r + b) * dstride, targetLength);
    }
    for (; r < lines; ++r) {
        const E *line = src + size_t(r) * sstride;
        for (uint32_t i = 0; i < targetLength; ++i) {
            R acc = 0;
            for (size_t k = first[i]; k < first[i + 1]; ++k)
                acc += taps[k].weight * R(line[taps[k].index]);
            sums[i] = acc;
        }
        loops.toElements(sums, dst + size_t(r) * dstride, targetLength);
    }
}

// Rows [begin, end) of a vertical pass of `columns` columns into dst; `sums`
// holds `columns` values.
template <typename E, typename R>
void weighRows(const DAxisTaps<R> &axis, const E *src, uint32_t sstride, E *dst, uint32_t dstride, uint32_t columns,
               size_t begin, size_t end, R *sums)
{
    const DFilterContribution<R> *taps = axis.taps.data();
    const size_t *first = axis.first.data();
    const RowLoops<E, R> loops = rowLoops<E, R>();
    for (size_t i = begin; i < end; ++i) {
        std::fill(sums, sums + columns, R(0));
        for (size_t k = first[i]; k < first[i + 1]; ++k)
            loops.weighRow(sums, src + size_t(taps[k].index) * sstride, taps[k].weight, columns);
        loops.toElements(sums, dst + (i - begin) * dstride, columns);
    }
}

// Resamples `lines` lines of each of `planes` planes along x.
template <typename E, typename R>
void horizontalPass(const DAxisTaps<R> &axis, const E *const *srcs, uint32_t sstride, E *const *dsts,
                    uint32_t targetLength, uint32_t lines, uint32_t dstride, unsigned planes)
{
    const size_t *first = axis.first.data();
    // Bands of whole blocks of lines go to the workers, the lines past the
    // last block with the last band.
    const uint32_t blocks = lines / kLineBlock;
    const uint32_t span = tapSpan(axis);
    auto band = [&](size_t firstBlock, size_t endBlock) {
        LineScratch<R> scratch(targetLength, span);
        const uint32_t begin = uint32_t(firstBlock) * kLineBlock;
        const uint32_t end = endBlock == blocks ? lines : uint32_t(endBlock) * kLineBlock;
        for (unsigned p = 0; p < planes; ++p)
            weighLines(axis, span, srcs[p] + size_t(begin) * sstride, sstride, dsts[p] + size_t(begin) * dstride,
                       dstride, targetLength, end - begin, scratch);
    };
    if (blocks == 0)
        band(0, 0);
    else
        DThreadPool::shared().forRanges(blocks, bandGrain(kLineBlock * planes * first[targetLength]), band);
}

// Resamples `columns` columns of each of `planes` planes along y.
template <typename E, typename R>
void verticalPass(const DAxisTaps<R> &axis, const E *const *srcs, uint32_t sstride, E *const *dsts,
                  uint32_t columns, uint32_t targetLength, uint32_t dstride, unsigned planes)
{
    const size_t *first = axis.first.data();
    // Whole rows are weighed at once so every access runs along memory; each
    // column still sums its taps in order, as a column-by-column loop would.
    // Rows are independent, so bands of them go to the workers.
    auto band = [&](size_t begin, size_t end) {
        std::vector<R> sums(columns);
        for (unsigned p = 0; p < planes; ++p)
            weighRows(axis, srcs[p], sstride, dsts[p] + begin * dstride, dstride, columns, begin, end, sums.data());
    };
    DThreadPool::shared().forRanges(targetLength, bandGrain(planes * columns * (first[targetLength] / targetLength + 1)),
                                    band);
}

// Along y first: output row i needs only row i of the intermediate plane,
// so a band of output rows goes through both passes with its own few
// intermediate rows, which stay in cache, instead of an intermediate plane
// of the source's width and the output's height. Each row is weighed by the
// same loops as in two whole passes, so the samples are the same.
template <typename E, typename R>
void resampleVerticalFirst(E *const *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *const *src,
                           uint32_t sw, uint32_t sh, uint32_t sstride, unsigned planes,
                           DInterpolationFilter<R> &filter, R blur)
{
    const DAxisTaps<R> vertical = computeAxisTaps(filter, sh, dh, blur);
    const DAxisTaps<R> horizontal = computeAxisTaps(filter, sw, dw, blur);
    // Rows of intermediate samples a band works through at a time.
    constexpr size_t kRowsAtOnce = 2 * kWideLines;
    const uint32_t span = tapSpan(horizontal);
    auto band = [&](size_t begin, size_t end) {
        std::vector<R> columnSums(sw);
        LineScratch<R> scratch(dw, span);
        std::vector<E> rows(std::min(kRowsAtOnce, end - begin) * size_t(sw));
        for (unsigned p = 0; p < planes; ++p)
            for (size_t at = begin; at < end; at += kRowsAtOnce) {
                const size_t stop = std::min(end, at + kRowsAtOnce);
                weighRows(vertical, src[p], sstride, rows.data(), sw, sw, at, stop, columnSums.data());
                weighLines(horizontal, span, rows.data(), sw, dst[p] + at * dstride, dstride, dw,
                           uint32_t(stop - at), scratch);
            }
    };
    const size_t *first = vertical.first.data();
    const size_t perRow = planes * (size_t(sw) * (first[dh] / dh + 1) + horizontal.first[dw]);
    DThreadPool::shared().forRanges(dh, bandGrain(perRow), band);
}

} // namespace

template <DResampleElement E>
void resamplePlane(E *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *src, uint32_t sw, uint32_t sh,
                   uint32_t sstride, DResizeMethod method)
{
    switch (method) {
    case DResizeMethod::Nearest:
        resizeNearest(dst, dw, dh, dstride, src, sw, sh, sstride);
        break;
    case DResizeMethod::Bilinear:
        resampleBilinear(dst, dw, dh, dstride, src, sw, sh, sstride);
        break;
    case DResizeMethod::Bicubic:
        resampleBicubic(dst, dw, dh, dstride, src, sw, sh, sstride);
        break;
    }
}

template <DResampleElement E>
void resamplePlanes(E *const *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *const *src, uint32_t sw,
                    uint32_t sh, uint32_t sstride, unsigned planes, DResizeMethod method)
{
    using R = DResampleReal<E>;
    switch (method) {
    case DResizeMethod::Nearest:
        for (unsigned p = 0; p < planes; ++p)
            resizeNearest(dst[p], dw, dh, dstride, src[p], sw, sh, sstride);
        break;
    case DResizeMethod::Bilinear: {
        DTriangleFilter<R> filter;
        resampleSeparablePlanes(dst, dw, dh, dstride, src, sw, sh, sstride, planes, filter, R(0.85f));
        break;
    }
    case DResizeMethod::Bicubic: {
        DCubicFilter<R> filter;
        resampleSeparablePlanes(dst, dw, dh, dstride, src, sw, sh, sstride, planes, filter, R(0.95f));
        break;
    }
    }
}

template <DResampleElement E>
void resizeNearest(E *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *src, uint32_t sw, uint32_t sh,
                   uint32_t sstride)
{
    using R = DResampleReal<E>;
    if (!planesUsable(dst, dw, dh, dstride, src, sw, sh, sstride))
        return;
    if (sw == 0 || sh == 0) {
        fillZero(dst, dw, dh, dstride); // nothing to read
        return;
    }
    const R rx = R(sw) / R(dw);
    const R ry = R(sh) / R(dh);
    std::vector<uint32_t> columns(dw);
    for (uint32_t j = 0; j < dw; ++j)
        columns[j] = nearestIndex(j, rx, sw);
    for (uint32_t i = 0; i < dh; ++i) {
        const E *line = src + size_t(nearestIndex(i, ry, sh)) * sstride;
        E *out = dst + size_t(i) * dstride;
        for (uint32_t j = 0; j < dw; ++j)
            out[j] = line[columns[j]];
    }
}

template <DResampleElement E>
void resampleBilinear(E *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *src, uint32_t sw, uint32_t sh,
                      uint32_t sstride)
{
    using R = DResampleReal<E>;
    DTriangleFilter<R> filter;
    resampleSeparable(dst, dw, dh, dstride, src, sw, sh, sstride, filter, R(0.85f));
}

template <DResampleElement E>
void resampleBicubic(E *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *src, uint32_t sw, uint32_t sh,
                     uint32_t sstride)
{
    using R = DResampleReal<E>;
    DCubicFilter<R> filter;
    resampleSeparable(dst, dw, dh, dstride, src, sw, sh, sstride, filter, R(0.95f));
}

template <DResampleElement E>
void resampleSeparable(E *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *src, uint32_t sw, uint32_t sh,
                       uint32_t sstride, DInterpolationFilter<DResampleReal<E>> &filter, DResampleReal<E> blur)
{
    if (!planesUsable(dst, dw, dh, dstride, src, sw, sh, sstride))
        return;
    resampleSeparablePlanes(&dst, dw, dh, dstride, &src, sw, sh, sstride, 1, filter, blur);
}

template <DResampleElement E>
void resampleSeparablePlanes(E *const *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *const *src,
                             uint32_t sw, uint32_t sh, uint32_t sstride, unsigned planes,
                             DInterpolationFilter<DResampleReal<E>> &filter, DResampleReal<E> blur)
{
    using R = DResampleReal<E>;
    for (unsigned p = 0; p < planes; ++p)
        if (!planesUsable(dst[p], dw, dh, dstride, src[p], sw, sh, sstride))
            return;
    if (sw == 0 || sh == 0) {
        for (unsigned p = 0; p < planes; ++p)
            fillZero(dst[p], dw, dh, dstride);
        return;
    }

    // A strong reduction along either axis widens the filter for both.
    const R support = filter.support;
    const R inverseX = R(1) / (R(dw) / R(sw));
    const R inverseY = R(1) / (R(dh) / R(sh));
    const R widthX = blur * (inverseX > support ? inverseX : support);
    const R widthY = blur * (inverseY > support ? inverseY : support);
    const R widest = widthY < widthX ? widthX : widthY;
    if (support < widest)
        filter.setSupport(widest);

    // Products in 64 bits: the order then never flips for huge planes.
    const uint64_t horizontalFirst = uint64_t(dw) * (uint64_t(sh) + dh);
    const uint64_t verticalFirst = uint64_t(dh) * (uint64_t(dw) + sw);
    if (horizontalFirst <= verticalFirst) {
        resampleVerticalFirst(dst, dw, dh, dstride, src, sw, sh, sstride, planes, filter, blur);
        return;
    }
    // Along x first, every source row becomes a row of an intermediate
    // plane, of which each output row takes a window; the planes are
    // scratch kept for the next call, since fresh memory would fault in page
    // by page every time. The first pass writes every sample of them, so
    // they are not zero-filled first. Every pass takes all planes band by
    // band: the taps are worked out once and each band's lines stay in cache.
    const size_t betweenSize = size_t(dw) * sh;
    std::vector<DScratchBlock> between(planes);
    std::vector<E *> betweenPlanes(planes);
    for (unsigned p = 0; p < planes; ++p) {
        between[p] = DScratchBlock(uint64_t(betweenSize) * sizeof(E));
        if (!between[p])
            throw std::bad_alloc();
        betweenPlanes[p] = between[p].data<E>();
    }
    const DAxisTaps<R> first = computeAxisTaps(filter, sw, dw, blur);
    const DAxisTaps<R> second = computeAxisTaps(filter, sh, dh, blur);
    horizontalPass(first, src, sstride, betweenPlanes.data(), dw, sh, dw, planes);
    verticalPass(second, betweenPlanes.data(), dw, dst, dw, dh, dstride, planes);
}

template <DResampleElement E>
void resampleHorizontal(uint32_t sourceLength, const E *src, uint32_t sstride, E *dst, uint32_t targetLength,
                        uint32_t lines, uint32_t dstride, DInterpolationFilter<DResampleReal<E>> &filter,
                        DResampleReal<E> blur)
{
    const auto axis = passTaps(sourceLength, targetLength, dst, targetLength, lines, dstride, filter, blur);
    if (axis)
        horizontalPass(*axis, &src, sstride, &dst, targetLength, lines, dstride, 1);
}

template <DResampleElement E>
void resampleVertical(uint32_t sourceLength, const E *src, uint32_t sstride, E *dst, uint32_t columns,
                      uint32_t targetLength, uint32_t dstride, DInterpolationFilter<DResampleReal<E>> &filter,
                      DResampleReal<E> blur)
{
    const auto axis = passTaps(sourceLength, targetLength, dst, columns, targetLength, dstride, filter, blur);
    if (axis)
        verticalPass(*axis, &src, sstride, &dst, columns, targetLength, dstride, 1);
}

#define MORVO_RESAMPLE_FOR(E)                                                                                      \
    template void resamplePlane<E>(E *, uint32_t, uint32_t, uint32_t, const E *, uint32_t, uint32_t, uint32_t,     \
                                   DResizeMethod);                                                                 \
    template void resizeNearest<E>(E *, uint32_t, uint32_t, uint32_t, const E *, uint32_t, uint32_t, uint32_t);    \
    template void resampleBilinear<E>(E *, uint32_t, uint32_t, uint32_t, const E *, uint32_t, uint32_t, uint32_t); \
    template void resampleBicubic<E>(E *, uint32_t, uint32_t, uint32_t, const E *, uint32_t, uint32_t, uint32_t);  \
    template void resampleSeparable<E>(E *, uint32_t, uint32_t, uint32_t, const E *, uint32_t, uint32_t, uint32_t, \
                                       DInterpolationFilter<DResampleReal<E>> &, DResampleReal<E>);                \
    template void resampleSeparablePlanes<E>(E *const *, uint32_t, uint32_t, uint32_t, const E *const *, uint32_t, \
                                             uint32_t, uint32_t, unsigned, DInterpolationFilter<DResampleReal<E>> &, \
                                             DResampleReal<E>);                                                    \
    template void resamplePlanes<E>(E *const *, uint32_t, uint32_t, uint32_t, const E *const *, uint32_t, uint32_t, \
                                    uint32_t, unsigned, DResizeMethod);                                            \
    template void resampleHorizontal<E>(uint32_t, const E *, uint32_t, E *, uint32_t, uint32_t, uint32_t,          \
                                        DInterpolationFilter<DResampleReal<E>> &, DResampleReal<E>);               \
    template void resampleVertical<E>(uint32_t, const E *, uint32_t, E *, uint32_t, uint32_t, uint32_t,            \
                                      DInterpolationFilter<DResampleReal<E>> &, DResampleReal<E>)

MORVO_RESAMPLE_FOR(uint8_t);
MORVO_RESAMPLE_FOR(uint16_t);
MORVO_RESAMPLE_FOR(uint32_t);
MORVO_RESAMPLE_FOR(int8_t);
MORVO_RESAMPLE_FOR(int16_t);
MORVO_RESAMPLE_FOR(int32_t);
MORVO_RESAMPLE_FOR(float);
MORVO_RESAMPLE_FOR(double);
