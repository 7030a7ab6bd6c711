/*
 * Supports the benchmark cases: it builds repeatable test images and multi-page TIFF files in a
 * temporary folder, times child processes, measures peak memory, computes PSNR, and records facts
 * about the machine. Every case's figures go into one shared Results store: SummaryReporter fills
 * it as runs finish, comparisons are judged from it, settleCloseRows registers and reruns cases
 * whose verdict one more repetition could still turn, and printSummary writes the markdown table.
 * Cases and comparisons are registered first, then run with SummaryReporter, then settled, then
 * summarised. measureMachine runs once before the cases and once after them.
 */
#include "benchsupport.h"

#include "dimage.h"

#include <QApplication>
#include <QFile>

#include <tiffio.h>

#include <malloc.h>
#include <sched.h>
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
#include <ctime>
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
    // The index is spread by a multiplier and the seed added, so planes with different seeds get
    // unrelated noise. The low and high 32 bits give two uniforms in [0, 1), and their sum minus 1
    // falls in [-1, 1), peaking at 0.
    const uint64_t h = mix(index * 0x100000001B3ull + seed);
    const double a = double(h & 0xFFFFFFFFu) / 4294967296.0;
    const double b = double(h >> 32) / 4294967296.0;
    return a + b - 1.0;
}

// A smooth two-dimensional wave sampled at pixel centres. The seed shifts its phase, so each
// channel and each page differs.
double field(unsigned x, unsigned y, unsigned width, unsigned height, unsigned seed)
{
    const double u = (x + 0.5) / width, v = (y + 0.5) / height;
    const double phase = seed * 0.37;
    const double wave = std::sin(2 * std::numbers::pi * (1.3 * u + 0.2 * v) + phase) *
                        std::cos(2 * std::numbers::pi * (0.7 * v - 0.4 * u) + 0.5 * phase);
    return 0.5 + 0.3 * wave + 0.15 * (u - v); // within [0.05, 0.95]
}

// Per sample type: offset, span of the field, and noise amplitude. For uint8 the values run from
// 10 + 230 × 0.05 - 6 = 15.5 to 10 + 230 × 0.95 + 6 = 234.5. For uint16 they run from 4200 to
// 55800. Both fit their type, so the clamp rarely acts.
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

// Row-major plane. Noise is keyed by the pixel index and the seed, so each value depends only on
// position and seed.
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

// Explicit instantiations, so other files can call makePlane for these two types while the
// template body stays here.
template std::vector<uint8_t> makePlane<uint8_t>(unsigned, unsigned, unsigned);
template std::vector<uint16_t> makePlane<uint16_t>(unsigned, unsigned, unsigned);

// Channel c uses seed + c. Depth 8 gets byte planes, and any other depth takes the 16-bit path,
// two bytes per sample. A non-zero result from create throws.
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

// Converts planar data to interleaved. A sample lands at byte (i × channels + c) × sampleBytes:
// for 16-bit RGB, pixel 10's channel 2 starts at byte 64.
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

// mkdtemp replaces the XXXXXX in place. The destructor removes the whole tree and ignores errors.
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

// Writes kStackPages 16-bit grey pages with seeds 100 + page. Tiles are 256 x 256 and strips are
// 16 rows, so kStackSide must be a multiple of 256 for tiles and of 16 for strips. Only page 0
// carries the OME description. Any write failure closes the file and throws.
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
        // TIFFWriteDirectory closes the page, so the next TIFFSetField calls describe a new page.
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
    // The horizontal predictor is set only for compressed pages.
    if (compression != COMPRESSION_NONE)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
}

const std::filesystem::path &tempFolder()
{
    // A function-local static: made on first use and removed when the program exits.
    static TempFolder folder;
    return folder.path;
}

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // The offscreen platform needs no display. Pointing the config home into the temporary folder
    // keeps Qt settings from touching the user's own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QString::fromStdString((tempFolder() / "config").string())));
    // QApplication keeps references to argc and argv for its whole life, so they are static. The
    // application is never deleted and stays as the instance.
    static int argc = 1;
    static char name[] = "morvo_bench";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

