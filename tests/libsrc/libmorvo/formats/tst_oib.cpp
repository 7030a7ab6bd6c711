// The OIB codec on files assembled here: UTF-16 INI texts and plane TIFFs
// written by our TIFF writer, put into a compound document by the library's
// compound-document writer, and checked apart with olefile and tifffile.
#include "codec_support.h"
#include "compound_test_support.h"
#include "dtaggedcodecregistry.h"
#include "codectest.h"
#include "memoryfile.h"
#include "formats/oib/oib_codec.h"
#include "formats/tiff/tiff_codec.h"

#include <QTest>

using namespace compoundtest;

namespace {

// Prepends the FF FE byte-order mark to the string's UTF-16 code units as they lie in memory, two
// bytes per unit; failures() drops this mark with mid(2) when it appends a second text to a stream
// that already has one.
QByteArray utf16Text(const QString &text)
{
    return QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// Gives every channel, page and pixel its own value, so a plane read from the wrong stream or a
// pixel at the wrong place shows up; for example, channel 1, page 4, x 7, y 5 gives 20000 + 4000 +
// 150 + 7 = 24157.
uint16_t sampleAt(unsigned c, unsigned page, unsigned x, unsigned y)
{
    return uint16_t(c * 20000 + page * 1000 + y * 30 + x);
}

// One plane as a TIFF file of our writer, 16 or 8 bits.
QByteArray planeTiff(unsigned width, unsigned height, unsigned bits, unsigned c, unsigned page)
{
    // A single-channel raster, since each stream of the compound file holds one channel of one
    // page.
    codectest::Planes planes;
    if (allocRasterPlanes(&planes.p, width, height, 1, bits) != 0)
        return {};
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const uint16_t v = sampleAt(c, page, x, y);
            // Eight-bit planes keep only the low byte of the sample, so 24157 becomes 93.
            if (bits == 16)
                planes.words(0)[y * width + x] = v;
            else
                planes.bytes(0)[y * width + x] = uint8_t(v);
        }
    // Every call writes the same scratch file and reads it straight back, so each plane's bytes
    // are taken before the next call overwrites it.
    const QString path = testsupport::outPath(QStringLiteral("plane.tif"));
    // Uncompressed, as the microscope writes them.
    codectest::WriteOptions options;
    options.options = "compression none";
    if (codectest::writeImage(tiffGetCodecDescriptor(), codectest::file(path), planes.p, options) != 0)
        return {};
    return readFile(path);
}

// One "[Axis i Parameters Common]" section of the main text: its MaxSize, StartPosition,
// EndPosition and PixUnit keys.
struct Axis {
    int maxSize = 0;
    double start = 0;
    double end = 0;
    QString unit;
};

// What the main parameter text and the stream map describe.
struct OibLayout {
    // The axes are indexed by the AxisCode letters that mainText writes, XYCZTAL?: 0 is X, 1 is Y,
    // 2 is the channels, 3 is Z, 4 is T and 6 is L; axes 5 to 7 stay at zero size unless a test
    // sets them.
    int axisCount = 5;
    Axis axes[8];
    // Goes with the default 16-bit planes; failures() pairs it with 8-bit planes and expects the
    // read to fail.
    int imageDepth = 2;
    // Channel sections past the end of this list get an empty DyeName, because value() returns a
    // default string there.
    QStringList dyes{QStringLiteral("Alexa Fluor 488"), QStringLiteral("Cy5")};
    int physicalChannels = 2; // channel sections with "Physical CH Number"
    // One LUT stream is written for each entry, and these streams take the numbers before the
    // planes do.
    QVector<QVector<int>> contrasts; // red, green, blue of each channel's colour table
    // Written with its quotes; readsPagesAndTags expects the date_time tag without them.
    QString date = QStringLiteral("'2010-03-01 10:20:30'");
    unsigned tiffBits = 16;
    bool withStreamMap = true;
    bool withMainText = true;
    // The channel whose planes are left out of the tree; -1 leaves none out.
    int missingPlaneChannel = -1;

