// The image manager: loading pages of real files, channels, metadata, zoom,
// coordinates and the operations.
#include "testsupport.h"
#include "viewertestsupport.h"

#include <QApplication>
#include <QTest>

#include <algorithm>

using viewertest::makeImage;
using viewertest::show;

// QTest runs initTestCase before any other slot, so every fixture file it writes exists for the
// tests that load them.
class TestWVImageManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sixteenBitGreyFile();
    void fourChannelFile();
    void pagesAndFailedLoads();
    void replacedFileIsReopened();
    void zoomWalk();
    void coordinatesAndFit();
    void metadataHtml();
    void infoText();
    void rotate();
    void projections();
    void thumbnails();
    void fileDialogFilter();
};

namespace {

// Fixtures live in the test output directory, where initTestCase writes them.
QString fixture(const char *name)
{
    return testsupport::outPath(QLatin1String(name));
}

// The import line is prepended, so each script body can use np, tifffile and sys; extra arguments
// reach the script as sys.argv[1] onward.
void writeTiff(const QString &code, const QStringList &args = {})
{
    const auto r = testsupport::runPython(QStringLiteral("import numpy as np, tifffile, sys\n") + code, args);
    QUILLARY_REQUIRE_TOOL(r);
}

// Copies the seven slots of channelMap into a vector so QCOMPARE can compare and print a whole
// map; -1 marks an empty slot.
std::vector<int> mapOf(const WVImageManager &m)
{
    return std::vector<int>(m.channelMap, m.channelMap + 7);
}

} // namespace

void TestWVImageManager::initTestCase()
{
    // grey16 holds samples 0 to 3071 × 20 = 61420, rising along each row; four has four separate
    // 8-bit planes; stack5 has five pages whose samples are column % 5 plus a base of 10 × page,
    // except page 1 (base 200) and page 3 (base 250, 20 wide and 10 high instead of 40 × 30). The
    // directory reaches the script as sys.argv[1].
    writeTiff(QStringLiteral(
                  "d = sys.argv[1]\n"
                  "tifffile.imwrite(d + '/grey16.tif', (np.arange(64*48).reshape(48, 64) * 20).astype('uint16'))\n"
                  "tifffile.imwrite(d + '/four.tif', np.arange(4*48*64, dtype='uint8').reshape(4, 48, 64) % 200,"
                  " photometric='minisblack', planarconfig='separate')\n"
                  "with tifffile.TiffWriter(d + '/stack5.tif') as w:\n"
                  "    for p in range(5):\n"
                  "        shape = (10, 20) if p == 3 else (30, 40)\n"
                  "        base = 250 if p == 3 else (200 if p == 1 else 10 * p)\n"
                  "        w.write((np.indices(shape)[1] % 5 + base).astype('uint8'), photometric='minisblack')\n"
                  // Three pages of 100, 150 and 200; the third page's strip
                  // has no place in the file (offset 0, the header), so that
                  // page cannot be read. (A page the file ends inside is
                  // blank, and takes part.)
                  "with tifffile.TiffWriter(d + '/cut.tif') as w:\n"
                  "    for v in (100, 150, 200):\n"
                  "        w.write(np.full((20, 30), v, 'uint8'), photometric='minisblack', contiguous=False)\n"
                  "entry = tifffile.TiffFile(d + '/cut.tif').pages[2].tags['StripOffsets'].offset\n"
                  "with open(d + '/cut.tif', 'r+b') as f:\n"
                  "    f.seek(entry + 8)\n"
                  "    f.write(bytes(4))\n"),
              {testsupport::outDir()});
}

