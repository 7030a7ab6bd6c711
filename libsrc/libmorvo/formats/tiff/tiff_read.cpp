// Page reading: one plane per channel from strips or tiles, contiguous or
// separate, packed or whole-byte samples, and the white-is-zero inversion.
#include "tiff_private.h"

#include "dpackedsamples.h"
#include "dthreadpool.h"
#include "formats/mpeg/rgb_split.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cstring>
#include <vector>

namespace {

const char kReadingText[] = "Reading TIFF";

// A page may need more memory than its file holds only as far as its
// compression can stretch the data; beyond that the sizes are lies.
constexpr uint64_t kUncompressedStretch = 8;
constexpr uint64_t kCompressedStretch = 2000;
constexpr uint64_t kSizeSlack = uint64_t(1) << 20;

// The most a byte of data can become under the schemes whose limits are
// known: PackBits repeats a byte at most 128 times for two, deflate stops
// near 1032 to 1, LZW near 1400 to 1 (a run of one byte, 12-bit codes), and
// JPEG spends a bit at least on every block of 64 samples, which its
// colour conversion may turn into 1365 bytes of RGB. Fax and the rest get
// the general allowance, which keeps what a 1 MiB file may claim under
// 2 GiB; a blank fax row costs one bit however wide it is, so only huge,
// nearly empty fax pages go beyond it.
uint64_t stretchOf(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return kUncompressedStretch;
    case COMPRESSION_PACKBITS:
        return 128;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1100;
    case COMPRESSION_LZW:
        return 1500;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
        return 1536;
    default:
        return kCompressedStretch;
    }
}

uint8_t *planeRow(RasterPlanes *planes, unsigned channel, uint64_t row)
{
    return static_cast<uint8_t *>(planes->planes[channel]) + row * rasterLineBytes(planes->info);
}

// The most memory a page can sensibly need for this many bytes of data.
unsigned __int128 memoryBudget(uint64_t dataBytes, uint16_t compression)
{
    return static_cast<unsigned __int128>(dataBytes) * stretchOf(compression) + kSizeSlack;
}

// The bytes of the file that the page's strips or tiles occupy, as far as
// they lie in it.
uint64_t pageDataBytes(TIFF *tiff, uint64_t fileSize)
{
    const uint32_t n = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    uint64_t total = 0;
    for (uint32_t i = 0; i < n && total < fileSize; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tiff, i);
        if (offset < fileSize)
            total += std::min<uint64_t>(TIFFGetStrileByteCount(tiff, i), fileSize - offset);
    }
    return std::min(total, fileSize);
}

// Checks what the page asks for before anything is allocated, first against
// the whole file, then against the page's own data: a tiny strip in a
// large file cannot claim what the whole file could hold. Gives the page's
// budget that the planes leave for scratch buffers in `spare`.
int checkPage(CodecSession *s, const TiffCodecParams *p, uint16_t compression, unsigned __int128 *spare,
              bool dataHere = true)
{
    const RasterInfo &info = p->info;
    if (!p->unreadable.empty())
        return codecFail(s, "%s", p->unreadable.c_str());
    if (info.width == 0 || info.height == 0)
        return codecFail(s, "the page has no pixels (%u x %u)", info.width, info.height);
    if (info.channels == 0 || info.channels > kMaxRasterChannels)
        return codecFail(s, "%u samples per pixel; between 1 and %u are supported", info.channels,
                         kMaxRasterChannels);
    if (info.depth == 0 || info.depth > 64)
        return codecFail(s, "%u bits per sample are not supported", info.depth);
    unsigned __int128 bytes = static_cast<unsigned __int128>(rasterPlaneBytes(info)) * info.channels;
    // libtiff's RGBA interface decodes into a raster of its own first.
    if (p->rgbaDecode)
        bytes += static_cast<unsigned __int128>(info.width) * info.height * sizeof(uint32_t);
    const uint64_t fileSize = p->ifds.streamSize;
    if (bytes > memoryBudget(fileSize, compression))
        return codecFail(s, "the page's %u x %u pixels of %u samples cannot come from a file of %llu bytes",
                         info.width, info.height, info.channels, static_cast<unsigned long long>(fileSize));
    if (!dataHere) {
        // A page shown blank: its data is not there to measure it by.
        *spare = memoryBudget(fileSize, compression) - bytes;
        return 0;
    }
    const uint64_t dataBytes = pageDataBytes(p->tiff, fileSize);
    const unsigned __int128 budget = memoryBudget(dataBytes, compression);
    if (bytes > budget)
        return codecFail(s, "the page's %u x %u pixels of %u samples cannot come from a file of %llu bytes "
                         "holding %llu bytes of its data",
                         info.width, info.height, info.channels, static_cast<unsigned long long>(fileSize),
                         static_cast<unsigned long long>(dataBytes));
    *spare = budget - bytes;
    return 0;
}

