// Resizing one plane of samples (one channel of a page) by nearest
// neighbour, bilinear or bicubic resampling. Sample (x, y) of a plane lies at
// plane[y * stride + x]; widths, heights and strides count samples.
//
// Every routine exists for the eight element types: unsigned and signed 8,
// 16 and 32-bit integers, float and double. 8 and 16-bit planes are weighed
// in single precision, the others in double precision. Integer results are
// rounded half up and clamped to the type's range; float and double results
// are clamped to the finite range.
#pragma once

#include "dinterpolationfilter.h"

#include <concepts>
#include <cstdint>
#include <type_traits>

enum class DResizeMethod : int {
    Nearest = 0,
    Bilinear = 1,
    Bicubic = 2,
};

template <typename E>
concept DResampleElement = std::same_as<E, uint8_t> || std::same_as<E, uint16_t> || std::same_as<E, uint32_t>
    || std::same_as<E, int8_t> || std::same_as<E, int16_t> || std::same_as<E, int32_t> || std::same_as<E, float>
    || std::same_as<E, double>;

// The precision in which planes of element type E are weighed.
template <typename E>
using DResampleReal = std::conditional_t<(sizeof(E) <= 2), float, double>;

// Resizes src (sw x sh, stride sstride) into dst (dw x dh, stride dstride).
// An unknown method leaves dst untouched. An empty source gives a plane of
// zeros; an empty destination, a stride below its width or a missing plane
// makes the call do nothing.
template <DResampleElement E>
void resamplePlane(E *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *src, uint32_t sw, uint32_t sh,
                   uint32_t sstride, DResizeMethod method);

// resamplePlane over `planes` planes of one shape (the channels of a page),
// taking all of them band by band in each pass with the taps worked out once.
template <DResampleElement E>
void resamplePlanes(E *const *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *const *src, uint32_t sw,
                    uint32_t sh, uint32_t sstride, unsigned planes, DResizeMethod method);

// Output (j, i) copies source (ceil(j * sw / dw), ceil(i * sh / dh)), each
// clamped to the last sample.
template <DResampleElement E>
void resizeNearest(E *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *src, uint32_t sw, uint32_t sh,
                   uint32_t sstride);

template <DResampleElement E>
void resampleBilinear(E *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *src, uint32_t sw, uint32_t sh,
                      uint32_t sstride);

template <DResampleElement E>
void resampleBicubic(E *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *src, uint32_t sw, uint32_t sh,
                     uint32_t sstride);

// Two separable passes through an intermediate plane of type E. When one
// axis shrinks by more than support / blur the filter's support is raised
// for both passes.
template <DResampleElement E>
void resampleSeparable(E *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *src, uint32_t sw, uint32_t sh,
                       uint32_t sstride, DInterpolationFilter<DResampleReal<E>> &filter, DResampleReal<E> blur);

template <DResampleElement E>
void resampleSeparablePlanes(E *const *dst, uint32_t dw, uint32_t dh, uint32_t dstride, const E *const *src,
                             uint32_t sw, uint32_t sh, uint32_t sstride, unsigned planes,
                             DInterpolationFilter<DResampleReal<E>> &filter, DResampleReal<E> blur);

// The two passes. Strides are at least the line lengths; an empty source
// writes zeros.
//
// Resamples `lines` lines of the source from sourceLength to targetLength
// samples along x.
template <DResampleElement E>
void resampleHorizontal(uint32_t sourceLength, const E *src, uint32_t sstride, E *dst, uint32_t targetLength,
                        uint32_t lines, uint32_t dstride, DInterpolationFilter<DResampleReal<E>> &filter,
                        DResampleReal<E> blur);

// Resamples `columns` columns of the source from sourceLength to
// targetLength rows along y.
template <DResampleElement E>
void resampleVertical(uint32_t sourceLength, const E *src, uint32_t sstride, E *dst, uint32_t columns,
                      uint32_t targetLength, uint32_t dstride, DInterpolationFilter<DResampleReal<E>> &filter,
                      DResampleReal<E> blur);
