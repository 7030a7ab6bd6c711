#include "ffmpeg_codec.h"

#include "codec_support.h"
#include "dmetadatamap.h"
#include "dstring.h"
#include "ffmpeg_ivideo.h"
#include "ffmpeg_ovideo.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>

using VideoIO::FfmpegIVideo;
using VideoIO::FfmpegOVideo;
using VideoIO::KeyValueMap;
using VideoIO::VrRecoverableException;

namespace {

constexpr CodecFormatLimits kVideoLimits{0, 0, 1, 1, 3, 1, 8, 0};

constexpr CodecFormatEntry kVideoFormats[] = {
    {"MPEG", "MPEG I", "mpg|mpeg|m1v", 1, 1, 0, 0, 1, kVideoLimits},
    {"MPEG2", "MPEG 2", "mpg|mpeg|m2v|m2t", 1, 1, 0, 0, 1, kVideoLimits},
    {"MPEG4", "MPEG 4", "m4v", 1, 1, 0, 0, 1, kVideoLimits},
    {"MJPEG", "Motion JPEG", "mjpeg|mjp|mjpg", 1, 1, 0, 0, 1, kVideoLimits},
    {"MJPEG2000", "Motion JPEG-2000", "mj2|mjp2", 1, 0, 0, 0, 0, kVideoLimits},
    {"AVI", "Microsoft Windows AVI", "avi", 1, 1, 0, 0, 1, kVideoLimits},
    {"WMV", "Microsoft Windows Media Video", "wmv|asf", 1, 1, 0, 0, 1, kVideoLimits},
    {"QuickTime", "Apple QuickTime", "mov", 1, 1, 0, 0, 1, kVideoLimits},
    {"Flash", "Adobe Flash", "swf", 0, 1, 0, 0, 1, kVideoLimits},
    {"OGG", "OGG Theora Video Format", "ogg|ogv", 1, 0, 0, 0, 0, kVideoLimits},
    {"Matroska", "Matroska Multimedia Container", "mkv", 1, 1, 0, 0, 1, kVideoLimits},
    {"DV", "Digital Video", "dv", 1, 0, 0, 0, 0, kVideoLimits},
    {"FLV", "Adobe Flash Video", "flv", 0, 1, 0, 0, 1, kVideoLimits},
};
constexpr int kFormatCount = int(sizeof(kVideoFormats) / sizeof(kVideoFormats[0]));

// How each entry writes: the muxer, the codec ("" for the container's
// default), the codec tag and a bitstream filter ("" for none); and the
// demuxer names that read as the entry.
struct VideoWriting {
    const char *muxer;
    const char *codec;
    const char *fourcc;
    const char *filter;
    std::initializer_list<const char *> demuxers;
};

// A Motion JPEG stream is JPEG pictures one after another, and its first
// bytes are a JPEG picture's: written as Motion-JPEG-A frames, each
// opening with the APP1 "mjpg" header QuickTime gives them, it is told
// apart from a JPEG image (see `isMotionJpegA`).
const VideoWriting kWriting[kFormatCount] = {
    {"mpeg", "", "", "", {"mpeg", "mpegvideo", "mpeg1video"}},
    {"mpeg2video", "", "", "", {"mpegts", "mpegtsraw", "mpeg2video"}},
    {"mp4", "", "", "", {"m4v", "h264", "hevc"}},
    {"mjpeg", "", "", "mjpegadump", {"mjpeg", "ingenient"}},
    {"mjpeg2000", "", "", "", {}},
    {"avi", "MPEG4", "XVID", "", {"avi"}},
    {"asf", "", "", "", {"asf"}},
    {"mov", "", "", "", {"mov,mp4,m4a,3gp,3g2,mj2"}},
    {"swf", "", "", "", {"swf"}},
    {"ogg", "", "", "", {"ogg"}},
    {"matroska", "MPEG4", "XVID", "", {"matroska", "matroska,webm"}},
    {"dv", "", "", "", {"dv"}},
    {"flv", "", "", "", {"flv"}},
};

struct FfmpegCodecParams {
    RasterInfo info = initRasterInfo();
    FfmpegIVideo reader;
    FfmpegOVideo writer;
    bool writerConfigured = false;
    // A page failed: the video is not written, and a file of its name
    // stays as it was.
    bool writeFailed = false;
    double framesPerSecond = 0;
    int bitRate = 0;
};

// What a failure of the video classes tells the user: the failed check's
// sentence, not where in the source it failed; `otherwise` for a check that
// has none.
std::string reasonOf(const VrRecoverableException &e, const char *otherwise)
{
    std::string reason = e.reason();
    while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back())))
        reason.pop_back();
    return reason.empty() ? otherwise : reason;
}

