// Channel remapping, regions, right-angle rotations, halving and deep copies.
#include "dimage.h"

#include "codec_support.h"
#include "dpackedsamples.h"
#include "dthreadpool.h"
#include "dimage_elements_p.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

using namespace dimage_detail;

namespace {

// Keys of the metadata tags that hold each axis's pixel size; rotate swaps them on quarter turns
// and resizeMetadata scales them.
const char *const kResolutionX = "pixel_resolution_x";
const char *const kResolutionY = "pixel_resolution_y";

// The tag naming channel c in the metadata, for example channel_2_name for c = 2.
DString channelNameKey(unsigned c)
{
    return DString::fromFormat("channel_%u_name", c);
}

// An index is a real source channel only when it falls in [0, channels); negative or too-large
// entries in a channel list stand for blank channels.
bool namesChannel(int index, unsigned channels)
{
    return index >= 0 && static_cast<unsigned>(index) < channels;
}

// Quarter and half turns, clockwise with y growing downward.
template <typename E>
void rotatePlane(const E *src, E *dst, unsigned W, unsigned H, int turns)
{
    // Row and column products are formed in 64 bits so that W * H beyond the unsigned range still
    // indexes correctly. Example of one quarter turn with W = 3 and H = 2: source (0, 0) lands at
    // dst[0 * 2 + 1], column 1 of row 0 in the 2-wide result.
    for (uint64_t y = 0; y < H; ++y) {
        const E *line = src + y * W;
        switch (turns) {
        case 1: // result (H - 1 - y, x), the result being H wide
            for (uint64_t x = 0; x < W; ++x)
                dst[x * H + (H - 1 - y)] = line[x];
            break;
        case 2:
            // A half turn keeps the width: source row y, reversed, becomes result row H - 1 - y.
            std::reverse_copy(line, line + W, dst + (H - 1 - y) * W);
            break;
        case 3: // result (y, W - 1 - x)
            for (uint64_t x = 0; x < W; ++x)
                dst[(W - 1 - x) * H + y] = line[x];
            break;
        default:
            break;
        }
    }
}

// The mean of a 2 x 2 block: integers truncated toward zero (down for
// unsigned) from a sum that cannot overflow, floats in double precision.
// Doubles are quartered before they are added: scaling by 0.25 is exact, so
// the result is the same except that samples near the largest double no
// longer sum to infinity.
template <typename E>
E blockMean(E a, E b, E c, E d)
{
    if constexpr (std::is_same_v<E, double>) {
        return a * 0.25 + b * 0.25 + c * 0.25 + d * 0.25;
    } else if constexpr (std::is_floating_point_v<E>) {
        return static_cast<E>((double(a) + double(b) + double(c) + double(d)) * 0.25);
    } else {
        using Sum = std::conditional_t<std::is_signed_v<E>, int64_t, uint64_t>;
        // Example: uint8_t samples 255, 255, 255 and 254 sum to 1019, giving 254; int8_t samples
        // -1, -1, -1 and 0 sum to -3, and -3 / 4 gives 0.
        return static_cast<E>((Sum(a) + Sum(b) + Sum(c) + Sum(d)) / 4);
    }
}

// src is W wide and dst is w = W / 2 wide with h rows. Output row j reads source rows 2j and 2j +
// 1, so an odd last source row or column is never read.
template <typename E>
void halvePlane(const E *src, E *dst, unsigned W, unsigned w, unsigned h)
{
    // Rows are independent: bands of them go to the workers.
    const size_t rowsPerBand = std::max<size_t>(1, (size_t(1) << 16) / std::max(1u, w));
    DThreadPool::shared().forRanges(h, rowsPerBand, [&](size_t first, size_t end) {
        for (uint64_t j = first; j < end; ++j) {
            const E *upper = src + 2 * j * W;
            const E *lower = upper + W;
            E *out = dst + j * w;
            for (uint64_t i = 0; i < w; ++i)
                out[i] = blockMean(upper[2 * i], upper[2 * i + 1], lower[2 * i], lower[2 * i + 1]);
        }
    });
}

// 1, 2 or 3 clockwise quarter turns for angles that are whole quarter turns
// other than full ones; 0 otherwise.
int quarterTurns(double angle)
{
    // A result of 0 tells rotate to return the image unchanged, which also covers infinities and
    // NaN.
    if (!std::isfinite(angle))
        return 0;
    const double turns = angle / 90.0;
    if (turns != std::trunc(turns))
        return 0;
    // Example: -90 gives -1 turns, fmod leaves -1 and adding 4 gives 3; 450 gives 1; 360 and 0
    // give 0.
    const double wrapped = std::fmod(turns, 4.0);
    return static_cast<int>(wrapped < 0 ? wrapped + 4.0 : wrapped);
}

} // namespace

