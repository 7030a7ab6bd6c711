#include "benchsupport.h"

#include "dimage.h"

#include <QApplication>
#include <QFile>

#include <tiffio.h>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <stdexcept>

namespace bench {

// ---- data ------------------------------------------------------------------

namespace {

// A counter-based hash (splitmix64): sample noise without state, so a
// plane is the same whatever order it is made in.
uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Roughly bell-shaped noise in [-1, 1]: the mean of two uniforms.
double noise(uint64_t index, unsigned seed)
{
    const uint64_t h = mix(index * 0x100000001B3ull + seed);
    const double a = double(h & 0xFFFFFFFFu) / 4294967296.0;
    const double b = double(h >> 32) / 4294967296.0;
    return a + b - 1.0;
}

double field(unsigned x, unsigned y, unsigned width, unsigned height, unsigned seed)
{
    const double u = (x + 0.5) / width, v = (y + 0.5) / height;
    const double phase = seed * 0.37;
    const double wave = std::sin(2 * std::numbers::pi * (1.3 * u + 0.2 * v) + phase) *
                        std::cos(2 * std::numbers::pi * (0.7 * v - 0.4 * u) + 0.5 * phase);
    return 0.5 + 0.3 * wave + 0.15 * (u - v); // within [0.05, 0.95]
}

template <typename T>
struct Scale;
template <>
struct Scale<uint8_t> {
    static constexpr double low = 10, span = 230, noise = 6;
};
template <>
struct Scale<uint16_t> {
    static constexpr double low = 2000, span = 56000, noise = 600;
};

} // namespace

template <typename T>
std::vector<T> makePlane(unsigned width, unsigned height, unsigned seed)
{
    std::vector<T> plane(size_t(width) * height);
    const double top = std::numeric_limits<T>::max();
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            double v = Scale<T>::low + Scale<T>::span * field(x, y, width, height, seed) +
                       Scale<T>::noise * noise(i, seed);
            plane[i] = static_cast<T>(std::clamp(std::round(v), 0.0, top));
        }
    }
    return plane;
}

template std::vector<uint8_t> makePlane<uint8_t>(unsigned, unsigned, unsigned);
template std::vector<uint16_t> makePlane<uint16_t>(unsigned, unsigned, unsigned);

DImage makeImage(unsigned width, unsigned height, unsigned channels, unsigned depth, unsigned seed)
{
    DImage image;
    if (image.create(width, height, channels, depth) != 0)
        throw std::runtime_error("no memory for a test image");
    for (unsigned c = 0; c < channels; ++c) {
        if (depth == 8) {
            const auto plane = makePlane<uint8_t>(width, height, seed + c);
            std::memcpy(image.channelPlane(c), plane.data(), plane.size());
        } else {
            const auto plane = makePlane<uint16_t>(width, height, seed + c);
            std::memcpy(image.channelPlane(c), plane.data(), plane.size() * 2);
        }
    }
    return image;
}

std::vector<uint8_t> interleaved(const DImage &image)
{
    const unsigned channels = image.samples();
    const size_t sampleBytes = image.depth() / 8;
    const size_t pixels = image.pixelCount();
    std::vector<uint8_t> out(pixels * channels * sampleBytes);
    for (unsigned c = 0; c < channels; ++c) {
        const auto *plane = static_cast<const uint8_t *>(image.channelPlane(c));
        for (size_t i = 0; i < pixels; ++i)
            std::memcpy(&out[(i * channels + c) * sampleBytes], plane + i * sampleBytes, sampleBytes);
    }
    return out;
}

// ---- TIFF stacks -----------------------------------------------------------

