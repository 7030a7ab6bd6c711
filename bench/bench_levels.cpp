// Level histograms and lookup tables on a 4096 x 4096 16-bit plane: our
// histogram against a plain counting loop and vips_hist_find, and our
// 16 to 8-bit table conversion against memcpy of the same plane (the
// bandwidth limit).
#include "bench_cases.h"
#include "benchsupport.h"
#include "peers.h"

#include "dlevelhistogram.h"
#include "dlevellut.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

namespace {

constexpr unsigned kSide = 4096;
constexpr size_t kCount = size_t(kSide) * kSide;

const std::vector<uint16_t> &plane()
{
    static const std::vector<uint16_t> p = makePlane<uint16_t>(kSide, kSide, 21);
    return p;
}

// The plain loop both sides are measured against.
void countPlain(const uint16_t *samples, size_t count, uint32_t *bins)
{
    for (size_t i = 0; i < count; ++i)
        ++bins[samples[i]];
}

std::vector<uint32_t> plainHistogram()
{
    std::vector<uint32_t> bins(65536, 0);
    countPlain(plane().data(), kCount, bins.data());
    return bins;
}

// libvips sizes a 16-bit histogram up to the largest sample; the bins
// above it are zero.
std::vector<uint32_t> vipsHistogram(VipsImage *in)
{
    VipsHandle out;
    vipsCheck(vips_hist_find(in, out.out(), nullptr), "vips_hist_find");
    const auto bytes = vipsPixels(out.get());
    std::vector<uint32_t> bins(65536, 0);
    std::memcpy(bins.data(), bytes.data(), std::min(bytes.size(), bins.size() * 4));
    return bins;
}

// A destination that is already faulted in, so only the work is timed.
std::vector<uint8_t> warmBuffer(size_t bytes)
{
    return std::vector<uint8_t>(bytes, 1);
}

} // namespace

void registerLevelCases()
{
    const std::string ours = "histogram/4096-grey16/ours", plain = "histogram/4096-grey16/plain-loop",
                      vips = "histogram/4096-grey16/vips";
    addCase(ours, [=](benchmark::State &state) {
        DLevelHistogram h(16, 1);
        h.fromData(16, plane().data(), uint32_t(kCount), 1);
        const bool same = h.bins == plainHistogram();
        setCheck(ours, same ? "bins equal to the plain loop's" : "bins DIFFER");
        if (!same) {
            state.SkipWithError("histogram differs from the plain loop");
            return;
        }
        for (auto _ : state) {
            h.fromData(16, plane().data(), uint32_t(kCount), 1);
            benchmark::DoNotOptimize(h.bins.data());
        }
    });
    addCase(plain, [=](benchmark::State &state) {
        std::vector<uint32_t> bins(65536);
        for (auto _ : state) {
            std::fill(bins.begin(), bins.end(), 0);
            countPlain(plane().data(), kCount, bins.data());
            benchmark::DoNotOptimize(bins.data());
        }
    });
    addCase(vips, [=](benchmark::State &state) {
        VipsHandle in = vipsOverMemory(plane().data(), kSide, kSide, 1, VIPS_FORMAT_USHORT);
        const bool same = vipsHistogram(in.get()) == plainHistogram();
        setCheck(vips, same ? "vips bins equal" : "vips bins DIFFER");
        for (auto _ : state) {
            VipsHandle out;
            vipsCheck(vips_hist_find(in.get(), out.out(), nullptr), "vips_hist_find");
            vipsCheck(vips_image_wio_input(out.get()), "vips_image_wio_input");
            benchmark::DoNotOptimize(VIPS_IMAGE_ADDR(out.get(), 0, 0));
        }
    });
    addComparison({"histogram 4096² grey16", ours, plain, Goal::AtMost, 1.0});
    addComparison({"histogram 4096² grey16", ours, vips, Goal::AtMost, 1.0});

    // 16 to 8 bits through a data-range table made from the plane's
    // histogram, as a depth conversion does.
    const std::string lut = "lut/4096-grey16-to-8/ours", copy = "lut/4096-grey16-to-8/memcpy";
    addCase(lut, [=](benchmark::State &state) {
        const DLevelHistogram in(16, plane().data(), uint32_t(kCount), 1);
        const DLevelHistogram outLevels(8, 1);
        const DLevelLut table(in, outLevels, DLutLinearDataRange);
        std::vector<uint8_t> out = warmBuffer(kCount);
        table.apply(plane().data(), out.data(), uint32_t(kCount));
        // Every sample must be its table entry, truncated.
        size_t wrong = 0;
        for (size_t i = 0; i < kCount; ++i)
            wrong += out[i] != uint8_t(int64_t(table.table[plane()[i]]));
        setCheck(lut, wrong ? std::to_string(wrong) + " samples WRONG" : "every sample equals its table entry");
        if (wrong) {
            state.SkipWithError("table conversion gives wrong samples");
            return;
        }
        for (auto _ : state) {
            table.apply(plane().data(), out.data(), uint32_t(kCount));
            benchmark::DoNotOptimize(out.data());
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCount * 3));
    });
    addCase(copy, [=](benchmark::State &state) {
        std::vector<uint8_t> out = warmBuffer(kCount * 2);
        for (auto _ : state) {
            std::memcpy(out.data(), plane().data(), kCount * 2);
            benchmark::DoNotOptimize(out.data());
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCount * 4));
    });
    // Bytes moved: 2 read and 1 written per sample for the table, 2 read
    // and 2 written for memcpy.
    Comparison bandwidth{"LUT 16→8 bit 4096², share of memcpy bandwidth", lut, copy, Goal::AtLeast, 0.5};
    bandwidth.oursBytes = double(kCount) * 3;
    bandwidth.peerBytes = double(kCount) * 4;
    addComparison(bandwidth);
}

} // namespace bench
