// All processors against one: the compressed stack loads and the pyramid
// with the library's pool at the processor count against the same with one
// worker, the Deflate stack against tifffile reading with all its workers,
// and RGB reduction against vips_resize with libvips at as many threads. Timed in wall-clock time; on a machine shared with other work the
// gain shows what the processors left to us gave.
#include "bench_cases.h"
#include "benchsupport.h"
#include "peers.h"

#include "dimage.h"
#include "dimagepyramid.h"
#include "dimagestack.h"
#include "dthreadpool.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace bench {

namespace {

unsigned processors()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs the case's body with the pool at `workers` (0: every processor) and
// leaves it at one worker, as the other cases expect.
void withWorkers(unsigned workers, benchmark::State &state, const std::function<void()> &body)
{
    DThreadPool::shared().setWorkerCount(workers);
    for (auto _ : state)
        body();
    DThreadPool::shared().setWorkerCount(1);
}

const DImage &rgbSource()
{
    static const DImage image = makeImage(4096, 4096, 3, 8, 71);
    return image;
}

void registerStackThreads()
{
    const double target = 1.0 / (0.7 * processors());
    for (const StackVariant &variant : stackVariants()) {
        if (variant.tiled || variant.compression == 1)
            continue;
        const std::string base = std::string("threads/stack-") + variant.name;
        for (unsigned workers : {1u, 0u}) {
            addWallCase(base + (workers ? "/one-core" : "/all-cores"), [=](benchmark::State &state) {
                const std::string path = stackFile(variant);
                withWorkers(workers, state, [&] {
                    DImageStack stack;
                    if (!stack.fromFile(path) || stack.count() != int(kStackPages))
                        throw std::runtime_error("cannot load " + path);
                    benchmark::DoNotOptimize(stack.count());
                });
            });
        }
        addComparison({"stack load " + std::string(variant.name) + ", all cores vs one", base + "/all-cores",
                       base + "/one-core", Goal::AtMost, target});
    }
}

// tifffile times its own read of the file (after one read that loads its
// modules and warms the file cache) and prints the seconds and the sum of
// every sample, so that neither Python's start nor the check is timed.
constexpr const char *kTifffileRead = R"(
import sys, time, tifffile
path, workers = sys.argv[1], int(sys.argv[2])
tifffile.imread(path, maxworkers=workers)
start = time.perf_counter()
pages = tifffile.imread(path, maxworkers=workers)
seconds = time.perf_counter() - start
print(seconds, pages.shape[0], int(pages.sum(dtype='uint64')))
)";

struct TifffileRead {
    double seconds = 0;
    int pages = 0;
    uint64_t sum = 0;
};

TifffileRead tifffileRead(const std::string &path, unsigned workers)
{
    const std::string command = "/usr/bin/python3 -c \"" + std::string(kTifffileRead) + "\" '" + path + "' " +
                                std::to_string(workers);
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("cannot start python3");
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    TifffileRead r;
    std::istringstream(out) >> r.seconds >> r.pages >> r.sum;
    if (r.pages <= 0)
        throw std::runtime_error("python3-tifffile did not read " + path);
    return r;
}

uint64_t sampleSum(const DImageStack &stack)
{
    uint64_t sum = 0;
    for (int p = 0; p < stack.count(); ++p) {
        const DImage &page = stack.imageAt(p);
        const auto *samples = static_cast<const uint16_t *>(page.channelPlane(0));
        for (uint64_t i = 0; i < page.pixelCount(); ++i)
            sum += samples[i];
    }
    return sum;
}

