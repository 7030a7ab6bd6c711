// The pyramid's levels, progress calls and level lookups, and the image
// class's resize policy that goes through a pyramid level for strong
// reductions of large images.
#include "dimagepyramid.h"
#include "stacktesting.h"

#include <QTest>

#include <cstring>

using imagetesting::sample;
using namespace stacktesting;

namespace {

using Sizes = QList<QPair<unsigned, unsigned>>;

// Collects the width and height of each level from level 0 down, to compare with a test row's
// expected list.
Sizes levelSizes(const DImagePyramid &pyramid)
{
    Sizes sizes;
    for (int k = 0; k < pyramid.count(); ++k)
        sizes << qMakePair(pyramid.imageAt(k).width(), pyramid.imageAt(k).height());
    return sizes;
}

// Detail at the finest scale, so every way of shrinking gives other values.
DImage busyPattern(unsigned w, unsigned h)
{
    DImage image(w, h, 8, 1);
    auto *p = static_cast<uint8_t *>(image.channelPlane(0));
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x)
            p[y * w + x] = uint8_t((x * 7919 + y * 104729 + ((x ^ y) & 31) * 13) >> 2);
    // The resolution fields, a palette entry and a pixel-size tag give resize a description to
    // carry over, which resizeThroughPyramidKeepsDescription checks.
    image.info()->resUnit = RasterResMicrometre;
    image.info()->xRes = 0.1;
    image.info()->yRes = 0.2;
    image.info()->lutCount = 2;
    image.info()->lut[1] = 0xFF00FF00u;
    image.metadata().setTag("pixel_resolution_x", 0.1);
    return image;
}

bool samePlanes(const DImage &a, const DImage &b)
{
    // Only channel 0 is compared, over a's plane size. That is enough for the one-channel 8-bit
    // images these tests build.
    return a.width() == b.width() && a.height() == b.height() && a.samples() == b.samples() &&
           std::memcmp(a.channelPlane(0), b.channelPlane(0), a.bytesPerPlane()) == 0;
}

} // namespace

class TestDImagePyramid : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void levels_data();
    void levels();
    void progressCalls();
    void emptyImageGivesNoLevels();
    void lookups_data();
    void lookups();
    void lookupsWhileBuilding();
    void fromFile();
    void resizeSizes_data();
    void resizeSizes();
    void resizePolicy_data();
    void resizePolicy();
    void resizeThroughPyramidKeepsDescription();

private:
    // tifffile's fixture, written before the library's worker threads start:
    // ThreadSanitizer does not follow the vfork-like clone that QProcess
    // starts tools with, and later pool work then shows races that are not
    // there.
    QString m_fixturePath;
    // The tool's result is kept and checked in fromFile rather than here.
    testsupport::ToolResult m_fixture;
};

void TestDImagePyramid::levels_data()
{
    QTest::addColumn<unsigned>("width");
    QTest::addColumn<unsigned>("height");
    QTest::addColumn<Sizes>("sizes");
    // Each level halves both sides, rounding down, so 125 x 75 gives 62 x 37. In these rows no
    // level is made from a smaller side of 50 or less, so 4000 x 50 stays one level and 101 x 101
    // stops at 50 x 50.
    QTest::newRow("1000 x 600") << 1000u << 600u
                                << Sizes{{1000, 600}, {500, 300}, {250, 150}, {125, 75}, {62, 37}};
    QTest::newRow("smaller side 50") << 4000u << 50u << Sizes{{4000, 50}};
    QTest::newRow("101 x 101") << 101u << 101u << Sizes{{101, 101}, {50, 50}};
    QTest::newRow("one pixel") << 1u << 1u << Sizes{{1, 1}};
}

