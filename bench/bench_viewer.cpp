// The viewer's render of a 1920 x 1080 view of 8192 x 8192 pages (8-bit RGB,
// 16-bit grey, three 16-bit channels mixed into red, magenta and cyan,
// float grey) at zoom 1, 1/2, 1/8 (nearest) and 2 (smooth), against the
// equivalent libvips pipeline into memory; all render threads against one;
// smooth magnification against QImage::scaled; and a display-table rebuild
// against the library's own table application of one frame.
#include "bench_cases.h"
#include "benchsupport.h"
#include "peers.h"

#include "dconfig.h"
#include "dimage.h"
#include "dlevellut.h"
#include "dnumeric.h"
#include "wvimagemanager.h"

#include <QImage>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace {

// Side of every test page in pixels. The view rectangle is fixed at 1920 x 1080 display pixels
// whatever the zoom.
constexpr unsigned kSide = 8192;
constexpr int kViewW = 1920, kViewH = 1080;

// Pixel layout of one test page. `map` is copied as it stands into the manager's seven-entry
// channelMap: each slot holds a source channel or -1 for none. The grey kinds put channel 0 in the
// first three slots, and mix16 fills slots 5 and 6.
struct Kind {
    const char *name;
    unsigned channels;
    unsigned depth;
    RasterPixelType type;
    int map[7];
};

// The order here is relied on: the smooth case takes entry 0 (rgb8), the table case takes entry 1
// (grey16), and the pause cases use the first two.
const Kind kKinds[] = {
    {"rgb8", 3, 8, RasterPixelUnsigned, {0, 1, 2, -1, -1, -1, -1}},
    {"grey16", 1, 16, RasterPixelUnsigned, {0, 0, 0, -1, -1, -1, -1}},
    {"mix16", 3, 16, RasterPixelUnsigned, {0, -1, -1, -1, -1, 1, 2}}, // red, magenta, cyan
    {"float", 1, 32, RasterPixelFloat, {0, 0, 0, -1, -1, -1, -1}},
};

// `z` is a power-of-two exponent, so the scale is 2^z: 0 is 1, -1 is 1/2, -3 is 1/8 and 1 is 2.
// `name` becomes one segment of the case names.
struct Zoom {
    const char *name;
    int z;
};
const Zoom kZooms[] = {{"z1", 0}, {"z1_2", -1}, {"z1_8", -3}, {"z2-smooth", 1}};

// Integer kinds come straight from makeImage with seed 71. The float kind divides a 16-bit plane
// by 65536, so 32768 becomes 0.5 and the largest value stays below 1.
DImage makeKindImage(const Kind &kind)
{
    if (kind.type != RasterPixelFloat)
        return makeImage(kSide, kSide, kind.channels, kind.depth, 71);
    // Float samples: the 16-bit field scaled to [0, 1).
    const DImage ints = makeImage(kSide, kSide, 1, 16, 71);
    DImage image;
    image.create(kSide, kSide, 1, 32);
    // create takes only channels and depth, so the float sample type is set on the image info
    // afterwards.
    image.info()->pixelType = RasterPixelFloat;
    const auto *in = static_cast<const uint16_t *>(ints.channelPlane(0));
    auto *out = static_cast<float *>(image.channelPlane(0));
    for (size_t i = 0; i < ints.pixelCount(); ++i)
        out[i] = in[i] / 65536.0f;
    return image;
}

