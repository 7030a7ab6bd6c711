// The stack as a volume, on small synthetic stacks whose values say where
// they came from: sample (x, y) of slice i holds i x 100 + y x 10 + x.
#include "dimagestack.h"
#include "stacktesting.h"

#include <QTest>

#include <climits>
#include <cmath>

using imagetesting::ElementType;
using imagetesting::Samples;
using imagetesting::sample;
using imagetesting::samplesOf;
using namespace stacktesting;

namespace {

// Builds one single-channel slice per index, appending samples row by row so that list index y × w
// + x matches imageOf's row-major order; the decimal digits stay readable only while w and h are
// at most 10, so slice 2, row 1, column 3 holds 213.
DImageStack volume(unsigned slices, unsigned w, unsigned h, ElementType t = {16, RasterPixelUnsigned})
{
    DImageStack stack;
    for (unsigned i = 0; i < slices; ++i) {
        Samples values;
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                values << i * 100 + y * 10 + x;
        stack.append(imagetesting::imageOf(w, h, t, {values}));
    }
    return stack;
}

} // namespace

class TestDImageStackVolume : public QObject {
    Q_OBJECT
private slots:
    void sections();
    void sectionsRefuseMixedShapes();
    void roi_data();
    void roi();
    void roiCopy();
    void resampleAlongZ();
    void resampleAcross();
    void setCount();
};

void TestDImageStackVolume::sections()
{
    const ElementType f32{32, RasterPixelFloat};
    DImageStack stack = volume(3, 4, 2, f32);
    // Only slice 0 gets a resolution unit and only the stack gets a tag, so the checks below show
    // the section taking slice 0's unit but none of the stack's metadata.
    stack.imageAt(0).info()->resUnit = RasterResMicrometre;
    stack.metadata().setTag("label", "slices");

    // Row y = 1 of each slice, stacked by slice: the width is the slice width 4 and the height is
    // the slice count 3, giving 10..13, then 110..113, then 210..213.
    const DImage xz = stack.xzSection(1);
    QCOMPARE(xz.width(), 4u);
    QCOMPARE(xz.height(), 3u);
    QCOMPARE(xz.pixelType(), RasterPixelFloat);
    QCOMPARE(xz.info()->resUnit, unsigned(RasterResMicrometre));
    QVERIFY(xz.metadata().empty());
    QCOMPARE(samplesOf(xz, 0), Samples({10, 11, 12, 13, 110, 111, 112, 113, 210, 211, 212, 213}));
    // The slices are 2 rows high, so row 2 does not exist and the section comes back empty.
    QVERIFY(stack.xzSection(2).isEmpty());

    // Column x = 1 of each slice: the width is the slice height 2 and the height is the slice
    // count, so the samples are 1, 11, then 101, 111, then 201, 211.
    const DImage yz = stack.yzSection(1);
    QCOMPARE(yz.width(), 2u);
    QCOMPARE(yz.height(), 3u);
    QCOMPARE(samplesOf(yz, 0), Samples({1, 11, 101, 111, 201, 211}));
    QVERIFY(stack.yzSection(4).isEmpty());

    // Every channel is cut.
    DImageStack rgb = volume(2, 3, 2);
    // Channel 1 comes out all zero and channels 0 and 2 copy the source channel, as the checks
    // below show, and the section must carry all three.
    rgb.remapChannels({0, -1, 0});
    const DImage colour = rgb.xzSection(0);
    QCOMPARE(colour.samples(), 3u);
    QCOMPARE(samplesOf(colour, 2), Samples({0, 1, 2, 100, 101, 102}));
    QCOMPARE(samplesOf(colour, 1), Samples({0, 0, 0, 0, 0, 0}));
    // Column 2 of the two 3 × 2 slices gives 2 and 12 from slice 0, then 102 and 112 from slice 1.
    QCOMPARE(samplesOf(rgb.yzSection(2), 2), Samples({2, 12, 102, 112}));
    QVERIFY(DImageStack().xzSection(0).isEmpty());
}