    // The defaults give 8 x 6 pixels, two channels, three Z positions and two time points, which
    // makes six pages.
    OibLayout()
    {
        axes[0] = {8, 0, 1.6, QStringLiteral("um")};
        axes[1] = {6, 0, 1.2, QStringLiteral("um")};
        axes[2] = {2, 0, 0, QString()};
        axes[3] = {3, 0, 1500, QStringLiteral("nm")};
        axes[4] = {2, 0, 500, QStringLiteral("ms")};
    }
    // One page per plane position along the axes the file counts.
    unsigned pages() const
    {
        unsigned n = 1;
        // Z counts only when the file declares more than three axes, T only past four and lambda
        // only past six, and a MaxSize of 0 counts as 1; with the defaults this gives 3 x 2 = 6.
        if (axisCount > 3)
            n *= unsigned(std::max(axes[3].maxSize, 1));
        if (axisCount > 4)
            n *= unsigned(std::max(axes[4].maxSize, 1));
        if (axisCount > 6)
            n *= unsigned(std::max(axes[6].maxSize, 1));
        return n;
    }

    QString mainText() const
    {
        // Sections are separated by CRLF line ends; the key names are written exactly as the codec
        // is expected to look them up.
        QString t = QStringLiteral("[Acquisition Parameters Common]\r\nImageCaputreDate=%1\r\nLaserTransmissivity=12\r\n")
                        .arg(date);
        t += QStringLiteral("[Axis Parameter Common]\r\nAxisCount=%1\r\n").arg(axisCount);
        // All eight axis sections are written whatever axisCount says, so a declared count below
        // eight still leaves sections for the uncounted axes.
        for (int i = 0; i < 8; ++i)
            t += QStringLiteral("[Axis %1 Parameters Common]\r\nMaxSize=%2\r\nStartPosition=%3\r\nEndPosition=%4\r\n"
                                "PixUnit=\"%5\"\r\nAxisCode=\"%6\"\r\n")
                     .arg(i)
                     .arg(axes[i].maxSize)
                     .arg(axes[i].start)
                     .arg(axes[i].end)
                     .arg(axes[i].unit)
                     .arg(QString("XYCZTAL?")[i]);
        // There is one channel section per channel on axis 2, numbered from 1.
        for (int k = 1; k <= axes[2].maxSize; ++k) {
            t += QStringLiteral("[Channel %1 Parameters]\r\n").arg(k);
            // Only the first physicalChannels sections get a number; channelsAndDisplay expects a
            // name only for channels whose section has one.
            if (k <= physicalChannels)
                t += QStringLiteral("Physical CH Number=%1\r\n").arg(k);
            t += QStringLiteral("DyeName=\"%1\"\r\n").arg(dyes.value(k - 1));
        }
        t += QStringLiteral("[Reference Image Parameter]\r\nImageDepth=%1\r\n").arg(imageDepth);
        // Sections that readsPagesAndTags expects never to appear among the custom tags.
        t += QStringLiteral("[Sequential Group 0]\r\nSkipped=1\r\n[ProfileSaveInfo]\r\nSkipped=1\r\n");
        return t;
    }

    // The plane's name as the stream map gives it.
    QString planeName(unsigned page, unsigned c) const
    {
        // Z and T sizes of 0 count as 1, so the divisions below never divide by zero.
        const unsigned zc = std::max(axes[3].maxSize, 1), tc = std::max(axes[4].maxSize, 1);
        // Z varies fastest, then T, then lambda; with Z 3 and T 2, page 4 gives lambda 0, t 1 and
        // z 1, so channel 0 is named C001Z002T002.tif.
        const unsigned lambda = page / (zc * tc), t = (page % (zc * tc)) / zc, z = page % zc;
        QString name = QString::asprintf("C%.3u", c + 1);
        // A letter appears only for an axis with a nonzero size, whatever axisCount says, so the
        // pagesAndDimensions row with three axes still names its planes with Z001 even though only
        // one page is counted.
        if (axes[6].maxSize > 0)
            name += QString::asprintf("L%.3u", lambda + 1);
        if (axes[3].maxSize > 0)
            name += QString::asprintf("Z%.3u", z + 1);
        if (axes[4].maxSize > 0)
            name += QString::asprintf("T%.3u", t + 1);
        return name + ".tif";
    }

