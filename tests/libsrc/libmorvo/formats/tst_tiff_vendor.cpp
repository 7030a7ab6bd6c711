// The microscopy vendors' TIFF variants: MetaMorph STK, Zeiss LSM, Fluoview
// and PSIA. Fixtures come from tests/data/tiff/make_vendor.py; each is held
// against an independent reader: tifffile confirmed the STK, LSM and
// Fluoview fixtures (stk_metadata, lsm_metadata with pages read one by one,
// fluoview_metadata), gwyddion the PSIA fixture (its .gwy export).
#include "dmetadatamap.h"
#include "formats/tiff/tiff_private.h"
#include "tiff_builder.h"
#include "tiff_test_support.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>

using namespace tifftest;
using testsupport::outPath;

namespace {

// One script makes each fixture ("make") and prints the independent reader's view of it ("read")
// as JSON.
QString vendorScript()
{
    return testsupport::dataPath(QStringLiteral("tiff/make_vendor.py"));
}

// Makes a fixture of `kind`; its path, or empty with the test failed.
QString makeVendor(const QString &kind)
{
    // The fixture is rebuilt on every call. On failure, qFail records the script's standard error
    // and the empty path is returned, so callers check QTest::currentTestFailed.
    const QString path = outPath(kind + ".tif");
    const testsupport::ToolResult r = testsupport::runTool(testsupport::python(), {vendorScript(), "make", kind, path});
    if (!r.ok) {
        QTest::qFail(r.err.constData(), __FILE__, __LINE__);
        return {};
    }
    return path;
}

// What the independent reader makes of a fixture.
QJsonObject independentRead(const QString &kind, const QString &path)
{
    // Standard output is parsed as one JSON object; output that is not one gives an empty object,
    // whose lookups then read as null or zero.
    const testsupport::ToolResult r = testsupport::runTool(testsupport::python(), {vendorScript(), "read", kind, path});
    if (!r.ok) {
        QTest::qFail(r.err.constData(), __FILE__, __LINE__);
        return {};
    }
    return QJsonDocument::fromJson(r.out).object();
}

// Makes a fixture, has the independent reader read it, and opens it with
// the codec, which must take it as `subFormat`. The reader's findings.
QJsonObject openFixture(const QString &kind, int subFormat, Run &run)
{
    // The reference is returned even when opening fails or the sub-format differs; every caller
    // checks QTest::currentTestFailed before comparing.
    const QString path = makeVendor(kind);
    const QJsonObject ref = independentRead(kind, path);
    if (run.openRead(path) != 0)
        QTest::qFail(qPrintable("cannot open " + path + ": " + run.errors.join("; ")), __FILE__, __LINE__);
    else if (run.session.subFormat != subFormat)
        QTest::qFail(qPrintable(QString("opened as sub-format %1").arg(run.session.subFormat)), __FILE__, __LINE__);
    return ref;
}

DMetadataMap textTags(Run &run)
{
    // A fresh map on each call, filled by the codec from run.session.
    DMetadataMap map;
    run.d->appendMetadata(&run.session, &map);
    return map;
}

QString tag(const DMetadataMap &map, const char *key)
{
    // Missing keys read as "<absent>", so a test can assert that a key was not written, as the
    // Fluoview check does for the colour table.
    return QString::fromStdString(map.getTag(key, "<absent>"));
}

// Sample i of channel c of the last page read, as an unsigned number.
unsigned sampleAt(const Run &run, unsigned c, unsigned i)
{
    // i is y * width + x within one plane; 16-bit samples are copied out in machine byte order,
    // and any other depth is read as one byte per sample.
    const RasterInfo &info = run.planes.info;
    const auto *b = static_cast<const uint8_t *>(run.planes.planes[c]);
    if (info.depth == 16) {
        uint16_t v;
        std::memcpy(&v, b + 2 * i, 2);
        return v;
    }
    return b[i];
}

// The plane's samples against a [row][column] array of the reader's.
void comparePlane(const Run &run, unsigned c, const QJsonArray &rows)
{
    // The reader's array must have the plane's height, and each row its width, before samples are
    // compared one by one in row-major order.
    const RasterInfo &info = run.planes.info;
    QCOMPARE(unsigned(rows.size()), info.height);
    for (unsigned y = 0; y < info.height; ++y) {
        const QJsonArray row = rows[int(y)].toArray();
        QCOMPARE(unsigned(row.size()), info.width);
        for (unsigned x = 0; x < info.width; ++x)
            QCOMPARE(sampleAt(run, c, y * info.width + x), unsigned(row[int(x)].toInt()));
    }
}

// 16-bit little-endian values.
QByteArray le16(std::initializer_list<int> values)
{
    // Each value becomes its low byte, then its second byte: le16({28, 1, 2}) is 1C 00 01 00 02
    // 00.
    QByteArray b;
    for (int v : values)
        b += char(v & 0xFF), b += char((v >> 8) & 0xFF);
    return b;
}

QByteArray le32(std::initializer_list<int64_t> values)
{
    // The low 32 bits of each value, least significant byte first; negatives wrap, so -8 becomes
    // F8 FF FF FF.
    QByteArray b;
    for (int64_t v : values)
        for (int i = 0; i < 4; ++i)
            b += char((uint64_t(v) >> (8 * i)) & 0xFF);
    return b;
}

} // namespace

