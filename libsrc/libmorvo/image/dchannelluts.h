// One histogram, or one lookup table, per channel of an image: element c
// belongs to channel c. Both are the vectors they derive from.
#pragma once

#include "codec_interface.h"
#include "dlevelhistogram.h"
#include "dlevellut.h"

#include <vector>

class DImage;
class DImageStack;

// Histograms and lookup tables take 32-bit sample counts; planes of more
// samples go in runs of this many (a multiple of 8, so packed runs start on
// a byte).
constexpr uint64_t kLevelRunSamples = uint64_t(1) << 31;

class DChannelHistograms : public std::vector<DLevelHistogram> {
public:
    DChannelHistograms() : DChannelHistograms(0, 0, RasterPixelUnsigned) {}
    // The description of a target depth: channels histograms with the bins
    // and type range of (depth, pixelType) and no counts.
    DChannelHistograms(int channels, int depth, RasterPixelType pixelType);
    // A mask that does not qualify leaves the set empty.
    DChannelHistograms(const DImage &image, const DImage *mask);

    // One histogram per channel of the image, of the image's depth and pixel
    // type. A mask qualifies when it is an 8-bit image of the same size with
    // one channel (serving every channel) or at least as many channels as the
    // image; a pixel counts where its mask byte is above 128. A mask that
    // does not qualify leaves the set unchanged.
    void fromImage(const DImage &image, const DImage *mask);

    // One histogram per channel over every image of a stack, of its first
    // image's channel count, depth and pixel type. A wide-integer or
    // floating-point range is gathered over the whole stack first, so every
    // image is binned alike. An image of another depth or pixel type than
    // the first is read as what it is and binned by value; a packed one is
    // left out, as is an image whose mask does not fit it.
    explicit DChannelHistograms(const DImageStack &stack);
    void fromStack(const DImageStack &stack);
    // One mask image for every image of the stack (null for none).
    void fromStack(const DImageStack &stack, const DImage *maskImage);
    // Image i of the mask stack masks image i of the stack. The mask stack
    // needs an 8-bit first image, enough channels when it has more than one,
    // and at least as many images as the stack; otherwise the set is left
    // unchanged.
    void fromStack(const DImageStack &stack, const DImageStack *maskStack);

    // Whether mask may select the pixels of `channels` channels of `image`.
    static bool maskQualifies(const DImage &image, const DImage &mask, unsigned channels);
};

class DChannelLuts : public std::vector<DLevelLut> {
public:
    DChannelLuts() = default;
    DChannelLuts(const DChannelHistograms &in, const DChannelHistograms &out, int method);

    // One table per channel; sets of different sizes leave the tables as
    // they are. Without a method each table keeps its own generator.
    void init(const DChannelHistograms &in, const DChannelHistograms &out);
    void init(const DChannelHistograms &in, const DChannelHistograms &out, int method);
    void init(const DChannelHistograms &in, const DChannelHistograms &out, DLutGenerator generator);

private:
    template <typename Init>
    void initEach(const DChannelHistograms &in, const DChannelHistograms &out, Init initOne);
};