    // Writes the tree and makes `out` of it.
    testsupport::ToolResult build(const QString &tree, const QString &out) const
    {
        // Clears the tree left by an earlier build, so no stale stream ends up in the new compound
        // file.
        QDir(tree).removeRecursively();
        // The [OibSaveInfo] section that maps stream names to file names; every stream added below
        // appends its own line.
        QStringList map{QStringLiteral("[OibSaveInfo]"), QStringLiteral("Version=2.0.0.0"),
                        QStringLiteral("MainFileName=Stream00000"), QStringLiteral("ThumbFolderName=Storage00001"),
                        QStringLiteral("Stream00000=sample.oif")};
        int stream = 1;
        // Stores the bytes as the next numbered stream under Storage00001 and records that
        // stream's file name in the map.
        auto add = [&](const QString &fileName, const QByteArray &bytes) {
            const QString name = QString::asprintf("Stream%05d", stream++);
            writeFile(tree + "/Storage00001/" + name, bytes);
            map << name + "=Storage00001/" + fileName;
        };
        // LUT streams come first, so a plane is Stream00001 only when contrasts is empty, as
        // failures() assumes.
        for (int c = 0; c < contrasts.size(); ++c)
            add(QStringLiteral("sample_LUT%1.lut").arg(c + 1),
                utf16Text(QStringLiteral("[ColorLUT Ver2.0]\r\n[Red]\r\nContrast=%1\r\n[Green]\r\nContrast=%2\r\n"
                                         "[Blue]\r\nContrast=%3\r\n[ColorLUTData]\r\n[Green]\r\nContrast=999\r\n")
                              .arg(contrasts[c].value(0))
                              .arg(contrasts[c].value(1))
                              .arg(contrasts[c].value(2))));
        const unsigned w = unsigned(axes[0].maxSize), h = unsigned(axes[1].maxSize);
        // Channels run fastest within each page, so with no LUTs Stream00001 and Stream00002 hold
        // channels 1 and 2 of page 0.
        for (unsigned page = 0; page < pages(); ++page)
            for (int c = 0; c < axes[2].maxSize; ++c)
                if (c != missingPlaneChannel)
                    add("sample_" + planeName(page, unsigned(c)), planeTiff(w, h, tiffBits, unsigned(c), page));
        // The main text and the map can each be left out, for the failures where they are missing.
        if (withMainText)
            writeFile(tree + "/Stream00000", utf16Text(mainText()));
        if (withStreamMap)
            writeFile(tree + "/OibInfo.txt", utf16Text(map.join(QStringLiteral("\r\n")) + "\r\n"));
        // Turns the directory tree into the compound file at `out`, one stream per file.
        return writeOle(tree, out);
    }
};

// Collects the text of every error the registry reports, so a test can check the messages after a
// read.
struct Reader {
    DTaggedCodecRegistry registry;
    QStringList errors;
    codectest::Planes planes;
    Reader()
    {
        registry.error = [this](int, const char *text) {
            errors << QString::fromUtf8(text);
            return 0;
        };
    }
};

// A TIFF of our writer whose header claims another size.
QByteArray withClaimedSize(QByteArray tiff, uint32_t width, uint32_t height)
{
    // The 32-bit value at offset 4 is the offset of the first IFD in a little-endian TIFF, and the
    // IFD starts with a two-byte entry count.
    const qsizetype ifd = qsizetype(le32(tiff, 4));
    const int entries = uint8_t(tiff[ifd]) | uint8_t(tiff[ifd + 1]) << 8;
    for (int i = 0; i < entries; ++i) {
        // Each IFD entry is 12 bytes long: tag, type, count and then a value field at offset 8.
        const qsizetype e = ifd + 2 + 12 * i;
        const int tag = uint8_t(tiff[e]) | uint8_t(tiff[e + 1]) << 8;
        const int type = uint8_t(tiff[e + 2]);
        // Only ImageWidth (256) and ImageLength (257) are changed; the strips keep their real,
        // much smaller size.
        if (tag != 256 && tag != 257)
            continue;
        const uint32_t v = tag == 256 ? width : height;
        // A SHORT value (type 3) fills the first two bytes of the value field; any other type is
        // written as a 32-bit LONG.
        if (type == 3)
            put16(tiff, e + 8, uint16_t(v));
        else
            put32(tiff, e + 8, v);
    }
    return tiff;
}

} // namespace

// Lets Axis be used as a column type in the pixelSizes data table.
Q_DECLARE_METATYPE(Axis)