// Data claimed at offset 0 would be read from the header: the offsets
// are missing (a short StripOffsets or TileOffsets), not the data.
int checkDataOffsets(CodecSession *s, TIFF *tiff)
{
    const bool tiled = TIFFIsTiled(tiff);
    const uint32_t n = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    for (uint32_t i = 0; i < n; ++i)
        if (TIFFGetStrileOffset(tiff, i) == 0 && TIFFGetStrileByteCount(tiff, i) != 0)
            return codecFail(s, "%s %u of the page has no place in the file", tiled ? "tile" : "strip", i);
    return 0;
}

// A strip or tile the file stores without data (its byte count 0) is
// blank, as tifffile shows it: libtiff would read a strip's worth of
// whatever lies at its offset, the file's header when that is 0.
bool emptyStrile(TIFF *tiff, uint32_t strile)
{
    return TIFFGetStrileByteCount(tiff, strile) == 0;
}

// The rows of the current directory that empty strips or tiles leave
// blank, found before any is read.
TiffEmptyRows emptyRows(TIFF *tiff, const RasterInfo &info, uint16_t planar)
{
    TiffEmptyRows empty;
    const bool tiled = TIFFIsTiled(tiff);
    const uint32_t n = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    uint32_t across = 1, down = 1, rows = 0;
    if (tiled) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0)
            return empty;
        across = (info.width + tw - 1) / tw;
        down = (info.height + th - 1) / th;
        rows = th;
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
        rows = std::max<uint32_t>(1, std::min<uint32_t>(rows, info.height));
        down = (info.height + rows - 1) / rows;
    }
    const uint64_t perPlane = uint64_t(across) * down;
    const bool separate = planar == PLANARCONFIG_SEPARATE && info.channels > 1;
    for (uint32_t i = 0; i < n; ++i) {
        if (!emptyStrile(tiff, i))
            continue;
        const uint64_t band = (i % perPlane) / across;
        const uint64_t first = band * rows;
        if (first >= info.height)
            continue;
        empty.add(first, std::min<uint64_t>(first + rows, info.height) - 1, separate ? i / perPlane : UINT64_MAX);
    }
    return empty;
}

// ---- one page on several threads ----------------------------------------

// A page is decoded on the pool's workers, strip by strip or tile by tile,
// when its decoding costs far more than handing it out: a compressed page
// of this many bytes or more.
constexpr uint64_t kParallelPageBytes = uint64_t(4) << 20;
constexpr uint64_t kRgbStripBufferBytes = uint64_t(4) << 20;
constexpr uint64_t kRgbStreamedBytes = uint64_t(8) << 20;
constexpr int kReadAlone = -1;
// The small page of the memory the planes are in.
constexpr uint64_t kSmallPageBytes = 4096;

// Schemes whose decoding dwarfs reading the data, and that a handle of its
// own decodes exactly as the session's handle does.
bool decodesInParallel(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_JPEG:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA:
    case COMPRESSION_WEBP:
        return true;
    default:
        return false;
    }
}

// How many threads should decode the page: 1 for reading it alone.
unsigned pageThreads(const TiffCodecParams *p, const RasterPlanes *planes, uint32_t units)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(p->tiff, TIFFTAG_COMPRESSION, &compression);
    const uint64_t bytes = rasterPlaneBytes(planes->info) * planes->info.channels;
    if (units < 2 || bytes < kParallelPageBytes || !decodesInParallel(compression))
        return 1;
    return std::min<unsigned>(DThreadPool::shared().parallelism(), units);
}