FfmpegCodecParams *paramsOf(CodecSession *session)
{
    return session ? static_cast<FfmpegCodecParams *>(session->codecData) : nullptr;
}

bool bytesAt(const uint8_t *magic, unsigned offset, const char *text, unsigned length)
{
    return std::memcmp(magic + offset, text, length) == 0;
}

// A transport stream's first packet: sync byte, no error, payload start, and
// the programme table (PID 0) or service table (PID 0x11) beginning at once.
bool isTransportStreamStart(const uint8_t *m)
{
    if (m[0] != 0x47 || (m[1] & 0xE0) != 0x40 || (m[3] & 0xF0) != 0x10 || m[4] != 0)
        return false;
    const unsigned pid = unsigned(m[1] & 0x1F) << 8 | m[2];
    return (pid == 0 && m[5] == 0x00) || (pid == 0x11 && m[5] == 0x42);
}

// An H.264 or HEVC elementary stream as encoders and cameras write it
// (Annex B): a start code, then a parameter set, an access unit delimiter
// or supplemental information.
bool isRawH26xStream(const uint8_t *m)
{
    const unsigned at = m[0] == 0 && m[1] == 0 && m[2] == 1                   ? 3
                        : m[0] == 0 && m[1] == 0 && m[2] == 0 && m[3] == 1 ? 4
                                                                             : 0;
    if (at == 0 || (m[at] & 0x80) != 0)
        return false;
    const unsigned avcType = m[at] & 0x1F;
    if (avcType == 6 || avcType == 7 || avcType == 9)
        return true;
    const unsigned hevcType = m[at] >> 1 & 0x3F;
    const unsigned hevcLayer = unsigned(m[at] & 1) << 5 | m[at + 1] >> 3;
    const unsigned hevcTemporalId = m[at + 1] & 7;
    return (hevcType == 32 || hevcType == 33 || hevcType == 35 || hevcType == 39) && hevcLayer == 0 &&
           hevcTemporalId != 0;
}

// A Motion-JPEG-A frame: a JPEG picture whose first segment is the APP1
// "mjpg" header (four zero bytes, then the tag).
bool isMotionJpegA(const uint8_t *m)
{
    return m[0] == 0xFF && m[1] == 0xD8 && m[2] == 0xFF && m[3] == 0xE1 && bytesAt(m, 10, "mjpg", 4);
}