void TestWVImageManager::sixteenBitGreyFile()
{
    WVImageManager manager;
    QVERIFY(manager.loadImage(fixture("grey16.tif"), -1));
    // The single grey channel fills the red, green and blue slots; the other four slots stay
    // empty.
    QCOMPARE(mapOf(manager), (std::vector<int>{0, 0, 0, -1, -1, -1, -1}));
    QCOMPARE(manager.selectedGenerator, 1); // None switches to Stretch by Min/Max
    QCOMPARE(manager.generatorNames().at(manager.selectedGenerator), QStringLiteral("Stretch by Min/Max"));
    QCOMPARE(manager.channelNames(), (QStringList{QStringLiteral("Hide"), QStringLiteral("ch 1 (Luminance)")}));
    QCOMPARE(manager.pageCount(), 1);
    QCOMPARE(manager.infoText(), QStringLiteral("[x:64 y:48 z:1 t:1] chan: 1/16bit Unsigned"));
    QCOMPARE(manager.metadataValue(QStringLiteral("file_name")).toString(), QStringLiteral("grey16.tif"));
    QVERIFY(!manager.metadataValue(QStringLiteral("nothing")).isValid());
    // A 16-bit image gets a table entry for every possible sample.
    QCOMPARE(manager.luts[0].size(), size_t(65536));
    // Stretched: the darkest sample black, the brightest white.
    const QImage &out = manager.render(0, 0, 63, 47);
    QCOMPARE(qRed(out.pixel(0, 0)), 0);
    QCOMPARE(qRed(out.pixel(63, 47)), 255);
}

void TestWVImageManager::fourChannelFile()
{
    WVImageManager manager;
    QVERIFY(manager.loadImage(fixture("four.tif"), -1));
    QCOMPARE(manager.pyramid.imageAt(0).samples(), 4u);
    // Only the first three of the four channels get the red, green and blue slots.
    QCOMPARE(mapOf(manager), (std::vector<int>{0, 1, 2, -1, -1, -1, -1}));
    QCOMPARE(manager.channelNames(), (QStringList{QStringLiteral("Hide"), QStringLiteral("ch 1"), QStringLiteral("ch 2"),
                                                 QStringLiteral("ch 3"), QStringLiteral("ch 4")}));
    QCOMPARE(manager.selectedGenerator, 0); // 8-bit keeps None
    // Display channels count as in channelNames, with 0 for Hide, so 4 is the last of four.
    manager.setDisplayChannel(4, 4);
    QCOMPARE(manager.displayChannel(4), 4);
    manager.setDisplayChannel(4, 5); // no fifth channel
    QCOMPARE(manager.displayChannel(4), 0);
}

void TestWVImageManager::pagesAndFailedLoads()
{
    WVImageManager manager;
    QStringList errors;
    // Collects each error text instead of showing it; the checks below expect exactly one, naming
    // the file.
    manager.error = [&errors](int, const char *text) {
        errors << QString::fromUtf8(text);
        return 0;
    };
    QVERIFY(manager.loadImage(fixture("stack5.tif"), -1));
    QCOMPARE(manager.pageCount(), 5);
    // The map is altered by hand so the reload below shows that another page of the same file
    // keeps the user's map rather than building a new one.
    manager.channelMap[1] = -1;
    const auto map = mapOf(manager);
    const QStringList names = manager.channelNames();

    QVERIFY(manager.loadImage(fixture("stack5.tif"), 3));
    // Page 3 is the 20-wide one.
    QCOMPARE(manager.pyramid.imageAt(0).width(), 20u);
    QCOMPARE(manager.pageCount(), 5);
    QCOMPARE(mapOf(manager), map);

    // A page past the end is an error; the shown page stays.
    QVERIFY(!manager.loadImage(fixture("stack5.tif"), 5));
    QCOMPARE(manager.pyramid.imageAt(0).width(), 20u);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(QStringLiteral("stack5.tif")), qPrintable(errors[0]));

    // A missing file keeps the image, the map and the names, and forgets the name.
    QVERIFY(!manager.loadImage(fixture("missing.tif"), -1));
    QCOMPARE(manager.pyramid.imageAt(0).width(), 20u);
    QCOMPARE(mapOf(manager), map);
    QCOMPARE(manager.channelNames(), names);
    QCOMPARE(manager.fileName(), QString());
    // An empty file name fails as well, even with page 0.
    QVERIFY(!manager.loadImage(QString(), 0));

    // After clear the metadata HTML is empty, without even the Custom heading that an empty
    // metadata map gives.
    manager.clear();
    QVERIFY(manager.isEmpty());
    QCOMPARE(manager.pageCount(), 0);
    QCOMPARE(manager.metadataHtml(), QString());
}

