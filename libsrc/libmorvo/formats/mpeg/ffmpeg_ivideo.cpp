#include "ffmpeg_ivideo.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <strings.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace VideoIO {

namespace {

constexpr unsigned int tag(const char (&t)[5])
{
    return unsigned(uint8_t(t[0])) | unsigned(uint8_t(t[1])) << 8 | unsigned(uint8_t(t[2])) << 16 |
           unsigned(uint8_t(t[3])) << 24;
}

struct FrameDeleter {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};

} // namespace

int hiddenFinalFramesByFourcc(unsigned int fourcc)
{
    static const std::map<unsigned int, int> table{
        {tag("DIVX"), 1}, {tag("WMV3"), 0}, {0u, 0},          {tag("    "), 0}, {tag("H264"), 3},
        {tag("XVID"), 3}, {tag("xvid"), 0}, {tag("3IV2"), 1}, {tag("DX50"), 1}, {tag("YUY2"), 0},
    };
    const auto it = table.find(fourcc);
    return it == table.end() ? 3 : it->second;
}

namespace {

// Local files only: a crafted playlist must not reach other protocols or files.
int openLocalInput(AVFormatContext **context, const std::string &fileName)
{
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(context, fileName.c_str(), nullptr, &options);
    av_dict_free(&options);
    return opened;
}

} // namespace

FfmpegIVideo::FfmpegIVideo()
{
    ffmpegInit();
}

FfmpegIVideo::~FfmpegIVideo()
{
    close();
}

void FfmpegIVideo::open(const KeyValueMap &parameters)
{
    VR_CHECK(parameters.hasKey("filename"), "The filename must be specified");
    std::string name;
    for (const auto &[key, value] : parameters) {
        if (strcasecmp(key.c_str(), "filename") == 0)
            name = value;
        else if (strcasecmp(key.c_str(), "preciseFrames") != 0)
            VR_THROW("Unrecognnized argument name: " + key);
    }
    open(name);
}