// One manager per kind, showing its page stretched by min/max.
WVImageManager &managerFor(const Kind &kind)
{
    // The map is keyed by kind name and is static, so each 8192 x 8192 page, its pyramid,
    // histograms and tables are built once per process. They are shared by every case of that
    // kind, including the cases registered again while close rows are settled.
    static std::map<std::string, std::unique_ptr<WVImageManager>> managers;
    std::unique_ptr<WVImageManager> &m = managers[kind.name];
    if (!m) {
        // A Qt application must exist before the manager is made.
        ensureApplication();
        m = std::make_unique<WVImageManager>();
        m->setDisplaySize(QSize(kViewW, kViewH));
        // The order matters: the pyramid first, then histograms over the whole page, then the
        // channel map. updateLuts comes last so the tables reflect all three; VipsView later reads
        // these same histograms and tables.
        m->pyramid.createFrom(makeKindImage(kind));
        m->computeHistograms(0, 0, UINT_MAX, UINT_MAX, 0);
        m->selectedGenerator = 1;
        std::copy(kind.map, kind.map + 7, m->channelMap);
        m->updateLuts();
    }
    return *m;
}

// The view's top-left corner in display coordinates: the middle of the page.
unsigned viewX(int z)
{
    // The page's shown side is 8192 × 2^z. For example, z = 1 shows 16384, so the corner is (16384
    // - 1920) / 2 = 7232. At z = 0 it is (8192 - 1920) / 2 = 3136. At z = -3 only 1024 is shown,
    // narrower than the view, so the corner clamps to 0.
    const double shown = std::ldexp(double(kSide), z);
    return static_cast<unsigned>(std::max(0.0, (shown - kViewW) / 2));
}
unsigned viewY(int z)
{
    const double shown = std::ldexp(double(kSide), z);
    return static_cast<unsigned>(std::max(0.0, (shown - kViewH) / 2));
}

// Sets the thread count, turns smoothing on only for magnification, applies the zoom, then renders
// the inclusive rectangle from (x, y) to (x + 1919, y + 1079). Callers that keep a frame across
// another render take a copy().
const QImage &renderView(WVImageManager &m, int z, int threads)
{
    m.renderThreadCount = threads;
    m.smoothZoom = z > 0 ? 1 : 0;
    m.setZoom(z, true);
    const unsigned x = viewX(z), y = viewY(z);
    return m.render(x, y, x + kViewW - 1, y + kViewH - 1);
}

// Turns a byte table into a lut.size() x 1 single-band uchar image, which is the form vips_maplut
// takes. The bytes are copied, so the vector may go away afterwards.
VipsHandle vipsLut(const std::vector<uint8_t> &lut)
{
    VipsImage *image = vips_image_new_from_memory_copy(lut.data(), lut.size(), int(lut.size()), 1, 1,
                                                       VIPS_FORMAT_UCHAR);
    if (!image)
        vipsCheck(-1, "vips_image_new_from_memory_copy");
    return VipsHandle(image);
}

// 8-bit samples map to uchar and any other integer depth to ushort. The float check comes first
// because the float kind is 32 bits deep.
VipsBandFormat vipsFormat(const Kind &kind)
{
    if (kind.type == RasterPixelFloat)
        return VIPS_FORMAT_FLOAT;
    return kind.depth == 8 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT;
}

// The libvips side of one view: per source channel crop, resize with the
// viewer's kernel, table (float first binned as the viewer bins it), then
// the display bands joined (the mix by maximum, as the viewer mixes).
struct VipsView {
    // One entry per source channel: the level-0 plane, its display table, and the histogram scale
    // and shift used to bin float samples.
    std::vector<VipsHandle> planes;
    std::vector<VipsHandle> luts;
    std::vector<double> scale, shift;

    explicit VipsView(const Kind &kind, const WVImageManager &m)
    {
        const DImage &image = m.pyramid.imageAt(0);
        for (unsigned c = 0; c < kind.channels; ++c) {
            planes.push_back(vipsOverMemory(image.channelPlane(c), kSide, kSide, 1, vipsFormat(kind)));
            luts.push_back(vipsLut(m.luts[c]));
            scale.push_back(m.histograms[c].scale);
            shift.push_back(m.histograms[c].shift);
        }
    }

