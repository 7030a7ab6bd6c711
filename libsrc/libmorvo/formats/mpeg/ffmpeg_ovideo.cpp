#include "ffmpeg_ovideo.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <strings.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace VideoIO {

namespace {

const char *const kCodecNames[] = {
    "DEFAULT", "MPEG1VIDEO", "MPEG2VIDEO", "MPEG2VIDEO_XVMC", "H261", "H263", "RV10", "RV20", "MJPEG",
    "MJPEGB", "LJPEG", "SP5X", "MPEG4", "RAWVIDEO", "MSMPEG4V1", "MSMPEG4V2", "MSMPEG4V3", "WMV1", "WMV2",
    "H263P", "H263I", "FLV1", "SVQ1", "SVQ3", "DVVIDEO", "HUFFYUV", "CYUV", "H264", "INDEO3", "VP3",
    "THEORA", "ASV1", "ASV2", "FFV1", "4XM", "VCR1", "CLJR", "MDEC", "ROQ", "INTERPLAY_VIDEO", "XAN_WC3",
    "XAN_WC4", "RPZA", "CINEPAK", "WS_VQA", "MSRLE", "MSVIDEO1", "IDCIN", "8BPS", "SMC", "FLIC",
    "TRUEMOTION1", "VMDVIDEO", "MSZH", "ZLIB", "QTRLE", "SNOW", "TSCC", "ULTI", "QDRAW", "VIXL", "QPEG",
    "XVID", "PNG", "PPM", "PBM", "PGM", "PGMYUV", "PAM", "FFVHUFF", "RV30", "RV40", "WMV3", "LOCO", "VC1",
    "WNV1", "AASC", "INDEO2", "FRAPS", "TRUEMOTION2",
};

// The id of a table name in this FFmpeg, looked up by FFmpeg's own name.
int lookupId(const char *name)
{
    if (strcasecmp(name, "DEFAULT") == 0)
        return AV_CODEC_ID_MPEG1VIDEO;
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const AVCodecDescriptor *d = avcodec_descriptor_get_by_name(lower.c_str());
    return d && d->type == AVMEDIA_TYPE_VIDEO ? int(d->id) : 0;
}

std::string number(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

} // namespace

int codecIdFromName(const std::string &name)
{
    for (const char *n : kCodecNames)
        if (strcasecmp(n, name.c_str()) == 0)
            return lookupId(n);
    return 0;
}

std::string codecNameFromId(int id)
{
    if (id == AV_CODEC_ID_MPEG1VIDEO)
        return "MPEG1VIDEO";
    for (const char *n : kCodecNames)
        if (id != 0 && lookupId(n) == id)
            return n;
    return "NONE";
}

FfmpegOVideo::FfmpegOVideo() : m_codec(AV_CODEC_ID_MPEG1VIDEO) {}

FfmpegOVideo::~FfmpegOVideo()
{
    close();
}

void FfmpegOVideo::setFramesPerSecond(double newVal)
{
    VR_CHECK(!isOpen(), "");
    VR_CHECK(newVal > 0, "frame rate values must be positive (" + number(newVal) + " requested).");
    if (newVal == 29.97) {
        m_fpsNum = 30000;
        m_fpsDenom = 1001;
    } else {
        rateFromMicroHertz(newVal * 1000000, &m_fpsNum, &m_fpsDenom);
    }
}

void FfmpegOVideo::setFramesPerSecond(int num, int denom)
{
    VR_CHECK(!isOpen(), "");
    VR_CHECK(num > 0 && denom > 0, "frame rate values must be positive, but " + std::to_string(num) + " / " +
                                       std::to_string(denom) + " was supplied.");
    m_fpsNum = num;
    m_fpsDenom = denom;
}

#define VR_SETTER(fn, member)    \
    void FfmpegOVideo::fn(int v) \
    {                            \
        VR_CHECK(!isOpen(), ""); \
        member = v;              \
    }
VR_SETTER(setBitRate, m_bitRate)
VR_SETTER(setBitRateTolerance, m_bitRateTolerance)
VR_SETTER(setWidth, m_width)
VR_SETTER(setHeight, m_height)
VR_SETTER(setGopSize, m_gopSize)
VR_SETTER(setMaxBFrames, m_maxBFrames)
#undef VR_SETTER

void FfmpegOVideo::setCodec(int codecId)
{
    VR_CHECK(!isOpen(), "");
    for (const char *crashing : {"SVQ1", "ASV1", "ASV2"})
        if (codecId != 0 && codecId == lookupId(crashing))
            VR_THROW(std::string("The ") + crashing +
                     " codec segfaults (crashes) in some versions of ffmpeg.  If you believe your version of "
                     "ffmpeg has fixed this problem, please find the first ffmpeg version that supports it and "
                     "add proper LIBAVCODEC_VERSION_INT ifdefs to FfmpegOVideo::setCodec(CodecID).\n");
    m_codec = codecId;
}

void FfmpegOVideo::setCodec(const std::string &name)
{
    const int newCodecId = codecIdFromName(name);
    VR_CHECK(newCodecId != AV_CODEC_ID_NONE, "No \"" + name + "\" codec could be found.");
    setCodec(newCodecId);
}

void FfmpegOVideo::setFourcc(const std::string &fourcc)
{
    m_codecTag = fourcc.size() < 4 ? 0
                                   : unsigned(uint8_t(fourcc[0])) | unsigned(uint8_t(fourcc[1])) << 8 |
                                         unsigned(uint8_t(fourcc[2])) << 16 | unsigned(uint8_t(fourcc[3])) << 24;
}

void FfmpegOVideo::setup(const KeyValueMap &parameters)
{
    close();
    int num = 0;
    int denom = 0;
    if (parameters.fpsParse(num, denom))
        setFramesPerSecond(num, denom);
    const std::pair<const char *, int *> ints[] = {
        {"bitRate", &m_bitRate}, {"bitRateTolerance", &m_bitRateTolerance}, {"width", &m_width},
        {"height", &m_height},   {"gopSize", &m_gopSize},                   {"maxBFrames", &m_maxBFrames},
    };
    for (const auto &[key, member] : ints)
        if (parameters.hasKey(key))
            *member = parameters.parseInt(key);
    if (const auto it = parameters.find("codec"); it != parameters.end()) {
        const int newCodecId = codecIdFromName(it->second);
        VR_CHECK(newCodecId != AV_CODEC_ID_NONE,
                 "The \"" + it->second + "\" codec is not recognized by your version of ffmpeg.");
        setCodec(newCodecId);
    }
    if (const auto it = parameters.find("filename"); it != parameters.end())
        open(it->second);
}

KeyValueMap FfmpegOVideo::settings() const
{
    KeyValueMap m;
    m["fps"] = number(double(m_fpsNum) / double(m_fpsDenom));
    m["bitRate"] = number(m_bitRate);
    m["bitRateTolerance"] = number(m_bitRateTolerance);
    m["width"] = number(getWidth());
    m["height"] = number(getHeight());
    m["depth"] = number(getDepth());
    m["gopSize"] = number(m_gopSize);
    m["maxBFrames"] = number(m_maxBFrames);
    m["codec"] = getCodecName();
    m["filename"] = oc ? m_fileName : std::string();
    return m;
}

void FfmpegOVideo::open(const std::string &fileName)
{
    ffmpegInit();
    close();
    try {
        fmt = av_guess_format(m_formatName.empty() ? nullptr : m_formatName.c_str(),
                              m_formatName.empty() ? fileName.c_str() : nullptr, nullptr);
        if (!fmt)
            fmt = av_guess_format("mpeg", nullptr, nullptr);
        VR_CHECK(fmt != nullptr, "Could not allocate even the default file format descriptor for \"" + fileName +
                                     "\".  Is your memory corrupted?");
        if (m_codec == 0)
            m_codec = fmt->video_codec;
        VR_CHECK(avformat_alloc_output_context2(&oc, fmt, nullptr, fileName.c_str()) >= 0 && oc,
                 "Could not allocate the output media descriptor for \"" + fileName + "\".  Are you out of memory?");
        m_fileName = fileName;
        VR_CHECK(m_codec != AV_CODEC_ID_NONE,
                 "Unable to determine the system default codec for \"" + fileName + "\".");
        addVideoStream();
        openVideo();
        if (!(fmt->flags & AVFMT_NOFILE)) {
            VR_FFCHECK(avio_open(&oc->pb, fileName.c_str(), AVIO_FLAG_WRITE),
                       "Could not open \"" + fileName + "\" for writing.");
            m_fileOpened = true;
        }
        VR_FFCHECK(avformat_write_header(oc, nullptr), "Could not write file header for \"" + fileName);
        m_headerWritten = true;
        // A container whose clock is coarser than a frame (Matroska and FLV
        // count milliseconds, FFmpeg's AVI 1/600 s above 1000 frames per
        // second) would give frames one time, or none at all.
        const AVRational frame{m_fpsDenom, m_fpsNum};
        VR_CHECK(av_cmp_q(videoStream->time_base, frame) <= 0,
                 "\"" + fileName + "\" keeps times in steps of " + std::to_string(videoStream->time_base.num) + "/" +
                     std::to_string(videoStream->time_base.den) + " s, too coarse for " +
                     number(double(m_fpsNum) / m_fpsDenom) + " frames per second.");
        m_frameNum = -1;
    } catch (...) {
        close();
        throw;
    }
}

void FfmpegOVideo::addVideoStream()
{
    VR_CHECK(m_fpsNum >= 1 && m_fpsDenom >= 1, "");
    const AVCodec *codec = avcodec_find_encoder(AVCodecID(m_codec));
    VR_CHECK(codec != nullptr, "Could not find a(n) " + getCodecName() + " encoder");
    videoStream = avformat_new_stream(oc, nullptr);
    VR_CHECK(videoStream != nullptr, "");
    m_encoder = avcodec_alloc_context3(codec);
    VR_CHECK(m_encoder != nullptr, "");
    AVCodecContext *c = m_encoder;
    c->bit_rate = m_bitRate == -1 ? 4000000 : m_bitRate;
    if (m_bitRateTolerance != -1)
        c->bit_rate_tolerance = m_bitRateTolerance;
    c->width = m_width == -1 ? 352 : m_width;
    c->height = m_height == -1 ? 288 : m_height;
    // H.264's 4:2:0 pictures need even sizes; say so instead of failing deep in the encoder.
    VR_CHECK(m_codec != AV_CODEC_ID_H264 || (c->width % 2 == 0 && c->height % 2 == 0),
             "H.264 video needs an even width and height, not " + std::to_string(c->width) + "x" +
                 std::to_string(c->height) + ".");
    if (m_gopSize != -1)
        c->gop_size = m_gopSize;
    if (m_maxBFrames != -1)
        c->max_b_frames = m_maxBFrames;
    // Reduced, since some encoders (MPEG-4) refuse a denominator above 65535.
    av_reduce(&c->time_base.num, &c->time_base.den, m_fpsDenom, m_fpsNum, 65535);
    c->framerate = AVRational{c->time_base.den, c->time_base.num};
    c->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    if (m_codec == AV_CODEC_ID_MPEG1VIDEO)
        c->mb_decision = 2;
    if (fmt->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    videoStream->time_base = c->time_base;
    // The rate the muxer states (Matroska's default duration), so a reader
    // finds the rate written, not a guess from the timestamps.
    videoStream->avg_frame_rate = c->framerate;
}

void FfmpegOVideo::openVideo()
{
    AVCodecContext *c = m_encoder;
    VR_CHECK(c != nullptr, "");
    VR_FFCHECK(avcodec_open2(c, c->codec, nullptr),
               "Could not initialize the codec.  Perhaps you've chosen an unsupported frame rate.");
    m_codecOpened = true;
    VR_FFCHECK(avcodec_parameters_from_context(videoStream->codecpar, c), "");
    // The tag goes on this stream only, never into FFmpeg's shared format record.
    if (m_codecTag != 0)
        videoStream->codecpar->codec_tag = m_codecTag;
    codecPictureGlobal = av_frame_alloc();
    VR_CHECK(codecPictureGlobal != nullptr, "");
    codecPictureGlobal->format = c->pix_fmt;
    codecPictureGlobal->width = c->width;
    codecPictureGlobal->height = c->height;
    VR_CHECK(av_frame_get_buffer(codecPictureGlobal, 0) >= 0, "");
    rgbPicture = av_frame_alloc();
    const std::string rgbFailure = "Could not allocate a " + std::to_string(c->width) + "x" +
                                   std::to_string(c->height) + " RGB image.  Perhaps you are out of memory.";
    VR_CHECK(rgbPicture != nullptr, rgbFailure);
    rgbPicture->format = AV_PIX_FMT_RGB24;
    rgbPicture->width = c->width;
    rgbPicture->height = c->height;
    VR_CHECK(av_frame_get_buffer(rgbPicture, 0) >= 0, rgbFailure);
}

bool FfmpegOVideo::isOpen() const
{
    return fmt && oc && videoStream && rgbPicture && codecPictureGlobal && m_codecOpened &&
           (m_fileOpened || (fmt->flags & AVFMT_NOFILE));
}

uint8_t *FfmpegOVideo::rgbRow(int y)
{
    VR_CHECK(isOpen() && y >= 0 && y < rgbPicture->height, "");
    return rgbPicture->data[0] + ptrdiff_t(y) * rgbPicture->linesize[0];
}

void FfmpegOVideo::addframe(int w, int h, int d, const std::vector<unsigned char> &frame)
{
    try {
        VR_CHECK(isOpen() && w == m_encoder->width && h == m_encoder->height && d == 3 &&
                     frame.size() == size_t(w) * size_t(h) * 3,
                 "");
        for (int y = 0; y < h; ++y)
            std::memcpy(rgbRow(y), frame.data() + size_t(y) * size_t(w) * 3, size_t(w) * 3);
    } catch (...) {
        close();
        throw;
    }
    addFromRawFrame(w, h, d);
}

void FfmpegOVideo::addFromRawFrame(int w, int h, int d)
{
    try {
        VR_CHECK(isOpen() && w == m_encoder->width && h == m_encoder->height && d == 3, "");
        writeVideoFrame();
    } catch (...) {
        close();
        throw;
    }
}

void FfmpegOVideo::writeVideoFrame()
{
    AVCodecContext *c = m_encoder;
    imgConvertCtx = sws_getCachedContext(imgConvertCtx, c->width, c->height, AV_PIX_FMT_RGB24, c->width,
                                         c->height, c->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    VR_CHECK(imgConvertCtx != nullptr,
             "Could not initialize the colorspace converter to convert from RGB to the codec's colorspace.");
    VR_FFCHECK(av_frame_make_writable(codecPictureGlobal), "");
    VR_FFCHECK(sws_scale(imgConvertCtx, rgbPicture->data, rgbPicture->linesize, 0, c->height,
                         codecPictureGlobal->data, codecPictureGlobal->linesize),
               "Could not convert from RGB to the stream's pixel format.");
    ++m_frameNum;
    codecPictureGlobal->pts = m_frameNum;
    encodeAndWrite(codecPictureGlobal);
}

void FfmpegOVideo::encodeAndWrite(AVFrame *picture)
{
    AVCodecContext *c = m_encoder;
    VR_FFCHECK(avcodec_send_frame(c, picture), "Could not encode frame " + std::to_string(m_frameNum) + ".");
    AVPacket *packet = av_packet_alloc();
    VR_CHECK(packet != nullptr, "");
    for (;;) {
        const int received = avcodec_receive_packet(c, packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            break;
        if (received < 0) {
            av_packet_free(&packet);
            VR_FFCHECK(received, "Could not encode frame " + std::to_string(m_frameNum) + ".");
        }
        av_packet_rescale_ts(packet, c->time_base, videoStream->time_base);
        packet->stream_index = videoStream->index;
        const int written = av_interleaved_write_frame(oc, packet);
        if (written < 0) {
            av_packet_free(&packet);
            VR_FFCHECK(written, "Could not write frame " + std::to_string(m_frameNum) +
                                    ".  Perhaps you are out of disk space or have lost write permissions.");
        }
    }
    av_packet_free(&packet);
}

void FfmpegOVideo::close()
{
    if (oc && m_encoder && m_codecOpened && m_headerWritten) {
        try {
            encodeAndWrite(nullptr); // the encoder's delayed frames
        } catch (const VrRecoverableException &) {
            // The file is finished with what could be written.
        }
    }
    avcodec_free_context(&m_encoder);
    m_codecOpened = false;
    videoStream = nullptr;
    av_frame_free(&codecPictureGlobal);
    av_frame_free(&rgbPicture);
    if (oc) {
        if (m_headerWritten)
            av_write_trailer(oc);
        if (m_fileOpened && !(fmt->flags & AVFMT_NOFILE))
            avio_closep(&oc->pb);
        avformat_free_context(oc);
        oc = nullptr;
    }
    m_frameNum = -1;
    m_fileOpened = false;
    m_headerWritten = false;
    sws_freeContext(imgConvertCtx);
    imgConvertCtx = nullptr;
}

} // namespace VideoIO
