// The taps of one resampled axis, worked out once per pass and then applied
// to every line or column. Shared by the plane and the vector resamplers.
#pragma once

#include "dinterpolationfilter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

template <typename R>
struct DAxisTaps {
    // Taps of output position i are taps[first[i]] .. taps[first[i + 1] - 1],
    // in source order. Taps that weigh exactly zero are left out: they add
    // nothing to a finite sum, and a NaN or infinite sample must not reach
    // outputs the filter does not reach.
    std::vector<size_t> first;
    std::vector<DFilterContribution<R>> taps;
};

// Windows and normalised weights for resampling sourceLength samples to
// targetLength with the filter at its current support. R is the precision of
// the whole computation. The filter's table is the scratch for one position.
template <typename R>
DAxisTaps<R> computeAxisTaps(DInterpolationFilter<R> &filter, uint32_t sourceLength, uint32_t targetLength,
                             R blur)
{
    DAxisTaps<R> axis;
    axis.first.assign(size_t(targetLength) + 1, 0);
    if (sourceLength == 0 || targetLength == 0)
        return axis; // no sample to weigh: every output stays 0

    const R scale = R(targetLength) / R(sourceLength);
    const R inverse = R(1) / scale;
    R stretch = blur * (inverse > R(1) ? inverse : R(1));
    R halfWidth = filter.support * stretch;
    if (!(R(0.5) < halfWidth)) {
        halfWidth = R(0.5) + std::numeric_limits<R>::epsilon();
        stretch = R(1);
    }

    // A window never holds more than the whole source; without this cap a
    // strong reduction (support and stretch both grow) would ask for a table
    // quadratic in the reduction factor.
    const double wanted = static_cast<double>(R(2) * halfWidth + R(2));
    const size_t cap = size_t(sourceLength) + 1;
    const size_t grown = wanted < static_cast<double>(cap) ? static_cast<size_t>(wanted) : cap;
    if (filter.contributions.size() < grown)
        filter.contributions.resize(grown);

    const R inverseStretch = R(1) / stretch;
    const R upperLimit = R(sourceLength) + R(0.5);
    const int64_t last = int64_t(sourceLength) - 1;
    for (uint32_t i = 0; i < targetLength; ++i) {
        const R centre = (R(i) + R(0.5)) / scale;
        const R low = centre - halfWidth;
        const R high = centre + halfWidth;
        int64_t start = static_cast<int64_t>((low > R(0) ? low : R(0)) + R(0.5));
        int64_t end = static_cast<int64_t>(high < upperLimit ? high : upperLimit);
        // The window always holds the source sample under the centre. The
        // upper bound above is cut short by half a sample, so without this an
        // enlargement by more than about 3.3 times leaves the first output
        // with no tap at all (a black first row or column).
        const int64_t nearest = std::clamp<int64_t>(static_cast<int64_t>(std::floor(centre)), 0, last);
        start = std::min(std::clamp<int64_t>(start, 0, last), nearest);
        end = std::max(std::min<int64_t>(end, sourceLength), nearest + 1);
        size_t count = size_t(end - start);
        if (filter.contributions.size() < count)
            filter.contributions.resize(count);

        DFilterContribution<R> *table = filter.contributions.data();
        R sum = 0;
        for (size_t k = 0; k < count; ++k) {
            const uint32_t index = static_cast<uint32_t>(start + int64_t(k));
            const R weight = filter.evaluate((R(index) - centre + R(0.5)) * inverseStretch);
            table[k] = {weight, index};
            sum += weight;
        }
        if (sum == R(0)) {
            // Nothing in the window weighs (only a filter that vanishes near
            // its centre does this): take the nearest sample as it is.
            table[0] = {R(1), static_cast<uint32_t>(nearest)};
            count = 1;
        } else if (sum != R(1)) {
            const R normalise = R(1) / sum;
            for (size_t k = 0; k < count; ++k)
                table[k].weight *= normalise;
        }
        for (size_t k = 0; k < count; ++k) {
            if (table[k].weight != R(0))
                axis.taps.push_back(table[k]);
        }
        axis.first[i + 1] = axis.taps.size();
    }
    return axis;
}