    // Crops the source region behind the view, resizes it by 2^z, bins floats, and applies the
    // table. For z = -1: s = 0.5, viewX = 1088, the crop starts at x = 2176 and is min(3840, 6016)
    // = 3840 wide. For z = -3 the whole 8192-wide page is cropped and shrunk to 1024.
    VipsHandle channel(unsigned c, int z, bool floatKind) const
    {
        const double s = std::ldexp(1.0, z);
        const int x = int(viewX(z) / s), y = int(viewY(z) / s);
        // Magnifying with the linear kernel needs one source neighbour beyond each edge. The crop
        // is widened by that margin and clamped at 0 at the page edge.
        const int margin = z > 0 ? 1 : 0;
        const int w = std::min(int(std::ceil(kViewW / s)) + 2 * margin, int(kSide) - x);
        const int h = std::min(int(std::ceil(kViewH / s)) + 2 * margin, int(kSide) - y);
        VipsHandle crop, resized, binned, mapped;
        vipsCheck(vips_crop(planes[c].get(), crop.out(), std::max(0, x - margin), std::max(0, y - margin), w, h,
                            nullptr),
                  "vips_crop");
        VipsImage *current = crop.get();
        if (z != 0) {
            vipsCheck(vips_resize(current, resized.out(), s, "kernel",
                                  z > 0 ? VIPS_KERNEL_LINEAR : VIPS_KERNEL_NEAREST, nullptr),
                      "vips_resize");
            current = resized.get();
        }
        if (floatKind) {
            VipsHandle linear;
            // Maps v to (v - shift) × scale and casts to bytes, so a float sample reaches the
            // table as a byte index, the form the viewer's table takes.
            vipsCheck(vips_linear1(current, linear.out(), scale[c], -shift[c] * scale[c], nullptr), "vips_linear1");
            vipsCheck(vips_cast(linear.get(), binned.out(), VIPS_FORMAT_UCHAR, nullptr), "vips_cast");
            current = binned.get();
        }
        vipsCheck(vips_maplut(current, mapped.out(), luts[c].get(), nullptr), "vips_maplut");
        // After doubling, one margin source pixel has become two output pixels. The cut therefore
        // starts at 2 × margin and keeps at most 1920 x 1080.
        if (z > 0) {
            VipsHandle cut;
            vipsCheck(vips_crop(mapped.get(), cut.out(), margin * 2, margin * 2,
                                std::min(kViewW, mapped.get()->Xsize - 2 * margin),
                                std::min(kViewH, mapped.get()->Ysize - 2 * margin), nullptr),
                      "vips_crop");
            return cut;
        }
        return mapped;
    }

    // vips_bandrank over two images with index 1 picks, per pixel, the larger of the two values:
    // the maximum that the mix uses.
    static VipsHandle maxOf(VipsImage *a, VipsImage *b)
    {
        VipsImage *in[2] = {a, b};
        VipsHandle out;
        vipsCheck(vips_bandrank(in, out.out(), 2, "index", 1, nullptr), "vips_bandrank");
        return out;
    }

    // Grey is repeated into all three bands and plain RGB is joined as is. For the mix: red =
    // max(red, magenta), green = cyan, blue = max(magenta, cyan). The result is interleaved 3-byte
    // pixels, which is what compareViews indexes.
    std::vector<uint8_t> render(const Kind &kind, int z) const
    {
        std::vector<VipsHandle> bands;
        for (unsigned c = 0; c < kind.channels; ++c)
            bands.push_back(channel(c, z, kind.type == RasterPixelFloat));
        VipsImage *rgb[3];
        // `rgb` holds raw pointers, so the two max images are kept alive here until the join has
        // been read out.
        std::vector<VipsHandle> mixed;
        if (kind.channels == 1) {
            rgb[0] = rgb[1] = rgb[2] = bands[0].get();
        } else if (kind.map[5] < 0) {
            rgb[0] = bands[0].get(), rgb[1] = bands[1].get(), rgb[2] = bands[2].get();
        } else { // red 0, magenta 1, cyan 2
            mixed.push_back(maxOf(bands[0].get(), bands[1].get()));
            mixed.push_back(maxOf(bands[1].get(), bands[2].get()));
            rgb[0] = mixed[0].get(), rgb[1] = bands[2].get(), rgb[2] = mixed[1].get();
        }
        VipsHandle joined;
        vipsCheck(vips_bandjoin(rgb, joined.out(), 3, nullptr), "vips_bandjoin");
        return vipsPixels(joined.get());
    }
};

