// Typed samples as lists of doubles, for tests of lookup tables and depth
// conversion: pack a list into a run of one sample type, read it back, and
// make one-row-per-channel images from such lists.
#pragma once

#include "dimage.h"

#include <QByteArray>
#include <QList>
#include <cstring>

namespace sampletesting {

// Calls f(T{}) with the sample type of (depth, pixelType); false for none.
template <typename F>
bool withSampleType(unsigned depth, unsigned pixelType, F f)
{
    switch (pixelType * 100 + depth) {
    case 108: f(uint8_t{}); return true;
    case 116: f(uint16_t{}); return true;
    case 132: f(uint32_t{}); return true;
    case 164: f(uint64_t{}); return true;
    case 208: f(int8_t{}); return true;
    case 216: f(int16_t{}); return true;
    case 232: f(int32_t{}); return true;
    case 332: f(float{}); return true;
    case 364: f(double{}); return true;
    default: return false;
    }
}

inline void packInto(void *dst, unsigned depth, unsigned pixelType, const QList<double> &values)
{
    withSampleType(depth, pixelType, [&](auto t) {
        using T = decltype(t);
        for (qsizetype i = 0; i < values.size(); ++i) {
            const T v = static_cast<T>(values[i]);
            std::memcpy(static_cast<char *>(dst) + i * sizeof(T), &v, sizeof(T));
        }
    });
}

inline QByteArray pack(unsigned depth, unsigned pixelType, const QList<double> &values)
{
    QByteArray out(values.size() * qsizetype(depth / 8), '\0');
    packInto(out.data(), depth, pixelType, values);
    return out;
}

inline QList<double> unpack(const void *src, unsigned depth, unsigned pixelType, qsizetype n)
{
    QList<double> out;
    withSampleType(depth, pixelType, [&](auto t) {
        using T = decltype(t);
        for (qsizetype i = 0; i < n; ++i) {
            T v;
            std::memcpy(&v, static_cast<const char *>(src) + i * sizeof(T), sizeof(T));
            out << static_cast<double>(v);
        }
    });
    return out;
}

// A width x 1 image whose channel c holds samples [c * width, (c + 1) * width).
inline DImage rowImage(unsigned depth, unsigned pixelType, unsigned channels, const QList<double> &samples)
{
    const unsigned width = channels ? unsigned(samples.size()) / channels : 0;
    DImage image(width, 1, depth, channels);
    image.info()->pixelType = static_cast<RasterPixelType>(pixelType);
    for (unsigned c = 0; c < channels; ++c)
        packInto(image.channelPlane(c), depth, pixelType, samples.mid(qsizetype(c) * width, width));
    return image;
}

inline QList<double> channelSamples(const DImage &image, unsigned c)
{
    return unpack(image.channelPlane(c), image.depth(), image.pixelType(), qsizetype(image.pixelCount()));
}

} // namespace sampletesting