void TestWVImageManager::replacedFileIsReopened()
{
    const QString path = fixture("replaced.tif");
    // numpy shapes are rows then columns, so the height (argv[3]) comes first.
    auto write = [&](int w, int h) {
        const auto r = testsupport::runPython(
            QStringLiteral("import numpy as np, tifffile, sys\n"
                           "tifffile.imwrite(sys.argv[1], np.zeros((int(sys.argv[3]), int(sys.argv[2])), 'uint8'))"),
            {path, QString::number(w), QString::number(h)});
        QUILLARY_REQUIRE_TOOL(r);
    };
    write(12, 10);
    WVImageManager manager;
    QVERIFY(manager.loadImage(path, -1));
    QCOMPARE(manager.pyramid.imageAt(0).width(), 12u);
    write(30, 20);
    // The second load finds width 30, so the manager reads the rewritten file instead of keeping
    // what it opened before.
    QVERIFY(manager.loadImage(path, 0));
    QCOMPARE(manager.pyramid.imageAt(0).width(), 30u);
}

void TestWVImageManager::zoomWalk()
{
    WVImageManager manager;
    show(manager, makeImage<uint8_t>(400, 400, 1, RasterPixelUnsigned, [](unsigned, unsigned, unsigned) { return 1; }));
    // 400 × 400 gives four levels: 400, 200, 100 and 50 wide.
    QCOMPARE(manager.pyramid.count(), 4);
    // Each step out selects the next smaller level and halves the display width, down to 400 >> 3
    // = 50 at z = -3.
    for (int z = -1; z >= -3; --z) {
        QVERIFY(manager.zoomOut());
        QCOMPARE(manager.zoomLevel, z);
        QCOMPARE(manager.displayWidth(), 400 >> -z);
    }
    // There is no level below -3, so zoomOut fails and the level stays.
    QVERIFY(!manager.zoomOut());
    QCOMPARE(manager.zoomLevel, -3);
    // Negative levels select pyramid level -z; positive ones stay on level 0 and magnify, so z = 3
    // gives 400 × 8 = 3200 display pixels.
    for (int z = -2; z <= 3; ++z) {
        QVERIFY(manager.zoomIn());
        QCOMPARE(manager.zoomLevel, z);
        QCOMPARE(manager.pyramid.position(), std::max(0, -z));
    }
    QCOMPARE(manager.displayWidth(), 3200);
    QCOMPARE(manager.scale(), 8.0);
    // resetZoom and setZoom report whether the level changed: both give false when it is already
    // 0.
    QVERIFY(manager.resetZoom());
    QVERIFY(!manager.resetZoom());
    QVERIFY(!manager.setZoom(0));
    QVERIFY(!manager.setZoom(-4)); // no such level: z stays
    QCOMPARE(manager.zoomLevel, 0);
    QVERIFY(manager.setZoom(-2));
    QCOMPARE(manager.pyramid.position(), 2);
}

void TestWVImageManager::coordinatesAndFit()
{
    WVImageManager manager;
    // The image is 100 × 80; zoom 2 is a scale of 4.
    show(manager, makeImage<uint8_t>(100, 80, 1, RasterPixelUnsigned, [](unsigned, unsigned, unsigned) { return 1; }));
    QVERIFY(manager.setZoom(2));
    QCOMPARE(manager.viewToImage({10, 10}), QPointF(2.5, 2.5));
    // Out-of-range view points clamp to the image: x to 0, y to the last row, 79.
    QCOMPARE(manager.viewToImage({-4, 1e9}), QPointF(0, 79));
    // x is 2.5 × 4 = 10; y 1000 clamps to the last view row, 80 × 4 - 1 = 319.
    QCOMPARE(manager.imageToView({2.5, 1000}), QPointF(10, 319));
    // The rectangle's right edge 1008 / 4 = 252 clamps to column 99; its bottom is 12 / 4 = 3.
    QCOMPARE(manager.viewToImageRect(QRectF(8, 8, 1000, 4)), QRectF(QPointF(2, 2), QPointF(99, 3)));
    // At level 2 the image is 400 × 320, inside 1000 × 500; level 3 would be 800 × 640, too high.
    QCOMPARE(manager.fitZoomLevel({1000, 500}), 2);
    // 80 rows do not fit in 70, so the fit shrinks through pyramid levels and returns a negative
    // level.
    QCOMPARE(manager.fitZoomLevel({150, 70}), -manager.pyramid.largestLevelWithin(150, 70));
    // 100 × 80 fits in 150 × 90 at scale 1 but not at scale 2 (200 × 160).
    QCOMPARE(manager.fitZoomLevel({150, 90}), 0);
    // At scale 4, x size 0.5 gives 0.125; pixelSizeY with argument 2 gives half of 0.25.
    manager.pixelSizes = {0.5, 0.25, 0};
    QCOMPARE(manager.pixelSizeX(), 0.125);
    QCOMPARE(manager.pixelSizeY(2), 0.125);
    QVERIFY(!manager.hasNoPixelSize());
}

