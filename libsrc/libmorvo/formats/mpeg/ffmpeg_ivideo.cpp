#include "ffmpeg_ivideo.h"

#include "codec_support.h"
#include "rgb_split.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <strings.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace VideoIO {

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

// A colour field of a frame as a number within its enum, `unset` for any
// other. Decoders copy the stream's 8-bit codes into these fields as they
// stand, so a damaged or odd stream leaves values the enum does not list,
// and loading such a value as the enum is undefined: its bytes are read.
template <typename Enum>
int colourField(const Enum &field, int count, Enum unset)
{
    static_assert(sizeof(Enum) == sizeof(int), "FFmpeg's colour enums are int-sized");
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value >= 0 && value < count ? value : int(unset);
}

// Bytes of a packed 24-bit row the scaler writes completely. Its fast
// YUV-to-RGB route converts groups of eight pixels and leaves the last
// pixels of a row unwritten (whatever the buffer held before) when the row
// has no room for a whole last group: every row gets that room.
int packedRowBytes(int width)
{
    return (width + 7) / 8 * 8 * 3;
}

} // namespace

SwsContext *FrameConverter::forFrame(const AVFrame *frame, int width, int height)
{
    const int colorspace = colourField(frame->colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
    const int range = colourField(frame->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    const std::array<int, 7> key{frame->format, frame->width, frame->height, colorspace, range, width, height};
    if (m_context && key == m_key)
        return m_context;
    reset();
    // The ffmpeg command's default flags; same-size conversions from 4:2:0
    // and 4:2:2 take swscale's fast route whatever the flags.
    m_context = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), width, height,
                               AVPixelFormat(m_destination), SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_context)
        return nullptr;
    // The matrix the stream states (BT.709 for most HD video), and full
    // range when it says so, as the ffmpeg command's scaler does.
    int *inverse = nullptr;
    int *table = nullptr;
    int sourceFull = 0, destinationFull = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(m_context, &inverse, &sourceFull, &table, &destinationFull, &brightness, &contrast,
                                 &saturation) >= 0)
        sws_setColorspaceDetails(m_context, sws_getCoefficients(colorspace), sourceFull | (range == AVCOL_RANGE_JPEG),
                                 table, destinationFull, brightness, contrast, saturation);
    m_key = key;
    return m_context;
}

void FrameConverter::reset()
{
    sws_freeContext(m_context);
    m_context = nullptr;
}

FfmpegIVideo::FfmpegIVideo() : m_bgrConverter(AV_PIX_FMT_BGR24), m_rgbConverter(AV_PIX_FMT_RGB24)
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
        m_received = av_frame_alloc();
        m_packet = av_packet_alloc();
        VR_CHECK(pFrame && m_received && m_packet, "");
        if (m_bgrConversion)
            bgrData.assign(pictureBytes(), 0);
    } catch (...) {
        close();
        throw;
    }
}

namespace {

// A packet the decoder turns into a frame: not empty (a dropped frame of
// AVI) and not one an edit list leaves out. One cut short by the end of
// the file counts: the decoder makes what it can of it, as ffmpeg does.
bool isFramePacket(const AVPacket *packet)
{
    return packet->size > 0 && !(packet->flags & AV_PKT_FLAG_DISCARD);
}

} // namespace

int FfmpegIVideo::indexedFrames() const
{
    // These demuxers read an index of every frame at open, if the file has
    // one; the others list only key frames, or nothing before the packets
    // are read.
    const std::string demuxer = pFormatCtx->iformat->name;
    if (demuxer != "avi" && demuxer != "mov,mp4,m4a,3gp,3g2,mj2")
        return 0;
    const AVStream *s = pFormatCtx->streams[videoStream];
    const int64_t fileSize = pFormatCtx->pb ? avio_size(pFormatCtx->pb) : -1;
    const int entries = avformat_index_get_entries_count(s);
    // An index read whole lists as many frames as the header states; one
    // built from the packets read so far (an AVI that lost its index) does
    // not.
    if (entries <= 0 || s->nb_frames != entries)
        return 0;
    int frames = 0;
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry *e = avformat_index_get_entry(const_cast<AVStream *>(s), i);
        // Frames whose bytes the file has lost (a file cut short) are none.
        if (e && e->size > 0 && !(e->flags & AVINDEX_DISCARD_FRAME) &&
            (fileSize < 0 || (e->pos >= 0 && e->pos + e->size <= fileSize)))
            ++frames;
    }
    return frames;
}