// New channel i takes old plane list[i]. Every invalid index shares one blank plane. An empty list
// leaves no channels and frees every plane.
bool DImage::remapChannels(const std::vector<int> &list)
{
    if (!bitmap || list.size() > kMaxRasterChannels)
        return false;
    RasterPlanes &p = bitmap->planes;
    const unsigned oldCount = channelCount(*this);
    const size_t n = list.size();
    // The blank plane is allocated before anything changes, so a failed allocation returns false
    // with the image as it was.
    const bool needsBlank = std::any_of(list.begin(), list.end(),
                                        [&](int index) { return !namesChannel(index, oldCount); });
    void *blank = nullptr;
    if (needsBlank) {
        blank = allocPlaneBlock(bytesPerPlane());
        if (!blank)
            return false;
    }

    // All old names are read before any are written, because a list such as {1, 0} overwrites a
    // key that a later entry still reads.
    if (!m_metadata.empty()) {
        std::vector<DString> oldNames(oldCount);
        for (unsigned c = 0; c < oldCount; ++c)
            oldNames[c] = m_metadata.getTag(channelNameKey(c));
        for (size_t i = 0; i < n; ++i)
            m_metadata.setTag(channelNameKey(static_cast<unsigned>(i)),
                              namesChannel(list[i], oldCount) ? oldNames[list[i]] : DString("empty"));
    }

    // The page description's own channel names follow their planes.
    std::vector<std::string> descriptions(n);
    for (size_t i = 0; i < n; ++i)
        if (namesChannel(list[i], oldCount))
            descriptions[i] = p.info.channelDescription(static_cast<unsigned>(list[i]));
    while (!descriptions.empty() && descriptions.back().empty())
        descriptions.pop_back();

    // Slots at n and beyond stay null.
    std::array<void *, kMaxRasterChannels> fresh{};
    for (size_t i = 0; i < n; ++i)
        fresh[i] = namesChannel(list[i], oldCount) ? p.planes[list[i]] : blank;
    const auto freshEnd = fresh.begin() + static_cast<std::ptrdiff_t>(n);
    // Old planes that no new slot uses are freed. A plane held by several old slots is freed only
    // at the first of them.
    for (unsigned c = 0; c < kMaxRasterChannels; ++c) {
        void *old = p.planes[c];
        if (!old || std::find(fresh.begin(), freshEnd, old) != freshEnd)
            continue;
        if (std::find(p.planes.begin(), p.planes.begin() + c, old) == p.planes.begin() + c)
            freePlaneBlock(old); // each distinct plane once
    }
    p.planes = fresh;
    p.info.channels = static_cast<unsigned>(n);
    p.info.channelDescriptions = std::move(descriptions);
    return true;
}

// The image keeps only that channel; an invalid index leaves one blank channel.
bool DImage::extractChannel(int channel)
{
    return remapChannels({channel});
}

// The full rectangle returns the image itself. An origin past the edge resets to 0, and w and h
// are clipped to what is left: W = 100, x = 90 and w = 50 give w = 10.
DImage DImage::roi(unsigned x, unsigned y, unsigned w, unsigned h) const
{
    if (!bitmap)
        return DImage();
    const unsigned W = width(), H = height();
    if (x == 0 && y == 0 && w == W && h == H)
        return *this;
    if (x >= W)
        x = 0;
    if (y >= H)
        y = 0;
    // Compared with what is left rather than x + w, which could wrap.
    w = std::min(w, W - x);
    h = std::min(h, H - y);

    DImage result;
    // On failure the empty result is returned.
    if (!shapeLike(*this, w, h, result))
        return result;
    const unsigned d = depth();
    const uint64_t sourceLine = bytesPerLine(), resultLine = result.bytesPerLine();
    for (unsigned c = 0; c < channelCount(*this); ++c) {
        const auto *src = planeOf<const uint8_t>(*this, c);
        auto *dst = planeOf<uint8_t>(result, c);
        if (!src || !dst)
            continue;
        for (uint64_t r = 0; r < h; ++r) {
            const uint8_t *from = src + (y + r) * sourceLine;
            uint8_t *to = dst + r * resultLine;
            // Whole-byte samples start at byte x * d / 8, and each copy is one result line long.
            if (d % 8 == 0) {
                std::memcpy(to, from + uint64_t(x) * (d / 8), resultLine);
            } else {
                // Packed samples are cut bit by bit; whole bytes per sample
                // would run past the result's shorter lines.
                copyPackedSamples(to, 0, from, x, 1, w, d);
            }
        }
    }
    return result;
}

