/*
 * Converts a DImage to and from Qt images. toQImage brings the image to 8 bits per sample and
 * packs up to three channel planes into an opaque premultiplied ARGB32 image. A single channel is
 * coloured through its lookup table when it has one. toQPixmap only wraps that result. fromQImage
 * sorts the Qt format into ignored, grey or colour, converts it to Grayscale8 or ARGB32, and
 * copies the rows into newly created 8-bit planes that then replace this image.
 */
#include "dimage_qt.h"

#include "dlevellut.h"

#include <QColor>
#include <algorithm>
#include <climits>
#include <cstring>

namespace {

enum class QtImageKind { Ignored, Grey, Colour };

// Qt 6 has many more formats than the 32-bit ones; every colour format is
// read through ARGB32 and every grey one through Grayscale8, so 16-, 24-,
// 64- and 128-bit images come in alike. Palette and alpha-only images
// carry no colour of their own per pixel and are left alone.
QtImageKind kindOf(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Invalid:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
    case QImage::Format_Alpha8:
        return QtImageKind::Ignored;
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        return QtImageKind::Grey;
    default:
        return QtImageKind::Colour;
    }
}

} // namespace

QImage DImage::toQImage() const
{
    // Empty images, and sizes that the int-taking QImage constructor cannot hold, give a null
    // QImage.
    if (width() == 0 || height() == 0 || width() > INT_MAX || height() > INT_MAX)
        return QImage();
    // Any other depth is converted to 8 bits first, because the loops below read one byte per
    // sample.
    const DImage work = depth() == 8 ? ensureDepth(8) : ensureTypedDepth().convertToDepth(8, DLutLinearDataRange, 0);
    QImage image(static_cast<int>(width()), static_cast<int>(height()), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    // Every later early return leaves this black fill, so a missing plane or a shape mismatch
    // yields an opaque black picture.
    image.fill(qRgb(0, 0, 0));
    // Channels past the third are not shown. Two channels give red and green, with blue left at
    // zero.
    const unsigned k = std::min(work.samples(), 3u);
    if (k == 0 || work.width() != width() || work.height() != height())
        return image;
    const uint8_t *planes[3] = {};
    for (unsigned c = 0; c < k; ++c)
        if (!(planes[c] = static_cast<const uint8_t *>(work.channelPlane(c))))
            return image;
    const RasterInfo &info = *work.info();
    // Only a single channel with at least one table entry is coloured through info.lut. OR-ing in
    // 0xFF000000 makes each table colour opaque whatever its stored alpha.
    const bool coloured = k == 1 && info.lutCount >= 1;
    const uint64_t stride = work.bytesPerLine();
    for (unsigned y = 0; y < height(); ++y) {
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(static_cast<int>(y)));
        const uint64_t row = y * stride;
        const uint8_t *r = planes[0] + row;
        if (k == 1) {
            for (unsigned x = 0; x < width(); ++x)
                out[x] = coloured ? (info.lut[r[x]] | 0xFF000000u) : qRgb(r[x], r[x], r[x]);
            continue;
        }
        const uint8_t *g = planes[1] + row;
        const uint8_t *b = k == 3 ? planes[2] + row : nullptr;
        for (unsigned x = 0; x < width(); ++x)
            out[x] = qRgb(r[x], g[x], b ? b[x] : 0);
    }
    return image;
}

QPixmap DImage::toQPixmap() const
{
    return QPixmap::fromImage(toQImage());
}

void DImage::fromQImage(const QImage &image)
{
    const QtImageKind kind = kindOf(image.format());
    if (kind == QtImageKind::Ignored || image.isNull())
        return;
    const bool grey = kind == QtImageKind::Grey;
    const QImage known = image.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_ARGB32);
    if (known.isNull())
        return;
    const auto w = static_cast<unsigned>(known.width());
    const auto h = static_cast<unsigned>(known.height());
    const unsigned channels = grey ? 1 : 3;
    const bool sameShape = w == width() && h == height() && samples() == channels && depth() == 8 &&
                           pixelType() == RasterPixelUnsigned;
    // Always new planes: copies sharing this image's bitmap keep their pixels.
    DImage target;
    // If the new planes cannot be made, this image is cleared rather than left holding its old
    // pixels.
    if (target.create(w, h, channels, 8) != 0) {
        clear();
        return;
    }
    // The raster info is carried over only when the old image already had exactly this size,
    // channel count, depth and unsigned pixel type.
    if (sameShape)
        *target.info() = *info();
    auto *p0 = static_cast<uint8_t *>(target.channelPlane(0));
    auto *p1 = static_cast<uint8_t *>(target.channelPlane(1));
    auto *p2 = static_cast<uint8_t *>(target.channelPlane(2));
    for (unsigned y = 0; y < h; ++y) {
        const uint64_t row = uint64_t(y) * w;
        if (grey) {
            std::memcpy(p0 + row, known.constScanLine(static_cast<int>(y)), w);
            continue;
        }
        const auto *in = reinterpret_cast<const QRgb *>(known.constScanLine(static_cast<int>(y)));
        for (unsigned x = 0; x < w; ++x) {
            p0[row + x] = static_cast<uint8_t>(qRed(in[x]));
            p1[row + x] = static_cast<uint8_t>(qGreen(in[x]));
            p2[row + x] = static_cast<uint8_t>(qBlue(in[x]));
        }
    }
    if (!sameShape)
        m_metadata.clear();
    *this = target;
}
