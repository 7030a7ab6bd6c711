/*
 * Resizes a vector of 32-bit counts to n values, either by picking one source value per output or
 * by weighted sums over filter taps. The cubic version hands a cubic filter to the filtered one,
 * which may widen that filter's support before computing the taps, so later calls see the change.
 */
#include "dresample1d.h"

#include "dfiltertaps_p.h"
#include "dnumeric.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace {

// Indices are 32-bit; a longer source is read up to that length.
uint32_t usableLength(const std::vector<uint32_t> &source)
{
    return static_cast<uint32_t>(std::min<size_t>(source.size(), std::numeric_limits<uint32_t>::max()));
}

} // namespace

std::vector<uint32_t> resampleNearest(const std::vector<uint32_t> &source, uint32_t n)
{
    std::vector<uint32_t> result(n, 0);
    const uint32_t m = usableLength(source);
    if (m == 0)
        return result; // nothing to read
    // With m = 4 and n = 8 the ratio is 0.5: i = 3 reads ceil(1.5) = 2, and i = 7 reads ceil(3.5)
    // = 4, clamped to 3.
    const double ratio = double(m) / double(n);
    for (uint32_t i = 0; i < n; ++i)
        result[i] = source[clampToRange(std::ceil(i * ratio), 0, m - 1)];
    return result;
}

std::vector<uint32_t> resampleCubic(const std::vector<uint32_t> &source, uint32_t n)
{
    DCubicFilter<double> filter;
    return resampleFiltered(source, n, filter, double(0.95f));
}

std::vector<uint32_t> resampleFiltered(const std::vector<uint32_t> &source, uint32_t n,
                                       DInterpolationFilter<double> &filter, double blur)
{
    std::vector<uint32_t> result(n, 0);
    const uint32_t m = usableLength(source);
    if (n == 0 || m == 0)
        return result; // no output, or no sample to weigh

    // When shrinking (m = 100, n = 10), inverse is 10, so the support grows to 10 × blur and each
    // output weighs more sources.
    const double inverse = 1.0 / (double(n) / double(m));
    const double widest = inverse > filter.support ? inverse : filter.support;
    if (widest * blur > filter.support)
        filter.setSupport(widest * blur);

    const DAxisTaps<double> axis = computeAxisTaps(filter, m, n, blur);
    for (uint32_t i = 0; i < n; ++i) {
        double acc = 0;
        // Output i's taps run from first[i] up to first[i + 1].
        for (size_t k = axis.first[i]; k < axis.first[i + 1]; ++k)
            acc += double(source[axis.taps[k].index]) * axis.taps[k].weight;
        // Sums can fall below 0 from negative weights; the clamp makes them 0.
        result[i] = clampToRange(acc, 0, std::numeric_limits<uint32_t>::max());
    }
    return result;
}