void TestDImagePyramid::levels()
{
    QFETCH(unsigned, width);
    QFETCH(unsigned, height);
    QFETCH(Sizes, sizes);
    DImage image(width, height, 16, 1);
    image.metadata().setTag("pixel_resolution_x", 0.5);
    DImagePyramid pyramid;
    pyramid.createFrom(image);
    QCOMPARE(levelSizes(pyramid), sizes);
    QCOMPARE(pyramid.position(), 0);
    QVERIFY(!pyramid.isBusy());
    // Level 0 is the image itself, tags included.
    QCOMPARE(pyramid.imageAt(0).channelPlane(0), image.channelPlane(0));
    QCOMPARE(pyramid.imageAt(0).metadata().getTag("pixel_resolution_x"), DString("0.500000"));
    if (sizes.size() > 1) {
        const DImage &last = pyramid.imageAt(pyramid.count() - 1);
        // Pixel sizes grow as levels shrink. At 62 pixels wide from 1000, the tag is 0.5 * 1000 /
        // 62, about 8.06.
        QVERIFY(qAbs(last.metadata().getTagDouble("pixel_resolution_x") - 0.5 * width / last.width()) < 1e-6);
    }
}

void TestDImagePyramid::progressCalls()
{
    DImage image(1000, 600, 8, 1);
    auto *p = static_cast<uint8_t *>(image.channelPlane(0));
    // Row 1 starts at index 1000, so these four values form the top-left 2 x 2 block.
    p[0] = 10, p[1] = 20, p[1000] = 30, p[1001] = 41;
    DImagePyramid pyramid;
    ProgressLog log;
    pyramid.progress = log.recorder();
    pyramid.createFrom(image);
    // Only four levels are built, yet the total is 10. Each call names the level just made.
    QCOMPARE(log.calls, QStringList({"1/10 Constructing pyramid, level 1", "2/10 Constructing pyramid, level 2",
                                     "3/10 Constructing pyramid, level 3", "4/10 Constructing pyramid, level 4"}));
    // The 41 makes the sum 101, so the mean of 25.25 has to become 25 in the 8-bit level.
    QCOMPARE(sample(pyramid.imageAt(1), 0, 0), 25.0); // the mean of the 2 x 2 block

    // A rebuild replaces every level; a small image makes no calls.
    log.calls.clear();
    pyramid.createFrom(DImage(4000, 50, 8, 1));
    QCOMPARE(pyramid.count(), 1);
    QVERIFY(log.calls.isEmpty());

    // Powers of two need exactly their exponent of halvings.
    pyramid.createFrom(DImage(512, 512, 8, 1));
    // 512 is 2 to the 9th, so the total is 9.
    QCOMPARE(log.calls.first(), QStringLiteral("1/9 Constructing pyramid, level 1"));
}

void TestDImagePyramid::emptyImageGivesNoLevels()
{
    DImagePyramid pyramid;
    ProgressLog log;
    pyramid.progress = log.recorder();
    pyramid.createFrom(DImage(1000, 600, 8, 1));
    // The default image, one of zero size and one with no channels all count as empty and leave no
    // levels.
    for (const DImage &empty : {DImage(), DImage(0, 0, 8, 1), DImage(300, 200, 8, 0)}) {
        log.calls.clear();
        pyramid.createFrom(empty);
        QCOMPARE(pyramid.count(), 0);
        QVERIFY(pyramid.isEmpty());
        QVERIFY(log.calls.isEmpty());
        // Lookups on an empty pyramid give level 0, not -1.
        QCOMPARE(pyramid.smallestLevelCovering(10, 10), 0);
        QCOMPARE(pyramid.largestLevelWithin(10, 10), 0);
    }
}

void TestDImagePyramid::lookups_data()
{
    QTest::addColumn<unsigned>("width");
    QTest::addColumn<unsigned>("height");
    QTest::addColumn<int>("covering");
    QTest::addColumn<int>("within");
    // Levels 1000 x 600, 500 x 300, 250 x 150, 125 x 75, 62 x 37.
    QTest::newRow("300 x 10") << 300u << 10u << 4 << 4;
    // Level 1 (500 x 300) is the smallest level that covers 300 x 200, and level 2 (250 x 150) is
    // the largest that fits within it.
    QTest::newRow("300 x 200") << 300u << 200u << 1 << 2;
    QTest::newRow("600 x 400") << 600u << 400u << 0 << 1;
    QTest::newRow("10 x 10") << 10u << 10u << 4 << 4;
    QTest::newRow("2000 x 2000") << 2000u << 2000u << 0 << 0;
    // A request equal to a level's size gives that level for both lookups.
    QTest::newRow("125 x 75") << 125u << 75u << 3 << 3;
}

