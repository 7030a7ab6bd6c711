// TIFF metadata: raw tags by group, id and type; baseline texts and the
// QCapture Pro tags as text tags; files of other makers with their texts.
#include "dtaggedcodecregistry.h"
#include "tiff_test_support.h"

#include <QTest>

using namespace tifftest;

namespace {

// A 5 x 4 page with a description, a Software text and extra tags given
// as JSON [[code, dtype, count, value], ...]; a second page with "pages 2".
const char kMake[] = R"(
import json, sys, numpy, tifffile
tags = [tuple(t) + (True,) for t in json.loads(sys.argv[4])]
with tifffile.TiffWriter(sys.argv[1]) as tif:
    tif.write(numpy.arange(20, dtype=numpy.uint8).reshape(4, 5), description=sys.argv[2] or None,
              software=sys.argv[3] or False, extratags=tags, metadata=None, photometric="minisblack")
    if sys.argv[5:] == ["pages", "2"]:
        tif.write(numpy.zeros((2, 3), numpy.uint8), software=False, metadata=None, photometric="minisblack")
)";

// Writes a TIFF by running kMake with the path, description, software text and tag JSON as
// arguments; an empty description becomes None and an empty software text False, so neither tag is
// written.
QString makeTiff(const QString &name, const QString &description, const QString &software, const QString &tags,
                 bool twoPages = false)
{
    // Each call overwrites the output file of the same name.
    const QString path = testsupport::outPath(name + ".tif");
    QStringList args{path, description, software, tags};
    // Matches the script's sys.argv[5:] == ["pages", "2"] test, which writes the small second
    // page.
    if (twoPages)
        args << "pages" << "2";
    const testsupport::ToolResult r = testsupport::runPython(kMake, args);
    // qFail records the failure but does not leave this function, so the path is returned either
    // way.
    if (!r.ok)
        QTest::qFail(r.err.constData(), __FILE__, __LINE__);
    return path;
}

// Frees each item's data and then the list itself.
void clearTags(CodecSession &s)
{
    // The items check skips the per-item loop when the list holds no array.
    for (uint32_t i = 0; s.tags.items && i < s.tags.count; ++i)
        freeTagItem(&s.tags.items[i]);
    freeTagList(&s.tags);
}

// The ids of the list, and the one item of an id.
QList<int> ids(const CodecSession &s)
{
    // Keeps the list's own order, so comparing with {270, 271, 305, 34735} also checks the
    // ascending tag order.
    QList<int> out;
    for (uint32_t i = 0; i < s.tags.count; ++i)
        out << s.tags.items[i].id;
    return out;
}

// The first item with the id in list order, or nullptr when none matches.
const CodecTagItem *item(const CodecSession &s, int id)
{
    for (uint32_t i = 0; i < s.tags.count; ++i)
        if (s.tags.items[i].id == id)
            return &s.tags.items[i];
    return nullptr;
}

// Opens the file through the registry, reads page 0 and then refreshes the tags of page 0; error
// texts arrive through the callback and are joined with "; ", giving an empty string when nothing
// went wrong.
DMetadataMap tagsOf(const QString &path, QString *error = nullptr)
{
    DTaggedCodecRegistry registry;
    QStringList errors;
    // Returning 0 from the callback lets the reading go on after each error.
    registry.error = [&errors](int, const char *text) {
        errors << QString::fromUtf8(text);
        return 0;
    };
    RasterPlanes planes;
    // The || short-circuits, so page 0 is read only once the file has opened.
    if (registry.startReading(path.toLocal8Bit().constData()) != 0 || registry.readPage(&planes, 0) != 0)
        errors << "cannot read " + path;
    // Planes are freed even when the read failed.
    freeRasterPlanes(&planes);
    registry.refreshTags(0);
    if (error)
        *error = errors.join("; ");
    return registry.tags();
}

} // namespace

class TestTiffMetadata : public QObject {
    Q_OBJECT

private slots:
    void rawTagFilters();
    void qcaptureTags_data();
    void qcaptureTags();
    void baselineTexts();
    void otherMakers_data();
    void otherMakers();
};

