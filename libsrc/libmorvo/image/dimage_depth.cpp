// DImage: unpacking packed depths, depth conversion through per-channel
// lookup tables, and interleaved scan lines.
#include "dimage.h"

#include "dchannelluts.h"
#include "dpackedsamples.h"

#include <algorithm>

namespace {

// 1 and 4-bit samples widen to bytes, 12-bit ones to 16-bit words.
void unpackLine(unsigned depth, const uint8_t *src, void *dst, unsigned width)
{
    // packedSample takes sample x out of a packed line; 12-bit values go into 16-bit words, 1 and
    // 4-bit values into bytes.
    if (depth == 12) {
        auto *words = static_cast<uint16_t *>(dst);
        for (unsigned x = 0; x < width; ++x)
            words[x] = static_cast<uint16_t>(packedSample(src, x, depth));
        return;
    }
    auto *bytes = static_cast<uint8_t *>(dst);
    for (unsigned x = 0; x < width; ++x)
        bytes[x] = static_cast<uint8_t>(packedSample(src, x, depth));
}

// A plane of any length through one table, in runs it can count.
void applyToPlane(const DLevelLut &lut, const void *source, void *target, uint64_t count)
{
    // first * bytes finds where each run starts; for example, the second run of a 16-bit plane
    // starts 2^32 bytes in.
    const uint64_t inBytes = lut.input.depth / 8;
    const uint64_t outBytes = lut.output.depth / 8;
    // apply takes a 32-bit count, so a plane of 5,000,000,000 samples is processed as 2^31, 2^31
    // and 705,032,704 samples.
    for (uint64_t first = 0; first < count; first += kLevelRunSamples)
        lut.apply(static_cast<const uint8_t *>(source) + first * inBytes,
                  static_cast<uint8_t *>(target) + first * outBytes,
                  static_cast<uint32_t>(std::min(kLevelRunSamples, count - first)));
}

bool supportedDepth(int depth)
{
    return depth >= 1 && depth <= 64;
}

} // namespace

DImage DImage::ensureTypedDepth() const
{
    const unsigned d = depth();
    // Only 1, 4 and 12 bits are unpacked; any other depth returns a shared copy that keeps the
    // tags.
    if (d != 1 && d != 4 && d != 12)
        return *this;
    if (isEmpty())
        return DImage();
    DImage result;
    const unsigned typed = d == 12 ? 16 : 8;
    // If allocation fails, the result is returned with no planes.
    if (result.create(width(), height(), samples(), typed) != 0)
        return result;
    *result.info() = *info();
    // The page description was copied whole, including the colour table and pixel type, so only
    // its depth is replaced.
    result.info()->depth = typed;
    // The line strides differ: a 10-pixel line is 2 bytes at 1 bit and 10 bytes after unpacking.
    const uint64_t inLine = bytesPerLine();
    const uint64_t outLine = result.bytesPerLine();
    for (unsigned c = 0; c < samples(); ++c) {
        const auto *src = static_cast<const uint8_t *>(channelPlane(c));
        auto *dst = static_cast<uint8_t *>(result.channelPlane(c));
        if (!src || !dst)
            continue;
        // Each line is unpacked on its own because every packed line starts on a byte.
        for (unsigned y = 0; y < height(); ++y)
            unpackLine(d, src + y * inLine, dst + y * outLine, width());
    }
    return result;
}

DImage DImage::convertToDepth(int newDepth, int lutMethod, int newPixelType) const
{
    // Depths no sample type has would only make absurd allocations.
    if (isEmpty() || !supportedDepth(newDepth))
        return DImage();
    RasterPixelType type = newPixelType != 0 ? static_cast<RasterPixelType>(newPixelType) : pixelType();
    // Floating point exists at 32 and 64 bits only; kept at another depth it
    // would select no output type and leave every sample 0.
    if (newPixelType == 0 && type == RasterPixelFloat && newDepth != 32 && newDepth != 64)
        type = RasterPixelUnsigned;
    DImage result;
    if (result.create(width(), height(), samples(), static_cast<unsigned>(newDepth)) != 0)
        return result;
    *result.info() = *info();
    result.info()->depth = static_cast<unsigned>(newDepth);
    result.info()->pixelType = type;
    // The input histograms count the whole image with no mask; the output ones only describe the
    // target depth and type. Each table maps one onto the other by lutMethod.
    const DChannelHistograms in(*this, nullptr);
    const DChannelHistograms out(static_cast<int>(samples()), newDepth, type);
    const DChannelLuts luts(in, out, lutMethod);
    // If no tables were made, the result keeps its zero-filled planes.
    for (unsigned c = 0; c < samples() && c < luts.size(); ++c)
        applyToPlane(luts[c], channelPlane(c), result.channelPlane(c), pixelCount());
    return result;
}

DImage DImage::ensureDepth(int newDepth) const
{
    // A matching depth returns a shared copy even when the pixel type differs.
    if (static_cast<int>(depth()) == newDepth)
        return *this;
    // The result is always unsigned, whatever the source type.
    return convertToDepth(newDepth, DLutLinearDataRange, RasterPixelUnsigned);
}

DImage DImage::applyLuts(const DChannelLuts &luts) const
{
    // Fewer tables than channels returns a shared copy, not an empty image.
    if (luts.size() < samples())
        return *this;
    if (isEmpty())
        return DImage();
    // Table 0's output sets the depth and type of the whole result.
    const DLevelHistogram &target = luts[0].output;
    if (!supportedDepth(static_cast<int>(target.depth)))
        return DImage();
    DImage result;
    if (result.create(width(), height(), samples(), target.depth) != 0)
        return result;
    *result.info() = *info();
    result.info()->depth = target.depth;
    result.info()->pixelType = static_cast<RasterPixelType>(target.pixelType);
    for (unsigned c = 0; c < samples(); ++c) {
        const DLevelLut &lut = luts[c];
        // A table that reads other samples, or writes other ones than the
        // result holds, would run past one of the planes.
        if (lut.input.depth != depth() || lut.output.depth != target.depth ||
            lut.output.pixelType != target.pixelType)
            continue;
        // A skipped channel keeps the zeros from create.
        applyToPlane(lut, channelPlane(c), result.channelPlane(c), pixelCount());
    }
    return result;
}

const unsigned char *DImage::rgbScanline(unsigned row)
{
    if (depth() != 8 || row >= height())
        return nullptr;
    // Three bytes per pixel; sizes above UINT32_MAX are refused because allocate takes an unsigned
    // count.
    const uint64_t bytes = uint64_t(width()) * 3;
    if (bytes == 0 || bytes > UINT32_MAX || !m_workBuffer.allocate(static_cast<unsigned>(bytes)))
        return nullptr;
    // Zero-filling matters for images with one or two channels: the colour slots they lack stay 0.
    m_workBuffer.fill(0);
    unsigned char *out = m_workBuffer.elements();
    const unsigned channels = std::min(samples(), 3u);
    for (unsigned c = 0; c < channels; ++c) {
        const auto *plane = static_cast<const uint8_t *>(channelPlane(c));
        if (!plane)
            continue;
        const uint8_t *line = plane + row * bytesPerLine();
        for (unsigned x = 0; x < width(); ++x)
            out[3 * uint64_t(x) + c] = line[x];
    }
    return out;
}