namespace {

struct TempFolder {
    std::filesystem::path path;
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "morvo_bench_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

void writeStack(const std::string &path, const StackVariant &variant)
{
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        throw std::runtime_error("cannot write " + path);
    const unsigned side = kStackSide;
    std::vector<uint16_t> tile(256 * 256);
    for (unsigned page = 0; page < kStackPages; ++page) {
        const auto pixels = makePlane<uint16_t>(side, side, 100 + page);
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        setGreyPageFields(tiff, side, side, 16, variant.compression);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, kStackPages);
        if (variant.ome && page == 0) {
            const std::string description =
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/"
                "2016-06\"><Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" DimensionOrder=\"XYCZT\" Type=\"uint16\" "
                "SizeX=\"" + std::to_string(side) + "\" SizeY=\"" + std::to_string(side) + "\" SizeC=\"1\" SizeZ=\"" +
                std::to_string(kStackPages) + "\" SizeT=\"1\" PhysicalSizeX=\"0.1\" PhysicalSizeY=\"0.1\">"
                "<Channel ID=\"Channel:0:0\" SamplesPerPixel=\"1\"/><TiffData IFD=\"0\" PlaneCount=\"" +
                std::to_string(kStackPages) + "\"/></Pixels></Image></OME>";
            TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
        }
        bool ok = true;
        if (variant.tiled) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 256);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, 256);
            for (unsigned y = 0; y < side && ok; y += 256)
                for (unsigned x = 0; x < side && ok; x += 256) {
                    for (unsigned r = 0; r < 256; ++r)
                        std::memcpy(&tile[r * 256], &pixels[size_t(y + r) * side + x], 512);
                    ok = TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0), tile.data(),
                                              tile.size() * 2) >= 0;
                }
        } else {
            const unsigned rows = 16;
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows);
            for (unsigned s = 0; s < side / rows && ok; ++s)
                ok = TIFFWriteEncodedStrip(tiff, s, const_cast<uint16_t *>(&pixels[size_t(s) * rows * side]),
                                           tmsize_t(rows) * side * 2) >= 0;
        }
        if (!ok || !TIFFWriteDirectory(tiff)) {
            TIFFClose(tiff);
            throw std::runtime_error("cannot write " + path);
        }
    }
    TIFFClose(tiff);
}

} // namespace

void setGreyPageFields(TIFF *tiff, unsigned width, unsigned height, unsigned bits, uint16_t compression)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    if (compression != COMPRESSION_NONE)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
}

const std::filesystem::path &tempFolder()
{
    static TempFolder folder;
    return folder.path;
}

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QString::fromStdString((tempFolder() / "config").string())));
    static int argc = 1;
    static char name[] = "morvo_bench";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

const std::vector<StackVariant> &stackVariants()
{
    static const std::vector<StackVariant> variants = {
        {"none", COMPRESSION_NONE, false},
        {"lzw", COMPRESSION_LZW, false},
        {"deflate", COMPRESSION_ADOBE_DEFLATE, false},
        {"tiles-none", COMPRESSION_NONE, true},
        {"tiles-deflate", COMPRESSION_ADOBE_DEFLATE, true},
        {"ome-tiff", COMPRESSION_NONE, false, true},
    };
    return variants;
}

std::string stackFile(const StackVariant &variant)
{
    static std::map<std::string, std::string> written;
    auto found = written.find(variant.name);
    if (found != written.end())
        return found->second;
    const std::string path = (tempFolder() / (std::string("stack-") + variant.name + ".tif")).string();
    writeStack(path, variant);
    written[variant.name] = path;
    return path;
}

// ---- other processes -------------------------------------------------------

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double childCpuSeconds(const std::vector<std::string> &argv, std::string *output)
{
    int out[2];
    if (argv.empty() || pipe(out) != 0)
        throw std::runtime_error("cannot start a command");
    // Made before the fork: the child of a threaded process may not allocate.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            text.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    close(out[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            throw std::runtime_error("lost " + argv[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed (status " + std::to_string(status) + ")");
    if (output)
        *output = text;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

std::string toolPath(const std::string &name)
{
    return std::string(QUILLARY_BENCH_TOOLS) + "/" + name;
}

// ---- memory ----------------------------------------------------------------

FreshBlock::FreshBlock(size_t size, PageKind kind) : bytes(size)
{
    constexpr size_t kHuge = size_t(2) << 20;
    mappingBytes = size + kHuge;
    mapping = mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = (reinterpret_cast<uintptr_t>(mapping) + kHuge - 1) & ~(kHuge - 1);
    data = reinterpret_cast<uint8_t *>(start);
    madvise(data, (size + kHuge - 1) & ~(kHuge - 1), kind == PageKind::Huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
}

FreshBlock::~FreshBlock()
{
    munmap(mapping, mappingBytes);
}

void touchPages(void *data, size_t bytes)
{
    auto *p = static_cast<volatile uint8_t *>(data);
    for (size_t i = 0; i < bytes; i += 4096)
        p[i] = 1;
}

int64_t statusKiB(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, n, key) == 0)
            return std::strtoll(line.c_str() + n, nullptr, 10);
    return -1;
}