// Calls codecSlotReadMetadata as (descriptor, session, page, then three filters), with -1 in a
// filter slot leaving it open; the file holds baseline texts plus a private SHORT array on page 0
// and a bare second page.
void TestTiffMetadata::rawTagFilters()
{
    // Page 0 gets 270 from the description, 305 from the Software text, and 271 and 34735 from the
    // extra tags; the final true adds the second page.
    const QString path = makeTiff("raw", "hello", "Quillary test",
                                  "[[34735, \"H\", 8, [1, 1, 0, 1, 1024, 0, 1, 1]], [271, \"s\", 0, \"Maker\"]]", true);
    Run run;
    QCOMPARE(run.openRead(path), 0);
    const CodecDescriptor *d = run.d;
    CodecSession &s = run.session;

    QCOMPARE(codecSlotReadMetadata(d, &s, 0, -1, -1, -1), 0);
    QCOMPARE(ids(s), (QList<int>{270, 271, 305, 34735}));
    QCOMPARE(item(s, 270)->type, 2);
    // Six, not five: the count of an ASCII entry includes the trailing NUL of "hello".
    QCOMPARE(item(s, 270)->count, 6u);
    // The data ends in NUL, so the char pointer converts straight to "hello".
    QCOMPARE(QByteArray(static_cast<const char *>(item(s, 270)->data)), QByteArray("hello"));
    QCOMPARE(item(s, 34735)->type, 3);
    QCOMPARE(item(s, 34735)->count, 8u);
    // Index 4 of the written array [1, 1, 0, 1, 1024, 0, 1, 1] is the 1024.
    QCOMPARE(static_cast<const uint16_t *>(item(s, 34735)->data)[4], uint16_t(1024));
    // Reading again replaces the items.
    QCOMPARE(codecSlotReadMetadata(d, &s, 0, 0, -1, -1), 0);
    // Still four, not eight: a second read leaves no items of the first behind.
    QCOMPARE(ids(s).size(), 4);
    clearTags(s);

    // A page beyond the last is page 0.
    QCOMPARE(codecSlotReadMetadata(d, &s, 7, -1, -1, -1), 0);
    // The codec writes back the page it actually used, so a caller can see that page 7 fell back
    // to 0.
    QCOMPARE(s.page, 0u);
    QCOMPARE(ids(s), (QList<int>{270, 271, 305, 34735}));
    clearTags(s);
    // Page 1 has none of them.
    QCOMPARE(codecSlotReadMetadata(d, &s, 1, -1, -1, -1), 0);
    // The second page was written with software=False and no description or extra tags, so none of
    // the four ids appear.
    QCOMPARE(ids(s), QList<int>());

    // Group 4 is refused with 1, while group 6 below succeeds with an empty list.
    QCOMPARE(codecSlotReadMetadata(d, &s, 0, 4, -1, -1), 1);
    QCOMPARE(codecSlotReadMetadata(d, &s, 0, 6, -1, -1), 0);
    QCOMPARE(ids(s), QList<int>());
    QCOMPARE(codecSlotReadMetadata(d, &s, 0, 6, 270, -1), 0);
    QCOMPARE(ids(s), QList<int>{270});
    // An id that no entry carries returns 1, unlike a filter that merely matches nothing.
    QCOMPARE(codecSlotReadMetadata(d, &s, 0, -1, 999, -1), 1);
    clearTags(s);

    // By field type: every SHORT entry, baseline ones included.
    QCOMPARE(codecSlotReadMetadata(d, &s, 0, -1, -1, 3), 0);
    // BitsPerSample (258) is a SHORT too, so the type filter covers baseline entries as well as
    // private ones.
    QVERIFY(ids(s).contains(34735) && ids(s).contains(258));
    for (uint32_t i = 0; i < s.tags.count; ++i)
        QCOMPARE(s.tags.items[i].type, 3);
}

