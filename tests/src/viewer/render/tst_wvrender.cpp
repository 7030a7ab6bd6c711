// Display tables, band rendering and the worker threads.
#include "testsupport.h"
#include "viewertestsupport.h"
#include "wvenhancementwidgets.h"
#include "wvrender_kernels.h"

#include <QApplication>
#include <QComboBox>
#include <QSignalSpy>
#include <QThread>
#include <QSlider>

#include "d_range_slider.h"
#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>

#ifdef __linux__
#include <sched.h>
#endif

using viewertest::makeImage;
using viewertest::show;

// Every slot that renders builds its own WVImageManager, so no zoom, map or table carries over
// from one test to the next.
class TestWVRender : public QObject {
    Q_OBJECT
private slots:
    void generatorTables_data();
    void generatorTables();
    void modifierTables_data();
    void modifierTables();
    void prepareLutsNeverShrinks();
    void greyAndColourMix();
    void sixteenBitIndexesBySample();
    void signedAndFloatOverTheirRange();
    void magnifiedPixelsShowTheSourceUnderTheirCentre();
    void everyRouteMatchesThePlainLoop_data();
    void everyRouteMatchesThePlainLoop();
    void renderIsClampedToImageAndDisplay();
    void threadedEqualsSingleThread_data();
    void threadedEqualsSingleThread();
    void renderThreadsServeJobAfterJob();
    void renderThreadsSleepAfterWatching();
    void renderThreadsKeepToTheCpuSet();
    void dynamicEnhancementSeesTheRightEdge_data();
    void dynamicEnhancementSeesTheRightEdge();
    void levelsWidgetChannels();
    void levelsOfTwoViewersKeepTheirNames();
};

namespace {

// An 8-bit grey page whose samples span lo..hi.
DImage grey8(unsigned lo, unsigned hi)
{
    // Columns 0..255 run linearly from lo to hi by integer division: for 50..150, column 128 holds
    // 50 + 128 × 100 / 255 = 100.
    return makeImage<uint8_t>(256, 4, 1, RasterPixelUnsigned,
                              [=](unsigned x, unsigned, unsigned) { return lo + x * (hi - lo) / 255; });
}

// Opaque ARGB, in the form QImage::pixel returns.
uint32_t rgb(int r, int g, int b)
{
    return 0xff000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

#ifdef __linux__
// The kernel's ids of the render threads that run by now, by their name.
QList<int> renderThreadTasks()
{
    QList<int> found;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + '/' + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "DRenderThread")
            found << task.toInt();
    }
    return found;
}
#endif

} // namespace

void TestWVRender::generatorTables_data()
{
    QTest::addColumn<int>("generator");
    QTest::addColumn<unsigned>("lo");
    QTest::addColumn<unsigned>("hi");
    QTest::addColumn<QList<int>>("entries"); // pairs: index, value
    QTest::newRow("None is the identity") << 0 << 50u << 150u << QList<int>{0, 0, 100, 100, 255, 255};
    // Entries are index/value pairs. Min/Max over 50..150 maps 100 to (100 - 50) × 255 / 100 =
    // 127.5, rounded to 128; for a constant 40 it shifts down by 40, so 100 gives 60.
    QTest::newRow("Min/Max stretches 50..150")
        << 1 << 50u << 150u << QList<int>{10, 0, 50, 0, 100, 128, 150, 255};
    QTest::newRow("Min/Max of a constant image") << 1 << 40u << 40u << QList<int>{39, 0, 40, 0, 41, 1, 100, 60};
    QTest::newRow("tolerance stretches like Min/Max") << 2 << 50u << 150u << QList<int>{50, 0, 150, 255};
    QTest::newRow("equalize") << 3 << 0u << 255u << QList<int>{0, 0, 255, 255};
}

void TestWVRender::generatorTables()
{
    QFETCH(int, generator);
    QFETCH(unsigned, lo);
    QFETCH(unsigned, hi);
    QFETCH(QList<int>, entries);
    WVImageManager manager;
    show(manager, grey8(lo, hi));
    // The tables are read straight after selectGenerator, so it must rebuild them at once.
    manager.selectGenerator(generator);
    QCOMPARE(manager.luts.size(), size_t(2));
    QCOMPARE(manager.luts[0].size(), size_t(256));
    QCOMPARE(manager.luts[1][0], uint8_t(0)); // unmapped channels stay black
    for (int i = 0; i < entries.size(); i += 2)
        QCOMPARE(int(manager.luts[0][entries[i]]), entries[i + 1]);
}

