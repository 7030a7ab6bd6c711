#include "wvrender.h"

#include "dimage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// One display channel's table and the mapping of a sample to its entry.
struct ChannelFetch {
    const uint8_t *lut = nullptr;
    uint32_t last = 0;
    double scale = 1.0;
    double shift = 0.0;
};

// Reads `count` samples of one row, at columns start, start + 1, ... or at
// cols[i] when cols is given, and writes their display bytes to out.
using FetchFn = void (*)(const uint8_t *row, unsigned start, unsigned count, const uint32_t *cols,
                         const ChannelFetch &f, uint8_t *out);

// Unsigned 8 and 16-bit samples are their own table index.
template <typename T>
void fetchDirect(const uint8_t *row, unsigned start, unsigned count, const uint32_t *cols, const ChannelFetch &f,
                 uint8_t *out)
{
    const T *p = reinterpret_cast<const T *>(row);
    const uint8_t *lut = f.lut;
    const uint32_t last = f.last;
    if (cols) {
        for (unsigned i = 0; i < count; ++i)
            out[i] = lut[std::min<uint32_t>(p[cols[i]], last)];
    } else {
        p += start;
        for (unsigned i = 0; i < count; ++i)
            out[i] = lut[std::min<uint32_t>(p[i], last)];
    }
}

// Other samples index the table by their histogram bin. The table spans the
// histogram, so signed 16-bit data keeps all of its 65536 bins.
template <typename T>
uint8_t binnedEntry(T value, const ChannelFetch &f)
{
    double v;
    if constexpr (std::is_same_v<T, double>)
        v = static_cast<float>(value);
    else
        v = static_cast<double>(value);
    const float x = static_cast<float>((v - f.shift) * f.scale);
    if (!(x >= 0.0f))
        return f.lut[0];
    if (x > static_cast<float>(f.last))
        return f.lut[f.last];
    return f.lut[static_cast<uint32_t>(x)];
}

template <typename T>
void fetchBinned(const uint8_t *row, unsigned start, unsigned count, const uint32_t *cols, const ChannelFetch &f,
                 uint8_t *out)
{
    const T *p = reinterpret_cast<const T *>(row);
    for (unsigned i = 0; i < count; ++i)
        out[i] = binnedEntry(p[cols ? cols[i] : start + i], f);
}

FetchFn fetcherFor(const DImage &image)
{
    switch (image.pixelType()) {
    case RasterPixelUnsigned:
        switch (image.depth()) {
        case 8: return fetchDirect<uint8_t>;
        case 16: return fetchDirect<uint16_t>;
        case 32: return fetchBinned<uint32_t>;
        default: return nullptr;
        }
    case RasterPixelSigned:
        switch (image.depth()) {
        case 8: return fetchBinned<int8_t>;
        case 16: return fetchBinned<int16_t>;
        case 32: return fetchBinned<int32_t>;
        default: return nullptr;
        }
    case RasterPixelFloat:
        switch (image.depth()) {
        case 32: return fetchBinned<float>;
        case 64: return fetchBinned<double>;
        default: return nullptr;
        }
    default: return nullptr;
    }
}

bool fetched(int d, bool mix)
{
    return mix ? d != 3 : d < 3;
}

// Everything a band needs besides its rows: the fetcher, the seven
// channels' tables and one scratch line per display channel.
struct BandSetup {
    FetchFn fetch = nullptr;
    bool mix = false;
    ChannelFetch channel[kDisplayChannels];
    std::vector<uint8_t> values;

    BandSetup(const DRenderParams &params, unsigned columns)
    {
        if (!params.sourceImage || !params.luts || !params.lutIndex)
            return;
        mix = params.usesColourMix;
        for (int d = 0; d < kDisplayChannels; ++d) {
            const int index = params.lutIndex[d];
            if (index < 0 || static_cast<size_t>(index) >= params.luts->size() || (*params.luts)[index].empty())
                return; // no table to read: draw nothing
            const std::vector<uint8_t> &lut = (*params.luts)[index];
            channel[d] = {lut.data(), static_cast<uint32_t>(lut.size() - 1), params.scale[d], params.shift[d]};
        }
        fetch = fetcherFor(*params.sourceImage);
        values.assign(size_t(kDisplayChannels) * columns, 0);
    }