int64_t peakBytes(const std::function<void()> &f)
{
    malloc_trim(0);
    // "5" resets the peak resident size to the current one.
    FILE *reset = std::fopen("/proc/self/clear_refs", "w");
    if (!reset)
        return -1;
    std::fputs("5", reset);
    std::fclose(reset);
    const int64_t before = statusKiB("VmRSS:");
    f();
    const int64_t peak = statusKiB("VmHWM:");
    return before >= 0 && peak >= 0 ? (peak - before) * 1024 : -1;
}

int64_t childPeakBytes(const std::function<void()> &f)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        close(fds[0]);
        const int64_t result = peakBytes(f);
        [[maybe_unused]] ssize_t written = write(fds[1], &result, sizeof result);
        _exit(0);
    }
    close(fds[1]);
    int64_t result = -1;
    if (read(fds[0], &result, sizeof result) != sizeof result)
        result = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

// ---- checks ----------------------------------------------------------------

template <typename T>
double psnr(const T *a, const T *b, size_t count, size_t strideA, size_t strideB)
{
    double squares = 0;
    for (size_t i = 0; i < count; ++i) {
        const double d = double(a[i * strideA]) - double(b[i * strideB]);
        squares += d * d;
    }
    if (squares == 0)
        return 1000;
    const double peak = std::numeric_limits<T>::max();
    return 10 * std::log10(peak * peak / (squares / double(count)));
}

template double psnr<uint8_t>(const uint8_t *, const uint8_t *, size_t, size_t, size_t);
template double psnr<uint16_t>(const uint16_t *, const uint16_t *, size_t, size_t, size_t);

// ---- the summary table -----------------------------------------------------

