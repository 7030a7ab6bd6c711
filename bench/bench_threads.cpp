// All processors against one: the compressed stack loads, one large
// compressed page and the pyramid with the library's pool at the processor
// count against the same with one worker, the Deflate stack against
// tifffile reading with all its workers, RGB reduction against vips_resize
// with libvips at as many threads, and a stack load in a CPU set of two
// processors with the pool sized by the set against one sized by the
// machine. Timed in wall-clock time; on a machine shared with other work
// the gain shows what the processors left to us gave.
#include "bench_cases.h"
#include "benchsupport.h"
#include "peers.h"

#include "dimage.h"
#include "dimagepyramid.h"
#include "dimagestack.h"
#include "dthreadpool.h"

#include <sched.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace bench {

namespace {

// The processors the pool uses: the process's CPU set.
unsigned processors()
{
    return DThreadPool::processorCount();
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
    const double target = speedUpTarget(0.7, processors());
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
        Comparison row{"stack load " + std::string(variant.name) + ", all cores vs one", base + "/all-cores",
                       base + "/one-core", Goal::AtMost, target};
        row.hangs = HangsOnCores | HangsOnLoad;
        addComparison(row);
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
    Comparison row{"stack load deflate, all cores vs tifffile with all its workers", base + "/ours-all-cores",
                   base + "/tifffile-all-workers", Goal::AtMost, 0.5};
    row.hangs = HangsOnCores | HangsOnLoad;
    addComparison(row);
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
            // Made before the timing: the first case to ask builds the source.
            const DImage &source = rgbSource();
            withWorkers(0, state, [&] {
                const DImage out = source.resample(1024, 1024, kernel.ours, false);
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
        Comparison row{std::string("rgb8 4096² → 1024² ") + kernel.name + ", all cores both",
                       base + "/ours-all-cores", base + "/vips-all-cores", Goal::AtMost, 0.8};
        row.hangs = HangsOnCores | HangsOnLoad;
        addComparison(row);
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
    Comparison row{"pyramid 8192² grey8, all cores vs one", base + "/all-cores", base + "/one-core"};
    row.hangs = HangsOnCores | HangsOnLoad;
    addComparison(row);
}

// ---- one large compressed page -----------------------------------------

constexpr unsigned kPageSide = 16384;

// A 16384² 8-bit grey page (256 MiB of samples), Deflate with the
// horizontal predictor, in 256 x 256 tiles or strips of 16 rows.
std::string largePageFile(bool tiled)
{
    static std::map<bool, std::string> written;
    std::string &path = written[tiled];
    if (!path.empty())
        return path;
    path = (tempFolder() / (tiled ? "page-16k-tiles.tif" : "page-16k-strips.tif")).string();
    const auto pixels = makePlane<uint8_t>(kPageSide, kPageSide, 61);
    TIFF *tiff = TIFFOpen(path.c_str(), "w8");
    if (!tiff)
        throw std::runtime_error("cannot write " + path);
    setGreyPageFields(tiff, kPageSide, kPageSide, 8, COMPRESSION_ADOBE_DEFLATE);
    bool ok = true;
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 256);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 256);
        std::vector<uint8_t> tile(256 * 256);
        for (unsigned y = 0; y < kPageSide && ok; y += 256)
            for (unsigned x = 0; x < kPageSide && ok; x += 256) {
                for (unsigned r = 0; r < 256; ++r)
                    std::memcpy(&tile[r * 256], &pixels[size_t(y + r) * kPageSide + x], 256);
                ok = TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0), tile.data(), 256 * 256) >= 0;
            }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
        for (unsigned s = 0; s < kPageSide / 16 && ok; ++s)
            ok = TIFFWriteEncodedStrip(tiff, s, const_cast<uint8_t *>(&pixels[size_t(s) * 16 * kPageSide]),
                                       tmsize_t(16) * kPageSide) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tiff);
    TIFFClose(tiff);
    if (!ok)
        throw std::runtime_error("cannot write " + path);
    return path;
}

// A digest of the page read, so that every worker count is seen to give
// the same samples.
uint64_t pageDigest(const DImage &page)
{
    const auto *p = static_cast<const uint8_t *>(page.channelPlane(0));
    uint64_t h = 1469598103934665603ull;
    for (uint64_t i = 0; p && i < page.bytesPerPlane(); i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, p + i, std::min<uint64_t>(8, page.bytesPerPlane() - i));
        h = (h ^ word) * 1099511628211ull;
    }
    return h;
}

// Seconds the process's threads have spent runnable but waiting for a
// processor (the kernel's schedstat), summed over the threads alive now:
// what the machine's other work took from a wall-clock row.
double runQueueSeconds()
{
    double total = 0;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        uint64_t running = 0, waiting = 0;
        if (in >> running >> waiting)
            total += 1e-9 * double(waiting);
    }
    return total;
}

} // namespace

