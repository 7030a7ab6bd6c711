// Band rendering of the viewer: samples go through their channel's display
// table, up to seven display channels (red, green, blue, -, yellow, magenta,
// cyan) mix into one 32-bit RGB pixel. Rows split into bands, one per
// worker thread; each worker writes only its own rows of the target.
#pragma once

#include "wvliveenhancement.h"

#include <QThread>

#include <condition_variable>
#include <cstdint>
#include <mutex>

class DImage;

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

// What one band worker is given; the render fills it just before the start.
struct DRenderBandFields {
    const uint8_t *const *rows = nullptr;
    unsigned first = 0;
    unsigned last = 0;
    DRenderTarget display;
    const int *strides = nullptr;
    unsigned columns = 0;
    const DRenderParams *params = nullptr;
};

// A band worker that stays alive between renders and waits for its next
// band: starting a thread for every band of every render costs more than
// rendering a band of a screen-sized view. The hand-over goes through a
// standard mutex and condition, which ThreadSanitizer can follow.
class DRenderBandThread : public QThread, public DRenderBandFields {
    Q_OBJECT
public:
    using QThread::QThread;
    ~DRenderBandThread() override;
    // Renders the band now described by the fields on this thread.
    void startBand();
    // Waits until the band given last is done.
    void joinBand();

protected:
    void run() override;
    virtual void renderThisBand() = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_pending = false;
    bool m_quit = false;
};

class DRenderThread : public DRenderBandThread {
    Q_OBJECT
public:
    using DRenderBandThread::DRenderBandThread;

protected:
    void renderThisBand() override;
};

class DRenderThreadInterp : public DRenderBandThread {
    Q_OBJECT
public:
    using DRenderBandThread::DRenderBandThread;
    int y0 = 0;
    int x0 = 0;
    float s = 1.0f;
    int smooth = 0;

protected:
    void renderThisBand() override;
};