void TestTiffMetadata::qcaptureTags_data()
{
    QTest::addColumn<QString>("software");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("dateTime");
    // Each row gives the Software text, the raw DateTime tag and the expected date_time; an empty
    // date_time marks files that must not be treated as this maker's.
    QTest::newRow("afternoon") << "QCapture Pro" << "3/14/2009 2:05:09.120 PM" << "2009-03-14 14:05:09";
    // A 12 PM hour gains twelve, giving 24 rather than 12.
    QTest::newRow("noon becomes 24") << "QCapture Pro" << "3/14/2009 12:05:09.120 PM" << "2009-03-14 24:05:09";
    // Without milliseconds the PM is not applied: 2:05:09 PM stays 02:05:09.
    QTest::newRow("no milliseconds") << "QCapture Pro" << "3/14/2009 2:05:09 PM" << "2009-03-14 02:05:09";
    QTest::newRow("another version") << "QCapture Pro 6.0" << "3/14/2009 2:05:09.120 PM" << "";
}

void TestTiffMetadata::qcaptureTags()
{
    QFETCH(QString, software);
    QFETCH(QString, date);
    QFETCH(QString, dateTime);
    // 50288 is a LONG, 50296 a text, and 306 (DateTime) carries the row's date.
    const QString tags = QString(R"([[50288, "I", 1, 7], [50296, "s", 0, "x"], [306, "s", 0, "%1"]])").arg(date);
    const QString path = makeTiff(QString("qcapture-%1").arg(QTest::currentDataTag()).replace(' ', '-'),
                                  "Exposure: 20 ms\nGain: 2", software, tags);
    QString error;
    const DMetadataMap map = tagsOf(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // For an unrecognised version there are no description-derived keys, Software is absent or
    // unchanged, and the date is not converted into the afternoon form.
    if (dateTime.isEmpty()) {
        QVERIFY(!map.hasKey("custom/Exposure"));
        QVERIFY(!map.hasKey("custom/Software") || map.getTag("custom/Software") == DString(software.toStdString()));
        QVERIFY(!(map.getTag("date_time") == "2009-03-14 14:05:09"));
        return;
    }
    QCOMPARE(map.getTag("custom/Software"), DString("QCapture Pro"));
    // "Exposure: 20 ms" is split at the colon, and the blank after it stays in the value.
    QCOMPARE(map.getTag("custom/Exposure"), DString(" 20 ms"));
    QCOMPARE(map.getTag("custom/Gain"), DString(" 2"));
    QCOMPARE(map.getTag("date_time"), DString(dateTime.toStdString()));
}

void TestTiffMetadata::baselineTexts()
{
    const QString path =
        makeTiff("baseline", "a description", "", R"([[271, "s", 0, "Carl Zeiss"], [272, "s", 0, "Axio"],
                     [315, "s", 0, ""], [316, "s", 0, "scope-pc"], [269, "s", 0, "slide 4"],
                     [285, "s", 0, "p1"]])");
    // Software is empty here, so kMake writes no 305 tag, and 315 (Artist) holds an empty text.
    const DMetadataMap map = tagsOf(path);
    QCOMPARE(map.getTag("custom/Make"), DString("Carl Zeiss"));
    QCOMPARE(map.getTag("custom/Model"), DString("Axio"));
    QCOMPARE(map.getTag("custom/Host Computer"), DString("scope-pc"));
    QCOMPARE(map.getTag("custom/Document Name"), DString("slide 4"));
    // Three bytes with the NUL: held in the entry itself, not at an offset.
    QCOMPARE(map.getTag("custom/Page Name"), DString("p1"));
    QCOMPARE(map.getTag("custom/Image Description"), DString("a description"));
    // An empty Artist text gives no key at all, not a key with an empty value.
    QVERIFY(!map.hasKey("custom/Artist"));
    QVERIFY(!map.hasKey("custom/Software"));
}

