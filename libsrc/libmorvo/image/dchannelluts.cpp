#include "dchannelluts.h"

#include "dimage.h"
#include "dimage_elements_p.h"
#include "dimagestack.h"

#include <algorithm>

namespace {

// step(samples, n, mask) over a plane of any length, in runs the
// histograms can count; first says whether the run is the plane's first.
template <typename Step>
void forEachRun(unsigned depth, const void *plane, uint64_t count, const uint8_t *mask, Step step)
{
    for (uint64_t first = 0; first < count; first += kLevelRunSamples)
        step(static_cast<const uint8_t *>(plane) + first * depth / 8,
             static_cast<uint32_t>(std::min(kLevelRunSamples, count - first)), mask ? mask + first : nullptr,
             first == 0);
}

// The same steps as DLevelHistogram::fromData, for a plane of any length.
void histogramOfPlane(DLevelHistogram &h, unsigned depth, const void *plane, uint64_t count, unsigned pixelType,
                      const uint8_t *mask)
{
    if (count <= UINT32_MAX) {
        h.fromData(depth, plane, static_cast<uint32_t>(count), pixelType, mask);
        return;
    }
    h.init(depth, pixelType);
    h.clearBins();
    // Range first over every run (a no-op for types binned over their range).
    forEachRun(depth, plane, count, mask, [&](const void *s, uint32_t n, const uint8_t *m, bool first) {
        if (first)
            h.computeDataRange(s, n, m);
        else
            h.updateDataRange(s, n, m);
    });
    forEachRun(depth, plane, count, mask,
               [&](const void *s, uint32_t n, const uint8_t *m, bool) { h.addData(s, n, m); });
}

bool hasPlanes(const DImage &image)
{
    return image.samples() > 0 && image.channelPlane(0) != nullptr;
}

} // namespace

DChannelHistograms::DChannelHistograms(int channels, int depth, RasterPixelType pixelType)
{
    if (channels <= 0)
        return;
    resize(static_cast<size_t>(channels), DLevelHistogram(0, 1));
    if (depth > 0)
        for (DLevelHistogram &h : *this)
            h.init(static_cast<unsigned>(depth), pixelType);
}

DChannelHistograms::DChannelHistograms(const DImage &image, const DImage *mask)
{
    fromImage(image, mask);
}

bool DChannelHistograms::maskQualifies(const DImage &image, const DImage &mask, unsigned channels)
{
    // A mask of another size would be read out of step with the data, and
    // past its end when smaller.
    return hasPlanes(mask) && mask.depth() == 8 && (mask.samples() == 1 || mask.samples() >= channels) &&
           mask.width() == image.width() && mask.height() == image.height();
}

void DChannelHistograms::fromImage(const DImage &image, const DImage *mask)
{
    const unsigned channels = hasPlanes(image) ? image.samples() : 0;
    if (mask && !maskQualifies(image, *mask, channels))
        return;
    resize(channels, DLevelHistogram(0, 1));
    for (unsigned c = 0; c < channels; ++c)
        histogramOfPlane((*this)[c], image.depth(), image.channelPlane(c), image.pixelCount(), image.pixelType(),
                         mask ? static_cast<const uint8_t *>(mask->channelPlane(c)) : nullptr);
}

