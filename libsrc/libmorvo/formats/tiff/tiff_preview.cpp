// The display preview: page 0 as three 8-bit channels, at most the size
// asked for. Samples of every depth and type are stretched over their
// occupied range, so packed, wide and floating-point pages show their
// content instead of relabelled bytes.
#include "tiff_private.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

float halfToFloat(uint16_t h)
{
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    float v;
    if (exponent == 0)
        v = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        v = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    else
        v = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    return (h & 0x8000) ? -v : v;
}

uint64_t bitsAt(const uint8_t *row, uint64_t index, unsigned depth)
{
    uint64_t v = 0;
    uint64_t bit = index * depth;
    for (unsigned k = 0; k < depth; ++k, ++bit)
        v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return v;
}

// Sample x of a row as a number.
double sampleAt(const uint8_t *row, uint64_t x, unsigned depth, RasterPixelType type)
{
    const uint8_t *p = row + x * (depth / 8);
    switch (depth) {
    case 8:
        return type == RasterPixelSigned ? double(static_cast<int8_t>(*p)) : double(*p);
    case 16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        if (type == RasterPixelFloat)
            return halfToFloat(v);
        return type == RasterPixelSigned ? double(static_cast<int16_t>(v)) : double(v);
    }
    case 32: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        if (type == RasterPixelFloat) {
            float f;
            std::memcpy(&f, &v, 4);
            return f;
        }
        return type == RasterPixelSigned ? double(static_cast<int32_t>(v)) : double(v);
    }
    case 64: {
        uint64_t v;
        std::memcpy(&v, p, 8);
        if (type == RasterPixelFloat) {
            double d;
            std::memcpy(&d, &v, 8);
            return d;
        }
        return type == RasterPixelSigned ? double(static_cast<int64_t>(v)) : double(v);
    }
    default:
        return double(bitsAt(row, x, depth));
    }
}

// One plane of any depth into a new 8-bit plane, its occupied range
// stretched to 0-255 the way planes16To8ByRange does it.
void *planeTo8Bit(const RasterInfo &info, const void *plane)
{
    RasterInfo out = info;
    out.depth = 8;
    auto *dst = static_cast<uint8_t *>(allocPlaneBlock(rasterPlaneBytes(out)));
    if (!dst || !plane)
        return dst;
    const auto *src = static_cast<const uint8_t *>(plane);
    const uint64_t line = rasterLineBytes(info);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (unsigned y = 0; y < info.height; ++y)
        for (unsigned x = 0; x < info.width; ++x) {
            const double v = sampleAt(src + y * line, x, info.depth, info.pixelType);
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    if (!(lo <= hi))
        return dst;
    // Samples spanning more than the largest double (from -DBL_MAX to
    // DBL_MAX) are scaled at half size, or the span would be infinite and
    // the scaled samples not numbers.
    const double shrink = std::isfinite(hi - lo) ? 1.0 : 0.5;
    double range = hi * shrink - lo * shrink;
    if (range <= 0.0)
        range = 256.0;
    for (unsigned y = 0; y < info.height; ++y)
        for (unsigned x = 0; x < info.width; ++x) {
            const double v = sampleAt(src + y * line, x, info.depth, info.pixelType);
            const double scaled = std::isfinite(v) ? std::floor((v * shrink - lo * shrink) * 256.0 / range)
                                                   : (v > 0 ? 255.0 : 0.0);
            dst[uint64_t(y) * info.width + x] = static_cast<uint8_t>(std::clamp(scaled, 0.0, 255.0));
        }
    return dst;
}

// Drops every plane from channel `keep` on, and plane pointers that only
// repeat a kept plane.
void keepChannels(RasterPlanes *planes, unsigned keep)
{
    for (unsigned c = keep; c < kMaxRasterChannels; ++c) {
        void *plane = planes->planes[c];
        if (!plane)
            continue;
        bool kept = false;
        for (unsigned k = 0; k < keep; ++k)
            kept = kept || planes->planes[k] == plane;
        for (unsigned d = c; d < kMaxRasterChannels; ++d)
            if (planes->planes[d] == plane)
                planes->planes[d] = nullptr;
        if (!kept)
            freePlaneBlock(plane);
    }
    planes->info.channels = keep;
}

int convertTo8Bit(RasterPlanes *planes)
{
    RasterInfo &info = planes->info;
    if (info.depth == 8 && info.pixelType == RasterPixelUnsigned)
        return 0;
    const unsigned channels = info.channels;
    if (info.depth == 16 && info.pixelType == RasterPixelUnsigned) {
        RasterPlanes narrow;
        if (allocRasterPlanes(&narrow, info.width, info.height, channels, 8) != 0 ||
            planes16To8ByRange(planes, &narrow) != 0) {
            freeRasterPlanes(&narrow);
            return 1;
        }
        for (unsigned c = 0; c < channels; ++c) {
            freePlaneBlock(planes->planes[c]);
            planes->planes[c] = narrow.planes[c];
        }
    } else {
        for (unsigned c = 0; c < channels; ++c) {
            void *narrow = planeTo8Bit(info, planes->planes[c]);
            if (!narrow)
                return 1;
            freePlaneBlock(planes->planes[c]);
            planes->planes[c] = narrow;
        }
    }
    info.depth = 8;
    info.pixelType = RasterPixelUnsigned;
    return 0;
}

// The largest size within the box that keeps the page's proportions.
int fitWithin(RasterPlanes *planes, unsigned width, unsigned height)
{
    const RasterInfo kept = planes->info;
    if (width == 0 || height == 0 || (kept.width <= width && kept.height <= height))
        return 0;
    const double scale = std::min(double(width) / kept.width, double(height) / kept.height);
    const unsigned w = std::clamp<unsigned>(static_cast<unsigned>(std::lround(kept.width * scale)), 1, width);
    const unsigned h = std::clamp<unsigned>(static_cast<unsigned>(std::lround(kept.height * scale)), 1, height);
    if (resizePlanesNearest(planes, w, h) != 0)
        return 1;
    RasterInfo resized = kept;
    resized.width = w;
    resized.height = h;
    planes->info = resized;
    return 0;
}

} // namespace

int tiffReadPreview(CodecSession *s, unsigned width, unsigned height)
{
    TiffCodecParams *p = tiffParams(s);
    if (!p || !p->tiff || !s->target)
        return 1;
    s->page = 0;
    if (tiffReadPage(s, p) != 0)
        return 1;
    RasterPlanes *planes = s->target;
    keepChannels(planes, std::min(planes->info.channels, 3u));
    if (convertTo8Bit(planes) != 0 || fitWithin(planes, width, height) != 0) {
        freeRasterPlanes(planes);
        return codecFail(s, "no memory for the preview");
    }
    if (planes->info.channels == 1)
        planes->planes[1] = planes->planes[0];
    if (planes->info.channels <= 2)
        planes->planes[2] = planes->planes[0];
    planes->info.channels = 3;
    return 0;
}