    uint8_t *valuesOf(int d, unsigned columns) { return values.data() + size_t(d) * columns; }

    // A channel read from the zero line (stride 0) is one value throughout.
    void fetchChannel(int d, const uint8_t *row, int stride, unsigned start, unsigned count, const uint32_t *cols,
                      uint8_t *out) const
    {
        if (stride == 0) {
            fetch(row, 0, 1, nullptr, channel[d], out);
            std::memset(out, out[0], count);
        } else {
            fetch(row, start, count, cols, channel[d], out);
        }
    }

    void compose(uint32_t *pixels, unsigned n)
    {
        const uint8_t *r = valuesOf(0, n), *g = valuesOf(1, n), *b = valuesOf(2, n);
        if (!mix) {
            for (unsigned i = 0; i < n; ++i)
                pixels[i] = 0xff000000u | uint32_t(r[i]) << 16 | uint32_t(g[i]) << 8 | b[i];
            return;
        }
        const uint8_t *y = valuesOf(4, n), *m = valuesOf(5, n), *c = valuesOf(6, n);
        for (unsigned i = 0; i < n; ++i) {
            const uint32_t red = std::max({r[i], y[i], m[i]});
            const uint32_t green = std::max({g[i], y[i], c[i]});
            const uint32_t blue = std::max({b[i], m[i], c[i]});
            pixels[i] = 0xff000000u | red << 16 | green << 8 | blue;
        }
    }
};

// Nearest source index of display coordinate v at scale s, in single precision.
int32_t nearestSource(float v, float s)
{
    return static_cast<int32_t>(std::floor(v / s + 0.5f));
}

// The three source positions around display coordinate v and their tent weights.
struct Tent {
    uint32_t index[3]; // previous, current, next
    float weight[3];
};

Tent tentAt(float v, float s, uint32_t size)
{
    const int32_t i = nearestSource(v, s);
    const int32_t top = static_cast<int32_t>(size) - 1;
    Tent t;
    t.index[0] = static_cast<uint32_t>(std::clamp(i - 1, 0, top));
    t.index[1] = static_cast<uint32_t>(std::min(i, top));
    t.index[2] = static_cast<uint32_t>(std::min(i + 1, top));
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        t.weight[k] = 1.5f * s - std::fabs(static_cast<float>(t.index[k]) * s - v);
        sum += t.weight[k];
    }
    for (float &w : t.weight)
        w /= sum;
    return t;
}

} // namespace

void DRenderParams::updateScaleShift()
{
    if (!channelMap || !histograms)
        return;
    for (int i = 0; i < kDisplayChannels; ++i) {
        const int c = channelMap[i];
        if (c < 0 || static_cast<size_t>(c) >= histograms->size()) {
            scale[i] = 1.0;
            shift[i] = 0.0;
        } else {
            scale[i] = (*histograms)[c].scale;
            shift[i] = (*histograms)[c].shift;
        }
    }
}

void renderBand(unsigned first, unsigned last, const DRenderTarget &display, const uint8_t *const *rows,
                const int *strides, unsigned columns, const DRenderParams *params)
{
    BandSetup band(*params, columns);
    if (!band.fetch)
        return;
    for (unsigned a = first; a < last; ++a) {
        for (int d = 0; d < kDisplayChannels; ++d)
            if (fetched(d, band.mix))
                band.fetchChannel(d, rows[d] + size_t(a) * strides[d], strides[d], 0, columns, nullptr,
                                  band.valuesOf(d, columns));
        band.compose(display.line(a), columns);
    }
}