int FfmpegIVideo::countFramePackets() const
{
    VR_CHECK(isOpen(), "");
    AVFormatContext *input = nullptr;
    if (openLocalInput(&input, m_fileName) < 0)
        return -1;
    // Packets only, as the open reader's demuxer cuts them: no stream
    // information is gathered again (decoding ahead, which some damaged
    // files make slow), and streams a header does not list appear in the
    // same order as they did for the reader.
    int count = -1;
    AVPacket *packet = av_packet_alloc();
    if (packet) {
        count = 0;
        while (av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == videoStream && isFramePacket(packet) &&
                input->streams[videoStream]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                count < std::numeric_limits<int>::max())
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
    av_frame_free(&m_received);
    avcodec_free_context(&pCodecCtx);
    videoStream = -1;
    avformat_close_input(&pFormatCtx);
    std::vector<unsigned char>().swap(bgrData);
    std::vector<unsigned char>().swap(m_currFrame);
    av_frame_free(&m_rgbPacked);
    m_frameNum = -1;
    m_fileName.clear();
    m_bgrConverter.reset();
    m_rgbConverter.reset();
    m_frameCount = -1;
    m_width = m_height = 0;
    m_draining = m_drained = m_hasPicture = m_receiving = m_ahead = false;
    m_framesDecoded = 0;
    m_drainFailures = 0;
}

// As the ffmpeg command decodes: a packet the decoder refuses, or a
// picture it cannot finish, is passed over and decoding goes on with the
// next packet; only the frames it gives count. The picture waits in
// m_received, ahead of the current one.
bool FfmpegIVideo::decodeAhead()
{
    if (m_ahead)
        return true;
    while (!m_drained) {
        if (m_receiving) {
            const int received = avcodec_receive_frame(pCodecCtx, m_received);
            if (received == 0) {
                m_ahead = true;
                ++m_framesDecoded;
                m_drainFailures = 0;
                return true;
            }
            if (received == AVERROR_EOF) {
                m_drained = true;
                break;
            }
            // Waiting for data, or a picture that failed: on to the next
            // packet. A draining decoder gets no more packets, so it is
            // asked again, but not without end.
            if (m_draining) {
                if (received == AVERROR(EAGAIN) || ++m_drainFailures > kDrainFailureLimit)
                    m_drained = true;
                continue;
            }
            m_receiving = false;
        }
        av_packet_unref(m_packet);
        if (av_read_frame(pFormatCtx, m_packet) < 0) {
            // End of input: the decoder still holds its delayed frames.
            m_draining = true;
            m_receiving = true;
            if (avcodec_send_packet(pCodecCtx, nullptr) < 0)
                m_drained = true;
            continue;
        }
        if (m_packet->stream_index != videoStream || m_packet->size == 0)
            continue;
        // A packet the decoder refuses is passed over.
        m_receiving = avcodec_send_packet(pCodecCtx, m_packet) >= 0;
    }
    return false;
}

bool FfmpegIVideo::getNextFrame()
{
    if (decodeAhead()) {
        av_frame_unref(pFrame);
        av_frame_move_ref(pFrame, m_received);
        m_ahead = false;
        m_hasPicture = true;
        return true;
    }
    // Past the end the last picture stays; with none there is no frame.
    return m_hasPicture;
}

bool FfmpegIVideo::nextFrameDecodes()
{
    return isOpen() && decodeAhead();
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
    SwsContext *imgConvertCtx = m_bgrConverter.forFrame(pFrame, width(), height());
    VR_CHECK(imgConvertCtx != nullptr, "Could not initialize the colorspace converter to produce BGR output");
    // Converted with rows of the scaler's room, then packed.
    const size_t rowBytes = size_t(packedRowBytes(width()));
    const size_t packedBytes = size_t(width()) * 3;
    bgrData.resize(rowBytes * size_t(height()));
    uint8_t *dst[4] = {bgrData.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(rowBytes), 0, 0, 0};
    VR_FFCHECK(sws_scale(imgConvertCtx, pFrame->data, pFrame->linesize, 0, pFrame->height, dst, dstStride),
               "Could not convert from the stream's pixel format to BGR.");
    for (size_t y = 1; y < size_t(height()); ++y)
        std::memmove(bgrData.data() + y * packedBytes, bgrData.data() + y * rowBytes, packedBytes);
    bgrData.resize(pictureBytes());
    ++m_frameNum;
    return true;
}

namespace {

void freePackedPicture(void *, uint8_t *data)
{
    freePlaneBlock(data);
}

// A packed RGB24 band of `rows` rows in one block of the plane allocator,
// held by FFmpeg's reference so the scaler can take it.
AVFrame *packedRgbBand(int width, int rows)
{
    const size_t bytes = size_t(packedRowBytes(width)) * size_t(rows);
    auto *block = static_cast<uint8_t *>(allocPlaneBlock(bytes));
    if (!block)
        return nullptr;
    AVBufferRef *buffer = av_buffer_create(block, bytes, freePackedPicture, nullptr, 0);
    if (!buffer) {
        freePlaneBlock(block);
        return nullptr;
    }
    AVFrame *picture = av_frame_alloc();
    if (!picture) {
        av_buffer_unref(&buffer);
        return nullptr;
    }
    picture->buf[0] = buffer;
    picture->data[0] = block;
    picture->linesize[0] = packedRowBytes(width);
    picture->format = AV_PIX_FMT_RGB24;
    picture->width = width;
    picture->height = rows;
    return picture;
}

} // namespace

void FfmpegIVideo::setBgrConversion(bool on)
{
    m_bgrConversion = on;
    if (!on)
        std::vector<unsigned char>().swap(bgrData);
}

void FfmpegIVideo::copyRgbPlanes(uint8_t *red, uint8_t *green, uint8_t *blue, bool planesWrittenBefore)
{
    VR_CHECK(isOpen() && m_hasPicture, "No video file is open.");
    SwsContext *rgbConvertCtx = m_rgbConverter.forFrame(pFrame, width(), height());
    VR_CHECK(rgbConvertCtx != nullptr, "Could not initialize the colorspace converter to produce RGB planes");
    // Planar RGB output takes swscale's slow generic route (and its own
    // rounding); packed RGB24 takes the fast one and equals ffmpeg's output.
    // The picture comes out in bands of rows into one small buffer that stays
    // in the cache while each band is split; Bayer input is demosaiced whole,
    // as bands would change it.
    const AVPixFmtDescriptor *source = av_pix_fmt_desc_get(AVPixelFormat(pFrame->format));
    const unsigned alignment = std::max(sws_receive_slice_alignment(rgbConvertCtx), 1u);
    constexpr unsigned kBandRows = 32;
    const unsigned rows = unsigned(height());
    const unsigned band = std::min(
        rows, source && (source->flags & AV_PIX_FMT_FLAG_BAYER) ? rows
                                                                : (kBandRows + alignment - 1) / alignment * alignment);
    if (!m_rgbPacked || unsigned(m_rgbPacked->height) < band) {
        av_frame_free(&m_rgbPacked);
        m_rgbPacked = packedRgbBand(width(), int(band));
    }
    VR_CHECK(m_rgbPacked != nullptr, "");
    struct FrameEnd {
        SwsContext *context;
        ~FrameEnd() { sws_frame_end(context); }
    };
    uint8_t *const bandStart = m_rgbPacked->buf[0]->data;
    const uintptr_t rowBytes = uintptr_t(m_rgbPacked->linesize[0]);
    const size_t rowPixels = size_t(width());
    for (unsigned y = 0; y < rows; y += band) {
        const unsigned bandRows = std::min(band, rows - y);
        // The scaler writes rows y.. where a whole picture holds them, so
        // the band's picture starts y rows before the buffer.
        m_rgbPacked->data[0] = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(bandStart) - y * rowBytes);
        VR_FFCHECK(sws_frame_start(rgbConvertCtx, m_rgbPacked, pFrame),
                   "Could not convert from the stream's pixel format to RGB.");
        const FrameEnd frameEnd{rgbConvertCtx};
        VR_FFCHECK(sws_send_slice(rgbConvertCtx, 0, unsigned(pFrame->height)),
                   "Could not convert from the stream's pixel format to RGB.");
        VR_FFCHECK(sws_receive_slice(rgbConvertCtx, y, bandRows),
                   "Could not convert from the stream's pixel format to RGB.");
        const PlaneStores stores = planesWrittenBefore ? PlaneStores::Streamed : PlaneStores::Cached;
        for (unsigned r = 0; r < bandRows; ++r) {
            const size_t first = (y + r) * rowPixels;
            splitRgb(bandStart + r * rowBytes, red + first, green + first, blue + first, rowPixels, stores);
        }
    }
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
    if (m_currFrame.size() != pictureBytes())
        m_currFrame.assign(pictureBytes(), 0);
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
    return 0;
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
    // The base rate ffmpeg guesses is the finest step of the timestamps,
    // twice the rate or more for some codecs and any variable-rate stream.
    AVRational rate = s->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = s->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{s->time_base.den, s->time_base.num};
    return double(rate.num) / double(rate.den);
}

int FfmpegIVideo::numFrames() const
{
    VR_CHECK(isOpen(), "");
    if (m_frameCount < 0) {
        const int indexed = indexedFrames();
        m_frameCount = indexed > 0 ? indexed : countFramePackets();
    }
    return m_frameCount;
}

} // namespace VideoIO
