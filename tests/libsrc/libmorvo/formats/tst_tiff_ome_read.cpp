// Reading OME-TIFF and OME-BigTIFF: files written by tifffile in every
// dimension order read as (z, t) pages of all channels, with their sizes
// and pixel sizes as tags; broken descriptions end in errors.
#include "dimagestack.h"
#include "dtaggedcodecregistry.h"
#include "filebudget.h"
#include "fifotesting.h"
#include "formats/tiff/tiff_private.h"
#include "ome_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

using namespace tifftest;

namespace {

// Opens the file as `subFormat` with `pages` pages and reads them all,
// which must be the planes tifffile wrote; the first page's description.
void readsAsWritten(const QString &path, int subFormat, int pages, const QByteArray &expected, RasterInfo *first)
{
    {
        Run run;
        QCOMPARE(run.openRead(path), 0);
        QCOMPARE(run.session.subFormat, subFormat);
        QCOMPARE(int(run.pageCount()), pages);
    }
    const QByteArray all = readAllPages(path, first);
    QCOMPARE(all.size(), expected.size());
    QVERIFY2(all == expected, "pages differ from what tifffile wrote");
}

// A tagged read session on the file, its first page read.
void openWithFirstPage(DTaggedCodecRegistry &registry, const QString &path)
{
    QCOMPARE(registry.startReading(path.toLocal8Bit().constData()), 0);
    RasterPlanes planes;
    QCOMPARE(registry.readPage(&planes, 0), 0);
    freeRasterPlanes(&planes);
}

// Files whose directories hold the planes as `set` says (make_ome.py
// compose), in a folder of their own; the first image's planes as written.
QByteArray composeSet(const QString &folder, const QString &set)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString planes = folder + "/written.planes";
    const testsupport::ToolResult r =
        testsupport::runTool(testsupport::python(), {ometest::script(), "compose", folder, planes, set});
    if (!r.ok) {
        QTest::qFail(r.err.constData(), __FILE__, __LINE__);
        return {};
    }
    return tifftest::readFile(planes);
}

// Cuts the file to the bytes a Python expression over tifffile's `pages`
// gives ("pages[6].offset": where its seventh directory begins), as a copy
// broken off or an acquisition stopped mid-write leaves it.
bool cutShort(const QString &path, const QString &kept)
{
    const testsupport::ToolResult r = testsupport::runPython("import sys, tifffile\n"
                                                             "with tifffile.TiffFile(sys.argv[1]) as t:\n"
                                                             "    pages = t.pages\n"
                                                             "    print(" + kept + ")\n",
                                                             {path});
    if (!r.ok)
        QTest::qFail(r.err.constData(), __FILE__, __LINE__);
    return r.ok && QFile::resize(path, r.out.trimmed().toLongLong());
}

// The planes of a z stack of 3 z, 2 c and 2 t, in the order given by the
// letters of `order` (fastest first), as compose's JSON.
QString planesInOrder(const QString &order, int image = 0, int firstT = 0, int lastT = 1, int onlyC = -1)
{
    QStringList planes;
    int at[3] = {0, 0, 0};
    const int sizes[3] = {3, 2, 2}; // z, c, t
    auto axis = [](QChar letter) { return letter == 'Z' ? 0 : letter == 'C' ? 1 : 2; };
    const int a0 = axis(order[0]), a1 = axis(order[1]), a2 = axis(order[2]);
    for (at[a2] = 0; at[a2] < sizes[a2]; ++at[a2])
        for (at[a1] = 0; at[a1] < sizes[a1]; ++at[a1])
            for (at[a0] = 0; at[a0] < sizes[a0]; ++at[a0])
                if (at[2] >= firstT && at[2] <= lastT && (onlyC < 0 || at[1] == onlyC))
                    planes << QString("[%1, %2, %3, %4]").arg(image).arg(at[0]).arg(at[1]).arg(at[2]);
    return "[" + planes.join(", ") + "]";
}

// The stack of planesInOrder in two files, t0.ome.tif and `second`, one
// a time point, as compose's JSON; `more` adds keys to the set.
QString splitByTime(const QString &more = QString(), const QString &second = "t1.ome.tif")
{
    return R"({"images": [{"sizes": {"Z": 3, "C": 2, "T": 2}, "order": "XYCZT"}], "files": [{"name": "t0.ome.tif", )"
           R"("planes": )" +
           planesInOrder("CZT", 0, 0, 0) + R"(}, {"name": ")" + second + R"(", "planes": )" +
           planesInOrder("CZT", 0, 1, 1) + "}]" + more + "}";
}

// A set of 4 x 4 planes split by channel into `files` files, c00.ome.tif
// on, each holding its channel's `timePoints` planes, as compose's JSON.
QString channelInEachFile(int files, int timePoints)
{
    QStringList entries;
    for (int c = 0; c < files; ++c) {
        QStringList planes;
        for (int t = 0; t < timePoints; ++t)
            planes << QString("[0, 0, %1, %2]").arg(c).arg(t);
        entries << QString(R"({"name": "c%1.ome.tif", "planes": [%2]})").arg(c, 2, 10, QChar('0')).arg(planes.join(", "));
    }
    return QString(R"({"images": [{"sizes": {"C": %1, "T": %2}, "order": "XYZTC"}], "files": [%3],
                       "height": 4, "width": 4})")
        .arg(files)
        .arg(timePoints)
        .arg(entries.join(", "));
}

// The same stack ordered XYZTC, in c0.ome.tif and c1.ome.tif, one a
// channel.
QString splitByChannel()
{
    return R"({"images": [{"sizes": {"Z": 3, "C": 2, "T": 2}, "order": "XYZTC"}], "files": [{"name": "c0.ome.tif", )"
           R"("planes": )" +
           planesInOrder("ZTC", 0, 0, 1, 0) + R"(}, {"name": "c1.ome.tif", "planes": )" +
           planesInOrder("ZTC", 0, 0, 1, 1) + "}]}";
}

} // namespace

class TestTiffOmeRead : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void tifffileStacks_data();
    void tifffileStacks();
    void brokenDescriptions_data();
    void brokenDescriptions();
    void directoriesThatDoNotFit();
    void descriptionTags();
    void todaysSchema_data();
    void todaysSchema();
    void longRunsOfBlanks();
    void layoutsReadAlike_data();
    void layoutsReadAlike();
    void malformedDescriptionsStayPlainTiff_data();
    void malformedDescriptionsStayPlainTiff();
    void progressCoversThePage();
    void tiffDataPlacesPlanes_data();
    void tiffDataPlacesPlanes();
    void setPlanesThatCannotBeRead_data();
    void setPlanesThatCannotBeRead();
    void notWellFormedSaysWhy_data();
    void notWellFormedSaysWhy();
    void timeUnits_data();
    void timeUnits();
    void damagedSetsReadAsTifffile_data();
    void damagedSetsReadAsTifffile();
    void renamedSetReadsItsOwnPlanes_data();
    void renamedSetReadsItsOwnPlanes();
    void setMembersOpenedSafely_data();
    void setMembersOpenedSafely();
    void largeSetUnderTheOpenFileLimit();
    void membersTakenFromManyThreads();
    void stackUnderTheOpenFileLimit_data();
    void stackUnderTheOpenFileLimit();
    void setReadAsStackOnThePool();
    void channelSplitSetsOpenEachFileOnce_data();
    void channelSplitSetsOpenEachFileOnce();
    void setsBehindLinks_data();
    void setsBehindLinks();
    void namesThatStayInTheFolder_data();
    void namesThatStayInTheFolder();
    void lengthUnits_data();
    void lengthUnits();
    void oneNoticeForTheSet_data();
    void oneNoticeForTheSet();
    void rgbSetMemberThatDoesNotFit();
    void memberPastTheSixteenBitCount();
    void membersCutShortSaidOnce_data();
    void membersCutShortSaidOnce();

private:
    // The set the pool reads, made before anything starts the pool: a tool
    // started after that upsets ThreadSanitizer (README, build/tsan).
    QString m_stackSet;
    QByteArray m_stackPlanes;
};

void TestTiffOmeRead::initTestCase()
{
    const QString folder = testsupport::outPath("set-as-stack");
    QVERIFY(!composeSet(folder, splitByChannel()).isEmpty());
    m_stackSet = folder + "/c1.ome.tif";
    ometest::readWithTifffile(m_stackSet, &m_stackPlanes);
    QVERIFY(!m_stackPlanes.isEmpty());
}

void TestTiffOmeRead::tifffileStacks_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("subFormat");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("z");
    QTest::addColumn<int>("t");
    QTest::addColumn<double>("pixelSize");

    const QString sizes = R"("metadata": {"PhysicalSizeX": 0.25, "PhysicalSizeY": 0.25, "PhysicalSizeZ": 1.5,
                              "TimeIncrement": 2.0})";
    QTest::newRow("XYCZT u16 with sizes")
        << R"({"axes": "TZCYX", "sizes": {"T": 2, "Z": 3, "C": 2}, )" + sizes + "}" << int(TiffFormatOmeTiff) << 6
        << 2 << 3 << 2 << 0.25;
    QTest::newRow("XYZCT u8 BigTIFF")
        << R"({"axes": "TCZYX", "sizes": {"T": 2, "C": 3, "Z": 2}, "dtype": "uint8", "bigtiff": true, )" + sizes +
               "}"
        << int(TiffFormatOmeBigTiff) << 4 << 3 << 2 << 2 << 0.25;
    QTest::newRow("XYZTC f32") << R"({"axes": "CTZYX", "sizes": {"C": 2, "T": 2, "Z": 3}, "dtype": "float32"})"
                               << int(TiffFormatOmeTiff) << 6 << 2 << 3 << 2 << 0.0;
    QTest::newRow("XYCTZ i16") << R"({"axes": "ZTCYX", "sizes": {"Z": 2, "T": 3, "C": 2}, "dtype": "int16"})"
                               << int(TiffFormatOmeTiff) << 6 << 2 << 2 << 3 << 0.0;
    QTest::newRow("XYTZC u32 BigTIFF")
        << R"({"axes": "CZTYX", "sizes": {"C": 2, "Z": 2, "T": 2}, "dtype": "uint32", "bigtiff": true})"
        << int(TiffFormatOmeBigTiff) << 4 << 2 << 2 << 2 << 0.0;
    QTest::newRow("XYTCZ u16") << R"({"axes": "ZCTYX", "sizes": {"Z": 2, "C": 2, "T": 3}})" << int(TiffFormatOmeTiff)
                               << 6 << 2 << 2 << 3 << 0.0;
    QTest::newRow("z stack of one channel in nm")
        << R"({"axes": "ZYX", "sizes": {"Z": 4}, "metadata": {"PhysicalSizeX": 650, "PhysicalSizeXUnit": "nm",
               "PhysicalSizeY": 650, "PhysicalSizeYUnit": "nm"}})"
        << int(TiffFormatOmeTiff) << 4 << 1 << 4 << 1 << 0.65;
    QTest::newRow("RGB samples in one directory")
        << R"({"axes": "ZYXS", "sizes": {"Z": 2}, "dtype": "uint8", "rgb": true})" << int(TiffFormatOmeTiff) << 2 << 3
        << 2 << 1 << 0.0;
}