// After threaded renders: the render threads watch for the next render for
// a while before they sleep, and that watching must not be timed as the
// next case's processor time.
void letRenderThreadsSleep()
{
    // Waits 5 ms longer than the render threads keep watching for work, so they are asleep when
    // the next measurement starts.
    std::this_thread::sleep_for(DRenderCrew::kWatchAtMost + std::chrono::milliseconds(5));
}

// Share of samples where ours and libvips differ by more than `tolerance`.
std::string compareViews(const QImage &ours, const std::vector<uint8_t> &theirs, int tolerance)
{
    // The size check comes first; without it the indexing below would read past `theirs`. A pixel
    // counts once if any of its three channels differs by more than the tolerance. The percentage
    // text is cut to five characters, for example 0.123456 becomes "0.123".
    if (theirs.size() != size_t(kViewW) * kViewH * 3)
        return "libvips size differs";
    size_t off = 0;
    for (int y = 0; y < kViewH; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(ours.constScanLine(y));
        for (int x = 0; x < kViewW; ++x) {
            const uint8_t *t = &theirs[(size_t(y) * kViewW + x) * 3];
            off += std::abs(qRed(line[x]) - t[0]) > tolerance || std::abs(qGreen(line[x]) - t[1]) > tolerance ||
                   std::abs(qBlue(line[x]) - t[2]) > tolerance;
        }
    }
    return std::to_string(100.0 * double(off) / (double(kViewW) * kViewH)).substr(0, 5) + " % of pixels off by >" +
           std::to_string(tolerance) + " from libvips";
}

// Registers five cases per kind and zoom under names such as "viewer/rgb8/z1/ours-1-thread". Only
// the one-thread case runs the checks, before its timed loop.
void registerRenderCases(const Kind &kind, const Zoom &zoom)
{
    const std::string base = std::string("viewer/") + kind.name + "/" + zoom.name + "/";
    const std::string one = base + "ours-1-thread", vips = base + "vips", allWall = base + "ours-all-threads-wall",
                      oneWall = base + "ours-1-thread-wall", all = base + "ours-all-threads";
    addCase(one, [=](benchmark::State &state) {
        WVImageManager &m = managerFor(kind);
        // The one-thread frame is copied so the threaded render that follows cannot change it
        // before the two are compared.
        const QImage reference = renderView(m, zoom.z, 1).copy();
        const QImage threaded = renderView(m, zoom.z, numberOfProcessors()).copy();
        std::string check = threaded == reference ? "threads equal one thread; " : "threads DIFFER; ";
        // Smooth magnification is allowed 8 levels of difference, because the two linear filters
        // round differently; nearest views are allowed 1.
        check += compareViews(reference, VipsView(kind, m).render(kind, zoom.z), zoom.z > 0 ? 8 : 1);
        setCheck(one, check);
        // The threaded check render leaves threads watching for work. The wait keeps their
        // processor time out of this case's timed loop.
        letRenderThreadsSleep();
        for (auto _ : state)
            benchmark::DoNotOptimize(renderView(m, zoom.z, 1).constBits());
    });
    addCase(vips, [=](benchmark::State &state) {
        WVImageManager &m = managerFor(kind);
        const VipsView view(kind, m);
        for (auto _ : state) {
            std::vector<uint8_t> pixels = view.render(kind, zoom.z);
            benchmark::DoNotOptimize(pixels.data());
        }
    });
    // A thread count of 0 stands for all processors and is resolved inside the case, when it runs.
    // The init-captures copy the pair's values into each closure.
    for (const auto &[name, threads] : {std::pair{oneWall, 1}, std::pair{allWall, 0}})
        addWallCase(name, [=, name = name, threads = threads](benchmark::State &state) {
            WVImageManager &m = managerFor(kind);
            const int t = threads ? threads : numberOfProcessors();
            for (auto _ : state)
                benchmark::DoNotOptimize(renderView(m, zoom.z, t).constBits());
            letRenderThreadsSleep();
        });
    // The processor time all threads spend against one thread's: what
    // splitting adds, which a busy machine distorts less than the wall clock.
    addCase(all, [=](benchmark::State &state) {
        WVImageManager &m = managerFor(kind);
        for (auto _ : state)
            benchmark::DoNotOptimize(renderView(m, zoom.z, numberOfProcessors()).constBits());
        letRenderThreadsSleep();
    });
    const std::string title = std::string("viewer ") + kind.name + " " + zoom.name;
    addComparison({title + ": one thread vs libvips", one, vips, Goal::AtMost, 1.0});
    // With 8 processors the target is round(100 / (0.7 × 8)) / 100 = 0.18.
    Comparison wall{title + ": all threads vs one (wall)", allWall, oneWall, Goal::AtMost,
                    speedUpTarget(0.7, unsigned(numberOfProcessors()))};
    wall.hangs = HangsOnCores | HangsOnLoad;
    addComparison(wall);
    // No goal or target is given, so this row takes Comparison's defaults.
    Comparison cpu{title + ": all threads vs one (CPU time)", all, one};
    cpu.hangs = HangsOnCores;
    addComparison(cpu);
}