void TestWVRender::modifierTables_data()
{
    QTest::addColumn<bool>("negative");
    QTest::addColumn<bool>("bc");
    QTest::addColumn<int>("brightness");
    QTest::addColumn<int>("contrast");
    QTest::addColumn<bool>("levels");
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("upper");
    QTest::addColumn<QList<int>>("entries");
    // Negative is 255 - v (100 gives 155); contrast 100 splits at 127/128, and contrast -100
    // leaves every entry at 128 even with brightness 50.
    QTest::newRow("negative") << true << false << 0 << 0 << false << 0 << 255 << QList<int>{0, 255, 100, 155, 255, 0};
    QTest::newRow("b/c neutral") << false << true << 0 << 0 << false << 0 << 255
                                 << QList<int>{0, 0, 128, 128, 254, 254, 255, 255};
    QTest::newRow("contrast -100") << false << true << 50 << -100 << false << 0 << 255
                                   << QList<int>{0, 128, 200, 128, 255, 128};
    QTest::newRow("contrast 100 thresholds") << false << true << 0 << 100 << false << 0 << 255
                                             << QList<int>{0, 0, 126, 0, 128, 255, 255, 255};
    QTest::newRow("brightness 100 lifts the darkest to white")
        << false << true << 100 << 0 << false << 0 << 255 << QList<int>{0, 255, 255, 255};
    QTest::newRow("levels identity") << false << false << 0 << 0 << true << 0 << 255
                                     << QList<int>{0, 0, 128, 128, 255, 255};
    // Levels 20..200 map 110 to 90 × 255 / 180 = 127.5, so 128; with lower equal to upper the
    // table is v - lower clamped at 0, so 150 gives 50.
    QTest::newRow("levels 20..200") << false << false << 0 << 0 << true << 20 << 200
                                    << QList<int>{10, 0, 20, 0, 110, 128, 200, 255};
    QTest::newRow("levels lower = upper") << false << false << 0 << 0 << true << 100 << 100
                                          << QList<int>{50, 0, 100, 0, 150, 50};
    // Negative runs before levels: 145 becomes 110 and then 128, 55 becomes 200 and then 255.
    QTest::newRow("negative then levels") << true << false << 0 << 0 << true << 20 << 200
                                          << QList<int>{255, 0, 145, 128, 55, 255};
}

void TestWVRender::modifierTables()
{
    QFETCH(bool, negative);
    QFETCH(bool, bc);
    QFETCH(int, brightness);
    QFETCH(int, contrast);
    QFETCH(bool, levels);
    QFETCH(int, lower);
    QFETCH(int, upper);
    QFETCH(QList<int>, entries);
    WVImageManager manager;
    show(manager, grey8(0, 255));
    // Counts repaint requests: each modifier switched on must ask for at least one.
    QSignalSpy repaint(&manager, &WVImageManager::repaintRequired);
    auto *bcWidget = static_cast<WVBrightnessContrastWidget *>(manager.brightnessContrastModifier().controlsWidget());
    auto *levelsWidget = static_cast<WVLevelsWidget *>(manager.levelsModifier().controlsWidget());
    bcWidget->brightnessSlider()->setValue(brightness);
    bcWidget->contrastSlider()->setValue(contrast);
    // Makes the level vectors large enough before entry 0 is written.
    levelsWidget->ensureChannels(1);
    levelsWidget->lowerLevels[0] = lower;
    levelsWidget->upperLevels[0] = upper;
    manager.negativeModifier().setEnabled(negative);
    manager.brightnessContrastModifier().setEnabled(bc);
    manager.levelsModifier().setEnabled(levels);
    QVERIFY(repaint.count() >= int(negative) + int(bc) + int(levels));
    for (int i = 0; i < entries.size(); i += 2)
        QVERIFY2(int(manager.luts[0][entries[i]]) == entries[i + 1],
                 qPrintable(QStringLiteral("entry %1 is %2").arg(entries[i]).arg(manager.luts[0][entries[i]])));
    if (levels) {
        // With levels on, there is one input histogram for the single channel, and the output
        // histograms have 256 bins.
        QCOMPARE(levelsWidget->inputHistograms.size(), size_t(1));
        QCOMPARE(levelsWidget->outputHistograms[0].binCount(), 256u);
    }
}

void TestWVRender::prepareLutsNeverShrinks()
{
    DChannelHistograms histograms;
    histograms.push_back(DLevelHistogram(8, 1));
    // Three tables of 300 entries of 7, the first cut to 10.
    WVLutTables luts(3, std::vector<uint8_t>(300, 7));
    luts[0].resize(10);
    WVLutGenerator::prepareLuts(histograms, luts);
    // One 8-bit histogram grows the first table to 256 (entry 200 reads 0) and leaves the number
    // of tables and the 300-entry second table as they were.
    QCOMPARE(luts.size(), size_t(3));
    QCOMPARE(luts[0].size(), size_t(256));
    QCOMPARE(luts[0][200], uint8_t(0));
    QCOMPARE(luts[1].size(), size_t(300));
}

