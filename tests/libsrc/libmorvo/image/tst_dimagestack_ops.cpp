// Operations over whole stacks: projections, depth conversion with one table
// for every image, histograms over all images (masks, mixed depths, busy
// stacks) and the operations applied image by image.
#include "dchannelluts.h"
#include "dimagestack.h"
#include "dtaggedcodecregistry.h"
#include "stacktesting.h"

#include <QTest>

using imagetesting::ElementType;
using imagetesting::imageOf;
using imagetesting::sample;
using imagetesting::samplesOf;
using namespace stacktesting;

class TestDImageStackOps : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void projections();
    void fileProjections();
    void convertDepthStackWide();
    void convertDepthPerImage();
    void convertFloatStackToBytes();
    void histogramsOverFloatRange();
    void histogramsMixedDepths();
    void histogramMasks();
    void histogramsOfBusyStack();
    void imageByImage();
    void rotateTurnsPixelSizes();
    void deepCopyIsIndependent();
};

void TestDImageStackOps::projections()
{
    const ElementType u16{16, RasterPixelUnsigned};
    DImageStack stack = stackOf({imageOf(2, 1, u16, {{1, 9}}), imageOf(2, 1, u16, {{5, 2}}),
                                 imageOf(2, 1, u16, {{3, 4}})});
    const DImage first = stack.imageAt(0);
    QCOMPARE(samplesOf(stack.maxProjection(), 0), imagetesting::Samples({5, 9}));
    QCOMPARE(samplesOf(stack.minProjection(), 0), imagetesting::Samples({1, 2}));
    // The stack's images are untouched.
    QCOMPARE(samplesOf(stack.imageAt(0), 0), imagetesting::Samples({1, 9}));
    QVERIFY(stack.maxProjection().channelPlane(0) != first.channelPlane(0));

    // An image of another shape takes no part.
    stack.append(imageOf(3, 1, u16, {{100, 100, 100}}));
    QCOMPARE(samplesOf(stack.maxProjection(), 0), imagetesting::Samples({5, 9}));
    QVERIFY(DImageStack().maxProjection().isEmpty());
    QVERIFY(DImageStack().minProjection().isEmpty());
}

void TestDImageStackOps::initTestCase()
{
    // Made before anything starts the library's pool (see the README on TSan).
    QUILLARY_REQUIRE_TOOL(writeFixture(testsupport::outPath("three-pages.tif"), 3, 2, 4, 3));
}

// Page by page from the file, as the stack's own projections over its images.
void TestDImageStackOps::fileProjections()
{
    const QByteArray path = QFile::encodeName(testsupport::outPath("three-pages.tif"));
    for (const bool maximum : {true, false}) {
        DTaggedCodecRegistry registry;
        const DImage projected = DImageStack::fileProjection(registry, path.constData(), maximum);
        QCOMPARE(projected.width(), 4u);
        QCOMPARE(projected.height(), 3u);
        QCOMPARE(projected.samples(), 2u);
        const int page = maximum ? 2 : 0;
        for (unsigned c = 0; c < 2; ++c)
            for (unsigned y = 0; y < 3; ++y)
                for (unsigned x = 0; x < 4; ++x)
                    QCOMPARE(sample(projected, c, y * 4 + x), fixtureValue(page, c, x, y));
        DImageStack stack(path.constData());
        QCOMPARE(samplesOf(projected, 1), samplesOf(maximum ? stack.maxProjection() : stack.minProjection(), 1));
    }
    DTaggedCodecRegistry registry;
    QVERIFY(DImageStack::fileProjection(registry, QFile::encodeName(testsupport::outPath("missing.tif")).constData(),
                                        true)
                .isEmpty());
}

void TestDImageStackOps::convertDepthStackWide()
{
    const ElementType u16{16, RasterPixelUnsigned};
    // 600 is in both images; each image alone spans another range.
    DImageStack stack = stackOf({imageOf(3, 1, u16, {{100, 600, 300}}), imageOf(3, 1, u16, {{600, 1100, 900}})});
    ProgressLog log;
    stack.progress = log.recorder();
    stack.convertDepth(8, false);
    QCOMPARE(log.calls, QStringList({"0/2 Converting depth", "1/2 Converting depth"}));
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(stack.imageAt(i).depth(), 8u);
        QCOMPARE(stack.imageAt(i).pixelType(), RasterPixelUnsigned);
    }
    const DImage &a = stack.imageAt(0), &b = stack.imageAt(1);
    QCOMPARE(sample(a, 0, 1), sample(b, 0, 0)); // equal samples stay equal
    QCOMPARE(sample(a, 0, 0), 0.0);             // the stack's lowest
    QCOMPARE(sample(b, 0, 1), 255.0);           // the stack's highest
    QVERIFY(sample(a, 0, 2) < sample(a, 0, 1));
    QVERIFY(sample(b, 0, 2) < sample(b, 0, 1));
}

