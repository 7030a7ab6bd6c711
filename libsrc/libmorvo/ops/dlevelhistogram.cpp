/*
 * Counts one channel's samples into bins, reading them by depth and pixel type, and derives
 * statistics from the counts. init picks the bin count and sets shift and scale from the type's
 * range. For 32-bit integers and floating point, a data scan can replace that range with the one
 * the samples span. Any scan must run before addData, because binOf maps each value through the
 * current shift and scale. The statistics map bin indices back to values the same way.
 */
#include "dlevelhistogram.h"

#include "dnumeric.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Pixel type 1 is read as unsigned, 2 as signed and 3 as floating point; KindCount sizes the range
// table.
enum Kind { U8, U16, U32, S8, S16, S32, F32, F64, KindCount };

// width is the span that applyTypeRange divides into bins - 1 steps. For the four scanned kinds
// the seeds start inverted, with the minimum seed at the type's largest value and the maximum seed
// at its lowest, so the first sample scanned replaces both.
struct TypeRange {
    double min, max, width, seedMin, seedMax;
};

// Per kind: the type's range for init, and the seeds of a data scan.
constexpr TypeRange kRanges[KindCount] = {
    {0, 255, 255, 0, 0},
    {0, 65535, 65535, 0, 0},
    {0, 4294967295.0, 4294967295.0, 4294967295.0, 0},
    {-128, 127, 255, 0, 0},
    {-32768, 32767, 65535, 0, 0},
    {-2147483648.0, 2147483647.0, 4294967295.0, 2147483647.0, -2147483648.0},
    {1.1754943508222875e-38, 3.4028234663852886e38, 3.4028234663852886e38, 3.4028234663852886e38,
     -3.4028234663852886e38},
    {2.2250738585072014e-308, 1.7976931348623157e308, 1.7976931348623157e308, 1.7976931348623157e308,
     -1.7976931348623157e308},
};

// The kinds whose range a data scan may set; the others keep their type range.
bool scanned(int kind)
{
    return kind == U32 || kind == S32 || kind == F32 || kind == F64;
}

// Calls f on each selected sample read as T; the mask holds one byte per sample.
template <typename T, typename F>
void forSelected(const void *samples, uint32_t count, const uint8_t *mask, F f)
{
    const T *p = static_cast<const T *>(samples);
    if (mask) {
        for (uint32_t i = 0; i < count; ++i)
            if (mask[i] > 128)
                f(p[i]);
    } else {
        for (uint32_t i = 0; i < count; ++i)
            f(p[i]);
    }
}

template <typename F>
void dispatch(int kind, const void *samples, uint32_t count, const uint8_t *mask, F f)
{
    switch (kind) {
    case U8: forSelected<uint8_t>(samples, count, mask, f); break;
    case U16: forSelected<uint16_t>(samples, count, mask, f); break;
    case U32: forSelected<uint32_t>(samples, count, mask, f); break;
    case S8: forSelected<int8_t>(samples, count, mask, f); break;
    case S16: forSelected<int16_t>(samples, count, mask, f); break;
    case S32: forSelected<int32_t>(samples, count, mask, f); break;
    case F32: forSelected<float>(samples, count, mask, f); break;
    case F64: forSelected<double>(samples, count, mask, f); break;
    default: break;
    }
}

// Unmasked 8 and 16-bit samples, eight bytes read at a time: fewer loads
// than one per sample. Every sample of a word is counted whatever the byte
// order, so the counts are those of the plain loop.
template <typename T>
void countOwnBins(const void *samples, uint32_t count, uint32_t *b)
{
    constexpr unsigned perWord = 8 / sizeof(T);
    const T *p = static_cast<const T *>(samples);
    uint32_t i = 0;
    // The bound is tested as count - i so it cannot overflow. memcpy reads the word whatever the
    // alignment of p + i, and the leftover samples are counted one by one.
    for (; count - i >= perWord; i += perWord) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        for (unsigned k = 0; k < perWord; ++k)
            ++b[static_cast<T>(word >> (k * 8 * sizeof(T)))];
    }
    for (; i < count; ++i)
        ++b[p[i]];
}

} // namespace

DLevelHistogram::DLevelHistogram(unsigned depth, unsigned pixelType)
{
    init(depth, pixelType);
}

