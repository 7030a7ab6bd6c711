// Band rendering of the viewer: samples go through their channel's display
// table, up to seven display channels (red, green, blue, -, yellow, magenta,
// cyan) mix into one 32-bit RGB pixel. Rows split into chunks drawn by the
// render threads and the calling thread; each writes only its own rows of
// the target.
#pragma once

#include "wvliveenhancement.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class DImage;
namespace wvrender {
struct ZoomColumns;
}

constexpr int kDisplayChannels = 7;

struct DRenderParams {
    const int *channelMap = nullptr;
    const DChannelHistograms *histograms = nullptr;
    double scale[kDisplayChannels] = {1, 1, 1, 1, 1, 1, 1};
    double shift[kDisplayChannels] = {0, 0, 0, 0, 0, 0, 0};
    const int *lutIndex = nullptr;
    const DImage *sourceImage = nullptr;
    const WVLutTables *luts = nullptr;
    bool usesColourMix = false;

    // Scale and shift of each mapped channel's histogram, so that
    // (value - shift) * scale is the bin of a value.
    void updateScaleShift();
};

// The rows a band writes: the display image's pixels, fetched once on the
// calling thread (QImage::scanLine is not safe to call from several threads).
struct DRenderTarget {
    uint8_t *bits = nullptr;
    qsizetype bytesPerLine = 0;
    uint32_t *line(unsigned row) const { return reinterpret_cast<uint32_t *>(bits + row * bytesPerLine); }
};

// Rows [first, last) of the current level, one source pixel per display pixel.
void renderBand(unsigned first, unsigned last, const DRenderTarget &display, const uint8_t *const *rows,
                const int *strides, unsigned columns, const DRenderParams *params);
// Rows [first, last) of level 0 magnified s = 2^z times; (x0, y0) is the
// display position of the target's top-left corner. Display pixel (X, Y)
// shows source pixel (floor(X / s), floor(Y / s)), so image pixel corners
// fall on display pixel corners as the overlay draws them; smooth blends the
// 3 x 3 source pixels around it with a tent over their centres.
void renderBandZoomed(unsigned first, unsigned last, const DRenderTarget &display, const uint8_t *const *rows,
                      const int *strides, unsigned columns, int y0, int x0, float s, int smooth,
                      const DRenderParams *params);

// One render's rows, taken in chunks by the calling thread and the render
// threads, and what every chunk needs besides its rows. Each row is drawn
// exactly as renderBand or renderBandZoomed draws it, so the result does not
// depend on who draws which chunk.
struct DRenderJob {
    DRenderJob();
    ~DRenderJob();
    DRenderJob(const DRenderJob &) = delete;
    DRenderJob &operator=(const DRenderJob &) = delete;

    const uint8_t *const *rowPointers = nullptr;
    DRenderTarget display;
    const int *strides = nullptr;
    unsigned columns = 0;
    unsigned rows = 0;
    const DRenderParams *params = nullptr;
    // Magnified renders: as for renderBandZoomed.
    bool zoomed = false;
    int y0 = 0;
    int x0 = 0;
    float s = 1.0f;
    int smooth = 0;

    // Fixes the chunk size for `participants` threads and what every chunk
    // shares (the magnified columns); before any work().
    void prepare(unsigned participants);
    // Draws chunks until none is left; any number of threads at once.
    void work();

private:
    bool take(unsigned &first, unsigned &last);
    std::atomic<unsigned> m_next{0};
    unsigned m_chunk = 1;
    std::unique_ptr<const wvrender::ZoomColumns> m_columns;
};

// The render threads. A render wakes them all at once and draws on the
// calling thread at the same time; each thread that wakes while rows are
// left takes chunks of them, so a thread that wakes late (a busy processor)
// draws less instead of holding the render up, and one that wakes after the
// last chunk is taken is not waited for. The threads stay alive between
// renders. The hand-over is a few atomics, so that the calling thread can
// watch the last chunks end without a lock; the waits sleep on futexes.
//
// Waking a sleeping thread takes longer than its share of a small render
// (0.2 to 0.3 ms in a virtual machine, against 0.2 ms of work a thread in a
// 1920 x 1080 view at 1/8), so after its last chunk a thread watches for the
// next render before it sleeps, and a render that finds every thread
// watching wakes nobody. It watches twice as long as the calling thread
// paused before the render, at least kWatchAtLeast (the pieces of one
// repaint, a blit apart) and at most kWatchAtMost; after a pause longer
// than kWatchAtMost only kWatchAtLeast, as the next render is not expected
// while it watches. A render thread so costs at most kWatchAtMost of a
// processor a render.
class DRenderThread;
class DRenderCrew {
public:
    static constexpr std::chrono::microseconds kWatchAtLeast{500};
    static constexpr std::chrono::microseconds kWatchAtMost{5000};

    DRenderCrew();
    ~DRenderCrew();
    DRenderCrew(const DRenderCrew &) = delete;
    DRenderCrew &operator=(const DRenderCrew &) = delete;

    // Draws the job with up to `helpers` render threads besides the calling
    // one (threads start when first needed). Returns once every row is drawn
    // and no thread touches the job any more.
    void run(DRenderJob &job, unsigned helpers);

private:
    friend class DRenderThread;
    void serve();
    // Whether a job follows `seen` within the watch the last job set.
    bool watchForJob(unsigned seen) const;
    void placeHelpers();

    // Changes to wake the threads: for each job, and to let them quit.
    std::atomic<unsigned> m_generation{0};
    std::atomic<bool> m_quit{false};
    // The job, published by the release that opens its seats; a thread takes
    // a seat before it reads the job.
    DRenderJob *m_job = nullptr;
    std::atomic<int> m_seats{0};
    // Seats taken and not yet given back, plus those still open.
    std::atomic<int> m_active{0};
    // Each thread's last act before it ends, seen by the destructor.
    std::mutex m_exit;
    std::vector<std::unique_ptr<DRenderThread>> m_threads;
    // Where the calling thread was when the helpers were last placed.
    int m_callerProcessor = -1;
    // When the calling thread's last render ended, and how long the threads
    // watch for the next job after the current one (nanoseconds).
    std::chrono::steady_clock::time_point m_lastEnd;
    std::atomic<int64_t> m_watchNs{0};
};

class DRenderThread : public QThread {
    Q_OBJECT
public:
    explicit DRenderThread(DRenderCrew &crew) : m_crew(crew) {}

    // Keeps the thread on one processor (once it runs).
    void runOn(int processor);
    bool placed() const { return m_processor >= 0; }

protected:
    void run() override;

private:
    DRenderCrew &m_crew;
    // The kernel's id of the thread once it runs (0 before).
    std::atomic<int> m_tid{0};
    int m_processor = -1;
};
