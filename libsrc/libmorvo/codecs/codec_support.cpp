/*
 * Routes a codec session's I/O either to client procedures set on the session or to a C FILE the
 * session opened itself, which is marked by streamIsCFile. Failures go to the session's error
 * callback, with the quoted file name in front. Working memory comes from the session's allocator
 * when it has one; tag lists use malloc; raster planes use a separate zero-filled block family
 * that outlives sessions. allocRasterPlanes first releases the planes it holds, so their pointers
 * must be null or come from allocPlaneBlock. Resize and crop build a fresh set and swap it in only
 * once allocation has succeeded.
 */
#include "codec_support.h"

#include "dpackedsamples.h"
#include "dscratch.h"
#include "dstring.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The stdio buffer size that codecOpenReadFile gives each file it opens for reading.
constexpr size_t kReadBufferBytes = 64 * 1024;

// The stream as a C FILE only when the session opened it itself (streamIsCFile); a client stream
// is an opaque pointer handed to the client procedures and is never cast. Null for a null session
// or stream.
FILE *cFile(const CodecSession *s)
{
    return (s && s->stream && s->streamIsCFile) ? static_cast<FILE *>(s->stream) : nullptr;
}

// Valid counts run from 1 to kMaxRasterChannels; allocation, resize and crop refuse 0 and anything
// larger.
bool validChannelCount(unsigned channels)
{
    return channels > 0 && channels <= kMaxRasterChannels;
}

// Releases every distinct plane among the first `channels` pointers once and
// clears each pointer to it.
void releasePlanes(RasterPlanes *planes, unsigned channels)
{
    // Clamped so the loops never index past the fixed plane array, whatever count the caller
    // passes.
    channels = std::min(channels, kMaxRasterChannels);
    for (unsigned c = 0; c < channels; ++c) {
        void *p = planes->planes[c];
        if (!p)
            continue;
        // Every later alias is cleared before the free, so a block shared by channels, say
        // planes[0] == planes[2], is freed once at c = 0 and skipped at c = 2 because its pointer
        // is null by then.
        for (unsigned d = c; d < channels; ++d)
            if (planes->planes[d] == p)
                planes->planes[d] = nullptr;
        freePlaneBlock(p);
    }
}

} // namespace

// ---- session ---------------------------------------------------------------

CodecSession *initCodecSession(CodecSession *session)
{
    // Assigning a value-initialized session resets every field, whether the struct is fresh or
    // reused; a null session passes through as null.
    if (session)
        *session = CodecSession();
    return session;
}

// Order matters: a session whose client procedures suffice for the mode keeps its stream
// untouched; a client stream without them is an error rather than being replaced by a file; only a
// session with no stream opens fileName. Returns 0, or codecFail's 1.
int codecOpenStream(CodecSession *s, int mode)
{
    if (!s)
        return 1;
    if (mode == CodecModeRead && codecHasClientReader(s))
        return 0;
    if (mode == CodecModeWrite && codecHasClientWriter(s))
        return 0;
    if (s->stream)
        return codecFail(s, "the client stream lacks the procedures to %s it",
                         mode == CodecModeRead ? "read" : "write");
    if (!s->fileName || !*s->fileName)
        return codecFail(s, "no file name given");
    FILE *f = nullptr;
    if (mode == CodecModeRead) {
        // Reading goes through codecOpenReadFile with links followed, so only regular files are
        // opened; writing uses plain fopen, which creates or truncates the file.
        CodecReadFile opened = codecOpenReadFile(s->fileName);
        if (!opened.file)
            return codecFail(s, "cannot open for reading: %s", opened.reason.c_str());
        f = opened.file;
    } else if (!(f = std::fopen(s->fileName, "wb"))) {
        return codecFail(s, "cannot open for writing: %s", std::strerror(errno));
    }
    // Marking the stream as the session's own C file is what lets codecRead, codecSeek and
    // codecClose use stdio on it, and lets codecClose fclose it.
    s->stream = f;
    s->streamIsCFile = true;
    return 0;
}

namespace {

// Names the kind of a non-regular file for refusal messages; anything unmatched, mode 0 included,
// reads as "a special file".
const char *kindOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "a special file";
}

} // namespace

