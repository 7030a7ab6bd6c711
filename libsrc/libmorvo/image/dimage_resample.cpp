// Resampling a whole image: the target-size rule shared with resize, then
// every channel plane through the plane resampler.
#include "dimage.h"

#include "dimage_elements_p.h"
#include "dnumeric.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

using namespace dimage_detail;

namespace {

// roundHalfUp(length / ratio) with the quotient in single precision, kept
// between 1 and INT_MAX: a requested side never yields an empty image, and a
// huge quotient never overflows the conversion.
int sideFromRatio(unsigned length, double ratio)
{
    const double quotient = double(length) / ratio;
    if (!(quotient < double(INT_MAX)))
        return INT_MAX;
    const int32_t side = roundHalfUp(static_cast<float>(quotient));
    return side < 1 ? 1 : side;
}

} // namespace

bool DImage::resampleTargetSize(unsigned W, unsigned H, int &w, int &h, bool keepAspect)
{
    // An empty image has no aspect ratio to follow and nothing to resample.
    if (w < 0 || h < 0 || (w == 0 && h == 0) || W == 0 || H == 0)
        return false;
    if (unsigned(w) == W && unsigned(h) == H)
        return false;
    // A side of 0 already follows the aspect ratio; a box needs both sides.
    if (keepAspect && w > 0 && h > 0) {
        if (double(W) / w >= double(H) / h)
            h = 0;
        else
            w = 0;
    }
    if (w == 0)
        w = sideFromRatio(W, double(H) / h);
    if (h == 0)
        h = sideFromRatio(H, double(W) / w);
    return true;
}

DImage DImage::resample(int width, int height, DResizeMethod method, bool keepAspect) const
{
    if (!bitmap)
        return DImage();
    const unsigned W = this->width(), H = this->height();
    int w = width, h = height;
    if (!resampleTargetSize(W, H, w, h, keepAspect))
        return *this;

    DImage result;
    if (!shapeLike(*this, unsigned(w), unsigned(h), result))
        return result;
    visitElementType(*this, [&]<typename E>(std::type_identity<E>) {
        const RasterPlanes *from = planes();
        // Channels that share a plane (a grey page shown as red, green and
        // blue) are resampled once and copied; the others all in one go.
        std::vector<const E *> sources;
        std::vector<E *> targets;
        std::vector<std::pair<unsigned, unsigned>> copies; // (channel, channel it repeats)
        for (unsigned c = 0; c < channelCount(*this); ++c) {
            const E *src = planeOf<const E>(*this, c);
            E *dst = planeOf<E>(result, c);
            if (!src || !dst)
                continue;
            const auto earlier = std::find(from->planes.begin(), from->planes.begin() + c, src);
            if (earlier != from->planes.begin() + c)
                copies.emplace_back(c, unsigned(earlier - from->planes.begin()));
            else {
                sources.push_back(src);
                targets.push_back(dst);
            }
        }
        resamplePlanes(targets.data(), uint32_t(w), uint32_t(h), uint32_t(w), sources.data(), W, H, W,
                       unsigned(sources.size()), method);
        for (const auto &[c, repeated] : copies)
            std::memcpy(planeOf<E>(result, c), planeOf<const E>(result, repeated), result.bytesPerPlane());
    });
    rescaleResolution(*result.info(), double(W) / w, double(H) / h);
    result.m_metadata = resizeMetadata(m_metadata, unsigned(w), unsigned(h), W, H);
    return result;
}
