// Resampling: our bilinear and bicubic resampling of whole images against
// libvips' vips_resize with gap 0 (the strict filter, without the box
// pre-shrink the default gap adds) and ImageMagick's resize with the
// Triangle and Catrom (Catmull-Rom) filters.
#include "bench_cases.h"
#include "benchsupport.h"
#include "peers.h"

#include "dimage.h"
#include "dthreadpool.h"

#include <Magick++.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

// The pixel layout of one source image: the channel count and the bits per sample, where a depth
// of 8 picks the 8-bit formats below and any other depth picks the 16-bit ones.
struct Shape {
    const char *name;
    unsigned channels;
    unsigned depth;
};

// Every shape is crossed with every direction and method in registerResampleCases, giving 2 x 2 x
// 3 = 12 groups of three timed cases.
constexpr Shape kShapes[] = {{"grey8", 1, 8}, {"rgb8", 3, 8}, {"grey16", 1, 16}};

struct Direction {
    const char *name;
    unsigned from, to;
};

// One direction reduces by four and the other enlarges by four; the scale handed to vips_resize is
// to / from, so 1024 / 4096 = 0.25 and 2048 / 512 = 4.0.
constexpr Direction kDirections[] = {{"4096-to-1024", 4096, 1024}, {"512-to-2048", 512, 2048}};

// One kernel as each side names it: our resample method, the libvips kernel, the ImageMagick
// filter, and the filter's name for messages.
struct Method {
    const char *name;
    DResizeMethod ours;
    VipsKernel vips;
    MagickCore::FilterTypes magick;
    const char *magickName;
    // Our bicubic is a B-spline, the peers' a Catmull-Rom; both agree with
    // ours on smooth data far above this, and a wrong answer falls far
    // below it.
    double minimumPsnr;
};

// Bilinear pairs with VIPS_KERNEL_LINEAR and Triangle, and bicubic with VIPS_KERNEL_CUBIC and
// Catrom; both need 30 dB against libvips before our case is timed.
const Method kMethods[] = {
    {"bilinear", DResizeMethod::Bilinear, VIPS_KERNEL_LINEAR, MagickCore::TriangleFilter, "Triangle", 30},
    {"bicubic", DResizeMethod::Bicubic, VIPS_KERNEL_CUBIC, MagickCore::CatromFilter, "Catrom", 30},
};

// One source image per size and shape, with its interleaved copy for the
// peers.
struct Source {
    DImage image;
    // The same pixels in the peers' interleaved layout; for 16-bit shapes each sample takes two
    // bytes, which comparePackedPsnr reads back as uint16_t.
    std::vector<uint8_t> packed;
};

const Source &source(unsigned side, const Shape &shape)
{
    // Sources are built on first use and kept for the rest of the process, keyed by side and shape
    // name, for example "4096grey8"; the fixed seed 7 gives every case built on the same key the
    // same pixels.
    static std::map<std::string, std::unique_ptr<Source>> sources;
    const std::string key = std::to_string(side) + shape.name;
    auto &slot = sources[key];
    if (!slot) {
        slot = std::make_unique<Source>();
        slot->image = makeImage(side, side, shape.channels, shape.depth, 7);
        slot->packed = interleaved(slot->image);
    }
    return *slot;
}

VipsBandFormat vipsFormat(const Shape &shape)
{
    return shape.depth == 8 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT;
}

const char *magickMap(const Shape &shape)
{
    // "I" is ImageMagick's map for a single intensity channel, used for both grey shapes.
    return shape.channels == 3 ? "RGB" : "I";
}

MagickCore::StorageType magickStorage(const Shape &shape)
{
    return shape.depth == 8 ? MagickCore::CharPixel : MagickCore::ShortPixel;
}

VipsHandle vipsResize(const Source &src, const Shape &shape, const Direction &dir, const Method &method)
{
    // The source is the packed copy, so libvips sees the channels interleaved; gap 0.0 keeps the
    // strict filter, as in the timed vips case.
    VipsHandle in = vipsOverMemory(src.packed.data(), int(dir.from), int(dir.from), int(shape.channels),
                                   vipsFormat(shape));
    VipsHandle out;
    vipsCheck(vips_resize(in.get(), out.out(), double(dir.to) / dir.from, "kernel", method.vips, "gap", 0.0,
                          nullptr),
              "vips_resize");
    return out;
}

