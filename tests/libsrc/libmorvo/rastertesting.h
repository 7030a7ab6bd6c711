// Small helpers for tests that compare decoded pages: planes that free
// themselves, patterned pages, sample access for packed depths, and pixels
// laid out as the interleaved 8-bit bytes ImageMagick prints for rgb:-.
#pragma once

#include "codec_support.h"

#include <QByteArray>
#include <QString>
#include <cmath>
#include <cstring>

namespace rastertesting {

struct OwnedPlanes {
    RasterPlanes p;
    OwnedPlanes() = default;
    OwnedPlanes(const OwnedPlanes &) = delete;
    OwnedPlanes &operator=(const OwnedPlanes &) = delete;
    ~OwnedPlanes() { freeRasterPlanes(&p); }
    RasterPlanes *operator->() { return &p; }
    RasterPlanes *get() { return &p; }
};

// Sample x of row y of a plane, for depths 1, 4, 8 and 16.
inline unsigned sampleAt(const RasterPlanes &p, unsigned c, unsigned x, unsigned y)
{
    const auto *row = static_cast<const uint8_t *>(p.planes[c]) + uint64_t(y) * rasterLineBytes(p.info);
    switch (p.info.depth) {
    case 1:
        return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4:
        return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
    case 16: {
        uint16_t v;
        std::memcpy(&v, row + 2 * uint64_t(x), 2);
        return v;
    }
    default:
        return row[x];
    }
}

// A page whose samples vary with channel, position and seed.
inline void fillPattern(RasterPlanes &p, unsigned width, unsigned height, unsigned channels, unsigned depth,
                        unsigned seed = 0)
{
    allocRasterPlanes(&p, width, height, channels, depth);
    const uint64_t bytes = rasterPlaneBytes(p.info);
    for (unsigned c = 0; c < channels; ++c) {
        auto *b = static_cast<uint8_t *>(p.planes[c]);
        for (uint64_t i = 0; i < bytes; ++i)
            b[i] = static_cast<uint8_t>((i * (7 + 2 * c) + seed * 31 + c * 50 + i / 5) & 0xFF);
    }
}

// Empty when the two pages hold the same description and samples.
inline QString differences(const RasterPlanes &a, const RasterPlanes &b)
{
    const RasterInfo &ia = a.info;
    const RasterInfo &ib = b.info;
    if (ia.width != ib.width || ia.height != ib.height || ia.channels != ib.channels || ia.depth != ib.depth)
        return QStringLiteral("layout %1x%2x%3@%4 vs %5x%6x%7@%8")
            .arg(ia.width).arg(ia.height).arg(ia.channels).arg(ia.depth)
            .arg(ib.width).arg(ib.height).arg(ib.channels).arg(ib.depth);
    const uint64_t bytes = rasterPlaneBytes(ia);
    for (unsigned c = 0; c < ia.channels; ++c) {
        if (!a.planes[c] || !b.planes[c])
            return QStringLiteral("channel %1 has no plane").arg(c);
        const auto *pa = static_cast<const uint8_t *>(a.planes[c]);
        const auto *pb = static_cast<const uint8_t *>(b.planes[c]);
        for (uint64_t i = 0; i < bytes; ++i)
            if (pa[i] != pb[i])
                return QStringLiteral("channel %1 byte %2: %3 vs %4").arg(c).arg(i).arg(pa[i]).arg(pb[i]);
    }
    return {};
}

// The page as interleaved 8-bit RGB (or RGBA with `alpha`): a one-channel
// page goes through its colour table when it has one, else is grey.
inline QByteArray interleaved(const RasterPlanes &p, bool alpha = false)
{
    const RasterInfo &info = p.info;
    const unsigned n = alpha ? 4 : 3;
    QByteArray out(qsizetype(info.width) * info.height * n, '\0');
    for (unsigned y = 0; y < info.height; ++y)
        for (unsigned x = 0; x < info.width; ++x) {
            uint8_t *px = reinterpret_cast<uint8_t *>(out.data()) + (uint64_t(y) * info.width + x) * n;
            if (info.channels == 1) {
                const unsigned s = sampleAt(p, 0, x, y);
                const uint32_t argb = info.lutCount ? info.lut[s] : 0xFF000000u + s * 0x010101u;
                px[0] = uint8_t(argb >> 16);
                px[1] = uint8_t(argb >> 8);
                px[2] = uint8_t(argb);
                if (alpha)
                    px[3] = uint8_t(argb >> 24);
            } else {
                for (unsigned c = 0; c < n; ++c)
                    px[c] = c < info.channels ? uint8_t(sampleAt(p, c, x, y)) : 255;
            }
        }
    return out;
}

// Peak signal-to-noise ratio of n 8-bit samples against a reference, in dB;
// infinite when they are equal.
inline double psnr(const QByteArray &reference, const uint8_t *samples, size_t n)
{
    double squares = 0;
    for (size_t k = 0; k < n; ++k) {
        const double d = double(uint8_t(reference[qsizetype(k)])) - double(samples[k]);
        squares += d * d;
    }
    const double mse = squares / double(n);
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace rastertesting