CodecReadFile codecOpenReadFile(const char *path, bool followLinks)
{
    CodecReadFile out;
    // Both lambdas fill out and return a copy of it; refuse leaves error at 0, so a caller can
    // tell a refusal from a system failure.
    const auto refuse = [&out](mode_t mode) {
        out.reason = std::string("it is ") + kindOfMode(mode) + ", not a regular file";
        return out;
    };
    const auto failed = [&out](int error) {
        out.error = error;
        out.reason = std::strerror(error);
        return out;
    };
    if (!path || !*path)
        return failed(ENOENT);
    struct stat before {};
    // This check before opening gives a precise reason for a non-regular name; lstat is used when
    // links must not be followed, so the link itself is judged.
    if ((followLinks ? ::stat(path, &before) : ::lstat(path, &before)) != 0)
        return failed(errno);
    if (!S_ISREG(before.st_mode))
        return refuse(before.st_mode);
    // Never blocking, in case the name was swapped for a pipe meanwhile;
    // what was opened is looked at again.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return errno == ELOOP && !followLinks ? refuse(S_IFLNK) : failed(errno);
    struct stat opened {};
    // The fstat on the opened descriptor is the check that counts, since the name may have changed
    // between stat and open.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return refuse(opened.st_mode);
    }
    // On success fdopen takes over the descriptor, so fclose closes it later; on failure errno is
    // saved before close, which may change it.
    out.file = ::fdopen(fd, "rb");
    if (!out.file) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    // Strips and tiles rarely start on a block boundary: with stdio's small
    // default buffer every one of them costs a second read call for its tail.
    std::setvbuf(out.file, nullptr, _IOFBF, kReadBufferBytes);
    return out;
}

// A client reader needs read and seek procedures, and a client writer also needs flush; tell, eof,
// size and close are optional and fall back as below.
bool codecHasClientReader(const CodecSession *s)
{
    return s && s->stream && s->clientRead && s->clientSeek;
}

bool codecHasClientWriter(const CodecSession *s)
{
    return s && s->stream && s->clientWrite && s->clientSeek && s->clientFlush;
}

// Returns the number of whole items transferred, as fread does, so callers compare it with
// itemCount; 0 for a null session, stream or buffer. A client read procedure wins over the C file
// whenever it is set.
uint64_t codecRead(CodecSession *s, void *buffer, uint64_t itemSize, uint64_t itemCount)
{
    if (!s || !s->stream || !buffer)
        return 0;
    if (s->clientRead)
        return s->clientRead(buffer, itemSize, itemCount, s->stream);
    if (FILE *f = cFile(s))
        return std::fread(buffer, itemSize, itemCount, f);
    return 0;
}

uint64_t codecWrite(CodecSession *s, const void *buffer, uint64_t itemSize, uint64_t itemCount)
{
    if (!s || !s->stream || !buffer)
        return 0;
    if (s->clientWrite)
        return s->clientWrite(buffer, itemSize, itemCount, s->stream);
    if (FILE *f = cFile(s))
        return std::fwrite(buffer, itemSize, itemCount, f);
    return 0;
}

// -1 when there is nothing to flush through, otherwise the client's or fflush's result, 0 on
// success.
int codecFlush(CodecSession *s)
{
    if (!s || !s->stream)
        return -1;
    if (s->clientFlush)
        return s->clientFlush(s->stream);
    if (FILE *f = cFile(s))
        return std::fflush(f);
    return -1;
}

// 0 on success and 1 on any failure. An origin outside CodecSeekSet..CodecSeekEnd is refused
// before it can index the whence table.
int codecSeek(CodecSession *s, int64_t offset, int origin)
{
    if (!s || !s->stream)
        return 1;
    if (origin < CodecSeekSet || origin > CodecSeekEnd)
        return 1;
    if (s->clientSeek)
        return s->clientSeek(s->stream, offset, origin);
    if (FILE *f = cFile(s)) {
        // fseeko with a 64-bit off_t is what lets offsets above 2 GiB reach the file.
        static_assert(sizeof(off_t) == 8, "large-file offsets are needed for files above 2 GiB");
        static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        return fseeko(f, static_cast<off_t>(offset), whence[origin]) == 0 ? 0 : 1;
    }
    return 1;
}

// 0 comes back both for a stream at its start and when there is no stream or no way to tell.
int64_t codecTell(CodecSession *s)
{
    if (!s || !s->stream)
        return 0;
    if (s->clientTell)
        return s->clientTell(s->stream);
    if (FILE *f = cFile(s))
        return static_cast<int64_t>(ftello(f));
    return 0;
}