void TestTiffOmeRead::tifffileStacks()
{
    QFETCH(QString, options);
    QFETCH(int, subFormat);
    QFETCH(int, pages);
    QFETCH(int, channels);
    QFETCH(int, z);
    QFETCH(int, t);
    QFETCH(double, pixelSize);
    const QString name = QString("ome-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    const QByteArray expected = ometest::writeWithTifffile(name, options);
    QVERIFY(!expected.isEmpty());
    const QString path = testsupport::outPath(name + ".tif");

    RasterInfo first;
    readsAsWritten(path, subFormat, pages, expected, &first);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(int(first.channels), channels);
    QCOMPARE(int(first.zSize), z);
    QCOMPARE(int(first.tSize), t);

    DTaggedCodecRegistry registry;
    openWithFirstPage(registry, path);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(registry.pixelSizeX(), pixelSize);
    QCOMPARE(registry.getTag("image_num_z"), DString(std::to_string(z)));
    QCOMPARE(registry.getTag("image_num_t"), DString(std::to_string(t)));
    QCOMPARE(registry.getTag("image_num_c"), DString(std::to_string(channels)));
    QCOMPARE(registry.pixelSizeY(), pixelSize);
    if (options.contains("PhysicalSizeZ")) {
        QCOMPARE(registry.pixelSizeZ(), 1.5);
        QCOMPARE(registry.pixelSizeT(), 2.0);
    }
    QVERIFY(registry.getTag("raw/ome-tiff").contains("<Pixels"));
}

void TestTiffOmeRead::brokenDescriptions_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("goodPages");
    QTest::addColumn<QString>("error");

    // Without DimensionOrder the planes lie as the format's default says.
    QTest::newRow("no DimensionOrder")
        << R"({"axes": "TZCYX", "sizes": {"T": 2, "Z": 2, "C": 2},
               "replace": [["DimensionOrder=\"XYCZT\" ", ""]]})"
        << 4 << QString();
    QTest::newRow("blanks around equals signs")
        << R"({"axes": "TCZYX", "sizes": {"T": 2, "C": 2, "Z": 2},
               "replace": [["DimensionOrder=\"XYZCT\"", "DimensionOrder =  \"XYZCT\""],
                           ["SizeC=\"2\"", "SizeC= \"2\""]]})"
        << 4 << QString();
    // Four directories for a description of 3 x 3 planes and no TiffData:
    // page 2 would lie in directory 6. (With TiffData, the planes they
    // leave out are shown blank: damagedSetsReadAsTifffile.)
    QTest::newRow("more planes than directories")
        << R"({"axes": "ZYX", "sizes": {"Z": 4},
               "replace": [["DimensionOrder=\"XYCZT\"", "DimensionOrder=\"XYTZC\""],
                           ["SizeZ=\"4\" SizeT=\"1\"", "SizeZ=\"3\" SizeT=\"3\""],
                           ["<TiffData IFD=\"0\" PlaneCount=\"4\"/>", ""]]})"
        << 2 << "directory 6 cannot be read";
}

void TestTiffOmeRead::brokenDescriptions()
{
    QFETCH(QString, options);
    QFETCH(int, goodPages);
    QFETCH(QString, error);
    const QString name = QString("broken-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    const QByteArray expected = ometest::writeWithTifffile(name, options);
    QVERIFY(!expected.isEmpty());

    Run run;
    QCOMPARE(run.openRead(testsupport::outPath(name + ".tif")), 0);
    QCOMPARE(run.session.subFormat, int(TiffFormatOmeTiff));
    QByteArray all;
    for (int p = 0; p < goodPages; ++p) {
        QCOMPARE(run.readPage(unsigned(p)), 0);
        all += run.allPlanes();
    }
    if (error.isEmpty()) {
        QCOMPARE(all, expected);
        return;
    }
    QCOMPARE(run.readPage(unsigned(goodPages)), 1);
    QVERIFY2(run.errors.join(' ').contains(error), qPrintable(run.errors.join("; ")));
    QCOMPARE(run.planes.info.channels, 0u);
}

// A channel directory of another size is an error, not a plane left
// unread; so are more channels than a page can hold, and a blank plane
// of a size that the page's directory cannot hold; an OME-like text
// without Pixels leaves the file plain TIFF.
void TestTiffOmeRead::directoriesThatDoNotFit()
{
    // A time series whose second time point was never written, its one
    // plane's width made 60,000 by tiffset: no blank page of that size.
    const QString wide = testsupport::outPath("wide-blank.tif");
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(
        testsupport::python(),
        {ometest::script(), "pages", wide,
         R"(<OME><Image><Pixels DimensionOrder="XYCZT" SizeC="1" SizeZ="1" SizeT="2"><TiffData IFD="0"/>)"
         R"(</Pixels></Image></OME>)",
         "19"}));
    QUILLARY_REQUIRE_TOOL(testsupport::runTool("tiffset", {"-s", "256", "60000", wide}));
    {
        Run run;
        QCOMPARE(run.openRead(wide), 0);
        QCOMPARE(run.session.subFormat, int(TiffFormatOmeTiff));
        QCOMPARE(run.pageCount(), 2u);
        QCOMPARE(run.readPage(1), 1);
        QVERIFY2(run.errors.join(' ').contains("channel 1 of page 2 (z 1, t 2) cannot be shown blank: the page's "
                                               "60000 x 19 pixels cannot come from its directory"),
                 qPrintable(run.errors.join("; ")));
        QVERIFY(run.notices.isEmpty());
    }

    const QString mixed = testsupport::outPath("mixed-sizes.tif");
    const testsupport::ToolResult made = testsupport::runTool(
        testsupport::python(),
        {ometest::script(), "pages", mixed,
         R"(<OME><Image><Pixels DimensionOrder="XYCZT" SizeC="2" SizeZ="1" SizeT="1"/></Image></OME>)", "19", "10"});
    QUILLARY_REQUIRE_TOOL(made);
    {
        Run run;
        QCOMPARE(run.openRead(mixed), 0);
        QCOMPARE(run.session.subFormat, int(TiffFormatOmeTiff));
        QCOMPARE(run.pageCount(), 1u);
        QCOMPARE(run.readPage(0), 1);
        QVERIFY2(run.errors.join(' ').contains("is not a plane of the page"), qPrintable(run.errors.join("; ")));
    }

    const QString many = testsupport::outPath("600-channels.tif");
    QStringList args{ometest::script(), "pages", many,
                     R"(<OME><Image><Pixels DimensionOrder="XYCZT" SizeC="600" SizeZ="1" SizeT="1"/></Image></OME>)"};
    for (int i = 0; i < 600; ++i)
        args << "1";
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(testsupport::python(), args));
    {
        Run run;
        QCOMPARE(run.openRead(many), 0);
        QCOMPARE(run.readPage(0), 1);
        QVERIFY2(run.errors.join(' ').contains("600 channels"), qPrintable(run.errors.join("; ")));
    }

    const QString plain = testsupport::outPath("no-pixels.tif");
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(testsupport::python(),
                                               {ometest::script(), "pages", plain,
                                                "<OME><Image Name=\"x\"/></OME>", "19", "19"}));
    Run run;
    QCOMPARE(run.openRead(plain), 0);
    QCOMPARE(run.session.subFormat, int(TiffFormatTiff));
    QCOMPARE(run.pageCount(), 2u);
}

// Channel names, stage positions, date, instrument and original metadata
// of an older OME document.
void TestTiffOmeRead::descriptionTags()
{
    const QString description =
        R"(<OME><Image Name="x" PixelSizeX="0.4" PixelSizeY="0.4"><CreationDate>2009-03-12T14:20:33</CreationDate>)"
        R"(<Pixels DimensionOrder="XYCZT" PixelType="Uint8" SizeX="27" SizeY="19" SizeC="3" SizeZ="2" SizeT="1"/>)"
        R"(<Plane TheC="0" TheZ="0" TheT="0"/>)"
        R"(<Plane TheC="0" TheZ="1" TheT="0"><StagePosition PositionX="1.5" PositionY="-2" PositionZ="7"/></Plane>)"
        // Planes outside the stack have no page: no position, and no
        // overflow on the way (t x SizeZ).
        R"(<Plane TheC="0" TheZ="1" TheT="2147483647"><StagePosition PositionX="9"/></Plane>)"
        R"(<Plane TheC="0" TheZ="-1" TheT="0"><StagePosition PositionX="9"/></Plane>)"
        R"(<LogicalChannel ID="LogicalChannel:0" Name="GFP" ExWave="488"><ChannelComponent Index="0"/>)"
        R"(</LogicalChannel><LogicalChannel ID="LogicalChannel:1" Name="DAPI &amp; co"><ChannelComponent Index="1"/>)"
        R"(</LogicalChannel></Image><Instrument ID="Instrument:0"><LightSource ID="LightSource:2">)"
        R"(<Laser LaserMedium="HeNe" Wavelength="633"/></LightSource><Objective Model="Plan-Apo 63x"/>)"
        R"(<NominalMagnification>63</NominalMagnification></Instrument><CustomAttributes>)"
        R"(<OriginalMetadata ID="OriginalMetadata:0" Name="Exposure" Value="20 ms"/>)"
        R"(<OriginalMetadata ID="OriginalMetadata:1" Name="Gain" Value="2"/></CustomAttributes></OME>)";
    const QString path = testsupport::outPath("old-document.tif");
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(
        testsupport::python(), {ometest::script(), "pages", path, description, "19", "19", "19", "19", "19", "19"}));
    DTaggedCodecRegistry registry;
    QCOMPARE(registry.startReading(path.toLocal8Bit().constData()), 0);
    QCOMPARE(registry.pixelSizeX(), 0.4);
    const std::pair<const char *, const char *> expected[] = {
        {"channel_0_name", "GFP - 488nm"}, {"channel_1_name", "DAPI & co"}, {"channel_2_name", "HeNe - 633nm"},
        {"stage_position_x/0", "1.500000"}, {"stage_position_x/1", "1.500000"}, {"stage_position_y/1", "-2.000000"}, {"stage_position_z/1", "7.000000"},
        {"date_time", "2009-03-12 14:20:33"}, {"objective", "Plan-Apo 63x"}, {"magnification", "63X"},
        {"custom/Exposure", "20 ms"}, {"custom/Gain", "2"}, {"image_num_c", "3"}, {"image_num_z", "2"},
    };
    for (const auto &[key, value] : expected)
        QVERIFY2(registry.getTag(key) == value, qPrintable(QString("%1 = %2").arg(key, registry.getTag(key).c_str())));
    for (const auto &[key, value] : registry.tags())
        QVERIFY2(!QByteArray::fromStdString(key).startsWith("stage_position") || key.back() == '0' || key.back() == '1',
                 key.c_str());
}

// Files in the schema of today, written by tifffile: channel names from
// the Channel elements (UTF-8 as written, wavelengths in nanometres) and
// the date from AcquisitionDate, as tifffile reads them; the same tags as
// the first schema gives.
void TestTiffOmeRead::todaysSchema_data()
{
    QTest::addColumn<QString>("metadata");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("date");
    QTest::newRow("names and acquisition date")
        << R"("AcquisitionDate": "2021-03-04T10:15:00", "Channel": {"Name": ["DAPI", "GFP-α", "Cy5"]})"
        << QStringList{"DAPI", "GFP-\u03B1", "Cy5"} << "2021-03-04 10:15:00";
    QTest::newRow("wavelengths in nm and um")
        << R"("Channel": {"Name": ["DAPI", "GFP-α", "Cy5"], "ExcitationWavelength": [405, 0.488, ""],
               "ExcitationWavelengthUnit": ["nm", "µm", "nm"]})"
        << QStringList{"DAPI - 405nm", "GFP-\u03B1 - 488nm", "Cy5"} << QString();
    QTest::newRow("a channel without a name") << R"("Channel": {"Name": ["", "GFP", ""]})"
                                              << QStringList{"", "GFP", ""} << QString();
    QTest::newRow("date with fraction and zone") << R"("AcquisitionDate": "2021-03-04T10:15:00.250+01:00")"
                                                 << QStringList{"", "", ""} << "2021-03-04 10:15:00.250+01:00";
}

