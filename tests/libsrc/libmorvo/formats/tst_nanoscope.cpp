// NanoScope reading. The CR LF fixtures of microscopy_fixtures.py that
// gwyddion reads (two-images, extremes, odd-rows, no-end-mark)
// are confirmed by it: page count, size, scan size and every sample, which
// gwyddion scales by the Z calibration (its samples are a * (ours - 32768)).
// gwyddion reads neither lone CR nor LF lines nor a key just before the
// end mark; those fixtures are checked against the values they were built
// with.
#include "codectest.h"
#include "formats/nanoscope/nanoscope_codec.h"
#include "microscopytesting.h"

#include <QJsonObject>
#include <QTest>

#include <cmath>

using microscopytesting::fixture;
using microscopytesting::OpenedFile;

namespace {

// Copies plane 0 of a page as ints, width times height words. The width is widened to 64 bits
// before multiplying, so a large page cannot overflow the count in unsigned arithmetic.
QVector<int> samples(const codectest::Planes &planes)
{
    const uint64_t n = uint64_t(planes.info().width) * planes.info().height;
    return QVector<int>(planes.words(0), planes.words(0) + n);
}

// The sample the fixture script stores at (x, y) of the file, read back:
// shifted by 32768, and with the file's first row last.
int builtSample(int x, int fileRow, int image)
{
    // Taking the result modulo 65536 keeps every value a 16-bit word. For example, x = 1, fileRow
    // = 2, image = 0 gives 3001 + 15838 = 18839.
    return (x * 3001 + fileRow * 7919 + image * 15013) % 65536;
}

} // namespace

// Qt runs each private slot as a test, with initTestCase first. A slot with a matching _data slot
// runs once per row that _data adds.
class TestNanoscope : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void validate();
    void agreesWithGwyddion_data();
    void agreesWithGwyddion();
    void samplesAndRows();
    void lineEndings_data();
    void lineEndings();
    void headerBecomesTags_data();
    void headerBecomesTags();
    void progressAndAbort();
    void malformedFilesFail_data();
    void malformedFilesFail();
};

void TestNanoscope::initTestCase()
{
    // Every later slot opens fixtures by name through fixture(), so they are generated here before
    // any test reads them.
    QUILLARY_REQUIRE_TOOL(microscopytesting::makeFixtures("nanoscope"));
}

void TestNanoscope::validate()
{
    const CodecDescriptor *codec = nanoscopeGetCodecDescriptor();
    // Both the plain and the "Force" header signature are accepted. The last two checks show that
    // a truncated signature, or one without the space, is rejected with -1.
    QCOMPARE(codectest::validateBytes(codec, "\\*File list\r\n"), 0);
    QCOMPARE(codectest::validateBytes(codec, "\\*Force file list\r\n"), 0);
    QCOMPARE(codectest::validateBytes(codec, "\\*File lis"), -1);
    QCOMPARE(codectest::validateBytes(codec, "\\*Filelist\r\n"), -1);
}

void TestNanoscope::agreesWithGwyddion_data()
{
    QTest::addColumn<QString>("file");
    for (const char *file : {"two-images.nan", "two-scan-sizes.nan", "extremes.nan", "odd-rows.nan", "no-end-mark.nan"})
        QTest::newRow(file) << file;
}

