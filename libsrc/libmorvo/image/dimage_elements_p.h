// Shared by the image operations: choosing a plane's element type, typed
// plane access and results shaped like their source. Internal to the
// library.
#pragma once

#include "dimage.h"

#include <cstdint>
#include <utility>
#include <type_traits>

namespace dimage_detail {

// Calls f(std::type_identity<E>{}) for the element type that the depth and
// pixel type select: unsigned or signed 8, 16 and 32-bit integers, float or
// double. False when they select none (packed depths, 64-bit integers).
template <typename F>
bool visitElementType(unsigned depth, RasterPixelType type, F &&f)
{
    switch (type) {
    case RasterPixelUnsigned:
        switch (depth) {
        case 8: f(std::type_identity<uint8_t>{}); return true;
        case 16: f(std::type_identity<uint16_t>{}); return true;
        case 32: f(std::type_identity<uint32_t>{}); return true;
        default: return false;
        }
    case RasterPixelSigned:
        switch (depth) {
        case 8: f(std::type_identity<int8_t>{}); return true;
        case 16: f(std::type_identity<int16_t>{}); return true;
        case 32: f(std::type_identity<int32_t>{}); return true;
        default: return false;
        }
    case RasterPixelFloat:
        switch (depth) {
        case 32: f(std::type_identity<float>{}); return true;
        case 64: f(std::type_identity<double>{}); return true;
        default: return false;
        }
    default:
        return false;
    }
}

template <typename F>
bool visitElementType(const DImage &image, F &&f)
{
    return visitElementType(image.depth(), image.pixelType(), std::forward<F>(f));
}

// Moves that copy samples bit for bit only need their width.
template <typename F>
bool visitElementWidth(unsigned depth, F &&f)
{
    switch (depth) {
    case 8: f(std::type_identity<uint8_t>{}); return true;
    case 16: f(std::type_identity<uint16_t>{}); return true;
    case 32: f(std::type_identity<uint32_t>{}); return true;
    case 64: f(std::type_identity<uint64_t>{}); return true;
    default: return false;
    }
}

// The plane of channel c (below the channel count) as elements; null when
// the slot is empty.
template <typename E>
E *planeOf(const DImage &image, unsigned c)
{
    const RasterPlanes *p = image.planes();
    return p && c < image.samples() && c < kMaxRasterChannels ? static_cast<E *>(p->planes[c]) : nullptr;
}

inline unsigned channelCount(const DImage &image)
{
    return image.samples() < kMaxRasterChannels ? image.samples() : kMaxRasterChannels;
}

// Makes result a zero-filled w x h image with the source's channels, depth
// and page description. False when the planes cannot be had: result is then
// empty, so it never claims planes it lacks.
inline bool shapeLike(const DImage &source, unsigned w, unsigned h, DImage &result)
{
    if (!source.info() || result.create(w, h, channelCount(source), source.depth()) != 0) {
        result.clear();
        return false;
    }
    RasterInfo *info = result.info();
    *info = *source.info();
    info->width = w;
    info->height = h;
    info->channels = channelCount(source);
    return true;
}

// The page description's own pixel sizes after resizing by W / w across and
// H / h down, so a file written from the result states the right physical
// size: pixels per unit shrink, pixel sizes grow. Unknown units stay.
inline void rescaleResolution(RasterInfo &info, double xFactor, double yFactor)
{
    switch (info.resUnit) {
    case RasterResNone:
    case RasterResInch:
    case RasterResCentimetre:
        info.xRes /= xFactor;
        info.yRes /= yFactor;
        break;
    case RasterResMillimetre:
    case RasterResMicrometre:
    case RasterResNanometre:
        info.xRes *= xFactor;
        info.yRes *= yFactor;
        break;
    default:
        break;
    }
}

} // namespace dimage_detail
