// The resize policy: large images shrunk strongly go through a pyramid
// level first, so the filter works on a pre-halved copy.
#include "dimage.h"

#include "dimage_elements_p.h"
#include "dimagepyramid.h"

#include <algorithm>

using namespace dimage_detail;

namespace {

constexpr unsigned kLargeSide = 4096;
constexpr double kPyramidRatio = 1.9;

double ratio(unsigned a, unsigned b)
{
    return double(std::max(a, b)) / double(std::min(a, b));
}

// A side above 4096 shrinks 1.9 times or more on some axis.
bool strongReductionOfLarge(unsigned W, unsigned H, int w, int h)
{
    const unsigned tw = unsigned(w), th = unsigned(h);
    if ((W <= kLargeSide && H <= kLargeSide) || (tw >= W && th >= H))
        return false;
    return std::max(ratio(W, tw), ratio(H, th)) >= kPyramidRatio;
}

} // namespace

DImage DImage::resize(int width, int height, DResizeMethod method, bool keepAspect) const
{
    const unsigned W = this->width(), H = this->height();
    int w = width, h = height;
    // resample also answers for no bitmap and for sizes that change nothing.
    if (!bitmap || !resampleTargetSize(W, H, w, h, keepAspect) || !strongReductionOfLarge(W, H, w, h))
        return resample(width, height, method, keepAspect);
    const unsigned tw = unsigned(w), th = unsigned(h);

    DImagePyramid pyramid;
    pyramid.createFrom(*this);
    const DImage &level = pyramid.imageAt(pyramid.smallestLevelCovering(tw, th));
    if (!level.channelPlane(0))
        return resample(width, height, method, keepAspect);
    // The level's aspect ratio is rounded by the halvings: asked again to
    // keep it, resample could pick a size other than the one computed here,
    // which the page description below would then misstate.
    DImage result = level.resample(w, h, method, false);
    if (result.width() != tw || result.height() != th)
        return result;
    const unsigned channels = result.samples();
    *result.info() = *info();
    result.info()->width = tw;
    result.info()->height = th;
    result.info()->channels = channels;
    rescaleResolution(*result.info(), double(W) / tw, double(H) / th);
    result.m_metadata = resizeMetadata(m_metadata, tw, th, W, H);
    return result;
}