void TestTiffOmeRead::todaysSchema()
{
    QFETCH(QString, metadata);
    QFETCH(QStringList, names);
    QFETCH(QString, date);
    const QString name = QString("today-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    QVERIFY(!ometest::writeWithTifffile(name, R"({"axes": "CYX", "sizes": {"C": 3}, "metadata": {)" + metadata + "}}")
                 .isEmpty());
    const QString path = testsupport::outPath(name + ".tif");
    const QJsonObject tifffile = ometest::readWithTifffile(path, nullptr);
    const QJsonArray seen = tifffile["channelNames"].toArray();

    DTaggedCodecRegistry registry;
    openWithFirstPage(registry, path);
    if (QTest::currentTestFailed())
        return;
    registry.refreshTags(0);
    for (int c = 0; c < 3; ++c) {
        const DString tag = registry.getTag(DString::fromFormat("channel_%d_name", c));
        const QString ours = QString::fromUtf8(tag.data(), qsizetype(tag.size()));
        QCOMPARE(ours, names[c]);
        // tifffile names the channel alike (the wavelength aside).
        QVERIFY2(ours.startsWith(seen.at(c).toString()), qPrintable(seen.at(c).toString()));
        QCOMPARE(QString::fromUtf8(registry.channelNames().at(size_t(c)).c_str()), names[c]);
    }
    if (date.isEmpty()) {
        QVERIFY(!tifffile.contains("AcquisitionDate"));
    } else {
        QCOMPARE(QString::fromStdString(registry.getTag("date_time")), date);
        QCOMPARE(QString::fromStdString(registry.dateTime()), date);
        QCOMPARE(tifffile["AcquisitionDate"].toString().replace('T', ' '), date);
    }
}

// Runs of blanks in elements, around equals signs and in a value (the
// time such runs take is bench/'s).
void TestTiffOmeRead::longRunsOfBlanks()
{
    const QString blanks(30000, ' ');
    const QString description = R"(<OME><Image Name="x"><Pixels DimensionOrder="XYCZT")" + blanks +
                                R"(SizeX="27" SizeY="19" SizeC="1" SizeZ = )" + blanks +
                                R"("2" SizeT="1" PhysicalSizeX="0.5"><Channel Name="G)" + blanks +
                                R"(FP" SamplesPerPixel="1"/></Pixels></Image></OME>)";
    const QString path = testsupport::outPath("blanks.tif");
    QUILLARY_REQUIRE_TOOL(
        testsupport::runTool(testsupport::python(), {ometest::script(), "pages", path, description, "19", "19"}));
    DTaggedCodecRegistry registry;
    QCOMPARE(registry.startReading(path.toLocal8Bit().constData()), 0);
    QCOMPARE(registry.sessionPageCount(), 2u);
    QCOMPARE(registry.pixelSizeX(), 0.5);
    // Blanks inside a value stay.
    QCOMPARE(registry.getTag("channel_0_name"), DString("G" + blanks.toStdString() + "FP"));
}

// One 3 Z x 2 C stack written by tifffile, its description then written
// again as XML allows: whatever the layout, the same sizes, pixel sizes,
// channel names and planes as the compact file, as tifffile reads them.
void TestTiffOmeRead::layoutsReadAlike_data()
{
    QTest::addColumn<QStringList>("layout");
    QTest::newRow("as tifffile writes it") << QStringList();
    QTest::newRow("attributes on lines of their own") << QStringList{"lines"};
    QTest::newRow("single quotes") << QStringList{"single"};
    QTest::newRow("ome prefix") << QStringList{"prefix"};
    QTest::newRow("entity and character references") << QStringList{"entities"};
    // Image, Pixels and Channel elements of other namespaces ahead of the
    // image: an annotation's own XML, not the stack.
    QTest::newRow("foreign elements of the same names") << QStringList{"foreign"};
    QTest::newRow("all at once") << QStringList{"lines", "single", "prefix", "entities", "foreign"};
}

void TestTiffOmeRead::layoutsReadAlike()
{
    QFETCH(QStringList, layout);
    const QString name = QString("layout-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    const QString options =
        R"({"axes": "ZCYX", "sizes": {"Z": 3, "C": 2}, "metadata": {"PhysicalSizeX": 0.25, "PhysicalSizeY": 0.5,
            "PhysicalSizeZ": 1.5, "Channel": {"Name": ["DAPI & <co>", "GFP-α"]}}, "layout": [)" +
        (layout.isEmpty() ? QString() : '"' + layout.join(R"(", ")") + '"') + "]}";
    const QByteArray expected = ometest::writeWithTifffile(name, options);
    QVERIFY(!expected.isEmpty());
    const QString path = testsupport::outPath(name + ".tif");
    // tifffile reads the file written again as the compact one.
    const QJsonObject tifffile = ometest::readWithTifffile(path, nullptr);
    QCOMPARE(tifffile["shape"].toArray(), (QJsonArray{1, 3, 2, 19, 27}));
    QCOMPARE(tifffile["channelNames"].toArray(), (QJsonArray{"DAPI & <co>", "GFP-\u03B1"}));
    RasterInfo first;
    readsAsWritten(path, int(TiffFormatOmeTiff), 3, expected, &first);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(int(first.channels), 2);
    QCOMPARE(int(first.zSize), 3);
    QCOMPARE(int(first.tSize), 1);

    DTaggedCodecRegistry registry;
    openWithFirstPage(registry, path);
    if (QTest::currentTestFailed())
        return;
    registry.refreshTags(0);
    QCOMPARE(registry.pixelSizeX(), 0.25);
    QCOMPARE(registry.pixelSizeY(), 0.5);
    QCOMPARE(registry.pixelSizeZ(), 1.5);
    QCOMPARE(registry.getTag("image_num_z"), DString("3"));
    QCOMPARE(registry.getTag("image_num_c"), DString("2"));
    QCOMPARE(registry.getTag("channel_0_name"), DString("DAPI & <co>"));
    QCOMPARE(registry.getTag("channel_1_name"), DString("GFP-\xCE\xB1"));
}

// A description that is not well-formed XML, or passes the reader's
// limits, describes no stack: the file reads as the plain TIFF it is.
void TestTiffOmeRead::malformedDescriptionsStayPlainTiff_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("problem"); // the tag that says why
    const QString pixels = R"(<Pixels DimensionOrder="XYCZT" SizeC="1" SizeZ="2" SizeT="1"/>)";
    const QString notRead = "OME-XML not read: ";
    QTest::newRow("unclosed element") << "<OME><Image>" + pixels + "</OME>" << notRead + "an end tag";
    QTest::newRow("end tag of another element") << "<OME><Image>" + pixels + "</Pixels></OME>" << notRead + "an end tag";
    QTest::newRow("unquoted value") << R"(<OME><Image><Pixels SizeZ=2 SizeC="1"/></Image></OME>)"
                                    << notRead + "an attribute without a quoted value";
    QTest::newRow("attributes not parted") << R"(<OME><Image><Pixels SizeZ="2"SizeC="1"/></Image></OME>)"
                                           << notRead + "a malformed attribute";
    QTest::newRow("unknown entity") << R"(<OME><Image Name="a &b; c">)" + pixels + "</Image></OME>"
                                    << notRead + "an unknown entity";
    QTest::newRow("a bare ampersand") << R"(<OME><Image Name="a & c">)" + pixels + "</Image></OME>"
                                      << notRead + "an unknown entity";
    QTest::newRow("unbound prefix") << "<ome:OME><ome:Image><ome:Pixels SizeZ=\"2\"/></ome:Image></ome:OME>"
                                    << notRead + "an element prefix bound to no namespace";
    QTest::newRow("OME names in another namespace")
        << R"(<OME xmlns="http://example.org/not-ome"><Image>)" + pixels + "</Image></OME>"
        << notRead + R"(its namespace "http://example.org/not-ome" is not an OME schema's)";
    QTest::newRow("a misspelt OME namespace")
        << R"(<OME xmlns="http://www.openmicroscopy.org/schemas/ome/2016-06"><Image>)" + pixels + "</Image></OME>"
        << notRead + R"(its namespace "http://www.openmicroscopy.org/schemas/ome/2016-06" is not an OME schema's)";
    QTest::newRow("the same under a prefix")
        << R"(<o:OME xmlns:o="http://www.openmicroscopy.org/schemas/ome/2016-06"><o:Image>)" +
               QString(pixels).replace("<Pixels", "<o:Pixels") + "</o:Image></o:OME>"
        << notRead + R"(its namespace "http://www.openmicroscopy.org/schemas/ome/2016-06" is not an OME schema's)";
    QTest::newRow("a second root") << "<OME><Image>" + pixels + "</Image></OME><OME/>"
                                   << notRead + "a second root element";
    QTest::newRow("nested past the limit")
        << "<OME><Image>" + pixels + QString("<a>").repeated(300) + QString("</a>").repeated(300) + "</Image></OME>"
        << notRead + "elements nested too deeply";
}

void TestTiffOmeRead::malformedDescriptionsStayPlainTiff()
{
    QFETCH(QString, description);
    QFETCH(QString, problem);
    const QString path = testsupport::outPath(QString("malformed-%1.tif").arg(QTest::currentDataTag()).replace(' ', '-'));
    QUILLARY_REQUIRE_TOOL(
        testsupport::runTool(testsupport::python(), {ometest::script(), "pages", path, description, "19", "19"}));
    {
        Run run;
        QCOMPARE(run.openRead(path), 0);
        QCOMPARE(run.session.subFormat, int(TiffFormatTiff));
        QCOMPARE(run.pageCount(), 2u);
    }
    DTaggedCodecRegistry registry;
    openWithFirstPage(registry, path);
    if (QTest::currentTestFailed())
        return;
    registry.refreshTags(0);
    const QString said = QString::fromUtf8(registry.getTag("ome_xml_problem").c_str());
    QVERIFY2(said.startsWith(problem), qPrintable(said));
}

// A page of three channel directories reports one progress over all its
// rows, not each directory's own from its start.
void TestTiffOmeRead::progressCoversThePage()
{
    QVERIFY(!ometest::writeWithTifffile("ome-progress", R"({"axes": "CYX", "sizes": {"C": 3}})").isEmpty());
    Run run;
    QStringList texts;
    QList<uint64_t> done;
    QSet<uint64_t> totals;
    run.session.progress = [&](uint64_t d, uint64_t total, const char *text) {
        texts << QString::fromUtf8(text);
        done << d;
        totals << total;
    };
    QCOMPARE(run.openRead(testsupport::outPath("ome-progress.tif")), 0);
    QCOMPARE(run.readPage(0), 0);
    QCOMPARE(run.planes.info.channels, 3u);
    QVERIFY(!texts.isEmpty());
    QCOMPARE(QSet<QString>(texts.begin(), texts.end()), QSet<QString>{"Reading OME-TIFF"});
    QCOMPARE(totals, QSet<uint64_t>{19 * 3});
    QVERIFY(std::is_sorted(done.begin(), done.end()));
    QVERIFY2(done.last() >= 19 * 2 && done.last() <= 19 * 3, qPrintable(QString::number(done.last())));
    // The session's own procedure is back once the page is read.
    texts.clear();
    run.session.progress(1, 2, "mine");
    QCOMPARE(texts, QStringList{"mine"});
}