void renderBandZoomed(unsigned first, unsigned last, const DRenderTarget &display, const uint8_t *const *rows,
                      const int *strides, unsigned columns, int y0, int x0, float s, int smooth,
                      const DRenderParams *params)
{
    BandSetup band(*params, columns);
    if (!band.fetch || columns == 0)
        return;
    const uint32_t W = params->sourceImage->width(), H = params->sourceImage->height();

    if (!smooth) {
        std::vector<uint32_t> cols(columns);
        for (unsigned i = 0; i < columns; ++i)
            cols[i] = static_cast<uint32_t>(
                std::min<int64_t>(nearestSource(static_cast<float>(x0 + int64_t(i)), s), W - 1));
        for (unsigned a = first; a < last; ++a) {
            const float Y = static_cast<float>(y0 + int64_t(a));
            const size_t yc = static_cast<size_t>(std::min<int64_t>(nearestSource(Y, s), H - 1));
            for (int d = 0; d < kDisplayChannels; ++d)
                if (fetched(d, band.mix))
                    band.fetchChannel(d, rows[d] + yc * strides[d], strides[d], 0, columns, cols.data(),
                                      band.valuesOf(d, columns));
            band.compose(display.line(a), columns);
        }
        return;
    }

    // A separable 3 x 3 tent: the vertical pass runs once per source column
    // of the band, the horizontal one once per display column.
    std::vector<Tent> tents(columns);
    for (unsigned i = 0; i < columns; ++i)
        tents[i] = tentAt(static_cast<float>(x0 + int64_t(i)), s, W);
    const uint32_t lo = tents.front().index[0];
    const uint32_t span = tents.back().index[2] - lo + 1;
    std::vector<uint8_t> source(size_t(3) * span);
    std::vector<uint8_t> vertical(span);
    for (unsigned a = first; a < last; ++a) {
        const Tent rowTent = tentAt(static_cast<float>(y0 + int64_t(a)), s, H);
        for (int d = 0; d < kDisplayChannels; ++d) {
            if (!fetched(d, band.mix))
                continue;
            for (int r = 0; r < 3; ++r)
                band.fetchChannel(d, rows[d] + size_t(rowTent.index[r]) * strides[d], strides[d], lo, span, nullptr,
                                  source.data() + size_t(r) * span);
            for (uint32_t q = 0; q < span; ++q)
                vertical[q] = static_cast<uint8_t>(rowTent.weight[0] * source[q] +
                                                   rowTent.weight[1] * source[span + q] +
                                                   rowTent.weight[2] * source[2 * span + q]);
            uint8_t *out = band.valuesOf(d, columns);
            for (unsigned i = 0; i < columns; ++i) {
                const Tent &t = tents[i];
                out[i] = static_cast<uint8_t>(t.weight[0] * vertical[t.index[0] - lo] +
                                              t.weight[1] * vertical[t.index[1] - lo] +
                                              t.weight[2] * vertical[t.index[2] - lo]);
            }
        }
        band.compose(display.line(a), columns);
    }
}

DRenderBandThread::~DRenderBandThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    wait();
    // The thread's last unlock, ordered before the members go away in a way
    // ThreadSanitizer can see (QThread::wait is not).
    std::lock_guard<std::mutex> lock(m_mutex);
}

void DRenderBandThread::startBand()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = true;
    }
    if (!isRunning())
        start(QThread::InheritPriority);
    m_changed.notify_all();
}

void DRenderBandThread::joinBand()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A thread that could not be started leaves its band undrawn.
    m_changed.wait(lock, [this] { return !m_pending || !isRunning(); });
}

void DRenderBandThread::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_pending || m_quit; });
        if (m_quit)
            return;
        lock.unlock();
        renderThisBand();
        lock.lock();
        m_pending = false;
        m_changed.notify_all();
    }
}

void DRenderThread::renderThisBand()
{
    renderBand(first, last, display, rows, strides, columns, params);
}

void DRenderThreadInterp::renderThisBand()
{
    renderBandZoomed(first, last, display, rows, strides, columns, y0, x0, s, smooth, params);
}
