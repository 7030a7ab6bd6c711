// The notebook's thumbnail of a page: the same samples and description as
// converting the whole page to 8 bits, remapping it to the display channels
// and resampling it, and a JPEG page read reduced for it with the tags of
// the whole page.
#include "dimage.h"
#include "dlevellut.h"
#include "dtaggedcodecregistry.h"
#include "dthreadpool.h"
#include "testsupport.h"

#include <QFile>
#include <QTest>

#include <cmath>
#include <cstring>
#include <vector>

using namespace testsupport;

// cleanup runs after every row and sets the shared pool back to one worker, so a row that asked
// for four does not change the rows after it.
class TestDImageThumbnail : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void sameAsConvertingTheWholePage_data();
    void sameAsConvertingTheWholePage();
    void reducedJpegKeepsTheTags_data();
    void reducedJpegKeepsTheTags();
};

namespace {

struct Kind {
    unsigned depth;
    RasterPixelType type;
};

// A page of noisy waves, every channel over its own range, so each one gets
// a table of its own.
DImage makePage(unsigned w, unsigned h, unsigned channels, Kind kind, bool constant = false)
{
    // The resolution and a description on channel 1 are set so the test can check that both reach
    // the thumbnail.
    DImage page(w, h, kind.depth, channels);
    page.info()->pixelType = kind.type;
    page.info()->resUnit = RasterResMicrometre;
    page.info()->xRes = 0.5;
    page.info()->yRes = 0.25;
    page.info()->setChannelDescription(1, "second");
    // A fixed start, so the same page comes out on every run.
    uint32_t state = 99;
    for (unsigned c = 0; c < channels; ++c) {
        auto *plane = static_cast<uint8_t *>(page.channelPlane(c));
        for (uint64_t i = 0; i < page.pixelCount(); ++i) {
            // A pseudo-random step; state >> 26 below adds noise from 0 to 63.
            state = state * 1664525u + 1013904223u;
            // Each channel gets its own period, 7 + c, and its own range, 1000 + 7000 * c, so the
            // channels have different value ranges.
            const double wave = constant ? 0.5 : 0.5 + 0.4 * std::sin(double(i % w) / (7 + c)) * std::cos(double(i / w) / 5);
            const double v = wave * (1000 + 7000 * c) + (constant ? 0 : (state >> 26));
            // Move to the sample's place in the plane by its element size.
            void *at = plane + i * (kind.depth / 8);
            if (kind.type == RasterPixelFloat) {
                const float f = float(v / 3);
                std::memcpy(at, &f, 4);
            } else if (kind.depth == 16) {
                // Signed pages are shifted down by 8000 so some samples are negative. The cast to
                // uint16_t keeps the two's complement bits.
                const int whole = kind.type == RasterPixelSigned ? int(v) - 8000 : int(v);
                const auto s = static_cast<uint16_t>(whole);
                std::memcpy(at, &s, 2);
            } else {
                *static_cast<uint8_t *>(at) = uint8_t(int(v) >> 5);
            }
        }
    }
    return page;
}

// The reference result: the page brought to 8 bits (packed depths through typed depth and a linear
// table over the data range), remapped to the display channels, then resampled bilinearly into a
// side x side box keeping the aspect ratio. Any failure returns an empty image, which the test
// rejects.
DImage byConversion(const DImage &page, const std::vector<int> &display, int side)
{
    DImage image = page.isPackedDepth() ? page.ensureTypedDepth().convertToDepth(8, DLutLinearDataRange, 0)
                                        : page.ensureDepth(8);
    if (image.isEmpty() || !image.remapChannels(display))
        return DImage();
    return image.resample(side, side, DResizeMethod::Bilinear, true);
}

// Reads page 0 of a file whole, or for a thumbnail; the page and the tags.
struct Read {
    DImage page;
    DMetadataMap tags;
    std::vector<int> display;
};

// If the file cannot be opened, an empty Read is returned. A failed page read leaves the page
// empty, but the tags and display channels of page 0 are still collected.
Read readFile(const QString &path, bool forThumbnail)
{
    Read r;
    DTaggedCodecRegistry registry;
    if (registry.startReading(path.toLocal8Bit().constData()) != 0)
        return r;
    const int result = forThumbnail ? DImage::readForThumbnail(registry, r.page, 200)
                                    : registry.readPage(r.page.planes(), 0);
    if (result != 0)
        r.page = DImage();
    registry.refreshTags(0);
    r.tags = registry.tags();
    r.display = registry.displayChannels();
    registry.sessionClose();
    return r;
}

} // namespace