// Decodes units 0 .. units - 1 (strips or runs of tiles, in the order the
// page is read alone) on `threads` threads, each with a handle and a buffer
// of `bufferBytes` of its own: decode(tiff, buffer, unit) fills the unit's
// part of the planes and answers 0, or non-zero when libtiff cannot
// decode it. The calling thread reports progress(unit) before each unit it
// takes and asks the abort test, so callbacks stay on the caller's thread.
// When a unit fails, no later unit is started, every earlier one is
// finished, and the failure of the first unit that failed is reported as
// failure(unit, answer) says (answer: what decode answered), after
// libtiff's reason: what reading alone reports.
// kReadAlone when the calling thread cannot have a handle of its own.
template <typename Decode, typename Progress, typename Failure>
int decodeUnits(CodecSession *s, TiffCodecParams *p, uint32_t units, unsigned threads, uint64_t bufferBytes,
                Decode decode, Progress progress, Failure failure)
{
    TiffSharedStream shared(s, p);
    const uint64_t directory = TIFFCurrentDirOffset(p->tiff);
    std::unique_ptr<TiffWorkerHandle> own = tiffOpenWorkerHandle(shared, directory);
    std::vector<uint8_t> ownBuffer;
    try {
        ownBuffer.resize(bufferBytes);
    } catch (const std::bad_alloc &) {
        return kReadAlone;
    }
    if (!own)
        return kReadAlone;

    std::atomic<uint32_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failed;
    uint32_t failedUnit = UINT32_MAX;
    int failedAnswer = 0;
    std::string failedText;
    bool aborted = false;
    auto work = [&](TiffWorkerHandle &handle, uint8_t *buffer, bool calling) {
        while (!stop.load()) {
            const uint32_t unit = next.fetch_add(1);
            if (unit >= units)
                return;
            if (calling) {
                progress(unit);
                if (codecReadAborted(s) != 0) {
                    aborted = true;
                    stop = true;
                    return;
                }
            }
            handle.error.clear();
            if (const int answer = decode(handle.tiff, buffer, unit); answer != 0) {
                std::lock_guard lock(failed);
                if (unit < failedUnit) {
                    failedUnit = unit;
                    failedAnswer = answer;
                    failedText = handle.error;
                }
                stop = true;
                return;
            }
        }
    };
    // Once before any unit: the workers may take every unit before the
    // calling thread takes one, and the page still says it started (and can
    // be stopped before it does).
    progress(0);
    if (codecReadAborted(s) != 0)
        return 1;
    DThreadPool::shared().forEach(threads, [&](size_t k) {
        if (k == 0) {
            work(*own, ownBuffer.data(), true);
            return;
        }
        // A worker without a handle or buffer leaves its share to the others.
        std::unique_ptr<TiffWorkerHandle> handle = tiffOpenWorkerHandle(shared, directory);
        std::vector<uint8_t> buffer;
        try {
            buffer.resize(bufferBytes);
        } catch (const std::bad_alloc &) {
            return;
        }
        if (handle)
            work(*handle, buffer.data(), false);
    });
    if (aborted)
        return 1;
    if (failedUnit != UINT32_MAX) {
        if (!failedText.empty())
            codecFail(s, "%s", failedText.c_str());
        return failure(failedUnit, failedAnswer);
    }
    return 0;
}

// Whole strips straight into plane c: one decode call per strip instead of
// one per row. Progress and the abort test still go row by row, before the
// strip holding the row is read.
int readPlaneStrips(CodecSession *s, TIFF *tiff, RasterPlanes *planes, unsigned c, uint32_t rowsPerStrip)
{
    const uint64_t lineBytes = rasterLineBytes(planes->info);
    const unsigned h = planes->info.height, channels = planes->info.channels;
    for (unsigned y = 0; y < h; y += rowsPerStrip) {
        const unsigned rows = std::min<unsigned>(rowsPerStrip, h - y);
        for (unsigned r = 0; r < rows; ++r) {
            codecProgress(s, uint64_t(c) * h + y + r, uint64_t(channels) * h, kReadingText);
            if (codecReadAborted(s) != 0)
                return 1;
        }
        const uint32_t strip = TIFFComputeStrip(tiff, y, static_cast<uint16_t>(c));
        if (!emptyStrile(tiff, strip) &&
            TIFFReadEncodedStrip(tiff, strip, planeRow(planes, c, y), static_cast<tmsize_t>(rows * lineBytes)) < 0)
            return codecFail(s, "row %u of channel %u cannot be read", y, c);
    }
    return 0;
}

// The strips of every plane straight into the planes, on several threads.
int readPlaneStripsInParallel(CodecSession *s, TiffCodecParams *p, RasterPlanes *planes, uint32_t rowsPerStrip)
{
    const uint64_t lineBytes = rasterLineBytes(planes->info);
    const unsigned h = planes->info.height, channels = planes->info.channels;
    const uint32_t perPlane = (h + rowsPerStrip - 1) / rowsPerStrip;
    const uint64_t units = uint64_t(perPlane) * channels;
    const unsigned threads = units > UINT32_MAX ? 1 : pageThreads(p, planes, uint32_t(units));
    if (threads < 2)
        return kReadAlone;
    auto place = [=](uint32_t unit, unsigned *c, unsigned *y) {
        *c = unit / perPlane;
        *y = (unit % perPlane) * rowsPerStrip;
    };
    return decodeUnits(
        s, p, uint32_t(units), threads, 0,
        [=](TIFF *tiff, uint8_t *, uint32_t unit) {
            unsigned c, y;
            place(unit, &c, &y);
            const unsigned rows = std::min<unsigned>(rowsPerStrip, h - y);
            const uint32_t strip = TIFFComputeStrip(tiff, y, static_cast<uint16_t>(c));
            if (emptyStrile(tiff, strip))
                return 0;
            return TIFFReadEncodedStrip(tiff, strip, planeRow(planes, c, y), static_cast<tmsize_t>(rows * lineBytes)) <
                           0
                       ? 1
                       : 0;
        },
        [=](uint32_t unit) {
            unsigned c, y;
            place(unit, &c, &y);
            codecProgress(s, uint64_t(c) * h + y, uint64_t(channels) * h, kReadingText);
        },
        [=](uint32_t unit, int) {
            unsigned c, y;
            place(unit, &c, &y);
            return codecFail(s, "row %u of channel %u cannot be read", y, c);
        });
}