MagickCore::Image *magickResize(const Magick::Image &in, const Direction &dir, const Method &method)
{
    // The exception info is destroyed before the null check, so a failure loses ImageMagick's own
    // message and only this generic error is thrown.
    MagickCore::ExceptionInfo *exception = MagickCore::AcquireExceptionInfo();
    // The blur factor 1.0 leaves the filter's support as it is; the caller owns the returned image
    // and must destroy it or hand it to a Magick::Image.
    MagickCore::Image *out = MagickCore::ResizeImage(in.constImage(), dir.to, dir.to, method.magick, 1.0, exception);
    MagickCore::DestroyExceptionInfo(exception);
    if (!out)
        throw std::runtime_error("ImageMagick's ResizeImage failed");
    return out;
}

// Our result interleaved, for comparing with the peers'.
std::vector<uint8_t> oursPacked(const Source &src, const Direction &dir, const Method &method)
{
    // Interleaved after resampling so the bytes line up with vipsPixels and with Magick's write
    // into a packed buffer.
    return interleaved(src.image.resample(int(dir.to), int(dir.to), method.ours));
}

double comparePackedPsnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, const Shape &shape)
{
    // A size mismatch scores 0 dB, so a result of the wrong size falls below any minimumPsnr and
    // skips our case.
    if (a.size() != b.size())
        return 0;
    if (shape.depth == 8)
        return psnr(a.data(), b.data(), a.size());
    // For 16-bit shapes the comparison runs over samples, half the byte count.
    return psnr(reinterpret_cast<const uint16_t *>(a.data()), reinterpret_cast<const uint16_t *>(b.data()),
                a.size() / 2);
}

std::string psnrText(const char *against, double db)
{
    // A score of 1000 dB or more is printed as identical; others round to the nearest dB, so 34.6
    // prints "35 dB".
    return std::string("PSNR vs ") + against + " " + (db >= 1000 ? std::string("identical") : std::to_string(int(db + 0.5)) + " dB");
}

// ---- the first call in a fresh process ----------------------------------

struct FreshRun {
    // CPU seconds of the child's first and second reductions, both read from the one line it
    // prints.
    double first = 0, second = 0;
};

// This program started again as `--fresh-resample=WHO,KERNEL,THREADS`: the
// rgb8 4096² source made first (not timed), then the reduction to 1024²
// twice, each timed in CPU time of the whole process, as a user's command
// would run it once and a program that keeps running would run it again.
FreshRun freshRun(const std::string &who, const std::string &kernel, unsigned threads)
{
    std::string text;
    // Starts this same program through /proc/self/exe, for example with
    // "--fresh-resample=ours,bicubic,0", and collects the child's stdout into text.
    childCpuSeconds({"/proc/self/exe", "--fresh-resample=" + who + "," + kernel + "," + std::to_string(threads)},
                    &text);
    FreshRun r;
    std::istringstream(text) >> r.first >> r.second;
    // A missing or unparsed number leaves a zero here, so a child that failed or printed nothing
    // throws instead of recording a time.
    if (r.first <= 0 || r.second <= 0)
        throw std::runtime_error("the fresh process gave no times: " + text);
    return r;
}

// The source image for the whole-process rows: an uncompressed RGB TIFF in
// strips, which both sides read with libtiff (neither pays for the other's
// decoder).
std::string rgbSourceFile()
{
    // The lambda runs once per process, so the 4096² RGB TIFF is written by the first case that
    // asks and reused by the rest.
    static const std::string path = [] {
        const std::string file = (tempFolder() / "resample-rgb8-4096.tif").string();
        if (!makeImage(4096, 4096, 3, 8, 7).toFile(file, "TIFF", "compression none"))
            throw std::runtime_error("cannot write " + file);
        return file;
    }();
    return path;
}