// Each slot makes a fixture, either through the script or byte by byte with TiffBuilder, writes it
// under outPath and opens it with a fresh Run.
class TestTiffVendor : public QObject {
    Q_OBJECT

private slots:
    void stkAgreesWithTifffile();
    void stkCompressedPlanes();
    void stkTextTags();
    void stkPageDates();
    void stkBigEndian();
    void julianDays_data();
    void julianDays();
    void lsmAgreesWithTifffile_data();
    void lsmAgreesWithTifffile();
    void lsmStripsPastTheEnd();
    void lsmStackFitsItsPages_data();
    void lsmStackFitsItsPages();
    void fluoviewAgreesWithTifffile();
    void fluoviewOneChannelColourTable();
    void psiaAgreesWithGwyddion();
    void everyPrivateTagOpens_data();
    void everyPrivateTagOpens();
    void malformedPrivateTags_data();
    void malformedPrivateTags();
};

void TestTiffVendor::stkAgreesWithTifffile()
{
    Run run;
    const QJsonObject ref = openFixture("stk", TiffFormatStk, run);
    if (QTest::currentTestFailed())
        return;
    const QJsonObject meta = ref["metadata"].toObject();
    const QJsonArray planes = ref["planes"].toArray();
    // The page count must equal tifffile's NumberPlanes, and each page is one 16-bit plane
    // compared sample by sample.
    QCOMPARE(int(run.pageCount()), meta["NumberPlanes"].toInt());
    const RasterInfo info = run.d->info(&run.session, 0);
    // z distance 0/1: the planes are time points.
    QCOMPARE(info.tSize, 4u);
    QCOMPARE(info.zSize, 1u);
    QCOMPARE(info.dimCount, 4u);
    QCOMPARE(int(info.dims[3].axis), int(RasterAxisT));
    for (unsigned p = 0; p < run.pageCount(); ++p) {
        QCOMPARE(run.readPage(p), 0);
        QCOMPARE(run.planes.info.depth, 16u);
        comparePlane(run, 0, planes[int(p)].toArray());
    }
    const DMetadataMap map = textTags(run);
    QCOMPARE(tag(map, "label"), meta["Name"].toString());
    QCOMPARE(tag(map, "custom/CalibrationUnits"), meta["CalibrationUnits"].toString());
    QCOMPARE(map.getTagDouble("pixel_resolution_x"), meta["XCalibration"].toDouble());
    QCOMPARE(map.getTagDouble("pixel_resolution_y"), meta["YCalibration"].toDouble());
    QCOMPARE(tag(map, "custom/CreateTime"), meta["CreateTime"].toString());
    QCOMPARE(tag(map, "custom/Zoom"), QString::number(meta["Zoom"].toInt()));
    // Stage positions differ per plane; tifffile gives them as x, y pairs.
    const QJsonArray stage = meta["StagePosition"].toArray();
    for (int i = 0; i < stage.size(); ++i)
        QCOMPARE(map.getTagDouble(DString::fromFormat("stage_position_x_planes/%d", i)),
                 stage[i].toArray()[0].toDouble());
    // x is checked for every plane under an indexed key, y only for plane 0 under a single key.
    QCOMPARE(map.getTagDouble("stage_position_y"), stage[0].toArray()[1].toDouble());
    // Creation times 14:05:09 and 14:06:11 of planes 0 and 1.
    QCOMPARE(tag(map, "pixel_resolution_t"), QString("62"));
    // Julian days and milliseconds as dates and times, as tifffile has them.
    const QJsonArray created = meta["DatetimeCreated"].toArray();
    // One creation time for each of the fixture's four planes.
    QCOMPARE(created.size(), 4);
    for (int i = 0; i < created.size(); ++i) {
        // Dividing tifffile's DatetimeCreated by 1e6 gives milliseconds since the epoch, so its
        // values are in nanoseconds; formatted in UTC to whole seconds, each must equal
        // date_time_planes/i.
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(created[i].toDouble() / 1e6), Qt::UTC);
        QCOMPARE(tag(map, DString::fromFormat("date_time_planes/%d", i).c_str()), t.toString("yyyy-MM-dd HH:mm:ss"));
    }
    QCOMPARE(tag(map, "date_time_planes/1"), QString("2008-11-01 14:06:11"));
    QCOMPARE(tag(map, "custom/AcquiredFrom"), QString("Photometrics"));
    // Texts are kept verbatim, including the leading space of the exposure.
    QCOMPARE(tag(map, "custom/Exposure"), QString(" 100 ms"));
    QCOMPARE(tag(map, "custom/Software"), QString("MetaMorph 7.7"));
    QCOMPARE(tag(map, "image_num_t"), QString("4"));
}

void TestTiffVendor::stkCompressedPlanes()
{
    // The same planes in PackBits strips, two rows each, the last strip of
    // every plane one row short.
    const QByteArray plain = readAllPages(makeVendor("stk"));
    const QString path = makeVendor("stk-packbits");
    // The PackBits pages must equal the uncompressed fixture's byte for byte, with the same four
    // pages.
    QCOMPARE(readAllPages(path), plain);
    Run run;
    QCOMPARE(run.openRead(path), 0);
    QCOMPARE(run.pageCount(), 4u);
}