// Strips of interleaved samples split into the planes, on several threads.
int readContiguousStripsInParallel(CodecSession *s, TiffCodecParams *p, RasterPlanes *planes, uint64_t scan)
{
    TIFF *tiff = p->tiff;
    const RasterInfo &info = planes->info;
    const unsigned w = info.width, h = info.height, channels = info.channels, depth = info.depth;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::min<uint32_t>(rowsPerStrip, h);
    if (rowsPerStrip == 0)
        return kReadAlone;
    const uint32_t units = (h + rowsPerStrip - 1) / rowsPerStrip;
    const unsigned threads = pageThreads(p, planes, units);
    const uint64_t stripBytes = scan * rowsPerStrip;
    if (threads < 2 || stripBytes > (uint64_t(1) << 30))
        return kReadAlone;
    return decodeUnits(
        s, p, units, threads, stripBytes,
        [=](TIFF *handle, uint8_t *buffer, uint32_t unit) {
            const unsigned y = unit * rowsPerStrip;
            const unsigned rows = std::min<unsigned>(rowsPerStrip, h - y);
            const uint32_t strip = TIFFComputeStrip(handle, y, 0);
            if (emptyStrile(handle, strip))
                return 0;
            if (TIFFReadEncodedStrip(handle, strip, buffer, static_cast<tmsize_t>(rows * scan)) < 0)
                return 1;
            for (unsigned r = 0; r < rows; ++r)
                for (unsigned c = 0; c < channels; ++c)
                    tiffCopySamples(planeRow(planes, c, y + r), 0, buffer + r * scan, c, channels, w, depth);
            return 0;
        },
        [=](uint32_t unit) { codecProgress(s, uint64_t(unit) * rowsPerStrip, h, kReadingText); },
        [=](uint32_t unit, int) { return codecFail(s, "row %u cannot be read", unit * rowsPerStrip); });
}

// 8-bit RGB rows, the common interleaved page: whole strips into one buffer
// (uncompressed ones straight from the file, without libtiff's copy of each
// row), each split into the three planes in one pass. kReadAlone for other
// pages and for strips too large to buffer.
int readRgbStrips(CodecSession *s, TIFF *tiff, RasterPlanes *planes, uint64_t scan)
{
    const RasterInfo &info = planes->info;
    const unsigned w = info.width, h = info.height;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::min<uint32_t>(rowsPerStrip, h);
    if (info.channels != 3 || info.depth != 8 || scan != uint64_t(w) * 3 || rowsPerStrip == 0 ||
        scan * rowsPerStrip > kRgbStripBufferBytes)
        return kReadAlone;
    std::vector<uint8_t> buffer(scan * rowsPerStrip);
    // Planes beyond the cache were faulted in when they were allocated:
    // streamed stores spare reading their lines in only to overwrite them.
    const VideoIO::PlaneStores stores = rasterPlaneBytes(info) * 3 >= kRgbStreamedBytes
                                            ? VideoIO::PlaneStores::Streamed
                                            : VideoIO::PlaneStores::Cached;
    for (unsigned y = 0; y < h; y += rowsPerStrip) {
        const unsigned rows = std::min<unsigned>(rowsPerStrip, h - y);
        for (unsigned r = 0; r < rows; ++r) {
            codecProgress(s, y + r, h, kReadingText);
            if (codecReadAborted(s) != 0)
                return 1;
        }
        const uint32_t strip = TIFFComputeStrip(tiff, y, 0);
        if (emptyStrile(tiff, strip))
            continue;
        if (TIFFReadEncodedStrip(tiff, strip, buffer.data(), static_cast<tmsize_t>(rows * scan)) < 0)
            return codecFail(s, "row %u cannot be read", y);
        for (unsigned r = 0; r < rows; ++r)
            VideoIO::splitRgb(buffer.data() + r * scan, planeRow(planes, 0, y + r), planeRow(planes, 1, y + r),
                              planeRow(planes, 2, y + r), w, stores);
    }
    return 0;
}

