// The texts and plane TIFFs inside an OIB file. Planes are decoded with
// libtiff through client procedures over the compound-document stream.
#include "oib_private.h"

#include "dtextencoding.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace {

// Label passed with each progress report while rows are decoded.
constexpr const char *kReadingText = "Reading OIB";
// Most a compressed plane may expand relative to its stream; as much as
// the compressions TIFF knows reach, so a tiny stream cannot claim gigabytes.
constexpr uint64_t kMaxStretch = 2000;
// Caps any single libtiff allocation at 512 MiB, so a damaged plane header cannot request a huge
// buffer.
constexpr tmsize_t kTiffMaxSingleAlloc = tmsize_t(512) << 20;

// ---- libtiff over a compound-document stream ----------------------------------

struct PlaneHandle {
    CodecSession *session = nullptr;
    // Owns the plane's stream, which libtiff reads through the callbacks below. The destructor
    // body closes tiff before members are destroyed, so libtiff's last calls still find the
    // stream.
    std::unique_ptr<CompoundFileStream> stream;
    TIFF *tiff = nullptr;
    uint64_t stretch = 1; // how far the plane's compression may expand it

    PlaneHandle() = default;
    // Not copyable or movable in use, because libtiff keeps this object's address as its client
    // handle and as the handlers' user data.
    PlaneHandle(const PlaneHandle &) = delete;
    PlaneHandle &operator=(const PlaneHandle &) = delete;
    ~PlaneHandle()
    {
        if (tiff)
            TIFFClose(tiff);
    }
};

// The thandle_t that libtiff passes back is the PlaneHandle given to TIFFClientOpenExt.
CompoundFileStream *streamOf(thandle_t h)
{
    return static_cast<PlaneHandle *>(static_cast<void *>(h))->stream.get();
}

tmsize_t planeRead(thandle_t h, void *buffer, tmsize_t n)
{
    // Reads from the stream's current position; a request of zero or less reads nothing.
    return n > 0 ? tmsize_t(streamOf(h)->read(buffer, uint64_t(n))) : 0;
}

// Planes are only read, so any write reports 0 bytes.
tmsize_t planeWrite(thandle_t, void *, tmsize_t)
{
    return 0;
}

toff_t planeSeek(thandle_t h, toff_t offset, int whence)
{
    CompoundFileStream *s = streamOf(h);
    // SEEK_SET counts from 0, SEEK_CUR from the current position and SEEK_END from the stream
    // size. The stream accepts any position, and the return is where it now stands.
    const uint64_t base = whence == SEEK_CUR ? s->tell() : whence == SEEK_END ? s->size() : 0;
    s->seek(base + offset);
    return s->tell();
}

// The stream belongs to the PlaneHandle, so libtiff's close leaves it open.
int planeClose(thandle_t)
{
    return 0;
}

toff_t planeSize(thandle_t h)
{
    return streamOf(h)->size();
}

// Returning 0 refuses mapping, so libtiff reads everything through planeRead.
int planeMap(thandle_t, void **, toff_t *)
{
    return 0;
}

void planeUnmap(thandle_t, void *, toff_t)
{
}

// Turns each libtiff error into a codec failure on the handle's session, prefixed by the module
// name. Returning 1 keeps libtiff from passing the message on to its global handlers.
int planeError(TIFF *, void *userData, const char *module, const char *format, va_list args)
{
    auto *h = static_cast<PlaneHandle *>(userData);
    const std::string text = formatCLocale(format, args);
    codecFail(h->session, "plane TIFF: %s%s%s", module ? module : "", module ? ": " : "", text.c_str());
    return 1;
}

