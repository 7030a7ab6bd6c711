/*
 * Checks the conversions between DImage and Qt images in both directions. toQImage is fed 2 x 2
 * images built from per-channel sample lists, including a colour table and a pixmap. fromQImage is
 * fed Qt images of several formats, and the checks cover when the DImage is rewritten in place and
 * when it is left alone or made anew. Each data-driven test reads, through QFETCH, the rows its
 * _data function adds.
 */
#include "dimage_qt.h"
#include "sampletesting.h"

#include <QGuiApplication>
#include <QTest>

using sampletesting::channelSamples;
using sampletesting::rowImage;

class TestDImageQt : public QObject {
    Q_OBJECT
private slots:
    void toQImage_data();
    void toQImage();
    void toQImageEmpty();
    void toQPixmap();
    void fromQImage_data();
    void fromQImage();
    void fromQImageSameShape();
    void fromQImageOtherShape();
};

void TestDImageQt::toQImage_data()
{
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<unsigned>("pixelType");
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<QList<double>>("samples"); // 2 x 2 pixels per channel
    QTest::addColumn<QList<uint>>("expected");  // 0xAARRGGBB in row order
    QTest::newRow("grey") << 8u << 1u << 1u << QList<double>{7, 0, 255, 5}
                          << QList<uint>{0xFF070707, 0xFF000000, 0xFFFFFFFF, 0xFF050505};
    // Two channels fill red and green with blue left at 0: the first pixel takes 1 and 50, giving
    // 0xFF013200.
    QTest::newRow("two channels") << 8u << 1u << 2u << QList<double>{1, 2, 3, 4, 50, 60, 70, 80}
                                  << QList<uint>{0xFF013200, 0xFF023C00, 0xFF034600, 0xFF045000};
    QTest::newRow("rgb") << 8u << 1u << 3u << QList<double>{1, 2, 3, 4, 10, 20, 30, 40, 100, 110, 120, 130}
                         << QList<uint>{0xFF010A64, 0xFF02146E, 0xFF031E78, 0xFF042882};
    // A fourth channel does not reach the alpha: its 9s still leave every pixel opaque 0xFF010203.
    QTest::newRow("four channels") << 8u << 1u << 4u << QList<double>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 9, 9, 9, 9}
                                   << QList<uint>(4, 0xFF010203);
    // Wider samples are stretched over their data range.
    QTest::newRow("16-bit grey") << 16u << 1u << 1u << QList<double>{1000, 3000, 2000, 1000}
                                 << QList<uint>{0xFF000000, 0xFFFFFFFF, 0xFF808080, 0xFF000000};
    // Each channel is stretched over its own range. Red 0..65535, green 100..300 and blue 7..9 all
    // map to 0..255, so pixel two is 0xFFFF00FF.
    QTest::newRow("16-bit rgb") << 16u << 1u << 3u
                                << QList<double>{0, 65535, 0, 65535, 100, 100, 300, 300, 7, 9, 7, 9}
                                << QList<uint>{0xFF000000, 0xFFFF00FF, 0xFF00FF00, 0xFFFFFFFF};
    // Pixel type 3 is float in sampletesting's table. Over -1..1, the sample 0 comes out as 0x7F.
    QTest::newRow("float grey") << 32u << 3u << 1u << QList<double>{-1, 1, 0, 1}
                                << QList<uint>{0xFF000000, 0xFFFFFFFF, 0xFF7F7F7F, 0xFFFFFFFF};
}