void TestDImageStackVolume::sectionsRefuseMixedShapes()
{
    // A smaller slice would be read beyond its end.
    DImageStack stack = volume(2, 4, 4);
    stack.append(filled(2, 2, 7));
    QVERIFY(stack.xzSection(0).isEmpty());
    QVERIFY(stack.yzSection(0).isEmpty());
    // Z resampling is refused for the mixed stack too, so the count stays 3 rather than becoming
    // 5.
    stack.resample3D(0, 0, 5, DResizeMethod::Nearest, false);
    QCOMPARE(stack.count(), 3);
}

void TestDImageStackVolume::roi_data()
{
    // Each row also gives the number of "n/slices ROI" progress messages to expect; only the rows
    // that crop width or height expect any.
    QTest::addColumn<QList<unsigned>>("box"); // x, y, z, w, h, d
    QTest::addColumn<int>("slices");
    QTest::addColumn<double>("firstValue");
    QTest::addColumn<unsigned>("width");
    QTest::addColumn<unsigned>("height");
    QTest::addColumn<int>("progressCalls");
    QTest::newRow("slices 2 to 4") << QList<unsigned>{0, 0, 2, 0, 0, 3} << 3 << 200.0 << 10u << 10u << 0;
    // A depth of 0 starting at slice 1 leaves no slices, whereas the row starting at slice 0 with
    // depth 0 keeps all 5.
    QTest::newRow("depth 0 after slice 0") << QList<unsigned>{0, 0, 1, 0, 0, 0} << 0 << 0.0 << 0u << 0u << 0;
    QTest::newRow("3 x 3 of every slice") << QList<unsigned>{2, 2, 0, 3, 3, 0} << 5 << 22.0 << 3u << 3u << 5;
    QTest::newRow("the whole volume") << QList<unsigned>{0, 0, 0, 10, 10, 5} << 5 << 0.0 << 10u << 10u << 0;
    // Starts past the 10 × 10 × 5 volume fall back to 0: the one slice kept is slice 0 from (0,
    // 0), its width of 4 is kept, and a height of 0 gives all 10 rows.
    QTest::newRow("starts beyond the edges") << QList<unsigned>{10, 12, 9, 4, 0, 1} << 1 << 0.0 << 4u << 10u << 1;
    // Sizes are cut to what remains instead of wrapping: x 8 leaves columns 8 and 9, y 1 leaves 9
    // rows and z 3 leaves slices 3 and 4, so the first sample is 300 + 10 + 8 = 318.
    QTest::newRow("sizes that would wrap")
        << QList<unsigned>{8, 1, 3, UINT_MAX, UINT_MAX, UINT_MAX} << 2 << 318.0 << 2u << 9u << 2;
}

void TestDImageStackVolume::roi()
{
    QFETCH(QList<unsigned>, box);
    QFETCH(int, slices);
    QFETCH(double, firstValue);
    QFETCH(unsigned, width);
    QFETCH(unsigned, height);
    QFETCH(int, progressCalls);
    DImageStack stack = volume(5, 10, 10);
    ProgressLog log;
    stack.progress = log.recorder();
    stack.roi(box[0], box[1], box[2], box[3], box[4], box[5]);
    QCOMPARE(stack.count(), slices);
    QCOMPARE(int(log.calls.size()), progressCalls);
    for (int i = 0; i < progressCalls; ++i)
        QCOMPARE(log.calls[i], QStringLiteral("%1/%2 ROI").arg(i).arg(slices));
    // With no slices left there is no width or height to check.
    if (slices == 0)
        return;
    QCOMPARE(stack.width(), width);
    QCOMPARE(stack.height(), height);
    QCOMPARE(sample(stack.imageAt(0), 0, 0), firstValue);
    // Cropping keeps the slices consecutive, so the last kept slice holds the first value plus 100
    // for each slice after the first.
    QCOMPARE(sample(stack.imageAt(slices - 1), 0, 0), firstValue + 100 * (slices - 1));
}