void TestNanoscope::agreesWithGwyddion()
{
    QFETCH(QString, file);

    QByteArray error;
    // The tool reports one JSON object per page, holding that page's size, its real extent in
    // metres and its samples.
    const QJsonArray fields = microscopytesting::readWithGwyddion(fixture(file), &error);
    QVERIFY2(error.isEmpty(), error.constData());
    QVERIFY(!fields.isEmpty());

    OpenedFile f(fixture(file));
    QVERIFY2(f.opened == 0, qPrintable(f.errorText()));
    QCOMPARE(f.registry.sessionFormatName(), std::string("NANOSCOPE"));
    QCOMPARE(qsizetype(f.registry.sessionPageCount()), fields.size());
    for (unsigned page = 0; page < f.registry.sessionPageCount(); ++page) {
        const QJsonObject field = fields.at(page).toObject();
        codectest::Planes planes;
        QVERIFY2(f.registry.readPage(&planes.p, page) == 0, qPrintable(f.errorText()));
        const RasterInfo &info = planes.info();
        QCOMPARE(int(info.width), field.value("xres").toInt());
        QCOMPARE(int(info.height), field.value("yres").toInt());
        QCOMPARE(info.depth, 16u);
        QCOMPARE(info.resUnit, unsigned(RasterResMicrometre));
        // Each page its own scan size.
        QVERIFY(qFuzzyCompare(info.xRes * info.width, field.value("xreal").toDouble() * 1e6));
        QVERIFY(qFuzzyCompare(info.yRes * info.height, field.value("yreal").toDouble() * 1e6));
        // The tag keeps six decimals.
        QVERIFY(std::abs(f.registry.pixelSizeX() - field.value("xreal").toDouble() * 1e6 / info.width) < 1e-6);

        const QVector<int> ours = samples(planes);
        const QJsonArray theirs = field.value("data").toArray();
        QCOMPARE(qsizetype(ours.size()), theirs.size());
        // Finds the sample farthest from 32768. Using it as the divisor gives the scale factor a
        // from the largest, least rounded pair.
        qsizetype widest = 0;
        for (qsizetype i = 0; i < ours.size(); ++i)
            if (std::abs(ours[i] - 32768) > std::abs(ours[widest] - 32768))
                widest = i;
        // For example, if ours is 65535 (32767 after the shift) and gwyddion reports 3.2767, then
        // a = 1e-4.
        const double a = theirs.at(widest).toDouble() / (ours[widest] - 32768);
        for (qsizetype i = 0; i < ours.size(); ++i)
            QVERIFY2(std::abs(theirs.at(i).toDouble() - a * (ours[i] - 32768)) <= std::abs(a) * 1e-3,
                     qPrintable(QStringLiteral("page %1 sample %2: ours %3, gwyddion %4")
                                    .arg(page).arg(i).arg(ours[i]).arg(theirs.at(i).toDouble())));
    }
    // A page past the last reads the last.
    const unsigned pages = f.registry.sessionPageCount();
    codectest::Planes last, past;
    // The request two pages past the end must succeed and yield the last page's size, resolution
    // and samples.
    QCOMPARE(f.registry.readPage(&last.p, pages - 1), 0);
    QVERIFY2(f.registry.readPage(&past.p, pages + 2) == 0, qPrintable(f.errorText()));
    QCOMPARE(past.info().width, last.info().width);
    QCOMPARE(past.info().xRes, last.info().xRes);
    QCOMPARE(samples(past), samples(last));
}

// -32768 is the darkest sample, 32767 the brightest; the file's first row
// is the page's last.
void TestNanoscope::samplesAndRows()
{
    OpenedFile extremes(fixture("extremes.nan"));
    codectest::Planes row;
    QCOMPARE(extremes.registry.readPage(&row.p, 0), 0);
    // The fixture is one row of four stored words, the two extremes and the two values either side
    // of the midpoint.
    QCOMPARE(samples(row), (QVector<int>{0, 32767, 32768, 65535}));

    OpenedFile odd(fixture("odd-rows.nan"));
    codectest::Planes planes;
    QCOMPARE(odd.registry.readPage(&planes.p, 0), 0);
    QCOMPARE(planes.info().width, 3u);
    QCOMPARE(planes.info().height, 5u);
    QVector<int> expected;
    // Page row y comes from file row 4 - y. For example, page row 0 with x = 0 expects
    // builtSample(0, 4, 0) = 31676.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x)
            expected << builtSample(x, 4 - y, 0);
    QCOMPARE(samples(planes), expected);
}

void TestNanoscope::lineEndings_data()
{
    QTest::addColumn<QString>("file");
    // All four files must produce the same header and first sample. Only the line endings and the
    // placement of the final key differ.
    QTest::newRow("CR LF") << "two-images.nan";
    QTest::newRow("LF") << "lf-lines.nan";
    QTest::newRow("lone CR") << "cr-lines.nan";
    QTest::newRow("key line last before the end mark") << "last-line.nan";
}

// Every line ending gives the same header: a lone CR keeps the next line's
// backslash, and the last line counts.
void TestNanoscope::lineEndings()
{
    QFETCH(QString, file);

    OpenedFile f(fixture(file));
    QVERIFY2(f.opened == 0, qPrintable(f.errorText()));
    QVERIFY(f.registry.sessionPageCount() >= 1);
    codectest::Planes planes;
    QVERIFY2(f.registry.readPage(&planes.p, 0) == 0, qPrintable(f.errorText()));
    // The page's first sample is the file's last row, at column 0.
    QCOMPARE(samples(planes).value(0), builtSample(0, int(planes.info().height) - 1, 0));
    // Header values keep the space that follows the colon. Keys keep their section name and any
    // leading '@'.
    QCOMPARE(QString::fromStdString(f.tag("custom/File list/Version")), " 0x04220200");
    QCOMPARE(QString::fromStdString(f.tag("custom/Scanner list/@Sens. Zscan")), " V 18.83000 nm/V");
    // The header's date comes back in this fixed layout; a date that does not scan gives an empty
    // tag.
    QCOMPARE(QString::fromStdString(f.tag("date_time")), "2000-10-06 02:24:33");
    QCOMPARE(QString::fromStdString(f.tag("image_0_name")), "Height");
}