void TestDImagePyramid::lookups()
{
    QFETCH(unsigned, width);
    QFETCH(unsigned, height);
    QFETCH(int, covering);
    QFETCH(int, within);
    DImagePyramid pyramid;
    pyramid.createFrom(DImage(1000, 600, 8, 1));
    QCOMPARE(pyramid.smallestLevelCovering(width, height), covering);
    QCOMPARE(pyramid.largestLevelWithin(width, height), within);

    // A one-level pyramid answers 0 to every request.
    DImagePyramid single;
    single.createFrom(DImage(40, 40, 8, 1));
    QCOMPARE(single.largestLevelWithin(width, height), 0);
    QCOMPARE(single.smallestLevelCovering(width, height), 0);
}

void TestDImagePyramid::lookupsWhileBuilding()
{
    DImagePyramid pyramid;
    pyramid.createFrom(DImage(1000, 600, 8, 1));
    QList<int> seen;
    // This runs inside the second build, while the old levels are being replaced.
    pyramid.progress = [&](int, int, const char *) {
        seen << pyramid.smallestLevelCovering(10, 10) << pyramid.largestLevelWithin(10, 10)
             << int(pyramid.imageAt(0).width()) << int(pyramid.positionSet(0));
    };
    pyramid.createFrom(DImage(1000, 600, 8, 1));
    // There are four progress calls with four values each, and every value is 0. During the build,
    // lookups, level 0's width and positionSet all see no levels.
    QCOMPARE(seen.size(), 16);
    QCOMPARE(seen, QList<int>(16, 0));
    // Once the build ends, the lookups give real levels again.
    QCOMPARE(pyramid.largestLevelWithin(10, 10), 4);
}

void TestDImagePyramid::initTestCase()
{
    m_fixturePath = testsupport::outPath("pyramid-pages.tif");
    // Two pages, one channel, 240 x 120.
    m_fixture = writeFixture(m_fixturePath, 2, 1, 240, 120);
}

void TestDImagePyramid::fromFile()
{
    const QString &path = m_fixturePath;
    QUILLARY_REQUIRE_TOOL(m_fixture);
    DImagePyramid pyramid;
    // Page 1 of the file becomes level 0, and the pyramid is built down from it.
    QVERIFY(pyramid.fromFile(path.toStdString(), 1));
    QCOMPARE(levelSizes(pyramid), Sizes({{240, 120}, {120, 60}, {60, 30}}));
    QCOMPARE(sample(pyramid.imageAt(0), 0, 0), fixtureValue(1, 0, 0, 0));
    // The position indexes levels, and level 2 exists.
    QVERIFY(pyramid.positionSet(2));
    // There is no page 5, so the call fails and leaves the pyramid empty at position 0 instead of
    // keeping the levels loaded before.
    QVERIFY(!pyramid.fromFile(path.toStdString(), 5));
    QCOMPARE(pyramid.count(), 0);
    QCOMPARE(pyramid.position(), 0);
}

void TestDImagePyramid::resizeSizes_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<unsigned>("resultWidth");
    QTest::addColumn<unsigned>("resultHeight");
    // A zero side follows the other at the source's 2:1 aspect, so height 100 gives width 200.
    QTest::newRow("height only") << 0 << 100 << 200u << 100u;
    QTest::newRow("width only") << 150 << 0 << 150u << 75u;
    QTest::newRow("own size") << 400 << 200 << 400u << 200u;
    // 0 x 0 means the image's own size. Like 400 x 200, it returns the source's planes without
    // copying.
    QTest::newRow("0 x 0") << 0 << 0 << 400u << 200u;
}