// Renders as a user's actions space them, each after a pause; the median of
// 30 renders, wall clock. After 3 ms the render threads still watch for the
// next render (DRenderCrew::kWatchAtMost); after 20 ms they have gone to
// sleep and must be woken.
void registerPauseCases(const Kind &kind, const Zoom &zoom, int pauseMs)
{
    const std::string base = std::string(pauseMs == 3 ? "viewer-after-pause/" : "viewer-after-long-pause/") +
                             kind.name + "/" + zoom.name + "/";
    const int all = numberOfProcessors();
    // All processors are added only when there are more than two, so no count is registered twice.
    std::vector<int> counts{1, 2};
    if (all > 2)
        counts.push_back(all);
    for (int threads : counts) {
        addManualWallCase(base + std::to_string(threads) + "-threads", [=](benchmark::State &state) {
            WVImageManager &m = managerFor(kind);
            // One untimed render first, so the timed renders start with the zoom and thread count
            // already set.
            renderView(m, zoom.z, threads);
            for (auto _ : state) {
                std::vector<double> times;
                for (int i = 0; i < 30; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                    const auto start = std::chrono::steady_clock::now();
                    benchmark::DoNotOptimize(renderView(m, zoom.z, threads).constBits());
                    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                }
                // With 30 times, nth_element at 15 picks the 16th smallest: the upper of the two
                // middle values, without averaging.
                std::nth_element(times.begin(), times.begin() + 15, times.end());
                state.SetIterationTime(times[15]);
            }
            letRenderThreadsSleep();
        });
    }
    const std::string title = std::string("viewer ") + kind.name + " " + zoom.name + " after a " +
                              std::to_string(pauseMs) + " ms pause" +
                              (pauseMs == 3 ? "" : " (render threads asleep)") + ": ";
    Comparison two{title + "2 threads vs one (wall)", base + "2-threads", base + "1-threads", Goal::AtMost,
                   speedUpTarget(0.6, 2)};
    two.hangs = HangsOnLoad;
    addComparison(two);
    if (all > 2) {
        Comparison every{title + "all threads vs one (wall)", base + std::to_string(all) + "-threads",
                         base + "1-threads", Goal::AtMost, all >= 8 ? 0.18 : speedUpTarget(0.6, unsigned(all))};
        every.hangs = HangsOnCores | HangsOnLoad;
        addComparison(every);
    }
}