const std::vector<StackVariant> &stackVariants()
{
    // The fields are name, compression, tiled, and, for the last entry only, OME.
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
    // Paths are cached by variant name, so each file is written at most once per process.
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

// Runs argv with the child's standard output in a pipe and returns the child's user plus system
// CPU seconds from wait4. The pipe is read to its end before waiting, so the child cannot block on
// a full pipe. An exec failure exits with 127 and is thrown as a failed status, as is any other
// non-zero exit.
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
    // A read of 0 is end of file. EINTR is retried, and any other error stops reading.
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
    // Maps 2 MiB more than asked, so the start can be rounded up to a 2 MiB boundary with `size`
    // bytes still inside the mapping. For example, a mapping at 0x7f0000101000 gives data at
    // 0x7f0000200000. The huge-page hint is then set on the aligned region.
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
    // The whole mapping is unmapped, slack included, not just the aligned part.
    munmap(mapping, mappingBytes);
}

// One write per 4 KiB page faults each page in. The volatile pointer keeps the writes from being
// dropped.
void touchPages(void *data, size_t bytes)
{
    auto *p = static_cast<volatile uint8_t *>(data);
    for (size_t i = 0; i < bytes; i += 4096)
        p[i] = 1;
}

// Returns the number after a /proc/self/status key, in kB; strtoll skips the blanks. Returns -1 if
// the key is absent.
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

// malloc_trim returns freed heap first, so the baseline is lower. After the peak is reset, the
// result is VmHWM minus VmRSS in bytes: 200000 kB before and 350000 kB peak give 153600000.
// Returns -1 if the /proc files cannot be used.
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

// Runs f in a forked child, so its allocations and peak leave the parent untouched. Flushing first
// keeps buffered output from being written twice. The figure comes back as a raw int64 through the
// pipe; a short read gives -1.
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

// ---- the machine -----------------------------------------------------------

namespace {

struct MachineFacts {
    std::string processor;
    long online = 0;
    int cpuSet = 0;
    std::string hugePages;
    // Before the cases [0] and after them [1]; negative when not measured.
    double smallFaults[2] = {-1, -1};
    double hugeFaults[2] = {-1, -1};
    double load[2] = {-1, -1};
};

MachineFacts &machine()
{
    static MachineFacts facts;
    return facts;
}

// Only the calling thread's CPU time, so the fault timing excludes other threads.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// CPU seconds of faulting in 160 MiB of fresh pages of a kind, the median of
// five, without the mapping and unmapping around it.
double faultSeconds(PageKind kind)
{
    constexpr size_t kBytes = size_t(160) << 20;
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        FreshBlock block(kBytes, kind);
        const double start = threadCpuSeconds();
        touchPages(block.data, block.bytes);
        times.push_back(threadCpuSeconds() - start);
    }
    // After sorting five times, index 2 is the median.
    std::sort(times.begin(), times.end());
    return times[2];
}

// Returns the value after the colon, with leading blanks removed, from the first line that starts
// with key. The caller's key "model\t" matches the bare "model" line, not "model name".
std::string firstLineValue(const char *path, const std::string &key)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                return {};
            const size_t start = line.find_first_not_of(" \t", colon + 1);
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    return {};
}

std::vector<std::string> machineLines()
{
    const MachineFacts &m = machine();
    std::vector<std::string> lines;
    char text[512];
    std::snprintf(text, sizeof text, "processor: %s, %ld online, %d in this process's CPU set", m.processor.c_str(),
                  m.online, m.cpuSet);
    lines.push_back(text);
    lines.push_back("transparent huge pages: " + (m.hugePages.empty() ? std::string("unknown") : m.hugePages));
    // A fact not measured before the cases is left out. One not measured after them shows only its
    // before value.
    const auto pair = [&](const char *what, const double *v, const char *format) {
        if (v[0] < 0)
            return;
        char a[64], b[64];
        std::snprintf(a, sizeof a, format, v[0]);
        std::snprintf(b, sizeof b, format, v[1]);
        lines.push_back(std::string(what) + ": " + a + " before the cases" +
                        (v[1] < 0 ? std::string() : std::string(", ") + b + " after them"));
    };
    // Seconds become milliseconds, but -1 stays -1 so that "not measured" survives.
    const double small[2] = {m.smallFaults[0] * 1e3, m.smallFaults[1] < 0 ? -1 : m.smallFaults[1] * 1e3};
    const double huge[2] = {m.hugeFaults[0] * 1e3, m.hugeFaults[1] < 0 ? -1 : m.hugeFaults[1] * 1e3};
    pair("faulting in 160 MiB of fresh 4 KiB pages, ms of CPU (median of 5)", small, "%.0f");
    pair("faulting in 160 MiB of fresh huge pages, ms of CPU (median of 5)", huge, "%.1f");
    pair("load average over one minute", m.load, "%.2f");
    return lines;
}

} // namespace

