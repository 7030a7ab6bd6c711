/*
 * Turns source image rows into 32-bit display pixels through one 8-bit lookup table per display
 * channel. It works either at 1:1 (renderBand) or enlarged by a power of two (renderBandZoomed),
 * with repeated or tent-smoothed pixels. BandSetup picks the sample reader for the image's pixel
 * type and the tables from DRenderParams. Each fetched channel's row becomes a line of table
 * bytes, and compose merges the lines into a display row. DRenderBandThread draws one band on a
 * worker thread: startBand wakes it, and joinBand waits until the band is finished.
 */
#include "wvrender.h"

#include "dimage.h"
#include "wvrender_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// One display channel's table and the mapping of a sample to its entry.
struct ChannelFetch {
    // lut is the channel's table and last its highest index (size − 1). A binned sample's entry is
    // (value − shift) × scale.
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
    // A sample past the table's end uses the last entry: a 16-bit sample of 4000 with a 256-entry
    // table reads entry 255.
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
    // Double samples pass through float first, so they are binned at float precision, like float
    // samples.
    double v;
    if constexpr (std::is_same_v<T, double>)
        v = static_cast<float>(value);
    else
        v = static_cast<double>(value);
    const float x = static_cast<float>((v - f.shift) * f.scale);
    // Negative results and NaN both fail this test and take entry 0. Results above last take the
    // last entry, and the rest truncate toward zero. Example: with shift −32768 and scale 1, the
    // int16 sample −32768 reads entry 0 and 32767 reads entry 65535.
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

// Unsigned 8 and 16-bit data index the tables directly, and the other supported types are binned.
// Any other type or depth gives null, and the band is then left undrawn.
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

// Chooses which display channels are read from the image: with the colour mix, every one but
// channel 3; without it, only 0 to 2.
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
        // Any missing input, or any display channel without a usable table, returns with fetch
        // null. Both render functions then skip the band.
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
        // One zeroed scratch line of columns bytes per display channel. The lines of channels that
        // fetched() skips stay zero when composed.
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
        const uint8_t *channels[kDisplayChannels];
        for (int d = 0; d < kDisplayChannels; ++d)
            channels[d] = valuesOf(d, n);
        wvrender::composeRow(wvrender::fastestRoute(), channels, mix, n, pixels);
    }
};

// The zoom exponent of a magnification s = 2^z.
int zoomShift(float s)
{
    // Rounds down to a whole power of two: s = 4 gives 2, s = 3 gives 1, and any positive s below
    // 2 gives 0, meaning no enlargement.
    return std::clamp(std::ilogb(s), 0, 63);
}

// Looked-up source lines of a magnified band, one per fetched display
// channel: line(d)[-1 .. span] holds the source columns the band reads, the
// image's edge pixels repeated beyond it.
class SourceLines {
public:
    SourceLines(const wvrender::ZoomColumns &columns, uint32_t width) : m_columns(columns), m_width(width)
    {
        // The stride holds one byte for column −1, span bytes, one byte for column span, and
        // kLineSlack spare bytes beyond.
        m_stride = columns.span + 2 + wvrender::kLineSlack;
        m_bytes.assign(size_t(kDisplayChannels) * m_stride, 0);
    }

    const uint8_t *line(int d) const { return m_bytes.data() + size_t(d) * m_stride + 1; }

    void fetch(const BandSetup &band, int d, const uint8_t *row, int stride)
    {
        // Reads source columns first − 1 to first + span where they exist. Example: width 100,
        // first 60, span 40 give lo 59 and hi 99, so 41 samples land in line[−1..39], and
        // line[40], past the image, repeats line[39]. With first 0 there is no column −1, so
        // line[−1] repeats line[0].
        uint8_t *line = m_bytes.data() + size_t(d) * m_stride + 1;
        const uint64_t first = m_columns.firstColumn, span = m_columns.span;
        const uint64_t lo = first > 0 ? first - 1 : 0;
        const uint64_t hi = std::min<uint64_t>(first + span, m_width - 1);
        band.fetchChannel(d, row, stride, static_cast<unsigned>(lo), static_cast<unsigned>(hi - lo + 1), nullptr,
                          line + (int64_t(lo) - int64_t(first)));
        if (first == 0)
            line[-1] = line[0];
        if (first + span > m_width - 1)
            line[span] = line[span - 1];
    }

private:
    const wvrender::ZoomColumns &m_columns;
    uint32_t m_width;
    size_t m_stride = 0;
    std::vector<uint8_t> m_bytes;
};

} // namespace

