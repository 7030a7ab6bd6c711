// Resampling whole images: the target size, every element type, the pixel
// sizes, and a photograph against ImageMagick.
#include "imagetesting.h"
#include "rastertesting.h"
#include "testsupport.h"

#include <QHash>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace imagetesting;

namespace {

const ElementType u8{8, RasterPixelUnsigned};

// The eight element types the resampler handles. 1-bit and 64-bit images are covered in
// typesWithoutResamplerStayZero.
const ElementType allTypes[] = {{8, RasterPixelUnsigned}, {16, RasterPixelUnsigned}, {32, RasterPixelUnsigned},
                                {8, RasterPixelSigned},   {16, RasterPixelSigned},   {32, RasterPixelSigned},
                                {32, RasterPixelFloat},   {64, RasterPixelFloat}};

// Builds a row-name prefix such as "u16" or "f32".
QString typeName(ElementType t)
{
    const char *kind = t.type == RasterPixelFloat ? "f" : t.type == RasterPixelSigned ? "s" : "u";
    return kind + QString::number(t.depth);
}

} // namespace

class TestDImageResample : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void targetSize_data();
    void targetSize();
    void exactValues_data();
    void exactValues();
    void pixelSizesFollow();
    void typesWithoutResamplerStayZero();
    void photographAgreesWithImageMagick_data();
    void photographAgreesWithImageMagick();

private:
    // ImageMagick's reductions of the photograph by "filter widthxheight",
    // made before the library's worker threads start: ThreadSanitizer does
    // not follow the vfork-like clone that QProcess starts tools with, and
    // later pool work then shows races that are not there.
    QHash<QString, testsupport::ToolResult> m_magick;
};

// A result width of 0 means the call must return the source itself, sharing its bitmap and its
// tags.
void TestDImageResample::targetSize_data()
{
    QTest::addColumn<unsigned>("sourceWidth");
    QTest::addColumn<unsigned>("sourceHeight");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("keepAspect");
    QTest::addColumn<unsigned>("resultWidth"); // 0: a shared copy of the source
    QTest::addColumn<unsigned>("resultHeight");
    QTest::newRow("same size") << 40u << 20u << 40 << 20 << false << 0u << 0u;
    // When neither side is given, the source comes back unchanged.
    QTest::newRow("0 x 0") << 40u << 20u << 0 << 0 << true << 0u << 0u;
    // A negative side also returns the source unchanged.
    QTest::newRow("negative side") << 40u << 20u << -5 << 10 << false << 0u << 0u;
    QTest::newRow("empty source") << 0u << 0u << 0 << 10 << false << 0u << 0u;
    // Only the height is given, so the width follows the aspect ratio: 400 * 100 / 200 = 200.
    QTest::newRow("height given") << 400u << 200u << 0 << 100 << false << 200u << 100u;
    // Only the width is given: 200 * 150 / 400 = 75.
    QTest::newRow("width given") << 400u << 200u << 150 << 0 << false << 150u << 75u;
    // Half pixels round up: 401 * 100 / 200 = 200.5 becomes 201.
    QTest::newRow("halves round up") << 401u << 200u << 0 << 100 << false << 201u << 100u;
    // Both sides are given without keepAspect, so the image is stretched to 100 x 100.
    QTest::newRow("both given stretch") << 400u << 200u << 100 << 100 << false << 100u << 100u;
    // With keepAspect the size is a box, and the smaller scale wins: min(300/1000, 300/500) = 0.3
    // gives 300 x 150.
    QTest::newRow("box, width governs") << 1000u << 500u << 300 << 300 << true << 300u << 150u;
    // The same box on a tall source: the scale is 0.3 again, giving 150 x 300.
    QTest::newRow("box, height governs") << 500u << 1000u << 300 << 300 << true << 150u << 300u;
    // Inside a box, a side of 0 acts as in the height-only row.
    QTest::newRow("box with a side of 0") << 400u << 200u << 0 << 100 << true << 200u << 100u;
    // 1 * 1 / 1000 would be 0.001 pixels wide, and the result is kept at 1.
    QTest::newRow("never below one pixel") << 1u << 1000u << 0 << 1 << false << 1u << 1u;
}

void TestDImageResample::targetSize()
{
    QFETCH(unsigned, sourceWidth);
    QFETCH(unsigned, sourceHeight);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, keepAspect);
    QFETCH(unsigned, resultWidth);
    QFETCH(unsigned, resultHeight);
    // A tag is set so that the rows returning the source can show it is carried along.
    DImage image(sourceWidth, sourceHeight, 8, 1);
    image.metadata().setTag("pixel_resolution_x", "0.5");
    const DImage result = image.resample(width, height, DResizeMethod::Nearest, keepAspect);
    if (resultWidth == 0) {
        // Equal plane pointers show the source's bitmap is shared, not copied.
        QCOMPARE(result.channelPlane(0), image.channelPlane(0));
        QCOMPARE(result.width(), sourceWidth);
        QCOMPARE(tag(result, "pixel_resolution_x"), DString("0.5"));
    } else {
        QCOMPARE(result.width(), resultWidth);
        QCOMPARE(result.height(), resultHeight);
        // A real resample must produce a bitmap of its own.
        QVERIFY(result.channelPlane(0) != image.channelPlane(0));
    }
}

