/*
 * Tests per-channel histogram sets and the lookup tables built from them. A histogram set is made
 * from an image, optionally limited by a mask, or left empty for a given channel count, depth and
 * pixel type. A table set pairs an input and an output histogram set with a generator method. The
 * halves helper gives known sample values, so bin counts and the ends of each table can be
 * predicted exactly. A mask that does not qualify leaves a set as it was, and init with sets of
 * different sizes keeps the existing tables.
 */
#include "dchannelluts.h"
#include "dimage.h"
#include "sampletesting.h"

#include <QTest>

class TestDChannelLuts : public QObject {
    Q_OBJECT
private slots:
    void maskedRgb();
    void maskQualifies_data();
    void maskQualifies();
    void targetDepth_data();
    void targetDepth();
    void tables();
};

// A 4 x 2 image: channel c holds 10 + c on the left half, 200 + c on the right.
static DImage halves(unsigned channels)
{
    DImage image(4, 2, 8, channels);
    for (unsigned c = 0; c < channels; ++c) {
        // Each channel has its own plane of 8 one-byte samples in rows of 4, so i % 4 < 2 picks
        // columns 0 and 1.
        auto *p = static_cast<uint8_t *>(image.channelPlane(c));
        for (unsigned i = 0; i < 8; ++i)
            p[i] = uint8_t((i % 4 < 2 ? 10 : 200) + c);
    }
    return image;
}

void TestDChannelLuts::maskedRgb()
{
    const DImage image = halves(3);
    DImage mask(4, 2, 8, 1);
    auto *m = static_cast<uint8_t *>(mask.channelPlane(0));
    for (unsigned i = 0; i < 8; ++i)
        m[i] = i % 4 < 2 ? 255 : 0;

    const DChannelHistograms all(image, nullptr);
    // The mask is 255 over the two left columns and 0 elsewhere. So left counts only the four
    // samples of value 10 + c, and no other bin is used.
    const DChannelHistograms left(image, &mask);
    QCOMPARE(all.size(), size_t(3));
    QCOMPARE(left.size(), size_t(3));
    for (unsigned c = 0; c < 3; ++c) {
        // 8-bit samples get one bin per value, 256 in all.
        QCOMPARE(all[c].binCount(), 256u);
        QCOMPARE(all[c].bin(10 + c), 4u);
        QCOMPARE(all[c].bin(200 + c), 4u);
        QCOMPARE(left[c].bin(10 + c), 4u);
        QCOMPARE(left[c].usedBins(), 1u);
    }
    QCOMPARE(DChannelHistograms(DImage(), nullptr).size(), size_t(0));

    // Wider types are binned over the range of the samples.
    const DImage floats = sampletesting::rowImage(32, 3, 1, {-2, 0, 2});
    const DChannelHistograms f(floats, nullptr);
    QCOMPARE(f[0].min, -2.0);
    // With samples -2, 0 and 2, the minimum is -2 and the largest sample falls in the last bin.
    QCOMPARE(f[0].bin(255), 1u);
}

void TestDChannelLuts::maskQualifies_data()
{
    QTest::addColumn<unsigned>("imageChannels");
    QTest::addColumn<unsigned>("maskChannels");
    QTest::addColumn<unsigned>("maskDepth");
    QTest::addColumn<unsigned>("maskWidth");
    QTest::addColumn<bool>("qualifies");
    // In these rows a mask qualifies when it is 8-bit, as wide as the image, and has one channel
    // or at least as many channels as the image.
    QTest::newRow("one channel for all") << 3u << 1u << 8u << 4u << true;
    QTest::newRow("two for three") << 3u << 2u << 8u << 4u << false;
    QTest::newRow("three for two") << 2u << 3u << 8u << 4u << true;
    QTest::newRow("16-bit") << 1u << 1u << 16u << 4u << false;
    // A mask of another size would be read past its end or out of step.
    QTest::newRow("narrower") << 1u << 1u << 8u << 3u << false;
    QTest::newRow("wider") << 1u << 1u << 8u << 5u << false;
}

