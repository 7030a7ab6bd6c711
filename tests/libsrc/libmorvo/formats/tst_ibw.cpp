// Igor binary wave reading. The fixtures of microscopy_fixtures.py are
// confirmed by python3-igor (every numeric wave: dimensions, values and
// note) and, for the 3-D waves it makes images of, by gwyddion (which
// shows rows bottom to top). Our 8-bit samples are held against the values
// those readers see, scaled over each page's range.
#include "codectest.h"
#include "formats/ibw/ibw_codec.h"
#include "microscopytesting.h"

#include <QJsonObject>
#include <QTest>

#include <cmath>

using microscopytesting::fixture;
using microscopytesting::OpenedFile;

namespace {

// Page after page, each row by row from the top: the values an outside
// reader sees.
struct WaveValues {
    int width = 0;
    int height = 0;
    int pages = 0;
    // All pages in sequence, width * height values each, with x varying fastest inside a row;
    // agreesWithOutsideReaders slices it one page at a time.
    QVector<double> values;
};

// The igor script turns each non-finite value into the string Python prints for it. "nan" becomes
// NaN, any other string starting with '-' becomes negative infinity, and every remaining string
// becomes positive infinity.
double jsonNumber(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    const QString s = v.toString();
    return s == QLatin1String("nan") ? std::nan("") : s.startsWith(QLatin1Char('-')) ? -INFINITY : INFINITY;
}

// A missing key reads as 0 through toInt, and the values keep the order the script printed.
WaveValues fromJson(const QJsonObject &o)
{
    WaveValues w;
    w.width = o.value("width").toInt();
    w.height = o.value("height").toInt();
    w.pages = o.value("pages").toInt();
    for (const QJsonValue &v : o.value("values").toArray())
        w.values << jsonNumber(v);
    return w;
}

// python3-igor: wData holds the first dimension first (Fortran order).
WaveValues readWithIgor(const QString &path, QByteArray *error)
{
    // A 1-D wave stores 0 as its second size, so height is raised to 1. Pages multiply the third
    // and fourth sizes, each also raised to at least 1. With Fortran order the first dimension is
    // the fastest index, which gives rows laid out one after another.
    static const char *code = R"(
import json, math, sys
import igor.binarywave as b
w = b.load(sys.argv[1])["wave"]
d = w["wData"]
dims = [int(n) for n in w["wave_header"]["nDim"]]
enc = lambda v: float(v) if math.isfinite(v) else str(float(v))
print(json.dumps({"width": dims[0], "height": max(dims[1], 1), "pages": max(dims[2], 1) * max(dims[3], 1),
                  "values": [enc(v) for v in d.ravel(order="F")]}))
)";
    // A failure inside pythonJson is reported through error; the caller checks that before it
    // trusts the returned sizes.
    return fromJson(microscopytesting::pythonJson(QString::fromLatin1(code), {path}, error).object());
}

// gwyddion: one image per page of a 3-D wave, rows bottom to top.
WaveValues gwyddionWave(const QString &path, QByteArray *error)
{
    // Each gwyddion field is one page. Width and height are overwritten from every field, so the
    // last field's size stands for all pages.
    const QJsonArray fields = microscopytesting::readWithGwyddion(path, error);
    WaveValues w;
    w.pages = int(fields.size());
    for (const QJsonValue &f : fields) {
        const QJsonObject o = f.toObject();
        w.width = o.value("xres").toInt();
        w.height = o.value("yres").toInt();
        const QJsonArray data = o.value("data").toArray();
        // gwyddion gives rows bottom to top, so y runs downward from height - 1, which puts the
        // values in the top-first order that WaveValues uses.
        for (int y = w.height - 1; y >= 0; --y)
            for (int x = 0; x < w.width; ++x)
                w.values << data.at(y * w.width + x).toDouble();
    }
    return w;
}