void registerFreshCases()
{
    for (const Method &method : kMethods) {
        // A thread count of 1 pins each side to one thread; 0 stands for all cores, which the
        // child passes to our pool as is and turns into the processor count for libvips.
        for (unsigned threads : {1u, 0u}) {
            const std::string base = std::string("resample-fresh/4096-to-1024/") + method.name + "/rgb8/" +
                                     (threads ? "one-thread" : "all-cores");
            for (const char *who : {"ours", "vips"}) {
                const std::string name = base + "/" + who;
                // Each iteration starts a fresh child; its first time becomes the iteration time
                // and its second is recorded apart under the "-again" name.
                addManualWallCase(name, [=](benchmark::State &state) {
                    for (auto _ : state) {
                        const FreshRun r = freshRun(who, method.name, threads);
                        state.SetIterationTime(r.first);
                        addSeconds(name + "-again", r.second, name);
                    }
                });
            }
            // The first call faults in its memory, which the second finds
            // faulted: the row beside judges our code without the faults.
            const std::string title = std::string("resample 4096-to-1024 ") + method.name + " rgb8, ";
            const std::string cores = threads ? "one thread each" : "all cores both";
            // On all cores the first and second rows must also reach 0.8 of the vips time, against
            // 1.0 on one thread.
            const unsigned hangs = threads ? HangsOnNothing : HangsOnCores;
            Comparison first{title + "first call in a fresh process, " + cores, base + "/ours", base + "/vips",
                             Goal::AtMost, threads ? 1.0 : 0.8};
            first.hangs = hangs | HangsOnPageFaults;
            addComparison(first);
            Comparison second{title + "second call in the same process, " + cores, base + "/ours-again",
                              base + "/vips-again", Goal::AtMost, threads ? 1.0 : 0.8};
            second.hangs = hangs;
            addComparison(second);
        }
        // The whole command: read a TIFF, reduce, write a TIFF; both sides
        // write it uncompressed.
        const std::string base = std::string("resample-command/4096-to-1024/") + method.name + "/rgb8";
        // Times the whole tool as a child process, its start and TIFF reading and writing
        // included, asking for a 1024 x 1024 output with no compression.
        addManualWallCase(base + "/morvo_resize", [=](benchmark::State &state) {
            const std::string in = rgbSourceFile(), out = (tempFolder() / "resized-ours.tif").string();
            for (auto _ : state)
                state.SetIterationTime(
                    childCpuSeconds({toolPath("morvo_resize"), in, out, "1024", "1024", method.name, "none"}));
        });
        addManualWallCase(base + "/vips-resize", [=](benchmark::State &state) {
            const std::string in = rgbSourceFile(), out = (tempFolder() / "resized-vips.tif").string();
            // The vips command takes a scale, 0.25, rather than a size, and the kernel by name;
            // gap 0 again matches the in-process cases.
            const char *kernel = method.vips == VIPS_KERNEL_CUBIC ? "cubic" : "linear";
            for (auto _ : state)
                state.SetIterationTime(
                    childCpuSeconds({"vips", "resize", in, out, "0.25", "--kernel", kernel, "--gap", "0"}));
        });
        Comparison command{std::string("resample 4096-to-1024 ") + method.name +
                               " rgb8 TIFF to TIFF, whole command (morvo_resize against vips resize)",
                           base + "/morvo_resize", base + "/vips-resize", Goal::AtMost, 1.0};
        command.hangs = HangsOnProcessStart | HangsOnPageFaults;
        addComparison(command);
    }
}

} // namespace

// Parses "WHO,KERNEL,THREADS", returns 2 for an unknown side or kernel and 1 when libvips cannot
// start, and otherwise prints the two CPU times and returns 0; a non-numeric thread count makes
// stoul throw.
int freshResampleChild(const std::string &spec)
{
    std::string who, kernel, threadText;
    std::istringstream in(spec);
    std::getline(in, who, ',');
    std::getline(in, kernel, ',');
    std::getline(in, threadText, ',');
    const unsigned threads = unsigned(std::stoul(threadText));
    const Method *method = nullptr;
    for (const Method &m : kMethods)
        if (kernel == m.name)
            method = &m;
    if (!method || (who != "ours" && who != "vips"))
        return 2;
    // Made before either timing, so building the source is never counted.
    const DImage source = makeImage(4096, 4096, 3, 8, 7);
    double times[2];
    if (who == "ours") {
        DThreadPool::shared().setWorkerCount(threads);
        for (double &t : times) {
            const double start = processCpuSeconds();
            {
                const DImage result = source.resample(1024, 1024, method->ours);
                benchmark::DoNotOptimize(result.channelPlane(0));
            }
            t = processCpuSeconds() - start;
        }
    } else {
        if (VIPS_INIT("morvo_bench") != 0)
            return 1;
        vips_concurrency_set(threads ? int(threads) : int(DThreadPool::processorCount()));
        // With the operation cache off, the second vips_resize is computed again rather than
        // returned from the first call's cache.
        vips_cache_set_max(0);
        const std::vector<uint8_t> packed = interleaved(source);
        for (double &t : times) {
            const double start = processCpuSeconds();
            {
                VipsHandle image = vipsOverMemory(packed.data(), 4096, 4096, 3, VIPS_FORMAT_UCHAR);
                VipsHandle out;
                vipsCheck(vips_resize(image.get(), out.out(), 0.25, "kernel", method->vips, "gap", 0.0, nullptr),
                          "vips_resize");
                size_t size = 0;
                // Writing to memory makes libvips compute its lazy pipeline; the block is freed
                // with g_free inside the timed span.
                void *memory = vips_image_write_to_memory(out.get(), &size);
                benchmark::DoNotOptimize(memory);
                g_free(memory);
            }
            t = processCpuSeconds() - start;
        }
    }
    std::printf("%.6f %.6f\n", times[0], times[1]);
    return 0;
}