// TiffData puts planes in directories of its choosing, in this file or in
// another of the set: every page is tifffile's plane at the same (z, c, t).
void TestTiffOmeRead::tiffDataPlacesPlanes_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("open");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("channels");

    const QString stack = R"({"sizes": {"Z": 3, "C": 2, "T": 2}, "order": "XYCZT"})";
    QTest::newRow("directories z fastest under XYCZT, a TiffData for each")
        << R"({"images": [)" + stack + R"(], "files": [{"name": "a.ome.tif", "planes": )" + planesInOrder("ZCT") + "}]}"
        << "a.ome.tif" << 6 << 2;
    QTest::newRow("a TiffData for each, PlaneCount left out")
        << R"({"images": [)" + stack + R"(], "files": [{"name": "a.ome.tif", "planes": )" + planesInOrder("TZC") +
               R"(}], "description": [[" PlaneCount=\"1\"", ""]]})"
        << "a.ome.tif" << 6 << 2;
    QTest::newRow("planes from directory 2 on")
        << R"({"images": [)" + stack + R"(], "files": [{"name": "a.ome.tif", "filler": 2, "planes": )" +
               planesInOrder("CZT") + "}]}"
        << "a.ome.tif" << 6 << 2;
    // One TiffData without attributes: every plane from the first
    // directory on, in DimensionOrder.
    QTest::newRow("a TiffData without attributes")
        << R"({"images": [)" + stack + R"(], "files": [{"name": "a.ome.tif", "planes": )" + planesInOrder("CZT") +
               R"(}], "description": [[" IFD=\"0\" FirstZ=\"0\" FirstC=\"0\" FirstT=\"0\" PlaneCount=\"12\"", ""]]})"
        << "a.ome.tif" << 6 << 2;
    // The image listed first lies in the directories after the other's.
    QTest::newRow("two images listed the other way")
        << R"({"images": [)" + stack + R"(, {"sizes": {"Z": 2}, "order": "XYZCT"}],
               "files": [{"name": "a.ome.tif", "planes": [[1, 0, 0, 0], [1, 1, 0, 0], )" +
               planesInOrder("CZT").mid(1) + "}]}"
        << "a.ome.tif" << 6 << 2;
    const QString split = splitByTime();
    QTest::newRow("a set split by time, opened from its first file") << split << "t0.ome.tif" << 6 << 2;
    QTest::newRow("a set split by time, opened from its second file") << split << "t1.ome.tif" << 6 << 2;
    QTest::newRow("a set without its own UUIDs, by file names")
        << QString(split).replace("]}", R"(], "uuid": false})") << "t1.ome.tif" << 6 << 2;
}

void TestTiffOmeRead::tiffDataPlacesPlanes()
{
    QFETCH(QString, set);
    QFETCH(QString, open);
    QFETCH(int, pages);
    QFETCH(int, channels);
    const QString folder = testsupport::outPath(QString("set-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    const QByteArray written = composeSet(folder, set);
    QVERIFY(!written.isEmpty());
    const QString path = folder + "/" + open;
    QByteArray tifffilePlanes;
    const QJsonObject tifffile = ometest::readWithTifffile(path, &tifffilePlanes);
    QCOMPARE(tifffile["shape"].toArray(), (QJsonArray{2, 3, 2, 19, 27}));
    QVERIFY2(tifffilePlanes == written, "tifffile reads other planes than were written");
    RasterInfo first;
    readsAsWritten(path, int(TiffFormatOmeTiff), pages, tifffilePlanes, &first);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(int(first.channels), channels);
    QCOMPARE(int(first.zSize), 3);
    QCOMPARE(int(first.tSize), 2);
}

// A plane of a file that is missing, or named outside the folder, is
// shown blank with a notice that names the file, once for the set; the
// planes of the files at hand still read, and no plane stands in for
// another.
void TestTiffOmeRead::setPlanesThatCannotBeRead_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("removeSecond");
    QTest::addColumn<bool>("fromIndex"); // opened from a third file that holds none of the planes
    QTest::addColumn<QString>("notice");
    QTest::newRow("second file missing") << QString() << true << false << R"("t1.ome.tif" is missing)";
    QTest::newRow("a name outside the folder")
        << R"([["FileName=\"t1.ome.tif\"", "FileName=\"../t1.ome.tif\""]])" << false << false
        << R"("../t1.ome.tif" is refused: the name leaves the folder)";
    QTest::newRow("a name that climbs out and back")
        << R"([["FileName=\"t1.ome.tif\"", "FileName=\"../x/t1.ome.tif\""]])" << false << false
        << R"("../x/t1.ome.tif" is refused: the name leaves the folder)";
    // The set is the two files that hold its planes.
    QTest::newRow("opened from a file that holds no planes")
        << QString() << true << true << R"("t1.ome.tif" is missing)";
}

void TestTiffOmeRead::setPlanesThatCannotBeRead()
{
    QFETCH(QString, change);
    QFETCH(bool, removeSecond);
    QFETCH(bool, fromIndex);
    QFETCH(QString, notice);
    const QString folder = testsupport::outPath(QString("broken-set-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    QString set = splitByTime(change.isEmpty() ? QString() : R"(, "description": )" + change);
    if (fromIndex)
        set.replace(R"("files": [)", R"("files": [{"name": "index.ome.tif", "filler": 1, "planes": []}, )");
    const QByteArray written = composeSet(folder, set);
    QVERIFY(!written.isEmpty());
    if (removeSecond)
        QVERIFY(QFile::remove(folder + "/t1.ome.tif"));
    // A copy of the second file where a name that climbs out and back would lead.
    QDir().mkpath(folder + "/../x");
    QFile::copy(folder + "/t1.ome.tif", folder + "/../x/t1.ome.tif");

    const QString opened = folder + (fromIndex ? "/index.ome.tif" : "/t0.ome.tif");
    Run run;
    QCOMPARE(run.openRead(opened), 0);
    QCOMPARE(run.pageCount(), 6u);
    QByteArray firstTime;
    for (unsigned p = 0; p < 3; ++p) {
        QCOMPARE(run.readPage(p), 0);
        firstTime += run.allPlanes();
    }
    QCOMPARE(firstTime, written.left(firstTime.size()));
    QVERIFY2(run.notices.isEmpty(), qPrintable(run.notices.join("; ")));
    for (unsigned p = 3; p < 6; ++p) {
        QCOMPARE(run.readPage(p), 0);
        QCOMPARE(run.planes.info.channels, 2u);
        QCOMPARE(run.allPlanes(), QByteArray(firstTime.size() / 3, '\0'));
    }
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join("; ")));
    QCOMPARE(run.notices, QStringList{'"' + opened + "\": The planes of 1 of the set's 2 files are shown blank: " +
                                      notice});
}

// A description that is not well-formed XML says why in the tags; a
// control character in a value (as tifffile writes a channel name) is read
// past, the others leave the plain stack.
void TestTiffOmeRead::notWellFormedSaysWhy_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("fault"); // the text at the fault
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("subFormat");
    QTest::addColumn<int>("pages");
    QTest::newRow("a control character in a channel name")
        << R"({"axes": "ZCYX", "sizes": {"Z": 2, "C": 3}, "metadata": {"Channel": {"Name": ["DAPI\u0001", "GFP", "Cy5"]}}})"
        << "\x01" << "OME-XML read with a control character" << int(TiffFormatOmeTiff) << 2;
    QTest::newRow("an ampersand not escaped")
        << R"({"axes": "ZCYX", "sizes": {"Z": 2, "C": 3}, "metadata": {"Channel": {"Name": ["DAPI", "GFP", "Cy5"]}},
               "replace": [["Name=\"GFP\"", "Name=\"GFP & co\""]]})"
        << "& co" << "OME-XML not read: an unknown entity or a bad character reference" << int(TiffFormatTiff) << 6;
    QTest::newRow("text after the end")
        << R"({"axes": "ZCYX", "sizes": {"Z": 2, "C": 3}, "replace": [["</OME>", "</OME>\nend of data"]]})"
        << "end of data" << "OME-XML not read: text outside the root element" << int(TiffFormatTiff) << 6;
}

void TestTiffOmeRead::notWellFormedSaysWhy()
{
    QFETCH(QString, options);
    QFETCH(QString, fault);
    QFETCH(QString, problem);
    QFETCH(int, subFormat);
    QFETCH(int, pages);
    const QString name = QString("not-well-formed-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    const QByteArray expected = ometest::writeWithTifffile(name, options);
    QVERIFY(!expected.isEmpty());
    const QString path = testsupport::outPath(name + ".tif");
    readsAsWritten(path, subFormat, pages, expected, nullptr);
    if (QTest::currentTestFailed())
        return;

    DTaggedCodecRegistry registry;
    openWithFirstPage(registry, path);
    if (QTest::currentTestFailed())
        return;
    registry.refreshTags(0);
    // The place of the fault, in lines and characters of the description
    // as tifffile reads it.
    const testsupport::ToolResult read = testsupport::runTool(
        testsupport::python(),
        {"-c", "import sys, tifffile; print(tifffile.TiffFile(sys.argv[1]).pages[0].description, end='')", path});
    QUILLARY_REQUIRE_TOOL(read);
    const QString description = QString::fromUtf8(read.out);
    const qsizetype at = description.indexOf(fault);
    QVERIFY2(at > 0, qPrintable(description));
    const int line = int(description.left(at).count('\n')) + 1;
    const int column = int(at - description.left(at).lastIndexOf('\n'));
    const QString said = QString::fromUtf8(registry.getTag("ome_xml_problem").c_str());
    QCOMPARE(said, problem + QString(" at line %1, column %2").arg(line).arg(column));
    if (subFormat == int(TiffFormatOmeTiff)) {
        QCOMPARE(registry.getTag("image_num_c"), DString("3"));
        QCOMPARE(registry.getTag("channel_1_name"), DString("GFP"));
    }
}

// "µs" reads as microseconds in a UTF-8 description and in one stored in
// ISO-8859-1 alike, and written with the Greek small mu; the time is the
// number stated, to its last digit, as the tags hand it on.
void TestTiffOmeRead::timeUnits_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<double>("seconds");
    const QString stack = R"("axes": "TYX", "sizes": {"T": 2}, "metadata": {"TimeIncrement": 2.0, "TimeIncrementUnit": )";
    QTest::newRow("µs in UTF-8") << "{" + stack + R"("µs"}})" << 2e-6;
    QTest::newRow("µs in ISO-8859-1") << "{" + stack + R"("µs"}, "latin1": true})" << 2e-6;
    QTest::newRow("ms in ISO-8859-1") << "{" + stack + R"("ms"}, "latin1": true})" << 2e-3;
    QTest::newRow("μs, the Greek small mu") << "{" + stack + R"("\u03bcs"}})" << 2e-6;
    const QString stated = R"("axes": "TYX", "sizes": {"T": 2}, "metadata": {"TimeIncrementUnit": "µs", "TimeIncrement": )";
    QTest::newRow("2.5 µs") << "{" + stated + "2.5}}" << 2.5e-6;
    QTest::newRow("0.4 µs") << "{" + stated + "0.4}}" << 4e-7;
}

