// Band rendering of the viewer: samples go through their channel's display
// table, up to seven display channels (red, green, blue, -, yellow, magenta,
// cyan) mix into one 32-bit RGB pixel. Rows split into bands, one per
// worker thread; each worker writes only its own rows of the target.
#pragma once

#include "wvliveenhancement.h"

#include <QThread>

#include <atomic>
#include <cstdint>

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
// Rows [first, last) of level 0 magnified s times; (x0, y0) is the display
// position of the target's top-left corner.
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

// QThread::wait joins through Qt's own futex locks, which ThreadSanitizer
// cannot see; the release of `done` and its acquire in joinBand make the
// band's writes visible to the joining thread in a way it can check.
class DRenderBandThread : public QThread, public DRenderBandFields {
    Q_OBJECT
public:
    using QThread::QThread;
    void startBand();
    // Waits for the band, if one was started since the last join.
    void joinBand();

protected:
    void finishBand() { done.store(true, std::memory_order_release); }

private:
    std::atomic<bool> done{true};
};

class DRenderThread : public DRenderBandThread {
    Q_OBJECT
public:
    using DRenderBandThread::DRenderBandThread;

protected:
    void run() override;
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
    void run() override;
};