int ffmpegValidate(const uint8_t *magic, unsigned count)
{
    if (!magic || count < 16)
        return -1;
    const uint8_t *m = magic;
    if (m[0] == 0 && m[1] == 0 && m[2] == 1 && m[3] >= 0xB0 && m[3] <= 0xBF)
        return 0;
    if (m[0] == 0 && m[1] == 0 && m[2] == 0 && bytesAt(m, 4, "ftyp", 4))
        return 0;
    if (m[0] == 0x47 && m[1] == 0x08 && m[2] == 0x10)
        return 0;
    if (isTransportStreamStart(m))
        return 1;
    if (bytesAt(m, 0, "ENTRYVCD", 8))
        return 0;
    if (bytesAt(m, 0, "RIFF", 4) && bytesAt(m, 8, "AVI", 3))
        return 5;
    for (const char *box : {"moov", "free", "mdat", "wide", "pnot", "skip"})
        if (bytesAt(m, 4, box, 4))
            return 7;
    if (bytesAt(m, 4, "ftypqt", 6))
        return 7;
    if (count >= 28 && bytesAt(m, 24, "wide", 4))
        return 7;
    if (bytesAt(m, 0, "FLV", 3) || bytesAt(m, 0, "FWS", 3) || bytesAt(m, 0, "CWS", 3))
        return 8;
    if (bytesAt(m, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        return 8;
    if (bytesAt(m, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16))
        return 6;
    if (bytesAt(m, 0, "\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A", 12))
        return 4;
    if (bytesAt(m, 0, "OggS", 4))
        return 9;
    if (bytesAt(m, 0, "\x1A\x45\xDF\xA3", 4))
        return 10;
    if (isRawH26xStream(m))
        return 2;
    if (isMotionJpegA(m))
        return 3;
    return -1;
}

int ffmpegFail(CodecSession *session, const char *what, const VrRecoverableException &e, const char *otherwise)
{
    return codecFail(session, "%s: %s", what, reasonOf(e, otherwise).c_str());
}

void ffmpegClose(CodecSession *session)
{
    std::unique_ptr<FfmpegCodecParams> params(paramsOf(session));
    if (session)
        session->codecData = nullptr;
    if (!params || !params->writerConfigured)
        return;
    // The video takes its name now, when every page went in.
    if (params->writeFailed) {
        params->writer.cancel();
        return;
    }
    const std::string failure = params->writer.finish();
    if (!failure.empty())
        codecFail(session, "cannot write the video: %s", failure.c_str());
}

int ffmpegReadInfo(CodecSession *session, FfmpegCodecParams &p)
{
    RasterInfo &info = p.info;
    info = initRasterInfo();
    // Every frame the decoder gives is a page, and nothing else is.
    const int frames = p.reader.numFrames();
    if (frames <= 0)
        return codecFail(session, "the video states no frames");
    info.width = unsigned(p.reader.width());
    info.height = unsigned(p.reader.height());
    info.channels = unsigned(p.reader.depth());
    info.depth = 8;
    info.pixelType = RasterPixelUnsigned;
    info.imageMode = RasterModeRgb;
    info.pages = unsigned(frames);
    info.tSize = unsigned(frames);
    info.zSize = 1;
    const char *demuxer = p.reader.formatName();
    for (int e = 0; e < kFormatCount; ++e)
        for (const char *name : kWriting[e].demuxers)
            if (std::strcmp(name, demuxer) == 0)
                session->subFormat = e;
    return 0;
}

void ffmpegParseOptions(CodecSession *session, FfmpegCodecParams &p)
{
    if (!session->options)
        return;
    const std::vector<DString> pieces = DString(session->options).split(" ");
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (pieces[i] == DString("fps"))
            p.framesPerSecond = pieces[++i].toDouble(0);
        else if (pieces[i] == DString("bitrate"))
            p.bitRate = pieces[++i].toInt(0);
    }
}

int ffmpegOpen(CodecSession *session, int mode)
{
    if (!session)
        return 1;
    if (session->codecData)
        ffmpegClose(session);
    if (!session->fileName)
        return codecFail(session, "video is read and written only as a named file");
    auto params = std::make_unique<FfmpegCodecParams>();
    if (mode == CodecModeRead) {
        try {
            // Pages take each frame straight into their planes: no BGR
            // picture, not even at open, where a forged header would have
            // it zero-filled at any size the file states.
            params->reader.setBgrConversion(false);
            params->reader.open(KeyValueMap{{{"filename", session->fileName}}});
        } catch (const VrRecoverableException &e) {
            return ffmpegFail(session, "cannot read the video", e, "FFmpeg cannot read it");
        }
        if (ffmpegReadInfo(session, *params) != 0)
            return 1;
    } else if (mode == CodecModeWrite) {
        ffmpegParseOptions(session, *params);
    }
    session->codecData = params.release();
    return 0;
}

unsigned ffmpegPageCount(CodecSession *session)
{
    const FfmpegCodecParams *p = paramsOf(session);
    return p ? p->info.pages : 0;
}

RasterInfo ffmpegInfo(CodecSession *session, unsigned /*page*/)
{
    const FfmpegCodecParams *p = paramsOf(session);
    return p ? p->info : initRasterInfo();
}

// Planes of the page's size from the page read before: a reader stepping
// through the frames keeps them, as each page overwrites every sample and
// fresh planes would cost a page fault every 4 KiB. Planes that share memory
// (a channel repeated by a remap) are replaced.
bool reusableTarget(const RasterPlanes *target, const RasterInfo &info)
{
    if (!target || target->info.width != info.width || target->info.height != info.height ||
        target->info.channels != info.channels || target->info.depth != info.depth || info.channels != 3)
        return false;
    const auto &planes = target->planes;
    return planes[0] && planes[1] && planes[2] && planes[0] != planes[1] && planes[0] != planes[2] &&
           planes[1] != planes[2];
}

int ffmpegReadPage(CodecSession *session, unsigned page)
{
    FfmpegCodecParams *p = paramsOf(session);
    if (!p)
        return 1;
    session->page = page;
    // Past the end the reader would repeat its last picture.
    if (page >= p->info.pages)
        return codecFail(session, "page %u is past the video's %u frames", page + 1, p->info.pages);
    const RasterInfo &info = p->info;
    try {
        // A page that cannot be reached is an error, never a page of zeros
        // or another frame's picture; its planes are made only for a frame
        // decoded for it.
        FfmpegIVideo &reader = p->reader;
        if (!reader.seek(int(page)) || !reader.currFrameDecoded() || reader.currFrameNum() != int(page)) {
            // The decoder ran out before the page: the frames it gave are
            // the video's pages, whatever the count said.
            if (reader.isOpen() && reader.allFramesDecoded() && unsigned(reader.framesDecoded()) <= page) {
                const unsigned frames = unsigned(reader.framesDecoded());
                p->info.pages = p->info.tSize = frames;
                return codecFail(session, "page %u does not exist: only %u of the video's frames decode", page + 1,
                                 frames);
            }
            return codecFail(session, "frame %u cannot be decoded", page + 1);
        }
        const bool reused = reusableTarget(session->target, info);
        if (reused)
            session->target->info = info;
        else if (allocSessionTargetPlanes(session, &info) != 0)
            return 1;
        codecProgress(session, 0, info.height, "Reading Video");
        if (codecReadAborted(session))
            return 1;
        auto plane = [&](unsigned c) { return static_cast<uint8_t *>(session->target->planes[c]); };
        reader.copyRgbPlanes(plane(0), plane(1), plane(2), reused);
        // The count, from the packets, may fall short of the frames that
        // decode: the last page it names looks one frame ahead, and a frame
        // there is the next page.
        if (page + 1 == p->info.pages && reader.nextFrameDecodes()) {
            p->info.pages = p->info.tSize = page + 2;
            session->target->info.pages = session->target->info.tSize = page + 2;
        }
        codecProgress(session, info.height, info.height, "Reading Video");
    } catch (const VrRecoverableException &e) {
        return ffmpegFail(session, "cannot read the video", e, "the frame cannot be converted");
    }
    return 0;
}

void configureWriter(CodecSession *session, FfmpegCodecParams &p, const RasterInfo &page)
{
    FfmpegOVideo &w = p.writer;
    const int entry = std::clamp(session->subFormat, 0, kFormatCount - 1);
    w.setWidth(int(page.width));
    w.setHeight(int(page.height));
    w.setFormatName(kWriting[entry].muxer);
    if (*kWriting[entry].codec)
        w.setCodec(std::string(kWriting[entry].codec));
    else
        w.setCodec(0);
    w.setFourcc(kWriting[entry].fourcc);
    w.setBitstreamFilter(kWriting[entry].filter);
    if (p.framesPerSecond > 0)
        w.setFramesPerSecond(p.framesPerSecond);
    if (p.bitRate > 0)
        w.setBitRate(p.bitRate);
    w.setup(KeyValueMap{{{"filename", session->fileName}, {"depth", "3"}}});
}

int ffmpegWriteFrame(CodecSession *session, FfmpegCodecParams &p)
{
    if (p.writeFailed)
        return codecFail(session, "page %u is not written: an earlier page of the video failed", session->page + 1);
    const RasterPlanes *planes = session->target;
    if (!planes)
        return codecFail(session, "no page to write");
    const RasterInfo &page = planes->info;
    if (page.depth != 8)
        return codecFail(session, "video pages have 8 bits per sample, not %u", page.depth);
    if (page.channels < 1 || page.width == 0 || page.height == 0)
        return codecFail(session, "the page has no pixels to write");
    if (p.writerConfigured) {
        if (!p.writer.isOpen())
            return codecFail(session, "the video could not be written further");
        if (int(page.width) != p.writer.getWidth() || int(page.height) != p.writer.getHeight())
            return codecFail(session, "page %u is %ux%u, the video %dx%d", session->page + 1, page.width, page.height,
                             p.writer.getWidth(), p.writer.getHeight());
    }
    p.info = page;
    if (!p.writerConfigured) {
        configureWriter(session, p, page);
        if (!p.writer.isOpen())
            return codecFail(session, "the video writer did not open");
        p.writerConfigured = true;
    }
    // Grey pages are written grey; a second channel without a third leaves blue at 0.
    const unsigned channels = std::min(page.channels, 3u);
    for (unsigned y = 0; y < page.height; ++y) {
        codecProgress(session, y, page.height, "Writing video");
        if (codecAbortRequested(session))
            return codecFail(session, "writing aborted");
        uint8_t *out = p.writer.rgbRow(int(y));
        for (unsigned c = 0; c < 3; ++c) {
            const auto *plane = static_cast<const uint8_t *>(planes->planes[channels == 1 ? 0 : c]);
            const uint8_t *row = c < channels || channels == 1 ? plane + size_t(y) * page.width : nullptr;
            for (unsigned x = 0; x < page.width; ++x)
                out[size_t(x) * 3 + c] = row ? row[x] : 0;
        }
    }
    p.writer.addFromRawFrame(int(page.width), int(page.height), 3);
    return 0;
}

int ffmpegWritePage(CodecSession *session)
{
    FfmpegCodecParams *p = paramsOf(session);
    if (!p)
        return 1;
    int result = 1;
    try {
        result = ffmpegWriteFrame(session, *p);
    } catch (const VrRecoverableException &e) {
        result = ffmpegFail(session, "cannot write the video", e, "the video writer failed");
    } catch (const std::bad_alloc &) {
        result = codecFail(session, "cannot write the video: not enough memory");
    } catch (const std::exception &e) {
        result = codecFail(session, "cannot write the video: %s", e.what());
    }
    if (result != 0)
        p->writeFailed = true;
    return result;
}

int ffmpegAppendMetadata(CodecSession *session, DMetadataMap *map)
{
    FfmpegCodecParams *p = paramsOf(session);
    if (!p || !map || !p->reader.isOpen())
        return 1;
    const double fps = p->reader.framesPerSecond();
    map->insertTag("format_name", p->reader.formatName());
    map->insertTag("codec_name", p->reader.codecName());
    // As numbers, in the map's text of a double: its 15 digits, in the C
    // locale, where six decimals lost a rate's and a printf its locale's.
    map->insertTag("frames_per_second", fps);
    map->insertTag("pixel_resolution_t", 1.0 / fps);
    map->insertTag("pixel_resolution_unit_t", "seconds");
    return 0;
}

const CodecDescriptor kVideoDescriptor{
    .version = "1.0.4",
    .name = "FFMPEG CODEC",
    .description = "FFMPEG CODEC",
    .magicSize = 20,
    .formats = {1, unsigned(kFormatCount), kVideoFormats},
    .validate = ffmpegValidate,
    .open = ffmpegOpen,
    .close = ffmpegClose,
    .pageCount = ffmpegPageCount,
    .info = ffmpegInfo,
    .readPage = ffmpegReadPage,
    .writePage = ffmpegWritePage,
    .appendMetadata = ffmpegAppendMetadata,
};

} // namespace

const CodecDescriptor *ffmpegGetCodecDescriptor()
{
    return &kVideoDescriptor;
}