void TestTiffOmeRead::timeUnits()
{
    QFETCH(QString, options);
    QFETCH(double, seconds);
    const QString name = QString("time-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    QVERIFY(!ometest::writeWithTifffile(name, options).isEmpty());
    DTaggedCodecRegistry registry;
    openWithFirstPage(registry, testsupport::outPath(name + ".tif"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(registry.pixelSizeT() == seconds, qPrintable(QString::number(registry.pixelSizeT(), 'g', 17)));
}

// Sets as acquisitions and users leave them, read as tifffile reads them:
// every plane that is there in its place, and a plane that no file holds
// blank (tifffile's zeros) with a notice that says why.
void TestTiffOmeRead::damagedSetsReadAsTifffile_data()
{
    QTest::addColumn<QString>("set");          // make_ome.py compose
    QTest::addColumn<QString>("open");
    QTest::addColumn<QStringList>("remove");   // files taken away once written
    QTest::addColumn<QString>("renameTo");     // the file opened, renamed once tifffile read it
    QTest::addColumn<QString>("cut");          // the bytes the file opened keeps, over tifffile's `pages`; empty: all
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("notice");       // the one notice of the blank planes; empty: none

    const QString stack = R"({"sizes": {"Z": 3, "C": 2, "T": 2}, "order": "XYCZT"})";
    const QString stopped =
        R"({"images": [)" + stack + R"(], "files": [{"name": "a.ome.tif", "planes": )" + planesInOrder("CZT", 0, 0, 0) + "}]";
    const QString unwritten = "6 of the stack's 12 planes are not in the file: no TiffData places them; they are "
                              "shown blank";
    // SizeT 2 stated, t 1 never written: channels stay channels.
    QTest::newRow("an acquisition stopped after t 1, one TiffData")
        << stopped + "}" << "a.ome.tif" << QStringList() << QString() << QString() << 2 << unwritten;
    QTest::newRow("an acquisition stopped after t 1, a TiffData for each plane")
        << stopped + R"(, "runs": false})" << "a.ome.tif" << QStringList() << QString() << QString() << 2 << unwritten;
    // The description written first, counting every plane, and the file
    // stopped after 8 of them: the stack keeps its size, the planes the
    // file lacks are blank.
    QTest::newRow("one file whose TiffData count every plane, cut short")
        << R"({"images": [)" + stack + R"(], "files": [{"name": "a.ome.tif", "planes": )" + planesInOrder("CZT") + "}]}"
        << "a.ome.tif" << QStringList() << QString() << "pages[8].offset" << 2
        << R"("a.ome.tif" ends after 8 of its 12 planes: the other 4 are shown blank (pages 5 to 6))";
    QTest::newRow("a file renamed, without a UUID of its own")
        << R"({"images": [)" + stack + R"(], "files": [{"name": "written.ome.tif", "planes": )" + planesInOrder("CZT") +
               R"(}], "uuids": true, "uuid": false})"
        << "written.ome.tif" << QStringList() << "renamed.ome.tif" << QString() << 2 << QString();
    QTest::newRow("a set split by channel, one file missing")
        << splitByChannel() << "c0.ome.tif" << QStringList{"c1.ome.tif"} << QString() << QString() << 2
        << R"(The planes of 1 of the set's 2 files are shown blank: "c1.ome.tif" is missing)";
    QTest::newRow("a set split by time opened from its second file, the first missing")
        << splitByTime() << "t1.ome.tif" << QStringList{"t0.ome.tif"} << QString() << QString() << 2
        << R"(The planes of 1 of the set's 2 files are shown blank: "t0.ome.tif" is missing)";
    // Directory 0 holds the RGB image listed second.
    const QString greyThenRgb =
        R"({"images": [{"sizes": {"Z": 2}, "order": "XYCZT"}, {"sizes": {"Z": 1}, "order": "XYCZT", "samples": 3}],
            "files": [{"name": "a.ome.tif", "planes": [[1, 0, 0, 0], [0, 0, 0, 0], [0, 1, 0, 0]]}])";
    QTest::newRow("a grey image listed before an RGB image at directory 0")
        << greyThenRgb + "}" << "a.ome.tif" << QStringList() << QString() << QString() << 1 << QString();
    QTest::newRow("the same, no Channel stating its samples")
        << greyThenRgb + R"(, "description": [[" SamplesPerPixel=\"1\"", ""]]})" << "a.ome.tif" << QStringList()
        << QString() << QString() << 1 << QString();
}

void TestTiffOmeRead::damagedSetsReadAsTifffile()
{
    QFETCH(QString, set);
    QFETCH(QString, open);
    QFETCH(QStringList, remove);
    QFETCH(QString, renameTo);
    QFETCH(QString, cut);
    QFETCH(int, channels);
    QFETCH(QString, notice);
    const QString folder = testsupport::outPath(QString("damaged-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(!composeSet(folder, set).isEmpty());
    for (const QString &file : remove)
        QVERIFY(QFile::remove(folder + "/" + file));
    QString path = folder + "/" + open;
    if (!cut.isEmpty())
        QVERIFY(cutShort(path, cut));
    QByteArray expected;
    const QJsonObject tifffile = ometest::readWithTifffile(path, &expected);
    QVERIFY(!expected.isEmpty());
    if (!renameTo.isEmpty()) {
        QVERIFY(QFile::rename(path, folder + "/" + renameTo));
        path = folder + "/" + renameTo;
    }
    const QString axes = tifffile["axes"].toString();
    const QJsonArray shape = tifffile["shape"].toArray();
    const auto size = [&](char axis) { return axes.contains(axis) ? shape[axes.indexOf(axis)].toInt() : 1; };
    const int pages = size('T') * size('Z');
    QCOMPARE(size('C'), channels);

    Run run;
    QCOMPARE(run.openRead(path), 0);
    QCOMPARE(run.session.subFormat, int(TiffFormatOmeTiff));
    QCOMPARE(int(run.pageCount()), pages);
    QByteArray ours;
    for (int p = 0; p < pages; ++p) {
        QCOMPARE(run.readPage(unsigned(p)), 0);
        QCOMPARE(int(run.planes.info.channels), channels);
        ours += run.allPlanes();
    }
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join("; ")));
    QCOMPARE(ours.size(), expected.size());
    QVERIFY2(ours == expected, "pages differ from what tifffile reads");
    QCOMPARE(run.notices, notice.isEmpty() ? QStringList() : QStringList{'"' + path + "\": " + notice});
}

void TestTiffOmeRead::renamedSetReadsItsOwnPlanes_data()
{
    QTest::addColumn<int>("early");    // time points in the first file, from t 0
    QTest::addColumn<int>("late");     // in the second, after them
    QTest::addColumn<QString>("open"); // the file opened: x.ome.tif was the first, y.ome.tif the second
    for (const auto &[early, late] : {std::pair{1, 2}, std::pair{2, 3}, std::pair{2, 2}})
        for (const QString open : {"x.ome.tif", "y.ome.tif"})
            QTest::newRow(qPrintable(QString("counts %1 and %2, %3").arg(early).arg(late).arg(open)))
                << early << late << open;
}

// A set whose files were all renamed, without UUIDs of their own: nothing
// in the file opened says which of the named files it is (that its
// directories would hold one file's planes alone proves nothing), so its
// pages are read alone, in its order, as tifffile reads it (it gives up
// the set and reads the file's pages as a plain series), whatever the
// counts; the reason is kept with the description's problems.
void TestTiffOmeRead::renamedSetReadsItsOwnPlanes()
{
    QFETCH(int, early);
    QFETCH(int, late);
    QFETCH(QString, open);
    const QString folder =
        testsupport::outPath(QString("renamed-set-%1").arg(QTest::currentDataTag()).replace(' ', '-').replace(',', ""));
    QStringList earlyPlanes, latePlanes;
    for (int t = 0; t < early; ++t)
        earlyPlanes << QString("[0, 0, 0, %1]").arg(t);
    for (int t = early; t < early + late; ++t)
        latePlanes << QString("[0, 0, 0, %1]").arg(t);
    const QByteArray written = composeSet(
        folder, QString(R"({"images": [{"sizes": {"T": %1}, "order": "XYZCT"}], "files": [)"
                        R"({"name": "early.ome.tif", "planes": [%2]},)"
                        R"({"name": "late.ome.tif", "planes": [%3]}], "height": 4, "width": 4, "uuid": false})")
                    .arg(early + late)
                    .arg(earlyPlanes.join(", "), latePlanes.join(", ")));
    QVERIFY(!written.isEmpty());
    QVERIFY(QFile::rename(folder + "/early.ome.tif", folder + "/x.ome.tif"));
    QVERIFY(QFile::rename(folder + "/late.ome.tif", folder + "/y.ome.tif"));
    const QString path = folder + '/' + open;
    const qsizetype plane = written.size() / (early + late);
    const bool first = open == "x.ome.tif";
    const int ownCount = first ? early : late;
    const QByteArray own = written.mid((first ? 0 : early) * plane, ownCount * plane);
    const testsupport::ToolResult tifffile = testsupport::runPython(
        "import sys, logging, tifffile\n"
        "logging.disable(logging.WARNING)\n"
        "with tifffile.TiffFile(sys.argv[1]) as t:\n"
        "    sys.stdout.buffer.write(t.series[0].asarray().astype('<u2').tobytes())\n",
        {path});
    QVERIFY2(tifffile.ok, tifffile.err.constData());
    QVERIFY2(tifffile.out == own, "tifffile reads other planes");

    Run run;
    QCOMPARE(run.openRead(path), 0);
    QCOMPARE(int(run.pageCount()), ownCount);
    for (int p = 0; p < ownCount; ++p) {
        QCOMPARE(run.readPage(unsigned(p)), 0);
        QVERIFY2(run.allPlanes() == tifffile.out.mid(p * plane, plane), qPrintable(QString("page %1").arg(p + 1)));
    }
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join("; ")));
    QVERIFY2(run.notices.isEmpty(), qPrintable(run.notices.join("; ")));
    QCOMPARE(QString::fromStdString(tiffParams(&run.session)->ome.descriptionProblem),
             QString(R"(None of the files the description names ("early.ome.tif" and "late.ome.tif") is in the )"
                     "folder, and nothing in this file says which of them it is: its pages are read in the order it "
                     "holds them"));
}

// A file of a set is opened as the program opens what it reads: a named
// pipe is refused at once, never waited on, and a link that leads out of
// the folder is refused; a link to a file of the folder is read.
void TestTiffOmeRead::setMembersOpenedSafely_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("notice"); // empty: the planes read
    const QString refused = R"(The planes of 1 of the set's 2 files are shown blank: "t1.ome.tif" is refused: )";
    QTest::newRow("a named pipe") << "pipe" << refused + "it is a named pipe, not a regular file";
    QTest::newRow("a link to a file elsewhere") << "link out" << refused + "it leads out of the folder, to \"";
    QTest::newRow("a link to the process's memory") << "memory" << refused + "it leads out of the folder, to \"/proc/";
    QTest::newRow("a link to a file of the folder") << "link in" << QString();
}

void TestTiffOmeRead::setMembersOpenedSafely()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, notice);
    const QString folder = testsupport::outPath(QString("guarded-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    const QByteArray written = composeSet(folder, splitByTime());
    QVERIFY(!written.isEmpty());
    const QString member = folder + "/t1.ome.tif", elsewhere = folder + "-elsewhere.ome.tif";
    QFile::remove(elsewhere);
    if (obstacle == "pipe") {
        QVERIFY(fifotesting::makeFifo(member));
    } else if (obstacle == "link out") {
        QVERIFY(QFile::rename(member, elsewhere));
        QVERIFY(QFile::link(elsewhere, member));
    } else if (obstacle == "memory") {
        QVERIFY(QFile::remove(member));
        QVERIFY(QFile::link("/proc/self/mem", member));
    } else {
        QVERIFY(QFile::rename(member, folder + "/t1-as-written.ome.tif"));
        QVERIFY(QFile::link("t1-as-written.ome.tif", member));
    }

    Run run;
    QCOMPARE(run.openRead(folder + "/t0.ome.tif"), 0);
    QByteArray secondTime;
    const auto readSecondTime = [&] {
        for (unsigned p = 3; p < 6; ++p) {
            if (run.readPage(p) != 0)
                return;
            secondTime += run.allPlanes();
        }
    };
    QVERIFY2(fifotesting::returnsWithoutWaiting(member, readSecondTime), "the reader waited on the named pipe");
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join("; ")));
    QCOMPARE(secondTime.size(), written.size() / 2);
    if (notice.isEmpty()) {
        QVERIFY(secondTime == written.mid(written.size() / 2));
        QVERIFY2(run.notices.isEmpty(), qPrintable(run.notices.join("; ")));
        return;
    }
    QCOMPARE(secondTime, QByteArray(secondTime.size(), '\0'));
    QCOMPARE(run.notices.size(), 1);
    QVERIFY2(run.notices[0].contains(notice), qPrintable(run.notices[0]));
}

