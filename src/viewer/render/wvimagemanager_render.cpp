// Rendering and histograms of the image manager.
#include "wvimagemanager.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Columns (or rows) a render writes: the request, cut to what lies inside
// the shown extent from its start and to the display image.
unsigned clampedCount(unsigned from, unsigned to, unsigned start, unsigned extent, unsigned display)
{
    // The inclusive range gives the count; a range that wraps to 0 counts as 1. Because start is
    // already clamped to extent, extent - start cannot underflow. For example, from 900, to 1199,
    // start 900, extent 1000 and display 1024 give min(300, 100, 1024) = 100.
    const unsigned requested = to - from + 1 == 0 ? 1 : to - from + 1;
    return std::min({requested, extent - start, display});
}

// Histogram passes over whole planes go in runs the histogram's 32-bit
// count can hold.
template <typename F>
void forEachPlaneRun(const uint8_t *plane, uint64_t samples, unsigned bytesPerSample, F f)
{
    // 2^30 samples per run stays below the 32-bit count limit. For example, 3·10^9 samples go as
    // two runs of 2^30 and a remainder.
    constexpr uint64_t kRun = uint64_t(1) << 30;
    for (uint64_t done = 0; done < samples; done += kRun)
        f(plane + done * bytesPerSample, static_cast<uint32_t>(std::min(kRun, samples - done)));
}

} // namespace