// A session without a stream counts as at end of file, so readers looping until eof stop.
int codecEof(CodecSession *s)
{
    if (!s || !s->stream)
        return 1;
    if (s->clientEof)
        return s->clientEof(s->stream);
    if (FILE *f = cFile(s))
        return std::feof(f);
    return 1;
}

// The stream pointer is dropped even when closing reports failure, so a second call returns -1
// instead of closing twice. A client stream without a close procedure is just forgotten.
int codecClose(CodecSession *s)
{
    if (!s || !s->stream)
        return -1;
    int r = 0;
    if (s->clientClose)
        r = s->clientClose(s->stream);
    else if (FILE *f = cFile(s))
        r = std::fclose(f);
    s->stream = nullptr;
    s->streamIsCFile = false;
    return r;
}

// A client size procedure answers directly. For a C file the size is found by seeking to the end
// and back to where the stream was; if the position cannot be read first, 0 is returned without
// moving.
uint64_t codecSize(CodecSession *s)
{
    if (!s || !s->stream)
        return 0;
    if (s->clientSize)
        return s->clientSize(s->stream);
    FILE *f = cFile(s);
    if (!f)
        return 0;
    off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0)
        return 0;
    off_t end = ftello(f);
    fseeko(f, here, SEEK_SET);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

// Only a session-opened C file in read mode, with no client read procedure, on a regular file
// qualifies, so positional reads on the descriptor see the same bytes as codecRead.
int codecPositionalFile(const CodecSession *s)
{
    FILE *f = cFile(s);
    if (!f || s->clientRead || s->ioMode != CodecModeRead)
        return -1;
    const int fd = fileno(f);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return fd;
}

// A zero-byte request succeeds without touching the stream; otherwise one-byte items are read so
// the count compares directly with bytes, and a partial read is false even though some bytes
// landed in buffer.
bool codecReadExact(CodecSession *s, void *buffer, uint64_t bytes)
{
    if (bytes == 0)
        return true;
    return codecRead(s, buffer, 1, bytes) == bytes;
}

// ---- callbacks and memory --------------------------------------------------

void codecProgress(CodecSession *s, uint64_t done, uint64_t total, const char *text)
{
    if (s && s->progress)
        s->progress(done, total, text);
}

// The callback's answer, or 0 when the session has none.
int codecError(CodecSession *s, int code, const char *text)
{
    if (s && s->error)
        return s->error(code, text);
    return 0;
}

namespace {

// A report's text, after the quoted file name when the session has one,
// handed to the session's error callback with its code.
void report(CodecSession *s, int code, const char *format, va_list args)
{
    if (!s || !s->error)
        return;
    // With fileName "scan.tif" the callback receives "\"scan.tif\": cannot open for writing: ...";
    // without a file name the text stands alone. Nothing is formatted when there is no callback.
    std::string text = s->fileName && *s->fileName ? '"' + std::string(s->fileName) + "\": " : std::string();
    text += formatCLocale(format, args);
    s->error(code, text.c_str());
}

} // namespace

// Always 1, so a codec can write return codecFail(...).
int codecFail(CodecSession *s, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report(s, CodecFailed, format, args);
    va_end(args);
    return 1;
}

int codecFailLacking(CodecSession *s, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report(s, CodecLacking, format, args);
    va_end(args);
    return 1;
}

void codecNotice(CodecSession *s, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report(s, 0, format, args);
    va_end(args);
}

// Nonzero asks the current read to stop; without an abort test the answer is always 0.
int codecAbortRequested(CodecSession *s)
{
    if (s && s->abortTest)
        return s->abortTest(s);
    return 0;
}

int codecReadAborted(CodecSession *s)
{
    if (codecAbortRequested(s) == 0)
        return CodecOk;
    codecFail(s, "reading stopped at the caller's request");
    return CodecFailed;
}

// Blocks from codecAlloc go back through codecFree on the same session: the session's procedures
// when set, otherwise new[] paired with delete[]. A size that does not fit size_t returns null
// rather than being truncated.
void *codecAlloc(CodecSession *s, uint64_t bytes)
{
    if (s && s->alloc)
        return s->alloc(bytes);
    if (bytes > std::numeric_limits<size_t>::max())
        return nullptr;
    return new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
}