void registerTifffileThreads()
{
    const StackVariant *deflate = nullptr;
    for (const StackVariant &variant : stackVariants())
        if (!variant.tiled && !variant.ome && variant.compression == 8)
            deflate = &variant;
    if (!deflate)
        return;
    const std::string base = "threads/stack-deflate-vs-tifffile";
    addWallCase(base + "/ours-all-cores", [=](benchmark::State &state) {
        const std::string path = stackFile(*deflate);
        withWorkers(0, state, [&] {
            DImageStack stack;
            if (!stack.fromFile(path) || stack.count() != int(kStackPages))
                throw std::runtime_error("cannot load " + path);
            benchmark::DoNotOptimize(stack.count());
        });
    });
    addManualWallCase(base + "/tifffile-all-workers", [=](benchmark::State &state) {
        const std::string path = stackFile(*deflate);
        for (auto _ : state) {
            const TifffileRead r = tifffileRead(path, processors());
            state.SetIterationTime(r.seconds);
            state.PauseTiming();
            DThreadPool::shared().setWorkerCount(0);
            DImageStack stack;
            const bool same = stack.fromFile(path) && r.pages == stack.count() && r.sum == sampleSum(stack);
            DThreadPool::shared().setWorkerCount(1);
            setCheck(base + "/tifffile-all-workers",
                     same ? "pages equal tifffile's (sample sums)" : "pages DIFFER from tifffile's");
            state.ResumeTiming();
        }
    });
    addComparison({"stack load deflate, all cores vs tifffile with all its workers", base + "/ours-all-cores",
                   base + "/tifffile-all-workers", Goal::AtMost, 0.5});
}

void registerResampleThreads()
{
    struct Kernel {
        const char *name;
        DResizeMethod ours;
        VipsKernel vips;
    };
    for (const Kernel &kernel : {Kernel{"bicubic", DResizeMethod::Bicubic, VIPS_KERNEL_CUBIC},
                                 Kernel{"bilinear", DResizeMethod::Bilinear, VIPS_KERNEL_LINEAR}}) {
        const std::string base = std::string("threads/resample-rgb8-4096-1024-") + kernel.name;
        addWallCase(base + "/ours-all-cores", [=](benchmark::State &state) {
            withWorkers(0, state, [&] {
                const DImage out = rgbSource().resample(1024, 1024, kernel.ours, false);
                benchmark::DoNotOptimize(out.channelPlane(0));
            });
        });
        addWallCase(base + "/vips-all-cores", [=](benchmark::State &state) {
            const std::vector<uint8_t> packed = interleaved(rgbSource());
            vips_concurrency_set(int(processors()));
            for (auto _ : state) {
                VipsHandle in = vipsOverMemory(packed.data(), 4096, 4096, 3, VIPS_FORMAT_UCHAR);
                VipsHandle out;
                vipsCheck(vips_resize(in.get(), out.out(), 0.25, "kernel", kernel.vips, "gap", 0.0, nullptr),
                          "vips_resize");
                benchmark::DoNotOptimize(vipsPixels(out.get()).data());
            }
            vips_concurrency_set(1);
        });
        addComparison({std::string("rgb8 4096² → 1024² ") + kernel.name + ", all cores both",
                       base + "/ours-all-cores", base + "/vips-all-cores", Goal::AtMost, 0.8});
    }
}

void registerPyramidThreads()
{
    const std::string base = "threads/pyramid-8192-grey8";
    for (unsigned workers : {1u, 0u}) {
        addWallCase(base + (workers ? "/one-core" : "/all-cores"), [=](benchmark::State &state) {
            static const DImage image = makeImage(8192, 8192, 1, 8, 33);
            withWorkers(workers, state, [&] {
                DImagePyramid pyramid;
                pyramid.createFrom(image);
                benchmark::DoNotOptimize(pyramid.count());
            });
        });
    }
    addComparison({"pyramid 8192² grey8, all cores vs one", base + "/all-cores", base + "/one-core"});
}

} // namespace

void registerThreadCases()
{
    addNote("threads/ rows: medians of wall-clock time, not CPU time; the machine's other work shows in them.");
    registerStackThreads();
    registerTifffileThreads();
    registerResampleThreads();
    registerPyramidThreads();
}

} // namespace bench