void TestTiffVendor::stkTextTags()
{
    // The plane count from StkUIC3 when StkUIC2 is absent; a z distance of
    // 5/10 makes the planes z slices.
    TiffBuilder b;
    // Six bytes behind one 2 x 1 grey page; the stack reads them as consecutive 2-byte planes, so
    // page 2 holds \5\6.
    b.greyPage(0, 2, 1, QByteArray("\1\2\3\4\5\6", 6));
    // 33630, type 5 (RATIONAL), count 3: one rational per plane, 500/1, 510/1 and 520/1, and so
    // three pages.
    b.raw(0, 33630, 5, 3, le32({500, 1, 510, 1, 520, 1}));
    // A 32-bit length of 2 followed by its characters; the text it points at is reported as
    // microns.
    const uint32_t units = b.blob(le32({2}) + "um");
    const uint32_t xcal = b.blob(le32({1, 10}));
    // Type 4 (LONG), count 4: four pairs of an identifier and a value or offset. The pair holding
    // xcal's offset gives pixel_resolution_x 1/10 = 0.1, and the pair holding 0 points at nothing.
    b.raw(0, 33628, 4, 4, le32({3, 1, 4, xcal, 6, units, 5, 0}));
    writeFile(outPath("stk-uic3.tif"), b.finish());
    Run run;
    QCOMPARE(run.openRead(outPath("stk-uic3.tif")), 0);
    QCOMPARE(run.pageCount(), 3u);
    QCOMPARE(run.readPage(2), 0);
    QCOMPARE(run.plane(0), QByteArray("\5\6", 2));
    const DMetadataMap map = textTags(run);
    QCOMPARE(tag(map, "pixel_resolution_x"), QString("0.100000"));
    QCOMPARE(tag(map, "pixel_resolution_unit_x"), QString("microns"));
    // YCalibration's offset 0 reads nothing: 0/1.
    QCOMPARE(tag(map, "custom/YCalibration"), QString("0/1"));
    // No day numbers are in the file, so the date comes from day 0 and 0 ms, the all-zero form
    // julianDays also expects.
    QCOMPARE(tag(map, "date_time_plane"), QString("0000-00-00 00:00:00"));
    QCOMPARE(tag(map, "custom/AcquiredFrom"), QString(""));

    TiffBuilder z;
    z.greyPage(0, 2, 1, QByteArray("\1\2\3\4", 4));
    // StkUIC2, two planes of six words, three rationals each; only the leading 5/10 of each plane
    // is non-zero.
    z.raw(0, 33629, 5, 2, le32({5, 10, 0, 0, 0, 0, 5, 10, 0, 0, 0, 0}));
    writeFile(outPath("stk-z.tif"), z.finish());
    Run zRun;
    QCOMPARE(zRun.openRead(outPath("stk-z.tif")), 0);
    const RasterInfo info = zRun.d->info(&zRun.session, 1);
    QCOMPARE(info.zSize, 2u);
    QCOMPARE(info.tSize, 1u);
    QCOMPARE(int(info.dims[3].axis), int(RasterAxisZ));
}

void TestTiffVendor::stkPageDates()
{
    Run run;
    QCOMPARE(run.openRead(makeVendor("stk")), 0);
    QCOMPARE(run.d->readMetadata(&run.session, 0, TagGroupStkText, -1, -1), 0);
    const int i = tagListIndexOf(&run.session.tags, TagGroupStkText, 33629);
    QVERIFY(i >= 0);
    const CodecTagItem &item = run.session.tags.items[i];
    // The text is exactly count bytes from item.data, not read up to a terminator.
    const QByteArray text(static_cast<const char *>(item.data), int(item.count));
    QCOMPARE(text.split('\n').value(1), QByteArray("Page 001: 2008-11-01 14:06:11"));
    QCOMPARE(text.count('\n'), 4);
}

void TestTiffVendor::stkBigEndian()
{
    // Two 16-bit planes of 2 x 1 and the UIC values in Motorola order.
    TiffBuilder b(true);
    // Eight bytes of samples: plane 0 holds 0x0102, 0x0304 and plane 1 holds 0x0506, 0x0708, each
    // written big-endian by b.u16.
    const uint32_t at = b.blob(b.u16(0x0102) + b.u16(0x0304) + b.u16(0x0506) + b.u16(0x0708));
    // Standard tags by number: width 2, length 1, 16 bits, compression 1 (none), min-is-black, one
    // strip at `at`, one row per strip and 4 bytes, one plane's worth, with the second plane
    // following it in the file.
    b.longs(0, 256, {2});
    b.longs(0, 257, {1});
    b.shorts(0, 258, {16});
    b.shorts(0, 259, {1});
    b.shorts(0, 262, {1});
    b.longs(0, 273, {at});
    b.longs(0, 278, {1});
    b.longs(0, 279, {4});
    QByteArray uic2;
    // Per plane: z distance 5/10, a Julian day, milliseconds into that day (1000, then 2000) and
    // two zero words, all in big-endian order.
    for (uint32_t v : {5u, 10u, 2454771u, 1000u, 0u, 0u, 5u, 10u, 2454771u, 2000u, 0u, 0u})
        uic2 += b.u32(v);
    b.raw(0, 33629, 5, 2, uic2);
    // The rational 1/4, reported unreduced as "1/4".
    const uint32_t xcal = b.blob(b.u32(1) + b.u32(4));
    b.raw(0, 33628, 4, 1, b.u32(4) + b.u32(xcal));
    writeFile(outPath("stk-mm.tif"), b.finish());
    Run run;
    QCOMPARE(run.openRead(outPath("stk-mm.tif")), 0);
    QCOMPARE(run.pageCount(), 2u);
    QCOMPARE(run.readPage(1), 0);
    // Big-endian bytes 05 06 come back as the number 0x0506.
    QCOMPARE(sampleAt(run, 0, 0), 0x0506u);
    QCOMPARE(sampleAt(run, 0, 1), 0x0708u);
    const DMetadataMap map = textTags(run);
    QCOMPARE(tag(map, "custom/XCalibration"), QString("1/4"));
    // 5/10 gives 0.5, and plane 1's 2000 ms gives 00:00:02.
    QCOMPARE(tag(map, "pixel_resolution_z"), QString("0.500000"));
    QCOMPARE(tag(map, "date_time_planes/1"), QString("2008-11-01 00:00:02"));
}

void TestTiffVendor::julianDays_data()
{
    // Day 0 yields all zeros. The next two rows pin the Gregorian calendar from 1582-10-15 on, and
    // the last a leap day of 2000, a century year divisible by 400.
    QTest::addColumn<uint32_t>("julian");
    QTest::addColumn<QString>("date");
    QTest::newRow("zero") << 0u << "0000-00-00";
    QTest::newRow("Gregorian reform") << 2299160u << "1582-10-15";
    QTest::newRow("day after") << 2299161u << "1582-10-16";
    QTest::newRow("leap day") << 2451603u << "2000-02-29";
}