void TestDImageStackVolume::roiCopy()
{
    DImageStack stack = volume(4, 6, 5);
    stack.metadata().setTag("label", "source");
    // Starts are clamped and rounded: x −3 becomes column 0, y 1.4 becomes row 1 and z 1.6 becomes
    // slice 2, so the first row reads 210, 211, 212; the height of 100 and the depth of 7 are cut
    // at the volume's edges.
    const DImageStack part = stack.roiCopy(-3, 1.4, 1.6, 2.5, 100, 7);
    QCOMPARE(part.count(), 2); // slices 2 and 3
    QCOMPARE(part.width(), 3u);  // 2.5 rounds up
    QCOMPARE(part.height(), 4u); // rows 1 to 4
    QCOMPARE(samplesOf(part.imageAt(0), 0), Samples({210, 211, 212, 220, 221, 222, 230, 231, 232, 240, 241, 242}));
    // A partial copy drops the stack's metadata, whereas the full-volume copy below keeps it, and
    // the source stays at 4 slices of width 6.
    QVERIFY(part.metadata().empty());
    QCOMPARE(stack.count(), 4);
    QCOMPARE(stack.width(), 6u);

    const DImageStack whole = stack.roiCopy(0, 0, 0, 6, 5, 4);
    QCOMPARE(whole.metadata().getTag("label"), DString("source"));
    // The full copy has planes of its own that hold the same samples.
    QVERIFY(whole.imageAt(3).channelPlane(0) != stack.imageAt(3).channelPlane(0));
    QCOMPARE(samplesOf(whole.imageAt(3), 0), samplesOf(stack.imageAt(3), 0));

    // NaN starts count as 0, giving one slice that starts at the sample holding 0.
    const DImageStack nan = stack.roiCopy(std::nan(""), 0, std::nan(""), 1, 1, 1);
    QCOMPARE(nan.count(), 1);
    QCOMPARE(sample(nan.imageAt(0), 0, 0), 0.0);
    QCOMPARE(DImageStack().roiCopy(0, 0, 0, 1, 1, 1).count(), 0);
}

void TestDImageStackVolume::resampleAlongZ()
{
    // Slices 0, 30 and 60 everywhere, stretched to six slices.
    DImageStack stack = stackOf({filled(8, 8, 0), filled(8, 8, 30), filled(8, 8, 60)});
    stack.metadata().setTag("pixel_resolution_z", 3.0);
    DImageStack nearest = stack;
    ProgressLog log;
    nearest.progress = log.recorder();
    nearest.resample3D(0, 0, 6, DResizeMethod::Nearest, false);
    QCOMPARE(nearest.count(), 6);
    QCOMPARE(nearest.width(), 8u);
    // Six slices produce eight progress messages, counted from 0/8.
    QCOMPARE(log.calls.size(), 8);
    QCOMPARE(log.calls.first(), QStringLiteral("0/8 Interpolating Z"));
    // Doubling the slice count halves the z spacing: 3.0 × 3 / 6 = 1.5.
    QCOMPARE(nearest.metadata().getTagDouble("pixel_resolution_z"), 1.5);
    // Output slices 0..5 read source slices 0, 1, 1, 2, 2, 2.
    const Samples expected{0, 30, 30, 60, 60, 60};
    for (int j = 0; j < 6; ++j)
        QCOMPARE(samplesOf(nearest.imageAt(j), 0), Samples(64, expected[j]));
    // The source's slices were not written into.
    QCOMPARE(sample(stack.imageAt(0), 0, 63), 0.0);

    DImageStack linear = stack;
    linear.resample3D(0, 0, 6, DResizeMethod::Bilinear, false);
    QCOMPARE(linear.count(), 6);
    double previous = -1;
    for (int j = 0; j < 6; ++j) {
        const Samples slice = samplesOf(linear.imageAt(j), 0);
        QCOMPARE(slice, Samples(64, slice.first())); // every pixel of a slice alike
        // Interpolated slices must not fall from one to the next and must stay within the source
        // values 0..60; the last one above 30 shows the values pass the middle slice.
        QVERIFY(slice.first() >= previous && slice.first() <= 60);
        previous = slice.first();
    }
    QVERIFY(previous > 30);

    // Fewer slices, and a depth that changes nothing.
    DImageStack fewer = stack;
    fewer.resample3D(0, 0, 1, DResizeMethod::Nearest, false);
    QCOMPARE(fewer.count(), 1);
    DImageStack same = stack;
    same.resample3D(0, 0, 3, DResizeMethod::Nearest, false);
    // With the depth unchanged, the slice keeps the very plane the source holds, so nothing is
    // copied or rewritten.
    QCOMPARE(same.imageAt(1).channelPlane(0), stack.imageAt(1).channelPlane(0));
}

