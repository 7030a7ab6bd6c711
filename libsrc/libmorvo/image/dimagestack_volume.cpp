// The stack as a volume: cross-sections, three-dimensional regions,
// resampling along x, y and z, and the slice count.
#include "dimagestack.h"

#include "dimage_elements_p.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace dimage_detail;

namespace {

// Metadata key of the slice spacing, rescaled by resample3D.
const char *const kResolutionZ = "pixel_resolution_z";

// floor(v + 0.5) of v clamped to [0, upper]; NaN counts as 0.
unsigned clampedHalf(double v, unsigned upper)
{
    // The negated test sends NaN as well as negatives to 0.
    if (!(v >= 0.0))
        v = 0.0;
    if (v > double(upper))
        v = double(upper);
    // Rounds half up: v = 2.5 with upper 10 gives 3, and v = 12.7 gives 10.
    return static_cast<unsigned>(std::floor(v + 0.5));
}

bool sameShape(const DImage &a, const DImage &b)
{
    return a.width() == b.width() && a.height() == b.height() && a.samples() == b.samples() &&
           a.depth() == b.depth() && a.pixelType() == b.pixelType();
}

// A new image of w x h with the first slice's page description and no tags.
DImage sectionLike(const DImage &first, unsigned w, unsigned h)
{
    DImage result;
    shapeLike(first, w, h, result);
    return result;
}

// A section w wide with one row per slice, the first slice's page
// description and no tags; fill(slice, c, row) writes the row of a slice's
// channel c.
template <typename Fill>
DImage sectionOf(const std::vector<DImage> &slices, unsigned w, Fill fill)
{
    // Callers pass a non-empty vector of slices sharing the first one's shape, so one line length
    // serves every row.
    const DImage &first = slices.front();
    DImage result = sectionLike(first, w, static_cast<unsigned>(slices.size()));
    const uint64_t line = result.bytesPerLine();
    // Row i of each channel plane comes from slice i; a channel without a plane is not written.
    for (unsigned c = 0; c < channelCount(result); ++c)
        if (auto *to = planeOf<uint8_t>(result, c))
            for (size_t i = 0; i < slices.size(); ++i)
                fill(slices[i], c, to + i * line);
    return result;
}

} // namespace

// True for an empty stack, as std::all_of is.
bool DImageStack::shareFirstShape() const
{
    return std::all_of(m_images.begin(), m_images.end(),
                       [this](const DImage &image) { return sameShape(image, m_images.front()); });
}

// Gathers row `row` of every slice into a section width() wide, with slice i giving row i; a bad
// row or mixed shapes give an empty image.
DImage DImageStack::xzSection(unsigned row) const
{
    if (m_images.empty() || row >= height() || !shareFirstShape())
        return DImage();
    const uint64_t line = m_images.front().bytesPerLine();
    return sectionOf(m_images, width(), [&](const DImage &slice, unsigned c, uint8_t *to) {
        if (const auto *from = planeOf<const uint8_t>(slice, c))
            std::memcpy(to, from + row * line, line);
    });
}

// The section is height() wide with one row per slice; a bad column or mixed shapes give an empty
// image.
DImage DImageStack::yzSection(unsigned column) const
{
    if (m_images.empty() || column >= width() || !shareFirstShape())
        return DImage();
    // A column of a slice is exactly one row of the section.
    return sectionOf(m_images, height(), [column](const DImage &slice, unsigned c, uint8_t *to) {
        slice.getColumn(c, column, to);
    });
}

// Crops in place. Starts out of range fall back to 0 rather than being clamped, and a zero w or h
// means the full size; W = 100, x = 90, w = 50 gives w = 10.
void DImageStack::roi(unsigned x, unsigned y, unsigned z, unsigned w, unsigned h, unsigned d)
{
    if (m_images.empty() || m_busy || !m_images.front().channelPlane(0))
        return;
    const unsigned W = width(), H = height(), N = static_cast<unsigned>(m_images.size());
    if (x == 0 && y == 0 && z == 0 && w == W && h == H && d == N)
        return;
    if (x >= W)
        x = 0;
    if (y >= H)
        y = 0;
    if (z >= N)
        z = 0;
    if (w == 0)
        w = W;
    if (h == 0)
        h = H;
    // Compared with what is left, so a huge size cannot wrap the sum.
    w = std::min(w, W - x);
    h = std::min(h, H - y);
    d = std::min(d, N - z);
    // The tail goes first so that z + d still indexes the original order.
    if (z + d != 0 && z + d < N)
        m_images.erase(m_images.begin() + (z + d), m_images.end());
    if (z > 0)
        m_images.erase(m_images.begin(), m_images.begin() + std::min<size_t>(z, m_images.size()));
    // Only slices were dropped, so no slice needs cropping.
    if (x == 0 && y == 0 && w == W && h == H)
        return;
    const int total = count();
    for (int i = 0; i < total; ++i) {
        reportProgress(i, total, "ROI");
        DImage &image = m_images[static_cast<size_t>(i)];
        image = image.roi(x, y, w, h);
    }
}

