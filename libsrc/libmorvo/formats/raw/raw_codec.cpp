/*
 * Reads and writes bare pixel pages whose layout is supplied by the caller's target planes, not by
 * the file. Opening stores a per-session private block; rawSetReadLayout may then set the offset
 * of page 0 and the sample byte order. Reading a page seeks to the page's start, checks that the
 * whole page fits in the file, reads each plane in turn and swaps 16- or 32-bit samples when the
 * file's byte order is not the host's. Writing appends each page's planes at the end of the
 * stream, and rawWriteInfoFile can store a text description of the layout beside the file.
 */
#include "raw_codec.h"

#include "codec_support.h"
#include "formats/codec_private.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Kept per session, so two RAW files can be open at once.
struct RawPrivate {
    // Only pages and channels are set here, to 1 each; readPage and writePage take the real layout
    // from the target planes.
    RasterInfo info;
    // Bytes skipped before page 0; set only through rawSetReadLayout, which refuses negative
    // values.
    int64_t headerOffset = 0;
    bool bigEndian = false;
};

RawPrivate *privateOf(CodecSession *s)
{
    // Null-safe, so every procedure can test for an open session through it.
    return s ? static_cast<RawPrivate *>(s->codecData) : nullptr;
}

void rawClose(CodecSession *session)
{
    if (!session)
        return;
    codecClose(session);
    codecDeletePrivate<RawPrivate>(session);
}

int rawOpen(CodecSession *session, int mode)
{
    if (!session)
        return 1;
    // Reopening a session first closes its stream and private block.
    if (session->codecData)
        rawClose(session);
    auto *p = codecNewPrivate<RawPrivate>(session);
    if (!p)
        return codecFail(session, "out of memory");
    session->codecData = p;
    session->ioMode = mode;
    p->info.pages = 1;
    p->info.channels = 1;
    // A failed stream open leaves no private block, so the page count stays 0 and no procedure
    // treats the session as open.
    if (codecOpenStream(session, mode) != 0) {
        rawClose(session);
        return 1;
    }
    return 0;
}

unsigned rawPageCount(CodecSession *session)
{
    return privateOf(session) ? 1 : 0;
}

RasterInfo rawInfo(CodecSession *session, unsigned /*page*/)
{
    const RawPrivate *p = privateOf(session);
    // With nothing open, an initialised empty description comes back instead of garbage.
    return p ? p->info : initRasterInfo();
}

// The caller's planes must describe the page: a channel count in range and
// a pixel block for every channel.
int checkTarget(CodecSession *s, const RasterPlanes *t)
{
    if (!t)
        return codecFail(s, "no planes given for the RAW page");
    const RasterInfo &info = t->info;
    // Each of these values feeds the page size, so a zero would make an empty page.
    if (info.channels == 0 || info.channels > kMaxRasterChannels || info.width == 0 || info.height == 0 ||
        info.depth == 0)
        return codecFail(s, "the planes give no RAW page layout");
    for (unsigned c = 0; c < info.channels; ++c)
        if (!t->planes[c])
            return codecFail(s, "plane %u has no pixels", c);
    return 0;
}