void registerResampleCases()
{
    registerFreshCases();
    for (const Direction &dir : kDirections) {
        for (const Method &method : kMethods) {
            for (const Shape &shape : kShapes) {
                // For example "resample/4096-to-1024/bicubic/grey16", with "/ours", "/vips" and
                // "/magick" added for the three cases.
                const std::string base = std::string("resample/") + dir.name + "/" + method.name + "/" + shape.name;
                const std::string ours = base + "/ours", vips = base + "/vips", magick = base + "/magick";

                addCase(ours, [=](benchmark::State &state) {
                    const Source &src = source(dir.from, shape);
                    // A fast wrong answer must not pass: compare with libvips.
                    const auto mine = oursPacked(src, dir, method);
                    const auto theirs = vipsPixels(vipsResize(src, shape, dir, method).get());
                    const double db = comparePackedPsnr(mine, theirs, shape);
                    setCheck(ours, psnrText("vips", db));
                    // A score below the method's floor skips the case with the measured PSNR in
                    // its message, so no time is reported for a wrong result.
                    if (db < method.minimumPsnr) {
                        state.SkipWithError(("result differs from libvips: " + psnrText("vips", db)).c_str());
                        return;
                    }
                    for (auto _ : state) {
                        DImage result = src.image.resample(int(dir.to), int(dir.to), method.ours);
                        benchmark::DoNotOptimize(result.channelPlane(0));
                    }
                });

                addCase(vips, [=](benchmark::State &state) {
                    const Source &src = source(dir.from, shape);
                    VipsHandle in = vipsOverMemory(src.packed.data(), int(dir.from), int(dir.from),
                                                   int(shape.channels), vipsFormat(shape));
                    for (auto _ : state) {
                        VipsHandle out;
                        vipsCheck(vips_resize(in.get(), out.out(), double(dir.to) / dir.from, "kernel",
                                              method.vips, "gap", 0.0, nullptr),
                                  "vips_resize");
                        size_t size = 0;
                        void *memory = vips_image_write_to_memory(out.get(), &size);
                        if (!memory)
                            vipsCheck(-1, "vips_image_write_to_memory");
                        benchmark::DoNotOptimize(memory);
                        g_free(memory);
                    }
                });

                addCase(magick, [=](benchmark::State &state) {
                    const Source &src = source(dir.from, shape);
                    // Built once from the packed pixels; each iteration then resizes this same
                    // image.
                    Magick::Image in(dir.from, dir.from, magickMap(shape), magickStorage(shape), src.packed.data());
                    {
                        Magick::Image out(magickResize(in, dir, method));
                        // The output's byte count: 1024 x 1024 x 3 x 8 / 8 = 3 MiB for rgb8
                        // reduced to 1024².
                        std::vector<uint8_t> theirs(size_t(dir.to) * dir.to * shape.channels * shape.depth / 8);
                        out.write(0, 0, dir.to, dir.to, magickMap(shape), magickStorage(shape), theirs.data());
                        // The score against ImageMagick is only reported; unlike our case, a low
                        // score here never skips the timing.
                        setCheck(magick, psnrText("magick", comparePackedPsnr(oursPacked(src, dir, method), theirs,
                                                                              shape)));
                    }
                    for (auto _ : state) {
                        MagickCore::Image *out = magickResize(in, dir, method);
                        benchmark::DoNotOptimize(out);
                        MagickCore::DestroyImage(out);
                    }
                });

                const std::string title = std::string("resample ") + dir.name + " " + method.name + " " + shape.name;
                // Ours must take at most the vips time, and at most half the ImageMagick time in
                // the next row.
                addComparison({title, ours, vips, Goal::AtMost, 1.0});
                addComparison({title, ours, magick, Goal::AtMost, 0.5});
            }
        }
    }
}

} // namespace bench