int readStrips(CodecSession *s, TiffCodecParams *p, RasterPlanes *planes, uint16_t planar)
{
    TIFF *tiff = p->tiff;
    const RasterInfo &info = planes->info;
    const uint64_t lineBytes = rasterLineBytes(info);
    const unsigned w = info.width, h = info.height, channels = info.channels;
    const int64_t scanBytes = TIFFScanlineSize64(tiff);
    if (scanBytes <= 0)
        return codecFail(s, "the rows of the page have no size");
    const uint64_t scan = static_cast<uint64_t>(scanBytes);

    if (planar == PLANARCONFIG_SEPARATE || channels == 1) {
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        if (scan == lineBytes && rowsPerStrip > 0) {
            const int parallel = readPlaneStripsInParallel(s, p, planes, std::min<uint32_t>(rowsPerStrip, h));
            if (parallel != kReadAlone)
                return parallel;
            for (unsigned c = 0; c < channels; ++c)
                if (readPlaneStrips(s, tiff, planes, c, std::min<uint32_t>(rowsPerStrip, h)) != 0)
                    return 1;
            return 0;
        }
        // Rows of another size than the planes' go through a buffer.
        std::vector<uint8_t> buffer(scan == lineBytes ? 0 : scan);
        for (unsigned c = 0; c < channels; ++c) {
            for (unsigned y = 0; y < h; ++y) {
                codecProgress(s, uint64_t(c) * h + y, uint64_t(channels) * h, kReadingText);
                if (codecReadAborted(s) != 0)
                    return 1;
                if (emptyStrile(tiff, TIFFComputeStrip(tiff, y, static_cast<uint16_t>(c))))
                    continue;
                uint8_t *row = planeRow(planes, c, y);
                uint8_t *into = buffer.empty() ? row : buffer.data();
                if (TIFFReadScanline(tiff, into, y, static_cast<uint16_t>(c)) < 0)
                    return codecFail(s, "row %u of channel %u cannot be read", y, c);
                if (!buffer.empty())
                    std::memcpy(row, buffer.data(), std::min(scan, lineBytes));
            }
        }
        return 0;
    }

    const unsigned __int128 pixelBits = static_cast<unsigned __int128>(w) * channels * info.depth;
    if (static_cast<unsigned __int128>(scan) * 8 < pixelBits)
        return codecFail(s, "the rows of the page are shorter than its pixels");
    if (const int parallel = readContiguousStripsInParallel(s, p, planes, scan); parallel != kReadAlone)
        return parallel;
    if (const int rgb = readRgbStrips(s, tiff, planes, scan); rgb != kReadAlone)
        return rgb;
    std::vector<uint8_t> buffer(scan);
    for (unsigned y = 0; y < h; ++y) {
        codecProgress(s, y, h, kReadingText);
        if (codecReadAborted(s) != 0)
            return 1;
        if (emptyStrile(tiff, TIFFComputeStrip(tiff, y, 0)))
            continue;
        if (TIFFReadScanline(tiff, buffer.data(), y, 0) < 0)
            return codecFail(s, "row %u cannot be read", y);
        for (unsigned c = 0; c < channels; ++c)
            tiffCopySamples(planeRow(planes, c, y), 0, buffer.data(), c, channels, w, info.depth);
    }
    return 0;
}