class TestOib : public QObject {
    Q_OBJECT

private:
    // Builds the file of a layout; fails the test when the tools cannot.
    QString build(const OibLayout &layout, const QString &name)
    {
        // The tree goes to a directory with the test's name, and the compound file goes next to it
        // with the .oib suffix.
        const QString out = testsupport::outPath(name + ".oib");
        const auto r = layout.build(testsupport::outPath(name), out);
        // qFail records the tools' error as a test failure but does not return from the calling
        // test, so the path is still returned.
        if (!r.ok)
            QTest::qFail(r.err.constData(), __FILE__, __LINE__);
        return out;
    }

private slots:
    void fixtureReadsWithOutsideReaders();
    void readsPagesAndTags();
    void pagesAndDimensions_data();
    void pagesAndDimensions();
    void pixelSizes_data();
    void pixelSizes();
    void channelsAndDisplay_data();
    void channelsAndDisplay();
    void failures_data();
    void failures();
    void readsFromMemory();
};

// The streams, the texts and every plane TIFF of a built file as olefile
// and tifffile read them.
void TestOib::fixtureReadsWithOutsideReaders()
{
    OibLayout layout;
    // Two LUT streams, so the stream map also lists files that do not end in .tif and the script
    // below has to skip them.
    layout.contrasts = {{10, 0, 0}, {0, 10, 0}};
    const QString path = build(layout, QStringLiteral("outside"));
    QByteArray error;
    const auto streams = olefileStreams(path, &error);
    QVERIFY2(!streams.isEmpty(), error.constData());
    // The compound file holds exactly the streams of the tree it was made from.
    QCOMPARE(streams, treeFiles(testsupport::outPath(QStringLiteral("outside"))));

    // The script reads the map from OibInfo.txt, prints the first line of the main text, and then
    // for each .tif entry prints its name after the first underscore, its dtype, its width and
    // height, and its first and last pixel.
    const auto r = testsupport::runPython(QStringLiteral(R"(
import io, sys, olefile, tifffile
o = olefile.OleFileIO(sys.argv[1])
info = o.openstream('OibInfo.txt').read().decode('utf-16')
names = dict(l.split('=', 1) for l in info.splitlines() if '=' in l)
main = o.openstream(names['MainFileName']).read().decode('utf-16')
print('main', main.splitlines()[0])
for key, value in sorted(names.items()):
    if value.endswith('.tif'):
        a = tifffile.imread(io.BytesIO(o.openstream(['Storage00001', key]).read()))
        print(value.split('_', 1)[1], a.dtype, a.shape[1], a.shape[0], int(a[0, 0]), int(a[-1, -1]))
)"),
                                          {path});
    QUILLARY_REQUIRE_TOOL(r);
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    QCOMPARE(lines.value(0), QByteArray("main [Acquisition Parameters Common]"));
    // One line for the main text plus 6 pages x 2 channels.
    QCOMPARE(lines.size(), 1 + 12);
    for (unsigned page = 0; page < 6; ++page)
        for (unsigned c = 0; c < 2; ++c) {
            // For page 0 and channel 0 this is "C001Z001T001.tif uint16 8 6 0 157".
            const QByteArray expected = layout.planeName(page, c).toLatin1() + " uint16 8 6 " +
                                        QByteArray::number(sampleAt(c, page, 0, 0)) + ' ' +
                                        QByteArray::number(sampleAt(c, page, 7, 5));
            QVERIFY2(lines.contains(expected), expected.constData());
        }
}

