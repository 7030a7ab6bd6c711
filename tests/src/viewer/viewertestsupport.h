// Synthetic pages for the viewer tests and a manager showing one.
#pragma once

#include "wvimagemanager.h"

#include <algorithm>
#include <climits>
#include <cstring>

Q_DECLARE_METATYPE(DImage)

namespace viewertest {

// A page whose samples follow f(x, y, channel), stored as T.
template <typename T, typename F>
DImage makeImage(unsigned w, unsigned h, unsigned channels, RasterPixelType type, F f)
{
    DImage image;
    image.create(w, h, channels, sizeof(T) * 8);
    image.info()->pixelType = type;
    for (unsigned c = 0; c < channels; ++c) {
        T *plane = static_cast<T *>(image.channelPlane(c));
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                plane[size_t(y) * w + x] = static_cast<T>(f(x, y, c));
    }
    return image;
}

// Shows the image as a loaded page would be shown: pyramid, histograms, tables.
inline void show(WVImageManager &manager, const DImage &image)
{
    manager.pyramid.createFrom(image);
    manager.zoomLevel = 0;
    const int grey[7] = {0, 0, 0, -1, -1, -1, -1};
    const int colour[7] = {0, 1, 2, -1, -1, -1, -1};
    std::copy_n(image.samples() == 1 ? grey : colour, 7, manager.channelMap);
    manager.computeHistograms(0, 0, UINT_MAX, UINT_MAX, 0);
    manager.updateLuts();
}

} // namespace viewertest
