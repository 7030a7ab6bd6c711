#include "jpeg_codec.h"

#include "codec_support.h"
#include "dstring.h"
#include "jpeg_library.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

const CodecFormatEntry kJpegFormats[] = {
    {"JPEG", "JPEG File Interchange Format", "jpg|jpeg|jpe|jif|jfif", 1, 1, 1, 0, 0, {0, 0, 1, 1, 4, 8, 8, 1}},
};

int jpegValidate(const uint8_t *magic, unsigned count)
{
    if (!magic || count < 3)
        return -1;
    if (magic[0] != 0xFF || magic[1] != 0xD8 || magic[2] != 0xFF)
        return -1;
    // The first of a Motion JPEG stream's frames (APP1 "mjpg" first, as
    // QuickTime's Motion-JPEG-A has them): the video codec reads the stream.
    if (count >= 14 && magic[3] == 0xE1 && std::equal(magic + 10, magic + 14, "mjpg"))
        return -1;
    return 0;
}

// The page as the last read decoded it whole: a JPEG file states its size
// only in its frame header, which a read parses anyway. Kept so that a
// page read reduced (readPreview) can still be described as it is.
struct JpegPage {
    JpegPageSize size;
};

JpegPage *pageRecord(CodecSession *session)
{
    if (!session->codecData)
        session->codecData = new (std::nothrow) JpegPage;
    return static_cast<JpegPage *>(session->codecData);
}

void forgetPage(CodecSession *session)
{
    delete static_cast<JpegPage *>(session->codecData);
    session->codecData = nullptr;
}

void jpegClose(CodecSession *session)
{
    if (session && session->stream)
        codecClose(session);
}

void jpegRelease(CodecSession *session)
{
    jpegClose(session);
    if (session)
        forgetPage(session);
}

// "quality N" pairs of the write options; a later pair wins. The number is
// clamped to libjpeg's 1 to 100 before it is stored, so 300 means 100 rather
// than whatever fits in a byte; 0 keeps "not chosen".
void jpegParseOptions(CodecSession *session)
{
    const std::vector<DString> pieces = DString(session->options).split(" ");
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (pieces[i] == "quality") {
            const int quality = pieces[i + 1].toInt(100);
            session->quality = static_cast<uint8_t>(quality == 0 ? 0 : clampIntToRange(quality, 1, 100));
            ++i;
        }
    }
}

int jpegOpen(CodecSession *session, int mode)
{
    if (!session)
        return 1;
    if (mode != CodecModeRead && mode != CodecModeWrite)
        return codecFail(session, "unknown open mode %d", mode);
    // A file this codec opened earlier is reopened; a client stream stays.
    if (session->streamIsCFile)
        codecClose(session);
    forgetPage(session);
    session->ioMode = mode;
    if (mode == CodecModeWrite && session->options)
        jpegParseOptions(session);
    return codecOpenStream(session, mode);
}

unsigned jpegPageCount(CodecSession *session)
{
    return session ? 1 : 0;
}

// The geometry is known only once the page has been decoded; from then on
// it is the page as readPage gives it, even after a reduced read.
RasterInfo jpegInfo(CodecSession *session, unsigned page)
{
    RasterInfo info = initRasterInfo();
    if (session) {
        session->page = page;
        session->subFormat = 0;
        if (const auto *known = static_cast<const JpegPage *>(session->codecData)) {
            info.width = known->size.width;
            info.height = known->size.height;
            info.channels = known->size.components;
            info.depth = 8;
            info.pages = 1;
        }
    }
    return info;
}