void TestWVRender::greyAndColourMix()
{
    WVImageManager manager;
    show(manager, makeImage<uint8_t>(4, 2, 3, RasterPixelUnsigned,
                                     [](unsigned x, unsigned, unsigned c) { return 10 + 40 * c + x; }));
    // channelMap slots go red, green, blue, then further colours (slot 4 yellow, slot 5 magenta);
    // each holds a channel index or -1.
    const int grey[7] = {0, 0, 0, -1, -1, -1, -1};
    std::copy(grey, grey + 7, manager.channelMap);
    // Pixel 1 holds channel 0's 10 + 1 = 11 in all three colours.
    QCOMPARE(manager.render(0, 0, 3, 1).pixel(1, 0), rgb(11, 11, 11));
    // Only yellow: red and green carry it, blue is black.
    const int yellow[7] = {-1, -1, -1, -1, 1, -1, -1};
    std::copy(yellow, yellow + 7, manager.channelMap);
    // Channel 1 at x 0 is 10 + 40 = 50.
    QCOMPARE(manager.render(0, 0, 3, 1).pixel(0, 1), rgb(50, 50, 0));
    // Mixing is by maximum: red 10 under magenta 90 shows 90 in red and blue.
    const int mix[7] = {0, 1, -1, -1, -1, 2, -1};
    std::copy(mix, mix + 7, manager.channelMap);
    // At x 2, channels 0, 1 and 2 hold 12, 52 and 92: red is max(12, 92), green 52, and blue 92
    // from magenta.
    QCOMPARE(manager.render(0, 0, 3, 1).pixel(2, 0), rgb(92, 52, 92));
    // A channel the image lacks shows as none.
    manager.setDisplayChannel(0, 9);
    QCOMPARE(manager.displayChannel(0), 0);
    // Set directly, without setDisplayChannel's check; the image has three channels, so slot 0
    // contributes nothing and red stays at magenta's 92.
    manager.channelMap[0] = 5;
    QCOMPARE(manager.render(0, 0, 3, 1).pixel(2, 0), rgb(92, 52, 92));
}

void TestWVRender::sixteenBitIndexesBySample()
{
    WVImageManager manager;
    // Samples of 257 × 100 = 25700 and 65535 through the 16-bit None table give 100 and 255.
    show(manager, makeImage<uint16_t>(2, 1, 1, RasterPixelUnsigned,
                                      [](unsigned x, unsigned, unsigned) { return x ? 65535 : 257 * 100; }));
    manager.selectGenerator(0);
    QCOMPARE(manager.luts[0].size(), size_t(65536));
    const QImage &out = manager.render(0, 0, 1, 0);
    QCOMPARE(out.pixel(0, 0), rgb(100, 100, 100));
    QCOMPARE(out.pixel(1, 0), rgb(255, 255, 255));
}

void TestWVRender::signedAndFloatOverTheirRange()
{
    // Signed 16-bit samples spread over the whole grey scale, not onto white.
    WVImageManager manager;
    const int16_t values[3] = {-32768, 0, 32767};
    show(manager, makeImage<int16_t>(3, 1, 1, RasterPixelSigned,
                                     [&](unsigned x, unsigned, unsigned) { return values[x]; }));
    manager.selectGenerator(0);
    const QImage &out = manager.render(0, 0, 2, 0);
    // -32768 is black, 0 lands at 127, and 32767 is white.
    QCOMPARE(out.pixel(0, 0), rgb(0, 0, 0));
    QCOMPARE(qRed(out.pixel(1, 0)), 127);
    QCOMPARE(out.pixel(2, 0), rgb(255, 255, 255));

    // Float data over [-1, 1]: 0 falls into bin trunc(255 / 2) = 127.
    const float floats[3] = {-1.0f, 0.0f, 1.0f};
    show(manager, makeImage<float>(3, 1, 1, RasterPixelFloat, [&](unsigned x, unsigned, unsigned) { return floats[x]; }));
    manager.selectGenerator(0);
    const QImage &f = manager.render(0, 0, 2, 0);
    QCOMPARE(qRed(f.pixel(0, 0)), 0);
    QCOMPARE(qRed(f.pixel(1, 0)), 127);
    QCOMPARE(qRed(f.pixel(2, 0)), 255);
}