void TestWVImageManager::metadataHtml()
{
    WVImageManager manager;
    manager.setMetadata({{QStringLiteral("b"), QStringLiteral("2")},
                         {QStringLiteral("a"), QStringLiteral("<i>1</i>")},
                         {QStringLiteral("custom/x"), QStringLiteral("9")},
                         {QStringLiteral("raw/y"), QStringLiteral("8")},
                         {QStringLiteral("heap"), QStringLiteral("h & t")}});
    manager.buildMetadataHtml();
    // Keys come sorted, with escaped values in bold; custom/ keys go under the Custom heading,
    // raw/ keys are left out, and heap gets its own heading with its value escaped in a pre block.
    QCOMPARE(manager.metadataHtml(), QStringLiteral("a: <b>&lt;i&gt;1&lt;/i&gt;</b><br />b: <b>2</b><h3>Custom</h3>"
                                                    "custom/x: <b>9</b><br><h3>heap</h3><pre>h &amp; t</pre>"));
    manager.setMetadata({});
    manager.buildMetadataHtml();
    // Empty metadata still yields the Custom heading.
    QCOMPARE(manager.metadataHtml(), QStringLiteral("<h3>Custom</h3>"));
}

void TestWVImageManager::infoText()
{
    WVImageManager manager;
    // An empty manager reports zero for every size.
    QCOMPARE(manager.infoText(), QStringLiteral("[x:0 y:0 z:0 t:0] chan: 0/0bit Unsigned"));
    show(manager, makeImage<uint8_t>(512, 512, 3, RasterPixelUnsigned, [](unsigned, unsigned, unsigned) { return 1; }));
    QCOMPARE(manager.infoText(), QStringLiteral("[x:512 y:512 z:1 t:1] chan: 3/8bit Unsigned"));
    show(manager, makeImage<float>(2, 3, 1, RasterPixelFloat, [](unsigned, unsigned, unsigned) { return 1; }));
    // Float samples show as 32bit Float.
    QCOMPARE(manager.infoText(), QStringLiteral("[x:2 y:3 z:1 t:1] chan: 1/32bit Float"));
}

void TestWVImageManager::rotate()
{
    WVImageManager manager;
    show(manager, makeImage<uint8_t>(300, 200, 1, RasterPixelUnsigned, [](unsigned x, unsigned, unsigned) { return x; }));
    QVERIFY(manager.setZoom(-1));
    // A quarter turn swaps width and height but keeps zoom -1 on pyramid level 1.
    manager.rotate(90);
    QCOMPARE(manager.pyramid.imageAt(0).width(), 200u);
    QCOMPARE(manager.pyramid.imageAt(0).height(), 300u);
    QCOMPARE(manager.zoomLevel, -1);
    QCOMPARE(manager.pyramid.position(), 1);
    // 33 degrees is not a quarter turn; the image keeps its size.
    manager.rotate(33);
    QCOMPARE(manager.pyramid.imageAt(0).width(), 200u);
}

