// The display preview: page 0 as three 8-bit channels, at most the size
// asked for. Samples of every depth and type are stretched over their
// occupied range, so packed, wide and floating-point pages show their
// content instead of relabelled bytes.
#include "tiff_private.h"

#include "dpackedsamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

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
        return double(packedSample(row, x, depth));
    }
}

// Nearest-neighbour source indices for `to` samples taken from `from`, as
// resizePlanesNearest picks them.
std::vector<unsigned> nearestIndices(unsigned from, unsigned to)
{
    std::vector<unsigned> indices(to);
    const float ratio = static_cast<float>(from) / static_cast<float>(to);
    for (unsigned k = 0; k < to; ++k)
        indices[k] = std::min(static_cast<unsigned>(ratio * static_cast<float>(k)), from - 1);
    return indices;
}

// One plane of any depth into a new 8-bit plane of width x height, sampled
// nearest, the occupied range of those samples stretched to 0-255 the way
// planes16To8ByRange does it. Sampling while converting keeps a large
// packed page from growing eightfold before it shrinks.
void *planeTo8Bit(const RasterInfo &info, const void *plane, unsigned width, unsigned height)
{
    auto *dst = static_cast<uint8_t *>(allocPlaneBlock(uint64_t(width) * height));
    if (!dst || !plane)
        return dst;
    const auto *src = static_cast<const uint8_t *>(plane);
    const uint64_t line = rasterLineBytes(info);
    const std::vector<unsigned> columns = nearestIndices(info.width, width);
    const std::vector<unsigned> rows = nearestIndices(info.height, height);
    // The range of the samples shown, so the work stays that of the preview
    // however large the page.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (unsigned y : rows)
        for (unsigned x : columns) {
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
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const double v = sampleAt(src + rows[y] * line, columns[x], info.depth, info.pixelType);
            const double scaled = std::isfinite(v) ? std::floor((v * shrink - lo * shrink) * 256.0 / range)
                                                   : (v > 0 ? 255.0 : 0.0);
            dst[uint64_t(y) * width + x] = static_cast<uint8_t>(std::clamp(scaled, 0.0, 255.0));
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

// The largest size within the box that keeps the page's proportions; the
// page's own size when it fits or there is no box.
void fitSize(const RasterInfo &info, unsigned width, unsigned height, unsigned *w, unsigned *h)
{
    *w = info.width;
    *h = info.height;
    if (width == 0 || height == 0 || (info.width <= width && info.height <= height))
        return;
    const double scale = std::min(double(width) / info.width, double(height) / info.height);
    *w = std::clamp<unsigned>(static_cast<unsigned>(std::lround(info.width * scale)), 1, width);
    *h = std::clamp<unsigned>(static_cast<unsigned>(std::lround(info.height * scale)), 1, height);
}

// Whole bytes of 8 and 16 bits are narrowed at full size, then shrunk;
// every other depth is narrowed and shrunk in one step.
int convertTo8Bit(RasterPlanes *planes, unsigned width, unsigned height)
{
    RasterInfo &info = planes->info;
    if (info.depth == 8 && info.pixelType == RasterPixelUnsigned)
        return 0;
    if (info.depth == 16 && info.pixelType == RasterPixelUnsigned) {
        const unsigned channels = info.channels;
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
        unsigned w, h;
        fitSize(info, width, height, &w, &h);
        for (unsigned c = 0; c < info.channels; ++c) {
            void *narrow = planeTo8Bit(info, planes->planes[c], w, h);
            if (!narrow)
                return 1;
            freePlaneBlock(planes->planes[c]);
            planes->planes[c] = narrow;
        }
        info.width = w;
        info.height = h;
    }
    info.depth = 8;
    info.pixelType = RasterPixelUnsigned;
    return 0;
}

int fitWithin(RasterPlanes *planes, unsigned width, unsigned height)
{
    const RasterInfo kept = planes->info;
    unsigned w, h;
    fitSize(kept, width, height, &w, &h);
    if (w == kept.width && h == kept.height)
        return 0;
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
    if (convertTo8Bit(planes, width, height) != 0 || fitWithin(planes, width, height) != 0) {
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
