// A sequence of images with a current position: all pages of a file, or
// any images put together. Loads and writes multi-page files, applies the
// image operations to every image, and treats the images as the z slices of
// a volume (sections, regions, resampling in three dimensions).
//
// The file's tags live in the stack; the images themselves carry none.
// While a load, write or pyramid build runs the stack is busy: the
// accessors answer an empty image and the position setters refuse, which a
// progress procedure called from inside can observe.
#pragma once

#include "codec_interface.h"
#include "dimage.h"
#include "dmetadatamap.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class DChannelLuts;
class DTaggedCodecRegistry;

using DStackProgressProc = std::function<void(int done, int total, const char *text)>;
// Non-zero asks a running load or write to stop.
using DStackAbortProc = std::function<int()>;

class DImageStack {
public:
    DImageStack();
    DImageStack(const std::string &fileName, unsigned maxWidth = 0, unsigned maxHeight = 0, int channel = -1);
    DImageStack(const char *fileName, unsigned maxWidth = 0, unsigned maxHeight = 0, int channel = -1);
    // Copies share the images' bitmaps. A copy is never busy, even one made
    // from inside a running load: nothing would ever end its busy state.
    DImageStack(const DImageStack &other);
    DImageStack &operator=(const DImageStack &other);
    virtual ~DImageStack();

    // Position 0, not busy, no procedures.
    void init();

    // Set by callers directly; null by default.
    DStackProgressProc progress;
    // Receives the reasons of failed page reads and writes (with the file
    // name) and the notice of a load or write stopped by abortTest.
    CodecErrorProc error;
    DStackAbortProc abortTest;

    // ---- position and access ---------------------------------------------
    bool positionFirst();
    bool positionPrev();
    bool positionNext();
    bool positionLast(); // -1 on an empty stack
    bool positionSet(int index);
    int position() const { return m_position; }
    bool isBusy() const { return m_busy; }

    // The empty image for an index out of range or while busy.
    const DImage &imageAt(int index) const;
    DImage &imageAt(int index);
    const DImage &imageCurrent() const { return imageAt(m_position); }
    DImage &imageCurrent() { return imageAt(m_position); }

    int count() const { return static_cast<int>(m_images.size()); }
    void append(const DImage &image) { m_images.push_back(image); }
    // Removes every image; the position and the tags stay.
    void clear();
    // True without images, while busy, or when the first image has no data.
    bool isEmpty() const;

    // The first image's values; 0 (pixel type 1) without images.
    unsigned width() const;
    unsigned height() const;
    unsigned depth() const;
    unsigned samples() const;
    int pixelType() const;

    DMetadataMap &metadata() { return m_metadata; }
    const DMetadataMap &metadata() const { return m_metadata; }
    void setMetadata(const DMetadataMap &map) { m_metadata = map; }

    // ---- files -------------------------------------------------------------
    // Every page of the file; channel >= 0 keeps that channel only, and a
    // page beyond maxWidth or maxHeight (0: no limit on that side) is fitted
    // into them, aspect kept. A page that fails to read, or an abort, ends
    // the load with the pages read so far. False, with no pages and the
    // reason given to `error`, when the file cannot be opened, when not
    // even its first page can be read, or when a page fails for want of
    // descriptors or memory (the file says nothing wrong: the stack is not
    // cut short there). Each notice of the readers is given once.
    virtual bool fromFile(const char *fileName, unsigned maxWidth, unsigned maxHeight, int channel);
    bool fromFile(const std::string &fileName, unsigned maxWidth = 0, unsigned maxHeight = 0, int channel = -1);
    // One page per image, page 0 carrying the stack's pixel sizes and
    // channel names. False for a format that cannot hold several pages,
    // when writing cannot start, or when a page cannot be written.
    virtual bool toFile(const std::string &fileName, const std::string &formatName);
    // Whether the last load or write stopped at abortTest's request.
    bool wasAborted() const { return m_aborted; }