void TestWVImageManager::projections()
{
    WVImageManager manager;
    QVERIFY(manager.loadImage(fixture("stack5.tif"), -1));
    manager.projectMaximum();
    const DImage &max = manager.pyramid.imageAt(0);
    QCOMPARE(max.width(), 40u);
    const auto *m = static_cast<const uint8_t *>(max.channelPlane(0));
    QCOMPARE(int(m[0]), 200); // page 1; page 3 (250) has another size
    // Column 4 is 4 % 5 + 200 = 204, from page 1.
    QCOMPARE(int(m[4]), 204);
    manager.projectMinimum();
    // The minimum comes from page 0, whose base is 0, so column 3 holds 3.
    QCOMPARE(int(static_cast<const uint8_t *>(manager.pyramid.imageAt(0).channelPlane(0))[3]), 3);
    // Projections keep the page count.
    QCOMPARE(manager.pageCount(), 5);

    // A page that cannot be read takes no part: the minimum is the pages'
    // that could be (100), not whatever the failed read left.
    QVERIFY(manager.loadImage(fixture("cut.tif"), -1));
    QCOMPARE(manager.pageCount(), 3);
    manager.projectMinimum();
    const DImage &cut = manager.pyramid.imageAt(0);
    QCOMPARE(cut.width(), 30u);
    const auto *c = static_cast<const uint8_t *>(cut.channelPlane(0));
    // The 600 samples span the whole 30 × 20 plane.
    QCOMPARE(*std::min_element(c, c + 30 * 20), uint8_t(100));
    manager.projectMaximum();
    // Sample 599 is the last of the plane; the maximum is 150 because the third page (200) cannot
    // be read.
    QCOMPARE(int(static_cast<const uint8_t *>(manager.pyramid.imageAt(0).channelPlane(0))[599]), 150);

    // A file no longer there leaves an empty, black display.
    QVERIFY(manager.loadImage(fixture("stack5.tif"), -1));
    manager.setMetadata({});
    manager.projectMaximum();
    QVERIFY(manager.isEmpty());
    // An empty manager renders opaque black, 0xff000000.
    QCOMPARE(manager.render(0, 0, 9, 9).pixel(0, 0), 0xff000000u);
}

void TestWVImageManager::thumbnails()
{
    WVImageManager manager;
    // With no image the thumbnail is a null pixmap.
    QVERIFY(manager.thumbnail({128, 128}).isNull());
    show(manager, makeImage<uint8_t>(2000, 1000, 3, RasterPixelUnsigned,
                                     [](unsigned x, unsigned y, unsigned c) { return (x / 8 + y / 8 + c * 60) % 256; }));
    QVERIFY(manager.setZoom(1));
    const QPixmap thumb = manager.thumbnail({128, 128});
    // 2000 × 1000 fits 128 × 128 as 128 × 64, and taking the thumbnail leaves the zoom at 1.
    QCOMPARE(thumb.size(), QSize(128, 64));
    QCOMPARE(manager.zoomLevel, 1);
    QVERIFY(thumb.toImage().save(testsupport::outPath(QStringLiteral("thumbnail.png"))));

    // Long and thin, larger than the display image, and an enormous request.
    manager.setDisplaySize(QSize(300, 200));
    show(manager, makeImage<uint8_t>(20000, 60, 1, RasterPixelUnsigned, [](unsigned x, unsigned, unsigned) { return x % 256; }));
    const QPixmap thin = manager.thumbnail({128, 128});
    QCOMPARE(thin.width(), 128);
    // 60 / 20000 of 128 is under half a pixel, yet the thumbnail keeps at least one row.
    QVERIFY(thin.height() >= 1);
    const QPixmap big = manager.thumbnail({100000, 100000});
    // The enormous request is held to the 300 × 200 display size.
    QVERIFY(big.width() <= 300 && big.height() <= 200);
    QCOMPARE(manager.zoomLevel, 0);
}

void TestWVImageManager::fileDialogFilter()
{
    const QString filter = WVImageManager::fileDialogFilter();
    // The filter uses Qt's form: "Name (patterns)" entries joined by ";;", not "|".
    QVERIFY(filter.startsWith(QStringLiteral("All images (*.")));
    QVERIFY(filter.endsWith(QStringLiteral(");;All files (*.*)")));
    QVERIFY(filter.contains(QStringLiteral("*.tif")));
    QVERIFY(!filter.contains(QLatin1Char('|')));
}

QTEST_MAIN(TestWVImageManager)
#include "tst_wvimagemanager.moc"