namespace {

// The open-file limit lowered while it lives, and put back after.
class FileLimit {
public:
    explicit FileLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        struct rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        m_ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool ok() const { return m_ok; }

private:
    struct rlimit m_saved {};
    bool m_ok = false;
};

int openDescriptors()
{
    return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// The lowest descriptor number free: with the limit there, no file opens.
rlim_t lowestFreeDescriptor()
{
    const int fd = ::dup(0);
    ::close(fd);
    return rlim_t(fd);
}

// A time series of one-plane files, t0000.ome.tif on, as compose's JSON;
// `more` adds keys to the set.
QString fileForEachTimePoint(int timePoints, const QString &more = QString())
{
    QStringList files;
    for (int t = 0; t < timePoints; ++t)
        files << QString(R"({"name": "t%1.ome.tif", "planes": [[0, 0, 0, %2]]})").arg(t, 4, 10, QChar('0')).arg(t);
    return QString(R"({"images": [{"sizes": {"T": %1}, "order": "XYCZT"}], "files": [%2]%3})")
        .arg(timePoints)
        .arg(files.join(", "), more);
}

} // namespace

// A set of 1,100 one-plane files, one a time point (the first file holds
// the description, the others point to it), read page by page with the
// open-file limit at 256: every page is tifffile's, and the set holds a
// few descriptors. A failure to open that may pass (no descriptor free) is
// not kept: the same page reads once descriptors are free again.
void TestTiffOmeRead::largeSetUnderTheOpenFileLimit()
{
    const int timePoints = 1100;
    const QString folder = testsupport::outPath("set-of-1100-files");
    const QByteArray written = composeSet(folder, fileForEachTimePoint(timePoints, R"(, "described": ["t0000.ome.tif"])"));
    QVERIFY(!written.isEmpty());
    const QString first = folder + "/t0000.ome.tif";
    QByteArray expected;
    ometest::readWithTifffile(first, &expected);
    QVERIFY2(expected == written, "tifffile reads other planes than were written");

    const int before = openDescriptors();
    QByteArray all;
    {
        const FileLimit limit(256);
        QVERIFY(limit.ok());
        Run run;
        QCOMPARE(run.openRead(first), 0);
        QCOMPARE(int(run.pageCount()), timePoints);
        int most = 0;
        for (int p = 0; p < timePoints; ++p) {
            if (run.readPage(unsigned(p)) != 0)
                QFAIL(qPrintable(QString("page %1: %2").arg(p + 1).arg(run.errors.join("; "))));
            all += run.allPlanes();
            most = std::max(most, openDescriptors() - before);
        }
        QVERIFY2(run.notices.isEmpty(), qPrintable(run.notices.join("; ")));
        // The file itself and the members kept open.
        QVERIFY2(most <= 1 + 8, qPrintable(QString::number(most)));
    }
    QVERIFY2(all == expected, "pages differ from what tifffile reads");

    Run run;
    QCOMPARE(run.openRead(first), 0);
    {
        const FileLimit none(lowestFreeDescriptor());
        QVERIFY(none.ok());
        QCOMPARE(run.readPage(7), 1);
        QVERIFY2(run.errors.join(' ').contains(R"(channel 1 of page 8 (z 1, t 8) lies in "t0007.ome.tif", which )"
                                               "cannot be opened: Too many open files"),
                 qPrintable(run.errors.join("; ")));
    }
    QCOMPARE(run.readPage(7), 0);
    QCOMPARE(run.allPlanes(), expected.mid(7 * expected.size() / timePoints, expected.size() / timePoints));
}

void TestTiffOmeRead::stackUnderTheOpenFileLimit_data()
{
    QTest::addColumn<QString>("set");      // compose's JSON
    QTest::addColumn<QString>("opened");   // the file loaded
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("headroom");     // descriptors free once the limit is set
    QTest::addColumn<int>("outcome");      // 1 whole, 0 refused, -1 either
    QTest::newRow("one file a time point, room for every reader")
        << fileForEachTimePoint(24) << "t0000.ome.tif" << 24 << 200 << 1;
    // What one reader reads whole, the stack reads whole, whatever its
    // workers meet.
    QTest::newRow("one file a time point, a few descriptors")
        << fileForEachTimePoint(24) << "t0000.ome.tif" << 24 << 6 << 1;
    QTest::newRow("one file a time point, only the file opened")
        << fileForEachTimePoint(24) << "t0000.ome.tif" << 24 << 1 << 0;
    QTest::newRow("split by channel, only the file opened") << splitByChannel() << "c1.ome.tif" << 6 << 1 << 0;
}

// A set loaded as a stack with few descriptors free: every page, or none
// and the reason; never the pages before the first member that would not
// open, as though the set ended there.
void TestTiffOmeRead::stackUnderTheOpenFileLimit()
{
    QFETCH(QString, set);
    QFETCH(QString, opened);
    QFETCH(int, pages);
    QFETCH(int, headroom);
    QFETCH(int, outcome);
    const QString folder = testsupport::outPath("stack-under-the-limit");
    QVERIFY(!composeSet(folder, set).isEmpty());
    const QString path = folder + '/' + opened;
    QByteArray expected;
    ometest::readWithTifffile(path, &expected);

    DImageStack images;
    QStringList reports;
    images.error = [&reports](int, const char *text) {
        reports << QString::fromUtf8(text);
        return 0;
    };
    // Loaded once with every descriptor free, which also spares the
    // sanitizers' own checks a descriptor they could not get below.
    QVERIFY(images.fromFile(path.toStdString()));
    QCOMPARE(images.count(), pages);
    bool loaded = false;
    {
        const FileLimit limit(lowestFreeDescriptor() + rlim_t(headroom));
        QVERIFY(limit.ok());
        loaded = images.fromFile(path.toStdString());
    }
    if (outcome >= 0)
        QVERIFY2(loaded == (outcome == 1), qPrintable(reports.join("; ")));
    if (!loaded) {
        QCOMPARE(images.count(), 0);
        QVERIFY2(reports.join(' ').contains("cannot be opened: Too many open files"), qPrintable(reports.join("; ")));
        return;
    }
    QVERIFY2(reports.isEmpty(), qPrintable(reports.join("; ")));
    QCOMPARE(images.count(), pages);
    QByteArray all;
    for (int p = 0; p < images.count(); ++p)
        all += planesOf(*images.imageAt(p).planes());
    QVERIFY2(all == expected, "pages differ from what tifffile reads");
}

// The files of one set taken and held from several threads at once (as
// the library's page reads may run): each thread gets the file it asks
// for, open, while it holds it, though more files are asked for than stay
// open; and the set keeps no more open than it may once they are let go.
void TestTiffOmeRead::membersTakenFromManyThreads()
{
    const int timePoints = 20;
    const QString folder = testsupport::outPath("set-of-20-files");
    QVERIFY(!composeSet(folder, fileForEachTimePoint(timePoints)).isEmpty());
    Run run;
    QCOMPARE(run.openRead(folder + "/t0000.ome.tif"), 0);
    TiffCodecParams *p = tiffParams(&run.session);
    QVERIFY(p);
    QCOMPARE(int(p->ome.files.size()), timePoints - 1);
    const int before = openDescriptors();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            std::vector<std::shared_ptr<CodecSession>> held;
            for (int i = 0; i < 200; ++i) {
                const uint32_t file = uint32_t(1 + (i * 7 + k * 5) % (timePoints - 1));
                std::string why;
                bool lasting = true;
                std::shared_ptr<CodecSession> member = tiffOmeFileSession(&run.session, p, file, &why, &lasting);
                const QByteArray name = QByteArray("/") + p->ome.files[file - 1].name.c_str();
                if (!member || !QByteArray(member->fileName).endsWith(name) || !tiffParams(member.get())->tiff)
                    ++wrong;
                held.push_back(std::move(member));
                if (held.size() > 3)
                    held.erase(held.begin());
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
    QVERIFY2(openDescriptors() - before <= 8, qPrintable(QString::number(openDescriptors() - before)));
}

// A set read as a stack: its pages are read on the pool's workers, each
// with a session and members of its own, and every page is the plane
// tifffile reads.
void TestTiffOmeRead::setReadAsStackOnThePool()
{
    DImageStack images;
    QStringList reports;
    images.error = [&reports](int, const char *text) {
        reports << QString::fromUtf8(text);
        return 0;
    };
    QVERIFY(images.fromFile(m_stackSet.toStdString()));
    QVERIFY2(reports.isEmpty(), qPrintable(reports.join("; ")));
    QCOMPARE(images.count(), 6);
    QByteArray all;
    for (int p = 0; p < images.count(); ++p)
        all += planesOf(*images.imageAt(p).planes());
    QVERIFY2(all == m_stackPlanes, "pages differ from what tifffile reads");
}

// Every page of sets split by channel: a page needs a plane of each file,
// so the set keeps them all open and walks each file's directories once,
// whatever the number of files. With fewer descriptors than that, files
// are closed and opened again, which reads their header alone.
void TestTiffOmeRead::channelSplitSetsOpenEachFileOnce_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("spareDescriptors"); // 0: the process's own limit
    for (int files : {8, 9, 12, 16})
        QTest::newRow(qPrintable(QString("%1 files").arg(files))) << files << 0;
    QTest::newRow("16 files, descriptors for fewer") << 16 << 16;
}

void TestTiffOmeRead::channelSplitSetsOpenEachFileOnce()
{
    QFETCH(int, files);
    QFETCH(int, spareDescriptors);
    const int timePoints = 5;
    const QString folder = testsupport::outPath(QString("channel-split-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    const QByteArray written = composeSet(folder, channelInEachFile(files, timePoints));
    QVERIFY(!written.isEmpty());
    const int pageBytes = int(written.size()) / timePoints;
    const int members = files - 1;

    std::unique_ptr<FileLimit> limit;
    if (spareDescriptors > 0) {
        limit = std::make_unique<FileLimit>(lowestFreeDescriptor() + rlim_t(spareDescriptors));
        QVERIFY(limit->ok());
        QVERIFY(!filebudget::mayHold(size_t(members)));
    }
    Run run;
    QCOMPARE(run.openRead(folder + "/c00.ome.tif"), 0);
    QCOMPARE(int(run.pageCount()), timePoints);
    const TiffOmeMembers &opened = *tiffParams(&run.session)->ome.members;
    uint64_t opens = 0;
    for (int p = 0; p < timePoints; ++p) {
        QCOMPARE(run.readPage(unsigned(p)), 0);
        QCOMPARE(int(run.planes.info.channels), files);
        QVERIFY2(run.allPlanes() == written.mid(p * pageBytes, pageBytes), qPrintable(QString("page %1").arg(p + 1)));
        const uint64_t page = opened.opens - opens;
        opens = opened.opens;
        // Each member once, for the first page; then none, or at most a
        // page's files when descriptors are short.
        QVERIFY2(page <= uint64_t(p == 0 || spareDescriptors > 0 ? members : 0),
                 qPrintable(QString("page %1 opened %2 files").arg(p + 1).arg(page)));
    }
    QVERIFY2(run.errors.isEmpty() && run.notices.isEmpty(), qPrintable((run.errors + run.notices).join("; ")));
    QCOMPARE(opened.walks, uint64_t(members));
    if (spareDescriptors > 0)
        QVERIFY2(opened.opens > uint64_t(members), "the limit closed no file");
    else
        QCOMPARE(opened.opens, uint64_t(members));
}

// A set read through links: a folder of links to the set's files (as
// ln -s, git-annex or DataLad leave them), one link to a file of the set
// placed in another folder, and the set's folder reached by a link. The
// set's files are found beside the file the link leads to, and every
// plane reads.
void TestTiffOmeRead::setsBehindLinks_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("a folder of links to the files") << "links";
    QTest::newRow("a link to one file, in another folder") << "one link";
    QTest::newRow("the folder reached by a link") << "folder link";
}

void TestTiffOmeRead::setsBehindLinks()
{
    QFETCH(QString, layout);
    const QString base = testsupport::outPath(QString("behind-links-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    QDir(base).removeRecursively();
    const QString real = base + "/real", linked = base + "/linked";
    const QByteArray written = composeSet(real, splitByTime());
    QVERIFY(!written.isEmpty());
    QVERIFY(QDir().mkpath(linked));
    QString open;
    if (layout == "links") {
        for (const QString name : {"t0.ome.tif", "t1.ome.tif"})
            QVERIFY(QFile::link("../real/" + name, linked + "/" + name));
        open = linked + "/t0.ome.tif";
    } else if (layout == "one link") {
        QVERIFY(QFile::link(real + "/t0.ome.tif", linked + "/first.ome.tif"));
        open = linked + "/first.ome.tif";
    } else {
        QVERIFY(QFile::link("real", base + "/through"));
        open = base + "/through/t1.ome.tif";
    }
    Run run;
    QCOMPARE(run.openRead(open), 0);
    QCOMPARE(run.pageCount(), 6u);
    QByteArray all;
    for (unsigned p = 0; p < 6; ++p) {
        QCOMPARE(run.readPage(p), 0);
        all += run.allPlanes();
    }
    QVERIFY2(run.errors.isEmpty() && run.notices.isEmpty(), qPrintable((run.errors + run.notices).join("; ")));
    QVERIFY2(all == written, "pages differ from what was written");
}

// Names that stay in the folder read, however they are written; a name
// holding ".." inside it is a name like any other.
void TestTiffOmeRead::namesThatStayInTheFolder_data()
{
    QTest::addColumn<QString>("second"); // the second file's name on disk
    QTest::addColumn<QString>("named");  // as the description names it
    QTest::newRow("./t1.ome.tif") << "t1.ome.tif" << "./t1.ome.tif";
    QTest::newRow("sub/../t1.ome.tif") << "t1.ome.tif" << "sub/../t1.ome.tif";
    QTest::newRow("cell..1.ome.tif") << "cell..1.ome.tif" << "cell..1.ome.tif";
    QTest::newRow("raw/t1.ome.tif, in a folder of the set's") << "raw/t1.ome.tif" << "raw/t1.ome.tif";
}

void TestTiffOmeRead::namesThatStayInTheFolder()
{
    QFETCH(QString, second);
    QFETCH(QString, named);
    const QString folder =
        testsupport::outPath(QString("names-%1").arg(QTest::currentDataTag()).replace('/', '-').replace(' ', '-'));
    const QString change = QString(R"(, "description": [["FileName=\"%1\"", "FileName=\"%2\""]])").arg(second, named);
    const QByteArray written = composeSet(folder, splitByTime(change, second));
    QVERIFY(!written.isEmpty());
    QByteArray read;
    ometest::readWithTifffile(folder + "/t0.ome.tif", &read);
    QVERIFY2(read == written, "tifffile reads other planes than were written");
    QByteArray all;
    Run run;
    QCOMPARE(run.openRead(folder + "/t0.ome.tif"), 0);
    for (unsigned p = 0; p < 6; ++p) {
        QCOMPARE(run.readPage(p), 0);
        all += run.allPlanes();
    }
    QVERIFY2(run.errors.isEmpty() && run.notices.isEmpty(), qPrintable((run.errors + run.notices).join("; ")));
    QVERIFY2(all == written, "pages differ from what was written");
}

// Every unit of the schema's UnitsLength gives its size in micrometres; a
// unit without a length, or one the schema does not know, gives none and
// says so where the description's problems are told.
void TestTiffOmeRead::lengthUnits_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("micrometres"); // of 3.4 in the unit; 0: none taken
    const struct {
        const char *unit;
        double micrometres;
    } units[] = {
        {"Ym", 3.4e30}, {"Zm", 3.4e27}, {"Em", 3.4e24}, {"Pm", 3.4e21}, {"Tm", 3.4e18}, {"Gm", 3.4e15},
        {"Mm", 3.4e12}, {"km", 3.4e9}, {"hm", 3.4e8}, {"dam", 3.4e7}, {"m", 3.4e6}, {"dm", 3.4e5},
        {"cm", 3.4e4}, {"mm", 3.4e3}, {"µm", 3.4}, {"μm", 3.4}, {"um", 3.4}, {"nm", 3.4e-3}, {"pm", 3.4e-6},
        {"fm", 3.4e-9}, {"am", 3.4e-12}, {"zm", 3.4e-15}, {"ym", 3.4e-18}, {"Å", 3.4e-4}, {"Å", 3.4e-4},
        {"thou", 3.4 * 25.4}, {"li", 3.4 * 25400.0 / 12}, {"in", 3.4 * 25400.0}, {"ft", 3.4 * 304800.0},
        {"yd", 3.4 * 914400.0}, {"mi", 3.4 * 1609344e3}, {"ua", 3.4 * 149597870700e6},
        {"ly", 3.4 * 9460730472580800e6}, {"pc", 3.4 * 3.0856775814913673e22}, {"pt", 3.4 * 25400.0 / 72},
        {"pixel", 0}, {"reference frame", 0}, {"furlong", 0}, {"ms", 0}, {"Hz", 0},
    };
    for (const auto &u : units)
        QTest::newRow(u.unit) << QString::fromUtf8(u.unit) << u.micrometres;
}

void TestTiffOmeRead::lengthUnits()
{
    QFETCH(QString, unit);
    QFETCH(double, micrometres);
    // One file from tifffile; each row states its unit in a copy's description.
    static const QString base = [] {
        const QString name = "length-units";
        ometest::writeWithTifffile(name, R"({"axes": "ZYX", "sizes": {"Z": 2}, "metadata": {"PhysicalSizeX": 3.4,
                                            "PhysicalSizeY": 0.5, "PhysicalSizeYUnit": "mm"}})");
        return testsupport::outPath(name + ".tif");
    }();
    QString description;
    {
        Run run;
        QCOMPARE(run.openRead(base), 0);
        description = QString::fromStdString(tiffParams(&run.session)->ome.description.source());
    }
    QVERIFY2(description.contains(R"(PhysicalSizeX="3.4")"), qPrintable(description));
    description.replace(QRegularExpression(R"( PhysicalSizeXUnit="[^"]*")"), "");
    description.replace(R"(PhysicalSizeX="3.4")", QString(R"(PhysicalSizeX="3.4" PhysicalSizeXUnit="%1")").arg(unit));
    const QString path = testsupport::outPath(QString("length-unit-%1.ome.tif").arg(QTest::currentDataTag()).replace(' ', '-'));
    QFile::remove(path);
    QVERIFY(QFile::copy(base, path));
    QUILLARY_REQUIRE_TOOL(testsupport::runTool("tiffset", {"-s", "270", description, path}));

    Run run;
    QCOMPARE(run.openRead(path), 0);
    const TiffOmeRecord &ome = tiffParams(&run.session)->ome;
    QCOMPARE(ome.physicalSizeY, 500.0);
    const QString problem = QString::fromStdString(ome.descriptionProblem);
    if (micrometres == 0) {
        QCOMPARE(ome.physicalSizeX, 0.0);
        // Said as it is: no unit of the schema, or one that is no length.
        static const QMap<QString, QString> whyNot{{"furlong", "which is not a unit of the OME schema"},
                                                   {"pixel", "which is no length"},
                                                   {"reference frame", "which is no length"},
                                                   {"ms", "a unit of time, not of length"},
                                                   {"Hz", "a unit of frequency, not of length"}};
        const QString why = whyNot.value(unit);
        QCOMPARE(problem, QString(R"(PhysicalSizeX="3.4" is in "%1", %2: it is not taken)").arg(unit, why));
    } else {
        QVERIFY2(std::abs(ome.physicalSizeX - micrometres) <= 1e-12 * micrometres,
                 qPrintable(QString::number(ome.physicalSizeX, 'g', 17)));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
}

// Files of a set that cannot be read are said once for the set, in one
// sentence: how many, the first few by name, and why; not once for each
// plane, nor again on every page.
void TestTiffOmeRead::oneNoticeForTheSet_data()
{
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QString>("linkedOut"); // a file made a link out of the folder
    QTest::addColumn<QString>("annex");     // as git-annex keeps them: "fetched", "not fetched", "one not fetched"
    QTest::addColumn<QString>("notice");
    QTest::newRow("one file missing") << QStringList{"c11"} << QString() << QString()
                                      << R"(The planes of 1 of the set's 12 files are shown blank: "c11.ome.tif" is )"
                                         "missing";
    QTest::newRow("eight files missing")
        << QStringList{"c04", "c05", "c06", "c07", "c08", "c09", "c10", "c11"} << QString() << QString()
        << R"(The planes of 8 of the set's 12 files are shown blank: "c04.ome.tif", "c05.ome.tif", "c06.ome.tif" )"
           "and 5 more are missing";
    QTest::newRow("two missing, one leading out of the folder")
        << QStringList{"c10", "c11"} << "c03" << QString()
        << R"(The planes of 3 of the set's 12 files are shown blank: "c03.ome.tif" is refused: it leads out of the )"
           R"(folder, to "%1"; "c10.ome.tif" and "c11.ome.tif" are missing)";
    // Each file a link to an object of its own: the file opened leads to a
    // folder that holds it alone, where tifffile looks too.
    QTest::newRow("links into git-annex's objects")
        << QStringList() << QString() << "fetched"
        << R"(The planes of 11 of the set's 12 files are shown blank: "c01.ome.tif", "c02.ome.tif", "c03.ome.tif" and )"
           R"(8 more are not beside the file "c00.ome.tif" leads to, in "%1": a set's files are looked for there, )"
           R"(not beside the link in "%2")";
    // The file opened is a plain file, the others links to objects not
    // fetched.
    QTest::newRow("links to git-annex objects not fetched")
        << QStringList() << QString() << "not fetched"
        << R"(The planes of 11 of the set's 12 files are shown blank: "c01.ome.tif", "c02.ome.tif", "c03.ome.tif" and )"
           R"(8 more are absent, not fetched by git-annex ("git annex get" in "%1" fetches what is missing))";
    // Every file a link, the one opened too, and one object not fetched:
    // that one is absent, wherever the others are looked for.
    QTest::newRow("links into git-annex's objects, one not fetched")
        << QStringList() << QString() << "one not fetched"
        << R"(The planes of 11 of the set's 12 files are shown blank: "c01.ome.tif", "c02.ome.tif", "c03.ome.tif" and )"
           R"(7 more are not beside the file "c00.ome.tif" leads to, in "%1": a set's files are looked for there, )"
           R"(not beside the link in "%2"; "c05.ome.tif" is absent, not fetched by git-annex ("git annex get" in )"
           R"("%2" fetches what is missing))";
}

void TestTiffOmeRead::oneNoticeForTheSet()
{
    QFETCH(QStringList, missing);
    QFETCH(QString, linkedOut);
    QFETCH(QString, annex);
    QFETCH(QString, notice);
    const int files = 12, timePoints = 3;
    const QString folder = testsupport::outPath(QString("one-notice-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    const QByteArray written = composeSet(folder, channelInEachFile(files, timePoints));
    QVERIFY(!written.isEmpty());
    if (!annex.isEmpty()) {
        for (int c = annex == "not fetched" ? 1 : 0; c < files; ++c) {
            const QString name = QString("c%1.ome.tif").arg(c, 2, 10, QChar('0'));
            const QString object = QString(".git/annex/objects/%1/SHA256E-%2").arg(c).arg(name);
            QVERIFY(QDir(folder).mkpath(object));
            if (annex == "fetched" || (annex == "one not fetched" && c != 5))
                QVERIFY(QFile::rename(folder + "/" + name, folder + "/" + object + "/SHA256E-" + name));
            else
                QVERIFY(QFile::remove(folder + "/" + name));
            QVERIFY(QFile::link(object + "/SHA256E-" + name, folder + "/" + name));
        }
        notice = notice.arg(QFileInfo(folder + "/c00.ome.tif").canonicalPath(), QFileInfo(folder).canonicalFilePath());
    }
    for (const QString &name : missing)
        QVERIFY(QFile::remove(folder + "/" + name + ".ome.tif"));
    if (!linkedOut.isEmpty()) {
        const QString member = folder + "/" + linkedOut + ".ome.tif", elsewhere = folder + "-elsewhere.ome.tif";
        QFile::remove(elsewhere);
        QVERIFY(QFile::rename(member, elsewhere));
        QVERIFY(QFile::link(elsewhere, member));
        notice = notice.arg(QFileInfo(elsewhere).canonicalFilePath());
    }
    Run run;
    QCOMPARE(run.openRead(folder + "/c00.ome.tif"), 0);
    const int pageBytes = int(written.size()) / timePoints, planeBytes = pageBytes / files;
    for (int p = 0; p < timePoints; ++p) {
        QCOMPARE(run.readPage(unsigned(p)), 0);
        QVERIFY2(run.plane(0) == written.mid(p * pageBytes, planeBytes), "the file at hand does not read");
        QCOMPARE(run.plane(11), QByteArray(planeBytes, '\0'));
    }
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join("; ")));
    QCOMPARE(run.notices.size(), 1);
    QCOMPARE(run.notices[0], '"' + folder + "/c00.ome.tif\": " + notice);
}

// In a set of RGB pages, a file whose directory holds another kind of page
// (here one grey 8-bit plane) is refused with the directory named, as a
// grey channel's is; the pages of the files that fit still read.
void TestTiffOmeRead::rgbSetMemberThatDoesNotFit()
{
    const QString folder = testsupport::outPath("rgb-set-member-unfit");
    const QByteArray written = composeSet(folder, R"({"images": [{"sizes": {"T": 2}, "order": "XYCZT", "samples": 3}],
        "files": [{"name": "t0.ome.tif", "planes": [[0, 0, 0, 0]]}, {"name": "t1.ome.tif", "planes": [[0, 0, 0, 1]]}]})");
    QVERIFY(!written.isEmpty());
    const QString member = folder + "/t1.ome.tif";
    QVERIFY(QFile::remove(member));
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(testsupport::python(), {ometest::script(), "pages", member, "grey", "19"}));
    Run run;
    QCOMPARE(run.openRead(folder + "/t0.ome.tif"), 0);
    QCOMPARE(run.readPage(0), 0);
    // compose writes the samples interleaved, the page holds them a plane
    // for each.
    const int pixels = 27 * 19;
    QByteArray firstPage;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < pixels; ++i)
            firstPage += written.mid((i * 3 + c) * 2, 2);
    QCOMPARE(run.allPlanes(), firstPage);
    QCOMPARE(run.readPage(1), 1);
    QCOMPARE(run.errors.size(), 1);
    const QString expected = QString(R"(directory 0 of "%1" (page 2 (z 1, t 2)) is not a page of 27 x 19 pixels of 3 )"
                                     "samples of 16 bits")
                                 .arg(QFileInfo(member).canonicalFilePath());
    QVERIFY2(run.errors[0].endsWith(expected), qPrintable(run.errors[0]));
}

