// DImage::thumbnail: the notebook's thumbnail of a page, made from the
// displayed channels alone.
#include "dimage.h"

#include "dchannelluts.h"
#include "dimage_elements_p.h"
#include "dlevellut.h"
#include "dscratch.h"
#include "dtaggedcodecregistry.h"
#include "dthreadpool.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>
#include <vector>

using namespace dimage_detail;

namespace {

// The way every step before this routine made thumbnails; the reference it
// must equal, and the road for the depths it has no short way for.
DImage thumbnailByConversion(const DImage &page, const std::vector<int> &display, int side)
{
    DImage image = page.isPackedDepth() ? page.ensureTypedDepth().convertToDepth(8, DLutLinearDataRange, 0)
                                        : page.ensureDepth(8);
    if (image.isEmpty() || !image.remapChannels(display))
        return DImage();
    return image.resample(side, side, DResizeMethod::Bilinear, true);
}

// Smallest and largest sample of a plane, on the workers.
template <typename T>
std::pair<T, T> extremes(const T *plane, uint64_t count)
{
    std::mutex mutex;
    T lo = std::numeric_limits<T>::max(), hi = std::numeric_limits<T>::lowest();
    DThreadPool::shared().forRanges(count, size_t(1) << 20, [&](size_t begin, size_t end) {
        T l = std::numeric_limits<T>::max(), h = std::numeric_limits<T>::lowest();
        for (size_t i = begin; i < end; ++i) {
            l = std::min(l, plane[i]);
            h = std::max(h, plane[i]);
        }
        std::lock_guard lock(mutex);
        lo = std::min(lo, l);
        hi = std::max(hi, h);
    });
    return {lo, hi};
}

// One 16-bit plane into bytes through the table ensureDepth(8) makes for
// it: the data-range table depends only on the first and last occupied
// bins, which are the plane's extremes, so a histogram of those two
// samples gives the very same table.
template <typename T>
void narrowPlane(const T *plane, uint64_t count, RasterPixelType type, uint8_t *out)
{
    const auto [lo, hi] = extremes(plane, count);
    const T ends[2] = {lo, hi};
    DLevelHistogram in(0, 1);
    in.fromData(16, ends, 2, type);
    DLevelHistogram target(0, 1);
    target.init(8, RasterPixelUnsigned);
    const DLevelLut lut(in, target, DLutLinearDataRange);
    for (uint64_t first = 0; first < count; first += kLevelRunSamples)
        lut.apply(plane + first, out + first, static_cast<uint32_t>(std::min(kLevelRunSamples, count - first)));
}

bool namesChannel(int index, unsigned channels)
{
    return index >= 0 && unsigned(index) < channels;
}

} // namespace

DImage DImage::thumbnail(const std::vector<int> &display, int side) const
{
    const unsigned d = depth();
    const bool narrow16 = d == 16 && (pixelType() == RasterPixelUnsigned || pixelType() == RasterPixelSigned);
    if (isEmpty() || display.empty() || display.size() > kMaxRasterChannels || (d != 8 && !narrow16))
        return thumbnailByConversion(*this, display, side);
    const unsigned W = width(), H = height(), channels = channelCount(*this);
    const uint64_t count = pixelCount();

    // The page description the conversion and the remap leave.
    RasterInfo shown = *info();
    if (narrow16) {
        shown.depth = 8;
        shown.pixelType = RasterPixelUnsigned;
    }
    std::vector<std::string> descriptions(display.size());
    for (size_t i = 0; i < display.size(); ++i)
        if (namesChannel(display[i], channels))
            descriptions[i] = shown.channelDescription(unsigned(display[i]));
    while (!descriptions.empty() && descriptions.back().empty())
        descriptions.pop_back();
    shown.channels = unsigned(display.size());
    shown.channelDescriptions = std::move(descriptions);

    int w = side, h = side;
    const bool resized = resampleTargetSize(W, H, w, h, true);
    if (!resized) {
        w = int(W);
        h = int(H);
    }
    DImage result;
    if (result.create(unsigned(w), unsigned(h), shown.channels, 8) != 0)
        return DImage();
    *result.info() = shown;
    result.info()->width = unsigned(w);
    result.info()->height = unsigned(h);
    if (resized)
        rescaleResolution(*result.info(), double(W) / w, double(H) / h);

    // Each channel shown, once, in bytes: the page's own 8-bit plane or a
    // narrowed copy in scratch memory.
    std::vector<int> sourceOf(display.size(), -1); // index into sources, -1 for zeros
    std::vector<int> shownChannels;
    std::vector<DScratchBlock> narrowed;
    std::vector<const void *> sources;
    for (size_t i = 0; i < display.size(); ++i) {
        if (!namesChannel(display[i], channels))
            continue;
        const auto seen = std::find(shownChannels.begin(), shownChannels.end(), display[i]);
        if (seen != shownChannels.end()) {
            sourceOf[i] = int(seen - shownChannels.begin());
            continue;
        }
        sourceOf[i] = int(shownChannels.size());
        shownChannels.push_back(display[i]);
        const void *plane = channelPlane(unsigned(display[i]));
        if (!plane)
            return DImage();
        if (!narrow16) {
            sources.push_back(plane);
            continue;
        }
        DScratchBlock bytes(count);
        if (!bytes)
            return DImage();
        if (pixelType() == RasterPixelUnsigned)
            narrowPlane(static_cast<const uint16_t *>(plane), count, RasterPixelUnsigned, bytes.data<uint8_t>());
        else
            narrowPlane(static_cast<const int16_t *>(plane), count, RasterPixelSigned, bytes.data<uint8_t>());
        sources.push_back(bytes.data());
        narrowed.push_back(std::move(bytes));
    }

    // Every distinct channel resampled once, in one go; repeats copied.
    const RasterPixelType type = shown.pixelType;
    const bool ok = visitElementType(8, type, [&]<typename E>(std::type_identity<E>) {
        std::vector<const E *> from;
        std::vector<E *> to;
        for (size_t k = 0; k < sources.size(); ++k) {
            from.push_back(static_cast<const E *>(sources[k]));
            const size_t slot = size_t(std::find(sourceOf.begin(), sourceOf.end(), int(k)) - sourceOf.begin());
            to.push_back(planeOf<E>(result, unsigned(slot)));
        }
        if (resized)
            resamplePlanes(to.data(), uint32_t(w), uint32_t(h), uint32_t(w), from.data(), W, H, W,
                           unsigned(from.size()), DResizeMethod::Bilinear);
        else
            for (size_t k = 0; k < from.size(); ++k)
                std::memcpy(to[k], from[k], count);
    });
    if (!ok)
        return thumbnailByConversion(*this, display, side);
    for (size_t i = 0; i < display.size(); ++i) {
        if (sourceOf[i] < 0)
            continue;
        const size_t first = size_t(std::find(sourceOf.begin(), sourceOf.end(), sourceOf[i]) - sourceOf.begin());
        if (first != i)
            std::memcpy(result.channelPlane(unsigned(i)), result.channelPlane(unsigned(first)), result.bytesPerPlane());
    }
    return result;
}

int DImage::readForThumbnail(DTaggedCodecRegistry &registry, DImage &page, int side)
{
    if (!registry.isSessionFormat("JPEG") || side <= 0)
        return registry.readPage(page.planes(), 0);
    const unsigned box = 4 * unsigned(side);
    const int r = registry.readPreview(page.planes(), box, box);
    // The preview leaves the description the codec gave before reading,
    // which a JPEG file has only once its header has been read.
    if (r == 0)
        registry.setPageDescription(registry.pageDescription(0));
    return r;
}
