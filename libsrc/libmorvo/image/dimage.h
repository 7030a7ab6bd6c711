// One page of an image: a bitmap (page description plus one plane per
// channel) and its metadata tags. Copies share the bitmap through a
// reference count, so images pass by value without copying pixels. Every
// live bitmap is listed, in creation order, in one library-wide list.
//
// Copies of one image may be made and dropped on several threads at once
// (the viewer's render threads): the count is atomic and the list guarded.
// One DImage object is still used by one thread at a time, and planes that
// several threads read must not change meanwhile.
#pragma once

#include "codec_interface.h"
#include "dbuffers.h"
#include "dmetadatamap.h"
#include "dresampleplane.h"

#include <atomic>
#include <string>
#include <vector>

class DChannelLuts;
class DTaggedCodecRegistry;
class QImage;
class QPixmap;

struct SharedBitmap {
    RasterPlanes planes; // first, so a SharedBitmap* is a valid RasterPlanes*
    std::atomic<int32_t> referenceCount = 0;
};

class DImage {
public:
    DImage();
    DImage(const char *fileName, unsigned page = 0);
    DImage(const std::string &fileName, unsigned page = 0);
    DImage(unsigned width, unsigned height, unsigned depth, unsigned channels);
    DImage(const DImage &other);
    DImage &operator=(const DImage &other);
    ~DImage();

    void clear();
    // 0 on success. The planes are zero-filled.
    int create(unsigned width, unsigned height, unsigned channels, unsigned depth);

    // False when the file cannot be opened, its format is unknown or the page
    // cannot be read; the image is then empty.
    bool fromFile(const std::string &fileName, unsigned page = 0);
    // Writes through the codec registry at quality 100; false when the format
    // is unknown or the codec fails.
    bool toFile(const std::string &fileName, const std::string &formatName, const std::string &options = {}) const;

    unsigned width() const { return bitmap ? bitmap->planes.info.width : 0; }
    unsigned height() const { return bitmap ? bitmap->planes.info.height : 0; }
    unsigned depth() const { return bitmap ? bitmap->planes.info.depth : 0; }
    unsigned samples() const { return bitmap ? bitmap->planes.info.channels : 0; }
    RasterPixelType pixelType() const { return bitmap ? bitmap->planes.info.pixelType : RasterPixelUnsigned; }
    uint64_t bytesPerLine() const { return bytesForSamples(width()); }
    uint64_t bytesForSamples(uint64_t n) const
    {
        return bitmap ? (n * bitmap->planes.info.depth + 7) / 8 : 0;
    }
    uint64_t pixelCount() const { return static_cast<uint64_t>(width()) * height(); }
    uint64_t bytesPerPlane() const { return bytesPerLine() * height(); }
    // The plane of channel min(c, channels - 1); null without channels.
    void *channelPlane(unsigned c) const;
    bool isPackedDepth() const;
    std::string infoText() const;
    int bitmapIndex() const;

    void setColourTableCount(unsigned n);
    void setColourTableEntry(unsigned index, uint32_t value);

    // The page description and planes, for codecs to read into and for
    // operations that fill a new image.
    RasterPlanes *planes() { return bitmap ? &bitmap->planes : nullptr; }
    const RasterPlanes *planes() const { return bitmap ? &bitmap->planes : nullptr; }
    RasterInfo *info() { return bitmap ? &bitmap->planes.info : nullptr; }
    const RasterInfo *info() const { return bitmap ? &bitmap->planes.info : nullptr; }

    DMetadataMap &metadata() { return m_metadata; }
    const DMetadataMap &metadata() const { return m_metadata; }
    void setMetadata(const DMetadataMap &map) { m_metadata = map; }

    DTypedBuffer<unsigned char> &workBuffer() { return m_workBuffer; }

    bool isEmpty() const { return width() == 0 || height() == 0 || samples() == 0; }

    // ---- channel, geometry and pixel-wise operations, resampling ----------
    // remapChannels edits the shared bitmap in place, so every copy sees the
    // new channel list; only this image's name tags change. Slots naming no
    // channel get one shared plane of zeros named "empty". False (and no
    // change) without a bitmap, for more than 512 entries, or when the blank
    // plane cannot be had.
    bool remapChannels(const std::vector<int> &channels);
    bool extractChannel(int channel);
    // The other operations leave this image alone and return a new one;
    // results carry no tags unless stated.
    // Clamped to the image: a start beyond an edge restarts at 0 and the
    // size shrinks to what is left.
    DImage roi(unsigned x, unsigned y, unsigned w, unsigned h) const;
    // Clockwise quarter and half turns (90, 180, 270 or -90, ...); any other
    // angle gives a shared copy. Keeps the tags, with the x and y pixel
    // sizes swapped by a quarter turn.
    DImage rotate(double angle) const;
    // Half the size, rounded down, by 2 x 2 averaging; pixel sizes double.
    DImage downsample2x() const;
    DImage deepCopy() const;