void TestOib::readsPagesAndTags()
{
    OibLayout layout;
    layout.contrasts = {{3, 9, 5}, {10, 0, 0}};
    const QString path = build(layout, QStringLiteral("pages"));
    Reader r;
    QCOMPARE(r.registry.startReading(path.toLocal8Bit().constData()), 0);
    QCOMPARE(r.registry.sessionCodecName(), "Olympus Image Binary CODEC");
    // Z 3 times T 2.
    QCOMPARE(r.registry.sessionPageCount(), 6u);
    // The last page stands in for any page past it.
    for (unsigned page : {0u, 1u, 4u, 5u, 9u}) {
        QCOMPARE(r.registry.readPage(&r.planes.p, page), 0);
        const RasterInfo &info = r.planes.info();
        QCOMPARE(info.width, 8u);
        QCOMPARE(info.height, 6u);
        QCOMPARE(info.channels, 2u);
        QCOMPARE(info.depth, 16u);
        for (unsigned c = 0; c < 2; ++c)
            for (unsigned y = 0; y < 6; ++y)
                for (unsigned x = 0; x < 8; ++x)
                    QCOMPARE(r.planes.words(c)[y * 8 + x], sampleAt(c, std::min(page, 5u), x, y));
    }
    // None of the reads, including the one of page 9, reported an error.
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join('|')));

    // The tags are loaded for page 0 before any of them are read.
    r.registry.refreshTags(0);
    const DMetadataMap &tags = r.registry.tags();
    QCOMPARE(tags.getTag("date_time"), DString("2010-03-01 10:20:30"));
    QCOMPARE(tags.getTag("channel_0_name"), DString("Alexa Fluor 488"));
    QCOMPARE(tags.getTag("channel_1_name"), DString("Cy5"));
    // Channel 0 is mostly green, channel 1 mostly red; blue keeps none.
    QCOMPARE(tags.getTag("display_channel_red"), DString("1"));
    QCOMPARE(tags.getTag("display_channel_green"), DString("0"));
    QCOMPARE(tags.getTag("display_channel_blue"), DString("-1"));
    QCOMPARE(tags.getTag("custom/Acquisition Parameters Common/LaserTransmissivity"), DString("12"));
    QCOMPARE(tags.getTag("custom/Axis 3 Parameters Common/PixUnit"), DString("nm"));
    QVERIFY(!tags.hasKey("custom/Sequential Group 0/Skipped"));
    QVERIFY(!tags.hasKey("custom/ProfileSaveInfo/Skipped"));
    // X: 1.6 um over 8 samples is 0.2. Z: 1500 nm over 3 samples is 500 nm, or 0.5 um. T: 500 ms
    // over 2 samples is 0.25 s.
    QCOMPARE(r.registry.pixelSizeX(), 0.2);
    QCOMPARE(r.registry.pixelSizeZ(), 0.5);
    QCOMPARE(r.registry.pixelSizeT(), 0.25);
}

void TestOib::pagesAndDimensions_data()
{
    QTest::addColumn<int>("axisCount");
    QTest::addColumn<int>("z");
    QTest::addColumn<int>("t");
    QTest::addColumn<int>("lambda");
    QTest::addColumn<unsigned>("pages");
    QTest::addColumn<unsigned>("dimCount");
    QTest::addColumn<unsigned>("dim3");

    // Each row gives the declared axis count, the Z, T and lambda sizes, and then the expected
    // page count, dimension count and axis of the fourth dimension.
    QTest::newRow("three axes: one page, names still with Z") << 3 << 4 << 0 << 0 << 1u << 4u << unsigned(RasterAxisZ);
    QTest::newRow("z series") << 4 << 5 << 0 << 0 << 5u << 4u << unsigned(RasterAxisZ);
    QTest::newRow("t series without z") << 5 << 0 << 3 << 0 << 3u << 4u << unsigned(RasterAxisT);
    QTest::newRow("z and t") << 5 << 2 << 3 << 0 << 6u << 5u << unsigned(RasterAxisZ);
    QTest::newRow("z series, five axes, no t") << 5 << 5 << 0 << 0 << 5u << 4u << unsigned(RasterAxisZ);
    // Lambda multiplies the page count but is expected to add no dimension: three dimensions and
    // no fourth axis.
    QTest::newRow("lambda series without z or t") << 7 << 0 << 0 << 3 << 3u << 3u << unsigned(RasterAxisNone);
    QTest::newRow("z within lambda") << 7 << 2 << 0 << 2 << 4u << 4u << unsigned(RasterAxisZ);
    QTest::newRow("one plane") << 2 << 0 << 0 << 0 << 1u << 3u << unsigned(RasterAxisNone);
}

// Every plane position along z, t and lambda is a page of its own planes.
void TestOib::pagesAndDimensions()
{
    QFETCH(int, axisCount);
    QFETCH(int, z);
    QFETCH(int, t);
    QFETCH(int, lambda);
    QFETCH(unsigned, pages);
    QFETCH(unsigned, dimCount);
    QFETCH(unsigned, dim3);
    OibLayout layout;
    layout.axisCount = axisCount;
    layout.axes[3].maxSize = z;
    layout.axes[4].maxSize = t;
    layout.axes[6].maxSize = lambda;
    // Checks the fixture's own page count before the codec's count is compared with it.
    QCOMPARE(layout.pages(), pages);
    const QString path = build(layout, QStringLiteral("dims"));
    Reader r;
    QCOMPARE(r.registry.startReading(path.toLocal8Bit().constData()), 0);
    QCOMPARE(r.registry.sessionPageCount(), pages);
    const RasterInfo info = r.registry.pageDescription(0);
    QCOMPARE(info.dimCount, dimCount);
    // dims[3] is checked only when the page has more than three dimensions; otherwise it has to
    // hold no axis.
    QCOMPARE(unsigned(info.dims[3].axis), dimCount > 3 ? dim3 : unsigned(RasterAxisNone));
    QCOMPARE(info.zSize, unsigned(std::max(z, 1)));
    QCOMPARE(info.tSize, unsigned(std::max(t, 1)));
    // Each page its own planes, as the stream map names them.
    for (unsigned page = 0; page < pages; ++page) {
        QVERIFY2(r.registry.readPage(&r.planes.p, page) == 0, qPrintable(r.errors.join('|')));
        // Channel 1's first pixel and channel 0's last pixel (index 5 x 8 + 7 = 47 of the 8 x 6
        // plane) must come from this page's own streams.
        QCOMPARE(r.planes.words(1)[0], sampleAt(1, page, 0, 0));
        QCOMPARE(r.planes.words(0)[5 * 8 + 7], sampleAt(0, page, 7, 5));
    }
}

