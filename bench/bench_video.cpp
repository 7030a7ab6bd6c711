// Reading every frame of a 1080p H.264 clip as pages of a stack against
// FFmpeg's own libraries doing what `ffmpeg -threads 1 -i clip -f rawvideo
// -pix_fmt rgb24 /dev/null` does: demux, decode on one thread, convert to
// RGB24 and throw the frames away.
#include "bench_cases.h"
#include "benchsupport.h"

#include "dimagestack.h"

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

// FFmpeg's libraries alone, single-threaded; the number of frames decoded.
int ffmpegRawvideo(const std::string &path)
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
        while (avcodec_receive_frame(ctx, frame) == 0) {
            sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                       frame->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, rgb->data, rgb->linesize);
            benchmark::DoNotOptimize(rgb->data[0][0]);
            ++frames;
        }
    };
    while (av_read_frame(input, packet) >= 0) {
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

} // namespace

void registerVideoCases()
{
    addCase("video/1080p/ours", [](benchmark::State &state) {
        const std::string &path = clipFile();
        for (auto _ : state) {
            DImageStack stack;
            if (!stack.fromFile(path) || stack.count() <= 0) {
                state.SkipWithError("the clip does not read");
                return;
            }
            setCheck("video/1080p/ours", std::to_string(stack.count()) + " pages of " + std::to_string(kFrames) +
                                             " frames (the last are hidden by the codec tag)");
            benchmark::DoNotOptimize(stack.count());
        }
    })->MinTime(0.5);
    addCase("video/1080p/ffmpeg", [](benchmark::State &state) {
        const std::string &path = clipFile();
        for (auto _ : state)
            benchmark::DoNotOptimize(ffmpegRawvideo(path));
    })->MinTime(0.5);
    addComparison({"Every frame of a 1080p H.264 clip (50 frames) vs FFmpeg -threads 1 to rawvideo RGB24",
                   "video/1080p/ours", "video/1080p/ffmpeg", Goal::AtMost, 1.10});
}

} // namespace bench
