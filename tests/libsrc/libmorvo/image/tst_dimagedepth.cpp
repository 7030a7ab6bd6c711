/*
 * Checks how the image class changes sample depth. It unpacks 1-, 4- and 12-bit planes into 8- or
 * 16-bit samples, shares the bitmap when nothing needs converting, converts between depths and
 * pixel types, applies per-channel lookup tables and builds 8-bit RGB scanlines. Each test builds
 * a small image, either directly or through rowImage, runs one conversion and reads the result
 * back per channel with channelSamples. Conversions must keep the info block's resolution fields,
 * leave the result's metadata empty and leave the source untouched.
 */
#include "dchannelluts.h"
#include "dimage.h"
#include "sampletesting.h"

#include <QTest>

using sampletesting::channelSamples;
using sampletesting::rowImage;

class TestDImageDepth : public QObject {
    Q_OBJECT
private slots:
    void unpack_data();
    void unpack();
    void sharedCopies();
    void convertToDepth_data();
    void convertToDepth();
    void convertToUnsupportedDepth();
    void applyLuts();
    void rgbScanline();
};

void TestDImageDepth::unpack_data()
{
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<unsigned>("width");
    QTest::addColumn<QByteArray>("plane"); // two lines
    QTest::addColumn<QList<double>>("expected");
    // Each line is padded to whole bytes. Ten one-bit samples take 2 bytes, so the two lines make
    // the 4 bytes that bytesPerPlane must report.
    QTest::newRow("1 bit, width 10") << 1u << 10u << QByteArray("\xA5\xC0\x0F\xFF", 4)
                                     << QList<double>{1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    // Three four-bit samples are 12 bits, which is 2 bytes a line and 4 for both lines.
    QTest::newRow("4 bits, width 3") << 4u << 3u << QByteArray("\x12\x30\xFE\xD0", 4)
                                     << QList<double>{1, 2, 3, 15, 14, 13};
    // A 12-bit sample keeps its own value.
    QTest::newRow("12 bits, width 2") << 12u << 2u << QByteArray("\xAB\xCD\xEF\x00\x1F\xFF", 6)
                                      << QList<double>{0xABC, 0xDEF, 0x001, 0xFFF};
    // Three twelve-bit samples are 36 bits, rounded up to 5 bytes a line and 10 for both lines, so
    // a sample can start in the middle of a byte.
    QTest::newRow("12 bits, width 3") << 12u << 3u << QByteArray("\xAB\xCD\xEF\x12\x30\xFF\xF0\x00\x80\x00", 10)
                                      << QList<double>{0xABC, 0xDEF, 0x123, 0xFFF, 0x000, 0x800};
}

void TestDImageDepth::unpack()
{
    QFETCH(unsigned, depth);
    QFETCH(unsigned, width);
    QFETCH(QByteArray, plane);
    QFETCH(QList<double>, expected);
    // The image has height 2 and two channels. Both planes get the same bytes, so both channels
    // must unpack alike.
    DImage image(width, 2, depth, 2);
    image.info()->xRes = 0.25;
    image.metadata().insertTag("label", "x");
    // The copies below write plane.size() bytes, so the image's padded plane size has to equal the
    // test row's length.
    QCOMPARE(image.bytesPerPlane(), uint64_t(plane.size()));
    memcpy(image.channelPlane(0), plane.constData(), plane.size());
    memcpy(image.channelPlane(1), plane.constData(), plane.size());

    // The 1- and 4-bit depths become 8 bits and 12 becomes 16. Info fields such as xRes carry
    // over, but tags do not.
    const DImage typed = image.ensureTypedDepth();
    QCOMPARE(typed.depth(), depth == 12 ? 16u : 8u);
    QCOMPARE(typed.width(), width);
    QCOMPARE(typed.samples(), 2u);
    QCOMPARE(typed.info()->xRes, 0.25);
    QVERIFY(typed.metadata().empty());
    QCOMPARE(channelSamples(typed, 0), expected);
    QCOMPARE(channelSamples(typed, 1), expected);
}

void TestDImageDepth::sharedCopies()
{
    DImage wide(3, 2, 16, 1);
    wide.metadata().insertTag("label", "x");
    // A 16-bit image is already typed, so the result shares its bitmap and keeps its tags.
    const DImage typed = wide.ensureTypedDepth();
    QCOMPARE(typed.bitmapIndex(), wide.bitmapIndex());
    QVERIFY(!typed.metadata().empty());

    const DImage narrow(3, 2, 8, 1);
    // Asking for the current depth shares the bitmap. A real change builds a new bitmap without
    // tags.
    QCOMPARE(narrow.ensureDepth(8).bitmapIndex(), narrow.bitmapIndex());
    const DImage eight = wide.ensureDepth(8);
    QVERIFY(eight.bitmapIndex() != wide.bitmapIndex());
    QCOMPARE(eight.depth(), 8u);
    QCOMPARE(eight.pixelType(), RasterPixelUnsigned);
    QVERIFY(eight.metadata().empty());

    // An empty image gives an empty result from both calls.
    QVERIFY(DImage().ensureTypedDepth().isEmpty());
    QVERIFY(DImage().convertToDepth(8, DLutLinearFullRange).isEmpty());
}

void TestDImageDepth::convertToDepth_data()
{
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<unsigned>("pixelType");
    QTest::addColumn<QList<double>>("samples");
    QTest::addColumn<int>("newDepth");
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("newPixelType");
    QTest::addColumn<unsigned>("expectedType");
    QTest::addColumn<QList<double>>("expected");
    // Full range scales 0..255 onto 0..65535, a factor of 257, so 1 becomes 257.
    QTest::newRow("u8 to 16, full range") << 8u << 1u << QList<double>{0, 1, 255} << 16 << 0 << 0 << 1u
                                          << QList<double>{0, 257, 65535};
    // Data range maps the samples' own span, 1000..3000, onto 0..255. 2000 lies halfway at 127.5
    // and comes out as 128.
    QTest::newRow("u16 to 8, data range") << 16u << 1u << QList<double>{1000, 2000, 3000} << 8 << 1 << 0 << 1u
                                          << QList<double>{0, 128, 255};
    // Going from signed to unsigned at the same depth shifts by 32768, so -32768 becomes 0 and
    // 32767 becomes 65535.
    QTest::newRow("s16 to u16") << 16u << 2u << QList<double>{-32768, 0, 32767} << 16 << 0 << 1 << 1u
                                << QList<double>{0, 32768, 65535};
    // Converting to float keeps the sample values as they are.
    QTest::newRow("u8 to f32") << 8u << 1u << QList<double>{0, 7, 255} << 32 << 0 << 3 << 3u
                               << QList<double>{0, 7, 255};
    // Floating point does not exist at 8 bits: kept, it would leave the
    // result all 0.
    QTest::newRow("f32 to 8, type kept") << 32u << 3u << QList<double>{-1, 0, 1} << 8 << 0 << 0 << 1u
                                         << QList<double>{0, 127, 255};
    // The 64-bit float source stays float at 32 bits, where float exists. Its -1..1 span is still
    // written as 0..255.
    QTest::newRow("f64 to 32, type kept") << 64u << 3u << QList<double>{-1, 0, 1} << 32 << 0 << 0 << 3u
                                          << QList<double>{0, 127, 255};
}

void TestDImageDepth::convertToDepth()
{
    QFETCH(unsigned, depth);
    QFETCH(unsigned, pixelType);
    QFETCH(QList<double>, samples);
    QFETCH(int, newDepth);
    QFETCH(int, method);
    QFETCH(int, newPixelType);
    QFETCH(unsigned, expectedType);
    QFETCH(QList<double>, expected);
    // Both channels hold the same row, so both converted channels must match expected.
    DImage image = rowImage(depth, pixelType, 2, samples + samples);
    image.info()->yRes = 0.5;
    image.metadata().insertTag("label", "x");
    const DImage converted = image.convertToDepth(newDepth, method, newPixelType);
    QCOMPARE(converted.depth(), unsigned(newDepth));
    QCOMPARE(unsigned(converted.pixelType()), expectedType);
    QCOMPARE(converted.info()->yRes, 0.5);
    QVERIFY(converted.metadata().empty());
    QCOMPARE(channelSamples(converted, 0), expected);
    QCOMPARE(channelSamples(converted, 1), expected);
    QCOMPARE(channelSamples(image, 0), samples); // the source is untouched
}

void TestDImageDepth::convertToUnsupportedDepth()
{
    const DImage image(2, 2, 8, 1);
    // Zero, negative, above 64 and far larger depths all give an empty image rather than an error.
    for (int depth : {0, -8, 65, 1 << 20})
        QVERIFY2(image.convertToDepth(depth, DLutLinearFullRange).isEmpty(), qPrintable(QString::number(depth)));
}

void TestDImageDepth::applyLuts()
{
    // Three channels of two samples each: channel 0 is 0, 255, channel 1 is 1, 254 and channel 2
    // is 2, 253.
    const DImage image = rowImage(8, 1, 3, {0, 255, 1, 254, 2, 253});
    const DChannelHistograms in(image, nullptr);
    // One table per channel, mapping the image's own 8-bit histograms onto empty 16-bit unsigned
    // ones at full range.
    DChannelLuts luts(in, DChannelHistograms(3, 16, RasterPixelUnsigned), DLutLinearFullRange);

    // With fewer tables than channels, applyLuts changes nothing and returns an image that shares
    // the source bitmap.
    DChannelLuts two = luts;
    two.pop_back();
    QCOMPARE(image.applyLuts(two).bitmapIndex(), image.bitmapIndex());

    const DImage mapped = image.applyLuts(luts);
    QCOMPARE(mapped.depth(), 16u);
    QCOMPARE(channelSamples(mapped, 0), (QList<double>{0, 65535}));
    // 2 × 257 = 514 and 253 × 257 = 65021.
    QCOMPARE(channelSamples(mapped, 2), (QList<double>{514, 65021}));

    // A table of another output type than table 0's, or made for other
    // input samples, would write or read past a plane: its channel stays 0.
    luts[1].init(in[1], DLevelHistogram(32, 3));
    luts[2].init(DLevelHistogram(16, 1), DLevelHistogram(16, 1));
    const DImage partly = image.applyLuts(luts);
    QCOMPARE(channelSamples(partly, 0), (QList<double>{0, 65535}));
    QCOMPARE(channelSamples(partly, 1), (QList<double>{0, 0}));
    QCOMPARE(channelSamples(partly, 2), (QList<double>{0, 0}));
}

void TestDImageDepth::rgbScanline()
{
    // A grey image puts each sample in the first byte of its pixel and zero in the other two.
    DImage grey = rowImage(8, 1, 1, {5, 6});
    const unsigned char *line = grey.rgbScanline(0);
    QVERIFY(line);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(line), 6), QByteArray("\x05\0\0\x06\0\0", 6));
    QVERIFY(!grey.rgbScanline(1)); // beyond the height

    // Four channels of two pixels. The scanline interleaves channels 0, 1 and 2 pixel by pixel, so
    // pixel 0 is 1, 3, 5, and channel 3 is left out.
    DImage four = rowImage(8, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8});
    line = four.rgbScanline(0);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(line), 6), QByteArray("\x01\x03\x05\x02\x04\x06", 6));

    // Only 8-bit images give a scanline; a 16-bit one gives null.
    DImage wide(2, 1, 16, 1);
    QVERIFY(!wide.rgbScanline(0));
}

QTEST_APPLESS_MAIN(TestDImageDepth)
#include "tst_dimagedepth.moc"