// The display image is at least 1×1: its size is the tile step in thumbnail, and a zero step would
// never advance. The new image starts black.
void WVImageManager::setDisplaySize(QSize size)
{
    m_display = QImage(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    m_display.fill(0);
}

// For each display channel, maps it through checkedChannel. A valid channel reads its plane from
// `offset` with the image's line stride. An unmapped channel reads the shared zero line with
// stride 0 and gets a table index one past the image's channels. The checked map is kept in
// m_checkedMap for fillParams.
void WVImageManager::prepareRows(const DImage &image, uint64_t offset, std::vector<const uint8_t *> &rows,
                                 std::vector<int> &strides, int *lutIndex, const uint8_t *zeroLine)
{
    rows.assign(kDisplayChannels, zeroLine);
    strides.assign(kDisplayChannels, 0);
    m_params.usesColourMix = false;
    for (int i = 0; i < kDisplayChannels; ++i) {
        const int c = checkedChannel(channelMap[i]);
        m_checkedMap[i] = c;
        if (c >= 0) {
            rows[i] = static_cast<const uint8_t *>(image.channelPlane(static_cast<unsigned>(c))) + offset;
            strides[i] = static_cast<int>(image.bytesPerLine());
            lutIndex[i] = c;
            // Display channels from index 4 on turn on the colour-mix path that the band drawer
            // reads.
            if (i >= 4)
                m_params.usesColourMix = true;
        } else {
            lutIndex[i] = static_cast<int>(image.samples());
        }
    }
}

// Must follow prepareRows, which fills m_checkedMap, and any histogram update, because
// updateScaleShift copies each mapped channel's histogram scale and shift.
void WVImageManager::fillParams(const DImage &image, const int *lutIndex)
{
    m_params.channelMap = m_checkedMap;
    m_params.histograms = &histograms;
    m_params.lutIndex = lutIndex;
    m_params.sourceImage = &image;
    m_params.luts = &luts;
    m_params.updateScaleShift();
}

void WVImageManager::renderBands(unsigned columns, unsigned rows, const uint8_t *const *rowPointers,
                                 const int *strides, bool zoomed, int x0, int y0, float s)
{
    const DRenderTarget target{m_display.bits(), m_display.bytesPerLine()};
    // Counts below 1 are treated as one thread. The caller draws too, so T threads mean T - 1
    // helpers.
    const unsigned T = static_cast<unsigned>(std::max(renderThreadCount, 1));
    // Small areas (at most 64 columns or 32 rows) are drawn on the calling thread, where handing
    // them to the crew would not pay.
    if (T < 2 || columns <= 64 || rows <= 32) {
        if (zoomed)
            renderBandZoomed(0, rows, target, rowPointers, strides, columns, y0, x0, s, smoothZoom, &m_params);
        else
            renderBand(0, rows, target, rowPointers, strides, columns, &m_params);
        return;
    }
    DRenderJob job;
    job.rowPointers = rowPointers;
    job.display = target;
    job.strides = strides;
    job.columns = columns;
    job.rows = rows;
    job.params = &m_params;
    job.zoomed = zoomed;
    job.y0 = y0;
    job.x0 = x0;
    job.s = s;
    job.smooth = smoothZoom;
    m_renderCrew.run(job, T - 1);
}

// Without magnification, draws the current pyramid level pixel for pixel into the top-left of
// m_display. The request is cut to the image and the display. For example, W = 500, x1 = 400, x2 =
// 899 and a 1024-wide display give n = 100.
const QImage &WVImageManager::render(unsigned x1, unsigned y1, unsigned x2, unsigned y2)
{
    if (isEmpty()) {
        m_display.fill(0);
        return m_display;
    }
    if (zoomLevel > 0)
        return renderZoomed(x1, y1, x2, y2);
    const DImage &image = pyramid.imageCurrent();
    const unsigned W = image.width(), H = image.height();
    // Clamping the start keeps the byte offset inside the plane. A start at or past the edge
    // yields n or m = 0, and the display is returned unchanged.
    const unsigned x0 = std::min(x1, W), y0 = std::min(y1, H);
    const unsigned n = clampedCount(x1, x2, x0, W, static_cast<unsigned>(m_display.width()));
    const unsigned m = clampedCount(y1, y2, y0, H, static_cast<unsigned>(m_display.height()));
    if (n == 0 || m == 0)
        return m_display;

    const uint64_t offset = image.bytesForSamples(x0) + image.bytesPerLine() * y0;
    // Unmapped channels read this zero row with stride 0. It must outlive renderBands, which reads
    // through the pointers into it.
    const std::vector<uint8_t> zeroLine(image.bytesPerLine(), 0);
    std::vector<const uint8_t *> rows;
    std::vector<int> strides;
    int lutIndex[kDisplayChannels];
    prepareRows(image, offset, rows, strides, lutIndex, zeroLine.data());
    // Dynamic enhancement bases the tables on only the visible region of the current level.
    if (dynamicEnhancement == 1) {
        computeHistograms(x0, y0, x0 + n - 1, y0 + m - 1, zoomLevel);
        updateLuts();
    }
    fillParams(image, lutIndex);
    renderBands(n, m, rows.data(), strides.data(), false, 0, 0, 1.0f);
    return m_display;
}

// Draws level 0 magnified s = 2^zoomLevel times. Here x1..y2 are coordinates in the magnified
// image, so zoomLevel 3 turns a 1000-pixel-wide image into an 8000-pixel-wide extent.
const QImage &WVImageManager::renderZoomed(unsigned x1, unsigned y1, unsigned x2, unsigned y2)
{
    if (isEmpty() || zoomLevel <= 0) {
        m_display.fill(0);
        return m_display;
    }
    const DImage &image = fullImage();
    const unsigned W = image.width(), H = image.height();
    const float s = std::ldexp(1.0f, zoomLevel);
    // Display extents, kept within int so display coordinates stay representable.
    const unsigned sW = static_cast<unsigned>(std::min(double(s) * W, double(INT_MAX)));
    const unsigned sH = static_cast<unsigned>(std::min(double(s) * H, double(INT_MAX)));
    const unsigned x0 = std::min(x1, sW), y0 = std::min(y1, sH);
    const unsigned n = clampedCount(x1, x2, x0, sW, static_cast<unsigned>(m_display.width()));
    const unsigned m = clampedCount(y1, y2, y0, sH, static_cast<unsigned>(m_display.height()));
    if (n == 0 || m == 0)
        return m_display;

    const std::vector<uint8_t> zeroLine(image.bytesPerLine(), 0);
    std::vector<const uint8_t *> rows;
    std::vector<int> strides;
    int lutIndex[kDisplayChannels];
    // Offset 0 is passed because the zoomed drawer picks its source rows and columns itself from
    // x0, y0 and s.
    prepareRows(image, 0, rows, strides, lutIndex, zeroLine.data());
    if (dynamicEnhancement == 1) {
        // The source pixels the rendered area shows: display pixel X shows floor(X / s).
        const int z = std::min(zoomLevel, 63);
        // For example, with z = 2, x0 = 10 and n = 20, display columns 10..29 show source columns
        // 2..7. The size - 1 cap keeps the last column inside the image.
        auto source = [&](uint64_t v, unsigned size) { return static_cast<unsigned>(std::min<uint64_t>(v >> z, size - 1)); };
        computeHistograms(source(x0, W), source(y0, H), source(uint64_t(x0) + n - 1, W), source(uint64_t(y0) + m - 1, H),
                          0);
        updateLuts();
    }
    fillParams(image, lutIndex);
    renderBands(n, m, rows.data(), strides.data(), true, static_cast<int>(x0), static_cast<int>(y0), s);
    return m_display;
}

// Picks pyramid level -z, with positive zooms clamped to level 0. A wrapped corner range means
// whole planes; otherwise the region is cut to the level. Each channel gets two passes, data range
// first and then counts, because the counts are binned over the range found.
void WVImageManager::computeHistograms(unsigned x1, unsigned y1, unsigned x2, unsigned y2, int z)
{
    const DImage &image = pyramid.imageAt(std::clamp(-z, 0, 10000));
    if (image.isEmpty())
        return;
    const unsigned channels = image.samples(), depth = image.depth(), type = image.pixelType();
    const unsigned W = image.width(), H = image.height();
    const unsigned bytesPerSample = std::max(depth / 8, 1u);
    histograms.resize(channels);
    // For example, x1 = 0 and x2 = UINT_MAX give 0 here, so every pixel of each plane is counted.
    const bool whole = x2 - x1 + 1 == 0 || y2 - y1 + 1 == 0;
    if (whole) {
        for (unsigned c = 0; c < channels; ++c) {
            DLevelHistogram &h = histograms[c];
            const auto *plane = static_cast<const uint8_t *>(image.channelPlane(c));
            h.init(depth, type);
            h.clearBins();
            forEachPlaneRun(plane, image.pixelCount(), bytesPerSample,
                            [&h](const uint8_t *p, uint32_t count) { h.updateDataRange(p, count); });
            forEachPlaneRun(plane, image.pixelCount(), bytesPerSample,
                            [&h](const uint8_t *p, uint32_t count) { h.addData(p, count); });
        }
        return;
    }
    // The last row and the column count are cut to the level. A start column at or past W leaves
    // count 0.
    const unsigned lastRow = std::min(y2, H - 1);
    const unsigned count = x1 >= W ? 0 : std::min(x2 - x1 + 1, W - x1);
    // Nothing visible: the previous counts stay.
    if (count == 0 || y1 > lastRow)
        return;
    for (unsigned c = 0; c < channels; ++c) {
        DLevelHistogram &h = histograms[c];
        const auto *plane = static_cast<const uint8_t *>(image.channelPlane(c));
        const uint64_t offset = image.bytesForSamples(x1);
        h.clearBins();
        h.init(depth, type);
        // Rows are visited twice: first to find the data range of the region, then to add its
        // samples to the bins.
        for (unsigned y = y1; y <= lastRow; ++y)
            h.updateDataRange(plane + image.bytesPerLine() * y + offset, count);
        for (unsigned y = y1; y <= lastRow; ++y)
            h.addData(plane + image.bytesPerLine() * y + offset, count);
    }
}