// Page 0, whole or reduced to fit a box (see jpegDecodeStream).
int decodePage(CodecSession *session, unsigned page, unsigned boxWidth, unsigned boxHeight)
{
    if (!session)
        return 1;
    if (!session->stream || session->ioMode != CodecModeRead)
        return codecFail(session, "the file is not open for reading");
    if (!session->target)
        return codecFail(session, "no planes to read into");
    if (page != 0)
        return codecFail(session, "there is no page %u: a JPEG file holds one page", page + 1);
    session->page = page;
    if (codecSeek(session, 0, CodecSeekSet) != 0)
        return codecFail(session, "cannot seek to the start of the file");
    char message[kJpegMessageSize];
    JpegPageSize full;
    const int result = jpegDecodeStream(session, codecSize(session), message, boxWidth, boxHeight, &full);
    if (result == JpegRunAborted)
        return CodecFailed;
    if (result != JpegRunOk)
        return codecFail(session, "%s", message);
    session->target->info.pages = 1;
    if (JpegPage *record = pageRecord(session))
        record->size = full;
    return 0;
}

int jpegReadPage(CodecSession *session, unsigned page)
{
    return decodePage(session, page, 0, 0);
}

// Decoded at a fraction of the size where that still fills the box, then
// shrunk to fit it (nearest samples, as the registry shrinks previews of
// codecs without one) when even an eighth is larger.
int jpegReadPreview(CodecSession *session, unsigned width, unsigned height)
{
    if (width == 0 || height == 0)
        return decodePage(session, 0, 0, 0);
    const int r = decodePage(session, 0, width, height);
    if (r != 0)
        return r;
    RasterPlanes *planes = session->target;
    const RasterInfo &info = planes->info;
    if (info.width <= width && info.height <= height)
        return 0;
    const double scale = std::min(double(width) / info.width, double(height) / info.height);
    const unsigned w = std::clamp<unsigned>(static_cast<unsigned>(std::lround(info.width * scale)), 1, width);
    const unsigned h = std::clamp<unsigned>(static_cast<unsigned>(std::lround(info.height * scale)), 1, height);
    RasterInfo resized = info;
    if (resizePlanesNearest(planes, w, h) != 0) {
        freeRasterPlanes(planes);
        return codecFail(session, "no memory for the preview");
    }
    resized.width = w;
    resized.height = h;
    planes->info = resized;
    return 0;
}

bool writableDepth(unsigned depth)
{
    return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
}

int jpegWritePage(CodecSession *session)
{
    if (!session)
        return 1;
    if (!session->stream || session->ioMode != CodecModeWrite)
        return codecFail(session, "the file is not open for writing");
    const RasterPlanes *planes = session->target;
    if (!planes)
        return codecFail(session, "no page to write");
    const RasterInfo &info = planes->info;
    if (info.pixelType == RasterPixelFloat || !writableDepth(info.depth))
        return codecFail(session, "%u-bit %s samples cannot be written as JPEG", info.depth,
                         info.pixelType == RasterPixelFloat ? "floating-point" : "integer");
    if (info.channels == 0 || info.channels > kMaxRasterChannels)
        return codecFail(session, "a page with %u channels cannot be written as JPEG", info.channels);
    const unsigned used = info.depth < 8 ? 1 : (info.channels < 3 ? info.channels : 3);
    for (unsigned c = 0; c < used; ++c)
        if (!planes->planes[c])
            return codecFail(session, "channel %u of the page has no samples", c);

    const int quality = session->quality == 0 ? kJpegDefaultQuality : clampIntToRange(session->quality, 1, 100);
    char message[kJpegMessageSize];
    if (jpegEncodeStream(session, quality, message) != JpegRunOk)
        return codecFail(session, "%s", message);
    return 0;
}

const CodecDescriptor kJpegDescriptor{
    .version = "1.0.0",
    .name = "KELVO JPEG CODEC",
    .description = "JPEG-JFIF Compliant CODEC",
    .magicSize = 3,
    .formats = {1, 1, kJpegFormats},
    .validate = jpegValidate,
    .release = jpegRelease,
    .open = jpegOpen,
    .close = jpegClose,
    .pageCount = jpegPageCount,
    .info = jpegInfo,
    .readPage = jpegReadPage,
    .writePage = jpegWritePage,
    .readPreview = jpegReadPreview,
};

} // namespace

const CodecDescriptor *jpegGetCodecDescriptor()
{
    return &kJpegDescriptor;
}