// Lets DImage and std::vector<int> serve as test data columns.
Q_DECLARE_METATYPE(DImage)
Q_DECLARE_METATYPE(std::vector<int>)

void TestDImageThumbnail::initTestCase()
{
    // JPEGs of gradient and noise in four sizes; the fixed seed makes the noise the same on every
    // run.
    for (const QString size : {"1000x700", "700x1000", "300x200", "12800x100"})
        QUILLARY_REQUIRE_TOOL(runTool("convert", {"-seed", "3", "-size", size, "gradient:orange-navy", "-attenuate",
                                                  "0.4", "+noise", "Gaussian", "-quality", "90",
                                                  outPath("photo-" + size + ".jpg")}));
    QUILLARY_REQUIRE_TOOL(
        runTool("convert", {"-size", "900x600", "gradient:black-white", "-colorspace", "gray", outPath("grey.jpg")}));
    // libjpeg's own decoder at the scales the rows expect, run before any
    // test starts the library's workers (see README, ThreadSanitizer).
    for (const QString file : {"photo-1000x700.jpg", "photo-700x1000.jpg", "grey.jpg", "photo-300x200.jpg"}) {
        // 300 x 200 already fits in 800 x 800, so it is decoded whole; the others are halved.
        const QString scale = file.startsWith("photo-300") ? "1/1" : "1/2";
        const ToolResult djpeg = runTool("djpeg", {"-scale", scale, outPath(file)});
        QUILLARY_REQUIRE_TOOL(djpeg);
        QFile out(outPath(file + ".pnm"));
        // Save djpeg's output as a .pnm file next to the JPEG for reducedJpegKeepsTheTags.
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(djpeg.out) == djpeg.out.size());
    }
}

void TestDImageThumbnail::cleanup()
{
    DThreadPool::shared().setWorkerCount(1);
}

void TestDImageThumbnail::sameAsConvertingTheWholePage_data()
{
    QTest::addColumn<DImage>("page");
    QTest::addColumn<std::vector<int>>("display");
    QTest::addColumn<unsigned>("workers");
    const Kind u8{8, RasterPixelUnsigned}, s8{8, RasterPixelSigned}, u16{16, RasterPixelUnsigned},
        s16{16, RasterPixelSigned}, f32{32, RasterPixelFloat};
    // grey shows channel 0 in all three display slots.
    const std::vector<int> rgb{0, 1, 2}, grey{0, 0, 0};
    QTest::newRow("8-bit RGB") << makePage(700, 400, 3, u8) << rgb << 1u;
    QTest::newRow("8-bit grey shown as RGB") << makePage(300, 500, 1, u8) << grey << 1u;
    QTest::newRow("signed 8-bit") << makePage(250, 240, 1, s8) << grey << 1u;
    QTest::newRow("16-bit, three channels") << makePage(900, 600, 3, u16) << rgb << 1u;
    // The same page with four workers must give the same bytes as with one.
    QTest::newRow("16-bit, three channels, four workers") << makePage(900, 600, 3, u16) << rgb << 4u;
    QTest::newRow("16-bit, five channels, three shown out of order")
        << makePage(400, 300, 5, u16) << std::vector<int>{4, 0, 2} << 1u;
    // -1 marks a display slot that takes no channel of the page.
    QTest::newRow("16-bit, two channels and no blue") << makePage(400, 300, 2, u16) << std::vector<int>{0, 1, -1}
                                                      << 1u;
    QTest::newRow("signed 16-bit grey") << makePage(333, 222, 1, s16) << grey << 1u;
    QTest::newRow("16-bit, one value everywhere") << makePage(300, 300, 2, u16, true) << rgb << 1u;
    // A page smaller than 200 is enlarged into the box.
    QTest::newRow("16-bit, smaller: enlarged") << makePage(50, 30, 3, u16) << rgb << 1u;
    QTest::newRow("16-bit, the thumbnail's own size") << makePage(200, 120, 3, u16) << rgb << 1u;
    QTest::newRow("float, the whole conversion") << makePage(300, 200, 1, f32) << grey << 1u;
}

