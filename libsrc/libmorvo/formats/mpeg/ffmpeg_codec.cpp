#include "ffmpeg_codec.h"

#include "codec_support.h"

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

constexpr const char *kNotAvailable = "video input and output are not available yet";

int videoOpen(CodecSession *session, int /*mode*/)
{
    return codecFail(session, "%s", kNotAvailable);
}

int videoReadPage(CodecSession *session, unsigned /*page*/)
{
    return codecFail(session, "%s", kNotAvailable);
}

int videoWritePage(CodecSession *session)
{
    return codecFail(session, "%s", kNotAvailable);
}

// Until video input and output are built, opening and writing say so; the
// codec recognises no file, so no still image is ever offered to it.
const CodecDescriptor kVideoDescriptor{
    .version = "1.0.4",
    .name = "FFMPEG CODEC",
    .description = "FFMPEG CODEC",
    .magicSize = 20,
    .formats = {1, sizeof(kVideoFormats) / sizeof(kVideoFormats[0]), kVideoFormats},
    .open = videoOpen,
    .readPage = videoReadPage,
    .writePage = videoWritePage,
};

} // namespace

const CodecDescriptor *ffmpegGetCodecDescriptor()
{
    return &kVideoDescriptor;
}