void TestOib::pixelSizes_data()
{
    QTest::addColumn<Axis>("x");
    QTest::addColumn<Axis>("t");
    QTest::addColumn<QString>("xSize");
    QTest::addColumn<QString>("xUnit");
    QTest::addColumn<QString>("tSize");
    QTest::addColumn<QString>("tUnit");

    // 102.4 um over 512 samples is 0.2 um; a T axis with no samples gives 0 and no unit.
    QTest::newRow("micrometres, extent over samples") << Axis{512, 0, 102.4, "um"} << Axis{0, 0, 0, "s"}
                                                      << "0.200000" << "microns" << "0.000000" << "";
    // 800 nm over 4 samples is 200 nm, reported as 0.2 microns; 500 ms over 10 samples is reported
    // as 0.05 seconds.
    QTest::newRow("nanometres") << Axis{4, 0, 800, "nm"} << Axis{10, 0, 500, "ms"} << "0.200000" << "microns"
                                << "0.050000" << "seconds";
    // An end below the start still gives a positive size: (8 - 0) / 4 = 2.
    QTest::newRow("reversed extent, seconds kept") << Axis{4, 8, 0, "um"} << Axis{10, 0, 5, "s"} << "2.000000"
                                                   << "microns" << "0.500000" << "seconds";
    // With zero samples the size is 0 and no unit is reported, even when an extent and a unit are
    // given.
    QTest::newRow("no samples") << Axis{0, 0, 10, "um"} << Axis{0, 0, 0, "ms"} << "0.000000" << "" << "0.000000"
                                << "";
}

void TestOib::pixelSizes()
{
    QFETCH(Axis, x);
    QFETCH(Axis, t);
    QFETCH(QString, xSize);
    QFETCH(QString, xUnit);
    QFETCH(QString, tSize);
    QFETCH(QString, tUnit);
    OibLayout layout;
    layout.axes[0] = x;
    layout.axes[4] = t;
    layout.axes[2].maxSize = 0; // the description alone: no planes
    const QString path = build(layout, QStringLiteral("sizes"));
    Reader r;
    QCOMPARE(r.registry.startReading(path.toLocal8Bit().constData()), 0);
    // The resolution tags are read from page 0's tags.
    r.registry.refreshTags(0);
    const DMetadataMap &tags = r.registry.tags();
    QCOMPARE(QString::fromStdString(tags.getTag("pixel_resolution_x")), xSize);
    QCOMPARE(QString::fromStdString(tags.getTag("pixel_resolution_unit_x")), xUnit);
    QCOMPARE(QString::fromStdString(tags.getTag("pixel_resolution_t")), tSize);
    QCOMPARE(QString::fromStdString(tags.getTag("pixel_resolution_unit_t")), tUnit);
}