double speedUpTarget(double share, unsigned processors)
{
    // The ideal wall ratio 1 / n, loosened by share and rounded to two decimals. For example, 0.6
    // with 2 processors gives round(83.3) / 100 = 0.83. Zero processors count as one.
    return std::round(100.0 / (share * std::max(processors, 1u))) / 100.0;
}

void measureMachine(bool atEnd)
{
    MachineFacts &m = machine();
    const int at = atEnd ? 1 : 0;
    // Processor, CPU-set and huge-page facts are read only before the cases. Load and fault costs
    // are read both times.
    if (!atEnd) {
        const std::string model = firstLineValue("/proc/cpuinfo", "model name");
        const std::string family = firstLineValue("/proc/cpuinfo", "cpu family");
        const std::string number = firstLineValue("/proc/cpuinfo", "model\t");
        m.processor = (model.empty() ? std::string("unknown") : model) +
                      (family.empty() ? std::string() : " (family " + family + " model " + number + ")");
        m.online = sysconf(_SC_NPROCESSORS_ONLN);
        cpu_set_t set;
        m.cpuSet = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
        std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
        std::string modes;
        std::getline(thp, modes);
        // The active mode is the bracketed word in the file.
        const size_t open = modes.find('['), close = modes.find(']');
        if (open != std::string::npos && close != std::string::npos && close > open)
            m.hugePages = modes.substr(open + 1, close - open - 1);
    }
    double load = -1;
    if (getloadavg(&load, 1) == 1)
        m.load[at] = load;
    m.smallFaults[at] = faultSeconds(PageKind::Small);
    m.hugeFaults[at] = faultSeconds(PageKind::Huge);
}

// ---- the summary table -----------------------------------------------------