// Warnings are dropped.
int planeWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// Opens channel c's plane of a page and checks it against the page.
int openPlane(CodecSession *s, OibCodecParams *p, unsigned page, unsigned c, PlaneHandle &h)
{
    const RasterInfo &info = p->info;
    h.session = s;
    // When no key matches, the path names the folder storage, which findStream does not return as
    // a stream; fail() below then catches it.
    const DString path = oibPlaneStreamPath(p, page, c);
    h.stream = std::make_unique<CompoundFileStream>(*p->storage, path);
    // An empty stream counts as missing too.
    if (h.stream->fail() || h.stream->size() == 0)
        return codecFail(s, "the plane of channel %u of page %u (%s) is missing", c + 1, page + 1,
                         oibPlaneFileName(p, page, c).c_str());
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return codecFail(s, "out of memory");
    // The options apply only while the TIFF opens and are freed right after. The handlers get &h,
    // so h must stay where it is while tiff lives.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kTiffMaxSingleAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(options, planeError, &h);
    TIFFOpenOptionsSetWarningHandlerExtR(options, planeWarning, &h);
    // Mode "rm" reads without memory mapping.
    h.tiff = TIFFClientOpenExt(s->fileName ? s->fileName : "stream", "rm", static_cast<thandle_t>(&h), planeRead,
                               planeWrite, planeSeek, planeClose, planeSize, planeMap, planeUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!h.tiff)
        return codecFail(s, "the plane of channel %u of page %u is not a readable TIFF", c + 1, page + 1);
    // The defaults stand when a tag is absent: one sample, 1 bit, no compression.
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 1, compression = COMPRESSION_NONE;
    TIFFGetField(h.tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(h.tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(h.tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(h.tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(h.tiff, TIFFTAG_COMPRESSION, &compression);
    // A plane must match the page's depth and size and have one sample. Any mismatch fails before
    // pixels are read or memory is taken.
    if (bits != info.depth || width != info.width || height != info.height || samples != 1)
        return codecFail(s, "the plane of channel %u is %ux%u, %u bits x %u samples; the file describes %ux%u, %u bits",
                         c, width, height, bits, samples, info.width, info.height, info.depth);
    // Uncompressed data cannot exceed its stream; compressed data may reach kMaxStretch times it.
    // Example: a 512x512 16-bit plane needs 524,288 bytes, which a 1,000-byte compressed stream
    // may back but an uncompressed one may not.
    h.stretch = compression == COMPRESSION_NONE ? 1 : kMaxStretch;
    if (rasterPlaneBytes(info) > uint64_t(h.stream->size()) * h.stretch)
        return codecFail(s, "the plane of channel %u claims more pixels than its %u bytes hold", c, h.stream->size());
    return 0;
}

} // namespace

bool oibReadStreamText(CompoundFile &storage, const DString &path, DString *text)
{
    // A missing path gives a stream whose fail() is true.
    CompoundFileStream stream(storage, path);
    const uint64_t size = stream.size();
    if (stream.fail() || size == 0)
        return false;
    // Grown as bytes arrive, so a size the stream cannot give costs nothing.
    std::vector<uint8_t> bytes;
    constexpr uint64_t kPiece = 1 << 16;
    // Example: a 150,000-byte stream reads in pieces of 65,536, 65,536 and 18,928. Any short piece
    // returns false and leaves text untouched.
    while (bytes.size() < size) {
        const uint64_t at = bytes.size();
        const uint64_t want = std::min(kPiece, size - at);
        bytes.resize(at + want);
        if (stream.read(bytes.data() + at, want) != want)
            return false;
    }
    *text = utf16LeToUtf8(bytes.data(), bytes.size());
    return true;
}

DString oibPlaneFileName(const OibCodecParams *p, unsigned page, unsigned channel)
{
    // Counts of 0 or less act as 1, so page = z + t*zc + lambda*zc*tc. Example: zCount 3, tCount
    // 2, no lambda and page 4 give t 1 and z 1, so channel 0 is "C001Z002T002.tif".
    const uint64_t zc = std::max(p->zCount, 1), tc = std::max(p->tCount, 1);
    const uint64_t lambda = page / (zc * tc);
    const uint64_t t = (page - lambda * zc * tc) / zc;
    const uint64_t z = page - lambda * zc * tc - t * zc;
    // Each part is 1-based and padded to three digits, and the part of an axis whose count is 0 is
    // left out.
    DString name = DString::fromFormat("C%.3u", channel + 1);
    if (p->lambdaCount > 0)
        name.appendFormat("L%.3llu", static_cast<unsigned long long>(lambda + 1));
    if (p->zCount > 0)
        name.appendFormat("Z%.3llu", static_cast<unsigned long long>(z + 1));
    if (p->tCount > 0)
        name.appendFormat("T%.3llu", static_cast<unsigned long long>(t + 1));
    return name + ".tif";
}

DString oibPlaneStreamPath(const OibCodecParams *p, unsigned page, unsigned channel)
{
    const DString f = oibPlaneFileName(p, page, channel);
    // Tries the name with the main-name prefix, then with "s_", then any value that ends with the
    // file name. The first key found wins.
    DString key = p->oibInfo.keyOfValue(p->thumbFolderName + "/" + p->mainName + "_" + f);
    if (key.empty())
        key = p->oibInfo.keyOfValue(p->thumbFolderName + "/s_" + f);
    if (key.empty())
        key = p->oibInfo.keyOfValueSuffix(f);
    // Without a key the path names the storage itself, which is no stream.
    return "/" + p->thumbFolderName + "/" + key.mid(std::min<size_t>(key.size(), 12));
}

int oibReadPlanes(CodecSession *s, OibCodecParams *p, unsigned page)
{
    if (!s || !p || !p->storage)
        return 1;
    const RasterInfo &info = p->info;
    // Both checks come before any plane opens, so an empty description fails with its own message
    // rather than a plane mismatch.
    if (info.pages == 0)
        return codecFail(s, "the OIB file has no pages");
    if (info.channels == 0 || info.width == 0 || info.height == 0 || info.depth == 0)
        return codecFail(s, "the OIB file describes no pixels (%ux%u, %u channels, %u bits)", info.width,
                         info.height, info.channels, info.depth);
    // A page past the end reads the last page.
    page = std::min(page, info.pages - 1);
    // Every plane is opened and checked before any memory is taken for it.
    std::vector<std::unique_ptr<PlaneHandle>> planes;
    uint64_t stretch = 1;
    // Every channel's plane stays open until reading, so a bad plane stops the read before the
    // allocation.
    for (unsigned c = 0; c < info.channels; ++c) {
        planes.push_back(std::make_unique<PlaneHandle>());
        if (openPlane(s, p, page, c, *planes.back()) != 0)
            return 1;
        // The largest expansion allowed to any channel bounds the whole page.
        stretch = std::max(stretch, planes.back()->stretch);
    }
    // Channels may name one stream between them: the page as a whole must
    // fit what the file can hold too.
    const uint64_t fileSize = p->storage->core()->fileSize;
    // 128-bit products, so a plane size and channel count near their limits cannot wrap.
    if ((unsigned __int128)rasterPlaneBytes(info) * info.channels > (unsigned __int128)fileSize * stretch)
        return codecFail(s, "the page claims more pixels than the %llu-byte file holds",
                         static_cast<unsigned long long>(fileSize));
    // Allocation into s->target comes only after every check; its planes are then filled row by
    // row.
    if (allocRasterPlanesForInfo(s, &info, s->target) != 0)
        return codecFail(s, "cannot allocate %u planes of %ux%u", info.channels, info.width, info.height);
    const uint64_t lineBytes = rasterLineBytes(info);
    const uint64_t total = uint64_t(info.channels) * info.height;
    for (unsigned c = 0; c < info.channels; ++c) {
        auto *plane = static_cast<uint8_t *>(s->target->planes[c]);
        for (unsigned y = 0; y < info.height; ++y) {
            // Progress counts rows across all channels, and an abort request is honoured between
            // rows.
            codecProgress(s, uint64_t(c) * info.height + y, total, kReadingText);
            if (codecAbortRequested(s) == 1)
                return codecFail(s, "reading stopped at the caller's request");
            // Rows go in order from 0, as TIFFReadScanline needs for compressed strips. Each row
            // lands lineBytes apart in the channel's plane.
            if (TIFFReadScanline(planes[c]->tiff, plane + y * lineBytes, y, 0) < 0)
                return codecFail(s, "row %u of channel %u cannot be read", y, c);
        }
        // Each plane's handle and stream go as soon as it is read.
        planes[c].reset();
    }
    return 0;
}