void registerSmoothCase()
{
    const std::string ours = "viewer/smooth-x2/ours-1-thread", qt = "viewer/smooth-x2/qimage-scaled";
    const Kind &kind = kKinds[0];
    addCase(ours, [=](benchmark::State &state) {
        WVImageManager &m = managerFor(kind);
        for (auto _ : state)
            benchmark::DoNotOptimize(renderView(m, 1, 1).constBits());
    });
    addCase(qt, [=](benchmark::State &state) {
        WVImageManager &m = managerFor(kind);
        // The same bytes as RGB32: the 960 x 540 source region at zoom 1.
        m.renderThreadCount = 1;
        m.setZoom(0, true);
        // The zoom-2 view starts at (7232, 7652) in display coordinates, which is (3616, 3826) on
        // the page. Rendering 960 x 540 from there at zoom 1 gives the pixels that QImage then
        // doubles.
        const unsigned x = viewX(1) / 2, y = viewY(1) / 2;
        const QImage source = m.render(x, y, x + kViewW / 2 - 1, y + kViewH / 2 - 1).copy(0, 0, kViewW / 2, kViewH / 2);
        for (auto _ : state) {
            QImage scaled = source.scaled(kViewW, kViewH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            benchmark::DoNotOptimize(scaled.constBits());
        }
    });
    addComparison({"viewer smooth x2 rgb8, one thread, vs QImage::scaled smooth", ours, qt, Goal::AtMost, 1.0});
}

void registerLutCase()
{
    const std::string ours = "viewer/lut-rebuild-grey16/ours", apply = "viewer/lut-rebuild-grey16/dlevellut-apply";
    const Kind &kind = kKinds[1];
    addCase(ours, [=](benchmark::State &state) {
        WVImageManager &m = managerFor(kind);
        // A slider move: the table chain again, with both parameter modifiers on.
        m.brightnessContrastModifier().controlsWidget();
        m.levelsModifier().controlsWidget();
        m.brightnessContrastModifier().setEnabled(true);
        m.levelsModifier().setEnabled(true);
        for (auto _ : state) {
            m.updateLuts();
            benchmark::DoNotOptimize(m.luts[0].data());
        }
        // The manager is shared with every grey16 case, so the modifiers are switched off and the
        // tables rebuilt to leave it as the other cases expect.
        m.brightnessContrastModifier().setEnabled(false);
        m.levelsModifier().setEnabled(false);
        m.updateLuts();
    });
    addCase(apply, [=](benchmark::State &state) {
        WVImageManager &m = managerFor(kind);
        const DImage &image = m.pyramid.imageAt(0);
        // The apply case runs over the first 1920 × 1080 samples of plane 0 as stored, not over a
        // view rectangle.
        DLevelLut lut(m.histograms[0], DLevelHistogram(8, 1), DLutLinearDataRange);
        std::vector<uint8_t> frame(size_t(kViewW) * kViewH);
        for (auto _ : state) {
            lut.apply(image.channelPlane(0), frame.data(), uint32_t(frame.size()));
            benchmark::DoNotOptimize(frame.data());
        }
    });
    // Goal::Report rows are shown but never judged against a target.
    addComparison({"viewer table rebuild grey16 (B/C and Levels on) vs DLevelLut::apply of a 1920x1080 frame", ours,
                   apply, Goal::Report});
}

} // namespace

void registerViewerCases()
{
    // 4 kinds × 4 zooms of render cases, then 2 pauses × 2 kinds × 2 zooms of pause cases, then
    // the smooth and table cases.
    for (const Kind &kind : kKinds)
        for (const Zoom &zoom : kZooms)
            registerRenderCases(kind, zoom);
    for (int pauseMs : {3, 20})
        for (const Kind &kind : {kKinds[0], kKinds[1]})
            for (const Zoom &zoom : {kZooms[1], kZooms[2]})
                registerPauseCases(kind, zoom, pauseMs);
    registerSmoothCase();
    registerLutCase();
}

} // namespace bench