void TestDImageStackOps::convertDepthPerImage()
{
    const ElementType u16{16, RasterPixelUnsigned};
    DImageStack stack = stackOf({imageOf(2, 1, u16, {{100, 600}}), imageOf(2, 1, u16, {{600, 1100}})});
    stack.convertDepth(8, true);
    // Each image stretched alone: 600 is the top of one and the bottom of the other.
    QCOMPARE(samplesOf(stack.imageAt(0), 0), imagetesting::Samples({0, 255}));
    QCOMPARE(samplesOf(stack.imageAt(1), 0), imagetesting::Samples({0, 255}));

    DImageStack empty;
    empty.convertDepth(8, false);
    QCOMPARE(empty.count(), 0);
}

void TestDImageStackOps::convertFloatStackToBytes()
{
    // Keeping the pixel type, floating point has no 8-bit form: bytes come out.
    const ElementType f32{32, RasterPixelFloat};
    DImageStack stack = stackOf({imageOf(2, 1, f32, {{0, 0.5}}), imageOf(2, 1, f32, {{0.5, 1}})});
    stack.convertDepth(8, DLutLinearDataRange, false, 0);
    QCOMPARE(stack.imageAt(0).pixelType(), RasterPixelUnsigned);
    QCOMPARE(stack.imageAt(0).depth(), 8u);
    QCOMPARE(sample(stack.imageAt(0), 0, 0), 0.0);
    QCOMPARE(sample(stack.imageAt(1), 0, 1), 255.0);
    QCOMPARE(sample(stack.imageAt(0), 0, 1), sample(stack.imageAt(1), 0, 0));
}

void TestDImageStackOps::histogramsOverFloatRange()
{
    const ElementType f32{32, RasterPixelFloat};
    const DImageStack stack = stackOf({imageOf(4, 1, f32, {{0, 0.25, 0.5, 1}}), imageOf(2, 1, f32, {{10, 20}})});
    const DChannelHistograms h(stack);
    QCOMPARE(h.size(), size_t(1));
    QCOMPARE(h[0].min, 0.0);
    QCOMPARE(h[0].max, 20.0);
    // The first image's samples fall into the lowest bins.
    for (uint32_t k = 13; k < 127; ++k)
        QCOMPARE(h[0].bin(k), 0u);
    uint32_t low = 0;
    for (uint32_t k = 0; k <= 12; ++k)
        low += h[0].bin(k);
    QCOMPARE(low, 4u);
    QCOMPARE(h[0].bin(h[0].binOf(10)), 1u);
    QCOMPARE(h[0].bin(255), 1u);
}

void TestDImageStackOps::histogramsMixedDepths()
{
    // A later, smaller image of another depth is read as what it is.
    const DImageStack bytesAfterWords =
        stackOf({filled(4, 4, 1000, {16, RasterPixelUnsigned}), filled(2, 2, 7, {8, RasterPixelUnsigned})});
    const DChannelHistograms h(bytesAfterWords);
    QCOMPARE(h[0].binCount(), 65536u);
    QCOMPARE(h[0].bin(1000), 16u);
    QCOMPARE(h[0].bin(7), 4u);

    // A signed image after a float one widens the range by its values.
    const DImageStack mixed =
        stackOf({filled(2, 2, 0.5, {32, RasterPixelFloat}), filled(1, 2, -30, {16, RasterPixelSigned})});
    const DChannelHistograms f(mixed);
    QCOMPARE(f[0].min, -30.0);
    QCOMPARE(f[0].max, 0.5);
    QCOMPARE(f[0].bin(0), 2u);
    QCOMPARE(f[0].bin(255), 4u);

    // Channels an image lacks are not counted from its other planes.
    const DImageStack fewer = stackOf({filled(2, 2, 3, {}, 2), filled(2, 2, 9, {}, 1)});
    const DChannelHistograms two(fewer);
    QCOMPARE(two.size(), size_t(2));
    QCOMPARE(two[0].bin(9), 4u);
    QCOMPARE(two[1].bin(9), 0u);
}

void TestDImageStackOps::histogramMasks()
{
    const DImageStack stack = stackOf({filled(2, 2, 10), filled(2, 2, 20), filled(4, 4, 30)});
    DImage mask = imageOf(2, 2, {}, {{255, 0, 0, 255}});

    DChannelHistograms h;
    h.fromStack(stack, &mask);
    // Two pixels of each image of the mask's size; the larger image is not
    // read past the end of the mask.
    QCOMPARE(h[0].bin(10), 2u);
    QCOMPARE(h[0].bin(20), 2u);
    QCOMPARE(h[0].bin(30), 0u);

    DImageStack masks = stackOf({mask, filled(2, 2, 0), filled(4, 4, 255)});
    h.fromStack(stack, &masks);
    QCOMPARE(h[0].bin(10), 2u);
    QCOMPARE(h[0].bin(20), 0u);
    QCOMPARE(h[0].bin(30), 16u);

    // Masks that do not qualify leave the set as it was.
    const DChannelHistograms before = h;
    const DImageStack tooFew = stackOf({mask, mask});
    h.fromStack(stack, &tooFew);
    QCOMPARE(h[0].bin(30), 16u);
    const DImageStack wordMasks = stackOf({filled(2, 2, 1, {16, RasterPixelUnsigned})});
    h.fromStack(stackOf({filled(2, 2, 1)}), &wordMasks);
    QCOMPARE(h[0].bins, before[0].bins);
    const DImage wordMask = filled(2, 2, 1, {16, RasterPixelUnsigned});
    h.fromStack(stack, &wordMask);
    QCOMPARE(h[0].bins, before[0].bins);

    // An empty stack gives an empty set.
    h.fromStack(DImageStack());
    QCOMPARE(h.size(), size_t(0));
}