int codecFree(CodecSession *s, void *block)
{
    if (s && s->free)
        return s->free(block);
    delete[] static_cast<uint8_t *>(block);
    return 0;
}

// A zero-byte request is made as one byte, so an empty tag payload still gets a block of its own;
// pair with codecGlobalFree, not codecFree.
void *codecGlobalAlloc(uint64_t bytes)
{
    if (bytes > std::numeric_limits<size_t>::max())
        return nullptr;
    return std::malloc(static_cast<size_t>(bytes ? bytes : 1));
}

void codecGlobalFree(void *block)
{
    std::free(block);
}

// ---- byte helpers ----------------------------------------------------------

uint8_t clampToByte(int value)
{
    // Saturates: 300 gives 255 and -5 gives 0.
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// Inclusive bounds: 7 in 0..5 gives 5, -2 gives 0.
int clampIntToRange(int value, int min, int max)
{
    if (value > max)
        return max;
    if (value < min)
        return min;
    return value;
}

void swap16(void *p)
{
    auto *b = static_cast<uint8_t *>(p);
    std::swap(b[0], b[1]);
}

void swap32(void *p)
{
    auto *b = static_cast<uint8_t *>(p);
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
}

void swap64(void *p)
{
    auto *b = static_cast<uint8_t *>(p);
    std::reverse(b, b + 8);
}

void swap16Array(void *p, uint64_t count)
{
    auto *b = static_cast<uint8_t *>(p);
    for (uint64_t i = 0; i < count; ++i)
        swap16(b + 2 * i);
}

void swap32Array(void *p, uint64_t count)
{
    auto *b = static_cast<uint8_t *>(p);
    for (uint64_t i = 0; i < count; ++i)
        swap32(b + 4 * i);
}

void swap64Array(void *p, uint64_t count)
{
    auto *b = static_cast<uint8_t *>(p);
    for (uint64_t i = 0; i < count; ++i)
        swap64(b + 8 * i);
}

// TIFF field types by number: 16-bit types swap in byte pairs, 32-bit ones in fours, a RATIONAL is
// two 32-bit words so 3 rationals swap 6 words, and DOUBLE reverses eight bytes; byte and text
// types and unknown numbers are left as they are.
void swapTiffValues(int tiffType, uint64_t count, void *data)
{
    if (!data)
        return;
    switch (tiffType) {
    case 3:  // SHORT
    case 8:  // SSHORT
        swap16Array(data, count);
        break;
    case 4:  // LONG
    case 9:  // SLONG
    case 11: // FLOAT
        swap32Array(data, count);
        break;
    case 5: // RATIONAL
        swap32Array(data, 2 * count);
        break;
    case 12: // DOUBLE
        swap64Array(data, count);
        break;
    default:
        break;
    }
}

bool hostIsBigEndian()
{
    // The value 1 stores its low byte first on a little-endian host, so a zero first byte means
    // big-endian.
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

// ---- raster sizes ----------------------------------------------------------

RasterInfo initRasterInfo()
{
    return RasterInfo();
}

uint64_t rasterLineBytes(const RasterInfo &info)
{
    // 128-bit arithmetic keeps depth times width exact before rounding up: 5 samples of 12 bits
    // are 60 bits, (60 + 7) / 8 = 8 bytes; 10 one-bit samples take 2 bytes.
    unsigned __int128 bits = static_cast<unsigned __int128>(info.depth) * info.width;
    unsigned __int128 bytes = (bits + 7) / 8;
    return bytes > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                         : static_cast<uint64_t>(bytes);
}

uint64_t rasterPlaneBytes(const RasterInfo &info)
{
    // Rows start on byte boundaries, so a plane is line bytes times height, saturated the same
    // way.
    unsigned __int128 bytes = static_cast<unsigned __int128>(rasterLineBytes(info)) * info.height;
    return bytes > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                         : static_cast<uint64_t>(bytes);
}

uint64_t rasterColorCount(const RasterInfo &info)
{
    // Counts colours over all channels together: 8 bits by 3 channels gives 2^24 = 16777216; 16
    // bits by 4 channels reaches 2^64, which does not fit and saturates.
    double n = std::pow(2.0, static_cast<double>(info.depth) * info.channels);
    if (!(n < 18446744073709551616.0))
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(n);
}

// ---- planes ----------------------------------------------------------------

// Planes of 128 KiB or more are mapped on their own, in huge pages where
// they fill them, and kept for reuse once freed (dscratch.h): faulting in
// fresh memory costs more than decoding an uncompressed page.
void *allocPlaneBlock(uint64_t bytes)
{
    // Requests above half of size_t's range return null before reaching the block allocator.
    if (bytes > std::numeric_limits<size_t>::max() / 2)
        return nullptr;
    // Zero-filled, so a page that a codec reads only in part never shows
    // leftover memory as pixels.
    return allocZeroedBlock(bytes);
}

void freePlaneBlock(void *block)
{
    freeKeptBlock(block);
}

int initRasterPlanes(RasterPlanes *planes)
{
    // Resets info and every plane pointer without freeing, so it suits fresh structs; planes
    // already held would be lost.
    if (!planes)
        return 1;
    planes->info = RasterInfo();
    planes->planes.fill(nullptr);
    return 0;
}

int allocRasterPlanes(RasterPlanes *planes, unsigned width, unsigned height, unsigned channels, unsigned depth)
{
    // Precondition: the plane pointers are null or from allocPlaneBlock, since they are released
    // first. The info is set before allocating, so after a failure partway the channels allocated
    // so far stay in place for freeRasterPlanes to release.
    if (!planes || !validChannelCount(channels))
        return 1;
    releasePlanes(planes, kMaxRasterChannels);
    initRasterPlanes(planes);
    planes->info.width = width;
    planes->info.height = height;
    planes->info.channels = channels;
    planes->info.depth = depth;
    // Every channel gets the same size, computed once from width, height and depth.
    uint64_t bytes = rasterPlaneBytes(planes->info);
    for (unsigned c = 0; c < channels; ++c) {
        planes->planes[c] = allocPlaneBlock(bytes);
        if (!planes->planes[c])
            return 1;
    }
    return 0;
}

int allocRasterPlanesForInfo(CodecSession *session, const RasterInfo *info, RasterPlanes *planes)
{
    if (!session || !info || !planes)
        return 1;
    // Planes outlive the session (images keep them), so they never come from
    // the session's allocator: one family for every plane.
    int r = allocRasterPlanes(planes, info->width, info->height, info->channels, info->depth);
    if (r != 0)
        return 1;
    // allocRasterPlanes sets only width, height, channels and depth, so the caller's full info,
    // axes, resolution and channel descriptions included, is copied over afterwards.
    planes->info = *info;
    return 0;
}

int allocSessionTargetPlanes(CodecSession *session, const RasterInfo *info)
{
    if (!session)
        return 1;
    return allocRasterPlanesForInfo(session, info, session->target);
}

void freeRasterPlanes(RasterPlanes *planes)
{
    if (planes)
        releasePlanes(planes, kMaxRasterChannels);
}

// counters must hold 65536 entries for 16-bit planes and 256 otherwise; they are zeroed before the
// channel is checked, so a refused channel leaves an all-zero histogram and returns -1.
int planeHistogram(const RasterPlanes *planes, uint64_t *counters, unsigned channel)
{
    if (!planes || !counters)
        return -1;
    const RasterInfo &info = planes->info;
    const bool wide = info.depth == 16;
    std::fill(counters, counters + (wide ? 65536 : 256), 0);
    if (channel >= kMaxRasterChannels || channel >= info.channels || !planes->planes[channel])
        return -1;
    const uint64_t n = static_cast<uint64_t>(info.width) * info.height;
    if (wide) {
        const auto *p = static_cast<const uint16_t *>(planes->planes[channel]);
        for (uint64_t i = 0; i < n; ++i)
            ++counters[p[i]];
    } else {
        // Bytes of the plane, whatever the depth.
        const auto *p = static_cast<const uint8_t *>(planes->planes[channel]);
        // Below 8 bits a plane has fewer bytes than pixels (16 by 2 one-bit pixels are 4 bytes),
        // so only its bytes are counted; for wider non-16-bit depths only the first width times
        // height bytes are.
        const uint64_t bytes = std::min(n, rasterPlaneBytes(info));
        for (uint64_t i = 0; i < bytes; ++i)
            ++counters[p[i]];
    }
    return 0;
}

// Precondition: each destination plane holds at least width times height 8-bit samples. A channel
// with either plane missing is skipped.
int planes16To8ByRange(const RasterPlanes *source, RasterPlanes *destination)
{
    if (!source || !destination || source->info.depth != 16)
        return -1;
    const RasterInfo &info = source->info;
    const uint64_t n = static_cast<uint64_t>(info.width) * info.height;
    if (n == 0)
        return 0;
    std::vector<uint64_t> histogram(65536);
    std::vector<uint8_t> out(65536);
    const unsigned channels = std::min(info.channels, kMaxRasterChannels);
    for (unsigned c = 0; c < channels; ++c) {
        const auto *src = static_cast<const uint16_t *>(source->planes[c]);
        auto *dst = static_cast<uint8_t *>(destination->planes[c]);
        if (!src || !dst)
            continue;
        planeHistogram(source, histogram.data(), c);
        // lo and hi end as the smallest and largest values present in this channel.
        unsigned lo = 0, hi = 65535;
        while (lo < 65535 && histogram[lo] == 0)
            ++lo;
        while (hi > 0 && histogram[hi] == 0)
            --hi;
        int range = static_cast<int>(hi) - static_cast<int>(lo);
        // A flat channel (hi equal to lo) uses range 256, so its one value maps to 0.
        if (range < 1)
            range = 256;
        // Stretches lo..hi over 0..255: with lo 1000 and hi 2000, 1500 gives 500 * 256 / 1000 =
        // 128 and 2000 gives 256, clamped to 255. Entries below lo keep earlier channels' values
        // but are never read, as no sample here is below lo.
        for (unsigned v = lo; v < 65536; ++v)
            out[v] = static_cast<uint8_t>(std::min<int64_t>(255, (static_cast<int64_t>(v) - lo) * 256 / range));
        for (uint64_t i = 0; i < n; ++i)
            dst[i] = out[src[i]];
    }
    return 0;
}

namespace {

// Depths that are not whole bytes run as one bit stream per row, most
// significant bit first: 1, 2 and 4 bits, and 12 (two samples in three bytes).
bool packedDepth(unsigned depth)
{
    return isPackedDepth(depth) && depth < 32;
}

} // namespace

// Returns 1 and leaves planes unchanged for a zero target, the same size, or an invalid or empty
// source.
int resizePlanesNearest(RasterPlanes *planes, unsigned width, unsigned height)
{
    if (!planes || width == 0 || height == 0)
        return 1;
    const RasterInfo old = planes->info;
    if (width == old.width && height == old.height)
        return 1;
    if (!validChannelCount(old.channels) || old.width == 0 || old.height == 0)
        return 1;
    RasterPlanes fresh;
    if (allocRasterPlanes(&fresh, width, height, old.channels, old.depth) != 0) {
        freeRasterPlanes(&fresh);
        return 1;
    }
    // Source position is destination index times old over new, truncated: width 10 to 4 gives rx
    // 2.5 and columns 0, 2, 5, 7; width 4 to 10 gives rx 0.4 and columns 0, 0, 0, 1, 1, 2, 2, 2,
    // 3, 3.
    const float ry = static_cast<float>(old.height) / static_cast<float>(height);
    const float rx = static_cast<float>(old.width) / static_cast<float>(width);
    const uint64_t srcLine = rasterLineBytes(old);
    const uint64_t dstLine = rasterLineBytes(fresh.info);
    // Columns are the same for every row and channel, so they are computed once and clamped to the
    // last column against float rounding.
    std::vector<unsigned> columns(width);
    for (unsigned k = 0; k < width; ++k)
        columns[k] = std::min(static_cast<unsigned>(rx * static_cast<float>(k)), old.width - 1);
    for (unsigned c = 0; c < old.channels; ++c) {
        const auto *src = static_cast<const uint8_t *>(planes->planes[c]);
        auto *dst = static_cast<uint8_t *>(fresh.planes[c]);
        // A missing source plane leaves its new plane zero-filled.
        if (!src)
            continue;
        for (unsigned j = 0; j < height; ++j) {
            unsigned sj = std::min(static_cast<unsigned>(ry * static_cast<float>(j)), old.height - 1);
            const uint8_t *srow = src + sj * srcLine;
            uint8_t *drow = dst + j * dstLine;
            if (old.depth == 8) {
                for (unsigned k = 0; k < width; ++k)
                    drow[k] = srow[columns[k]];
            } else if (old.depth == 16) {
                auto *d16 = reinterpret_cast<uint16_t *>(drow);
                for (unsigned k = 0; k < width; ++k)
                    std::memcpy(d16 + k, srow + 2 * static_cast<uint64_t>(columns[k]), 2);
            } else if (old.depth % 8 == 0) {
                const unsigned b = old.depth / 8;
                for (unsigned k = 0; k < width; ++k)
                    std::memcpy(drow + static_cast<uint64_t>(k) * b, srow + static_cast<uint64_t>(columns[k]) * b, b);
            } else if (packedDepth(old.depth)) {
                for (unsigned k = 0; k < width; ++k)
                    setPackedSample(drow, k, old.depth, packedSample(srow, columns[k], old.depth));
            }
        }
    }
    // The result's info holds only width, height, channels and depth as allocRasterPlanes set
    // them; other fields of the old info are not carried over.
    freeRasterPlanes(planes);
    *planes = fresh;
    return 0;
}

// Returns 1 and leaves planes as they were for an empty region, one past an edge, or an invalid
// channel count.
int cropPlanes(RasterPlanes *planes, unsigned x, unsigned y, unsigned width, unsigned height)
{
    if (!planes || width == 0 || height == 0)
        return 1;
    const RasterInfo old = planes->info;
    // 64-bit sums so a region near UINT_MAX cannot wrap into range. A region
    // may end exactly at the right or bottom edge.
    if (static_cast<uint64_t>(x) + width > old.width || static_cast<uint64_t>(y) + height > old.height)
        return 1;
    if (!validChannelCount(old.channels))
        return 1;
    RasterPlanes fresh;
    if (allocRasterPlanes(&fresh, width, height, old.channels, old.depth) != 0) {
        freeRasterPlanes(&fresh);
        return 1;
    }
    // Bytes per sample, rounded up: 8 bits give 1, 24 give 3; packed depths do not use it and go
    // sample by sample.
    const uint64_t b = (old.depth + 7) / 8;
    const uint64_t srcLine = rasterLineBytes(old);
    const uint64_t dstLine = rasterLineBytes(fresh.info);
    const uint64_t rowBytes = std::min<uint64_t>(static_cast<uint64_t>(width) * b, dstLine);
    for (unsigned c = 0; c < old.channels; ++c) {
        const auto *src = static_cast<const uint8_t *>(planes->planes[c]);
        auto *dst = static_cast<uint8_t *>(fresh.planes[c]);
        if (!src)
            continue;
        if (packedDepth(old.depth)) {
            // A region can start inside a byte: sample by sample.
            for (unsigned r = 0; r < height; ++r) {
                const uint8_t *srow = src + (static_cast<uint64_t>(y) + r) * srcLine;
                uint8_t *drow = dst + r * dstLine;
                copyPackedSamples(drow, 0, srow, x, 1, width, old.depth);
            }
            continue;
        }
        // With x = 10 and 16-bit samples, copying starts 20 bytes into each source row.
        const uint64_t offset = static_cast<uint64_t>(x) * b;
        if (offset >= srcLine)
            continue;
        const uint64_t n = std::min(rowBytes, srcLine - offset);
        for (unsigned r = 0; r < height; ++r)
            std::memcpy(dst + r * dstLine, src + (static_cast<uint64_t>(y) + r) * srcLine + offset, n);
    }
    // As with resizing, the new info carries only width, height, channels and depth.
    freeRasterPlanes(planes);
    *planes = fresh;
    return 0;
}

// ---- tag lists -------------------------------------------------------------

void clearTagItem(CodecTagItem *item)
{
    if (item)
        *item = CodecTagItem();
}

void freeTagItem(CodecTagItem *item)
{
    // An item is freed and cleared only when it has both a count and data; otherwise it is left as
    // is.
    if (item && item->count && item->data) {
        codecGlobalFree(item->data);
        clearTagItem(item);
    }
}

void freeTagList(CodecTagList *list)
{
    // Frees the items array only; each item's data must be released with freeTagItem beforehand.
    if (list && list->count && list->items) {
        codecGlobalFree(list->items);
        list->items = nullptr;
        list->count = 0;
    }
}

bool tagListHas(const CodecTagList *list, int group, int id)
{
    return tagListIndexOf(list, group, id) >= 0;
}

// Linear search returning the first match; tagListSet keeps each (group, id) pair unique.
int tagListIndexOf(const CodecTagList *list, int group, int id)
{
    if (!list || !list->items)
        return -1;
    for (uint32_t i = 0; i < list->count; ++i)
        if (list->items[i].group == group && list->items[i].id == id)
            return static_cast<int>(i);
    return -1;
}

int tagListSet(CodecTagList *list, int group, int id, int type, uint32_t count, void *data)
{
    if (!list)
        return 1;
    // An existing pair is updated in place and its data pointer replaced; the previous data is not
    // freed here, so the caller keeps ownership of it.
    int i = tagListIndexOf(list, group, id);
    if (i >= 0) {
        list->items[i].type = type;
        list->items[i].count = count;
        list->items[i].data = data;
        return 0;
    }
    const uint32_t n = list->items ? list->count : 0;
    // Each append builds an array one item longer, copies the old items and frees the old array,
    // so earlier item pointers become invalid. If allocation fails the list is unchanged.
    auto *items = static_cast<CodecTagItem *>(codecGlobalAlloc(sizeof(CodecTagItem) * (uint64_t(n) + 1)));
    if (!items)
        return 1;
    if (n)
        std::memcpy(static_cast<void *>(items), list->items, sizeof(CodecTagItem) * n);
    items[n] = CodecTagItem{group, id, type, count, data};
    codecGlobalFree(list->items);
    list->items = items;
    list->count = n + 1;
    return 0;
}

// ---- text ------------------------------------------------------------------

const char *rasterAxisName(unsigned axis)
{
    static const char *names[] = {"none", "X", "Y", "C", "Z", "T"};
    // Axis numbers 0 to 5 name none, X, Y, C, Z and T; anything else is "unknown".
    return axis < 6 ? names[axis] : "unknown";
}

// One "key: value" line per field; the endian line reports the host's byte order, not the file's.
std::string rasterInfoText(const RasterInfo *info)
{
    if (!info)
        return {};
    DString t;
    t.appendFormat("pages: %d\n", info->pages);
    t.appendFormat("channels: %d\n", info->channels);
    t.appendFormat("width: %d\n", info->width);
    t.appendFormat("height: %d\n", info->height);
    t.appendFormat("zsize: %d\n", info->zSize);
    t.appendFormat("tsize: %d\n", info->tSize);
    t.appendFormat("depth: %d\n", info->depth);
    t.appendFormat("pixelType: %d\n", static_cast<int>(info->pixelType));
    t += hostIsBigEndian() ? "endian: big\n" : "endian: little\n";
    t.appendFormat("resUnits: %d\n", info->resUnit);
    t.appendFormat("xRes: %f\n", info->xRes);
    t.appendFormat("yRes: %f\n", info->yRes);
    t += "dimensions:";
    // At most kMaxRasterDims - 1 axes are listed; the first number past T writes "unknown" and
    // ends the list.
    const unsigned dims = std::min(info->dimCount, kMaxRasterDims - 1);
    for (unsigned i = 0; i < dims; ++i) {
        unsigned a = info->dims[i].axis;
        if (a > RasterAxisT) {
            t += "unknown";
            break;
        }
        t += " ";
        t += rasterAxisName(a);
    }
    t += "\n";
    t += "channelsDescription:";
    const unsigned channels = std::min(info->channels, kMaxRasterChannels);
    for (unsigned c = 0; c < channels; ++c) {
        const std::string &d = info->channelDescription(c);
        // Channels without a description add nothing, so the line may be empty after its colon.
        if (!d.empty()) {
            t += " ";
            t += d;
        }
    }
    t += "\n";
    return t;
}

// ---- RasterInfo members ----------------------------------------------------

const std::string &RasterInfo::channelDescription(unsigned c) const
{
    // Channels past the stored descriptions get one shared empty string, so the returned reference
    // stays valid.
    static const std::string none;
    return c < channelDescriptions.size() ? channelDescriptions[c] : none;
}

void RasterInfo::setChannelDescription(unsigned c, const std::string &text)
{
    // Indices at or beyond kMaxRasterChannels are ignored; the vector grows only as far as the
    // highest index set, with empty strings filling any gap.
    if (c >= kMaxRasterChannels)
        return;
    if (c >= channelDescriptions.size())
        channelDescriptions.resize(c + 1);
    channelDescriptions[c] = text;
}
