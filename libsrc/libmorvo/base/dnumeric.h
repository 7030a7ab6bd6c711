// Small numeric helpers shared by the image class, histograms, lookup tables
// and resamplers.
#pragma once

#include <cmath>
#include <cstdint>

// floor(x + 0.5) with x + 0.5 kept in single precision: halves go up
// (2.5 gives 3, -2.5 gives -2).
inline int32_t roundHalfUp(float x)
{
    const float shifted = x + 0.5f;
    return static_cast<int32_t>(std::floor(shifted));
}

// x truncated toward zero, saturated at the ends of the 64-bit range; NaN
// gives 0. A plain cast of such values is undefined.
inline int64_t truncateToInt64(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 9223372036854775808.0)
        return INT64_MAX;
    if (x < -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(x);
}

// lo below lo, hi above hi, else x truncated toward zero. NaN gives 0.
inline uint32_t clampToRange(double x, uint32_t lo, uint32_t hi)
{
    if (x < static_cast<double>(lo))
        return lo;
    if (x > static_cast<double>(hi))
        return hi;
    if (std::isnan(x))
        return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(x));
}
