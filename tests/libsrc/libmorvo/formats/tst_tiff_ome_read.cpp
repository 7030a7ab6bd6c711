// Reading OME-TIFF and OME-BigTIFF: files written by tifffile in every
// dimension order read as (z, t) pages of all channels, with their sizes
// and pixel sizes as tags; broken descriptions end in errors.
#include "dtaggedcodecregistry.h"
#include "ome_test_support.h"

#include <QJsonArray>
#include <QSet>
#include <QTest>

#include <algorithm>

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

} // namespace

class TestTiffOmeRead : public QObject {
    Q_OBJECT

private slots:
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
};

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
    // Four directories for a description of 3 x 3 planes: page 2 would lie
    // in directory 6.
    QTest::newRow("more planes than directories")
        << R"({"axes": "ZYX", "sizes": {"Z": 4},
               "replace": [["DimensionOrder=\"XYCZT\"", "DimensionOrder=\"XYTZC\""],
                           ["SizeZ=\"4\" SizeT=\"1\"", "SizeZ=\"3\" SizeT=\"3\""]]})"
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
// unread; so are more channels than a page can hold; an OME-like text
// without Pixels leaves the file plain TIFF.
void TestTiffOmeRead::directoriesThatDoNotFit()
{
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
    const QString pixels = R"(<Pixels DimensionOrder="XYCZT" SizeC="1" SizeZ="2" SizeT="1"/>)";
    QTest::newRow("unclosed element") << "<OME><Image>" + pixels + "</OME>";
    QTest::newRow("end tag of another element") << "<OME><Image>" + pixels + "</Pixels></OME>";
    QTest::newRow("unquoted value") << R"(<OME><Image><Pixels SizeZ=2 SizeC="1"/></Image></OME>)";
    QTest::newRow("attributes not parted") << R"(<OME><Image><Pixels SizeZ="2"SizeC="1"/></Image></OME>)";
    QTest::newRow("unknown entity") << R"(<OME><Image Name="a &b; c">)" + pixels + "</Image></OME>";
    QTest::newRow("a bare ampersand") << R"(<OME><Image Name="a & c">)" + pixels + "</Image></OME>";
    QTest::newRow("unbound prefix") << "<ome:OME><ome:Image><ome:Pixels SizeZ=\"2\"/></ome:Image></ome:OME>";
    QTest::newRow("OME names in another namespace")
        << R"(<OME xmlns="http://example.org/not-ome"><Image>)" + pixels + "</Image></OME>";
    QTest::newRow("a second root") << "<OME><Image>" + pixels + "</Image></OME><OME/>";
    QTest::newRow("nested past the limit")
        << "<OME><Image>" + pixels + QString("<a>").repeated(300) + QString("</a>").repeated(300) + "</Image></OME>";
}

void TestTiffOmeRead::malformedDescriptionsStayPlainTiff()
{
    QFETCH(QString, description);
    const QString path = testsupport::outPath(QString("malformed-%1.tif").arg(QTest::currentDataTag()).replace(' ', '-'));
    QUILLARY_REQUIRE_TOOL(
        testsupport::runTool(testsupport::python(), {ometest::script(), "pages", path, description, "19", "19"}));
    Run run;
    QCOMPARE(run.openRead(path), 0);
    QCOMPARE(run.session.subFormat, int(TiffFormatTiff));
    QCOMPARE(run.pageCount(), 2u);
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

QTEST_APPLESS_MAIN(TestTiffOmeRead)
#include "tst_tiff_ome_read.moc"