// The method column holds a DResizeMethod value as an int, and each row is named after its method.
void TestDImageResample::exactValues_data()
{
    QTest::addColumn<ElementType>("type");
    QTest::addColumn<int>("method");
    QTest::addColumn<Samples>("row");
    QTest::addColumn<Samples>("expected");
    for (ElementType t : allTypes) {
        const QByteArray name = typeName(t).toLatin1();
        // Every type expects the same numbers, so integer and float results must agree once floats
        // are rounded.
        QTest::newRow(name + " bilinear 2 to 4") << t << 1 << Samples{0, 100} << Samples{0, 0, 86, 100};
        QTest::newRow(name + " bicubic 4 to 2") << t << 2 << Samples{10, 20, 30, 40} << Samples{19, 31};
        QTest::newRow(name + " bilinear 4 to 2") << t << 1 << Samples{10, 20, 30, 40} << Samples{16, 34};
        QTest::newRow(name + " nearest 2 to 4") << t << 0 << Samples{0, 100} << Samples{0, 100, 100, 100};
    }
}

void TestDImageResample::exactValues()
{
    QFETCH(ElementType, type);
    QFETCH(int, method);
    QFETCH(Samples, row);
    QFETCH(Samples, expected);
    // Channels 0 and 2 share a plane; channel 1 holds the same samples apart.
    DImage image = imageOf(unsigned(row.size()), 1, type, {row, row});
    // This must succeed. Afterwards all three channels must come out of the resample equal to
    // expected.
    QVERIFY(image.remapChannels({0, 1, 0}));
    // The result is as wide as the expected row and one pixel high.
    const DImage result = image.resample(int(expected.size()), 1, static_cast<DResizeMethod>(method));
    QCOMPARE(result.pixelType(), type.type);
    QCOMPARE(result.samples(), 3u);
    for (unsigned c = 0; c < 3; ++c) {
        Samples got = samplesOf(result, c);
        // Float results are rounded half up before comparing; integer types must match exactly.
        if (type.type == RasterPixelFloat) // floats keep their fractions
            for (double &v : got)
                v = std::floor(v + 0.5);
        QCOMPARE(got, expected);
    }
}

// Halving 400 to 200 doubles the x size from 0.5 to 1.0. Quartering 200 to 50 takes the y size
// from 0.25 to 1.0. The z tag is copied unchanged.
void TestDImageResample::pixelSizesFollow()
{
    DImage image(400, 200, 8, 1);
    image.metadata().setTag("pixel_resolution_x", "0.5");
    image.metadata().setTag("pixel_resolution_y", "0.25");
    image.metadata().setTag("pixel_resolution_z", "2");
    image.info()->resUnit = RasterResMicrometre;
    image.info()->xRes = 0.5;
    image.info()->yRes = 0.25;
    const DImage smaller = image.resample(200, 50, DResizeMethod::Bilinear);
    // The rewritten tags are printed with six decimals.
    QCOMPARE(tag(smaller, "pixel_resolution_x"), DString("1.000000"));
    QCOMPARE(tag(smaller, "pixel_resolution_y"), DString("1.000000"));
    QCOMPARE(tag(smaller, "pixel_resolution_z"), DString("2"));
    // The micrometre sizes in info follow the same way as the tags, and the unit is kept.
    QCOMPARE(smaller.info()->xRes, 1.0);
    QCOMPARE(smaller.info()->yRes, 1.0);
    QCOMPARE(smaller.info()->resUnit, unsigned(RasterResMicrometre));

    DImage untagged(400, 200, 8, 1);
    untagged.info()->resUnit = RasterResInch;
    untagged.info()->xRes = untagged.info()->yRes = 300;
    // Height 0 follows the aspect ratio: 200 * 800 / 400 = 400.
    const DImage larger = untagged.resample(800, 0, DResizeMethod::Bicubic);
    QCOMPARE(larger.height(), 400u);
    // An image without tags gets none from resampling.
    QVERIFY(larger.metadata().empty());
    // Doubling the width takes 300 per inch to 600, unlike the micrometre sizes above, which grow
    // as the image shrinks.
    QCOMPARE(larger.info()->xRes, 600.0); // more pixels per inch
}

void TestDImageResample::typesWithoutResamplerStayZero()
{
    // A 1-bit 8 x 2 image with every bit set, so an all-zero result shows nothing was carried
    // over.
    DImage packed(8, 2, 1, 1);
    std::memset(packed.channelPlane(0), 0xFF, packed.bytesPerPlane());
    DImage wide(4, 4, 64, 1); // 64-bit integers
    setSample(wide, 0, 0, 7);
    for (const DImage &image : {packed, wide}) {
        // The result has the requested size and the source's depth, but every byte of its plane
        // must be 0.
        const DImage result = image.resample(2, 2, DResizeMethod::Bilinear);
        QCOMPARE(result.width(), 2u);
        QCOMPARE(result.depth(), image.depth());
        const auto *bytes = static_cast<const uint8_t *>(result.channelPlane(0));
        QVERIFY(std::all_of(bytes, bytes + result.bytesPerPlane(), [](uint8_t b) { return b == 0; }));
    }
    // The value 7 is not one of the named methods, and the test expects its result to hold 0.
    const DImage unknownMethod = wide.resample(2, 2, static_cast<DResizeMethod>(7));
    QCOMPARE(sample(unknownMethod, 0, 0), 0.0);
}