// A file of a set with more directories than a 16-bit count holds, as a
// long time-lapse of small planes writes: every directory is reached, the
// pages on both sides of the 65,536th are the planes tifffile reads. The
// file's chain is walked once, when it is first opened: libtiff reads the
// directories asked for and no more (asked for one by its offset, it
// would number it by walking the whole chain again).
void TestTiffOmeRead::memberPastTheSixteenBitCount()
{
    const int planes = 70000; // in t1.ome.tif; t0.ome.tif holds time point 0
    const QString folder = testsupport::outPath("member-of-70000-planes");
    QDir(folder).removeRecursively();
    QUILLARY_REQUIRE_TOOL(
        testsupport::runTool(testsupport::python(), {ometest::script(), "long", folder, QString::number(planes)}));
    const QString first = folder + "/t0.ome.tif";
    QByteArray expected;
    ometest::readWithTifffile(first, &expected);
    QCOMPARE(int(expected.size()), planes + 1);

    Run run;
    QCOMPARE(run.openRead(first), 0);
    QCOMPARE(int(run.pageCount()), planes + 1);
    // Page t lies in directory t - 1 of t1.ome.tif.
    QList<int> pages{0, 1, 2, planes - 1, planes};
    for (int page = 65530; page < 65542; ++page)
        pages << page;
    for (const int page : pages) {
        QCOMPARE(run.readPage(unsigned(page)), 0);
        QVERIFY2(run.allPlanes() == expected.mid(page, 1), qPrintable(QString("page %1").arg(page)));
    }
    QVERIFY2(run.errors.isEmpty() && run.notices.isEmpty(), qPrintable((run.errors + run.notices).join("; ")));
    std::string why;
    bool lasting = true;
    const std::shared_ptr<CodecSession> member = tiffOmeFileSession(&run.session, tiffParams(&run.session), 1, &why,
                                                                    &lasting);
    QVERIFY2(member, why.c_str());
    QCOMPARE(tiffParams(&run.session)->ome.members->walks, uint64_t(1));
    // Each of the 70,000 directories takes 100 bytes and more.
    const uint64_t read = tiffParams(member.get())->handleBytes;
    QVERIFY2(read < 64 * 1024, qPrintable(QString("libtiff read %1 bytes of the file").arg(read)));
}

