// libtiff glue: the client procedures over the session's stream, the
// private tags merged into every handle, and per-handle error handlers.
#include "tiff_private.h"

#include "dstring.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// libtiff may not take more than this in one block for one handle, so a
// hostile directory cannot make it ask for gigabytes.
constexpr tmsize_t kTiffMaxSingleAlloc = tmsize_t(512) << 20;

// The names are mutable static arrays because TIFFFieldInfo's name member is a plain char pointer,
// and the table below points at them.
char kStkUic1[] = "StkUIC1";
char kStkUic2[] = "StkUIC2";
char kStkUic3[] = "StkUIC3";
char kStkUic4[] = "StkUIC4";
char kPsiaMagic[] = "PsiaMagicNumber";
char kPsiaVersion[] = "PsiaVersion";
char kPsiaData[] = "PsiaData";
char kPsiaHeader[] = "PsiaHeader";
char kPsiaComments[] = "PsiaComments";
char kPsiaProfile[] = "PsiaLineProfileHeader";
char kExifIfd[] = "ExifIFD";
char kFluoviewHeader[] = "FluoviewHeader";
char kFluoviewStamp[] = "FluoviewStamp";
char kFluoviewUser[] = "FluoviewUserBlock";
char kLsmInfo[] = "CarlZeissLSMInfo";
char kGeoPixelScale[] = "GeoPixelScale";
char kIntergraph[] = "Intergraph TransformationMatrix";
char kGeoTransform[] = "GeoTransformationMatrix";
char kGeoTiePoints[] = "GeoTiePoints";
char kGeoKeys[] = "GeoKeyDirectory";
char kGeoDoubles[] = "GeoDoubleParams";
char kGeoAscii[] = "GeoASCIIParams";

// Each row gives the tag number, read count, write count, type, field bit, ok-to-change flag,
// pass-count flag and name. TIFF_VARIABLE in both counts allows any number of values, and
// FIELD_CUSTOM keeps them among the handle's custom values. Only the two ASCII rows pass no count.
const TIFFFieldInfo kPrivateTags[] = {
    {33628, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_CUSTOM, 1, 1, kStkUic1},
    {33629, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_RATIONAL, FIELD_CUSTOM, 1, 1, kStkUic2},
    {33630, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_RATIONAL, FIELD_CUSTOM, 1, 1, kStkUic3},
    {33631, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_CUSTOM, 1, 1, kStkUic4},
    // libtiff 4.5 takes a passed count only with a variable count.
    {50432, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_CUSTOM, 1, 1, kPsiaMagic},
    {50433, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_CUSTOM, 1, 1, kPsiaVersion},
    {50434, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kPsiaData},
    {50435, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, kPsiaHeader},
    // Text passes no count, as libtiff's own text tags: with one, libtiff
    // 4.5 asserts a count it never gives.
    {50436, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kPsiaComments},
    {50437, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kPsiaProfile},
    {34665, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_CUSTOM, 1, 1, kExifIfd},
    {34361, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kFluoviewHeader},
    {34362, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kFluoviewStamp},
    {34386, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kFluoviewUser},
    {34412, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kLsmInfo},
    {33550, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kGeoPixelScale},
    {33920, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kIntergraph},
    {34264, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kGeoTransform},
    {33922, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kGeoTiePoints},
    {34735, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1, kGeoKeys},
    {34736, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kGeoDoubles},
    {34737, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kGeoAscii},
};

// The extender found when ours was installed, called after our merge so that extenders installed
// earlier still run.
TIFFExtendProc previousExtender = nullptr;

void tagExtender(TIFF *tiff)
{
    // Merging per handle lets libtiff's directory reader know the private tags' types and names.
    // Every handle gets them, main and worker alike, because both open paths install the extender
    // first.
    TIFFMergeFieldInfo(tiff, kPrivateTags, static_cast<uint32_t>(std::size(kPrivateTags)));
    if (previousExtender)
        previousExtender(tiff);
}

