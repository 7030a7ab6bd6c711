// Loading a 20-page 16-bit 2048 x 2048 TIFF stack: our stack load against a
// plain libtiff loop (opened with "rm", without memory mapping) reading the
// same strips or tiles. Fresh memory costs more to fault in than an
// uncompressed page costs to decode, so the allocation is measured apart:
// the libtiff loop runs into the same kind of buffers ours gets, into one
// reused (already faulted) buffer, and into fresh 4 KiB pages.
#include "bench_cases.h"
#include "benchsupport.h"

#include "codec_support.h"
#include "dimage.h"
#include "dimagestack.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

constexpr size_t kStackBytes = size_t(kStackPages) * kStackPageBytes;

// Our load of every page of the file.
DImageStack loadOurs(const std::string &path)
{
    DImageStack stack;
    if (!stack.fromFile(path))
        throw std::runtime_error("cannot open " + path);
    return stack;
}

// The plain libtiff loop: page after page into the buffer that pageTarget
// gives for it.
template <typename Target>
unsigned loadLibtiff(const std::string &path, Target pageTarget)
{
    TIFF *tiff = TIFFOpen(path.c_str(), "rm");
    if (!tiff)
        throw std::runtime_error("libtiff cannot open " + path);
    std::vector<uint8_t> tile;
    unsigned page = 0;
    do {
        uint32_t width = 0, height = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        const size_t line = size_t(width) * 2;
        uint8_t *into = pageTarget(page, line * height);
        if (TIFFIsTiled(tiff)) {
            uint32_t tw = 0, th = 0;
            TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &th);
            tile.resize(size_t(TIFFTileSize(tiff)));
            for (uint32_t y = 0; y < height; y += th)
                for (uint32_t x = 0; x < width; x += tw) {
                    if (TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0), tile.data(), -1) < 0)
                        throw std::runtime_error("libtiff cannot read a tile");
                    const uint32_t rows = std::min(th, height - y), cols = std::min(tw, width - x);
                    for (uint32_t r = 0; r < rows; ++r)
                        std::memcpy(into + (y + r) * line + size_t(x) * 2, tile.data() + size_t(r) * tw * 2,
                                    size_t(cols) * 2);
                }
        } else {
            const uint32_t strips = TIFFNumberOfStrips(tiff);
            const tmsize_t stripBytes = TIFFStripSize(tiff);
            for (uint32_t s = 0; s < strips; ++s)
                if (TIFFReadEncodedStrip(tiff, s, into + size_t(s) * stripBytes, -1) < 0)
                    throw std::runtime_error("libtiff cannot read a strip");
        }
        ++page;
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return page;
}

// Registers one file variant's cases and table rows.
void registerVariant(const StackVariant &v)
{
    const std::string base = std::string("stack/") + v.name;
    const std::string ours = base + "/ours", same = base + "/libtiff-same-alloc",
                      reused = base + "/libtiff-reused-buffer", fresh = base + "/libtiff-fresh-4k";

    addCase(ours, [=](benchmark::State &state) {
        const std::string path = stackFile(v);
        // Our pages must hold what libtiff reads.
        std::vector<uint8_t> expected(kStackBytes);
        loadLibtiff(path, [&](unsigned page, size_t) { return expected.data() + page * kStackPageBytes; });
        bool same = false;
        {
            const DImageStack stack = loadOurs(path);
            same = stack.count() == int(kStackPages);
            for (int i = 0; same && i < stack.count(); ++i)
                same = stack.imageAt(i).bytesPerPlane() == kStackPageBytes &&
                       std::memcmp(stack.imageAt(i).channelPlane(0), expected.data() + i * kStackPageBytes,
                                   kStackPageBytes) == 0;
        }
        setCheck(ours, same ? "pages equal libtiff's" : "pages DIFFER");
        if (!same) {
            state.SkipWithError("our pages differ from libtiff's");
            return;
        }
        for (auto _ : state) {
            DImageStack loaded = loadOurs(path);
            benchmark::DoNotOptimize(loaded.count());
        }
    })->MinTime(0.3);

    addCase(same, [=](benchmark::State &state) {
        const std::string path = stackFile(v);
        std::vector<void *> blocks;
        for (auto _ : state) {
            loadLibtiff(path, [&](unsigned, size_t bytes) {
                blocks.push_back(allocPlaneBlock(bytes));
                return static_cast<uint8_t *>(blocks.back());
            });
            for (void *b : blocks)
                freePlaneBlock(b);
            blocks.clear();
        }
    })->MinTime(0.3);

    addCase(reused, [=](benchmark::State &state) {
        const std::string path = stackFile(v);
        std::vector<uint8_t> buffer(kStackBytes, 1);
        for (auto _ : state)
            loadLibtiff(path, [&](unsigned page, size_t) { return buffer.data() + page * kStackPageBytes; });
    })->MinTime(0.3);

    addCase(fresh, [=](benchmark::State &state) {
        const std::string path = stackFile(v);
        for (auto _ : state) {
            FreshBlock block(kStackBytes, PageKind::Small);
            loadLibtiff(path, [&](unsigned page, size_t) { return block.data + page * kStackPageBytes; });
        }
    })->MinTime(0.3);

    const std::string title = std::string("stack ") + v.name;
    addComparison({title + ": load, both into our allocator's planes", ours, same, Goal::AtMost, 1.10});
    // Decoding apart from allocation: both loads less the page touch of the
    // planes both of them got.
    Comparison decode{title + ": decode, both less the page touch", ours, same, Goal::AtMost, 1.10};
    decode.oursLess = decode.peerLess = "alloc/160MiB/allocPlaneBlock";
    addComparison(decode);
    // What fresh memory still costs: libtiff into memory touched before.
    Comparison touched{title + ": load vs libtiff into a touched buffer", ours, reused};
    touched.hangs = HangsOnPageFaults;
    addComparison(touched);
    // Against an application that takes fresh small pages: what that costs
    // is the machine's, so the row beside judges our code without it, both
    // sides' pages faulted before the timing (ours less its own page touch,
    // measured apart; libtiff into memory touched before).
    Comparison freshPages{title + ": load vs libtiff into fresh 4 KiB pages", ours, fresh, Goal::AtMost, 0.8};
    freshPages.hangs = HangsOnPageFaults;
    addComparison(freshPages);
    Comparison faulted{title + ": load vs libtiff, both into pages faulted before the timing", ours, reused, Goal::AtMost,
                       1.10};
    faulted.oursLess = "alloc/160MiB/allocPlaneBlock";
    addComparison(faulted);
}