void TestWVRender::magnifiedPixelsShowTheSourceUnderTheirCentre()
{
    WVImageManager manager;
    manager.setDisplaySize(QSize(64, 8));
    // Renders display row 0 and keeps at most 64 columns, fewer when the magnified image is
    // narrower: a 5-pixel row at zoom 1 is only 10 wide.
    auto row = [&](int zoom) {
        manager.setZoom(zoom, true);
        const QImage &out = manager.render(0, 0, 63, 0);
        std::vector<int> red;
        for (int x = 0; x < std::min(64, manager.displayWidth()); ++x)
            red.push_back(qRed(out.pixel(x, 0)));
        return red;
    };
    std::vector<int> red;

    // Nearest: display pixel X shows source pixel floor(X / s).
    show(manager, makeImage<uint8_t>(5, 1, 1, RasterPixelUnsigned, [](unsigned x, unsigned, unsigned) { return 10 * x; }));
    manager.selectGenerator(0);
    // At zoom 3, display column 17 shows source column 17 >> 3 = 2, whose value is 20.
    for (int zoom : {1, 2, 3}) {
        red = row(zoom);
        QCOMPARE(manager.zoomLevel, zoom);
        for (int x = 0; x < int(red.size()); ++x)
            QCOMPARE(red[x], 10 * (x >> zoom));
    }

    // Smooth: the tent over source pixel centres, edge pixels repeated. At
    // s = 2 display column 0 weighs source columns 0 (repeated), 0 and 1 as
    // 3, 5 and 1 ninths; each column and its mirror add up to the step.
    show(manager, makeImage<uint8_t>(2, 1, 1, RasterPixelUnsigned, [](unsigned x, unsigned, unsigned) { return x ? 200 : 0; }));
    manager.selectGenerator(0);
    manager.smoothZoom = 1;
    for (int zoom : {1, 2, 3, 4}) {
        red = row(zoom);
        // 3/9 × 0 + 5/9 × 0 + 1/9 × 200 = 22.2, stored as 22.
        if (zoom == 1)
            QCOMPARE(red[0], 22);
        // Mirror pairs add up to 200 within 1, which allows for rounding.
        for (size_t x = 0; x < red.size() / 2; ++x)
            QVERIFY2(std::abs(red[x] + red[red.size() - 1 - x] - 200) <= 1,
                     qPrintable(QStringLiteral("z%1 column %2: %3").arg(zoom).arg(x).arg(red[x])));
    }

    // A flat area stays exactly flat at every offset.
    show(manager, makeImage<uint8_t>(40, 20, 1, RasterPixelUnsigned, [](unsigned, unsigned, unsigned) { return 173; }));
    manager.selectGenerator(0);
    for (int zoom : {1, 2, 3, 4}) {
        QVERIFY(manager.setZoom(zoom, true));
        // Corners 3,1 to 66,8 give 64 × 8 pixels away from the image origin.
        const QImage &out = manager.render(3, 1, 66, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 64; ++x)
                QCOMPARE(qRed(out.pixel(x, y)), 173);
    }
}

void TestWVRender::everyRouteMatchesThePlainLoop_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<quint64>("x0");
    QTest::addColumn<int>("columns");
    // Widths sit on both sides of 16 and 32, and x0 includes a value past a million.
    for (int zoom : {1, 2, 3, 4, 5, 7})
        for (quint64 x0 : {quint64(0), quint64(1), quint64(37), quint64(1000003)})
            for (int columns : {1, 15, 16, 17, 33, 64, 301})
                QTest::newRow(qPrintable(QStringLiteral("z%1 x0=%2 n=%3").arg(zoom).arg(x0).arg(columns)))
                    << zoom << x0 << columns;
}

void TestWVRender::everyRouteMatchesThePlainLoop()
{
    QFETCH(int, zoom);
    QFETCH(quint64, x0);
    QFETCH(int, columns);
    using namespace wvrender;
    const auto n = unsigned(columns);
    // index gives each output column's source column, counted from the first one used, so its last
    // entry is span - 1; weight holds three tent weights per column.
    const ZoomColumns geometry(x0, n, zoom);
    QCOMPARE(geometry.index.back() + 1, geometry.span);
    // Seeded from the row's parameters, so each row's data differs but reruns repeat; next returns
    // the upper 24 bits of a linear congruential step.
    uint32_t seed = uint32_t(zoom * 7919 + x0 + n);
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
    // The row is passed one byte in, so p[-1] before the first column and p[1] past the last stay
    // inside, with kLineSlack more bytes after.
    std::vector<uint8_t> line(geometry.span + 2 + kLineSlack);
    for (uint8_t &b : line)
        b = uint8_t(next());
    std::vector<uint16_t> rows[3];
    for (auto &r : rows) {
        r.resize(n);
        for (uint16_t &v : r)
            v = uint16_t(next() % 65281);
    }
    const uint16_t *three[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
    std::vector<uint8_t> channels(7 * size_t(n));
    for (uint8_t &b : channels)
        b = uint8_t(next());
    const uint8_t *planes[7];
    for (int d = 0; d < 7; ++d)
        planes[d] = channels.data() + size_t(d) * n;
    // The tent weights of a random phase from 0 to 2^zoom - 1.
    const std::array<uint16_t, 3> w = tentWeights(next() % (1u << zoom), zoom);

    // What each kernel writes by the plain loop, then by every other route
    // this processor has.
    struct Out {
        std::vector<uint8_t> expanded, blended;
        std::vector<uint16_t> tent;
        std::vector<uint32_t> rgb, mixed;
    };
    auto run = [&](Route route) {
        Out o{std::vector<uint8_t>(n), std::vector<uint8_t>(n), std::vector<uint16_t>(n), std::vector<uint32_t>(n),
              std::vector<uint32_t>(n)};
        expandRow(route, geometry, line.data() + 1, o.expanded.data());
        tentRow(route, geometry, line.data() + 1, o.tent.data());
        blendRows(route, three, w, n, o.blended.data());
        // false packs the first three planes as plain RGB, checked below for column 0; true mixes
        // all seven.
        composeRow(route, planes, false, n, o.rgb.data());
        composeRow(route, planes, true, n, o.mixed.data());
        return o;
    };
    const Out plain = run(Route::Plain);
    // The plain loop is checked against the formulas themselves: a copy of the indexed byte, and
    // the three weights times it and its neighbours.
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t *p = line.data() + 1 + geometry.index[i];
        QCOMPARE(plain.expanded[i], p[0]);
        QCOMPARE(int(plain.tent[i]), geometry.weight[0][i] * p[-1] + geometry.weight[1][i] * p[0] +
                                         geometry.weight[2][i] * p[1]);
    }
    QCOMPARE(plain.rgb[0], 0xff000000u | uint32_t(planes[0][0]) << 16 | uint32_t(planes[1][0]) << 8 | planes[2][0]);
    for (Route route : availableRoutes()) {
        if (route == Route::Plain)
            continue;
        const Out o = run(route);
        QCOMPARE(o.expanded, plain.expanded);
        QCOMPARE(o.tent, plain.tent);
        QCOMPARE(o.blended, plain.blended);
        QCOMPARE(o.rgb, plain.rgb);
        QCOMPARE(o.mixed, plain.mixed);
    }
}