void TestTiffMetadata::otherMakers_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("contains");
    // Rows that use Python take the interpreter as their tool, with "%1" standing for the output
    // path until otherMakers fills it in.
    const QString py = testsupport::python();
    QTest::newRow("ImageJ hyperstack")
        << py
        << QStringList{"-c", "import sys, numpy, tifffile; tifffile.imwrite(sys.argv[1], "
                             "numpy.zeros((3, 2, 8, 9), numpy.uint16), imagej=True, resolution=(4, 4), "
                             "metadata={'axes': 'ZCYX', 'spacing': 0.5, 'unit': 'um'})",
                       "%1"}
        << "custom/Image Description" << "ImageJ=";
    QTest::newRow("ImageMagick with a comment")
        << "convert" << QStringList{"-size", "8x6", "gradient:", "-set", "comment", "stained & fixed", "%1"}
        << "custom/Image Description" << "stained & fixed";
    // A DigitalMicrograph-like file: its private tags (65000 on) beside
    // the baseline texts.
    QTest::newRow("DigitalMicrograph private tags")
        << py
        << QStringList{"-c", "import sys, numpy, tifffile; tifffile.imwrite(sys.argv[1], "
                             "numpy.zeros((6, 8), numpy.float32), software='DigitalMicrograph', metadata=None, "
                             "extratags=[(65003, 's', 0, 'nm', True), (65009, 'd', 1, 0.12, True), "
                             "(65027, 'B', 4, b'\\x00\\x01\\x02\\x03', True)])",
                       "%1"}
        << "custom/Software" << "DigitalMicrograph";
    // An SEM maker's INI text in a private tag, as FEI writes it.
    QTest::newRow("FEI SEM")
        << py
        << QStringList{"-c", "import sys, numpy, tifffile; tifffile.imwrite(sys.argv[1], "
                             "numpy.zeros((6, 8), numpy.uint8), metadata=None, software=False, "
                             "extratags=[(34682, 's', 0, '[User]\\r\\nDate=03/12/2009\\r\\n[Scan]\\r\\n"
                             "PixelWidth=1.2e-08\\r\\n', True), (271, 's', 0, 'FEI Company', True)])",
                       "%1"}
        << "custom/Make" << "FEI Company";
}

// Files of other makers open and show their texts without any error.
void TestTiffMetadata::otherMakers()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    QFETCH(QString, key);
    QFETCH(QString, contains);
    // Blanks in the data tag become dashes, so each row writes a file of its own.
    const QString path = testsupport::outPath(QString("maker-%1.tif").arg(QTest::currentDataTag()).replace(' ', '-'));
    // Replaces the placeholder in every argument, e.g. the final "%1" of the python -c rows.
    args.replaceInStrings("%1", path);
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(tool, args));
    if (tool == "convert") {
        // Make, Model and Artist added afterwards by libtiff's tiffset.
        QUILLARY_REQUIRE_TOOL(testsupport::runTool("tiffset", {"-s", "271", "Leica", path}));
        QUILLARY_REQUIRE_TOOL(testsupport::runTool("tiffset", {"-s", "315", "lab 3", path}));
    }
    QString error;
    const DMetadataMap map = tagsOf(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // On failure the message shows the key together with the value actually found.
    QVERIFY2(map.getTag(key.toStdString()).contains(contains.toStdString()),
             qPrintable(key + " = " + QString::fromStdString(map.getTag(key.toStdString()))));
    if (tool == "convert") {
        QCOMPARE(map.getTag("custom/Make"), DString("Leica"));
        QCOMPARE(map.getTag("custom/Artist"), DString("lab 3"));
    }
    // The same file through the raw codec slot: all filters open on page 0 must give at least one
    // entry.
    Run run;
    QCOMPARE(run.openRead(path), 0);
    QCOMPARE(codecSlotReadMetadata(run.d, &run.session, 0, -1, -1, -1), 0);
    QVERIFY(run.session.tags.count > 0);
    clearTags(run.session);
}

// QTEST_APPLESS_MAIN creates no application object, since every slot runs without one.
QTEST_APPLESS_MAIN(TestTiffMetadata)
#include "tst_tiff_metadata.moc"