namespace {

struct Results {
    std::vector<Comparison> comparisons;
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, std::string> errors;
    std::map<std::string, std::string> checks;
    std::vector<std::string> notes;
    int repetitions = 5;
};

Results &results()
{
    static Results r;
    return r;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::string fixed(double v, int digits)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

std::string milliseconds(double seconds)
{
    if (seconds < 0)
        return "-";
    const double ms = seconds * 1000;
    return fixed(ms, ms < 10 ? 2 : ms < 100 ? 1 : 0);
}

} // namespace

void addComparison(const Comparison &comparison)
{
    results().comparisons.push_back(comparison);
}

void setCheck(const std::string &caseName, const std::string &text)
{
    results().checks[caseName] = text;
}

void addNote(const std::string &text)
{
    results().notes.push_back(text);
}

double medianSeconds(const std::string &caseName)
{
    const auto found = results().seconds.find(caseName);
    return found == results().seconds.end() ? -1 : median(found->second);
}

int repetitions()
{
    return results().repetitions;
}

void setRepetitions(int n)
{
    results().repetitions = std::max(1, n);
}

benchmark::internal::Benchmark *addCase(const std::string &name, std::function<void(benchmark::State &)> f)
{
    return benchmark::RegisterBenchmark(name.c_str(), [f](benchmark::State &state) { f(state); })
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(repetitions());
}

namespace {
std::set<std::string> &wallCases()
{
    static std::set<std::string> names;
    return names;
}
} // namespace

benchmark::internal::Benchmark *addWallCase(const std::string &name, std::function<void(benchmark::State &)> f)
{
    wallCases().insert(name);
    return benchmark::RegisterBenchmark(name.c_str(), [f](benchmark::State &state) { f(state); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(repetitions());
}

benchmark::internal::Benchmark *addManualWallCase(const std::string &name,
                                                  std::function<void(benchmark::State &)> f)
{
    wallCases().insert(name);
    return benchmark::RegisterBenchmark(name.c_str(), [f](benchmark::State &state) { f(state); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(repetitions());
}

bool SummaryReporter::ReportContext(const Context &context)
{
    return ConsoleReporter::ReportContext(context);
}

void SummaryReporter::ReportRuns(const std::vector<Run> &runs)
{
    // Every repetition is kept for the summary; the console shows single
    // runs, or the median and spread of repeated ones.
    std::vector<Run> shown;
    for (const Run &run : runs) {
        const std::string &name = run.run_name.function_name;
        if (run.error_occurred)
            results().errors[name] = run.error_message;
        else if (run.run_type == Run::RT_Iteration && run.iterations > 0)
            results().seconds[name].push_back(
                (wallCases().count(name) ? run.real_accumulated_time : run.cpu_accumulated_time) /
                double(run.iterations));
        const bool repeated = run.repetitions > 1;
        if (run.error_occurred || (!repeated && run.run_type == Run::RT_Iteration) ||
            (run.run_type == Run::RT_Aggregate && (run.aggregate_name == "median" || run.aggregate_name == "cv")))
            shown.push_back(run);
    }
    if (!shown.empty())
        ConsoleReporter::ReportRuns(shown);
}

void printSummary(const std::string &markdownFile)
{
    const Results &r = results();
    std::ostringstream md;
    md << "| case | ours ms | peer | peer ms | ratio | target | result | checks |\n";
    md << "|---|---:|---|---:|---:|---|---|---|\n";
    unsigned met = 0, missed = 0;
    for (const Comparison &c : r.comparisons) {
        const auto lessened = [](double seconds, const std::string &less) {
            if (less.empty() || seconds < 0)
                return seconds;
            const double taken = medianSeconds(less);
            return taken < 0 ? -1 : seconds - taken;
        };
        const double ours = lessened(medianSeconds(c.ours), c.oursLess);
        const double peer = lessened(medianSeconds(c.peer), c.peerLess);
        const auto oursError = r.errors.find(c.ours), peerError = r.errors.find(c.peer);
        if (ours < 0 && peer < 0 && oursError == r.errors.end() && peerError == r.errors.end())
            continue; // filtered out of this run
        std::string ratioText = "-", verdict = "-", target = "-";
        if (oursError != r.errors.end() || peerError != r.errors.end()) {
            verdict = "FAILED: " + (oursError != r.errors.end() ? oursError->second : peerError->second);
            ++missed;
        } else if (ours > 0 && peer > 0) {
            const double ratio = c.oursBytes > 0 ? (c.oursBytes / ours) / (c.peerBytes / peer) : ours / peer;
            ratioText = fixed(ratio, 2);
            if (c.goal == Goal::WithinSeconds) {
                const bool ok = ours <= c.target;
                target = "<= " + fixed(c.target, 2) + " s";
                verdict = ok ? "met" : "MISSED";
                ++(ok ? met : missed);
            } else if (c.goal != Goal::Report) {
                const bool ok = c.goal == Goal::AtMost ? ratio <= c.target : ratio >= c.target;
                target = (c.goal == Goal::AtMost ? "<= " : ">= ") + fixed(c.target, 2);
                verdict = ok ? "met" : "MISSED";
                ++(ok ? met : missed);
            }
        }
        std::string checks;
        for (const std::string *name : {&c.ours, &c.peer}) {
            const auto found = r.checks.find(*name);
            if (found != r.checks.end())
                checks += (checks.empty() ? "" : "; ") + found->second;
        }
        const std::string peerName = c.peer.substr(c.peer.rfind('/') + 1);
        md << "| " << c.title << " | " << milliseconds(ours) << " | " << peerName << " | " << milliseconds(peer)
           << " | " << ratioText << " | " << target << " | " << verdict << " | " << checks << " |\n";
    }
    md << "\nRatios are ours/peer of median CPU times of the whole process (all threads, user and system) over "
       << r.repetitions
       << " repetitions (bandwidth rows: ours/peer of bytes moved per second). Targets met: " << met
       << ", missed: " << missed << ".\n";
    for (const std::string &note : r.notes)
        md << "\n- " << note;
    md << "\n";
    std::printf("\n%s", md.str().c_str());
    if (!markdownFile.empty()) {
        std::ofstream out(markdownFile);
        out << md.str();
    }
}

} // namespace bench