// The extender is process-wide in libtiff; it is installed once and chains
// to whatever was installed before.
void installTagExtender()
{
    // call_once makes concurrent first opens install the extender exactly once. A second install
    // would store tagExtender as its own previous extender, and tagExtender would then call itself
    // without end.
    static std::once_flag once;
    std::call_once(once, [] { previousExtender = TIFFSetTagExtender(tagExtender); });
}

CodecSession *sessionOf(thandle_t handle)
{
    // The handle libtiff passes back is the session pointer given to TIFFClientOpenExt in
    // tiffOpenClient, so this cast only undoes that.
    return static_cast<CodecSession *>(static_cast<void *>(handle));
}

tmsize_t clientRead(thandle_t handle, void *buffer, tmsize_t n)
{
    if (n <= 0)
        return 0;
    CodecSession *s = sessionOf(handle);
    TiffCodecParams *p = tiffParams(s);
    // The position is taken before the read, and only when patches exist, so patches can be
    // matched to absolute offsets. For example, a 16-byte read at 100 patches bytes 100 to 115. A
    // value of -1 skips patching.
    const int64_t at = p && !p->readPatches.empty() ? codecTell(s) : -1;
    const uint64_t got = codecRead(s, buffer, 1, static_cast<uint64_t>(n));
    // Only the bytes actually read are patched, so a short read near the end patches just what
    // arrived.
    if (at >= 0)
        tiffApplyReadPatches(p, static_cast<uint64_t>(at), buffer, got);
    // handleBytes counts every byte libtiff pulled through this handle, patched or not.
    if (p)
        p->handleBytes += got;
    return static_cast<tmsize_t>(got);
}

tmsize_t clientWrite(thandle_t handle, void *buffer, tmsize_t n)
{
    CodecSession *s = sessionOf(handle);
    const TiffCodecParams *p = tiffParams(s);
    // A write is refused unless the session has parameters in write mode. libtiff sees 0 as a
    // failed short write.
    if (n <= 0 || !p || p->mode != CodecModeWrite)
        return 0;
    return static_cast<tmsize_t>(codecWrite(s, buffer, 1, static_cast<uint64_t>(n)));
}