DLevelHistogram::DLevelHistogram(unsigned depth, const void *samples, uint32_t count, unsigned pixelType,
                                 const uint8_t *mask)
{
    fromData(depth, samples, count, pixelType, mask);
}

int DLevelHistogram::kind() const
{
    // Depths not listed give -1; such histograms still get bins from init, but addData leaves them
    // empty.
    if (pixelType == 1)
        return depth == 8 ? U8 : depth == 16 ? U16 : depth == 32 ? U32 : -1;
    if (pixelType == 2)
        return depth == 8 ? S8 : depth == 16 ? S16 : depth == 32 ? S32 : -1;
    if (pixelType == 3)
        return depth == 32 ? F32 : (depth == 64 || depth == 80) ? F64 : -1;
    return -1;
}

void DLevelHistogram::init(unsigned newDepth, unsigned newPixelType)
{
    depth = newDepth;
    pixelType = newPixelType;
    shift = 0;
    scale = 1;
    min = 0;
    max = 0;
    rangeKnown = false;
    bins.clear();
    if (depth == 0)
        return;
    size_t n = 0;
    // Integers up to 16 bits get one bin per value (depth 12 gives 4096); floats at those depths
    // and every wider type get defaultBins.
    if (depth <= 16)
        n = (pixelType == 1 || pixelType == 2) ? (size_t(1) << depth) : pixelType == 3 ? defaultBins : 0;
    else
        n = defaultBins;
    bins.assign(n, 0);
    applyTypeRange();
}

bool DLevelHistogram::applyTypeRange()
{
    const int k = kind();
    if (k < 0)
        return false;
    min = kRanges[k].min;
    max = kRanges[k].max;
    shift = min;
    // Spreads the type's span over the bin indices: for signed 16-bit, 65536 bins with shift
    // -32768 and scale 1 send -32768 to bin 0 and 32767 to bin 65535.
    scale = (static_cast<double>(bins.size()) - 1) / kRanges[k].width;
    rangeKnown = false;
    return true;
}

void DLevelHistogram::clearBins()
{
    std::fill(bins.begin(), bins.end(), 0);
}

uint32_t DLevelHistogram::binOf(double v) const
{
    if (bins.empty())
        return 0;
    return clampToRange((v - shift) * scale, 0, static_cast<uint32_t>(bins.size() - 1));
}

void DLevelHistogram::addData(const void *samples, uint32_t count, const uint8_t *mask)
{
    const int k = kind();
    if (!samples || count == 0 || k < 0 || bins.empty())
        return;
    uint32_t *b = bins.data();
    // Unsigned 8 and 16-bit samples are their own bin.
    auto direct = [b](auto v) { ++b[v]; };
    if (k == U8) {
        if (mask)
            forSelected<uint8_t>(samples, count, mask, direct);
        else
            countOwnBins<uint8_t>(samples, count, b);
        return;
    }
    if (k == U16) {
        if (mask)
            forSelected<uint16_t>(samples, count, mask, direct);
        else
            countOwnBins<uint16_t>(samples, count, b);
        return;
    }
    // Every other known kind goes through binOf, so the current shift and scale decide the bin.
    dispatch(k, samples, count, mask, [this, b](auto v) { ++b[binOf(static_cast<double>(v))]; });
}

void DLevelHistogram::seedRange()
{
    const int k = kind();
    rangeKnown = true;
    min = kRanges[k].seedMin;
    max = kRanges[k].seedMax;
}

void DLevelHistogram::widenRange(const void *samples, uint32_t count, const uint8_t *mask)
{
    dispatch(kind(), samples, count, mask, [this](auto sample) {
        const double v = static_cast<double>(sample);
        if (v < min)
            min = v;
        if (v > max)
            max = v;
    });
    // The bins are re-spread over the widened range; counts already in them are not moved.
    binOverRange();
}

void DLevelHistogram::binOverRange()
{
    shift = min;
    // The full range spans bins - 1 steps, so min maps to 0 and max to bins - 1.
    scale = (static_cast<double>(bins.size()) - 1) / (max - min);
}

void DLevelHistogram::includeRange(double lo, double hi)
{
    // The negated test also turns away NaN bounds.
    if (!scanned(kind()) || !(lo <= hi))
        return;
    if (!rangeKnown)
        seedRange();
    if (lo < min)
        min = lo;
    if (hi > max)
        max = hi;
    binOverRange();
}

