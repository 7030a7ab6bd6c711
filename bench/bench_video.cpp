// Reading every frame of a 1080p H.264 clip page by page through a codec
// session, as the viewer steps through a video, against FFmpeg's own
// libraries doing what `ffmpeg -threads 1 -i clip -frames:v N -f rawvideo
// -pix_fmt rgb24 /dev/null` does: demux, decode on one thread, convert to
// RGB24 and throw the frames away. The whole clip loaded as a stack is
// timed beside them.
#include "bench_cases.h"
#include "benchsupport.h"

#include "codec_support.h"
#include "dimagestack.h"
#include "dtaggedcodecregistry.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace bench {

namespace {

constexpr int kFrames = 50;

const std::string &clipFile()
{
    static const std::string path = [] {
        const std::string p = (tempFolder() / "clip1080.mp4").string();
        const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                                    std::to_string(kFrames) + " -c:v libx264 -pix_fmt yuv420p '" + p + "'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("ffmpeg could not make the 1080p clip");
        return p;
    }();
    return path;
}

// FFmpeg's libraries alone, single-threaded, the first `limit` frames; the
// number of frames converted.
int ffmpegRawvideo(const std::string &path, int limit)
{
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(input, nullptr) < 0)
        throw std::runtime_error("FFmpeg cannot open " + path);
    const int stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec *decoder = avcodec_find_decoder(input->streams[stream]->codecpar->codec_id);
    AVCodecContext *ctx = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(ctx, input->streams[stream]->codecpar);
    ctx->thread_count = 1;
    avcodec_open2(ctx, decoder, nullptr);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    AVFrame *rgb = av_frame_alloc();
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = ctx->width;
    rgb->height = ctx->height;
    av_frame_get_buffer(rgb, 0);
    SwsContext *sws = nullptr;
    int frames = 0;
    auto drain = [&] {
        while (frames < limit && avcodec_receive_frame(ctx, frame) == 0) {
            sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                       frame->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, rgb->data, rgb->linesize);
            benchmark::DoNotOptimize(rgb->data[0][0]);
            ++frames;
        }
    };
    while (frames < limit && av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(ctx, packet) >= 0)
            drain();
        av_packet_unref(packet);
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    sws_freeContext(sws);
    av_frame_free(&rgb);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&input);
    return frames;
}

// Every page once, in order, into the same planes; the number of pages read.
int readPagesInOrder(const std::string &path)
{
    DTaggedCodecRegistry registry;
    if (registry.startReading(path.c_str()) != 0)
        return 0;
    RasterPlanes planes;
    initRasterPlanes(&planes);
    const unsigned pages = registry.sessionPageCount();
    unsigned read = 0;
    while (read < pages && registry.readPage(&planes, read) == 0)
        ++read;
    benchmark::DoNotOptimize(planes.planes[0]);
    freeRasterPlanes(&planes);
    return int(read);
}

int pageCount(const std::string &path)
{
    DTaggedCodecRegistry registry;
    return registry.startReading(path.c_str()) == 0 ? int(registry.sessionPageCount()) : 0;
}

} // namespace

void registerVideoCases()
{
    addCase("video/1080p/ours", [](benchmark::State &state) {
        const std::string &path = clipFile();
        const int pages = pageCount(path);
        for (auto _ : state) {
            const int read = readPagesInOrder(path);
            if (pages <= 0 || read != pages) {
                state.SkipWithError("the clip does not read");
                return;
            }
            setCheck("video/1080p/ours", std::to_string(read) + " pages of " + std::to_string(kFrames) +
                                             " frames, as many on both sides");
        }
    })->MinTime(0.5);
    addCase("video/1080p/ours-stack", [](benchmark::State &state) {
        const std::string &path = clipFile();
        for (auto _ : state) {
            DImageStack stack;
            if (!stack.fromFile(path) || stack.count() <= 0) {
                state.SkipWithError("the clip does not read");
                return;
            }
            benchmark::DoNotOptimize(stack.count());
        }
    })->MinTime(0.5);
    addCase("video/1080p/ffmpeg", [](benchmark::State &state) {
        const std::string &path = clipFile();
        // As many frames as our side has pages, like `-frames:v`.
        const int pages = pageCount(path);
        for (auto _ : state)
            benchmark::DoNotOptimize(ffmpegRawvideo(path, pages));
    })->MinTime(0.5);
    addComparison({"Every page of a 1080p H.264 clip, in order into one page, vs FFmpeg -threads 1 to rawvideo RGB24",
                   "video/1080p/ours", "video/1080p/ffmpeg", Goal::AtMost, 1.10});
    addComparison({"The same clip loaded as a stack (every page kept) vs FFmpeg -threads 1 to rawvideo RGB24",
                   "video/1080p/ours-stack", "video/1080p/ffmpeg"});
}

} // namespace bench