// A file of a set cut short (a copy broken off, an acquisition stopped
// mid-write), the file opened or another: the planes it still holds read,
// the others are blank, and one sentence for the file says what it holds
// and what it lacks, once for the set over every page, by the pages read in
// turn and by the stack load with its workers; no page fails and nothing
// is said as an error, not even libtiff's words about the chain past the
// last plane. Cut inside a plane, that plane is blank too; cut to a few
// hundred bytes, every plane of it. Where tifffile reads the set, its
// planes are ours.
void TestTiffOmeRead::membersCutShortSaidOnce_data()
{
    QTest::addColumn<QString>("set");         // compose's JSON
    QTest::addColumn<QString>("member");      // the file cut
    QTest::addColumn<QString>("cut");         // a Python expression of the bytes kept, over tifffile's `pages`
    QTest::addColumn<QString>("opened");      // the file opened
    QTest::addColumn<int>("pages");
    QTest::addColumn<QList<int>>("blank");    // planes, in the order written
    QTest::addColumn<bool>("tifffileReads");  // tifffile reads the series (it gives up on a plane it cannot read whole)
    QTest::addColumn<QString>("notice");

    QStringList early, late;
    for (int t = 0; t < 10; ++t)
        early << QString("[0, 0, 0, %1]").arg(t), late << QString("[0, 0, 0, %1]").arg(t + 10);
    const QString byTime = QString(R"({"images": [{"sizes": {"T": 20}, "order": "XYZCT"}], "files": [)"
                                   R"({"name": "t0.ome.tif", "planes": [%1]}, {"name": "t1.ome.tif", "planes": [%2]}],)"
                                   R"( "height": 64, "width": 64})")
                               .arg(early.join(", "), late.join(", "));
    const QString atDirectory = R"("t1.ome.tif" ends after 6 of its 10 planes: the other 4 are shown blank )"
                                "(pages 17 to 20)";
    const QString insidePlane = R"("t1.ome.tif" ends after 5 of its 10 planes: the other 5 are shown blank )"
                                "(pages 16 to 20)";
    QTest::newRow("at a directory") << byTime << "t1.ome.tif" << "pages[6].offset" << "t0.ome.tif" << 20
                                    << QList<int>{16, 17, 18, 19} << true << atDirectory;
    QTest::newRow("inside a plane") << byTime << "t1.ome.tif" << "pages[5].dataoffsets[0] + 100" << "t0.ome.tif"
                                    << 20 << QList<int>{15, 16, 17, 18, 19} << false << insidePlane;
    // The last file of a stopped acquisition, as a user most often opens it.
    QTest::newRow("the last file at a directory, opened itself")
        << byTime << "t1.ome.tif" << "pages[6].offset" << "t1.ome.tif" << 20 << QList<int>{16, 17, 18, 19} << true
        << atDirectory;
    QTest::newRow("the last file inside a plane, opened itself")
        << byTime << "t1.ome.tif" << "pages[5].dataoffsets[0] + 100" << "t1.ome.tif" << 20
        << QList<int>{15, 16, 17, 18, 19} << false << insidePlane;
    // Stopped while its last plane was written: the chain ends where it
    // should, the plane's data does not.
    QTest::newRow("the last file inside its last plane, opened itself")
        << byTime << "t1.ome.tif" << "pages[9].dataoffsets[0] + 100" << "t1.ome.tif" << 20 << QList<int>{19} << false
        << R"("t1.ome.tif" ends after 9 of its 10 planes: the other one is shown blank (page 20))";
    QTest::newRow("a file of 12 split by channel, to 300 bytes")
        << QString(channelInEachFile(12, 3)).replace(R"("height": 4, "width": 4)", R"("height": 64, "width": 64)")
        << "c03.ome.tif" << "300" << "c00.ome.tif" << 3 << QList<int>{3, 15, 27} << false
        << R"("c03.ome.tif" ends before the first of its 3 planes: all 3 are shown blank (channel 4 of )"
           "pages 1 to 3)";
}

void TestTiffOmeRead::membersCutShortSaidOnce()
{
    QFETCH(QString, set);
    QFETCH(QString, member);
    QFETCH(QString, cut);
    QFETCH(QString, opened);
    QFETCH(int, pages);
    QFETCH(QList<int>, blank);
    QFETCH(bool, tifffileReads);
    QFETCH(QString, notice);
    const QString folder = testsupport::outPath(QString("cut-short-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    const QByteArray written = composeSet(folder, set);
    QVERIFY(!written.isEmpty());
    QVERIFY(cutShort(folder + "/" + member, cut));
    const QString openedPath = folder + "/" + opened;
    QByteArray expected = written;
    const qsizetype plane = 64 * 64 * 2;
    for (const int p : blank)
        expected.replace(p * plane, plane, QByteArray(plane, '\0'));
    if (tifffileReads) {
        QByteArray tifffilePlanes;
        ometest::readWithTifffile(openedPath, &tifffilePlanes);
        QVERIFY2(tifffilePlanes == expected, "tifffile reads other planes");
    }
    const QString said = '"' + openedPath + "\": " + notice;

    Run run;
    QCOMPARE(run.openRead(openedPath), 0);
    QCOMPARE(int(run.pageCount()), pages);
    QByteArray all;
    for (int p = 0; p < pages; ++p) {
        QCOMPARE(run.readPage(unsigned(p)), 0);
        all += run.allPlanes();
    }
    QVERIFY2(all == expected, "the planes that are there do not read, or the others are not blank");
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join("; ")));
    QCOMPARE(run.notices, QStringList{said});

    const ometest::StackLoad images = ometest::loadStack(openedPath);
    QVERIFY(images.loaded);
    QVERIFY2(images.failures.isEmpty(), qPrintable(images.failures.join("; ")));
    QCOMPARE(images.pages, pages);
    QVERIFY2(images.planes == expected, "the stack's pages differ from the pages read in turn");
    QCOMPARE(images.notices, QStringList{said});
}

QTEST_APPLESS_MAIN(TestTiffOmeRead)
#include "tst_tiff_ome_read.moc"