// Leaves this stack untouched and rounds fractional bounds: W = 100, x = 97.6, w = 10 gives X = 98
// and a width of 2. The result holds only the cropped slices, not the metadata.
DImageStack DImageStack::roiCopy(double x, double y, double z, double w, double h, double d) const
{
    if (m_images.empty() || m_busy || !m_images.front().channelPlane(0))
        return DImageStack();
    const unsigned W = width(), H = height(), N = static_cast<unsigned>(m_images.size());
    if (x == 0 && y == 0 && z == 0 && w == W && h == H && d == N)
        return deepCopy();
    const unsigned X = clampedHalf(x, W - 1), Y = clampedHalf(y, H - 1), Z = clampedHalf(z, N - 1);
    const unsigned cw = clampedHalf(w, W - X), ch = clampedHalf(h, H - Y), cd = clampedHalf(d, N - Z);
    DImageStack result;
    result.m_images.reserve(cd);
    for (unsigned i = Z; i < Z + cd; ++i)
        result.m_images.push_back(m_images[i].roi(X, Y, cw, ch));
    return result;
}

// Resizes each slice in x and y, then rebuilds the slices along z; the z pass needs slices of one
// shape and a positive d that differs from the count.
void DImageStack::resample3D(int w, int h, int d, DResizeMethod method, bool keepAspect)
{
    if (m_images.empty())
        return;
    const unsigned W = width(), H = height(), N = static_cast<unsigned>(m_images.size());
    // Both w and h at 0, or both unchanged, skip the x and y pass.
    if (!(w == 0 && h == 0) && !(unsigned(w) == W && unsigned(h) == H)) {
        const int total = count();
        for (int i = 0; i < total; ++i) {
            reportProgress(i, total, "Interpolating X/Y");
            DImage &image = m_images[static_cast<size_t>(i)];
            image = image.resize(w, h, method, keepAspect);
        }
        m_metadata = DImage::resizeMetadata(m_metadata, width(), height(), W, H);
    }
    if (d <= 0 || unsigned(d) == N || !shareFirstShape())
        return;

    const DImage &first = m_images.front();
    const unsigned sliceW = first.width(), sliceH = first.height();
    // The work happens on a copy that keeps the metadata; *this is replaced only at the end.
    DImageStack volume(*this);
    volume.m_images.clear();
    volume.m_images.reserve(static_cast<size_t>(d));
    // Every row of every new slice is written below.
    for (int j = 0; j < d; ++j)
        volume.m_images.push_back(sectionLike(first, sliceW, sliceH));
    const uint64_t line = first.bytesPerLine();
    for (unsigned y = 0; y < sliceH; ++y) {
        reportProgress(static_cast<int>(y), static_cast<int>(sliceH), "Interpolating Z");
        // The xz section of the already resized slices is stretched to exactly d rows without
        // keeping the aspect, and its row j becomes row y of new slice j; a section of any other
        // size is skipped.
        const DImage section = xzSection(y).resize(static_cast<int>(sliceW), d, method, false);
        if (section.width() != sliceW || section.height() != unsigned(d))
            continue;
        for (unsigned c = 0; c < channelCount(section); ++c) {
            const auto *from = planeOf<const uint8_t>(section, c);
            for (int j = 0; from && j < d; ++j)
                if (auto *to = planeOf<uint8_t>(volume.m_images[static_cast<size_t>(j)], c))
                    std::memcpy(to + y * line, from + uint64_t(j) * line, line);
        }
    }
    // The slices are spaced N / d times as far apart as before.
    if (volume.m_metadata.hasKey(kResolutionZ))
        volume.m_metadata.setTag(kResolutionZ, volume.m_metadata.getTagDouble(kResolutionZ) * N / d);
    *this = volume;
}

// A negative n acts as 0. Growing appends deep copies of the last slice, so 3 slices set to 5 end
// with two copies of slice 3; an empty stack cannot grow.
void DImageStack::setCount(int n)
{
    const size_t target = static_cast<size_t>(std::max(n, 0));
    if (target == m_images.size())
        return;
    if (target < m_images.size()) {
        m_images.resize(target);
        return;
    }
    if (m_images.empty())
        return;
    m_images.reserve(target);
    while (m_images.size() < target)
        m_images.push_back(m_images.back().deepCopy());
}