void TestOib::channelsAndDisplay_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("physical");
    QTest::addColumn<QVector<QVector<int>>>("contrasts");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("display"); // red, green, blue

    using C = QVector<QVector<int>>;
    // Rows with fewer contrast entries than channels write LUT streams only for the first
    // channels.
    QTest::newRow("three named channels, tie keeps the order")
        << 3 << 3 << C{{10, 10, 5}} << "Alexa Fluor 488|Cy5|DAPI" << "0 1 2";
    QTest::newRow("second channel section without number") << 3 << 1 << C{} << "Alexa Fluor 488" << "0 1 2";
    QTest::newRow("green wins") << 2 << 2 << C{{3, 9, 5}, {0, 0, 0}} << "Alexa Fluor 488|Cy5" << "0 0 -1";
    QTest::newRow("one channel") << 1 << 1 << C{} << "Alexa Fluor 488" << "0 -1 -1";
    // Blue is channel 0's largest contrast; the expected display shows this single channel as red
    // as well as blue.
    QTest::newRow("one channel shown blue") << 1 << 1 << C{{0, 1, 2}} << "Alexa Fluor 488" << "0 -1 0";
    // When both channels lead with red, the later channel is shown as red.
    QTest::newRow("later channel wins") << 2 << 2 << C{{9, 0, 0}, {9, 0, 0}} << "Alexa Fluor 488|Cy5" << "1 1 -1";
}

void TestOib::channelsAndDisplay()
{
    QFETCH(int, channels);
    QFETCH(int, physical);
    QFETCH(QVector<QVector<int>>, contrasts);
    QFETCH(QString, names);
    QFETCH(QString, display);
    OibLayout layout;
    // Three declared axes leave Z and T uncounted, so the file has a single page.
    layout.axisCount = 3;
    layout.axes[2].maxSize = channels;
    layout.physicalChannels = physical;
    // A third dye for the three-channel rows.
    layout.dyes << QStringLiteral("DAPI");
    layout.contrasts = contrasts;
    const QString path = build(layout, QStringLiteral("channels"));
    Reader r;
    QCOMPARE(r.registry.startReading(path.toLocal8Bit().constData()), 0);
    // Page 0 is read before its tags are refreshed and checked.
    QCOMPARE(r.registry.readPage(&r.planes.p, 0), 0);
    r.registry.refreshTags(0);
    QStringList got;
    // Names are collected from index 0 up to the first index without a channel name tag.
    for (int i = 0; r.registry.tags().hasKey(DString::fromFormat("channel_%d_name", i)); ++i)
        got << QString::fromStdString(r.registry.getTag(DString::fromFormat("channel_%d_name", i)));
    QCOMPARE(got.join('|'), names);
    const QString shown = QString::fromStdString(r.registry.getTag("display_channel_red") + " " +
                                                 r.registry.getTag("display_channel_green") + " " +
                                                 r.registry.getTag("display_channel_blue"));
    QCOMPARE(shown, display);
}

void TestOib::failures_data()
{
    // A code for how the file is damaged (0 to 6), whether startReading is expected to succeed,
    // and a piece of text the reported errors have to contain.
    QTest::addColumn<int>("damage");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("error");

    QTest::newRow("no stream map") << 0 << false << "OibInfo.txt";
    QTest::newRow("no parameter text") << 1 << false << "Stream00000";
    QTest::newRow("8-bit planes for ImageDepth 2") << 2 << true << "8 bits";
    QTest::newRow("a channel's plane missing") << 3 << true << "C002Z001T001.tif";
    // Width 9 is declared against planes of 8 x 6 pixels.
    QTest::newRow("another size than described") << 4 << true << "8x6";
    QTest::newRow("plane claims more pixels than it holds") << 5 << true << "more pixels";
    QTest::newRow("channels sharing one plane claim more than the file") << 6 << true << "more pixels than the";
}