void TestDImageThumbnail::sameAsConvertingTheWholePage()
{
    QFETCH(DImage, page);
    QFETCH(std::vector<int>, display);
    QFETCH(unsigned, workers);
    // The reference is built before the worker count changes, so it runs with the single worker
    // that cleanup leaves.
    const DImage expected = byConversion(page, display, 200);
    DThreadPool::shared().setWorkerCount(workers);
    const DImage thumbnail = page.thumbnail(display, 200);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(thumbnail.width(), expected.width());
    QCOMPARE(thumbnail.height(), expected.height());
    QCOMPARE(thumbnail.samples(), expected.samples());
    QCOMPARE(thumbnail.depth(), expected.depth());
    QCOMPARE(thumbnail.pixelType(), expected.pixelType());
    // Resolution and channel descriptions must follow the same way as in the conversion.
    QCOMPARE(thumbnail.info()->xRes, expected.info()->xRes);
    QCOMPARE(thumbnail.info()->channelDescriptions, expected.info()->channelDescriptions);
    for (unsigned c = 0; c < expected.samples(); ++c)
        QVERIFY2(std::memcmp(thumbnail.channelPlane(c), expected.channelPlane(c), expected.bytesPerPlane()) == 0,
                 qPrintable(QString("channel %1 differs").arg(c)));
}

// Decoded at the least reduction that fits 800 x 800: the same samples as
// libjpeg's own djpeg at that scale, and the tags of the whole page.
void TestDImageThumbnail::reducedJpegKeepsTheTags_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<QSize>("size");
    // 1000 x 700 at half scale is 500 x 350, inside 800 x 800.
    QTest::newRow("half") << "photo-1000x700.jpg" << "1/2" << QSize(500, 350);
    QTest::newRow("half, tall") << "photo-700x1000.jpg" << "1/2" << QSize(350, 500);
    QTest::newRow("grey, half") << "grey.jpg" << "1/2" << QSize(450, 300);
    QTest::newRow("small: whole") << "photo-300x200.jpg" << "1/1" << QSize(300, 200);
    // An eighth is still wider than the box: shrunk further to fit.
    QTest::newRow("an eighth and more") << "photo-12800x100.jpg" << "" << QSize(800, 7);
}

void TestDImageThumbnail::reducedJpegKeepsTheTags()
{
    QFETCH(QString, file);
    QFETCH(QString, scale);
    QFETCH(QSize, size);
    // The same file is read twice: once whole and once reduced for a thumbnail.
    const Read whole = readFile(outPath(file), false);
    const Read reduced = readFile(outPath(file), true);
    QVERIFY(!whole.page.isEmpty() && !reduced.page.isEmpty());
    QCOMPARE(QSize(int(reduced.page.width()), int(reduced.page.height())), size);
    QCOMPARE(reduced.page.samples(), whole.page.samples());
    // The reduced read must report the whole page's tags and display channels.
    QVERIFY(reduced.tags == whole.tags);
    QCOMPARE(reduced.display, whole.display);
    if (scale.isEmpty())
        return;
    // djpeg wrote PPM (or PGM): a text header, then the interleaved samples.
    QFile pnm(outPath(file + ".pnm"));
    QVERIFY(pnm.open(QIODevice::ReadOnly));
    const QByteArray decoded = pnm.readAll();
    // For 500 x 350 x 3 that is 525000 bytes, so the last 525000 bytes of the file are the pixels.
    const qsizetype samples = qsizetype(size.width()) * size.height() * reduced.page.samples();
    QVERIFY(decoded.size() > samples);
    const QByteArray expected = decoded.right(samples);
    for (unsigned c = 0; c < reduced.page.samples(); ++c) {
        const auto *plane = static_cast<const uint8_t *>(reduced.page.channelPlane(c));
        for (qsizetype i = 0; i < samples / reduced.page.samples(); ++i)
            QCOMPARE(int(plane[i]), int(uint8_t(expected[i * reduced.page.samples() + c])));
    }
}

QTEST_GUILESS_MAIN(TestDImageThumbnail)
#include "tst_dimage_thumbnail.moc"