// `spare` is what the page's memory budget leaves beside the planes; the
// tile buffer must fit in it.
int readTiles(CodecSession *s, TiffCodecParams *p, RasterPlanes *planes, uint16_t planar, unsigned __int128 spare)
{
    TIFF *tiff = p->tiff;
    const RasterInfo &info = planes->info;
    const unsigned w = info.width, h = info.height, channels = info.channels;
    uint32_t tw = 0, th = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &th);
    const int64_t tileBytes = TIFFTileSize64(tiff);
    const int64_t rowBytes = TIFFTileRowSize64(tiff);
    if (tw == 0 || th == 0 || tileBytes <= 0 || rowBytes <= 0)
        return codecFail(s, "the tiles of the page have no size");
    if (static_cast<uint64_t>(tileBytes) > spare)
        return codecFail(s, "tiles of %u x %u pixels cannot come from a file of this size", tw, th);
    const bool separate = planar == PLANARCONFIG_SEPARATE || channels == 1;
    const unsigned __int128 rowBits = static_cast<unsigned __int128>(tw) * (separate ? 1 : channels) * info.depth;
    if (static_cast<unsigned __int128>(rowBytes) * 8 < rowBits ||
        static_cast<unsigned __int128>(rowBytes) * th > static_cast<uint64_t>(tileBytes))
        return codecFail(s, "the tiles of the page are smaller than their pixels");
    // Copies the tile at (x, y), of plane c when the planes are separate,
    // from a buffer that holds it into the planes.
    auto place = [=](const uint8_t *buffer, unsigned x, unsigned y, unsigned c) {
        const unsigned rows = std::min<unsigned>(th, h - y);
        const unsigned cols = std::min<unsigned>(tw, w - x);
        for (unsigned r = 0; r < rows; ++r) {
            const uint8_t *src = buffer + uint64_t(r) * uint64_t(rowBytes);
            if (separate) {
                tiffCopySamples(planeRow(planes, c, y + r), x, src, 0, 1, cols, info.depth);
            } else {
                for (unsigned k = 0; k < channels; ++k)
                    tiffCopySamples(planeRow(planes, k, y + r), x, src, k, channels, cols, info.depth);
            }
        }
    };

    // Units in the order read alone: bands from the top, runs of tiles from
    // the left, then the planes of a tile. A run spans whole small pages of
    // the planes' rows, so threads working on the same band at once write
    // (and fault in) pages of their own. Packed samples of neighbouring
    // tiles could share a byte, so only whole-byte samples go to several
    // threads.
    const unsigned across = (w + tw - 1) / tw, bands = (h + th - 1) / th;
    const unsigned perTile = separate ? channels : 1u;
    const uint64_t tileRowBytes = uint64_t(tw) * std::max(info.depth / 8, 1u);
    unsigned run = unsigned(std::clamp<uint64_t>((kSmallPageBytes + tileRowBytes - 1) / tileRowBytes, 1, across));
    // Unless that leaves fewer than four units a thread, for a thread that
    // starts late to leave to the others.
    if (uint64_t((across + run - 1) / run) * bands < 4 * uint64_t(DThreadPool::shared().parallelism()))
        run = 1;
    const unsigned runs = (across + run - 1) / run;
    const uint64_t units = uint64_t(runs) * bands;
    unsigned threads = units > UINT32_MAX || info.depth % 8 != 0 ? 1 : pageThreads(p, planes, uint32_t(units));
    threads = unsigned(std::min<unsigned __int128>(threads, spare / uint64_t(tileBytes)));
    if (threads >= 2) {
        // The first tile column and the band of a unit.
        auto unitAt = [=](uint32_t unit, unsigned *x, unsigned *y) {
            *x = (unit % runs) * run * tw;
            *y = (unit / runs) * th;
        };
        const int parallel = decodeUnits(
            s, p, uint32_t(units), threads, uint64_t(tileBytes),
            // Answers 1 + the place in the run of the tile that failed.
            [=](TIFF *handle, uint8_t *buffer, uint32_t unit) {
                unsigned first, y;
                unitAt(unit, &first, &y);
                for (unsigned k = 0; k < run && first + k * tw < w; ++k)
                    for (unsigned c = 0; c < perTile; ++c) {
                        const unsigned x = first + k * tw;
                        const uint32_t tile = TIFFComputeTile(handle, x, y, 0, static_cast<uint16_t>(c));
                        if (emptyStrile(handle, tile))
                            continue;
                        if (TIFFReadEncodedTile(handle, tile, buffer, static_cast<tmsize_t>(tileBytes)) < 0)
                            return int(k) + 1;
                        place(buffer, x, y, c);
                    }
                return 0;
            },
            [=](uint32_t unit) {
                unsigned x, y;
                unitAt(unit, &x, &y);
                codecProgress(s, y, h, kReadingText);
            },
            [=](uint32_t unit, int answer) {
                unsigned x, y;
                unitAt(unit, &x, &y);
                return codecFail(s, "the tile at %u, %u cannot be read", x + unsigned(answer - 1) * tw, y);
            });
        if (parallel != kReadAlone)
            return parallel;
    }

    std::vector<uint8_t> buffer;
    try {
        buffer.resize(static_cast<size_t>(tileBytes));
    } catch (const std::bad_alloc &) {
        return codecFail(s, "no memory for a tile of %lld bytes", static_cast<long long>(tileBytes));
    }

    for (unsigned y = 0; y < h; y += th) {
        codecProgress(s, y, h, kReadingText);
        if (codecReadAborted(s) != 0)
            return 1;
        for (unsigned x = 0; x < w; x += tw) {
            for (unsigned c = 0; c < perTile; ++c) {
                // With the tile's own size libtiff reads an uncompressed tile
                // straight into the buffer instead of copying it there.
                const uint32_t tile = TIFFComputeTile(tiff, x, y, 0, static_cast<uint16_t>(c));
                if (emptyStrile(tiff, tile))
                    continue;
                if (TIFFReadEncodedTile(tiff, tile, buffer.data(), static_cast<tmsize_t>(tileBytes)) < 0)
                    return codecFail(s, "the tile at %u, %u cannot be read", x, y);
                place(buffer.data(), x, y, c);
            }
        }
    }
    return 0;
}

