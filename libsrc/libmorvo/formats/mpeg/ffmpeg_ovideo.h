// Encodes RGB frames into a video file through FFmpeg.
#pragma once

#include "videoio.h"

#include <cstdint>
#include <vector>

struct AVOutputFormat;
struct AVFormatContext;
struct AVBSFContext;
struct AVPacket;
struct AVStream;
struct AVCodecContext;
struct AVFrame;
struct SwsContext;

namespace VideoIO {

class OVideo
{
public:
    virtual ~OVideo() = default;
    virtual void setup(const KeyValueMap &parameters) = 0;
    virtual KeyValueMap settings() const = 0;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    virtual int getDepth() const { return 3; }
    virtual void open(const std::string &fileName) = 0;
    virtual void close() = 0;
    virtual void addframe(int w, int h, int d, const std::vector<unsigned char> &frame) = 0;
    virtual bool isOpen() const = 0;
};

// FFmpeg's codec id for a name of the writer's table ("MPEG4", "DEFAULT"),
// compared without case; 0 when the name is not in the table or this
// FFmpeg no longer has the codec.
int codecIdFromName(const std::string &name);
// The table's name for an id, "NONE" for an id it lacks.
std::string codecNameFromId(int id);

class FfmpegOVideo : public OVideo
{
public:
    FfmpegOVideo();
    ~FfmpegOVideo() override;
    FfmpegOVideo(const FfmpegOVideo &) = delete;
    FfmpegOVideo &operator=(const FfmpegOVideo &) = delete;

    void setFramesPerSecond(double newVal);
    void setFramesPerSecond(int num, int denom);
    void setBitRate(int v);
    void setBitRateTolerance(int v);
    void setWidth(int v);
    void setHeight(int v);
    void setGopSize(int v);
    void setMaxBFrames(int v);
    void setCodec(int codecId);
    void setCodec(const std::string &name);
    void setFourcc(const std::string &fourcc);
    void setFormatName(const std::string &name) { m_formatName = name; }
    // An FFmpeg bitstream filter the encoded frames pass through before the
    // muxer ("mjpegadump"); none by default.
    void setBitstreamFilter(const std::string &name);
    std::string getCodecName() const { return codecNameFromId(m_codec); }

    void setup(const KeyValueMap &parameters) override;
    KeyValueMap settings() const override;
    int getWidth() const override { return m_width; }
    int getHeight() const override { return m_height; }
    // Everything that can refuse the video (format, encoder, the muxer's
    // header and clock) is tried before anything is written; the frames then
    // go to a new file beside fileName, which takes its name at close. A file
    // already there stays as it was until then, and for good when the video
    // fails. Devices and other special files are written as they are.
    void open(const std::string &fileName) override;
    // finish(), its failure dropped.
    void close() override;
    // Drains the encoder, writes the trailer and gives the file its name;
    // empty when all of that went well, else what went wrong, and then the
    // file is not given its name. Harmless on a closed writer.
    std::string finish();
    // Closes without giving the file its name: the file that was there
    // stays as it was, and what was written is removed.
    void cancel();
    void addframe(int w, int h, int d, const std::vector<unsigned char> &frame) override;
    // Encodes what the caller placed in the RGB picture (rgbRow).
    void addFromRawFrame(int w, int h, int d);
    bool isOpen() const override;
    // Row y of the packed RGB24 picture that the next frame is taken from.
    uint8_t *rgbRow(int y);

private:
    void openVideo();
    void addVideoStream();
    void writeVideoFrame();
    void openFilter();
    // The muxer's header written into memory: a container that refuses the
    // stream, or whose clock cannot keep its frames apart, refuses the video
    // before any file is touched.
    void tryHeader();
    void checkClock(const AVStream *stream) const;
    void openOutputFile();
    // Sends a picture (none: drains) and writes every packet the encoder gives.
    void encodeAndWrite(AVFrame *picture);
    // An encoded packet (none: the end) through the filter to the muxer.
    void filterAndWrite(AVPacket *packet);
    void writePacket(AVPacket *packet);

    int m_fpsNum = 30000;
    int m_fpsDenom = 1001;
    int m_bitRate = -1;
    int m_bitRateTolerance = -1;
    int m_width = 352;
    int m_height = 288;
    int m_gopSize = -1;
    int m_maxBFrames = -1;
    int m_codec;
    unsigned m_codecTag = 0;
    const AVOutputFormat *fmt = nullptr;
    AVFormatContext *oc = nullptr;
    AVStream *videoStream = nullptr;
    AVCodecContext *m_encoder = nullptr;
    int64_t m_frameNum = -1;
    AVFrame *rgbPicture = nullptr;
    AVFrame *codecPictureGlobal = nullptr;
    bool m_fileOpened = false;
    bool m_codecOpened = false;
    bool m_headerWritten = false;
    bool m_failed = false; // a frame or the opening failed: the file does not take its name
    std::string m_formatName;
    std::string m_fileName;
    std::string m_partName; // the file being written, renamed to m_fileName at close; empty when written in place
    std::string m_filterName;
    AVBSFContext *m_filter = nullptr;
    SwsContext *imgConvertCtx = nullptr;
};

} // namespace VideoIO