// The 8-bit samples of one page: (v - min) / ((max - min) / 256) over the
// page's finite values, 0 for a constant page, not-a-number 0.
QVector<int> scaledPage(const QVector<double> &v)
{
    // Only finite values set the range, so NaN and the infinities do not widen it. On a page with
    // no finite values, low stays at +inf and high at -inf, high > low is false, and every sample
    // comes out 0.
    long double low = INFINITY, high = -INFINITY;
    for (double x : v)
        if (std::isfinite(x)) {
            low = std::min<long double>(low, x);
            high = std::max<long double>(high, x);
        }
    QVector<int> out;
    for (double x : v) {
        // Example for the values 0, 1, 2, 3: low is 0 and high is 3, so q is x * 256 / 3, giving
        // 0, 85.3, 170.7 and 256. Flooring and clamping give 0, 85, 170 and 255. +inf goes to 255
        // and -inf to 0 through the clamp. The arithmetic is done in long double because high -
        // low can go beyond the double range.
        long double q = std::isnan(x) ? 0 : high > low ? (x - low) * 256 / (high - low) : 0;
        out << int(std::clamp<long double>(std::floor(q), 0, 255));
    }
    return out;
}

QVector<int> samples(const codectest::Planes &planes)
{
    // The pages read here are 8-bit with one channel, so plane 0 holds width * height bytes. The
    // product is taken in 64 bits so that it cannot overflow int.
    const uint64_t n = uint64_t(planes.info().width) * planes.info().height;
    return QVector<int>(planes.bytes(0), planes.bytes(0) + n);
}

} // namespace

class TestIbw : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void validate();
    void agreesWithOutsideReaders_data();
    void agreesWithOutsideReaders();
    void scaling_data();
    void scaling();
    void noteBecomesTags_data();
    void noteBecomesTags();
    void progressOncePerRead();
    void malformedFilesFail_data();
    void malformedFilesFail();
};

void TestIbw::initTestCase()
{
    // Building the IBW fixtures needs an outside tool; QUILLARY_REQUIRE_TOOL decides how the whole
    // test case goes when that tool fails.
    QUILLARY_REQUIRE_TOOL(microscopytesting::makeFixtures("ibw"));
}

void TestIbw::validate()
{
    const CodecDescriptor *codec = ibwGetCodecDescriptor();
    // The same two bytes pass in either order, so both byte orders are accepted. A single byte, or
    // a different second byte, is refused with -1.
    QCOMPARE(codectest::validateBytes(codec, QByteArray("\x05\x00", 2)), 0);
    QCOMPARE(codectest::validateBytes(codec, QByteArray("\x00\x05", 2)), 0);
    QCOMPARE(codectest::validateBytes(codec, QByteArray("\x05", 1)), -1);
    QCOMPARE(codectest::validateBytes(codec, QByteArray("\x05\x01", 2)), -1);
}

void TestIbw::agreesWithOutsideReaders_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reader");
    QTest::addColumn<bool>("asIs"); // unsigned 8-bit waves keep their values

    // Each of these waves is scaled to 8 bits, so it is compared with scaledPage's result allowing
    // a difference of one level.
    const char *igor[] = {"f32-le.ibw", "f32-be.ibw", "f32-3d.ibw", "f32-3d-be.ibw", "f32-negative.ibw",
                          "f32-constant.ibw", "f32-nan.ibw", "f64.ibw", "i16-be.ibw", "i8.ibw", "u16.ibw",
                          "i32-be.ibw", "u32.ibw", "one-dimension.ibw"};
    for (const char *file : igor)
        QTest::addRow("python3-igor %s", file) << file << "igor" << false;
    // Here the codec's samples must equal python3-igor's values exactly, with no scaling and no
    // tolerance.
    QTest::newRow("python3-igor u8.ibw") << "u8.ibw" << "igor" << true;
    QTest::newRow("gwyddion f32-3d.ibw") << "f32-3d.ibw" << "gwyddion" << false;
    QTest::newRow("gwyddion f32-3d-be.ibw") << "f32-3d-be.ibw" << "gwyddion" << false;
}