void TestTiffVendor::julianDays()
{
    QFETCH(uint32_t, julian);
    QFETCH(QString, date);
    const TiffDate d = julianDayToDate(julian);
    QCOMPARE(QString::asprintf("%.4d-%.2d-%.2d", d.year, d.month, d.day), date);
    // 12:34:56.789 is (754 * 60 + 56) * 1000 + 789 = 45,296,789 ms. Only whole hours, minutes and
    // seconds are compared, and 56 is expected, so the 789 ms are dropped, not rounded up.
    const TiffTime t = millisecondsToTime(((12 * 60 + 34) * 60 + 56) * 1000 + 789);
    QCOMPARE(QList<int>({t.hours, t.minutes, t.seconds}), QList<int>({12, 34, 56}));
}

void TestTiffVendor::lsmAgreesWithTifffile_data()
{
    QTest::addColumn<QString>("kind");
    // Both fixtures hold three pages; the first has a thumbnail directory after each one.
    QTest::newRow("six directories: three pages and their thumbnails") << "lsm";
    QTest::newRow("three directories: pages without thumbnails") << "lsm-nothumbs";
}

void TestTiffVendor::lsmAgreesWithTifffile()
{
    QFETCH(QString, kind);
    // Two channels whose BitsPerSample the microscope stores at an offset.
    Run run;
    const QJsonObject ref = openFixture(kind, TiffFormatLsm, run);
    if (QTest::currentTestFailed())
        return;
    const QJsonObject meta = ref["metadata"].toObject();
    const QJsonArray planes = ref["planes"].toArray();
    QCOMPARE(int(run.pageCount()), planes.size());
    // The page count must equal DimensionZ in both rows, so thumbnail directories are not counted
    // as pages.
    QCOMPARE(int(run.pageCount()), meta["DimensionZ"].toInt());
    for (unsigned p = 0; p < run.pageCount(); ++p) {
        QCOMPARE(run.readPage(p), 0);
        QCOMPARE(int(run.planes.info.channels), meta["DimensionChannels"].toInt());
        QCOMPARE(int(run.planes.info.width), meta["DimensionX"].toInt());
        for (unsigned c = 0; c < run.planes.info.channels; ++c)
            comparePlane(run, c, planes[int(p)].toArray()[int(c)].toArray());
    }
    const RasterInfo info = run.d->info(&run.session, 0);
    QCOMPARE(info.resUnit, unsigned(RasterResMicrometre));
    // VoxelSizeX is in metres and xRes in micrometres, hence the factor 1e6 and a tolerance rather
    // than exact equality.
    QVERIFY(std::abs(info.xRes - meta["VoxelSizeX"].toDouble() * 1e6) < 1e-9);
    QCOMPARE(info.zSize, 3u);
    QCOMPARE(int(info.dims[3].axis), int(RasterAxisZ));

    const DMetadataMap map = textTags(run);
    const QJsonObject scan = meta["ScanInformation"].toObject();
    QCOMPARE(tag(map, "label"), scan["Name"].toString());
    QCOMPARE(tag(map, "objective"), scan["Objective"].toString());
    QCOMPARE(tag(map, "custom/Recording/Samples Per Line"), QString::number(scan["SamplesPerLine"].toInt()));
    const QJsonArray tracks = scan["Tracks"].toArray();
    // Only each track's first detection channel is compared; its key numbers it t + 1, so track 1
    // holds channel 1 and track 2 holds channel 2.
    for (int t = 0; t < tracks.size(); ++t) {
        const QJsonObject track = tracks[t].toObject();
        const QJsonObject channel = track["DetectionChannels"].toArray()[0].toObject();
        const QString base = QString("custom/Recording/Tracks/Track%1/").arg(t + 1);
        // Detection channels count on across tracks.
        const QString detector = base + QString("Detection channels/Detection channel%1/").arg(t + 1);
        QCOMPARE(tag(map, qPrintable(base + "Name")), track["Name"].toString());
        QCOMPARE(map.getTagDouble(qPrintable(detector + "Detector Gain")), channel["DetectorGainFirst"].toDouble());
        QCOMPARE(tag(map, qPrintable(detector + "Detection Channel Name")), channel["ChannelName"].toString());
    }
    QCOMPARE(tag(map, "custom/Recording/Lasers/Laser1/Name"),
             scan["Lasers"].toArray()[0].toObject()["Name"].toString());
    // Resolutions are text with six decimals.
    QCOMPARE(tag(map, "pixel_resolution_x"), QString("0.200000"));
    QCOMPARE(map.getTagDouble("pixel_resolution_t"), meta["TimeIntervall"].toDouble());
    QCOMPARE(tag(map, "image_num_c"), QString("2"));
}

void TestTiffVendor::lsmStripsPastTheEnd()
{
    // The last page's last strip claims 100000 bytes more than the file
    // holds; its data are whole, so the page reads as the plain file's.
    const QByteArray plain = readAllPages(makeVendor("lsm"));
    // The plain fixture must yield bytes; otherwise an empty result would match an empty clamped
    // one.
    QVERIFY(!plain.isEmpty());
    QCOMPARE(readAllPages(makeVendor("lsm-clamped")), plain);
}