namespace {

// The single store every case and the summary share. `seconds` holds one figure per repetition:
// time per iteration, CPU or wall.
struct Results {
    std::vector<Comparison> comparisons;
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, std::string> errors;
    std::map<std::string, std::string> checks;
    std::vector<std::string> notes;
    // Figures recorded by another case's run, and that case.
    std::map<std::string, std::string> producedBy;
    int repetitions = 5;
    int maxRepetitions = 0;
    // While cases are registered again to settle close rows: rows and notes
    // are not added twice.
    bool replaying = false;
    bool contextShown = false;
};

Results &results()
{
    static Results r;
    return r;
}

// The argument is copied, so sorting leaves the caller's figures alone. For example, {3, 1, 2, 4}
// gives 2.5.
double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// What one more repetition could make a median: between the neighbours of
// the middle (the middle two of an even count). A single figure says
// nothing of its spread; it is given a factor of 1.4 either way, so that a
// row within a factor of 2 of its target is run again.
std::pair<double, double> medianReach(std::vector<double> v)
{
    if (v.empty())
        return {-1, -1};
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // {1, 2, 3, 4, 5} reaches {2, 4} and {1, 2, 3, 4} reaches {2, 3}. A single 10 reaches {7.14,
    // 14}.
    if (n == 1)
        return {v[0] / 1.4, v[0] * 1.4};
    if (n % 2 == 0)
        return {v[n / 2 - 1], v[n / 2]};
    return {v[n / 2 - 1], v[n / 2 + 1]};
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
    // 0.00234 s shows as "2.34", 0.0456 s as "45.6" and 0.1234 s as "123".
    return fixed(ms, ms < 10 ? 2 : ms < 100 ? 1 : 0);
}

std::string hangsText(unsigned hangs)
{
    std::string text;
    const std::pair<unsigned, const char *> names[] = {{HangsOnPageFaults, "page faults"},
                                                       {HangsOnCores, "cores"},
                                                       {HangsOnLoad, "load"},
                                                       {HangsOnProcessStart, "process start"}};
    for (const auto &[flag, name] : names)
        if (hangs & flag)
            text += (text.empty() ? "" : ", ") + std::string(name);
    return text.empty() ? "-" : text;
}

// One row's figures: each side's median and how far one more repetition
// could move the ratio (or, for a row in seconds, ours).
struct RowFigures {
    // -1 means unknown; the summary prints it as "-".
    double ours = -1, peer = -1;
    double ratio = -1, low = -1, high = -1;
    size_t runs = 0;
    bool failed = false;
    std::string error;
};

// An empty name subtracts nothing. A named case not yet measured gives -1, which stops figures().
double lessOf(const std::string &less)
{
    if (less.empty())
        return 0;
    return medianSeconds(less);
}

// Errors win over figures. The ratio is ours / peer of the medians after subtracting the "less"
// cases. For bandwidth rows it is (oursBytes / o) / (peerBytes / p) instead. The spread is the
// smallest and largest ratio over the four corners of each side's median reach. `low` stays -1 if
// either reach falls to 0 or below.
RowFigures figures(const Comparison &c)
{
    const Results &r = results();
    RowFigures f;
    const auto oursError = r.errors.find(c.ours), peerError = r.errors.find(c.peer);
    if (oursError != r.errors.end() || peerError != r.errors.end()) {
        f.failed = true;
        f.error = oursError != r.errors.end() ? oursError->second : peerError->second;
        return f;
    }
    const auto ours = r.seconds.find(c.ours), peer = r.seconds.find(c.peer);
    if (ours == r.seconds.end() || peer == r.seconds.end())
        return f;
    const double oursLess = lessOf(c.oursLess), peerLess = lessOf(c.peerLess);
    if (oursLess < 0 || peerLess < 0)
        return f;
    f.ours = median(ours->second) - oursLess;
    f.peer = median(peer->second) - peerLess;
    // A WithinSeconds row is judged on ours alone, so only ours' repetitions count.
    f.runs = c.goal == Goal::WithinSeconds ? ours->second.size()
                                           : std::min(ours->second.size(), peer->second.size());
    const auto ratioOf = [&](double o, double p) {
        return c.oursBytes > 0 ? (c.oursBytes / o) / (c.peerBytes / p) : o / p;
    };
    if (f.ours <= 0 || f.peer <= 0)
        return f;
    f.ratio = ratioOf(f.ours, f.peer);
    auto [oLow, oHigh] = medianReach(ours->second);
    auto [pLow, pHigh] = medianReach(peer->second);
    oLow -= oursLess, oHigh -= oursLess, pLow -= peerLess, pHigh -= peerLess;
    if (c.goal == Goal::WithinSeconds) {
        f.low = oLow, f.high = oHigh;
    } else if (oLow > 0 && pLow > 0) {
        const double corners[] = {ratioOf(oLow, pLow), ratioOf(oLow, pHigh), ratioOf(oHigh, pLow),
                                  ratioOf(oHigh, pHigh)};
        f.low = *std::min_element(std::begin(corners), std::end(corners));
        f.high = *std::max_element(std::begin(corners), std::end(corners));
    }
    return f;
}

bool judged(const Comparison &c)
{
    return c.goal != Goal::Report;
}

// Whether a figure (the ratio, or ours in seconds) meets the row's target.
bool meets(const Comparison &c, double figure)
{
    switch (c.goal) {
    case Goal::AtMost:
    case Goal::WithinSeconds:
        return figure <= c.target;
    case Goal::AtLeast:
        return figure >= c.target;
    case Goal::Report:
        break;
    }
    // Report rows have no target and always count as met.
    return true;
}

// Whether one more repetition could still turn the row's verdict.
bool unsettled(const Comparison &c, const RowFigures &f)
{
    if (!judged(c) || f.failed || f.ratio < 0)
        return false;
    // A judged row whose spread could not be computed is counted unsettled. Otherwise a target
    // inside the spread unsettles it: target 1.0 with spread 0.95–1.05 does.
    if (f.low <= 0)
        return true;
    return meets(c, f.low) != meets(c, f.high);
}

std::string regexEscaped(const std::string &name)
{
    std::string out;
    for (char ch : name) {
        // Only regular-expression metacharacters are escaped. The '/' and '-' in case names pass
        // through unchanged.
        if (std::strchr(".[]()*+?{}|^$\\", ch))
            out += '\\';
        out += ch;
    }
    return out;
}

} // namespace

