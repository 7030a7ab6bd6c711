// Sample-by-sample operations: minimum and maximum of two images, negative,
// threshold, fill, and reading one column.
#include "dimage.h"

#include "dimage_elements_p.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace dimage_detail;

namespace {

template <typename E>
constexpr E highest()
{
    return std::numeric_limits<E>::max();
}

// Unsigned samples mirror within their range (H - v). Signed samples map v
// to -1 - v, which mirrors the whole range onto itself (-128 and 127 trade
// places), where H - v would wrap. Floating-point samples have no useful
// highest value (H - v is H for every ordinary sample), so they change sign.
template <typename E>
E negated(E v)
{
    if constexpr (std::is_floating_point_v<E>)
        return -v;
    else if constexpr (std::is_signed_v<E>)
        return static_cast<E>(-1 - v);
    else
        return static_cast<E>(highest<E>() - v);
}

// value stored as E: integers truncated toward zero and saturated at the
// type's limits (NaN gives 0); float rounded, finite values kept finite.
template <typename E>
E saturated(double value)
{
    if constexpr (std::is_integral_v<E>) {
        if (std::isnan(value))
            return E(0);
        if (value <= double(std::numeric_limits<E>::lowest()))
            return std::numeric_limits<E>::lowest();
        if (value >= double(highest<E>()))
            return highest<E>();
        return static_cast<E>(value);
    } else if constexpr (std::is_same_v<E, float>) {
        if (std::isfinite(value) && std::fabs(value) > double(highest<float>()))
            return value < 0 ? -highest<float>() : highest<float>();
        return static_cast<float>(value);
    } else {
        return value;
    }
}

// Applies op to the samples of every channel of image, as element type E.
template <typename E, typename Op>
void forEachPlane(DImage &image, Op &&op)
{
    const uint64_t n = image.pixelCount();
    for (unsigned c = 0; c < channelCount(image); ++c)
        if (E *plane = planeOf<E>(image, c))
            op(plane, n, c);
}

template <typename Keep>
bool mergeWith(DImage &image, const DImage &other, Keep keep)
{
    if (!image.planes())
        return false;
    if (other.width() != image.width() || other.height() != image.height() || other.samples() != image.samples()
        || other.depth() != image.depth())
        return false;
    return visitElementType(image, [&]<typename E>(std::type_identity<E>) {
        forEachPlane<E>(image, [&](E *plane, uint64_t n, unsigned c) {
            const E *theirs = planeOf<const E>(other, c);
            if (!theirs)
                return;
            for (uint64_t i = 0; i < n; ++i)
                if (keep(theirs[i], plane[i])) // false for NaN: the image's sample stays
                    plane[i] = theirs[i];
        });
    });
}

} // namespace

bool DImage::pixelwiseMin(const DImage &other)
{
    return mergeWith(*this, other, [](auto o, auto s) { return o < s; });
}

bool DImage::pixelwiseMax(const DImage &other)
{
    return mergeWith(*this, other, [](auto o, auto s) { return o > s; });
}

DImage DImage::negative() const
{
    if (!bitmap)
        return DImage();
    DImage result = deepCopy();
    visitElementType(result, [&]<typename E>(std::type_identity<E>) {
        forEachPlane<E>(result, [](E *plane, uint64_t n, unsigned) {
            for (uint64_t i = 0; i < n; ++i)
                plane[i] = negated(plane[i]);
        });
    });
    return result;
}

bool DImage::threshold(double t)
{
    if (!bitmap)
        return false;
    return visitElementType(*this, [&]<typename E>(std::type_identity<E>) {
        forEachPlane<E>(*this, [t](E *plane, uint64_t n, unsigned) {
            for (uint64_t i = 0; i < n; ++i)
                plane[i] = double(plane[i]) < t ? E(0) : highest<E>(); // NaN samples go high
        });
    });
}

unsigned DImage::fill(double value)
{
    if (!bitmap)
        return 0;
    visitElementType(*this, [&]<typename E>(std::type_identity<E>) {
        const E stored = saturated<E>(value);
        forEachPlane<E>(*this, [stored](E *plane, uint64_t n, unsigned) { std::fill_n(plane, n, stored); });
    });
    return channelCount(*this);
}

void DImage::getColumn(unsigned c, unsigned x, void *target) const
{
    if (!target || c >= channelCount(*this) || x >= width())
        return;
    const unsigned d = depth();
    if (d != 8 && d != 16 && d != 32 && !(d == 64 && pixelType() == RasterPixelFloat))
        return;
    const auto *plane = planeOf<const uint8_t>(*this, c);
    if (!plane)
        return;
    const uint64_t bytes = d / 8, line = bytesPerLine();
    auto *out = static_cast<uint8_t *>(target);
    for (uint64_t y = 0; y < height(); ++y)
        std::memcpy(out + y * bytes, plane + y * line + x * bytes, bytes);
}