void TestWVRender::renderIsClampedToImageAndDisplay()
{
    WVImageManager manager;
    manager.setDisplaySize(QSize(40, 30));
    show(manager, makeImage<uint8_t>(100, 50, 1, RasterPixelUnsigned, [](unsigned, unsigned, unsigned) { return 9; }));
    manager.selectGenerator(0);
    manager.render(0, 0, 0, 0); // one pixel, from a zero-width request
    QCOMPARE(qRed(manager.displayImage().pixel(0, 0)), 9);
    // The display image is 40 × 30 and only pixel 0,0 was rendered; its neighbour stays 0.
    QCOMPARE(qRed(manager.displayImage().pixel(1, 0)), 0);
    // Past the display image and past the image: nothing is written out of bounds.
    manager.render(0, 0, 99999, 99999);
    manager.render(90, 45, 200, 200);
    // 100,50 is one past the image's last pixel.
    manager.render(100, 50, 300, 300);
    QVERIFY(manager.setZoom(3));
    manager.smoothZoom = 1;
    // Zoom 3 makes the image 800 × 400 display pixels; corners just below UINT_MAX must still
    // clamp to it.
    manager.render(0, 0, UINT_MAX - 1, UINT_MAX - 1);
    // 790,390 lies within the last ten display columns and rows at zoom 3.
    manager.render(790, 390, 900, 900);
    // setZoom accepts 40, and the last display pixel, 39,29, still shows the sample 9.
    QVERIFY(manager.setZoom(40));
    manager.render(0, 0, 100, 100);
    QCOMPARE(qRed(manager.displayImage().pixel(39, 29)), 9);
}

void TestWVRender::threadedEqualsSingleThread_data()
{
    QTest::addColumn<DImage>("image");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<bool>("mix");
    // Samples run 0..250; the other types scale or shift them into their own ranges, so s16, for
    // example, spans -12000..13000.
    auto pattern = [](unsigned x, unsigned y, unsigned c) { return double((x * 7 + y * 13 + c * 31) % 251); };
    const QList<QPair<const char *, DImage>> images = {
        {"u8", makeImage<uint8_t>(300, 200, 3, RasterPixelUnsigned, pattern)},
        {"u16", makeImage<uint16_t>(300, 200, 3, RasterPixelUnsigned, [&](unsigned x, unsigned y, unsigned c) {
             return pattern(x, y, c) * 200;
         })},
        {"u32", makeImage<uint32_t>(300, 200, 2, RasterPixelUnsigned, pattern)},
        {"s8", makeImage<int8_t>(300, 200, 1, RasterPixelSigned, [&](unsigned x, unsigned y, unsigned c) {
             return pattern(x, y, c) / 2 - 60;
         })},
        {"s16", makeImage<int16_t>(300, 200, 3, RasterPixelSigned, [&](unsigned x, unsigned y, unsigned c) {
             return pattern(x, y, c) * 100 - 12000;
         })},
        {"s32", makeImage<int32_t>(300, 200, 1, RasterPixelSigned, pattern)},
        {"f32", makeImage<float>(300, 200, 3, RasterPixelFloat, [&](unsigned x, unsigned y, unsigned c) {
             return pattern(x, y, c) / 100.0;
         })},
        {"f64", makeImage<double>(300, 200, 1, RasterPixelFloat, pattern)},
        {"long thin", makeImage<uint16_t>(20000, 60, 1, RasterPixelUnsigned, pattern)},
    };
    for (const auto &[name, image] : images)
        for (int zoom : {-2, -1, 0, 1, 2})
            for (bool mix : {false, true}) {
                if (zoom == -2 && image.height() < 100) // two levels only
                    continue;
                QTest::newRow(qPrintable(QStringLiteral("%1 z%2%3").arg(QLatin1String(name)).arg(zoom).arg(mix ? " mix" : "")))
                    << image << zoom << mix;
            }
}