void addComparison(const Comparison &comparison)
{
    // When cases are registered again they add their comparisons again; replaying drops those
    // duplicates.
    if (!results().replaying)
        results().comparisons.push_back(comparison);
}

void addSeconds(const std::string &caseName, double seconds, const std::string &fromCase)
{
    results().seconds[caseName].push_back(seconds);
    // Figures recorded by another case are tied to it, so settling reruns that case.
    results().producedBy[caseName] = fromCase;
}

void setCheck(const std::string &caseName, const std::string &text)
{
    // The latest check text for a case replaces any earlier one.
    results().checks[caseName] = text;
}

void addNote(const std::string &text)
{
    if (!results().replaying)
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
    // Process CPU time counts every thread. Repetitions are read at registration, so the settling
    // rounds, which set 1, register single runs.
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
    // The name is recorded so ReportRuns takes real time, not CPU time, for it.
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
    // One iteration per repetition, timed by the case's own SetIterationTime.
    return benchmark::RegisterBenchmark(name.c_str(), [f](benchmark::State &state) { f(state); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(repetitions());
}

bool SummaryReporter::ReportContext(const Context &context)
{
    // Once: the rounds that settle close rows run the library again.
    if (results().contextShown)
        return true;
    results().contextShown = true;
    return ConsoleReporter::ReportContext(context);
}

// Each successful iteration run adds accumulated time divided by its iterations: real time for
// wall cases, CPU time otherwise. Errors are kept by case name and fail the rows that use it.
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

// Each round collects the cases behind every unsettled row still under maxRepetitions, mapping
// figures to the case that produced them. It then reruns only those cases once. Each round adds
// one figure per rerun case, so runs grows toward maxRepetitions. The loop stops when no row needs
// another run.
void settleCloseRows(const std::function<void()> &registerCases, SummaryReporter &reporter, int maxRepetitions)
{
    Results &r = results();
    r.maxRepetitions = maxRepetitions;
    const int saved = r.repetitions;
    for (int round = 1;; ++round) {
        std::set<std::string> cases;
        int rows = 0;
        for (const Comparison &c : r.comparisons) {
            const RowFigures f = figures(c);
            if (!unsettled(c, f) || f.runs >= size_t(maxRepetitions))
                continue;
            ++rows;
            for (const std::string *name : {&c.ours, &c.peer, &c.oursLess, &c.peerLess}) {
                const auto producer = r.producedBy.find(*name);
                if (producer != r.producedBy.end())
                    cases.insert(producer->second);
                else if (!name->empty() && r.seconds.count(*name))
                    cases.insert(*name);
            }
        }
        if (cases.empty())
            break;
        // Each case by its whole name, before the suffixes Google Benchmark adds.
        std::string filter = "^(";
        for (const std::string &name : cases) {
            if (filter.size() > 2)
                filter += '|';
            filter += regexEscaped(name);
        }
        // A slash and one of these suffixes must follow the whole name. Without that,
        // "viewer/rgb8/z1/ours-1-thread" would also match "viewer/rgb8/z1/ours-1-thread-wall".
        filter += ")/(min_time|iterations|repeats|threads|process_time|real_time|manual_time)";
        std::printf("\nSettling %d close rows: round %d, %zu cases once more\n", rows, round, cases.size());
        std::fflush(stdout);
        r.replaying = true;
        r.repetitions = 1;
        // The registered cases are cleared and registered again, so they pick up the single
        // repetition. The replaying flag keeps their rows and notes from being added twice.
        benchmark::ClearRegisteredBenchmarks();
        registerCases();
        benchmark::RunSpecifiedBenchmarks(&reporter, filter);
        r.replaying = false;
    }
    // The original count is restored for the summary's footnote.
    r.repetitions = saved;
}

void printSummary(const std::string &markdownFile)
{
    const Results &r = results();
    std::ostringstream md;
    md << "Machine facts (a row's \"hangs on\" names those its ratio depends on as much as on our code):\n\n";
    for (const std::string &line : machineLines())
        md << "- " << line << "\n";
    md << "\n| case | ours ms | peer | peer ms | ratio | spread (runs) | target | result | hangs on | checks |\n";
    md << "|---|---:|---|---:|---:|---|---|---|---|---|\n";
    unsigned met = 0, missed = 0, machineMet = 0, machineMissed = 0, unsettledRows = 0;
    for (const Comparison &c : r.comparisons) {
        const RowFigures f = figures(c);
        // Filtered out of this run: neither side has a figure and there is no error.
        if (!f.failed && medianSeconds(c.ours) < 0 && medianSeconds(c.peer) < 0)
            continue; // filtered out of this run
        std::string ratioText = "-", spread = "-", verdict = "-", target = "-";
        if (f.failed) {
            verdict = "FAILED: " + f.error;
            ++missed;
        } else if (f.ratio > 0) {
            ratioText = fixed(f.ratio, 2);
            if (f.runs > 1 && f.low > 0)
                spread = c.goal == Goal::WithinSeconds
                             ? milliseconds(f.low) + "–" + milliseconds(f.high) + " ms, " + std::to_string(f.runs) + " runs"
                             : fixed(f.low, 2) + "–" + fixed(f.high, 2) + ", " + std::to_string(f.runs) + " runs";
            else
                spread = std::to_string(f.runs) + (f.runs == 1 ? " run" : " runs");
            if (judged(c)) {
                const bool ok = meets(c, c.goal == Goal::WithinSeconds ? f.ours : f.ratio);
                target = c.goal == Goal::WithinSeconds ? "<= " + fixed(c.target, 2) + " s"
                                                       : (c.goal == Goal::AtLeast ? ">= " : "<= ") + fixed(c.target, 2);
                verdict = ok ? "met" : "MISSED";
                if (unsettled(c, f)) {
                    verdict += " (unsettled)";
                    ++unsettledRows;
                }
                // Rows that hang on a machine fact are counted separately, as well as in the
                // totals.
                if (c.hangs != HangsOnNothing)
                    ++(ok ? machineMet : machineMissed);
                ++(ok ? met : missed);
            }
        }
        std::string checks;
        for (const std::string *name : {&c.ours, &c.peer}) {
            // A row that judges one case alone names it once.
            if (name == &c.peer && c.peer == c.ours)
                continue;
            const auto found = r.checks.find(*name);
            if (found != r.checks.end())
                checks += (checks.empty() ? "" : "; ") + found->second;
        }
        // The peer column shows only the last segment of the peer case's name.
        const std::string peerName = c.peer.substr(c.peer.rfind('/') + 1);
        md << "| " << c.title << " | " << milliseconds(f.ours) << " | " << peerName << " | " << milliseconds(f.peer)
           << " | " << ratioText << " | " << spread << " | " << target << " | " << verdict << " | "
           << hangsText(c.hangs) << " | " << checks << " |\n";
    }
    md << "\nRatios are ours/peer of the medians of CPU times of the whole process (all threads, user and system), "
          "or of wall-clock times where the case says so (bandwidth rows: ours/peer of bytes moved per second), "
          "over "
       << r.repetitions << (r.repetitions == 1 ? " repetition" : " repetitions")
       << " a case and more for close rows: a row's spread is the range one more repetition of both "
          "sides could move its ratio to (the neighbours of each side's median), and a row whose target lay "
          "within it was run again";
    if (r.maxRepetitions > 0)
        md << ", up to " << r.maxRepetitions << " repetitions";
    md << ". Targets met: " << met << ", missed: " << missed << " (of these, rows that hang on a machine fact: met "
       << machineMet << ", missed " << machineMissed << "); still unsettled: " << unsettledRows << ".\n";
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