void DRenderParams::updateScaleShift()
{
    // Without a channel map or histograms, the previous scale and shift stay.
    if (!channelMap || !histograms)
        return;
    for (int i = 0; i < kDisplayChannels; ++i) {
        const int c = channelMap[i];
        // A display channel mapped to no histogram gets scale 1 and shift 0, so each sample is its
        // own bin.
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
    // Display row a is read from row a of each channel's source, strides[d] bytes apart, and
    // composed into display line a.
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
    if (!band.fetch || columns == 0 || first >= last)
        return;
    const uint32_t W = params->sourceImage->width(), H = params->sourceImage->height();
    const int z = zoomShift(s);
    const wvrender::Route route = wvrender::fastestRoute();
    const wvrender::ZoomColumns geometry(static_cast<uint64_t>(x0), columns, z);
    SourceLines lines(geometry, W);
    // Display row a shows source row (y0 + a) >> z, clamped to the last row. Example: with z = 2
    // and y0 = 6, rows a = 0 and 1 show source row 1, and a = 2 shows row 2.
    auto sourceRow = [&](uint64_t a) {
        return static_cast<uint32_t>(std::min<uint64_t>((uint64_t(y0) + a) >> z, H - 1));
    };

    if (!smooth) {
        // Display rows showing the same source row are the same pixels.
        int64_t shown = -1;
        for (unsigned a = first; a < last; ++a) {
            const uint32_t q = sourceRow(a);
            if (q == shown) {
                std::memcpy(display.line(a), display.line(a - 1), size_t(columns) * sizeof(uint32_t));
                continue;
            }
            for (int d = 0; d < kDisplayChannels; ++d) {
                if (!fetched(d, band.mix))
                    continue;
                lines.fetch(band, d, rows[d] + size_t(q) * strides[d], strides[d]);
                wvrender::expandRow(route, geometry, lines.line(d), band.valuesOf(d, columns));
            }
            band.compose(display.line(a), columns);
            shown = q;
        }
        return;
    }

    // Separable tent: each source row is filtered horizontally once and kept
    // (three at a time, slot = row mod 3), each display row blends three.
    std::vector<uint16_t> horizontal(size_t(kDisplayChannels) * 3 * columns);
    auto slotOf = [&](int d, int slot) { return horizontal.data() + (size_t(d) * 3 + slot) * columns; };
    // held[slot] is the source row a slot holds, or −1 for none. Rows q − 1, q and q + 1 have
    // different remainders mod 3, so the three a display row needs never share a slot. Moving down
    // one source row refilters only one row.
    int64_t held[3] = {-1, -1, -1};
    auto ensure = [&](uint32_t q) {
        const int slot = static_cast<int>(q % 3);
        if (held[slot] != q) {
            for (int d = 0; d < kDisplayChannels; ++d) {
                if (!fetched(d, band.mix))
                    continue;
                lines.fetch(band, d, rows[d] + size_t(q) * strides[d], strides[d]);
                wvrender::tentRow(route, geometry, lines.line(d), slotOf(d, slot));
            }
            held[slot] = q;
        }
        return slot;
    };
    for (unsigned a = first; a < last; ++a) {
        const uint32_t q = sourceRow(a);
        // At the top edge the row above is row 0 itself, and at the bottom the row below is the
        // last row, so the edge rows repeat.
        const int above = ensure(q > 0 ? q - 1 : 0), here = ensure(q), below = ensure(std::min(q + 1, H - 1));
        // r is the display row's place within its source row's 2^z display rows; with z = 2 and y0
        // + a = 6 it is 2. tentWeights turns it into the three rows' weights.
        const uint64_t r = (uint64_t(y0) + a) & ((uint64_t(1) << z) - 1);
        const std::array<uint16_t, 3> w = wvrender::tentWeights(r, z);
        for (int d = 0; d < kDisplayChannels; ++d) {
            if (!fetched(d, band.mix))
                continue;
            const uint16_t *three[3] = {slotOf(d, above), slotOf(d, here), slotOf(d, below)};
            wvrender::blendRows(route, three, w, columns, band.valuesOf(d, columns));
        }
        band.compose(display.line(a), columns);
    }
}

// quit is set under the mutex so run sees it on waking. run checks quit before pending, so a band
// still pending at destruction is not drawn.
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
        // pending is set before the thread is started, so a fresh thread finds the band at its
        // first wait instead of sleeping.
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
        // The mutex is released while drawing, so the owner can take it. pending is cleared and
        // waiters are woken only after the band is complete.
        lock.unlock();
        renderThisBand();
        lock.lock();
        m_pending = false;
        m_changed.notify_all();
    }
}

// Runs on the worker with the fields the owner set before startBand. The mutex taken in startBand
// and in run orders those writes before these reads, so the fields must not change until joinBand
// returns.
void DRenderThread::renderThisBand()
{
    renderBand(first, last, display, rows, strides, columns, params);
}

void DRenderThreadInterp::renderThisBand()
{
    // The same handoff, with the zoom origin, factor and smoothing as well.
    renderBandZoomed(first, last, display, rows, strides, columns, y0, x0, s, smooth, params);
}