void DLevelHistogram::updateDataRange(const void *samples, uint32_t count, const uint8_t *mask)
{
    // Without a seeded range the first call starts from the inverted seeds; later calls keep
    // widening what earlier ones found.
    if (!scanned(kind()) || !samples || count == 0)
        return;
    if (!rangeKnown)
        seedRange();
    widenRange(samples, count, mask);
}

void DLevelHistogram::computeDataRange(const void *samples, uint32_t count, const uint8_t *mask)
{
    if (!scanned(kind()))
        return;
    // Unlike updateDataRange, this starts over and drops any range that earlier scans found.
    applyTypeRange();
    seedRange();
    // With no samples, min and max stay at the seeds while shift and scale keep the type range.
    if (!samples || count == 0)
        return;
    widenRange(samples, count, mask);
}

void DLevelHistogram::fromData(unsigned newDepth, const void *samples, uint32_t count, unsigned newPixelType,
                               const uint8_t *mask)
{
    init(newDepth, newPixelType);
    clearBins();
    if (scanned(kind()))
        computeDataRange(samples, count, mask);
    addData(samples, count, mask);
}

uint32_t DLevelHistogram::firstNonZeroBin() const
{
    for (size_t i = 0; i < bins.size(); ++i)
        if (bins[i])
            return static_cast<uint32_t>(i);
    return 0;
}

uint32_t DLevelHistogram::lastNonZeroBin() const
{
    for (size_t i = bins.size(); i-- > 0;)
        if (bins[i])
            return static_cast<uint32_t>(i);
    return 0;
}

uint32_t DLevelHistogram::maxBin() const
{
    // Ties keep the lowest index; the same holds in minBin.
    uint32_t best = 0;
    for (size_t i = 1; i < bins.size(); ++i)
        if (bins[i] > bins[best])
            best = static_cast<uint32_t>(i);
    return best;
}

uint32_t DLevelHistogram::minBin() const
{
    uint32_t best = 0;
    for (size_t i = 1; i < bins.size(); ++i)
        if (bins[i] < bins[best])
            best = static_cast<uint32_t>(i);
    return best;
}

double DLevelHistogram::minValue() const
{
    // For unsigned types up to 16 bits, a bin index is the value itself.
    if (pixelType == 1 && depth <= 16)
        return firstNonZeroBin();
    return min;
}

double DLevelHistogram::maxValue() const
{
    if (pixelType == 1 && depth <= 16)
        return lastNonZeroBin();
    return max;
}

uint32_t DLevelHistogram::usedBins() const
{
    uint32_t n = 0;
    for (uint32_t c : bins)
        n += c != 0;
    return n;
}

double DLevelHistogram::mean() const
{
    double s = 0, n = 0;
    for (size_t i = 0; i < bins.size(); ++i) {
        s += static_cast<double>(i) * bins[i];
        n += bins[i];
    }
    // The mean bin index is mapped back through scale and shift; for 8-bit unsigned, with shift 0
    // and scale 1, it is the mean value.
    return s / n / scale + shift;
}

double DLevelHistogram::stdDev() const
{
    double s = 0, n = 0;
    for (size_t i = 0; i < bins.size(); ++i) {
        s += static_cast<double>(i) * bins[i];
        n += bins[i];
    }
    if (n == 0)
        return 0;
    const double m = s / n;
    double d = 0;
    for (size_t i = 0; i < bins.size(); ++i)
        if (bins[i]) {
            const double e = static_cast<double>(i) - m;
            d += bins[i] * e * e;
        }
    // Sample deviation over n - 1, in bin steps, divided by scale to give value units.
    return std::sqrt(d / (n - 1)) / scale;
}

// Sums the counts of bins 0 through k inclusive, with k clamped to the last bin.
uint32_t DLevelHistogram::cumulativeSum(uint32_t k) const
{
    if (bins.empty())
        return 0;
    if (k >= bins.size())
        k = static_cast<uint32_t>(bins.size() - 1);
    uint32_t sum = 0;
    for (uint32_t i = 0; i <= k; ++i)
        sum += bins[i];
    return sum;
}