    // ---- operations on every image, in index order ---------------------------
    void ensureTypedDepth();
    void negative();
    // Quarter turns also swap the stack's x and y pixel sizes.
    void rotate(double angle);
    void remapChannels(const std::vector<int> &channels);
    void clearColourTables();
    void applyLuts(const DChannelLuts &luts);

    // ---- stack-wide operations ------------------------------------------------
    // perImage stretches each image by its own histograms; otherwise one
    // table per channel from the histograms of the whole stack, so equal
    // samples stay equal across images. pixelType 0 keeps the stack's own
    // (floating point becomes unsigned at depths other than 32 and 64).
    void convertDepth(int depth, int lutMethod, bool perImage, int pixelType);
    void convertDepth(int depth, bool perImage);
    // Sample by sample over all images of the first image's shape; an empty
    // image for an empty stack.
    DImage maxProjection() const;
    DImage minProjection() const;
    // The same over every page of a file, read through `registry` (whose
    // progress, error and abort procedures apply) one page at a time, so a
    // long file never has to fit in memory as a stack. The first page sets
    // the shape; a page that cannot be read is left out; an empty image
    // when the file cannot be opened.
    static DImage fileProjection(DTaggedCodecRegistry &registry, const char *fileName, bool maximum);
    // Tags, position and procedures kept; every image an independent copy.
    DImageStack deepCopy() const;

    // ---- the stack as a volume --------------------------------------------------
    // The images are the z slices. The sections and the z resampling refuse
    // (empty result, stack unchanged) slices of another shape than the first.
    // Row `row` of every slice: W x N.
    DImage xzSection(unsigned row) const;
    // Column `column` of every slice: H x N.
    DImage yzSection(unsigned column) const;
    // In place, clamped to the volume; a depth of 0 keeps no slice.
    void roi(unsigned x, unsigned y, unsigned z, unsigned width, unsigned height, unsigned depth);
    // A new stack, coordinates clamped and rounded; tags empty.
    DImageStack roiCopy(double x, double y, double z, double width, double height, double depth) const;
    // Every slice to width x height (as DImage::resize), then the slice
    // count to depth along z; 0 keeps a size. Pixel-size tags follow.
    void resample3D(int width, int height, int depth, DResizeMethod method, bool keepAspect);
    // Fewer slices drop the last ones; more append copies of the last.
    void setCount(int n);

protected:
    // Sets the busy flag for a scope, and clears it on every way out.
    class BusyScope {
    public:
        explicit BusyScope(DImageStack &stack) : m_stack(stack) { m_stack.m_busy = true; }
        ~BusyScope() { m_stack.m_busy = false; }
        BusyScope(const BusyScope &) = delete;
        BusyScope &operator=(const BusyScope &) = delete;

    private:
        DImageStack &m_stack;
    };

    bool shareFirstShape() const;
    void reportProgress(int done, int total, const char *text) const;
    // Asks abortTest; a stop is remembered and reported through error.
    bool abortRequested(const char *what);

    std::vector<DImage> m_images;
    DMetadataMap m_metadata;
    DImage m_emptyImage;
    int32_t m_position = 0;
    bool m_busy = false;
    bool m_aborted = false;

private:
    struct StackPageLimits {
        unsigned maxWidth;
        unsigned maxHeight;
        int channel;
    };
    static bool readStackPage(DTaggedCodecRegistry &registry, unsigned page, const StackPageLimits &limits,
                              DImage &image, unsigned *fileWidth, unsigned *fileHeight);
    static bool loadInParallel(DTaggedCodecRegistry &registry, const char *fileName, unsigned pages);
    using ReportProc = std::function<void(int code, const char *text)>;
    bool loadRemainingPages(DTaggedCodecRegistry &registry, const char *fileName, int total,
                            const StackPageLimits &limits, std::atomic<bool> &stop,
                            std::function<int(int, const char *)> &collect, const ReportProc &say);
    template <typename Op>
    void replaceEach(Op op, const char *progressText = nullptr);
    DImage projection(bool maximum) const;
    DImage &emptyImageForWriting();
};