// Pages only libtiff's RGBA interface can turn into pixels.
int readRgba(CodecSession *s, TIFF *tiff, RasterPlanes *planes)
{
    const RasterInfo &info = planes->info;
    const uint64_t pixels = uint64_t(info.width) * info.height;
    std::vector<uint32_t> raster;
    try {
        raster.resize(pixels);
    } catch (const std::bad_alloc &) {
        return codecFail(s, "no memory to decode %llu pixels", static_cast<unsigned long long>(pixels));
    }
    codecProgress(s, 0, info.height, kReadingText);
    if (codecReadAborted(s) != 0)
        return 1;
    if (!TIFFReadRGBAImageOriented(tiff, info.width, info.height, raster.data(), ORIENTATION_TOPLEFT, 0))
        return codecFail(s, "the page cannot be decoded");
    auto *r = static_cast<uint8_t *>(planes->planes[0]);
    auto *g = static_cast<uint8_t *>(planes->planes[1]);
    auto *b = static_cast<uint8_t *>(planes->planes[2]);
    for (uint64_t i = 0; i < pixels; ++i) {
        r[i] = static_cast<uint8_t>(TIFFGetR(raster[i]));
        g[i] = static_cast<uint8_t>(TIFFGetG(raster[i]));
        b[i] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    }
    return 0;
}

template <typename T, typename F>
void mapSamples(void *plane, uint64_t n, F f)
{
    auto *v = static_cast<T *>(plane);
    for (uint64_t i = 0; i < n; ++i)
        v[i] = f(v[i]);
}

void complementBytes(RasterPlanes *planes, unsigned channel)
{
    auto *v = static_cast<uint8_t *>(planes->planes[channel]);
    const uint64_t n = rasterPlaneBytes(planes->info);
    for (uint64_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(~v[i]);
}

} // namespace

namespace {

// Every srcStride-th sample of `Sample`'s size: one load and one store
// each, not a copy call of a runtime size.
template <typename Sample>
void gatherSamples(uint8_t *d, const uint8_t *p, uint64_t srcStride, uint64_t n)
{
    for (uint64_t i = 0; i < n; ++i) {
        Sample v;
        std::memcpy(&v, p + i * srcStride * sizeof(Sample), sizeof(Sample));
        std::memcpy(d + i * sizeof(Sample), &v, sizeof(Sample));
    }
}

} // namespace

void tiffCopySamples(uint8_t *dst, uint64_t dstIndex, const uint8_t *src, uint64_t srcIndex, uint64_t srcStride,
                     uint64_t n, unsigned depth)
{
    if (depth % 8 == 0) {
        const unsigned b = depth / 8;
        uint8_t *d = dst + dstIndex * b;
        const uint8_t *p = src + srcIndex * b;
        if (srcStride == 1) {
            std::memcpy(d, p, n * b);
            return;
        }
        switch (b) {
        case 1: gatherSamples<uint8_t>(d, p, srcStride, n); return;
        case 2: gatherSamples<uint16_t>(d, p, srcStride, n); return;
        case 4: gatherSamples<uint32_t>(d, p, srcStride, n); return;
        case 8: gatherSamples<uint64_t>(d, p, srcStride, n); return;
        default: break;
        }
        for (uint64_t i = 0; i < n; ++i)
            std::memcpy(d + i * b, p + i * srcStride * b, b);
        return;
    }
    // Packed samples, most significant bit first, as TIFF rows hold them.
    copyPackedSamples(dst, dstIndex, src, srcIndex, srcStride, n, depth);
}

void tiffInvertPlane(RasterPlanes *planes, unsigned channel)
{
    if (!planes || channel >= kMaxRasterChannels || !planes->planes[channel])
        return;
    const RasterInfo &info = planes->info;
    void *plane = planes->planes[channel];
    const uint64_t n = uint64_t(info.width) * info.height;
    const RasterPixelType type = info.pixelType;
    switch (info.depth) {
    case 1:
    case 4:
        if (type == RasterPixelUnsigned)
            complementBytes(planes, channel);
        break;
    case 8:
        if (type == RasterPixelUnsigned)
            mapSamples<uint8_t>(plane, n, [](uint8_t v) { return static_cast<uint8_t>(255 - v); });
        else if (type == RasterPixelSigned)
            mapSamples<int8_t>(plane, n, [](int8_t v) { return static_cast<int8_t>(static_cast<uint8_t>(127 - v)); });
        break;
    case 16:
        if (type == RasterPixelUnsigned)
            mapSamples<uint16_t>(plane, n, [](uint16_t v) { return static_cast<uint16_t>(~v); });
        else if (type == RasterPixelSigned)
            mapSamples<int16_t>(plane, n,
                                [](int16_t v) { return static_cast<int16_t>(static_cast<uint16_t>(32767 - v)); });
        break;
    case 32:
        if (type == RasterPixelUnsigned)
            mapSamples<uint32_t>(plane, n, [](uint32_t v) { return ~v; });
        else if (type == RasterPixelSigned)
            mapSamples<int32_t>(plane, n, [](int32_t v) {
                return static_cast<int32_t>(static_cast<uint32_t>(int64_t(2147483647) - v));
            });
        else if (type == RasterPixelFloat)
            mapSamples<float>(plane, n, [](float v) { return FLT_MAX - v; });
        break;
    case 64:
        if (type == RasterPixelFloat)
            mapSamples<double>(plane, n, [](double v) { return DBL_MAX - v; });
        break;
    default:
        break;
    }
}

