/*
 * Builds per-channel level histograms from an image, optionally limited by an 8-bit mask image,
 * and turns pairs of such histogram sets into per-channel level lookup tables. DChannelHistograms
 * and DChannelLuts behave as sequences with one element per channel, and each LUT is made from the
 * input and output histograms at the same index. Planes too long for a 32-bit sample count are
 * histogrammed in runs, with a full range pass finished before any binning starts.
 */
#include "dchannelluts.h"

#include "dimage.h"

#include <algorithm>

namespace {

// The same steps as DLevelHistogram::fromData, for a plane of any length.
void histogramOfPlane(DLevelHistogram &h, unsigned depth, const void *plane, uint64_t count, unsigned pixelType,
                      const uint8_t *mask)
{
    // Planes with at most UINT32_MAX samples take the single call.
    if (count <= UINT32_MAX) {
        h.fromData(depth, plane, static_cast<uint32_t>(count), pixelType, mask);
        return;
    }
    h.init(depth, pixelType);
    h.clearBins();
    // Calls a step on the samples starting at sample `first`, at most kLevelRunSamples of them,
    // together with the matching slice of the mask, which has one byte per sample.
    auto run = [&](uint64_t first, auto step) {
        const auto *samples = static_cast<const uint8_t *>(plane) + first * depth / 8;
        const auto n = static_cast<uint32_t>(std::min(kLevelRunSamples, count - first));
        step(samples, n, mask ? mask + first : nullptr);
    };
    // Range first over every run (a no-op for types binned over their range).
    for (uint64_t first = 0; first < count; first += kLevelRunSamples)
        run(first, [&](const void *s, uint32_t n, const uint8_t *m) {
            // The first run sets the range and later runs widen it, so the binning loop below sees
            // the range of the whole plane.
            if (first == 0)
                h.computeDataRange(s, n, m);
            else
                h.updateDataRange(s, n, m);
        });
    for (uint64_t first = 0; first < count; first += kLevelRunSamples)
        run(first, [&](const void *s, uint32_t n, const uint8_t *m) { h.addData(s, n, m); });
}

bool hasPlanes(const DImage &image)
{
    // An image with no samples, or with no first plane, counts as having no data.
    return image.samples() > 0 && image.channelPlane(0) != nullptr;
}

} // namespace

DChannelHistograms::DChannelHistograms(int channels, int depth, RasterPixelType pixelType)
{
    // A count of 0 or below leaves the container empty.
    if (channels <= 0)
        return;
    // Placeholder histograms fill every slot; with a depth above 0 each is then set up for that
    // depth and pixel type, so data can be added without fromImage.
    resize(static_cast<size_t>(channels), DLevelHistogram(0, 1));
    if (depth > 0)
        for (DLevelHistogram &h : *this)
            h.init(static_cast<unsigned>(depth), pixelType);
}

DChannelHistograms::DChannelHistograms(const DImage &image, const DImage *mask)
{
    fromImage(image, mask);
}

// The mask must have 8-bit planes, the same width and height as the image, and either one sample
// or at least as many as the image.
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
    // A mask that does not qualify leaves the container as it was, which for the constructor is
    // empty.
    if (mask && !maskQualifies(image, *mask, channels))
        return;
    // An image without planes gives zero channels and so an empty container.
    resize(channels, DLevelHistogram(0, 1));
    for (unsigned c = 0; c < channels; ++c)
        histogramOfPlane((*this)[c], image.depth(), image.channelPlane(c), image.pixelCount(), image.pixelType(),
                         mask ? static_cast<const uint8_t *>(mask->channelPlane(c)) : nullptr);
}

DChannelLuts::DChannelLuts(const DChannelHistograms &in, const DChannelHistograms &out, int method)
{
    init(in, out, method);
}

template <typename Init>
void DChannelLuts::initEach(const DChannelHistograms &in, const DChannelHistograms &out, Init initOne)
{
    // Mismatched channel counts leave the LUTs unchanged.
    if (in.size() != out.size())
        return;
    resize(in.size());
    for (size_t c = 0; c < in.size(); ++c)
        initOne((*this)[c], in[c], out[c]);
}

// The three init overloads differ only in which DLevelLut::init builds each table.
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