void TestDChannelLuts::maskQualifies()
{
    QFETCH(unsigned, imageChannels);
    QFETCH(unsigned, maskChannels);
    QFETCH(unsigned, maskDepth);
    QFETCH(unsigned, maskWidth);
    QFETCH(bool, qualifies);
    const DImage mask(maskWidth, 2, maskDepth, maskChannels);
    // The set starts as five 16-bit histograms of 65536 bins. Only a qualifying mask lets
    // fromImage replace it with one 256-bin histogram per image channel.
    DChannelHistograms set(5, 16, RasterPixelUnsigned);
    set.fromImage(halves(imageChannels), &mask);
    QCOMPARE(set.size(), size_t(qualifies ? imageChannels : 5));
    QCOMPARE(set[0].binCount(), qualifies ? 256u : 65536u);
}

void TestDChannelLuts::targetDepth_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("depth");
    QTest::addColumn<unsigned>("pixelType");
    QTest::addColumn<int>("size");
    QTest::addColumn<unsigned>("bins");
    QTest::newRow("3 x u8") << 3 << 8 << 1u << 3 << 256u;
    // A depth of 0 still gives one histogram per channel, each with no bins. Zero or negative
    // channel counts give an empty set.
    QTest::newRow("3 x depth 0") << 3 << 0 << 1u << 3 << 0u;
    QTest::newRow("none") << 0 << 8 << 1u << 0 << 0u;
    QTest::newRow("negative") << -2 << 8 << 1u << 0 << 0u;
    QTest::newRow("2 x s16") << 2 << 16 << 2u << 2 << 65536u;
}

void TestDChannelLuts::targetDepth()
{
    QFETCH(int, channels);
    QFETCH(int, depth);
    QFETCH(unsigned, pixelType);
    QFETCH(int, size);
    QFETCH(unsigned, bins);
    const DChannelHistograms set(channels, depth, static_cast<RasterPixelType>(pixelType));
    QCOMPARE(int(set.size()), size);
    for (const DLevelHistogram &h : set) {
        QCOMPARE(h.binCount(), bins);
        QCOMPARE(h.usedBins(), 0u);
    }
    QCOMPARE(DChannelHistograms().size(), size_t(0));
}

void TestDChannelLuts::tables()
{
    const DChannelHistograms in(halves(3), nullptr);
    const DChannelHistograms out(3, 16, RasterPixelUnsigned);
    DChannelLuts luts(in, out, DLutLinearDataRange);
    QCOMPARE(luts.size(), size_t(3));
    for (unsigned c = 0; c < 3; ++c) {
        QCOMPARE(luts[c].input.depth, 8u);
        QCOMPARE(luts[c].output.depth, 16u);
        // The linear data-range method maps the smallest sample seen, 10 + c, to 0 and the
        // largest, 200 + c, to the 16-bit top of 65535.
        QCOMPARE(luts[c].value(10 + c), 0.0);
        QCOMPARE(luts[c].value(200 + c), 65535.0);
    }
    // An output set of one channel against three input channels, with method 0, gives no tables.
    QCOMPARE(DChannelLuts(in, DChannelHistograms(1, 8, RasterPixelUnsigned), 0).size(), size_t(0));

    // Sets of different sizes keep the tables; without a method each table
    // keeps its generator.
    luts.init(in, DChannelHistograms(2, 8, RasterPixelUnsigned));
    QCOMPARE(luts.size(), size_t(3));
    QCOMPARE(luts[0].output.depth, 16u);
    // With matching sizes the tables are rebuilt for 8-bit output and keep the generator chosen at
    // construction. So 202 now maps to the 8-bit top of 255.
    luts.init(in, DChannelHistograms(3, 8, RasterPixelUnsigned));
    QVERIFY(luts[2].generator == &linearDataRangeGenerator);
    QCOMPARE(luts[2].value(202), 255.0);
    luts.init(in, out, &equalizedGenerator);
    QVERIFY(luts[1].generator == &equalizedGenerator);
}

QTEST_APPLESS_MAIN(TestDChannelLuts)
#include "tst_dchannelluts.moc"