void TestWVRender::threadedEqualsSingleThread()
{
    QFETCH(DImage, image);
    QFETCH(int, zoom);
    QFETCH(bool, mix);
    WVImageManager manager;
    manager.setDisplaySize(QSize(640, 400));
    show(manager, image);
    const int channels = int(image.samples());
    // Without mix, red, green and blue take channels 0, 1 (or 0 for one channel) and the last;
    // with mix, blue is empty and slots 4 and 5 take the last channel and channel 0, so the extra
    // slots are mixed in.
    const int map[7] = {0, channels > 1 ? 1 : 0, mix ? -1 : channels - 1, -1, mix ? channels - 1 : -1,
                        mix ? 0 : -1, -1};
    std::copy(map, map + 7, manager.channelMap);
    QVERIFY(manager.setZoom(zoom, true));
    for (int smooth : {0, 1}) {
        // Smoothing is tried only for magnified zooms.
        if (smooth && zoom <= 0)
            continue;
        manager.smoothZoom = smooth;
        manager.renderThreadCount = 1;
        // render returns the manager's display image, which the next render overwrites, so each
        // result is copied.
        const QImage reference = manager.render(3, 5, 3 + 599, 5 + 379).copy();
        manager.renderThreadCount = 7;
        manager.setDisplaySize(QSize(640, 400));
        const QImage threaded = manager.render(3, 5, 3 + 599, 5 + 379).copy();
        QCOMPARE(threaded, reference);
    }
}

void TestWVRender::renderThreadsServeJobAfterJob()
{
    // Renders in quick succession with other thread counts, sizes and zooms:
    // small ones end before most threads wake, so late threads meet the next
    // job; some after a short pause, while the threads watch for the next
    // job, and some after a longer one, when they have gone to sleep. Each
    // equals the one-thread render.
    WVImageManager manager;
    manager.setDisplaySize(QSize(400, 300));
    show(manager, makeImage<uint8_t>(300, 200, 3, RasterPixelUnsigned,
                                     [](unsigned x, unsigned y, unsigned c) { return (x * 5 + y * 3 + c * 70) % 256; }));
    manager.smoothZoom = 1;
    struct View {
        int zoom;
        unsigned width, height;
    };
    // Each view is a zoom and a view size; the last one uses pyramid level 1.
    const View views[] = {{0, 65, 33}, {1, 400, 300}, {0, 300, 200}, {2, 97, 40}, {-1, 150, 100}};
    std::vector<QImage> reference;
    manager.renderThreadCount = 1;
    for (const View &v : views) {
        QVERIFY(manager.setZoom(v.zoom, true));
        // Corners 1,2 to width,height+1 cover width × height pixels, which the copy takes from the
        // display image's origin.
        reference.push_back(manager.render(1, 2, v.width, v.height + 1).copy(0, 0, int(v.width), int(v.height)));
    }
    // Forty rounds cycle through the five views.
    for (int round = 0; round < 40; ++round) {
        const size_t k = size_t(round) % std::size(views);
        const View &v = views[k];
        // Thread counts cycle through 2 to 8.
        manager.renderThreadCount = 2 + round % 7;
        QVERIFY(manager.setZoom(v.zoom, true));
        // In turn: no pause, 1 ms, or a pause longer than kWatchAtMost (its count over 1000, plus
        // 3, in milliseconds).
        if (round % 3 == 1)
            QThread::msleep(1);
        else if (round % 3 == 2)
            QThread::msleep(unsigned(DRenderCrew::kWatchAtMost.count() / 1000) + 3);
        const QImage threaded = manager.render(1, 2, v.width, v.height + 1).copy(0, 0, int(v.width), int(v.height));
        QVERIFY2(threaded == reference[k], qPrintable(QStringLiteral("round %1").arg(round)));
    }
}

void TestWVRender::renderThreadsSleepAfterWatching()
{
#ifndef __linux__
    QSKIP("thread states are read from /proc");
#else
    // The render threads watch for the next render after one ends, but only
    // for a while: then every one of them sleeps, and burns no processor
    // while the user looks at the image.
    WVImageManager manager;
    manager.setDisplaySize(QSize(400, 300));
    show(manager, makeImage<uint8_t>(400, 300, 1, RasterPixelUnsigned,
                                     [](unsigned x, unsigned y, unsigned) { return (x + 3 * y) % 256; }));
    manager.renderThreadCount = 4;
    // Four threads means three helpers besides the calling thread, so three DRenderThread tasks
    // are expected.
    for (int i = 0; i < 5; ++i)
        manager.render(0, 0, 399, 299);
    // Started threads may take a while to run on a loaded machine.
    QTRY_COMPARE_WITH_TIMEOUT(renderThreadTasks().size(), 3, 5000);
    manager.render(0, 0, 399, 299);
    const auto sleeping = [] {
        int count = 0;
        for (int task : renderThreadTasks()) {
            QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // The state follows the name's closing bracket.
            const QByteArray line = stat.readAll();
            // lastIndexOf finds the name's closing bracket even when the name holds one; 'S' is
            // Linux's interruptible sleep state.
            const qsizetype close = line.lastIndexOf(')');
            if (close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'S')
                ++count;
        }
        return count;
    };
    // Well past the watch, even on a loaded machine.
    QTRY_COMPARE_WITH_TIMEOUT(sleeping(), 3, 5000);
#endif
}