void TestNanoscope::headerBecomesTags_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("second image name") << "two-images.nan" << "image_1_name" << "Deflection";
    QTest::newRow("section key") << "two-images.nan" << "custom/Equipment list/Microscope" << " D3000";
    // Keys from image sections are not copied into custom tags, so the lookup is empty.
    QTest::newRow("image sections stay out") << "two-images.nan" << "custom/Ciao image list/Bytes/pixel" << "";
    // A section that is incomplete as an image still has its keys copied to the tags.
    QTest::newRow("dropped section reaches the tags")
        << "incomplete-section.nan" << "custom/Ciao image list/Frame direction" << " Down";
    QTest::newRow("scan size in nm") << "two-images.nan" << "pixel_resolution_x" << "0.625";
    QTest::newRow("scan size in micrometres") << "long-unit.nan" << "pixel_resolution_x" << "0.25";
    // When the scan size is infinite, no pixel size is set, and the tag reads as 0.
    QTest::newRow("infinite scan size, no pixel size") << "infinite-scan.nan" << "pixel_resolution_x" << "0";
    QTest::newRow("date that does not scan") << "long-unit.nan" << "date_time" << "";
}

void TestNanoscope::headerBecomesTags()
{
    QFETCH(QString, file);
    QFETCH(QString, key);
    QFETCH(QString, value);

    OpenedFile f(fixture(file));
    QVERIFY2(f.opened == 0, qPrintable(f.errorText()));
    codectest::Planes planes;
    QVERIFY2(f.registry.readPage(&planes.p, 0) == 0, qPrintable(f.errorText()));
    const DString tag = f.tag(key.toUtf8().constData());
    // Pixel sizes are compared as numbers, so "0.625" matches however many digits the tag is
    // written with.
    if (key.startsWith("pixel_"))
        QCOMPARE(tag.toDouble(0), value.toDouble());
    else
        QCOMPARE(QString::fromStdString(tag), value);
}

void TestNanoscope::progressAndAbort()
{
    OpenedFile f(fixture("two-images.nan"));
    codectest::Planes planes;
    // Reading page 1 of the two-image file reports three progress steps, 0/3 to 2/3.
    QCOMPARE(f.registry.readPage(&planes.p, 1), 0);
    QCOMPARE(f.progress, (QStringList{"0/3 Reading NANOSCOPE", "1/3 Reading NANOSCOPE", "2/3 Reading NANOSCOPE"}));

    f.registry.sessionClose();
    // The abort check now reports 1 on every call. The session still starts, but the first page
    // read fails and records the message checked below.
    f.registry.abortTest = [](CodecSession *) { return 1; };
    QCOMPARE(f.registry.sessionStartRead(fixture("two-images.nan").toStdString()), 0);
    codectest::Planes stopped;
    QVERIFY(f.registry.readPage(&stopped.p, 0) != 0);
    // The error names the file in double quotes before the reason.
    QCOMPARE(f.errors.value(0), '"' + fixture("two-images.nan") + "\": reading was stopped");
}

void TestNanoscope::malformedFilesFail_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("error");

    QTest::newRow("data past the end")
        << "data-past-end.nan" << 0 << "image 0 of 4x2 samples at offset 4096 runs past the end of the 4100-byte file";
    QTest::newRow("huge width")
        << "huge-size.nan" << 0
        << "image 0 of 2147483647x2 samples at offset 4096 runs past the end of the 8201-byte file";
    QTest::newRow("no image section")
        << "no-image.nan" << 0
        << "NanoScope header without an image section that gives its size and data offset";
}

void TestNanoscope::malformedFilesFail()
{
    QFETCH(QString, file);
    QFETCH(int, page);
    QFETCH(QString, error);

    // Expects opening or reading this page to fail as NANOSCOPE with exactly the given message.
    microscopytesting::expectFailure(file, "NANOSCOPE", page, error);
}

QTEST_GUILESS_MAIN(TestNanoscope)
#include "tst_nanoscope.moc"