void TestOib::failures()
{
    QFETCH(int, damage);
    QFETCH(bool, opens);
    QFETCH(QString, error);
    OibLayout layout;
    // Case 0 leaves out the stream map and case 1 leaves out the main text.
    layout.withStreamMap = damage != 0;
    layout.withMainText = damage != 1;
    if (damage == 2)
        layout.tiffBits = 8;
    if (damage == 3)
        layout.missingPlaneChannel = 1;
    // Cases 4 to 6 first build a sound file and then rewrite streams in its tree and make the
    // compound file again.
    const QString path = build(layout, QStringLiteral("bad"));
    if (damage == 4 || damage == 5) {
        // The description claims other sizes than the planes have.
        layout.axes[0].maxSize = damage == 4 ? 9 : 4000;
        layout.axes[1].maxSize = damage == 4 ? 6 : 4000;
        // Only the main text file in the tree is replaced; the plane streams keep their 8 x 6
        // pixels.
        QVERIFY(writeFile(testsupport::outPath("bad/Stream00000"), utf16Text(layout.mainText())));
        if (damage == 5) {
            // A plane whose header claims 4000 x 4000 in a few hundred bytes.
            const QString first = testsupport::outPath("bad/Storage00001/Stream00001");
            // With no contrasts, Stream00001 is the first plane; its header then claims 4000 x
            // 4000 16-bit pixels, 32,000,000 bytes, while the stream holds 96 bytes of pixels.
            QVERIFY(writeFile(first, withClaimedSize(readFile(first), 4000, 4000)));
        }
        QUILLARY_REQUIRE_TOOL(writeOle(testsupport::outPath("bad"), path));
    }
    if (damage == 6) {
        // Twelve channels whose plane names all lead to channel 1's stream,
        // through keys of other sections with names of the same length.
        layout.axes[0].maxSize = layout.axes[1].maxSize = 64;
        // A single-channel build, so the tree holds one 64 x 64 plane in Stream00001, 8192 bytes
        // long.
        layout.axes[2].maxSize = 1;
        layout.axes[3].maxSize = 1;
        layout.axes[4].maxSize = 1;
        layout.build(testsupport::outPath("bad"), path);
        // Afterwards the main text is made to claim twelve channels, whose planes the tree does
        // not hold.
        layout.axes[2].maxSize = 12;
        QVERIFY(writeFile(testsupport::outPath("bad/Stream00000"), utf16Text(layout.mainText())));
        QString shared;
        // Appends sections OibSaveIn01 to OibSaveIn11, each mapping Stream00001 to the name of
        // channel c + 1's plane, for example sample_C002Z001T001.tif.
        for (unsigned c = 1; c < 12; ++c)
            shared += QStringLiteral("\r\n[OibSaveIn%1]\r\nStream00001=Storage00001/sample_%2")
                          .arg(c, 2, 10, QLatin1Char('0'))
                          .arg(layout.planeName(0, c));
        const QString map = testsupport::outPath("bad/OibInfo.txt");
        QByteArray text = readFile(map);
        // mid(2) drops the second byte-order mark, so the map stays one UTF-16 text with a single
        // mark at its start.
        text += utf16Text(shared).mid(2);
        QVERIFY(writeFile(map, text));
        QUILLARY_REQUIRE_TOOL(writeOle(testsupport::outPath("bad"), path));
        // Twelve planes of 64 x 64 x 2 bytes need 98304 bytes, so the file is too small to hold
        // them separately.
        QVERIFY(QFileInfo(path).size() < 12 * 64 * 64 * 2);
    }
    Reader r;
    // Only cases 2 to 6 open; each of these has to fail when reading page 0.
    QCOMPARE(r.registry.startReading(path.toLocal8Bit().constData()) == 0, opens);
    if (opens)
        QVERIFY(r.registry.readPage(&r.planes.p, 0) != 0);
    // Every case has to report an error containing the expected text, whether or not the file
    // opened.
    QVERIFY2(r.errors.join('|').contains(error), qPrintable(r.errors.join('|')));
}

// The registry's memory path reads the same pages as the file path.
void TestOib::readsFromMemory()
{
    OibLayout layout;
    const QString path = build(layout, QStringLiteral("memory"));
    const QByteArray bytes = readFile(path);
    // The memory file gets its own writable buffer, and `bytes` stays as it is for the validate
    // checks below.
    QByteArray copy = bytes;
    MemoryFile file;
    memoryFileInit(&file, copy.size(), reinterpret_cast<uint8_t *>(copy.data()));
    DCodecRegistry registry;
    // The format is named as "OIB" here, alongside the file name "memory.oib".
    QCOMPARE(registry.sessionStartRead(memoryFileClient(&file), "memory.oib", "OIB"), 0);
    QCOMPARE(registry.sessionPageCount(), 6u);
    codectest::Planes planes;
    // Page 4 is read from memory, and its last pixel of channel 1 has to match what the file path
    // gives.
    QCOMPARE(registry.sessionReadPage(&planes.p, 4), 0);
    QCOMPARE(planes.words(1)[5 * 8 + 7], sampleAt(1, 4, 7, 5));
    uint8_t magic[8] = {};
    // Eight zero bytes are refused with -1.
    QCOMPARE(oibGetCodecDescriptor()->validate(magic, 8), -1);
    // The real file's start is refused too when only 7 bytes of it are offered.
    QCOMPARE(oibGetCodecDescriptor()->validate(reinterpret_cast<const uint8_t *>(bytes.constData()), 7), -1);
}

QTEST_GUILESS_MAIN(TestOib)
#include "tst_oib.moc"