void FfmpegIVideo::open(const std::string &fileName)
{
    close();
    m_fileName = fileName;
    try {
        VR_FFCHECK(openLocalInput(&pFormatCtx, fileName), "Could not open \"" + fileName +
                               "\".  Make sure the filename is correct, that the file is not corrupted, and "
                               "that ffmpeg can play the file.");
        VR_CHECK(pFormatCtx != nullptr, "");
        VR_FFCHECK(avformat_find_stream_info(pFormatCtx, nullptr),
                   "Could not find the stream info for \"" + fileName + "\".");
        for (unsigned i = 0; i < pFormatCtx->nb_streams && videoStream < 0; ++i)
            if (pFormatCtx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                videoStream = int(i);
        VR_CHECK(videoStream >= 0,
                 "Could not find any video streams in \"" + fileName + "\".  Is this an audio file?");
        const AVCodecParameters *par = pFormatCtx->streams[videoStream]->codecpar;
        const AVCodec *decoder = avcodec_find_decoder(par->codec_id);
        VR_CHECK(decoder != nullptr, "Could not find a video decoder for stream " + std::to_string(videoStream) +
                                         " in \"" + fileName + "\".");
        AVCodecContext *ctx = avcodec_alloc_context3(decoder);
        VR_CHECK(ctx != nullptr, "Unable to find a codec for " + fileName);
        pCodecCtx = ctx;
        VR_FFCHECK(avcodec_parameters_to_context(pCodecCtx, par),
                   "Could not open the codec for \"" + fileName + "\".");
        pCodecCtx->debug = 0;
        pCodecCtx->workaround_bugs = FF_BUG_AUTODETECT;
        pCodecCtx->lowres = 0;
        pCodecCtx->idct_algo = FF_IDCT_AUTO;
        pCodecCtx->skip_loop_filter = AVDISCARD_DEFAULT;
        pCodecCtx->skip_idct = AVDISCARD_DEFAULT;
        pCodecCtx->skip_frame = AVDISCARD_DEFAULT;
        pCodecCtx->err_recognition = AV_EF_CAREFUL;
        pCodecCtx->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
        pCodecCtx->pkt_timebase = pFormatCtx->streams[videoStream]->time_base;
        VR_FFCHECK(avcodec_open2(pCodecCtx, decoder, nullptr), "Could not open the codec for \"" + fileName + "\".");
        VR_CHECK(pCodecCtx->width > 0 && pCodecCtx->height > 0,
                 "The video stream of \"" + fileName + "\" has no picture size.");
        m_width = pCodecCtx->width;
        m_height = pCodecCtx->height;
        pFrame = av_frame_alloc();
        m_packet = av_packet_alloc();
        VR_CHECK(pFrame && m_packet, "");
        const size_t bytes = size_t(pCodecCtx->width) * size_t(pCodecCtx->height) * size_t(depth());
        bgrData.assign(bytes, 0);
        m_currFrame.assign(bytes, 0);
        m_hiddenFinalFrames = hiddenFinalFramesByFourcc(fourcc());
    } catch (...) {
        close();
        throw;
    }
}

int FfmpegIVideo::countFramePackets() const
{
    VR_CHECK(isOpen(), "");
    AVFormatContext *input = nullptr;
    if (openLocalInput(&input, m_fileName) < 0)
        return -1;
    int count = 0;
    AVPacket *packet = av_packet_alloc();
    if (packet && avformat_find_stream_info(input, nullptr) >= 0 && int(input->nb_streams) > videoStream) {
        while (av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == videoStream && packet->size > 0 && count < std::numeric_limits<int>::max())
                ++count;
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return count;
}

void FfmpegIVideo::close()
{
    av_packet_free(&m_packet);
    av_frame_free(&pFrame);
    avcodec_free_context(&pCodecCtx);
    videoStream = -1;
    avformat_close_input(&pFormatCtx);
    std::vector<unsigned char>().swap(bgrData);
    std::vector<unsigned char>().swap(m_currFrame);
    m_frameNum = -1;
    m_fileName.clear();
    sws_freeContext(imgConvertCtx);
    imgConvertCtx = nullptr;
    sws_freeContext(planarConvertCtx);
    planarConvertCtx = nullptr;
    m_hiddenFinalFrames = 0;
    m_width = m_height = 0;
    m_draining = m_drained = m_hasPicture = false;
}

bool FfmpegIVideo::getNextFrame()
{
    try {
        std::unique_ptr<AVFrame, FrameDeleter> decoded(av_frame_alloc());
        VR_CHECK(decoded != nullptr, "");
        while (!m_drained) {
            const int received = avcodec_receive_frame(pCodecCtx, decoded.get());
            if (received == 0) {
                av_frame_unref(pFrame);
                av_frame_move_ref(pFrame, decoded.get());
                m_hasPicture = true;
                return true;
            }
            if (received == AVERROR_EOF) {
                m_drained = true;
                break;
            }
            VR_CHECK(received == AVERROR(EAGAIN), "");
            if (m_draining) {
                m_drained = true;
                break;
            }
            av_packet_unref(m_packet);
            if (av_read_frame(pFormatCtx, m_packet) < 0) {
                // End of input: the decoder still holds its delayed frames.
                m_draining = true;
                VR_CHECK(avcodec_send_packet(pCodecCtx, nullptr) >= 0, "");
                continue;
            }
            if (m_packet->stream_index != videoStream || m_packet->size == 0)
                continue;
            const int bytesDecoded = avcodec_send_packet(pCodecCtx, m_packet);
            VR_CHECK(bytesDecoded >= 0, "");
        }
        // Past the end the last picture stays; with none there is no frame.
        return m_hasPicture;
    } catch (const VrRecoverableException &) {
        close();
        return false;
    } catch (const VrFatalError &) {
        close();
        throw;
    }
}

bool FfmpegIVideo::next()
{
    VR_CHECK(isOpen(), "No video file is open.");
    if (!getNextFrame())
        return false;
    if (!m_bgrConversion) {
        ++m_frameNum;
        return true;
    }
    imgConvertCtx = sws_getCachedContext(imgConvertCtx, pFrame->width, pFrame->height,
                                         AVPixelFormat(pFrame->format), width(), height(), AV_PIX_FMT_BGR24,
                                         SWS_POINT, nullptr, nullptr, nullptr);
    VR_CHECK(imgConvertCtx != nullptr, "Could not initialize the colorspace converter to produce BGR output");
    uint8_t *dst[4] = {bgrData.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {width() * 3, 0, 0, 0};
    VR_FFCHECK(sws_scale(imgConvertCtx, pFrame->data, pFrame->linesize, 0, pFrame->height, dst, dstStride),
               "Could not convert from the stream's pixel format to BGR.");
    ++m_frameNum;
    return true;
}

void FfmpegIVideo::copyRgbPlanes(uint8_t *red, uint8_t *green, uint8_t *blue)
{
    VR_CHECK(isOpen() && m_hasPicture, "No video file is open.");
    planarConvertCtx = sws_getCachedContext(planarConvertCtx, pFrame->width, pFrame->height,
                                            AVPixelFormat(pFrame->format), width(), height(), AV_PIX_FMT_GBRP,
                                            SWS_POINT, nullptr, nullptr, nullptr);
    VR_CHECK(planarConvertCtx != nullptr, "Could not initialize the colorspace converter to produce RGB planes");
    uint8_t *dst[4] = {green, blue, red, nullptr};
    int dstStride[4] = {width(), width(), width(), 0};
    VR_FFCHECK(sws_scale(planarConvertCtx, pFrame->data, pFrame->linesize, 0, pFrame->height, dst, dstStride),
               "Could not convert from the stream's pixel format to RGB.");
}

bool FfmpegIVideo::advance(int k)
{
    for (int i = 0; i < k - 1; ++i) {
        if (!getNextFrame())
            return false;
        ++m_frameNum;
    }
    return next();
}

bool FfmpegIVideo::step(int n)
{
    VR_CHECK(isOpen(), "No video file is open.");
    if (m_frameNum + n < 0)
        return false;
    if (n == 0)
        return true;
    const std::string name = m_fileName;
    if (n < 0) {
        const int c = m_frameNum;
        open(name);
        n = n + c + 1;
    }
    const int b = m_frameNum;
    if (!advance(n)) {
        open(name);
        return advance(b + 1);
    }
    return true;
}

const std::vector<unsigned char> &FfmpegIVideo::currFrame() const
{
    VR_CHECK(isOpen(), "");
    return m_currFrame;
}

const std::vector<unsigned char> *FfmpegIVideo::currBGR() const
{
    VR_CHECK(isOpen(), "");
    return &bgrData;
}

std::string FfmpegIVideo::filename() const
{
    VR_CHECK(isOpen(), "");
    return m_fileName;
}

int FfmpegIVideo::width() const
{
    VR_CHECK(isOpen(), "");
    return m_width;
}

int FfmpegIVideo::height() const
{
    VR_CHECK(isOpen(), "");
    return m_height;
}

int FfmpegIVideo::depth() const
{
    VR_CHECK(isOpen(), "");
    return 3;
}

unsigned int FfmpegIVideo::fourcc() const
{
    VR_CHECK(isOpen(), "");
    return pCodecCtx->codec_tag;
}

int FfmpegIVideo::numHiddenFinalFrames() const
{
    VR_CHECK(isOpen(), "");
    return m_hiddenFinalFrames;
}

const char *FfmpegIVideo::codecName() const
{
    VR_CHECK(isOpen(), "");
    return pCodecCtx->codec ? pCodecCtx->codec->name : "";
}

const char *FfmpegIVideo::formatName() const
{
    VR_CHECK(isOpen(), "");
    return pFormatCtx->iformat->name;
}

double FfmpegIVideo::framesPerSecond() const
{
    if (!isOpen())
        return -std::numeric_limits<double>::infinity();
    const AVStream *s = pFormatCtx->streams[videoStream];
    AVRational rate = s->r_frame_rate;
    if (rate.num == 0 || rate.den == 0)
        rate = s->avg_frame_rate;
    if (rate.num == 0 || rate.den == 0)
        rate = AVRational{s->time_base.den, s->time_base.num};
    return double(rate.num) / double(rate.den);
}

int FfmpegIVideo::numFrames() const
{
    VR_CHECK(isOpen(), "");
    const AVStream *s = pFormatCtx->streams[videoStream];
    if (s->nb_frames != 0)
        return int(std::min<int64_t>(s->nb_frames, std::numeric_limits<int>::max())) - m_hiddenFinalFrames;
    AVRational rate = s->r_frame_rate;
    if (rate.num == 0 || rate.den == 0)
        rate = s->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0 || pFormatCtx->duration <= 0)
        return -1;
    // The whole 64-bit duration, so long videos keep their count.
    const int64_t frames =
        av_rescale_rnd(pFormatCtx->duration, rate.num, int64_t(rate.den) * AV_TIME_BASE, AV_ROUND_NEAR_INF);
    if (frames == 0)
        return -1;
    return int(std::min<int64_t>(frames, std::numeric_limits<int>::max())) - m_hiddenFinalFrames;
}

} // namespace VideoIO