void TestWVRender::renderThreadsKeepToTheCpuSet()
{
#ifndef __linux__
    QSKIP("processor placement is Linux's");
#else
    // A CPU set given to the program (taskset, a container) holds for the
    // render threads, which each keep one processor of it other than the
    // calling thread's: of two, all three helpers keep the same one.
    cpu_set_t before;
    QCOMPARE(sched_getaffinity(0, sizeof before, &before), 0);
    if (CPU_COUNT(&before) < 2)
        QSKIP("needs two processors");
    cpu_set_t two;
    CPU_ZERO(&two);
    // The first two processors of the current set become the program's set, and the scope guard
    // restores the old set when the test ends.
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < 2; ++c)
        if (CPU_ISSET(c, &before)) {
            CPU_SET(c, &two);
            ++taken;
        }
    QCOMPARE(sched_setaffinity(0, sizeof two, &two), 0);
    const auto restore = qScopeGuard([&] { sched_setaffinity(0, sizeof before, &before); });

    WVImageManager manager;
    manager.setDisplaySize(QSize(400, 300));
    show(manager, makeImage<uint8_t>(400, 300, 1, RasterPixelUnsigned,
                                     [](unsigned x, unsigned y, unsigned) { return (x + 2 * y) % 256; }));
    manager.renderThreadCount = 1;
    // The reference render uses one thread, before any helper starts.
    const QImage reference = manager.render(0, 0, 399, 299).copy();
    manager.renderThreadCount = 4;
    manager.render(0, 0, 399, 299); // starts the threads
    // A render places the threads that run by then; on a loaded machine a
    // started thread may take a while to run.
    const auto placed = [&] {
        QThread::msleep(3);
        // Each try also requires the one-thread result, so placement is checked only on a render
        // that came out right.
        if (manager.render(0, 0, 399, 299).copy() != reference)
            return false;
        const QList<int> tasks = renderThreadTasks();
        return tasks.size() == 3 && std::all_of(tasks.begin(), tasks.end(), [](int task) {
                   cpu_set_t set;
                   return sched_getaffinity(task, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1;
               });
    };
    QTRY_VERIFY_WITH_TIMEOUT(placed(), 5000);

    int kept = -1;
    for (int task : renderThreadTasks()) {
        cpu_set_t set;
        QCOMPARE(sched_getaffinity(task, sizeof set, &set), 0);
        // Intersected with the two-processor set, each thread's set must hold exactly one
        // processor, and every thread the same one.
        CPU_AND(&set, &set, &two);
        QCOMPARE(CPU_COUNT(&set), 1);
        int processor = 0;
        while (!CPU_ISSET(processor, &set))
            ++processor;
        QVERIFY(kept == -1 || processor == kept);
        kept = processor;
    }
#endif
}

void TestWVRender::dynamicEnhancementSeesTheRightEdge_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<unsigned>("x1");
    QTest::addColumn<unsigned>("x2");
    QTest::addColumn<unsigned>("columns"); // source columns the histogram must cover
    QTest::addColumn<bool>("bright");
    // The image has 100 columns and only column 99 is bright. At z0, 50..99 covers 50 columns
    // including 99; 50..98 covers 49 without it.
    QTest::newRow("z0 over the edge") << 0 << 50u << 99u << 50u << true;
    QTest::newRow("z0 short of it") << 0 << 50u << 98u << 49u << false;
    // At s = 4 display columns 396..399 show source column 99.
    QTest::newRow("z2 into its first display column") << 2 << 200u << 396u << 50u << true;
    // At s = 4, 200 / 4 = 50 and 395 / 4 = 98, so 200..395 covers source columns 50..98; 203 / 4
    // is also 50.
    QTest::newRow("z2 short of it") << 2 << 200u << 395u << 49u << false;
    QTest::newRow("z2 starting inside column 50") << 2 << 203u << 399u << 50u << true;
}

void TestWVRender::dynamicEnhancementSeesTheRightEdge()
{
    // The right-most column alone is bright: the histogram covers exactly the
    // source columns the view shows.
    QFETCH(int, zoom);
    QFETCH(unsigned, x1);
    QFETCH(unsigned, x2);
    QFETCH(unsigned, columns);
    QFETCH(bool, bright);
    WVImageManager manager;
    show(manager, makeImage<uint8_t>(100, 40, 1, RasterPixelUnsigned,
                                     [](unsigned x, unsigned, unsigned) { return x == 99 ? 200 : 100; }));
    // Min/Max with dynamic enhancement takes its histogram from the rendered view.
    manager.selectGenerator(1);
    manager.dynamicEnhancement = 1;
    QVERIFY(manager.setZoom(zoom, true));
    const unsigned s = 1u << zoom;
    // Rows 0 to 40 × s - 1 cover all 40 source rows at any zoom.
    manager.render(x1, 0, x2, 40 * s - 1);
    QCOMPARE(manager.histograms[0].bin(200), bright ? 40u : 0u);
    // The dim columns are the covered ones less the bright one, each with 40 samples of 100.
    QCOMPARE(manager.histograms[0].bin(100), (columns - bright) * 40u);
}