    // Sample by sample with an image of the same width, height, channel
    // count and depth; the comparison follows this image's element type.
    bool pixelwiseMin(const DImage &other);
    bool pixelwiseMax(const DImage &other);
    DImage negative() const;
    // Samples below t become 0, the others the element type's highest value.
    bool threshold(double t);
    // Every sample becomes value, saturated to the element type. Returns the
    // channel count.
    unsigned fill(double value);
    // target[y] = sample (x, y) of channel c, bit for bit; target holds
    // height() elements of the sample's width. Writes nothing for a channel
    // or column outside the image.
    void getColumn(unsigned c, unsigned x, void *target) const;

    // A side of 0 follows the other side's aspect ratio; keepAspect makes
    // (width, height) a bounding box. Keeps the tags, pixel sizes rescaled.
    DImage resample(int width, int height, DResizeMethod method, bool keepAspect = false) const;
    // The resize policy over resample: a strong reduction (1.9 times or more
    // on an axis) of an image with a side above 4096 first halves it
    // through its pyramid and resamples the smallest level that covers the
    // request. The result has this image's page description, pixel sizes
    // rescaled; without a bitmap it is an empty image.
    DImage resize(int width, int height, DResizeMethod method, bool keepAspect = false) const;
    // The size a W x H image is resampled to for a request of w x h. False
    // when the image stays as it is: the same size, 0 x 0, a negative side or
    // an empty image.
    // A computed side is at least 1.
    static bool resampleTargetSize(unsigned W, unsigned H, int &w, int &h, bool keepAspect);
    // A copy of source whose pixel-size tags fit an image resized from W x H
    // to w x h: x grows by W / w, y by H / h.
    static DMetadataMap resizeMetadata(const DMetadataMap &source, unsigned w, unsigned h, unsigned W, unsigned H);
    // ---- end of channel, geometry and pixel-wise operations ---------------

    // --- Depth conversion, lookup tables and Qt images ---
    // These leave this image untouched. Shared copies keep its tags; images
    // with new planes carry none.
    // Packed samples unpacked to their own values: 1 and 4 bits to 8, 12
    // bits to 16. Any other depth gives a shared copy.
    DImage ensureTypedDepth() const;
    // Each channel through a table from its histogram (lutMethod is a
    // DLutMethod code) to depth bits; pixelType 0 keeps the image's own,
    // except that floating point becomes unsigned at depths other than 32
    // and 64. An unsupported depth gives an empty image.
    DImage convertToDepth(int depth, int lutMethod, int pixelType = 0) const;
    // A shared copy at that depth already, else unsigned data-range tables.
    DImage ensureDepth(int depth) const;
    // Channel c through table c; fewer tables than channels give a shared
    // copy. Tables whose input depth is not the image's, or whose output
    // type differs from table 0's, leave their channel 0.
    DImage applyLuts(const DChannelLuts &luts) const;
    // An opaque Format_ARGB32_Premultiplied image from the first three
    // channels (one: grey or the colour table; two: red and green). Defined
    // in qt/ with the other Qt conversions, in morvo_qt.
    QImage toQImage() const;
    QPixmap toQPixmap() const;
    // Colour Qt images give three 8-bit channels, grey ones one channel;
    // palette and alpha-only images change nothing. Of the same size and
    // shape, the page description and tags stay.
    void fromQImage(const QImage &image);
    // Row `row` of an 8-bit image as width x 3 interleaved bytes in the
    // work buffer (valid until the next call); null for other depths or
    // rows beyond the height.
    const unsigned char *rgbScanline(unsigned row);
    // The notebook's thumbnail: channels `display` (an entry naming no
    // channel gives zeros) of this page in 8 bits, fitted into side x side
    // by bilinear resampling with the aspect kept. Bit for bit what
    // ensureDepth(8) (packed depths unpacked first and stretched keeping
    // their type), remapChannels(display) and resample(side, side,
    // Bilinear, true) give, without converting channels it does not show,
    // counting a histogram where the extremes suffice, or keeping 8-bit
    // copies of the page. Empty when memory runs out.
    DImage thumbnail(const std::vector<int> &display, int side) const;
    // Reads page 0 of the file `registry` has open into `page` for a
    // thumbnail of side x side: a JPEG page decoded at a half, a quarter or
    // an eighth of its size, the least reduction that fits 4 side x 4 side
    // (libjpeg then spares most of its work, and the thumbnail still has two
    // to four pixels for each of its own), every other page whole. The
    // registry's page description, and so its tags, is that of the whole
    // page either way. The read's result.
    static int readForThumbnail(DTaggedCodecRegistry &registry, DImage &page, int side);
    // --- end of depth conversion, lookup tables and Qt images ---

    // The live bitmaps, in creation order, as they are at the call.
    static std::vector<SharedBitmap *> liveBitmaps();

private:
    static int findBitmap(const SharedBitmap *bitmap);
    void newBitmap();
    void attachBitmap(SharedBitmap *shared);
    void releaseBitmap();

    SharedBitmap *bitmap = nullptr;
    DMetadataMap m_metadata;
    DTypedBuffer<unsigned char> m_workBuffer;
};