void registerAllocationCases()
{
    constexpr size_t pages = kStackPages;
    addCase("alloc/160MiB/fresh-4k", [](benchmark::State &state) {
        for (auto _ : state) {
            FreshBlock block(kStackBytes, PageKind::Small);
            touchPages(block.data, block.bytes);
        }
    });
    addCase("alloc/160MiB/fresh-huge", [](benchmark::State &state) {
        for (auto _ : state) {
            FreshBlock block(kStackBytes, PageKind::Huge);
            touchPages(block.data, block.bytes);
        }
    });
    addCase("alloc/160MiB/allocPlaneBlock", [](benchmark::State &state) {
        std::vector<void *> blocks(pages);
        for (auto _ : state) {
            for (auto &b : blocks) {
                b = allocPlaneBlock(kStackPageBytes);
                touchPages(b, kStackPageBytes);
            }
            for (void *b : blocks)
                freePlaneBlock(b);
        }
    });
    addCase("alloc/160MiB/reused", [](benchmark::State &state) {
        std::vector<uint8_t> buffer(kStackBytes, 1);
        for (auto _ : state)
            touchPages(buffer.data(), buffer.size());
    });
    Comparison planes{"page touch 160 MiB: allocPlaneBlock vs fresh 4 KiB pages", "alloc/160MiB/allocPlaneBlock",
                      "alloc/160MiB/fresh-4k"};
    planes.hangs = HangsOnPageFaults;
    addComparison(planes);
    Comparison huge{"page touch 160 MiB: fresh huge pages vs fresh 4 KiB pages", "alloc/160MiB/fresh-huge",
                    "alloc/160MiB/fresh-4k"};
    huge.hangs = HangsOnPageFaults;
    addComparison(huge);
}

} // namespace

void registerStackCases()
{
    registerAllocationCases();
    for (const StackVariant &v : stackVariants())
        registerVariant(v);
}

void measureStackMemory()
{
    for (const StackVariant &v : stackVariants()) {
        const std::string path = stackFile(v);
        const int64_t ours = childPeakBytes([&] { loadOurs(path); });
        const int64_t peer = childPeakBytes([&] {
            std::vector<uint8_t> buffer(kStackBytes);
            loadLibtiff(path, [&](unsigned page, size_t) { return buffer.data() + page * kStackPageBytes; });
        });
        if (ours < 0 || peer < 0) {
            addNote(std::string("stack ") + v.name + ": peak memory cannot be measured here");
            continue;
        }
        const double pixels = double(kStackBytes);
        char text[256];
        std::snprintf(text, sizeof text,
                      "stack %s: peak memory of the load %.1f MiB = %.3f x the pixel data (%.0f MiB), target <= 1.05: %s; "
                      "libtiff loop into one buffer %.3f x",
                      v.name, ours / 1048576.0, ours / pixels, pixels / 1048576.0, ours / pixels <= 1.05 ? "met" : "MISSED",
                      peer / pixels);
        addNote(text);
    }
}

} // namespace bench