void TestWVRender::levelsWidgetChannels()
{
    WVImageManager manager;
    show(manager, makeImage<uint8_t>(60, 40, 3, RasterPixelUnsigned,
                                     [](unsigned x, unsigned y, unsigned c) { return (x + y) * (c + 1); }));
    const QStringList names{QStringLiteral("Hide"), QStringLiteral("ch 1 (Red)"), QStringLiteral("ch 2 (Green)"),
                            QStringLiteral("ch 3 (Blue)")};
    manager.levelsModifier().setChannelNames(&names);
    auto *w = static_cast<WVLevelsWidget *>(manager.levelsModifier().controlsWidget());
    manager.levelsModifier().setEnabled(true);
    // One level per combo item, "All" first, each starting at the full 0..255.
    QCOMPARE(w->lowerLevels, (std::vector<double>{0, 0, 0, 0}));
    QCOMPARE(w->upperLevels, (std::vector<double>{255, 255, 255, 255}));
    QCOMPARE(w->channelsCombo()->count(), 4);
    QCOMPARE(w->channelsCombo()->itemText(2), QStringLiteral("ch 2 (Green)"));

    // Editing green changes only the green table; "All" ignores it again.
    const std::vector<uint8_t> red = manager.luts[0];
    w->channelsCombo()->setCurrentIndex(2);
    w->onComboChanged(2);
    w->slider()->lowerValue = 20;
    w->slider()->upperValue = 200;
    w->onSliderChanged();
    QCOMPARE(w->lowerLevels[2], 20.0);
    QCOMPARE(manager.luts[0], red);
    // Green is luts[1]; 20..200 maps 110 to 128, as in the levels rows above.
    QCOMPARE(int(manager.luts[1][110]), 128);
    w->channelsCombo()->setCurrentIndex(0);
    w->onComboChanged(0);
    QCOMPARE(w->slider()->lowerValue, 0.0);
    // Rebuilt with "All" selected, green's table is the identity again, though its stored level of
    // 20 survives.
    manager.onLutsChanged();
    QCOMPARE(int(manager.luts[1][110]), 110);
    QCOMPARE(w->lowerLevels[2], 20.0);

    // More channels reset every stored level.
    w->ensureChannels(5);
    // Five channels give six entries, "All" included.
    QCOMPARE(w->lowerLevels, (std::vector<double>(6, 0.0)));

    w->resize(260, 200);
    w->show();
    // Screenshots of both widgets are saved to the output directory.
    QVERIFY(w->grab().save(testsupport::outPath(QStringLiteral("levels.png"))));
    auto *bc = manager.brightnessContrastModifier().controlsWidget();
    bc->resize(260, 130);
    QVERIFY(bc->grab().save(testsupport::outPath(QStringLiteral("brightness-contrast.png"))));
}

// Two viewers (two graphics fields) each offer their own image's channels
// in Levels, whichever loaded last.
void TestWVRender::levelsOfTwoViewersKeepTheirNames()
{
    WVImageManager colour, grey;
    show(colour, makeImage<uint8_t>(30, 20, 3, RasterPixelUnsigned, [](unsigned x, unsigned, unsigned c) { return x * (c + 1); }));
    colour.updateChannelNames();
    show(grey, makeImage<uint8_t>(30, 20, 1, RasterPixelUnsigned, [](unsigned x, unsigned y, unsigned) { return x + y; }));
    grey.updateChannelNames();
    for (WVImageManager *manager : {&colour, &grey}) {
        // Builds each controls widget before switching Levels on.
        manager->levelsModifier().controlsWidget();
        manager->levelsModifier().setEnabled(true);
    }
    auto combo = [](WVImageManager &m) {
        return static_cast<WVLevelsWidget *>(m.levelsModifier().controlsWidget())->channelsCombo();
    };
    QCOMPARE(combo(colour)->itemText(1), QStringLiteral("ch 1 (Red)"));
    QCOMPARE(combo(colour)->count(), 4);
    QCOMPARE(combo(grey)->itemText(1), QStringLiteral("ch 1 (Luminance)"));
    colour.onLutsChanged();
    // Rebuilding colour's tables after grey has loaded keeps colour's own three channel names.
    QCOMPARE(combo(colour)->itemText(3), QStringLiteral("ch 3 (Blue)"));
}

QTEST_MAIN(TestWVRender)
#include "tst_wvrender.moc"