void registerPageCases()
{
    for (bool tiled : {true, false}) {
        const std::string base = std::string("threads/page-16k-deflate-") + (tiled ? "tiles" : "strips");
        struct Seen {
            uint64_t digest = 0;
            double cpu = 0, waited = 0;
        };
        static std::map<std::string, Seen> seen;
        for (unsigned workers : {1u, 0u}) {
            const std::string name = base + (workers ? "/one-core" : "/all-cores");
            addWallCase(name, [=](benchmark::State &state) {
                const std::string path = largePageFile(tiled);
                Seen s;
                int reads = 0;
                DThreadPool::shared().setWorkerCount(workers);
                const double cpu = processCpuSeconds(), waited = runQueueSeconds();
                for (auto _ : state) {
                    DImage page;
                    if (!page.fromFile(path) || page.width() != kPageSide)
                        throw std::runtime_error("cannot read " + path);
                    state.PauseTiming();
                    s.digest = pageDigest(page);
                    ++reads;
                    state.ResumeTiming();
                }
                s.cpu = (processCpuSeconds() - cpu) / std::max(reads, 1);
                s.waited = (runQueueSeconds() - waited) / std::max(reads, 1);
                DThreadPool::shared().setWorkerCount(1);
                seen[name] = s;
                const auto one = seen.find(base + "/one-core"), all = seen.find(base + "/all-cores");
                if (one == seen.end() || all == seen.end())
                    return;
                char text[256];
                std::snprintf(text, sizeof text,
                              "%s; a read: %.0f ms of CPU on all cores (%.0f on one), threads waiting for a "
                              "processor %.0f ms (%.0f on one)",
                              one->second.digest == all->second.digest ? "all cores give the one core's samples"
                                                                       : "samples DIFFER between worker counts",
                              all->second.cpu * 1e3, one->second.cpu * 1e3, all->second.waited * 1e3,
                              one->second.waited * 1e3);
                setCheck(base + "/all-cores", text);
            });
        }
        // As the stack loads: a speed-up of 0.7 x the processors (<= 0.18 on 8).
        Comparison row{std::string("one 16384² 8-bit Deflate page in ") + (tiled ? "256² tiles" : "strips of 16 rows") +
                           ", all cores vs one",
                       base + "/all-cores", base + "/one-core", Goal::AtMost, speedUpTarget(0.7, processors())};
        row.hangs = HangsOnCores | HangsOnLoad;
        addComparison(row);
    }
}

namespace {

// ---- a CPU set of two processors ------------------------------------------

// The first two processors of the calling thread's CPU set, which the pool's
// new workers inherit while it stays set; restored by the destructor.
class TwoProcessors {
public:
    TwoProcessors()
    {
        if (sched_getaffinity(0, sizeof m_saved, &m_saved) != 0 || CPU_COUNT(&m_saved) < 2)
            throw std::runtime_error("the CPU set has fewer than two processors");
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
            if (CPU_ISSET(cpu, &m_saved)) {
                CPU_SET(cpu, &two);
                ++n;
            }
        if (sched_setaffinity(0, sizeof two, &two) != 0)
            throw std::runtime_error("cannot set the CPU set");
    }
    ~TwoProcessors() { sched_setaffinity(0, sizeof m_saved, &m_saved); }
    TwoProcessors(const TwoProcessors &) = delete;
    TwoProcessors &operator=(const TwoProcessors &) = delete;

private:
    cpu_set_t m_saved;
};

// The LZW stack loaded as under `taskset -c` with two processors: the pool
// sized by the CPU set (two workers) against a worker for every processor
// of the machine, as it was sized before. CPU time of the process: on a
// shared machine more threads win a larger share of the two processors'
// wall-clock time from other programs, which hides what they cost.
void registerCpuSetCases()
{
    const StackVariant *lzw = nullptr;
    for (const StackVariant &variant : stackVariants())
        if (!variant.tiled && !variant.ome && variant.compression == COMPRESSION_LZW)
            lzw = &variant;
    if (!lzw)
        return;
    const std::string base = "cpu-set-of-two/stack-lzw";
    for (bool bySet : {true, false}) {
        const std::string name = base + (bySet ? "/pool-by-cpu-set" : "/pool-by-machine");
        addCase(name, [=](benchmark::State &state) {
            const std::string path = stackFile(*lzw);
            const TwoProcessors two;
            const unsigned workers = bySet ? 0u : std::max(2u, std::thread::hardware_concurrency());
            withWorkers(workers, state, [&] {
                DImageStack stack;
                if (!stack.fromFile(path) || stack.count() != int(kStackPages))
                    throw std::runtime_error("cannot load " + path);
                benchmark::DoNotOptimize(stack.count());
            });
            setCheck(name, std::to_string(bySet ? DThreadPool::processorCount() : workers) + " workers");
        });
    }
    Comparison row{"stack load lzw in a CPU set of two processors, pool sized by the set vs a worker per processor "
                   "of the machine",
                   base + "/pool-by-cpu-set", base + "/pool-by-machine", Goal::AtMost, 1.0};
    row.hangs = HangsOnCores;
    addComparison(row);
}

} // namespace

void registerThreadCases()
{
    addNote("threads/ rows: medians of wall-clock time, not CPU time; the machine's other work shows in them.");
    registerStackThreads();
    registerTifffileThreads();
    registerResampleThreads();
    registerPyramidThreads();
    registerCpuSetCases();
}

} // namespace bench