// A record whose z slices and time points are not the image directories
// it comes with: the stack is what the pages fill, every page reachable by
// its z and t, and every page it counts reads as tifffile reads that
// directory. Whole time points of the stated z slices where the pages make
// them (the two the file holds of 3 x 3, or two of 3 x 1); otherwise one z
// slice for each page.
void TestTiffVendor::lsmStackFitsItsPages_data()
{
    // 3 x 3 stated over 6 pages keeps z 3 and fills t = 6 / 3 = 2, and 3 x 1 stated does the same.
    // 4 does not divide 6, so each page becomes a z slice. dimCount is 5 where z and t both exceed
    // 1, and 4 otherwise.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("statedZ");
    QTest::addColumn<int>("statedT");
    QTest::addColumn<unsigned>("z");
    QTest::addColumn<unsigned>("t");
    QTest::addColumn<unsigned>("dimCount");
    QTest::newRow("3 x 3 stated over 6 pages") << "lsm-short" << 3 << 3 << 3u << 2u << 5u;
    QTest::newRow("3 x 1 stated over 6 pages") << "lsm-long" << 3 << 1 << 3u << 2u << 5u;
    QTest::newRow("4 x 1 stated over 6 pages and thumbnails") << "lsm-long-ragged" << 4 << 1 << 6u << 1u << 4u;
}

void TestTiffVendor::lsmStackFitsItsPages()
{
    QFETCH(QString, kind);
    QFETCH(int, statedZ);
    QFETCH(int, statedT);
    QFETCH(unsigned, z);
    QFETCH(unsigned, t);
    QFETCH(unsigned, dimCount);
    Run run;
    const QJsonObject ref = openFixture(kind, TiffFormatLsm, run);
    if (QTest::currentTestFailed())
        return;
    const QJsonObject meta = ref["metadata"].toObject();
    const QJsonArray planes = ref["planes"].toArray();
    QCOMPARE(meta["DimensionZ"].toInt(), statedZ);
    QCOMPARE(meta["DimensionTime"].toInt(), statedT);
    QCOMPARE(planes.size(), 6);
    QCOMPARE(run.pageCount(), 6u);
    const RasterInfo info = run.d->info(&run.session, 0);
    QCOMPARE(info.zSize, z);
    QCOMPARE(info.tSize, t);
    // Every page must be reachable by some z and t, and no more.
    QCOMPARE(info.zSize * info.tSize, run.pageCount());
    QCOMPARE(info.dimCount, dimCount);
    for (unsigned p = 0; p < run.pageCount(); ++p) {
        QCOMPARE(run.readPage(p), 0);
        for (unsigned c = 0; c < run.planes.info.channels; ++c)
            comparePlane(run, c, planes[int(p)].toArray()[int(c)].toArray());
    }
    // Page 6 is one past the last and must fail.
    QCOMPARE(run.readPage(6), 1);
    const DMetadataMap map = textTags(run);
    QCOMPARE(tag(map, "image_num_z"), QString::number(z));
    QCOMPARE(tag(map, "image_num_t"), QString::number(t));
}

void TestTiffVendor::fluoviewAgreesWithTifffile()
{
    Run run;
    const QJsonObject ref = openFixture("fluoview", TiffFormatFluoview, run);
    if (QTest::currentTestFailed())
        return;
    const QJsonArray dims = ref["metadata"].toObject()["Dimensions"].toArray();
    const QJsonArray directories = ref["planes"].toArray();
    // Two channels of three z slices: channel 0's directories come first.
    QCOMPARE(dims[2].toArray()[0].toString(), QString("Z"));
    // Each Dimensions entry holds the name at index 0, the count at 1, the resolution at 3 and the
    // unit at 4; the pages are the z count.
    QCOMPARE(int(run.pageCount()), dims[2].toArray()[1].toInt());
    QCOMPARE(directories.size(), 6);
    for (unsigned p = 0; p < run.pageCount(); ++p) {
        QCOMPARE(run.readPage(p), 0);
        QCOMPARE(run.planes.info.channels, 2u);
        comparePlane(run, 0, directories[int(p)].toArray());
        // Page p's channel 1 comes from directory p + 3, three z slices past its channel 0.
        comparePlane(run, 1, directories[int(p + 3)].toArray());
    }
    const RasterInfo info = run.d->info(&run.session, 1);
    QCOMPARE(info.channels, 2u);
    QCOMPARE(info.channelDescription(1), std::string("TRITC"));
    QCOMPARE(info.xRes, dims[0].toArray()[3].toDouble());
    QCOMPARE(info.yRes, dims[1].toArray()[3].toDouble());

    const DMetadataMap map = textTags(run);
    QCOMPARE(tag(map, "channel_0_name"), QString("FITC"));
    QCOMPARE(tag(map, "channel_1_name"), QString("TRITC"));
    // Display red is channel 0, green channel 1 and blue none, written -1.
    QCOMPARE(tag(map, "display_channel_red"), QString("0"));
    QCOMPARE(tag(map, "display_channel_green"), QString("1"));
    QCOMPARE(tag(map, "display_channel_blue"), QString("-1"));
    QCOMPARE(tag(map, "image_num_z"), QString("3"));
    QCOMPARE(map.getTagDouble("pixel_resolution_z"), dims[2].toArray()[3].toDouble());
    // tifffile reads the unit as a micro sign and m.
    QCOMPARE(dims[2].toArray()[4].toString(), QString::fromUtf8("\xc2\xb5m"));
    QCOMPARE(tag(map, "pixel_resolution_unit_z"), QString("microns"));
    QCOMPARE(tag(map, "objective"), QString("UPLAPO 60x"));
    QCOMPARE(tag(map, "magnification"), QString("60.0"));
    QCOMPARE(tag(map, "date_time"), QString("2008-10-31 14:05:09"));
    // Colour-table entries are not copied into the text tags.
    QCOMPARE(tag(map, "custom/LUT Ch0/RGB 0"), QString("<absent>"));
}

