#include "jpeg_codec.h"

#include "codec_support.h"
#include "dstring.h"
#include "jpeg_library.h"

namespace {

const CodecFormatEntry kJpegFormats[] = {
    {"JPEG", "JPEG File Interchange Format", "jpg|jpeg|jpe|jif|jfif", 1, 1, 1, 0, 0, {0, 0, 1, 1, 4, 8, 8, 1}},
};

int jpegValidate(const uint8_t *magic, unsigned count)
{
    if (!magic || count < 3)
        return -1;
    return magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF ? 0 : -1;
}

void jpegClose(CodecSession *session)
{
    if (session && session->stream)
        codecClose(session);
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
    session->ioMode = mode;
    if (mode == CodecModeWrite && session->options)
        jpegParseOptions(session);
    return codecOpenStream(session, mode);
}

unsigned jpegPageCount(CodecSession *session)
{
    return session ? 1 : 0;
}

// The geometry is known only once the page has been decoded.
RasterInfo jpegInfo(CodecSession *session, unsigned page)
{
    if (session) {
        session->page = page;
        session->subFormat = 0;
    }
    return initRasterInfo();
}

int jpegReadPage(CodecSession *session, unsigned page)
{
    if (!session)
        return 1;
    if (!session->stream || session->ioMode != CodecModeRead)
        return codecFail(session, "the file is not open for reading");
    if (!session->target)
        return codecFail(session, "no planes to read into");
    if (page != 0)
        return codecFail(session, "there is no page %u: a JPEG file holds one page", page);
    session->page = page;
    if (codecSeek(session, 0, CodecSeekSet) != 0)
        return codecFail(session, "cannot seek to the start of the file");
    char message[kJpegMessageSize];
    const int result = jpegDecodeStream(session, codecSize(session), message);
    if (result == JpegRunAborted)
        return CodecFailed;
    if (result != JpegRunOk)
        return codecFail(session, "%s", message);
    session->target->info.pages = 1;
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
    .open = jpegOpen,
    .close = jpegClose,
    .pageCount = jpegPageCount,
    .info = jpegInfo,
    .readPage = jpegReadPage,
    .writePage = jpegWritePage,
};

} // namespace

const CodecDescriptor *jpegGetCodecDescriptor()
{
    return &kJpegDescriptor;
}
