// Images built from and read back as lists of numbers, whatever their
// element type, so one table of cases covers several types.
#pragma once

#include "dimage.h"

#include <QList>
#include <QMetaType>
#include <cstdint>
#include <cstring>

namespace imagetesting {

using Samples = QList<double>;

// (depth, pixel type) of the element types the operations know.
struct ElementType {
    unsigned depth = 8;
    RasterPixelType type = RasterPixelUnsigned;
};

template <typename E>
double readAs(const void *p)
{
    E v;
    std::memcpy(&v, p, sizeof v);
    return double(v);
}

template <typename E>
void writeAs(void *p, double value)
{
    const E v = static_cast<E>(value);
    std::memcpy(p, &v, sizeof v);
}

// Sample i (row-major) of channel c.
inline double sample(const DImage &image, unsigned c, uint64_t i)
{
    const auto *plane = static_cast<const uint8_t *>(image.channelPlane(c));
    const uint64_t bytes = image.depth() / 8;
    const void *p = plane + i * bytes;
    const bool isSigned = image.pixelType() == RasterPixelSigned;
    switch (image.depth()) {
    case 8: return isSigned ? readAs<int8_t>(p) : readAs<uint8_t>(p);
    case 16: return isSigned ? readAs<int16_t>(p) : readAs<uint16_t>(p);
    case 32:
        if (image.pixelType() == RasterPixelFloat)
            return readAs<float>(p);
        return isSigned ? readAs<int32_t>(p) : readAs<uint32_t>(p);
    default: return image.pixelType() == RasterPixelFloat ? readAs<double>(p) : readAs<uint64_t>(p);
    }
}

inline void setSample(DImage &image, unsigned c, uint64_t i, double value)
{
    auto *plane = static_cast<uint8_t *>(image.channelPlane(c));
    void *p = plane + i * (image.depth() / 8);
    const bool isSigned = image.pixelType() == RasterPixelSigned;
    switch (image.depth()) {
    case 8: isSigned ? writeAs<int8_t>(p, value) : writeAs<uint8_t>(p, value); break;
    case 16: isSigned ? writeAs<int16_t>(p, value) : writeAs<uint16_t>(p, value); break;
    case 32:
        if (image.pixelType() == RasterPixelFloat)
            writeAs<float>(p, value);
        else
            isSigned ? writeAs<int32_t>(p, value) : writeAs<uint32_t>(p, value);
        break;
    default:
        image.pixelType() == RasterPixelFloat ? writeAs<double>(p, value) : writeAs<uint64_t>(p, value);
        break;
    }
}

// A w x h image, one list of row-major samples per channel.
inline DImage imageOf(unsigned w, unsigned h, ElementType t, const QList<Samples> &channels)
{
    DImage image(w, h, t.depth, unsigned(channels.size()));
    image.info()->pixelType = t.type;
    for (unsigned c = 0; c < channels.size(); ++c)
        for (uint64_t i = 0; i < uint64_t(w) * h && i < uint64_t(channels[c].size()); ++i)
            setSample(image, c, i, channels[c][qsizetype(i)]);
    return image;
}

inline Samples samplesOf(const DImage &image, unsigned c)
{
    Samples out;
    for (uint64_t i = 0; i < image.pixelCount(); ++i)
        out.append(sample(image, c, i));
    return out;
}

// A tag's value, "(none)" when the image lacks it.
inline DString tag(const DImage &image, const char *key)
{
    return image.metadata().getTag(key, "(none)");
}

} // namespace imagetesting

Q_DECLARE_METATYPE(imagetesting::ElementType)