// Angles that are not whole quarter turns return the image unchanged.
DImage DImage::rotate(double angle) const
{
    if (!bitmap)
        return DImage();
    const int turns = quarterTurns(angle);
    if (turns == 0)
        return *this;
    // Quarter turns swap the result's width and height.
    const bool quarter = turns != 2;
    const unsigned W = width(), H = height();
    DImage result;
    if (!shapeLike(*this, quarter ? H : W, quarter ? W : H, result))
        return result;
    // Samples are only moved, never computed, so their width decides the element type.
    visitElementWidth(depth(), [&]<typename E>(std::type_identity<E>) {
        for (unsigned c = 0; c < channelCount(*this); ++c) {
            const E *src = planeOf<const E>(*this, c);
            E *dst = planeOf<E>(result, c);
            if (src && dst)
                rotatePlane(src, dst, W, H, turns);
        }
    });

    result.m_metadata = m_metadata;
    // After a quarter turn the horizontal pixel size becomes the vertical one, in both the page
    // description and the tags. The tags swap only when both are present.
    if (quarter) {
        std::swap(result.info()->xRes, result.info()->yRes);
        DMetadataMap &tags = result.m_metadata;
        if (tags.hasKey(kResolutionX) && tags.hasKey(kResolutionY)) {
            const double x = tags.getTagDouble(kResolutionX), y = tags.getTagDouble(kResolutionY);
            tags.setTag(kResolutionX, y);
            tags.setTag(kResolutionY, x);
        }
    }
    return result;
}

// Each output sample is the mean of a 2 x 2 block. Example: W = 5 gives w = 2, and the resolution
// factor is 2.5.
DImage DImage::downsample2x() const
{
    if (!bitmap)
        return DImage();
    const unsigned W = width(), H = height(), w = W / 2, h = H / 2;
    DImage result;
    if (!shapeLike(*this, w, h, result))
        return result;
    visitElementType(*this, [&]<typename E>(std::type_identity<E>) {
        for (unsigned c = 0; c < channelCount(*this); ++c) {
            const E *src = planeOf<const E>(*this, c);
            E *dst = planeOf<E>(result, c);
            if (src && dst)
                halvePlane(src, dst, W, w, h);
        }
    });
    // When a side is 1 it halves to 0, and this guard keeps the factor from dividing by zero.
    if (w > 0 && h > 0)
        rescaleResolution(*result.info(), double(W) / w, double(H) / h);
    result.m_metadata = resizeMetadata(m_metadata, w, h, W, H);
    return result;
}

DImage DImage::deepCopy() const
{
    if (!bitmap)
        return DImage();
    DImage result;
    if (!shapeLike(*this, width(), height(), result))
        return result;
    // Every plane in the result has the source's size, so one byte count serves each channel.
    const uint64_t bytes = bytesPerPlane();
    for (unsigned c = 0; c < channelCount(result); ++c) {
        const void *src = planeOf<const uint8_t>(*this, c);
        void *dst = planeOf<uint8_t>(result, c);
        if (src && dst)
            std::memcpy(dst, src, bytes);
    }
    return result;
}

// Pixel sizes grow as the image shrinks: 0.5 at W = 1000 resized to w = 500 becomes 1.0.
DMetadataMap DImage::resizeMetadata(const DMetadataMap &source, unsigned w, unsigned h, unsigned W, unsigned H)
{
    DMetadataMap result = source;
    // A side resized to nothing has no pixel size to speak of; leave it.
    if (w > 0 && result.hasKey(kResolutionX))
        result.setTag(kResolutionX, result.getTagDouble(kResolutionX) * W / w);
    if (h > 0 && result.hasKey(kResolutionY))
        result.setTag(kResolutionY, result.getTagDouble(kResolutionY) * H / h);
    return result;
}
