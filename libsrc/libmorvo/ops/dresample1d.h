// Resizing a vector of unsigned 32-bit values (histogram bin counts, for
// example) to a new length.
#pragma once

#include "dinterpolationfilter.h"

#include <cstdint>
#include <vector>

// Value i is source[ceil(i * m / n)], clamped to the last value. An empty
// source gives n zeros.
std::vector<uint32_t> resampleNearest(const std::vector<uint32_t> &source, uint32_t n);

// Cubic B-spline resampling (resampleFiltered with a cubic filter, blur 0.95).
std::vector<uint32_t> resampleCubic(const std::vector<uint32_t> &source, uint32_t n);

// Filtered resampling in double precision; the weighted sums are truncated,
// not rounded, and clamped to the 32-bit range. May raise the filter's
// support and grow its table. An empty source gives n zeros.
std::vector<uint32_t> resampleFiltered(const std::vector<uint32_t> &source, uint32_t n,
                                       DInterpolationFilter<double> &filter, double blur);