namespace {

// One image of a stack to count, with its mask image (or none).
struct StackSource {
    const DImage *image;
    const DImage *mask;
};

// f(value) for every sample of channel c the mask selects, read as the
// image's own element type.
template <typename F>
void forEachSelected(const DImage &image, unsigned c, const uint8_t *mask, F f)
{
    dimage_detail::visitElementType(image, [&]<typename E>(std::type_identity<E>) {
        const E *plane = dimage_detail::planeOf<const E>(image, c);
        const uint64_t n = plane ? image.pixelCount() : 0;
        for (uint64_t i = 0; i < n; ++i)
            if (!mask || mask[i] > 128)
                f(static_cast<double>(plane[i]));
    });
}

// Both passes over one channel of every source. Images of the histogram's
// own type go through its typed loops; others are read at their own depth
// and binned by value, never read as the histogram's type.
void countChannel(DLevelHistogram &h, unsigned c, const std::vector<StackSource> &sources)
{
    const bool binnable = dimage_detail::visitElementType(h.depth, static_cast<RasterPixelType>(h.pixelType),
                                                          [](auto) {});
    auto sameType = [&h](const DImage &image) {
        return image.depth() == h.depth && unsigned(image.pixelType()) == h.pixelType;
    };
    auto planes = [c](const StackSource &s) {
        return std::pair{dimage_detail::planeOf<const void>(*s.image, c),
                         s.mask ? static_cast<const uint8_t *>(s.mask->channelPlane(c)) : nullptr};
    };
    for (const StackSource &s : sources) {
        const auto [plane, mask] = planes(s);
        if (!plane)
            continue;
        if (sameType(*s.image)) {
            forEachRun(h.depth, plane, s.image->pixelCount(), mask,
                       [&](const void *p, uint32_t n, const uint8_t *m, bool) { h.updateDataRange(p, n, m); });
        } else if (binnable) {
            double lo = 0, hi = 0;
            bool any = false;
            forEachSelected(*s.image, c, mask, [&](double v) {
                lo = any ? std::min(lo, v) : v;
                hi = any ? std::max(hi, v) : v;
                any = true;
            });
            if (any)
                h.includeRange(lo, hi);
        }
    }
    for (const StackSource &s : sources) {
        const auto [plane, mask] = planes(s);
        if (!plane)
            continue;
        if (sameType(*s.image))
            forEachRun(h.depth, plane, s.image->pixelCount(), mask,
                       [&](const void *p, uint32_t n, const uint8_t *m, bool) { h.addData(p, n, m); });
        else if (binnable)
            forEachSelected(*s.image, c, mask, [&h](double v) { h.addToBin(h.binOf(v), 1); });
    }
}

// maskOf(i): the mask image of stack image i, or null for none. An image
// whose mask does not fit it (another size, too few channels) is left out
// rather than read beyond the mask.
template <typename MaskOf>
void histogramsOfStack(DChannelHistograms &set, const DImageStack &stack, MaskOf maskOf)
{
    const unsigned channels = stack.samples();
    set.assign(channels, DLevelHistogram(0, 1));
    std::vector<StackSource> sources;
    for (int i = 0; i < stack.count(); ++i) {
        const DImage &image = stack.imageAt(i);
        const DImage *mask = maskOf(i);
        if (!hasPlanes(image) || (mask && !DChannelHistograms::maskQualifies(image, *mask, channels)))
            continue;
        sources.push_back({&image, mask});
    }
    for (unsigned c = 0; c < channels; ++c) {
        set[c].init(stack.depth(), static_cast<unsigned>(stack.pixelType()));
        countChannel(set[c], c, sources);
    }
}

} // namespace

DChannelHistograms::DChannelHistograms(const DImageStack &stack)
{
    fromStack(stack);
}

void DChannelHistograms::fromStack(const DImageStack &stack)
{
    histogramsOfStack(*this, stack, [](int) -> const DImage * { return nullptr; });
}

void DChannelHistograms::fromStack(const DImageStack &stack, const DImage *maskImage)
{
    if (maskImage && !(hasPlanes(*maskImage) && maskImage->depth() == 8 &&
                       (maskImage->samples() == 1 || maskImage->samples() >= stack.samples())))
        return;
    histogramsOfStack(*this, stack, [maskImage](int) { return maskImage; });
}

void DChannelHistograms::fromStack(const DImageStack &stack, const DImageStack *maskStack)
{
    if (maskStack && (maskStack->depth() != 8 || (maskStack->samples() > 1 && maskStack->samples() < stack.samples()) ||
                      maskStack->count() < stack.count()))
        return;
    histogramsOfStack(*this, stack, [maskStack](int i) { return maskStack ? &maskStack->imageAt(i) : nullptr; });
}

DChannelLuts::DChannelLuts(const DChannelHistograms &in, const DChannelHistograms &out, int method)
{
    init(in, out, method);
}

template <typename Init>
void DChannelLuts::initEach(const DChannelHistograms &in, const DChannelHistograms &out, Init initOne)
{
    if (in.size() != out.size())
        return;
    resize(in.size());
    for (size_t c = 0; c < in.size(); ++c)
        initOne((*this)[c], in[c], out[c]);
}

void DChannelLuts::init(const DChannelHistograms &in, const DChannelHistograms &out)
{
    initEach(in, out, [](DLevelLut &lut, const DLevelHistogram &i, const DLevelHistogram &o) { lut.init(i, o); });
}

void DChannelLuts::init(const DChannelHistograms &in, const DChannelHistograms &out, int method)
{
    initEach(in, out, [method](DLevelLut &lut, const DLevelHistogram &i, const DLevelHistogram &o) {
        lut.init(i, o, method);
    });
}

void DChannelLuts::init(const DChannelHistograms &in, const DChannelHistograms &out, DLutGenerator generator)
{
    initEach(in, out, [generator](DLevelLut &lut, const DLevelHistogram &i, const DLevelHistogram &o) {
        lut.init(i, o, generator);
    });
}