toff_t clientSeek(thandle_t handle, toff_t offset, int whence)
{
    CodecSession *s = sessionOf(handle);
    if (codecSeek(s, static_cast<int64_t>(offset), whence) != 0)
        return static_cast<toff_t>(-1); // libtiff's failure mark; 0 would look like success at 0
    // The position after the seek is returned because libtiff takes it as its new offset; SEEK_CUR
    // and SEEK_END results come from the stream.
    const int64_t at = codecTell(s);
    return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

int clientClose(thandle_t handle)
{
    CodecSession *s = sessionOf(handle);
    // With no stream there is nothing to flush or close, and that is reported as success.
    if (!s->stream)
        return 0;
    const TiffCodecParams *p = tiffParams(s);
    int r = 0;
    // The flush comes before the close so buffered writes reach the stream. A failed flush still
    // lets the close run, and either failure gives -1.
    if (p && p->mode == CodecModeWrite && codecFlush(s) != 0)
        r = -1;
    if (codecClose(s) != 0)
        r = -1;
    return r;
}

toff_t clientSize(thandle_t handle)
{
    return static_cast<toff_t>(codecSize(sessionOf(handle)));
}

// Mapping is declined, so libtiff reads through the read procedure.
int clientMap(thandle_t, void **, toff_t *)
{
    // Returning 0 tells libtiff that no mapping was made.
    return 0;
}

// There is nothing to release, since clientMap never maps anything.
void clientUnmap(thandle_t, void *, toff_t)
{
}

// userData is the session set in tiffOpenClient, and the text becomes the session's failure. For
// example, module "TIFFReadDirectory" with "Bad value" yields "TIFFReadDirectory: Bad value",
// while a module equal to the file name adds nothing.
int errorHandler(TIFF *, void *userData, const char *module, const char *format, va_list args)
{
    auto *s = static_cast<CodecSession *>(userData);
    std::string text = formatCLocale(format, args);
    // libtiff names the file or its routine as the module; the file name is
    // added by codecFail already.
    if (module && *module && !(s->fileName && std::strcmp(module, s->fileName) == 0))
        text = std::string(module) + ": " + text;
    codecFail(s, "%s", text.c_str());
    return 1; // handled: the process-wide handler stays quiet
}

int warningHandler(TIFF *, void *, const char *, const char *, va_list)
{
    // Warnings (unknown tags and the like) are not failures.
    return 1;
}

// ---- worker handles ----

TiffWorkerHandle *workerOf(thandle_t handle)
{
    return static_cast<TiffWorkerHandle *>(static_cast<void *>(handle));
}

// Up to `bytes` from `offset`, fewer only at the end of the file or on an
// error; the file's own position stays where the session's stream left it.
uint64_t readAt(int file, void *buffer, uint64_t bytes, uint64_t offset)
{
    // pread leaves the descriptor's own offset alone, so workers can read the shared file at once
    // without a lock.
    uint64_t got = 0;
    while (got < bytes) {
        // The loop stops before an offset past off_t's range, which would turn negative in the
        // cast.
        if (offset + got > uint64_t(std::numeric_limits<off_t>::max()))
            break;
        // Each call asks for at most 1 GiB (1 << 30), so a 3 GiB request takes at least three
        // calls.
        const ssize_t r = pread(file, static_cast<uint8_t *>(buffer) + got,
                                std::min<uint64_t>(bytes - got, uint64_t(1) << 30), static_cast<off_t>(offset + got));
        // An interrupted call is retried. End of file (0) or any other error stops the loop with
        // what was read so far.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<uint64_t>(r);
    }
    return got;
}

tmsize_t workerRead(thandle_t handle, void *buffer, tmsize_t n)
{
    TiffWorkerHandle *w = workerOf(handle);
    if (n <= 0)
        return 0;
    CodecSession *s = w->shared->session;
    uint64_t got = 0;
    // With a positional file, no lock is needed. Otherwise every worker shares the session's
    // stream, so the seek and read run under the mutex; this keeps another worker from moving the
    // position between them.
    if (w->shared->file >= 0) {
        got = readAt(w->shared->file, buffer, static_cast<uint64_t>(n), w->position);
    } else {
        std::lock_guard lock(w->shared->mutex);
        if (codecSeek(s, static_cast<int64_t>(w->position), CodecSeekSet) != 0)
            return 0;
        got = codecRead(s, buffer, 1, static_cast<uint64_t>(n));
    }
    // Patches are applied at the worker's absolute position, just as clientRead applies them.
    if (!w->shared->params->readPatches.empty())
        tiffApplyReadPatches(w->shared->params, w->position, buffer, got);
    // The position advances by the bytes actually read, so a short read at the end leaves it at
    // the end.
    w->position += got;
    return static_cast<tmsize_t>(got);
}

tmsize_t workerWrite(thandle_t, void *, tmsize_t)
{
    // Worker handles are opened read-only, so nothing is written.
    return 0;
}

toff_t workerSize(thandle_t handle)
{
    TiffWorkerHandle *w = workerOf(handle);
    // The file's size comes from fstat, with 0 if that fails. Without a file, the shared stream's
    // size is asked for under the mutex.
    if (w->shared->file >= 0) {
        struct stat st {};
        return fstat(w->shared->file, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
    }
    std::lock_guard lock(w->shared->mutex);
    return static_cast<toff_t>(codecSize(w->shared->session));
}

toff_t workerSeek(thandle_t handle, toff_t offset, int whence)
{
    TiffWorkerHandle *w = workerOf(handle);
    // Seeking only moves this worker's position; the stream is touched at the next read. For
    // example, SEEK_END with offset 0 on a 1000-byte file gives 1000. An unknown whence gives -1.
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = w->position;
    else if (whence == SEEK_END)
        base = workerSize(handle);
    else if (whence != SEEK_SET)
        return static_cast<toff_t>(-1);
    w->position = base + offset;
    return static_cast<toff_t>(w->position);
}

int workerClose(thandle_t)
{
    // The worker handle owns no stream, so closing it releases nothing.
    return 0;
}

int workerErrorHandler(TIFF *, void *userData, const char *module, const char *format, va_list args)
{
    auto *w = static_cast<TiffWorkerHandle *>(userData);
    // Only the first error is kept, and later ones leave w->error as it is. The module prefix
    // follows the same rule as errorHandler.
    if (w->error.empty()) {
        w->error = formatCLocale(format, args);
        const CodecSession *s = w->shared->session;
        if (module && *module && !(s->fileName && std::strcmp(module, s->fileName) == 0))
            w->error = std::string(module) + ": " + w->error;
    }
    return 1;
}

} // namespace

// file is the session's positional descriptor. A negative value selects the locked stream path in
// workerRead and workerSize.
TiffSharedStream::TiffSharedStream(CodecSession *s, const TiffCodecParams *p)
    : session(s), params(p), file(codecPositionalFile(s))
{
}

std::unique_ptr<TiffWorkerHandle> tiffOpenWorkerHandle(TiffSharedStream &shared, uint64_t directoryOffset)
{
    // The handle lives in a unique_ptr, so w.get() stays the same address after return. That keeps
    // valid the read procedures' handle and the error handler's userData.
    auto w = std::make_unique<TiffWorkerHandle>();
    w->shared = &shared;
    // The extender must be installed before TIFFClientOpenExt, so the private tags are merged into
    // this handle.
    installTagExtender();
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    // The same per-allocation cap applies here as on the main handle.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kTiffMaxSingleAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(options, workerErrorHandler, w.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options, warningHandler, nullptr);
    const CodecSession *s = shared.session;
    const char *name = (s->fileName && *s->fileName) ? s->fileName : "stream";
    // Only the header: the directory wanted is read next, by its offset.
    w->tiff = TIFFClientOpenExt(name, "rh", static_cast<thandle_t>(static_cast<void *>(w.get())), workerRead,
                                workerWrite, workerSeek, workerClose, workerSize, clientMap, clientUnmap, options);
    TIFFOpenOptionsFree(options);
    // TIFFSetSubDirectory reads the directory at that absolute offset. On any failure the caller
    // gets null.
    if (!w->tiff || !TIFFSetSubDirectory(w->tiff, directoryOffset))
        return nullptr;
    // What the codec sets on its own handle for the directory (tiffDeriveInfo):
    // JPEG-compressed YCbCr comes out as RGB.
    uint16_t photometric = 0, compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(w->tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(w->tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(w->tiff, TIFFTAG_PLANARCONFIG, &planar);
    // JPEGCOLORMODE_RGB makes libtiff's JPEG codec convert YCbCr to RGB itself, so the worker
    // decodes the same pixels as the main handle.
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG)
        TIFFSetField(w->tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    return w;
}

TIFF *tiffOpenClient(CodecSession *s, const char *mode)
{
    // The main handle reports errors to the session through codecFail, including the failure to
    // allocate the options.
    installTagExtender();
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options) {
        codecFail(s, "out of memory");
        return nullptr;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kTiffMaxSingleAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(options, errorHandler, s);
    TIFFOpenOptionsSetWarningHandlerExtR(options, warningHandler, s);
    const char *name = (s->fileName && *s->fileName) ? s->fileName : "stream";
    TIFF *tiff = TIFFClientOpenExt(name, mode, static_cast<thandle_t>(static_cast<void *>(s)), clientRead,
                                   clientWrite, clientSeek, clientClose, clientSize, clientMap, clientUnmap,
                                   options);
    // The options are only read during the open, so they can be freed as soon as it returns.
    TIFFOpenOptionsFree(options);
    return tiff;
}

void tiffCloseHandle(TIFF *tiff)
{
    // A null handle is accepted, so callers may close a handle that never opened.
    if (tiff)
        TIFFClose(tiff);
}