void TestDImagePyramid::resizeSizes()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(unsigned, resultWidth);
    QFETCH(unsigned, resultHeight);
    DImage image(400, 200, 8, 1);
    image.metadata().setTag("label", "kept");
    const DImage result = image.resize(width, height, DResizeMethod::Bilinear, true);
    QCOMPARE(result.width(), resultWidth);
    QCOMPARE(result.height(), resultHeight);
    QCOMPARE(result.metadata().getTag("label"), DString("kept"));
    if (resultWidth == 400)
        QCOMPARE(result.channelPlane(0), image.channelPlane(0));
    QVERIFY(DImage().resize(10, 10, DResizeMethod::Bilinear).isEmpty());
}

void TestDImagePyramid::resizePolicy_data()
{
    QTest::addColumn<unsigned>("side");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("level"); // -1: resampled directly
    QTest::newRow("no side above 4096") << 4000u << 100 << 100 << -1;
    // Level 2 is 1250 x 1250, the last level not smaller than the 1000 asked for. A reduction by a
    // factor of 5 goes through it.
    QTest::newRow("5000 to 1000") << 5000u << 1000 << 1000 << 2;
    // 5000 to 2700 is a ratio of about 1.85, which is resampled directly.
    QTest::newRow("ratio about 1.85") << 5000u << 2700 << 2700 << -1;
    // The width grows, but the height falls from 5000 to 2000, and level 1 (2500 x 2500) is used.
    QTest::newRow("wider but much lower") << 5000u << 6000 << 2000 << 1;
    // Both sides grow, so the source itself is resampled.
    QTest::newRow("enlarged") << 5000u << 6000 << 5200 << -1;
}

void TestDImagePyramid::resizePolicy()
{
    QFETCH(unsigned, side);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, level);
    const DImage image = busyPattern(side, side);
    // Nearest neighbours show plainly which image the samples came from.
    const auto method = DResizeMethod::Nearest;
    const DImage result = image.resize(width, height, method);
    QCOMPARE(result.width(), unsigned(width));
    QCOMPARE(result.height(), unsigned(height));

    // Builds the expected result by hand, either straight from the image or from the chosen level.
    DImage expected;
    if (level < 0) {
        expected = image.resample(width, height, method);
    } else {
        DImagePyramid pyramid;
        pyramid.createFrom(image);
        expected = pyramid.imageAt(level).resample(width, height, method);
        // The pyramid made a difference.
        QVERIFY(!samePlanes(expected, image.resample(width, height, method)));
    }
    QVERIFY(samePlanes(result, expected));
}

void TestDImagePyramid::resizeThroughPyramidKeepsDescription()
{
    // 5001 x 4099 halves to levels whose aspect drifts from the source's.
    const DImage image = busyPattern(5001, 4099);
    // With width 1000 and height 0, the height comes from the source's aspect. It must equal what
    // the direct resample computes, not the drifted aspect of a level.
    const DImage reduced = image.resize(1000, 0, DResizeMethod::Bilinear, true);
    const DImage direct = image.resample(1000, 0, DResizeMethod::Bilinear, true);
    QCOMPARE(reduced.width(), direct.width());
    QCOMPARE(reduced.height(), direct.height());
    // One 8-bit channel means one byte per sample and no extra bytes in the plane.
    QCOMPARE(reduced.bytesPerPlane(), uint64_t(reduced.width()) * reduced.height());
    QCOMPARE(reduced.pixelType(), RasterPixelUnsigned);
    QCOMPARE(reduced.info()->lutCount, 2u);
    QCOMPARE(reduced.info()->lut[1], 0xFF00FF00u);
    // The resolution fields and pixel-size tags say what the direct path says.
    QCOMPARE(reduced.info()->resUnit, unsigned(RasterResMicrometre));
    QCOMPARE(reduced.info()->xRes, direct.info()->xRes);
    QCOMPARE(reduced.info()->yRes, direct.info()->yRes);
    QCOMPARE(reduced.metadata().getTag("pixel_resolution_x"), direct.metadata().getTag("pixel_resolution_x"));
    QVERIFY(!samePlanes(reduced, direct)); // it did go through the pyramid
}

QTEST_GUILESS_MAIN(TestDImagePyramid)
#include "tst_dimagepyramid.moc"