namespace {

// A PNG photograph from a system package. Without it initTestCase runs nothing and each row fails.
const QString kPhoto = QStringLiteral("/usr/share/gocode/src/golang.org/x/image/testdata/yellow_rose.png");

// One comparison: the method as an int, the ImageMagick filter name, the target size and the
// lowest PSNR accepted.
struct MagickCase {
    const char *name;
    int method;
    const char *filter;
    int width;
    int height;
    double minimumPsnr;
};

// The blur factors differ (0.85 and 0.95 here, 1 in ImageMagick), so the
// pictures agree closely but not exactly: measured 45.0 to 45.4 dB
// (Triangle) and 50.6 to 51.3 dB (Cubic).
const MagickCase kMagickCases[] = {
    {"bilinear halving", 1, "Triangle", 200, 150, 43.0},
    {"bilinear thumbnail", 1, "Triangle", 133, 100, 43.0},
    {"bicubic halving", 2, "Cubic", 200, 150, 48.0},
    {"bicubic thumbnail", 2, "Cubic", 133, 100, 48.0},
};

// A key such as "Triangle 200x150" links each row to the result that initTestCase stored for it.
QString magickKey(const QString &filter, int width, int height)
{
    return QStringLiteral("%1 %2x%3").arg(filter).arg(width).arg(height);
}

} // namespace

void TestDImageResample::initTestCase()
{
    // Otherwise convert runs once per case. The "!" after the size makes ImageMagick use exactly
    // that width and height, ignoring the aspect ratio, as resample does.
    if (!QFile::exists(kPhoto))
        return;
    // Each channel on its own, alpha included, as plain gray planes: no
    // alpha weighting and no colour-space change on ImageMagick's side.
    for (const MagickCase &c : kMagickCases)
        m_magick.insert(magickKey(c.filter, c.width, c.height),
                        testsupport::runTool(QStringLiteral("convert"),
                                             {kPhoto, "-channel", "RGBA", "-separate", "-filter", c.filter,
                                              "-resize", QStringLiteral("%1x%2!").arg(c.width).arg(c.height),
                                              "-depth", "8", "gray:-"}));
}

// The rows come from the same table that initTestCase ran convert for.
void TestDImageResample::photographAgreesWithImageMagick_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("minimumPsnr");
    for (const MagickCase &c : kMagickCases)
        QTest::newRow(c.name) << c.method << QString(c.filter) << c.width << c.height << c.minimumPsnr;
}

void TestDImageResample::photographAgreesWithImageMagick()
{
    QFETCH(int, method);
    QFETCH(QString, filter);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, minimumPsnr);
    if (!QFile::exists(kPhoto))
        QFAIL("missing the photograph of golang-golang-x-image-dev");

    DImage image;
    // The photograph must load as four 8-bit channels.
    QVERIFY(image.fromFile(kPhoto.toStdString()));
    QCOMPARE(image.samples(), 4u); // RGBA
    QCOMPARE(image.depth(), 8u);
    const DImage ours = image.resample(width, height, static_cast<DResizeMethod>(method));
    QCOMPARE(ours.width(), unsigned(width));

    const testsupport::ToolResult reference = m_magick.value(magickKey(filter, width, height));
    QUILLARY_REQUIRE_TOOL(reference);
    // gray:- writes the four separated planes one after another at one byte per sample. For 200 x
    // 150 that is 30000 bytes per plane, 120000 in all.
    const qsizetype planeBytes = qsizetype(width) * height;
    QCOMPARE(reference.out.size(), 4 * planeBytes);

    // Our planes are joined in the same R, G, B, A order, so the two buffers line up byte for
    // byte.
    std::vector<uint8_t> planes;
    for (unsigned c = 0; c < 4; ++c) {
        const auto *p = static_cast<const uint8_t *>(ours.channelPlane(c));
        planes.insert(planes.end(), p, p + planeBytes);
    }
    const double db = rastertesting::psnr(reference.out, planes.data(), planes.size());
    const QString message = QStringLiteral("%1x%2 against ImageMagick %3: PSNR %4 dB")
                                .arg(width).arg(height).arg(filter).arg(db, 0, 'f', 2);
    // The measurement is printed even when the row passes, so the margin over the minimum can be
    // seen.
    qInfo("%s", qPrintable(message));
    QVERIFY2(db >= minimumPsnr, qPrintable(message));
}

QTEST_APPLESS_MAIN(TestDImageResample)
#include "tst_dimage_resample.moc"
