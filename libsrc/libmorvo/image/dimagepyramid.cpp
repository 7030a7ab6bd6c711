/*
 * Builds and queries a resolution pyramid held in the stack's image list. createFrom puts the
 * source at level 0 and appends halved copies until the smaller side is at most minLevelWidth,
 * keeping the stack busy meanwhile. Both level queries scan from the small end and answer 0 while
 * busy.
 */
#include "dimagepyramid.h"

#include <algorithm>

namespace {

// ceil(log2(m)) in whole numbers: no rounding surprises at powers of two.
int halvingSteps(unsigned m)
{
    int steps = 0;
    // Counts doublings until reach is at least m: 1000 gives 10, since 512 < 1000 <= 1024, while 0
    // and 1 give 0.
    for (uint64_t reach = 1; reach < m; reach *= 2)
        ++steps;
    return steps;
}

} // namespace

DImagePyramid::DImagePyramid()
{
    init();
}

DImagePyramid::~DImagePyramid()
{
    clear();
}

void DImagePyramid::init()
{
    DImageStack::init();
    minLevelWidth = 50;
    minLevelHeight = 50;
}

void DImagePyramid::createFrom(const DImage &image)
{
    BusyScope busy(*this);
    m_images.clear();
    m_position = 0;
    // Nothing to halve, and no number of steps to announce.
    if (image.isEmpty() || !image.channelPlane(0))
        return;
    m_images.push_back(image);
    // The total counts halvings down to one pixel, so building usually ends before reaching it.
    const int total = halvingSteps(std::min(image.width(), image.height()));
    for (int i = 0;; ++i) {
        const DImage &level = m_images.back();
        if (std::min(level.width(), level.height()) <= minLevelWidth)
            break;
        reportProgress(i + 1, total, DString::fromFormat("Constructing pyramid, level %d", i + 1).c_str());
        DImage next = level.downsample2x();
        // Out of memory: the levels so far stay, none of them empty.
        if (next.isEmpty() || !next.channelPlane(0))
            break;
        m_images.push_back(next);
    }
}

bool DImagePyramid::fromFile(const std::string &fileName, unsigned page)
{
    m_position = 0;
    clear();
    DImage image;
    if (!image.fromFile(fileName, page))
        return false;
    createFrom(image);
    return true;
}

int DImagePyramid::smallestLevelCovering(unsigned w, unsigned h) const
{
    if (m_busy)
        return 0;
    for (int k = count() - 1; k >= 1; --k) {
        const DImage &level = m_images[static_cast<size_t>(k)];
        // For levels 800, 400, 200 and 100 wide with w 150, level 3 falls short and level 2 is
        // returned.
        if (level.width() >= w || level.height() >= h)
            return k;
    }
    return 0;
}

int DImagePyramid::largestLevelWithin(unsigned w, unsigned h) const
{
    if (m_busy || count() < 2)
        return 0;
    for (int k = count() - 2; k >= 0; --k) {
        const DImage &level = m_images[static_cast<size_t>(k)];
        if (level.width() > w || level.height() > h)
            return k + 1;
    }
    return 0;
}
