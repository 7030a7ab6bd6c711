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

int videoValidate(const uint8_t * /*magic*/, unsigned /*count*/)
{
    return -1;
}

CodecSession *videoAcquire(CodecSession *session)
{
    return initCodecSession(session);
}

void videoRelease(CodecSession * /*session*/)
{
}

int videoOpen(CodecSession *session, int /*mode*/)
{
    return codecFail(session, "%s", kNotAvailable);
}

void videoClose(CodecSession * /*session*/)
{
}

unsigned videoPageCount(CodecSession * /*session*/)
{
    return 0;
}

RasterInfo videoInfo(CodecSession * /*session*/, unsigned /*page*/)
{
    return initRasterInfo();
}

int videoReadPage(CodecSession *session, unsigned /*page*/)
{
    return codecFail(session, "%s", kNotAvailable);
}

int videoWritePage(CodecSession *session)
{
    return codecFail(session, "%s", kNotAvailable);
}

int videoReadMetadata(CodecSession * /*session*/, unsigned, int, int, int)
{
    return 1;
}

int videoAddMetadata(CodecSession * /*session*/)
{
    return 1;
}

std::string videoMetadataText(CodecSession * /*session*/)
{
    return {};
}

int videoAppendMetadata(CodecSession * /*session*/, DMetadataMap * /*map*/)
{
    return 1;
}

const CodecDescriptor kVideoDescriptor{
    sizeof(CodecDescriptor),
    "1.0.4",
    "FFMPEG CODEC",
    "FFMPEG CODEC",
    20,
    {1, sizeof(kVideoFormats) / sizeof(kVideoFormats[0]), kVideoFormats},
    videoValidate,
    videoAcquire,
    videoRelease,
    videoOpen,
    videoClose,
    videoPageCount,
    videoInfo,
    videoReadPage,
    videoWritePage,
    nullptr,
    videoReadMetadata,
    videoAddMetadata,
    videoMetadataText,
    videoAppendMetadata,
};

} // namespace

const CodecDescriptor *ffmpegGetCodecDescriptor()
{
    return &kVideoDescriptor;
}