void TestIbw::agreesWithOutsideReaders()
{
    QFETCH(QString, file);
    QFETCH(QString, reader);
    QFETCH(bool, asIs);

    QByteArray error;
    const WaveValues theirs =
        reader == "igor" ? readWithIgor(fixture(file), &error) : gwyddionWave(fixture(file), &error);
    QVERIFY2(error.isEmpty(), error.constData());
    // Zero pages would make the loop below check nothing, so the outside reader must report at
    // least one.
    QVERIFY(theirs.pages > 0);
    // Guards the slicing below, so that mid never runs short of a full page.
    QCOMPARE(theirs.values.size(), qsizetype(theirs.width) * theirs.height * theirs.pages);

    OpenedFile f(fixture(file));
    QVERIFY2(f.opened == 0, qPrintable(f.errorText()));
    QCOMPARE(f.registry.sessionFormatName(), std::string("IBW"));
    // The codec's page count must match the outside reader's page count, which multiplies the
    // sizes past the second dimension.
    QCOMPARE(int(f.registry.sessionPageCount()), theirs.pages);
    const qsizetype pagePoints = qsizetype(theirs.width) * theirs.height;
    for (int page = 0; page < theirs.pages; ++page) {
        codectest::Planes planes;
        QVERIFY2(f.registry.readPage(&planes.p, unsigned(page)) == 0, qPrintable(f.errorText()));
        QCOMPARE(int(planes.info().width), theirs.width);
        QCOMPARE(int(planes.info().height), theirs.height);
        QCOMPARE(planes.info().depth, 8u);
        QCOMPARE(planes.info().channels, 1u);
        // Page p covers the values from p * pagePoints for pagePoints values.
        const QVector<double> values = theirs.values.mid(page * pagePoints, pagePoints);
        QVector<int> expected;
        if (asIs)
            for (double v : values)
                expected << int(v);
        else
            expected = scaledPage(values);
        const QVector<int> ours = samples(planes);
        // Truncation may fall either side of an exact step boundary.
        for (qsizetype i = 0; i < pagePoints; ++i)
            QVERIFY2(std::abs(ours[i] - expected[i]) <= (asIs ? 0 : 1),
                     qPrintable(QStringLiteral("page %1 point %2: %3, expected %4").arg(page).arg(i).arg(ours[i]).arg(expected[i])));
    }
    // A page past the last reads the last.
    codectest::Planes last, past;
    QCOMPARE(f.registry.readPage(&last.p, unsigned(theirs.pages - 1)), 0);
    // Page pages + 2 is out of range, yet it must read without error and give the same samples as
    // the last page.
    QVERIFY2(f.registry.readPage(&past.p, unsigned(theirs.pages + 2)) == 0, qPrintable(f.errorText()));
    QCOMPARE(samples(past), samples(last));
}

void TestIbw::scaling_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QVector<int>>("expected");

    // Over the range 0 to 3, each value moves up by 256 / 3 steps, which gives the samples worked
    // out in scaledPage.
    QTest::newRow("0 1 2 3 in steps of 3/256") << "f32-le.ibw" << QVector<int>{0, 85, 170, 255};
    QTest::newRow("big-endian twin") << "f32-be.ibw" << QVector<int>{0, 85, 170, 255};
    QTest::newRow("constant wave") << "f32-constant.ibw" << QVector<int>(6, 0);
    QTest::newRow("negative values over their own range")
        << "f32-negative.ibw" << QVector<int>{255, 232, 209, 186, 162, 139, 116, 93, 69, 46, 23, 0};
    QTest::newRow("not-a-number 0, infinities at the ends")
        << "f32-nan.ibw" << QVector<int>{0, 0, 255, 255, 0, 128};
    QTest::newRow("doubles spanning every double") << "f64.ibw" << QVector<int>{127, 127, 127, 128, 128, 128, 0, 255};
}

void TestIbw::scaling()
{
    QFETCH(QString, file);
    QFETCH(QVector<int>, expected);

    OpenedFile f(fixture(file));
    codectest::Planes planes;
    QVERIFY2(f.registry.readPage(&planes.p, 0) == 0, qPrintable(f.errorText()));
    QCOMPARE(samples(planes), expected);
}