int rawReadPage(CodecSession *session, unsigned page)
{
    if (!session || !session->stream)
        return 1;
    RawPrivate *p = privateOf(session);
    if (!p || session->ioMode != CodecModeRead)
        return codecFail(session, "the RAW file is not open for reading");
    RasterPlanes *t = session->target;
    if (checkTarget(session, t) != 0)
        return 1;
    session->page = page;
    const RasterInfo &info = t->info;
    const uint64_t planeBytes = rasterPlaneBytes(info);
    // In 128 bits: a page index or layout from the caller must not wrap the
    // offset back into the file.
    const unsigned __int128 start =
        static_cast<unsigned __int128>(info.channels) * page * planeBytes + static_cast<uint64_t>(p->headerOffset);
    // Pages are channels * planeBytes apart after the header. With 3 channels, 1000-byte planes,
    // page 2 and a 64-byte header, start is 6064 and end 9064, so a 9000-byte file fails with
    // "page 3".
    const unsigned __int128 end = start + static_cast<unsigned __int128>(info.channels) * planeBytes;
    if (p->headerOffset < 0 || end > codecSize(session))
        return codecFail(session, "the RAW file is too short for page %u", page + 1);
    if (codecSeek(session, static_cast<int64_t>(start), CodecSeekSet) != 0)
        return codecFail(session, "cannot seek to RAW page %u", page + 1);
    for (unsigned c = 0; c < info.channels; ++c) {
        if (!codecReadExact(session, t->planes[c], planeBytes))
            return codecFail(session, "truncated RAW page %u", page + 1);
        // Only 16- and 32-bit samples are swapped, in place, plane by plane; other depths are used
        // as read.
        if (p->bigEndian != hostIsBigEndian()) {
            if (info.depth == 16)
                swap16Array(t->planes[c], planeBytes / 2);
            else if (info.depth == 32)
                swap32Array(t->planes[c], planeBytes / 4);
        }
    }
    return 0;
}

int rawWritePage(CodecSession *session)
{
    if (!session || !session->stream)
        return 1;
    if (!privateOf(session) || session->ioMode != CodecModeWrite)
        return codecFail(session, "the RAW file is not open for writing");
    const RasterPlanes *t = session->target;
    if (checkTarget(session, t) != 0)
        return 1;
    // Every plane of the page has this same size, taken from the target's layout.
    const uint64_t planeBytes = rasterPlaneBytes(t->info);
    // Pages follow one another: each goes at the current end.
    if (codecSeek(session, 0, CodecSeekEnd) != 0)
        return codecFail(session, "cannot seek to the end of the RAW file");
    for (unsigned c = 0; c < t->info.channels; ++c)
        if (codecWrite(session, t->planes[c], 1, planeBytes) != planeBytes)
            return codecFail(session, "cannot write plane %u of the RAW page", c);
    // Flushed after each page so a failure is reported for that page.
    if (codecFlush(session) != 0)
        return codecFail(session, "cannot flush the RAW file");
    return 0;
}

constexpr CodecFormatEntry kRawFormats[] = {
    {"RAW", "RAW image pixels", "raw", 1, 1, 0, 0, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
};

// No validate: nothing in a raw file says what it is.
const CodecDescriptor kRawDescriptor{
    .version = "1.0.0",
    .name = "KELVO RAW CODEC",
    .description = "RAW CODEC",
    .magicSize = 2,
    .formats = {1, 1, kRawFormats},
    .open = rawOpen,
    .close = rawClose,
    .pageCount = rawPageCount,
    .info = rawInfo,
    .readPage = rawReadPage,
    .writePage = rawWritePage,
};

} // namespace

const CodecDescriptor *rawGetCodecDescriptor()
{
    return &kRawDescriptor;
}

int rawSetReadLayout(CodecSession *session, int64_t headerOffset, bool bigEndian)
{
    RawPrivate *p = privateOf(session);
    if (!p || session->ioMode != CodecModeRead)
        return 1;
    // Rejected with a message here, and the earlier layout is kept.
    if (headerOffset < 0)
        return codecFail(session, "negative RAW header offset %lld", static_cast<long long>(headerOffset));
    p->headerOffset = headerOffset;
    p->bigEndian = bigEndian;
    return 0;
}

bool rawWriteInfoFile(CodecSession *session)
{
    if (!privateOf(session) || !session->target)
        return false;
    // A missing name, or one shorter than two characters, gives false without a message.
    if (!session->fileName || std::strlen(session->fileName) < 2)
        return false;
    const std::string name = std::string(session->fileName) + ".info";
    const std::string text = rasterInfoText(&session->target->info);
    FILE *f = std::fopen(name.c_str(), "wb");
    if (!f) {
        codecFail(session, "cannot create %s: %s", name.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose is checked too, since buffered bytes are only written out when the file closes.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        codecFail(session, "cannot write %s", name.c_str());
        return false;
    }
    return true;
}