void TestTiffVendor::fluoviewOneChannelColourTable()
{
    Run run;
    // With one channel the colour table reaches the raster's lut: 256 entries, checked at the top
    // and the middle.
    const QJsonArray directories = openFixture("fluoview-one", TiffFormatFluoview, run)["planes"].toArray();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.pageCount(), 3u);
    QCOMPARE(run.readPage(2), 0);
    comparePlane(run, 0, directories[2].toArray());
    const RasterInfo &info = run.planes.info;
    QCOMPARE(info.lutCount, 256u);
    QCOMPARE(info.lut[255], 0xFFFF0000u);
    QCOMPARE(info.lut[128], 0xFF800000u);
}

void TestTiffVendor::psiaAgreesWithGwyddion()
{
    Run run;
    const QJsonObject ref = openFixture("psia", TiffFormatPsia, run);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.readPage(0), 0);
    const RasterInfo &info = run.planes.info;
    QCOMPARE(int(info.width), ref["xres"].toInt());
    QCOMPARE(int(info.height), ref["yres"].toInt());
    QCOMPARE(info.depth, 16u);
    QCOMPARE(info.channels, 1u);
    // Scan sizes in micrometres; gwyddion gives metres.
    QVERIFY2(std::abs(info.xRes * info.width * 1e-6 - ref["xreal"].toDouble()) < 1e-12,
             qPrintable(QString("%1 %2").arg(info.xRes).arg(ref["xreal"].toDouble())));
    // gwyddion's samples are raw x data gain (0.001 um); like ours, its
    // rows run from the data's last row to its first. Ours are complements.
    const QJsonArray data = ref["data"].toArray();
    for (unsigned y = 0; y < info.height; ++y) {
        for (unsigned x = 0; x < info.width; ++x) {
            // gwyddion's metres divided by 1e-9 (0.001 µm) give the raw step count, rounded; cut
            // to 16 bits it wraps, and ours must be 65535 minus it, so raw 100 gives 65435.
            const int raw = int(std::lround(data[int(y * info.width + x)].toDouble() / 1e-9));
            const unsigned ours = sampleAt(run, 0, y * info.width + x);
            QCOMPARE(ours, 65535u - unsigned(uint16_t(raw)));
        }
    }
    // Every page reads the same scan.
    QCOMPARE(run.pageCount(), 1u);

    const DMetadataMap map = textTags(run);
    // Header fields are reported as text, with the unit in brackets and the precision of the
    // file's own values.
    QCOMPARE(tag(map, "custom/Source"), QString("Topography"));
    QCOMPARE(tag(map, "custom/Data Width"), QString("8 (pixels)"));
    QCOMPARE(tag(map, "custom/X Scan Size"), QString("10.00 (um)"));
    QCOMPARE(tag(map, "custom/Over Scan"), QString("5.00 (%)"));
    QCOMPARE(tag(map, "custom/Set Point"), QString("3.2500 (nm)"));
    QCOMPARE(tag(map, "custom/Data Gain"), QString("1.0000E-03 (um/step)"));
    QCOMPARE(tag(map, "custom/Data Max"), QString("3.4 (um)"));
    QCOMPARE(tag(map, "custom/Auto Flatten"), QString("On"));
    QCOMPARE(tag(map, "custom/AC Track"), QString("Off"));
    QCOMPARE(tag(map, "custom/Slow Scan Dir"), QString("Top to Bototm"));
    QCOMPARE(tag(map, "custom/Comments"), QString("scanned on a Tuesday"));
}

void TestTiffVendor::everyPrivateTagOpens_data()
{
    // 22 tag and type pairs, each at counts 1 and 3, give 44 rows; the types are TIFF's 1 BYTE, 2
    // ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED and 12 DOUBLE.
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("count");
    const int tags[][2] = {{33628, 4},  {33629, 5},  {33630, 5},  {33631, 4},  {50432, 4},  {50433, 4},
                           {50434, 1},  {50435, 7},  {50436, 2},  {50437, 1},  {34665, 4},  {34361, 1},
                           {34362, 1},  {34386, 1},  {34412, 1},  {33550, 12}, {33920, 12}, {34264, 12},
                           {33922, 12}, {34735, 3},  {34736, 12}, {34737, 2}};
    for (const auto &t : tags)
        for (int count : {1, 3})
            QTest::addRow("%d x %d", t[0], count) << t[0] << t[1] << count;
}

// libtiff checks every private field description against each entry it
// meets; none may stop the process.
void TestTiffVendor::everyPrivateTagOpens()
{
    QFETCH(int, tag);
    QFETCH(int, type);
    QFETCH(int, count);
    TiffBuilder b;
    b.greyPage(0, 2, 2, "abcd");
    // Count 3 of type 12 is 3 x 8 = 24 bytes, every one 0x01, so any length or offset read from
    // them is non-zero.
    const int size = count * int(tiffTypeSize(unsigned(type)));
    b.raw(0, uint16_t(tag), uint16_t(type), uint32_t(count), QByteArray(size, '\1'));
    const QString path = outPath(QString("private-%1-%2.tif").arg(tag).arg(count));
    writeFile(path, b.finish());
    Run run;
    // A failed open is allowed; when it succeeds, a page read and a metadata pass follow.
    if (run.openRead(path) == 0) {
        run.readPage(0);
        textTags(run);
    }
    // Vendor records of a few bytes may be refused with a reason; the other
    // tags read as plain TIFF.
    const bool vendor = (tag >= 33629 && tag <= 33631) || tag == 50435 || tag == 34361 || tag == 34412;
    if (!vendor) {
        QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
        QCOMPARE(run.plane(0), QByteArray("abcd"));
    }
    // Whatever reports there are must begin with the quoted path and a colon.
    for (const QString &e : run.errors)
        QVERIFY2(e.startsWith("\"" + path + "\": "), qPrintable(e));
}