void TestIbw::noteBecomesTags_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // The date and time found in the note is written in this fixed form.
    QTest::newRow("date and time") << "f32-le.ibw" << "date_time" << "2002-07-26 13:52:54";
    QTest::newRow("big-endian note") << "f32-be.ibw" << "date_time" << "2002-07-26 13:52:54";
    // A note with no Date or Time line still produces the tag, filled with zeros.
    QTest::newRow("no date lines") << "f32-constant.ibw" << "date_time" << "0000-00-00 00:00:00";
    QTest::newRow("date line") << "f32-le.ibw" << "custom/Date" << " Fri, Jul 26, 2002";
    QTest::newRow("time line") << "f32-le.ibw" << "custom/Time" << " 13:52:54";
    // A note line is split at its first colon only. The value keeps the space that follows the
    // colon, and any later colon stays in the value.
    QTest::newRow("value with a colon") << "f32-le.ibw" << "custom/Comment" << " two: colons";
    QTest::newRow("note after a formula") << "one-dimension.ibw" << "custom/ScanRate" << " 1.5";
    QTest::newRow("CR LF lines") << "f32-negative.ibw" << "custom/crlf line" << " yes";
    QTest::newRow("CR LF last line") << "f32-negative.ibw" << "custom/other" << " 2";
}

void TestIbw::noteBecomesTags()
{
    QFETCH(QString, file);
    QFETCH(QString, key);
    QFETCH(QString, value);

    // compareTag opens the fixture and checks that the tag key holds value.
    microscopytesting::compareTag(file, key, value);
}

void TestIbw::progressOncePerRead()
{
    OpenedFile f(fixture("f32-3d.ibw"));
    codectest::Planes planes;
    // Reading one page of a 10-page wave must produce a single progress call, made at the start,
    // and nothing for each page.
    QCOMPARE(f.registry.readPage(&planes.p, 4), 0);
    QCOMPARE(f.progress, QStringList{"0/10 Reading IBW"});
}

void TestIbw::malformedFilesFail_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("error");

    // Each error text is matched as given. The numbers in it are the header fields of each
    // fixture, echoed back by the codec.
    QTest::newRow("short headers") << "short-header.ibw" << 0 << "truncated IBW headers";
    QTest::newRow("points past the end")
        << "points-past-end.ibw" << 0 << "IBW dimension sizes 2 x 2 x 0 x 0 do not make 2147483647 points";
    QTest::newRow("note past the end")
        << "note-past-end.ibw" << 0
        << "header claims 16 data bytes, a 0-byte formula and a 2147483632-byte note from a 474-byte file";
    QTest::newRow("dimensions not the points")
        << "dims-not-points.ibw" << 0 << "IBW dimension sizes 4 x 4 x 0 x 0 do not make 6 points";
    QTest::newRow("negative dimensions")
        << "negative-dims.ibw" << 0 << "IBW dimension sizes -2 x -2 x 0 x 0 are not valid";
    // The product of these sizes wraps around in 32 bits to the stored point count of 4, and the
    // file must still be refused.
    QTest::newRow("dimensions whose product wraps to the points")
        << "dims-wrapping.ibw" << 0 << "IBW dimension sizes 111620 x 8681 x 49477 x 384773 do not make 4 points";
    // A type value outside the numeric wave types fails before any data is read, and the message
    // gives the type in hex.
    QTest::newRow("unsigned float") << "unsigned-float.ibw" << 0 << "IBW wave type 0x42 is not a numeric wave";
    QTest::newRow("text wave") << "text-wave.ibw" << 0 << "IBW wave type 0x0 is not a numeric wave";
    QTest::newRow("complex wave") << "complex.ibw" << 0 << "complex IBW waves are not read";
}

void TestIbw::malformedFilesFail()
{
    QFETCH(QString, file);
    QFETCH(int, page);
    QFETCH(QString, error);

    microscopytesting::expectFailure(file, "IBW", page, error);
}

QTEST_GUILESS_MAIN(TestIbw)
#include "tst_ibw.moc"