void TestDImageStackVolume::resampleAcross()
{
    DImageStack stack = volume(2, 8, 6);
    stack.metadata().setTag("pixel_resolution_x", 0.5);
    stack.metadata().setTag("pixel_resolution_y", 0.5);
    ProgressLog log;
    stack.progress = log.recorder();
    // Width goes from 8 to 4 and height from 6 to 3, while a depth of 0 keeps the two slices; one
    // progress message is given per slice.
    stack.resample3D(4, 3, 0, DResizeMethod::Bilinear, false);
    QCOMPARE(log.calls, QStringList({"0/2 Interpolating X/Y", "1/2 Interpolating X/Y"}));
    QCOMPARE(stack.count(), 2);
    QCOMPARE(stack.width(), 4u);
    QCOMPARE(stack.height(), 3u);
    // Halving each side doubles the x and y spacing: 0.5 × 8 / 4 = 1.0.
    QCOMPARE(stack.metadata().getTagDouble("pixel_resolution_x"), 1.0);
    QCOMPARE(stack.metadata().getTagDouble("pixel_resolution_y"), 1.0);
    // Slice 1's samples lie in 100..157, so a value of at least 100 shows that each slice was
    // resampled on its own.
    QVERIFY(sample(stack.imageAt(1), 0, 0) >= 100);

    // Both passes at once: 4 x 3 slices, four of them.
    stack.resample3D(2, 0, 4, DResizeMethod::Nearest, true);
    // Height 0 with the last argument true comes out as 2 from the 4 × 3 slices, beside the
    // requested width 2 and depth 4.
    QCOMPARE(stack.count(), 4);
    QCOMPARE(stack.width(), 2u);
    QCOMPARE(stack.height(), 2u);
}

void TestDImageStackVolume::setCount()
{
    DImageStack stack = volume(2, 3, 2);
    // Growing appends copies of the last slice, each with planes of its own, shared neither with
    // slice 1 nor with each other.
    stack.setCount(5);
    QCOMPARE(stack.count(), 5);
    for (int i = 2; i < 5; ++i) {
        QVERIFY(stack.imageAt(i).channelPlane(0) != stack.imageAt(1).channelPlane(0));
        QCOMPARE(samplesOf(stack.imageAt(i), 0), samplesOf(stack.imageAt(1), 0));
    }
    QVERIFY(stack.imageAt(2).channelPlane(0) != stack.imageAt(3).channelPlane(0));
    // Shrinking keeps the first slices, so slice 0 still reads 0.
    stack.setCount(1);
    QCOMPARE(stack.count(), 1);
    QCOMPARE(sample(stack.imageAt(0), 0, 0), 0.0);
    // A negative count empties the stack, and a later count of 3 still leaves it empty.
    stack.setCount(-2);
    QCOMPARE(stack.count(), 0);
    stack.setCount(3);
    QCOMPARE(stack.count(), 0);
}

QTEST_GUILESS_MAIN(TestDImageStackVolume)
#include "tst_dimagestack_volume.moc"
