// The pyramid of an 8192 x 8192 8-bit image down to a smaller side of at
// most 50: ours against a chain of vips_shrink by 2, each level computed
// into memory.
#include "bench_cases.h"
#include "benchsupport.h"
#include "peers.h"

#include "dimage.h"
#include "dimagepyramid.h"

#include <algorithm>
#include <string>
#include <vector>

namespace bench {

namespace {

constexpr unsigned kSide = 8192;
constexpr unsigned kSmallest = 50;

const DImage &source()
{
    static const DImage image = makeImage(kSide, kSide, 1, 8, 33);
    return image;
}

// The levels of our pyramid, level 0 first.
std::vector<DImage> levelsOf(const DImagePyramid &pyramid)
{
    std::vector<DImage> levels;
    for (int k = 0; k < pyramid.count(); ++k)
        levels.push_back(pyramid.imageAt(k));
    return levels;
}

// The chain of vips_shrink, each level made real before the next.
std::vector<VipsHandle> buildVips(VipsImage *image)
{
    std::vector<VipsHandle> levels;
    VipsImage *current = image;
    while (std::min(current->Xsize, current->Ysize) > int(kSmallest)) {
        VipsHandle shrunk;
        vipsCheck(vips_shrink(current, shrunk.out(), 2.0, 2.0, nullptr), "vips_shrink");
        VipsImage *memory = vips_image_copy_memory(shrunk.get());
        if (!memory)
            vipsCheck(-1, "vips_image_copy_memory");
        levels.emplace_back(memory);
        current = memory;
    }
    return levels;
}

// Each of our levels against vips_shrink of our level above it: the box
// means may differ only by rounding (ours truncates, libvips rounds), so
// by at most one level and never upward.
std::string checkLevels(const std::vector<DImage> &levels, bool &ok)
{
    ok = levels.size() == 9;
    for (size_t k = 1; ok && k < levels.size(); ++k) {
        const DImage &upper = levels[k - 1], &level = levels[k];
        VipsHandle in = vipsOverMemory(upper.channelPlane(0), int(upper.width()), int(upper.height()), 1,
                                       VIPS_FORMAT_UCHAR);
        VipsHandle shrunk;
        vipsCheck(vips_shrink(in.get(), shrunk.out(), 2.0, 2.0, nullptr), "vips_shrink");
        const std::vector<uint8_t> theirs = vipsPixels(shrunk.get());
        const auto *mine = static_cast<const uint8_t *>(level.channelPlane(0));
        ok = theirs.size() == level.pixelCount();
        for (size_t i = 0; ok && i < theirs.size(); ++i)
            ok = mine[i] <= theirs[i] && theirs[i] - mine[i] <= 1;
    }
    return ok ? std::to_string(levels.size()) + " levels, each within rounding of vips_shrink"
              : "levels DIFFER from vips_shrink";
}

} // namespace

void registerPyramidCases()
{
    const std::string ours = "pyramid/8192-grey8/ours", vips = "pyramid/8192-grey8/vips-shrink-chain";
    addCase(ours, [=](benchmark::State &state) {
        bool ok = false;
        {
            DImagePyramid pyramid;
            pyramid.createFrom(source());
            setCheck(ours, checkLevels(levelsOf(pyramid), ok));
        }
        if (!ok) {
            state.SkipWithError("pyramid levels differ from vips_shrink");
            return;
        }
        DImagePyramid pyramid;
        for (auto _ : state) {
            pyramid.createFrom(source());
            benchmark::DoNotOptimize(pyramid.count());
        }
    });
    addCase(vips, [=](benchmark::State &state) {
        VipsHandle in = vipsOverMemory(source().channelPlane(0), kSide, kSide, 1, VIPS_FORMAT_UCHAR);
        for (auto _ : state) {
            std::vector<VipsHandle> levels = buildVips(in.get());
            benchmark::DoNotOptimize(levels.data());
        }
    });
    addComparison({"pyramid 8192² grey8 to <= 50", ours, vips, Goal::AtMost, 1.0});
}

} // namespace bench
