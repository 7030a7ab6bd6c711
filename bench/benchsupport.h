// Shared pieces of the benchmarks: deterministic test data, the TIFF files
// made from it, fresh memory of a chosen page kind, correctness measures,
// and the table of ours/peer ratios printed after the run.
#pragma once

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class DImage;

namespace bench {

// ---- data ------------------------------------------------------------------

// A smooth field (crossed waves and a slope) plus noise, scaled to the
// sample type: 8-bit data spans about 10..240 with noise of a few levels,
// 16-bit data about 2000..58000 with noise of a few hundred. The same seed
// always gives the same plane.
template <typename T>
std::vector<T> makePlane(unsigned width, unsigned height, unsigned seed);

// An image of `channels` planes made by makePlane (seeds seed, seed + 1, ...).
DImage makeImage(unsigned width, unsigned height, unsigned channels, unsigned depth, unsigned seed);

// The planes of an image interleaved, as the peers want them.
std::vector<uint8_t> interleaved(const DImage &image);

// TIFF stacks of 16-bit grey pages written with libtiff into a temporary
// folder (removed at exit), once per variant.
struct StackVariant {
    const char *name;   // "none", "lzw", ...
    uint16_t compression;
    bool tiled;         // 256 x 256 tiles, else strips of 16 rows
    bool ome = false;   // an OME-TIFF z stack: its description in page 0
};
const std::vector<StackVariant> &stackVariants();
constexpr unsigned kStackSide = 2048;
constexpr unsigned kStackPages = 20;
constexpr uint64_t kStackPageBytes = uint64_t(kStackSide) * kStackSide * 2;
std::string stackFile(const StackVariant &variant);
// The fields of one grey page of `bits` per sample, contiguous, with the
// compression given (and the horizontal predictor when it compresses).
void setGreyPageFields(TIFF *tiff, unsigned width, unsigned height, unsigned bits, uint16_t compression);
// The run's temporary folder, removed at exit.
const std::filesystem::path &tempFolder();

// The run's one GUI application (offscreen, with the user's settings in the
// temporary folder), made by the first case that needs one and never
// destroyed: static objects of the cases outlive any order of destruction
// only if the application does.
void ensureApplication();

// ---- memory ----------------------------------------------------------------

enum class PageKind { Small, Huge };

// Fresh anonymous memory, 2 MiB aligned, of small (4 KiB) or huge pages.
struct FreshBlock {
    FreshBlock(size_t bytes, PageKind kind);
    ~FreshBlock();
    FreshBlock(const FreshBlock &) = delete;
    FreshBlock &operator=(const FreshBlock &) = delete;
    uint8_t *data = nullptr;
    size_t bytes = 0;
    void *mapping = nullptr;
    size_t mappingBytes = 0;
};

// Writes one byte in every 4 KiB page, faulting in what is not there yet.
void touchPages(void *data, size_t bytes);

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when absent.
int64_t statusKiB(const char *key);

// Peak resident memory of running f in this process, above the resident
// memory before it (with the free heap returned first). Negative when it
// cannot be measured.
int64_t peakBytes(const std::function<void()> &f);

// Peak resident memory of running f in a child process, above the child's
// resident memory before it (the child starts as a copy of this process
// with its free heap returned). Negative when it cannot be measured.
int64_t childPeakBytes(const std::function<void()> &f);

// ---- other processes -------------------------------------------------------

// CPU seconds this process has used so far, user and system, all threads.
double processCpuSeconds();

// Runs a command (argv[0] looked up in PATH) to its end in a process of its
// own and returns the CPU seconds it used, user and system, all threads:
// what a user's command costs, its start included. Its standard output goes
// to `output` when given, else away. Throws when it cannot start or fails.
double childCpuSeconds(const std::vector<std::string> &argv, std::string *output = nullptr);
// The folder of the benchmark's own commands (quillary_thumbs, morvo_resize).
std::string toolPath(const std::string &name);

// ---- checks ----------------------------------------------------------------

// Peak signal to noise ratio in dB of two sample arrays read as T, with the
// type's range as the peak; a large value (1000) for identical arrays.
template <typename T>
double psnr(const T *a, const T *b, size_t count, size_t strideA = 1, size_t strideB = 1);

// ---- the summary table -----------------------------------------------------

// AtMost and AtLeast hold the ratio ours/peer to the target; WithinSeconds
// holds ours' median to the target in seconds (the peer is shown beside).
enum class Goal { AtMost, AtLeast, Report, WithinSeconds };

// Facts of the machine a row's ratio hangs on, as much as on our code: the
// row says so in the table, and the facts are measured and printed with it.
enum Hangs : unsigned {
    HangsOnNothing = 0,
    // One side faults in fresh memory the other does not (or not as much):
    // the ratio moves with what a page fault costs.
    HangsOnPageFaults = 1,
    // All processors against one, or against a peer with as many threads.
    HangsOnCores = 2,
    // Wall-clock time: whatever else runs on the machine takes from it.
    HangsOnLoad = 4,
    // Whole commands: the start of each process counts.
    HangsOnProcessStart = 8,
};

// The target for "all cores against one" rows: a speed-up of `share` times
// the processor count, as the issues state it (0.7 x 8 cores: <= 0.18),
// rounded to the two decimals the table prints, so that the figure judged
// is the figure shown.
double speedUpTarget(double share, unsigned processors);

// One row of the table: the median time of case `ours` against that of
// case `peer`. With bytes set, both are compared as bytes per second
// (bytes moved per iteration of each case), so the ratio is ours' share of
// the peer's bandwidth.
struct Comparison {
    Comparison(std::string title, std::string ours, std::string peer, Goal goal = Goal::Report, double target = 0)
        : title(std::move(title)), ours(std::move(ours)), peer(std::move(peer)), goal(goal), target(target)
    {
    }
    std::string title;
    std::string ours;
    std::string peer;
    Goal goal = Goal::Report;
    double target = 0;
    // When set, this case's median is taken off ours' first (a cost
    // measured apart, such as faulting in fresh memory).
    std::string oursLess;
    // The same for the peer's median.
    std::string peerLess;
    double oursBytes = 0;
    double peerBytes = 0;
    // The machine facts the ratio hangs on (Hangs flags).
    unsigned hangs = HangsOnNothing;
};
void addComparison(const Comparison &comparison);
// Records one figure of a case that is not a Google Benchmark case of its
// own (the second call of a fresh process), as if a repetition had given
// it; `fromCase` is the case whose run gives it.
void addSeconds(const std::string &caseName, double seconds, const std::string &fromCase);
// A figure to show beside a case in the table (a PSNR, "equal", ...).
void setCheck(const std::string &caseName, const std::string &text);
// A line printed under the table.
void addNote(const std::string &text);
// Median CPU seconds (all threads of the process) per iteration of a case
// that has run, or a negative value.
double medianSeconds(const std::string &caseName);

// Repetitions per case (the median is taken over them); --quick makes it 1.
int repetitions();
void setRepetitions(int n);

// ---- the machine -----------------------------------------------------------

// The machine's facts the rows hang on: processors, page faults and load,
// measured before the cases run (measureMachine(false)) and after them
// (measureMachine(true)), and printed above the table.
void measureMachine(bool atEnd);

// Registers a case timed in CPU time of the whole process (so a peer's
// worker thread counts, and waiting for a busy machine does not), reported
// in milliseconds.
benchmark::internal::Benchmark *addCase(const std::string &name, std::function<void(benchmark::State &)> f);

// The same timed in wall-clock time, for work spread over threads.
benchmark::internal::Benchmark *addWallCase(const std::string &name, std::function<void(benchmark::State &)> f);

// The same for a peer that times itself in its own process: the body gives
// each iteration's seconds with state.SetIterationTime.
benchmark::internal::Benchmark *addManualWallCase(const std::string &name,
                                                  std::function<void(benchmark::State &)> f);

// A console reporter that also keeps every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    bool ReportContext(const Context &context) override;
    void ReportRuns(const std::vector<Run> &runs) override;
};

// Runs the cases of rows that one more repetition could still turn from
// met to missed or back (a row whose target lies within its spread) again,
// every such case once a round, in rounds of the order they were
// registered in, until every row is settled or each has maxRepetitions.
// `registerCases` registers every case again (the rows are not added
// twice); `reporter` keeps the figures.
void settleCloseRows(const std::function<void()> &registerCases, SummaryReporter &reporter, int maxRepetitions);

// Prints the table (and writes it as Markdown to markdownFile when set).
void printSummary(const std::string &markdownFile);

} // namespace bench