void TestDImageQt::toQImage()
{
    QFETCH(unsigned, depth);
    QFETCH(unsigned, pixelType);
    QFETCH(unsigned, channels);
    QFETCH(QList<double>, samples);
    QFETCH(QList<uint>, expected);
    // rowImage makes a 4 x 1 image, one plane per channel, from 4 samples per channel.
    DImage row = rowImage(depth, pixelType, channels, samples);
    // The same samples as two rows of two.
    DImage image(2, 2, depth, channels);
    // The DImage constructor takes no pixel type, so it is copied from the row; otherwise the
    // float row would be read as another sample type.
    image.info()->pixelType = row.pixelType();
    for (unsigned c = 0; c < channels; ++c)
        memcpy(image.channelPlane(c), row.channelPlane(c), image.bytesPerPlane());

    const QImage q = image.toQImage();
    QCOMPARE(q.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(q.size(), QSize(2, 2));
    QList<uint> pixels;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            pixels << q.pixel(x, y);
    QCOMPARE(pixels, expected);
}

void TestDImageQt::toQImageEmpty()
{
    QCOMPARE(DImage().toQImage().size(), QSize(0, 0));

    // A colour table colours one channel; its alpha is not used.
    DImage indexed = rowImage(8, 1, 1, {5, 6});
    // Seven entries cover samples 5 and 6. Entry 6 is never set and comes out as 0xFF000000.
    indexed.setColourTableCount(7);
    indexed.setColourTableEntry(5, 0x12112233);
    QCOMPARE(indexed.toQImage().pixel(0, 0), 0xFF112233u);
    QCOMPARE(indexed.toQImage().pixel(1, 0), 0xFF000000u);
}

void TestDImageQt::toQPixmap()
{
    const DImage image = rowImage(8, 1, 3, {1, 2, 3});
    const QPixmap pixmap = image.toQPixmap();
    QCOMPARE(pixmap.size(), QSize(1, 1));
    QCOMPARE(pixmap.toImage().pixel(0, 0), 0xFF010203u);
}

// 2 x 2 colours: (10, 20, 30), (200, 100, 50), (0, 0, 0), (255, 255, 255).
static QImage colours(QImage::Format format)
{
    QImage image(2, 2, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgb(10, 20, 30));
    image.setPixel(1, 0, qRgb(200, 100, 50));
    image.setPixel(0, 1, qRgb(0, 0, 0));
    image.setPixel(1, 1, qRgb(255, 255, 255));
    // The colours are set once in ARGB32 and converted, so every format row starts from the same
    // four colours.
    return image.convertToFormat(format);
}

// 2 x 2 greys 10, 20, 200, 255 of a 16-bit grey image.
static QImage greys16()
{
    QImage image(2, 2, QImage::Format_Grayscale16);
    // Each grey is scaled by 257, so the 8-bit 10 becomes 2570, the full-range equal of 10 in 16
    // bits.
    const quint16 values[] = {10 * 257, 20 * 257, 200 * 257, 255 * 257};
    for (int y = 0; y < 2; ++y)
        memcpy(image.scanLine(y), values + 2 * y, 4);
    return image;
}

void TestDImageQt::fromQImage_data()
{
    QTest::addColumn<QImage>("qimage");
    QTest::addColumn<QList<QList<double>>>("expected"); // per channel; empty: unchanged
    const QList<QList<double>> rgb{{10, 200, 0, 255}, {20, 100, 0, 255}, {30, 50, 0, 255}};
    QTest::newRow("ARGB32_Premultiplied") << colours(QImage::Format_ARGB32_Premultiplied) << rgb;
    QTest::newRow("RGB888") << colours(QImage::Format_RGB888) << rgb;
    QTest::newRow("RGB32") << colours(QImage::Format_RGB32) << rgb;
    QTest::newRow("RGBA64") << colours(QImage::Format_RGBA64) << rgb;
    QTest::newRow("RGBA32FPx4") << colours(QImage::Format_RGBA32FPx4) << rgb;
    QTest::newRow("Grayscale16") << greys16() << QList<QList<double>>{{10, 20, 200, 255}};
    QTest::newRow("Grayscale8") << greys16().convertToFormat(QImage::Format_Grayscale8)
                                << QList<QList<double>>{{10, 20, 200, 255}};
    // Indexed, mono and null images give no expected channels: fromQImage must leave the DImage as
    // it was.
    QTest::newRow("Indexed8") << colours(QImage::Format_Indexed8) << QList<QList<double>>{};
    QTest::newRow("Mono") << colours(QImage::Format_Mono) << QList<QList<double>>{};
    QTest::newRow("null") << QImage() << QList<QList<double>>{};
}

void TestDImageQt::fromQImage()
{
    QFETCH(QImage, qimage);
    QFETCH(QList<QList<double>>, expected);
    // The starting image is 1 x 1 at 16 bits, holding 99 and a tag, so an untouched result can be
    // told from a converted one.
    DImage image = rowImage(16, 1, 1, {99});
    image.metadata().insertTag("label", "x");
    image.fromQImage(qimage);
    if (expected.isEmpty()) {
        QCOMPARE(image.width(), 1u);
        QCOMPARE(image.depth(), 16u);
        QCOMPARE(channelSamples(image, 0), QList<double>{99});
        QVERIFY(!image.metadata().empty());
        return;
    }
    QCOMPARE(image.width(), 2u);
    QCOMPARE(image.height(), 2u);
    // Even the Grayscale16 source lands at 8 bits, holding 10, 20, 200 and 255.
    QCOMPARE(image.depth(), 8u);
    QCOMPARE(image.pixelType(), RasterPixelUnsigned);
    QVERIFY(image.metadata().empty());
    QCOMPARE(image.samples(), unsigned(expected.size()));
    for (unsigned c = 0; c < image.samples(); ++c)
        QCOMPARE(channelSamples(image, c), expected[c]);
}

// Of the same size and shape, the page description and tags stay; copies
// that shared the old pixels keep them.
void TestDImageQt::fromQImageSameShape()
{
    DImage image(2, 2, 8, 3);
    image.info()->xRes = 0.125;
    image.metadata().insertTag("label", "x");
    // The copy shares the image's pixels before the conversion writes to it.
    const DImage before = image;
    image.fromQImage(colours(QImage::Format_RGB888));
    QCOMPARE(image.info()->xRes, 0.125);
    QVERIFY(!image.metadata().empty());
    QCOMPARE(channelSamples(image, 1), (QList<double>{20, 100, 0, 255}));
    // The copy still reads the old planes, all zero, so the write did not reach shared pixels.
    QCOMPARE(channelSamples(before, 1), (QList<double>{0, 0, 0, 0}));
}

// Of the same size but another channel count or depth, the image is made
// anew rather than written into planes of another shape.
void TestDImageQt::fromQImageOtherShape()
{
    // None of these shapes is 8-bit with three channels, the shape an ARGB32 source converts to.
    for (const auto &[channels, depth] : {std::pair{1u, 8u}, std::pair{3u, 16u}, std::pair{4u, 8u}}) {
        DImage image(2, 2, depth, channels);
        image.info()->xRes = 0.125;
        image.fromQImage(colours(QImage::Format_ARGB32));
        QCOMPARE(image.samples(), 3u);
        QCOMPARE(image.depth(), 8u);
        // A resolution reset to 0 shows that the image was made anew rather than rewritten.
        QCOMPARE(image.info()->xRes, 0.0);
        QCOMPARE(channelSamples(image, 2), (QList<double>{30, 50, 0, 255}));
    }
    DImage grey(2, 2, 8, 3);
    // Three channels meeting a grey source also count as another shape, leaving one channel.
    grey.fromQImage(greys16());
    QCOMPARE(grey.samples(), 1u);
}

// toQPixmap needs the GUI application object that QTEST_MAIN creates.
QTEST_MAIN(TestDImageQt)
#include "tst_dimageqt.moc"
