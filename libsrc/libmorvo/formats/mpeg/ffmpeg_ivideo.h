// Reads the first video stream of a file through FFmpeg, frame by frame,
// as packed 8-bit BGR.
#pragma once

#include "videoio.h"

#include <array>
#include <cstdint>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace VideoIO {

// A colour converter to one packed 8-bit format that converts as the ffmpeg
// command does (its scaler flags, the frame's own colour matrix and range),
// so frames equal `ffmpeg -pix_fmt rgb24` output; kept while the frames keep
// their format, size and colours.
class FrameConverter
{
public:
    explicit FrameConverter(int destinationFormat) : m_destination(destinationFormat) {}
    ~FrameConverter() { reset(); }
    FrameConverter(const FrameConverter &) = delete;
    FrameConverter &operator=(const FrameConverter &) = delete;

    // The converter from this frame to width x height; null when FFmpeg
    // cannot make one.
    SwsContext *forFrame(const AVFrame *frame, int width, int height);
    void reset();

private:
    int m_destination;
    SwsContext *m_context = nullptr;
    std::array<int, 7> m_key{}; // source format, size, matrix, range; output size
};

class IVideo
{
public:
    virtual ~IVideo() = default;
    virtual void open(const KeyValueMap &parameters) = 0;
    virtual void close() = 0;
    virtual bool next() = 0;
    virtual bool step(int n) = 0;
    virtual bool seek(int frame) = 0;
    virtual int currFrameNum() const = 0;
    virtual const std::vector<unsigned char> &currFrame() const = 0;
    virtual std::string filename() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int depth() const = 0;
    virtual double framesPerSecond() const = 0;
    virtual int numFrames() const = 0;
    virtual unsigned int fourcc() const = 0;
    virtual int numHiddenFinalFrames() const = 0;
};

class FfmpegIVideo : public IVideo
{
public:
    FfmpegIVideo();
    ~FfmpegIVideo() override;
    FfmpegIVideo(const FfmpegIVideo &) = delete;
    FfmpegIVideo &operator=(const FfmpegIVideo &) = delete;

    void open(const KeyValueMap &parameters) override;
    void open(const std::string &fileName);
    void close() override;
    bool next() override;
    bool step(int n) override;
    bool seek(int frame) override { return step(frame - currFrameNum()); }
    int currFrameNum() const override { return m_frameNum; }
    const std::vector<unsigned char> &currFrame() const override;
    virtual const std::vector<unsigned char> *currBGR() const;
    std::string filename() const override;
    int width() const override;
    int height() const override;
    int depth() const override;
    // The stream's average rate: frames over their duration, as the
    // container states it (its base rate when it states none).
    double framesPerSecond() const override;
    // The frames the decoder gives: from the container's index where it
    // lists every frame with its bytes in the file (MP4, QuickTime, AVI),
    // otherwise by a pass over the file's packets. Counted once per open.
    int numFrames() const override;
    unsigned int fourcc() const override;
    // The decoder is drained at the end of the input, so no frame stays
    // hidden: always 0.
    int numHiddenFinalFrames() const override;
    // The frames the decoder has given since the file was opened (the one
    // nextFrameDecodes() took ahead too); those it could not decode are
    // passed over, as ffmpeg does, and not counted.
    int framesDecoded() const { return m_framesDecoded; }
    // The decoder gives a frame after the current one: it is decoded now
    // and kept for next(), and the current frame stays as it is.
    bool nextFrameDecodes();
    // The decoder has given every frame of the file: framesDecoded() is
    // then the number of frames the file holds, and next() only repeats the
    // last of them.
    bool allFramesDecoded() const { return m_drained; }
    // The current frame is one the decoder gave, not the last picture
    // repeated past the end.
    bool currFrameDecoded() const { return isOpen() && m_frameNum >= 0 && m_frameNum < m_framesDecoded; }
    // Off: next() leaves the decoded frame unconverted, for a caller that
    // takes it with copyRgbPlanes, and no BGR picture is held (currBGR is
    // empty) until it is turned on again; the setting outlasts reopening.
    void setBgrConversion(bool on);
    // The current frame into three planes of width x height bytes: converted
    // to packed RGB24 (swscale's fast route) and split into the planes.
    // Planes written before (a page reused) are written around the cache,
    // fresh ones through it.
    void copyRgbPlanes(uint8_t *red, uint8_t *green, uint8_t *blue, bool planesWrittenBefore = false);
    const char *codecName() const;
    const char *formatName() const;
    bool isOpen() const { return pCodecCtx != nullptr; }

private:
    bool decodeAhead();
    bool getNextFrame();
    // The frames the open demuxer's index lists within the file; 0 when it
    // lists none or its format's index does not hold every frame.
    int indexedFrames() const;
    // The video stream's packets that decode to frames, counted by a second
    // demuxer through the whole file; -1 when it cannot be read.
    int countFramePackets() const;
    bool advance(int k);
    size_t pictureBytes() const { return size_t(m_width) * size_t(m_height) * 3; }

    std::string m_fileName;
    int m_frameNum = -1;
    AVFormatContext *pFormatCtx = nullptr;
    int videoStream = -1;
    AVCodecContext *pCodecCtx = nullptr;
    AVFrame *pFrame = nullptr;
    AVFrame *m_received = nullptr; // the decoder's next picture, before it replaces pFrame
    std::vector<unsigned char> bgrData;
    // Zero-filled on first use, as it is never written.
    mutable std::vector<unsigned char> m_currFrame;
    AVFrame *m_rgbPacked = nullptr; // copyRgbPlanes' band of packed rows, made at its first call
    AVPacket *m_packet = nullptr;
    FrameConverter m_bgrConverter;
    FrameConverter m_rgbConverter;
    bool m_bgrConversion = true;
    mutable int m_frameCount = -1; // numFrames, once counted
    // The size at open: the decoder's own may change with the stream, but
    // the frame buffers and the pages keep this one.
    int m_width = 0;
    int m_height = 0;
    bool m_draining = false;  // the end of input was met; the decoder gives its delayed frames
    bool m_drained = false;   // and has none left
    bool m_hasPicture = false; // pFrame holds a decoded picture
    bool m_receiving = false;  // the decoder may hold pictures: ask before the next packet
    bool m_ahead = false;      // m_received holds the picture after pFrame's
    int m_framesDecoded = 0;
    // Failed pictures in a row while draining; a decoder that keeps failing
    // is taken as drained after kDrainFailureLimit.
    int m_drainFailures = 0;
    static constexpr int kDrainFailureLimit = 64;
};

} // namespace VideoIO