void TestTiffVendor::malformedPrivateTags_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<QString>("reason");

    // A grey 2 x 1 page, then the vendor's tags.
    const auto file = [](const std::function<void(TiffBuilder &)> &tags) {
        TiffBuilder b;
        b.greyPage(0, 2, 1, "ab");
        tags(b);
        return b.finish();
    };
    // One plane's six words, three rationals: 0/1 and then zeros, 24 bytes.
    const QByteArray uic2 = le32({0, 1, 0, 0, 0, 0});
    // 50 planes need 50 * 24 = 1200 bytes, but only 8 follow; the open fails with the count named.
    QTest::newRow("StkUIC2 past the end") << file([](TiffBuilder &b) { b.raw(0, 33629, 5, 50, le32({0, 1})); })
                                          << true << "the stack claims 50 planes, more than its";
    // 0xFFFFFFFF is reported as -1, so the count is read as signed.
    QTest::newRow("negative plane count")
        << file([&](TiffBuilder &b) { b.raw(0, 33629, 5, 0xFFFFFFFF, uic2); }) << true << "claims -1 planes";
    QTest::newRow("huge plane count")
        << file([&](TiffBuilder &b) { b.raw(0, 33629, 5, 0x7FFFFFFF, uic2); }) << true << "more than its";
    // Two planes' 48 bytes would fit in the file, but not from offset 150.
    QTest::newRow("StkUIC2 data past the end")
        << file([](TiffBuilder &b) { b.raw(0, 33629, 5, 2, le32({150})); }) << true
        << "StkUIC2 claims 12 values at offset 150";
    // 0x10000000 pairs of StkUIC1 cannot fit in a file this small.
    QTest::newRow("StkUIC1 count past the end") << file([&](TiffBuilder &b) {
        b.raw(0, 33629, 5, 1, uic2);
        b.raw(0, 33628, 4, 0x10000000, le32({7, 0}));
    }) << true << "StkUIC1 claims";
    QTest::newRow("StkUIC1 text past the end") << file([&](TiffBuilder &b) {
        b.raw(0, 33629, 5, 1, uic2);
        // The text offset 0x7FFF0000 lies far beyond the file's end.
        b.raw(0, 33628, 4, 1, le32({7, 0x7FFF0000}));
    }) << true << "a text of StkUIC1";
    QTest::newRow("StkUIC1 text longer than the file") << file([&](TiffBuilder &b) {
        b.raw(0, 33629, 5, 1, uic2);
        // The text's length word claims 0x7FFFFFFF bytes, and only three follow.
        const uint32_t text = b.blob(le32({0x7FFFFFFF}) + "abc");
        b.raw(0, 33628, 4, 1, le32({7, text}));
    }) << true << "a text of StkUIC1";
    QTest::newRow("StkUIC1 pair past the end") << file([&](TiffBuilder &b) {
        b.raw(0, 33629, 5, 1, uic2);
        // -8 is stored as F8 FF FF FF and reported as a signed offset.
        b.raw(0, 33628, 4, 1, le32({4, -8}));
    }) << true << "values of StkUIC1 at offset -8";
    // 100 planes of two bytes from StkUIC4's count; the file ends sooner:
    // they are blank, as the file says (tst_tiff_cut).
    QTest::newRow("STK planes past the end")
        << file([](TiffBuilder &b) { b.raw(0, 33631, 4, 100, le16({0})); }) << false << "";
    {
        // Directory 0 names itself as the next: the chain is cut, the stack
        // of two planes stays.
        const auto stack = [&](const std::map<int, uint32_t> &next, uint32_t *ifd0) {
            TiffBuilder b;
            b.greyPage(0, 2, 1, "abcd");
            // Four bytes on a 2 x 1 page make two 2-byte planes, matching the two planes of uic2 +
            // uic2.
            b.raw(0, 33629, 5, 2, uic2 + uic2);
            const QByteArray bytes = b.finish(next);
            *ifd0 = b.ifdOffset(0);
            return bytes;
        };
        uint32_t ifd0 = 0;
        stack({}, &ifd0);
        QTest::newRow("STK directory chain in a loop") << stack({{0, ifd0}}, &ifd0) << false << "";
    }
    // libtiff decodes a strip from the buffer it is given, also from none:
    // a strip stored without data is blank instead.
    QTest::newRow("STK compressed strip of no bytes") << file([&](TiffBuilder &b) {
        // Compression 32773 is PackBits; a byte count of 0 leaves the strip with no data, which is
        // read as blank.
        b.shorts(0, 259, {32773});
        b.longs(0, 279, {0});
        b.raw(0, 33629, 5, 1, uic2);
    }) << false << "";
    QTest::newRow("StkUIC4 block cut short") << file([&](TiffBuilder &b) {
        b.raw(0, 33629, 5, 1, uic2);
        // Six bytes, 1C 00 01 00 02 00, under a LONG count of 1.
        b.raw(0, 33631, 4, 1, le16({28, 1, 2}));
    }) << false << "";

    // 276 zero bytes with 8 at offset 100 and 5 at 104; the reasons treat these as a scan of 8 x 5
    // samples, so a whole PsiaData is 8 * 5 * 2 = 80 bytes.
    QByteArray psia(276, '\0');
    psia.replace(100, 8, le32({8, 5}));
    QByteArray noWidth = psia;
    noWidth.replace(100, 4, le32({0}));
    // 100 bytes, where a 276-byte header is accepted.
    QTest::newRow("PsiaHeader cut short")
        << file([](TiffBuilder &b) { b.raw(0, 50435, 7, 100, QByteArray(100, '\0')); }) << true
        << "PsiaHeader (tag 50435) holds 100 bytes";
    QTest::newRow("PsiaHeader past the end")
        << file([](TiffBuilder &b) { b.raw(0, 50435, 7, 580, le32({0x0FFFFFFF})); }) << true << "past the end";
    QTest::newRow("PSIA scan of no width")
        << file([&](TiffBuilder &b) { b.raw(0, 50435, 7, 276, noWidth); }) << true << "claims 0 x 5 samples";
    QTest::newRow("PSIA scan larger than the file") << file([&](TiffBuilder &b) {
        // 100000 x 100000 two-byte samples would be 2 x 10^10 bytes.
        QByteArray huge = psia;
        huge.replace(100, 8, le32({100000, 100000}));
        b.raw(0, 50435, 7, 276, huge);
    }) << true << "cannot come from a file";
    QTest::newRow("PsiaData cut short") << file([&](TiffBuilder &b) {
        b.raw(0, 50435, 7, 276, psia);
        b.raw(0, 50434, 1, 10, QByteArray(10, '\0'));
    }) << false << "PsiaData (tag 50434) holds 10 bytes; it needs at least 80";
    // Without PsiaData the file still opens, but the reason is reported.
    QTest::newRow("no PsiaData") << file([&](TiffBuilder &b) { b.raw(0, 50435, 7, 276, psia); }) << false
                                 << "has no PsiaData";

    // A 1454-byte header with a name at offset 284 and a 32-bit size at 300; both names used
    // below, "Ch" and "Channel", have their size read as the channel count.
    const auto mmHeader = [](const char *name, int size) {
        QByteArray h(1454, '\0');
        h.replace(284, int(std::strlen(name)), name);
        h.replace(300, 4, le32({size}));
        return h;
    };
    // A 300-byte header ends just before the size word at 300.
    QTest::newRow("Fluoview header cut short")
        << file([](TiffBuilder &b) { b.raw(0, 34361, 1, 300, QByteArray(300, '\0')); }) << true
        << "holds 300 bytes";
    QTest::newRow("Fluoview without channels")
        << file([&](TiffBuilder &b) { b.raw(0, 34361, 1, 1454, mmHeader("Ch", 0)); }) << true
        << "claims 0 channels";
    QTest::newRow("Fluoview with negative channels")
        << file([&](TiffBuilder &b) { b.raw(0, 34361, 1, 1454, mmHeader("Channel", -3)); }) << true
        << "claims -3 channels";
    // Four channels would need four directories, and the file has one.
    QTest::newRow("Fluoview channels beyond the directories")
        << file([&](TiffBuilder &b) { b.raw(0, 34361, 1, 1454, mmHeader("Ch", 4)); }) << true
        << "4 channels for 1 directories";

    // 512 zero bytes; rows below write the z count at offset 16 and the scan information's offset
    // at 124.
    QByteArray lsm(512, '\0');
    QTest::newRow("LSM record cut short")
        << file([](TiffBuilder &b) { b.raw(0, 34412, 1, 64, QByteArray(64, '\0')); }) << true
        << "holds 64 bytes";
    QTest::newRow("LSM record past the end")
        << file([](TiffBuilder &b) { b.raw(0, 34412, 1, 512, le32({0x7FFFFF00})); }) << true << "past the end";
    QByteArray negative = lsm;
    // -2 is stored as FE FF FF FF and reported signed.
    negative.replace(16, 4, le32({-2}));
    QTest::newRow("LSM negative z") << file([&](TiffBuilder &b) { b.raw(0, 34412, 1, 512, negative); }) << true
                                    << "claims -2 z slices";
    // Scan information that opens blocks and never closes them, then an
    // entry claiming more data than the file: the walk ends, the file opens.
    QTest::newRow("LSM scan information unterminated") << file([&](TiffBuilder &b) {
        QByteArray scan;
        // 200 entries of three words open blocks (2400 bytes), then one more whose last word
        // claims 0x7FFFFFFF bytes: 201 * 12 = 2412 bytes in all.
        for (int i = 0; i < 200; ++i)
            scan += le32({int64_t(0x10000000), 0, 0});
        scan += le32({int64_t(0x10000001), 2, 0x7FFFFFFF});
        const uint32_t at = b.blob(scan);
        QByteArray record = lsm;
        record.replace(124, 4, le32({at}));
        b.raw(0, 34412, 1, 512, record);
    }) << false << "";
}