void TestDImageStackOps::histogramsOfBusyStack()
{
    const QString path = testsupport::outPath("two-pages.tif");
    QUILLARY_REQUIRE_TOOL(writeFixture(path, 2, 1, 8, 4));
    DImageStack stack;
    DChannelHistograms seen;
    stack.progress = [&](int done, int, const char *) {
        if (done == 2)
            seen.fromStack(stack);
    };
    QVERIFY(stack.fromFile(path.toStdString()));
    QCOMPARE(seen.size(), size_t(1));
    QCOMPARE(seen[0].binCount(), 65536u);
    QCOMPARE(seen[0].usedBins(), 0u);
    QCOMPARE(DChannelHistograms(stack)[0].usedBins(), 64u);
}

void TestDImageStackOps::imageByImage()
{
    const ElementType u8{8, RasterPixelUnsigned};
    DImageStack stack = stackOf({imageOf(2, 1, u8, {{1, 2}, {3, 4}}), imageOf(2, 1, u8, {{5, 6}, {7, 8}})});
    stack.negative();
    QCOMPARE(samplesOf(stack.imageAt(1), 1), imagetesting::Samples({248, 247}));
    stack.remapChannels({1});
    QCOMPARE(stack.imageAt(0).samples(), 1u);
    QCOMPARE(samplesOf(stack.imageAt(0), 0), imagetesting::Samples({252, 251}));

    stack.imageAt(0).setColourTableCount(16);
    stack.clearColourTables();
    QCOMPARE(stack.imageAt(0).info()->lutCount, 0u);

    DImage packed(3, 1, 4, 1);
    static_cast<uint8_t *>(packed.channelPlane(0))[0] = 0x5A;
    DImageStack nibbles = stackOf({packed});
    nibbles.ensureTypedDepth();
    QCOMPARE(samplesOf(nibbles.imageAt(0), 0), imagetesting::Samples({5, 10, 0}));

    const DChannelHistograms in(stack);
    const DChannelHistograms out(1, 16, RasterPixelUnsigned);
    ProgressLog log;
    stack.progress = log.recorder();
    stack.applyLuts(DChannelLuts(in, out, DLutLinearDataRange));
    QCOMPARE(log.calls, QStringList({"0/2 Converting depth", "1/2 Converting depth"}));
    QCOMPARE(stack.imageAt(1).depth(), 16u);
    // One table for both images: 252 is the stack's top, 247 its bottom.
    QCOMPARE(sample(stack.imageAt(0), 0, 0), 65535.0);
    QCOMPARE(samplesOf(stack.imageAt(1), 0).last(), 0.0);
    QVERIFY(sample(stack.imageAt(0), 0, 1) < 65535.0);
}

void TestDImageStackOps::rotateTurnsPixelSizes()
{
    DImageStack stack = stackOf({filled(3, 2, 1), filled(3, 2, 2)});
    stack.metadata().setTag("pixel_resolution_x", "0.5");
    stack.metadata().setTag("pixel_resolution_y", "2");
    ProgressLog log;
    stack.progress = log.recorder();
    stack.rotate(-90);
    QCOMPARE(log.calls, QStringList({"0/2 Rotate", "1/2 Rotate"}));
    QCOMPARE(stack.width(), 2u);
    QCOMPARE(stack.metadata().getTag("pixel_resolution_x"), DString("2"));
    QCOMPARE(stack.metadata().getTag("pixel_resolution_y"), DString("0.5"));
    stack.rotate(180);
    QCOMPARE(stack.width(), 2u);
    QCOMPARE(stack.metadata().getTag("pixel_resolution_x"), DString("2"));
}

void TestDImageStackOps::deepCopyIsIndependent()
{
    DImageStack stack = stackOf({filled(2, 2, 1), filled(2, 2, 2)});
    stack.metadata().setTag("label", "a");
    QVERIFY(stack.positionNext());
    const DImageStack copy = stack.deepCopy();
    QCOMPARE(copy.count(), 2);
    QCOMPARE(copy.position(), 1);
    QCOMPARE(copy.metadata().getTag("label"), DString("a"));
    for (int i = 0; i < 2; ++i) {
        QVERIFY(copy.imageAt(i).channelPlane(0) != stack.imageAt(i).channelPlane(0));
        QCOMPARE(samplesOf(copy.imageAt(i), 0), samplesOf(stack.imageAt(i), 0));
    }
    // A plain copy shares the bitmaps.
    const DImageStack shared(stack);
    QCOMPARE(shared.imageAt(1).channelPlane(0), stack.imageAt(1).channelPlane(0));
}

QTEST_GUILESS_MAIN(TestDImageStackOps)
#include "tst_dimagestack_ops.moc"
