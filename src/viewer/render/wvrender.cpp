#include "wvrender.h"

#include "dimage.h"
#include "wvrender_kernels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#include <unistd.h>
#endif

namespace {

// One display channel's table and the mapping of a sample to its entry.
struct ChannelFetch {
    const uint8_t *lut = nullptr;
    uint32_t last = 0;
    double scale = 1.0;
    double shift = 0.0;
};

// Reads `count` samples of one row from column `start` on and writes their
// display bytes to out.
using FetchFn = void (*)(const uint8_t *row, unsigned start, unsigned count, const ChannelFetch &f, uint8_t *out);

// Unsigned 8 and 16-bit samples are their own table index.
template <typename T>
void fetchDirect(const uint8_t *row, unsigned start, unsigned count, const ChannelFetch &f, uint8_t *out)
{
    const T *p = reinterpret_cast<const T *>(row) + start;
    const uint8_t *lut = f.lut;
    const uint32_t last = f.last;
    for (unsigned i = 0; i < count; ++i)
        out[i] = lut[std::min<uint32_t>(p[i], last)];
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
void fetchBinned(const uint8_t *row, unsigned start, unsigned count, const ChannelFetch &f, uint8_t *out)
{
    const T *p = reinterpret_cast<const T *>(row) + start;
    for (unsigned i = 0; i < count; ++i)
        out[i] = binnedEntry(p[i], f);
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
    void fetchChannel(int d, const uint8_t *row, int stride, unsigned start, unsigned count, uint8_t *out) const
    {
        if (stride == 0) {
            fetch(row, 0, 1, channel[d], out);
            std::memset(out, out[0], count);
        } else {
            fetch(row, start, count, channel[d], out);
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

// A processor hint inside a wait loop.
inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The zoom exponent of a magnification s = 2^z.
int zoomShift(float s)
{
    return std::clamp(std::ilogb(s), 0, 63);
}

// Looked-up source lines of a magnified band, one per fetched display
// channel: line(d)[-1 .. span] holds the source columns the band reads, the
// image's edge pixels repeated beyond it.
class SourceLines {
public:
    SourceLines(const wvrender::ZoomColumns &columns, uint32_t width) : m_columns(columns), m_width(width)
    {
        m_stride = columns.span + 2 + wvrender::kLineSlack;
        m_bytes.assign(size_t(kDisplayChannels) * m_stride, 0);
    }

    const uint8_t *line(int d) const { return m_bytes.data() + size_t(d) * m_stride + 1; }

    void fetch(const BandSetup &band, int d, const uint8_t *row, int stride)
    {
        uint8_t *line = m_bytes.data() + size_t(d) * m_stride + 1;
        const uint64_t first = m_columns.firstColumn, span = m_columns.span;
        const uint64_t lo = first > 0 ? first - 1 : 0;
        const uint64_t hi = std::min<uint64_t>(first + span, m_width - 1);
        band.fetchChannel(d, row, stride, static_cast<unsigned>(lo), static_cast<unsigned>(hi - lo + 1),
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

// Rows of a view at z <= 0: one source pixel per display pixel.
class FlatRows {
public:
    FlatRows(const DRenderTarget &display, const uint8_t *const *rows, const int *strides, unsigned columns,
             const DRenderParams &params)
        : m_band(params, columns), m_display(display), m_rows(rows), m_strides(strides), m_columns(columns)
    {
    }

    void draw(unsigned first, unsigned last)
    {
        if (!m_band.fetch)
            return;
        for (unsigned a = first; a < last; ++a) {
            for (int d = 0; d < kDisplayChannels; ++d)
                if (fetched(d, m_band.mix))
                    m_band.fetchChannel(d, m_rows[d] + size_t(a) * m_strides[d], m_strides[d], 0, m_columns,
                                        m_band.valuesOf(d, m_columns));
            m_band.compose(m_display.line(a), m_columns);
        }
    }

private:
    BandSetup m_band;
    DRenderTarget m_display;
    const uint8_t *const *m_rows;
    const int *m_strides;
    unsigned m_columns;
};

// Rows of level 0 magnified 2^z times. Each source row is looked up (and,
// smooth, filtered horizontally) once and kept while display rows need it.
class ZoomedRows {
public:
    ZoomedRows(const DRenderTarget &display, const uint8_t *const *rows, const int *strides,
               const wvrender::ZoomColumns &columns, int y0, int z, int smooth, const DRenderParams &params)
        : m_band(params, columns.n), m_display(display), m_rows(rows), m_strides(strides), m_columns(columns),
          m_lines(columns, params.sourceImage ? params.sourceImage->width() : 1), m_y0(y0), m_z(z), m_smooth(smooth),
          m_height(params.sourceImage ? params.sourceImage->height() : 1), m_tents(z)
    {
        if (smooth)
            m_horizontal.resize(size_t(kDisplayChannels) * 3 * columns.n);
    }

    void draw(unsigned first, unsigned last)
    {
        if (!m_band.fetch || m_columns.n == 0)
            return;
        if (m_smooth)
            drawSmooth(first, last);
        else
            drawNearest(first, last);
    }

private:
    uint32_t sourceRow(unsigned a) const
    {
        return static_cast<uint32_t>(std::min<uint64_t>((uint64_t(m_y0) + a) >> m_z, m_height - 1));
    }

    void drawNearest(unsigned first, unsigned last)
    {
        const unsigned n = m_columns.n;
        // Display rows showing the same source row are the same pixels.
        int64_t shown = -1;
        for (unsigned a = first; a < last; ++a) {
            const uint32_t q = sourceRow(a);
            if (q == shown) {
                std::memcpy(m_display.line(a), m_display.line(a - 1), size_t(n) * sizeof(uint32_t));
                continue;
            }
            for (int d = 0; d < kDisplayChannels; ++d) {
                if (!fetched(d, m_band.mix))
                    continue;
                m_lines.fetch(m_band, d, m_rows[d] + size_t(q) * m_strides[d], m_strides[d]);
                wvrender::expandRow(m_route, m_columns, m_lines.line(d), m_band.valuesOf(d, n));
            }
            m_band.compose(m_display.line(a), n);
            shown = q;
        }
    }

    uint16_t *filtered(int d, int slot) { return m_horizontal.data() + (size_t(d) * 3 + slot) * m_columns.n; }

    // The slot (row mod 3) holding source row q filtered horizontally.
    int ensure(uint32_t q)
    {
        const int slot = static_cast<int>(q % 3);
        if (m_held[slot] == q)
            return slot;
        for (int d = 0; d < kDisplayChannels; ++d) {
            if (!fetched(d, m_band.mix))
                continue;
            m_lines.fetch(m_band, d, m_rows[d] + size_t(q) * m_strides[d], m_strides[d]);
            wvrender::tentRow(m_route, m_columns, m_lines.line(d), filtered(d, slot));
        }
        m_held[slot] = q;
        return slot;
    }

    void drawSmooth(unsigned first, unsigned last)
    {
        const unsigned n = m_columns.n;
        for (unsigned a = first; a < last; ++a) {
            const uint32_t q = sourceRow(a);
            const int above = ensure(q > 0 ? q - 1 : 0), here = ensure(q), below = ensure(std::min(q + 1, m_height - 1));
            const std::array<uint16_t, 3> w = m_tents.at(uint64_t(m_y0) + a);
            for (int d = 0; d < kDisplayChannels; ++d) {
                if (!fetched(d, m_band.mix))
                    continue;
                const uint16_t *three[3] = {filtered(d, above), filtered(d, here), filtered(d, below)};
                wvrender::blendRows(m_route, three, w, n, m_band.valuesOf(d, n));
            }
            m_band.compose(m_display.line(a), n);
        }
    }

    BandSetup m_band;
    DRenderTarget m_display;
    const uint8_t *const *m_rows;
    const int *m_strides;
    const wvrender::ZoomColumns &m_columns;
    SourceLines m_lines;
    int m_y0;
    int m_z;
    int m_smooth;
    uint32_t m_height;
    wvrender::TentTable m_tents;
    const wvrender::Route m_route = wvrender::fastestRoute();
    std::vector<uint16_t> m_horizontal;
    int64_t m_held[3] = {-1, -1, -1};
};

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
    FlatRows(display, rows, strides, columns, *params).draw(first, last);
}

void renderBandZoomed(unsigned first, unsigned last, const DRenderTarget &display, const uint8_t *const *rows,
                      const int *strides, unsigned columns, int y0, int x0, float s, int smooth,
                      const DRenderParams *params)
{
    const wvrender::ZoomColumns geometry(static_cast<uint64_t>(x0), columns, zoomShift(s));
    ZoomedRows(display, rows, strides, geometry, y0, zoomShift(s), smooth, *params).draw(first, last);
}

DRenderJob::DRenderJob() = default;
DRenderJob::~DRenderJob() = default;

void DRenderJob::prepare(unsigned participants)
{
    // Several chunks a thread, so the ones that start first take more and
    // the last chunk drawn is short. Magnified, fewer and whole runs of
    // display rows that share source rows: a chunk filters its first source
    // rows anew.
    const unsigned perThread = zoomed ? 4 : 8;
    m_chunk = std::max(1u, (rows + perThread * participants - 1) / (perThread * participants));
    if (zoomed) {
        const unsigned run = 1u << std::min(zoomShift(s), 16);
        if (run <= m_chunk)
            m_chunk = (m_chunk + run - 1) / run * run;
        m_columns = std::make_unique<wvrender::ZoomColumns>(static_cast<uint64_t>(x0), columns, zoomShift(s));
    }
    m_next.store(0, std::memory_order_relaxed);
}

bool DRenderJob::take(unsigned &first, unsigned &last)
{
    first = m_next.fetch_add(m_chunk, std::memory_order_relaxed);
    if (first >= rows)
        return false;
    last = std::min(first + m_chunk, rows);
    return true;
}

void DRenderJob::work()
{
    unsigned first = 0, last = 0;
    if (zoomed) {
        ZoomedRows drawer(display, rowPointers, strides, *m_columns, y0, zoomShift(s), smooth, *params);
        while (take(first, last))
            drawer.draw(first, last);
    } else {
        FlatRows drawer(display, rowPointers, strides, columns, *params);
        while (take(first, last))
            drawer.draw(first, last);
    }
}

DRenderCrew::DRenderCrew() = default;

DRenderCrew::~DRenderCrew()
{
    m_quit.store(true, std::memory_order_release);
    m_generation.fetch_add(1, std::memory_order_release);
    m_generation.notify_all();
    for (const auto &thread : m_threads)
        thread->wait();
    // Each thread's last unlock, ordered before the members go away in a way
    // ThreadSanitizer can see (QThread::wait is not).
    std::lock_guard<std::mutex> lock(m_exit);
}

void DRenderCrew::run(DRenderJob &job, unsigned helpers)
{
    job.prepare(helpers + 1);
    if (helpers == 0) {
        job.work();
        return;
    }
    while (m_threads.size() < helpers) {
        m_threads.push_back(std::make_unique<DRenderThread>(*this));
        m_threads.back()->start(QThread::InheritPriority);
    }
    placeHelpers();
    // Watch for the next job twice as long as the pause before this one.
    const auto start = std::chrono::steady_clock::now();
    const auto pause = start - m_lastEnd;
    const auto watch = pause > kWatchAtMost
                           ? std::chrono::nanoseconds(kWatchAtLeast)
                           : std::clamp<std::chrono::nanoseconds>(2 * pause, kWatchAtLeast, kWatchAtMost);
    m_watchNs.store(watch.count(), std::memory_order_relaxed);
    m_job = &job;
    m_active.store(int(helpers), std::memory_order_relaxed);
    m_seats.store(int(helpers), std::memory_order_release);
    m_generation.fetch_add(1, std::memory_order_release);
    m_generation.notify_all();
    job.work();
    // Every chunk is taken: close the seats nobody took, then wait for the
    // threads still drawing. They are at most a chunk from the end, so watch
    // them for up to a millisecond before sleeping: a sleeping thread takes
    // about as long as a chunk to be woken.
    const int open = m_seats.exchange(0, std::memory_order_acq_rel);
    int active = m_active.fetch_sub(open, std::memory_order_acq_rel) - open;
    if (active != 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        do {
            for (int k = 0; k < 64 && active != 0; ++k) {
                cpuRelax();
                active = m_active.load(std::memory_order_acquire);
            }
        } while (active != 0 && std::chrono::steady_clock::now() < until);
    }
    while (active != 0) {
        m_active.wait(active, std::memory_order_acquire);
        active = m_active.load(std::memory_order_acquire);
    }
    m_lastEnd = std::chrono::steady_clock::now();
}

void DRenderThread::run()
{
#ifdef __linux__
    m_tid.store(static_cast<int>(gettid()), std::memory_order_release);
#endif
    m_crew.serve();
}

void DRenderThread::runOn(int processor)
{
#ifdef __linux__
    const int tid = m_tid.load(std::memory_order_acquire);
    if (tid == 0 || processor == m_processor)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    if (sched_setaffinity(tid, sizeof one, &one) == 0)
        m_processor = processor;
#else
    (void)processor;
#endif
}

void DRenderCrew::placeHelpers()
{
#ifdef __linux__
    // The kernel tends to wake a thread on the processor of the thread that
    // woke it, or beside other woken threads: here the caller's processor is
    // busy drawing and a helper queued there waited for it (half of all
    // wakes after a pause, 0.1 to 5 ms), and seven helpers woke on three
    // processors on average. So each helper keeps a processor of its own,
    // the next ones after the caller's in the program's CPU set; they move
    // when the caller does.
    const int caller = sched_getcpu();
    const bool allPlaced = std::all_of(m_threads.begin(), m_threads.end(),
                                       [](const auto &thread) { return thread->placed(); });
    if (caller < 0 || (caller == m_callerProcessor && allPlaced))
        return;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    std::vector<int> others;
    for (int k = 1; k < CPU_SETSIZE; ++k) {
        const int processor = (caller + k) % CPU_SETSIZE;
        if (CPU_ISSET(processor, &allowed))
            others.push_back(processor);
    }
    if (others.empty())
        return;
    m_callerProcessor = caller;
    for (size_t i = 0; i < m_threads.size(); ++i)
        m_threads[i]->runOn(others[i % others.size()]);
#endif
}

void DRenderCrew::serve()
{
    for (;;) {
        const unsigned seen = m_generation.load(std::memory_order_acquire);
        if (m_quit.load(std::memory_order_acquire))
            break;
        int seats = m_seats.load(std::memory_order_acquire);
        while (seats > 0 && !m_seats.compare_exchange_weak(seats, seats - 1, std::memory_order_acq_rel))
            ;
        if (seats > 0) {
            m_job->work();
            if (m_active.fetch_sub(1, std::memory_order_acq_rel) == 1)
                m_active.notify_all();
        }
        // Until the next job (or the one published since `seen`): watched
        // for a while, then asleep.
        if (!watchForJob(seen))
            m_generation.wait(seen, std::memory_order_acquire);
    }
    std::lock_guard<std::mutex> lock(m_exit);
}

bool DRenderCrew::watchForJob(unsigned seen) const
{
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(m_watchNs.load(std::memory_order_relaxed));
    do {
        // Some tens of microseconds of pauses between looks at the clock;
        // another thread that wants this processor gets it in between.
        for (int k = 0; k < 512; ++k) {
            if (m_generation.load(std::memory_order_relaxed) != seen)
                return true;
            cpuRelax();
        }
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return m_generation.load(std::memory_order_relaxed) != seen;
}
