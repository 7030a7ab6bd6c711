// Bilinear and bicubic reductions of a real photograph against ImageMagick's
// Triangle and Cubic (B-spline) filters. The blur factors differ (0.85 and
// 0.95 here, 1 there), so the pictures agree closely but not exactly.
#include "dresampleplane.h"
#include "rastertesting.h"
#include "testsupport.h"

#include <QTest>
#include <cmath>
#include <vector>

namespace {

const char *const photo = "/usr/share/gocode/src/golang.org/x/image/testdata/yellow_rose.png";
const uint32_t photoWidth = 400, photoHeight = 301;

} // namespace

class TestResampleMagick : public QObject {
    Q_OBJECT
private slots:
    void agreesWithImageMagick_data();
    void agreesWithImageMagick();
};

void TestResampleMagick::agreesWithImageMagick_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");
    QTest::addColumn<double>("minimumPsnr");
    // Measured 46.7 to 47.6 dB (Triangle) and 50.9 to 51.2 dB (Cubic); the
    // other filter of the two lands near 39 dB, nearest neighbour near 31.
    QTest::newRow("bilinear halving") << 1 << "Triangle" << 200u << 150u << 44.0;
    QTest::newRow("bilinear to a thumbnail") << 1 << "Triangle" << 133u << 100u << 44.0;
    QTest::newRow("bilinear uneven") << 1 << "Triangle" << 97u << 130u << 44.0;
    QTest::newRow("bicubic halving") << 2 << "Cubic" << 200u << 150u << 48.0;
    QTest::newRow("bicubic to a thumbnail") << 2 << "Cubic" << 133u << 100u << 48.0;
    QTest::newRow("bicubic uneven") << 2 << "Cubic" << 97u << 130u << 48.0;
}

void TestResampleMagick::agreesWithImageMagick()
{
    QFETCH(int, method);
    QFETCH(QString, filter);
    QFETCH(uint, width);
    QFETCH(uint, height);
    QFETCH(double, minimumPsnr);
    if (!QFile::exists(QString::fromLatin1(photo)))
        QFAIL("missing the photograph of golang-golang-x-image-dev");

    // The photograph as 8-bit gray, then ImageMagick's reduction of exactly
    // those samples (raw gray in and out: no colour-space conversion).
    const QString gray = testsupport::outPath(QStringLiteral("rose.gray"));
    const auto made = testsupport::runTool(QStringLiteral("convert"),
                                           {QString::fromLatin1(photo), "-colorspace", "Gray", "-depth", "8",
                                            "gray:" + gray});
    QUILLARY_REQUIRE_TOOL(made);
    const QString size = QStringLiteral("%1x%2").arg(photoWidth).arg(photoHeight);
    const auto reference = testsupport::runTool(
        QStringLiteral("convert"), {"-size", size, "-depth", "8", "gray:" + gray, "-filter", filter, "-resize",
                                    QStringLiteral("%1x%2!").arg(width).arg(height), "-depth", "8", "gray:-"});
    QUILLARY_REQUIRE_TOOL(reference);
    QCOMPARE(reference.out.size(), qsizetype(width) * height);

    QFile file(gray);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray source = file.readAll();
    QCOMPARE(source.size(), qsizetype(photoWidth) * photoHeight);

    std::vector<uint8_t> ours(size_t(width) * height);
    resamplePlane(ours.data(), width, height, width, reinterpret_cast<const uint8_t *>(source.constData()),
                  photoWidth, photoHeight, photoWidth, static_cast<DResizeMethod>(method));
    const double db = rastertesting::psnr(reference.out, ours.data(), ours.size());
    qInfo("PSNR against ImageMagick %s: %.2f dB", qPrintable(filter), db);
    QVERIFY2(db >= minimumPsnr, qPrintable(QStringLiteral("PSNR %1 dB").arg(db)));
}

QTEST_APPLESS_MAIN(TestResampleMagick)
#include "tst_resamplemagick.moc"