void TestTiffVendor::malformedPrivateTags()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, openFails);
    QFETCH(QString, reason);
    // Spaces in the row name become dashes in the file name.
    const QString path = outPath(QString("bad-%1.tif").arg(QTest::currentDataTag()).replace(' ', '-'));
    writeFile(path, bytes);
    Run run;
    const int opened = run.openRead(path);
    // A refused file must leave no pages. For an accepted one, every page and the metadata are
    // read, and only the loop row checks results.
    if (openFails) {
        QVERIFY(opened != 0);
        QCOMPARE(run.pageCount(), 0u);
    } else {
        QCOMPARE(opened, 0);
        for (unsigned p = 0; p < run.pageCount(); ++p)
            run.readPage(p);
        textTags(run);
        // The looped chain still yields both planes; page 1 is the second pair of bytes, "cd".
        if (QByteArray(QTest::currentDataTag()).contains("loop")) {
            QCOMPARE(run.pageCount(), 2u);
            QCOMPARE(run.readPage(1), 0);
            QCOMPARE(run.plane(0), QByteArray("cd"));
        }
    }
    // Rows without a reason accept any reports; otherwise the joined reports must contain it and
    // each must begin with the quoted path.
    if (!reason.isEmpty()) {
        QVERIFY2(run.errors.join('\n').contains(reason), qPrintable(run.errors.join('\n')));
        for (const QString &e : run.errors)
            QVERIFY2(e.startsWith("\"" + path + "\": "), qPrintable(e));
    }
}

QTEST_APPLESS_MAIN(TestTiffVendor)
#include "tst_tiff_vendor.moc"