void tiffInvertPlanes(RasterPlanes *planes)
{
    if (!planes)
        return;
    const unsigned channels = std::min(planes->info.channels, kMaxRasterChannels);
    for (unsigned c = 0; c < channels; ++c)
        tiffInvertPlane(planes, c);
}

bool tiffDataInFile(TIFF *tiff, uint64_t fileSize)
{
    const uint32_t n = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tiff, i), bytes = TIFFGetStrileByteCount(tiff, i);
        if (offset > fileSize || bytes > fileSize - offset)
            return false;
    }
    return true;
}

int tiffCheckPage(CodecSession *s, const TiffCodecParams *p)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(p->tiff, TIFFTAG_COMPRESSION, &compression);
    unsigned __int128 spare = 0;
    return checkPage(s, p, compression, &spare);
}

int tiffCheckBlankPage(CodecSession *s, const TiffCodecParams *p)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(p->tiff, TIFFTAG_COMPRESSION, &compression);
    unsigned __int128 spare = 0;
    return checkPage(s, p, compression, &spare, false);
}

void TiffEmptyRows::add(uint64_t first, uint64_t last, uint64_t channel)
{
    m_first = std::min(m_first, first);
    m_last = std::max(m_last, last);
    m_oneChannel = m_oneChannel && (m_channel == UINT64_MAX || m_channel == channel);
    m_channel = channel;
}

std::string TiffEmptyRows::notice(const std::string &where) const
{
    if (!any())
        return {};
    const std::string rows = m_first == m_last ? "row " + std::to_string(m_first + 1)
                                               : "rows " + std::to_string(m_first + 1) + " to " +
                                                     std::to_string(m_last + 1);
    const std::string channel =
        m_oneChannel && m_channel != UINT64_MAX ? " of channel " + std::to_string(m_channel + 1) : std::string();
    return rows + channel + " of " + where + " hold no data in the file: " + (m_first == m_last ? "it is" : "they are") +
           " shown blank";
}

int tiffReadPage(CodecSession *s, TiffCodecParams *p)
{
    if (!s || !p || !p->tiff || !s->target)
        return 1;
    RasterPlanes *target = s->target;
    // Old planes never stay behind a new description.
    freeRasterPlanes(target);
    target->info = initRasterInfo();

    const unsigned page = s->page;
    if (page >= p->info.pages)
        return codecFail(s, "page %u does not exist; the file has %u", page + 1, p->info.pages);
    const unsigned directory = p->subFormat == TiffFormatStk ? 0 : tiffPageDirectory(p, page);
    // A page of the stated stack past the file's end: blank, described by
    // a page the file holds.
    const bool held = directory != kTiffNoDirectory;
    if (p->subFormat != TiffFormatStk && tiffSelectDirectory(s, p, tiffDescribingDirectory(p, page)) != 0)
        return 1;
    target->info = p->info;
    if (held) {
        const int variant = tiffVariantReadPage(s, p, page);
        if (variant != kTiffDeclined)
            return variant;
    }
    if (!held || !tiffDirectoryWhole(p, directory)) {
        // The file ends before the page's data: blank, as its sentence says.
        if (tiffBlankPage(s, p, target) != 0)
            return 1;
        tiffNoticeOnce(s, p, p->endNotice);
        return 0;
    }
    return tiffReadDirectoryInto(s, p, target);
}

int tiffReadDirectoryInto(CodecSession *s, TiffCodecParams *p, RasterPlanes *target, TiffEmptyRows *empty)
{
    target->info = p->info;

    TIFF *tiff = p->tiff;
    uint16_t compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff, TIFFTAG_PLANARCONFIG, &planar);
    unsigned __int128 spare = 0;
    if (checkPage(s, p, compression, &spare) != 0 || checkDataOffsets(s, tiff) != 0)
        return 1;
    if (allocRasterPlanesForInfo(s, &p->info, target) != 0) {
        freeRasterPlanes(target);
        return codecFailLacking(s, "no memory for a page of %u x %u pixels and %u samples", p->info.width,
                         p->info.height, p->info.channels);
    }

    const TiffEmptyRows none = p->rgbaDecode ? TiffEmptyRows() : emptyRows(tiff, p->info, planar);
    if (empty)
        *empty = none;
    int r;
    if (p->rgbaDecode)
        r = readRgba(s, tiff, target);
    else if (TIFFIsTiled(tiff))
        r = readTiles(s, p, target, planar, spare);
    else
        r = readStrips(s, p, target, planar);
    if (r != 0)
        return r;
    if (photometric == PHOTOMETRIC_MINISWHITE && !p->rgbaDecode)
        tiffInvertPlanes(target);
    if (!empty)
        tiffNoticeOnce(s, p, none.notice("page " + std::to_string(s->page + 1)));
    return 0;
}
