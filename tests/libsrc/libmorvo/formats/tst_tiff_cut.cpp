// Files cut short, as a stopped acquisition or a copy broken off leaves
// them, written by real tools and cut with truncate: every page reads as
// tifffile reads it, the planes the file lacks or holds in part blank, one
// sentence in the user's pages (and channels) says so, and a stack load
// reports no error. Strips stored without data are blank, as tifffile
// shows them.
#include "formats/tiff/tiff_private.h"
#include "ome_test_support.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace tifftest;

namespace {

QString cutScript()
{
    return testsupport::dataPath(QStringLiteral("tiff/make_cut.py"));
}

bool runCut(const QStringList &args, QByteArray *out = nullptr)
{
    const testsupport::ToolResult r = testsupport::runTool(testsupport::python(), QStringList{cutScript()} + args);
    if (!r.ok)
        QTest::qFail(r.err.constData(), __FILE__, __LINE__);
    if (out)
        *out = r.out;
    return r.ok;
}

// A whole file of a make_cut.py kind, or of an OME-TIFF kind: "ome-uuid",
// "ome-plain", "ome-none" (no TiffData) and "ome-empty" (<TiffData/>), each
// a stack of 3 z, 2 c and 2 t written by tifffile page by page, and with
// "-tiffcp" copied by libtiff's tiffcp (each page's data before its
// directory).
bool writeWhole(const QString &kind, const QString &path)
{
    if (!kind.startsWith("ome-"))
        return runCut({"write", kind, path});
    const QString folder = QFileInfo(path).path() + "/compose";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QStringList planes;
    for (int t = 0; t < 2; ++t)
        for (int z = 0; z < 3; ++z)
            for (int c = 0; c < 2; ++c)
                planes << QString("[0, %1, %2, %3]").arg(z).arg(c).arg(t);
    const QString tiffData = kind.contains("uuid")    ? R"(, "uuids": true)"
                             : kind.contains("none")  ? R"(, "tiffdata": "none")"
                             : kind.contains("empty") ? R"(, "tiffdata": "empty")"
                                                      : QString();
    const QString set = R"({"images": [{"sizes": {"Z": 3, "C": 2, "T": 2}, "order": "XYCZT"}], "files": [)"
                        R"({"name": "a.ome.tif", "planes": [)" +
                        planes.join(", ") + R"(]}], "height": 16, "width": 16)" + tiffData + "}";
    const testsupport::ToolResult r = testsupport::runTool(
        testsupport::python(), {ometest::script(), "compose", folder, folder + "/written.planes", set});
    if (!r.ok) {
        QTest::qFail(r.err.constData(), __FILE__, __LINE__);
        return false;
    }
    QFile::remove(path);
    if (!kind.endsWith("-tiffcp"))
        return QFile::copy(folder + "/a.ome.tif", path);
    const testsupport::ToolResult copied = testsupport::runTool("tiffcp", {folder + "/a.ome.tif", path});
    if (!copied.ok)
        QTest::qFail(copied.err.constData(), __FILE__, __LINE__);
    return copied.ok;
}

// What tifffile reads of the file, every plane in our order, zeros where it
// cannot read one or the file lacks it; the planes it could not read.
QByteArray tifffileReads(const QString &kind, const QString &path, QList<int> *unread)
{
    QByteArray planes;
    QJsonArray failed;
    if (kind.startsWith("ome-")) {
        const QJsonObject found = ometest::readWithTifffile(path, &planes);
        failed = found["unread"].toArray();
    } else {
        QByteArray out;
        if (!runCut({"pages", kind.section('-', 0, 0), path, path + ".tifffile"}, &out))
            return {};
        planes = readFile(path + ".tifffile");
        failed = QJsonDocument::fromJson(out).object()["unread"].toArray();
    }
    for (const QJsonValue &v : failed)
        *unread << v.toInt();
    return planes;
}

// libtiff's routine names, which a notice for the user never quotes.
const QRegularExpression kLibtiffWords(QStringLiteral(R"(\bTIFF[A-Z]\w+)"));

} // namespace

class TestTiffCut : public QObject {
    Q_OBJECT

private slots:
    void filesCutShort_data();
    void filesCutShort();
    void dataOutOfDirectoryOrder();
    void stripsWithoutData_data();
    void stripsWithoutData();
};

void TestTiffCut::filesCutShort_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cut");    // bytes kept, over tifffile's `pages`
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("planeBytes"); // a plane of a page
    QTest::addColumn<QList<int>>("held"); // planes read, whole or in part, of a page tifffile cannot read
    QTest::addColumn<QString>("notice");

    // The commonest stopped acquisition: one file, the last plane's data cut.
    const QString lastPlane = R"("a.tif" ends after 11 of its 12 planes: the other one is shown blank )"
                              "(channel 2 of page 6)";
    for (const char *kind : {"ome-uuid", "ome-plain", "ome-none", "ome-empty"}) {
        QTest::addRow("%s inside its last plane", kind)
            << kind << "pages[11].dataoffsets[0] + 100" << 6 << 512 << QList<int>() << lastPlane;
        QTest::addRow("%s-tiffcp inside its last plane", kind)
            << QString(kind) + "-tiffcp" << "pages[11].dataoffsets[0] + 100" << 6 << 512 << QList<int>()
            << lastPlane;
    }
    // One sentence for one cut, whatever the description says of the planes
    // past it.
    const QString fifthPlane = R"("a.tif" ends after 4 of its 12 planes: the other 8 are shown blank (pages 3 to 6))";
    for (const char *kind : {"ome-plain", "ome-none", "ome-empty"})
        QTest::addRow("%s inside plane 5", kind)
            << kind << "pages[4].dataoffsets[0] + 100" << 6 << 512 << QList<int>() << fifthPlane;

    const QString lastPage = "the file ends after 9 of its 10 pages: the other one is shown blank (page 10)";
    const QString chain = "the file ends after 9 pages: the next cannot be read";
    QTest::newRow("TIFF inside its last page") << "tiff" << "pages[9].dataoffsets[0] + 100" << 10 << 1024
                                               << QList<int>() << lastPage;
    QTest::newRow("BigTIFF inside its last page") << "bigtiff" << "pages[9].dataoffsets[0] + 100" << 10 << 1024
                                                  << QList<int>() << lastPage;
    // The last page's directory comes after its data: the file lists 9.
    QTest::newRow("TIFF by tiffcp inside its last page")
        << "tiff-tiffcp" << "pages[9].dataoffsets[0] + 100" << 9 << 1024 << QList<int>() << chain;
    QTest::newRow("BigTIFF by tiffcp inside its last page")
        << "bigtiff-tiffcp" << "pages[9].dataoffsets[0] + 100" << 9 << 1024 << QList<int>() << chain;
    QTest::newRow("TIFF by ImageMagick inside its last page")
        << "tiff-magick" << "pages[9].dataoffsets[0] + 100" << 9 << 1024 << QList<int>() << chain;
    QTest::newRow("TIFF inside page 4") << "tiff" << "pages[3].dataoffsets[0] + 100" << 4 << 1024 << QList<int>()
                                        << "the file ends after 3 of its 4 pages: the other one is shown blank "
                                           "(page 4)";

    // Channel 2's planes follow channel 1's: the file ends inside channel 2.
    QTest::newRow("Fluoview inside plane 8")
        << "fluoview" << "pages[7].dataoffsets[0] + 100" << 5 << 512 << QList<int>()
        << "the file ends after 7 of its 10 planes: the other 3 are shown blank (channel 2 of pages 3 to 5)";
    QTest::newRow("Fluoview at directory 7") << "fluoview" << "pages[7].offset" << 5 << 512 << QList<int>()
                                             << "the file ends after 7 of its 10 planes: the other 3 are shown "
                                                "blank (channel 2 of pages 3 to 5)";
    // The page the file ends inside is read as far as it goes.
    QTest::newRow("LSM inside page 4")
        << "lsm" << "pages[6].dataoffsets[1] + 100" << 5 << 512 << QList<int>{9, 10}
        << "the file ends inside page 4 of its 5 pages: its rows past the end are shown blank, and so is page 5";
    QTest::newRow("LSM at page 4") << "lsm" << "pages[6].offset" << 5 << 512 << QList<int>()
                                   << "the file ends after 3 of its 5 pages: the other 2 are shown blank (pages 4 "
                                      "to 5)";
    QTest::newRow("STK inside plane 3") << "stk" << "pages[0].dataoffsets[0] + 2 * 1024 + 100" << 6 << 1024
                                        << QList<int>()
                                        << "the file ends after 2 of its 6 pages: the other 4 are shown blank "
                                           "(pages 3 to 6)";
}

void TestTiffCut::filesCutShort()
{
    QFETCH(QString, kind);
    QFETCH(QString, cut);
    QFETCH(int, pages);
    QFETCH(int, planeBytes);
    QFETCH(QList<int>, held);
    QFETCH(QString, notice);
    const QString folder = testsupport::freshFolder(QString("cut-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    const QString path = folder + "/a.tif";
    QVERIFY(writeWhole(kind, path));
    QVERIFY(runCut({"cut", path, cut}));
    QList<int> unread;
    QByteArray expected = tifffileReads(kind, path, &unread);
    QVERIFY(!expected.isEmpty());

    Run run;
    QCOMPARE(run.openRead(path), 0);
    QCOMPARE(int(run.pageCount()), pages);
    QByteArray ours;
    for (int p = 0; p < pages; ++p) {
        QCOMPARE(run.readPage(unsigned(p)), 0);
        ours += run.allPlanes();
    }
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join("; ")));
    const QString said = '"' + path + "\": " + notice;
    QCOMPARE(run.notices, QStringList{said});
    QVERIFY2(!notice.contains(kLibtiffWords), qPrintable(notice));
    // tifffile reads fewer planes where it places the pages in no stack;
    // ours past them are blank.
    QVERIFY(ours.size() >= expected.size());
    QVERIFY2(ours.mid(expected.size()).count('\0') == ours.size() - expected.size(), "planes past tifffile's");
    ours.truncate(expected.size());
    // The planes of a page tifffile gives up, which we read as far as the
    // file goes, hold what was read.
    for (const int plane : held) {
        QVERIFY(unread.contains(plane / 3));
        QVERIFY2(ours.mid(plane * planeBytes, planeBytes) != QByteArray(planeBytes, '\0'), "nothing read of it");
        ours.replace(plane * planeBytes, planeBytes, QByteArray(planeBytes, '\0'));
    }
    QVERIFY2(ours == expected, "pages differ from tifffile's, or the planes it cannot read are not blank");

    const ometest::StackLoad images = ometest::loadStack(path);
    QVERIFY(images.loaded);
    QVERIFY2(images.failures.isEmpty(), qPrintable(images.failures.join("; ")));
    QCOMPARE(images.pages, pages);
    QCOMPARE(images.notices, QStringList{said});
}

// A file whose data lies in another order than its directories, cut short
// inside the data of a directory before its last: that plane is blank, said
// in one sentence, as any other cut, and every other plane reads.
void TestTiffCut::dataOutOfDirectoryOrder()
{
    const QString folder = testsupport::freshFolder("cut-out-of-order");
    const QString path = folder + "/a.tif";
    QVERIFY(writeWhole("ome-plain", path));
    // The chain visits the last two pages the other way round (tifffile
    // follows it): the data that ends the file is the eleventh directory's.
    const testsupport::ToolResult r = testsupport::runPython(
        "import struct, sys, tifffile\n"
        "with tifffile.TiffFile(sys.argv[1]) as t:\n"
        "    p = [(page.offset, len(page.tags)) for page in t.pages]\n"
        "def next_at(i):\n"
        "    return p[i][0] + 2 + 12 * p[i][1]\n"
        "with open(sys.argv[1], 'r+b') as f:\n"
        "    for i, to in ((9, p[11][0]), (11, p[10][0]), (10, 0)):\n"
        "        f.seek(next_at(i)); f.write(struct.pack('<I', to))\n",
        {path});
    QVERIFY2(r.ok, r.err.constData());
    QVERIFY(runCut({"cut", path, "pages[10].dataoffsets[0] + 100"}));
    QList<int> unread;
    const QByteArray expected = tifffileReads("ome-plain", path, &unread);
    QCOMPARE(unread, QList<int>{10});

    Run run;
    QCOMPARE(run.openRead(path), 0);
    QByteArray ours;
    for (unsigned p = 0; p < run.pageCount(); ++p) {
        QCOMPARE(run.readPage(p), 0);
        ours += run.allPlanes();
    }
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join("; ")));
    QVERIFY2(ours == expected, "pages differ from tifffile's");
    QCOMPARE(run.notices, QStringList{'"' + path + R"(": "a.tif" ends after 11 of its 12 planes: the other one is )"
                                                  "shown blank (channel 1 of page 6)"});
}

void TestTiffCut::stripsWithoutData_data()
{
    QTest::addColumn<QString>("change"); // Python over `t`, the pages, and `f`, the file open for writing
    QTest::addColumn<bool>("asTifffile");
    QTest::addColumn<QString>("notice");
    const auto count = [](int strip) {
        return QString("bc = t.pages[1].tags['StripByteCounts']\n"
                       "f.seek(bc.valueoffset + 2 * %1); f.write(b'\\0\\0')\n")
            .arg(strip);
    };
    // tifffile reads a strip after an empty one from the empty one's offset
    // when the strips lie one after the other: the page's last strip here.
    QTest::newRow("a strip of 0 bytes") << count(3) << true
                                        << "rows 13 to 16 of page 2 hold no data in the file: they are shown blank";
    QTest::newRow("a strip of 0 bytes at offset 0")
        << count(1) + "so = t.pages[1].tags['StripOffsets']\nf.seek(so.valueoffset + 4 * 1); f.write(b'\\0' * 4)\n"
        << true << "rows 5 to 8 of page 2 hold no data in the file: they are shown blank";
    // tifffile reads a page of one strip from its offset whatever its byte
    // count says, the header at offset 0.
    QTest::newRow("the one strip of a page, 0 bytes at offset 0")
        << "for tag in ('StripByteCounts', 'StripOffsets'):\n"
           "    e = t.pages[2].tags[tag]\n"
           "    f.seek(e.offset + 8); f.write(b'\\0' * 4)\n"
        << false << "rows 1 to 16 of page 3 hold no data in the file: they are shown blank";
}

void TestTiffCut::stripsWithoutData()
{
    QFETCH(QString, change);
    QFETCH(bool, asTifffile);
    QFETCH(QString, notice);
    const QString path = testsupport::outPath(QString("empty-%1.tif").arg(QTest::currentDataTag()).replace(' ', '-'));
    // Pages 1 and 2 in strips of 4 rows (uint16 pairs of counts and offsets
    // at an offset), page 3 in one strip.
    const testsupport::ToolResult r = testsupport::runPython(
        "import sys, numpy as np, tifffile\n"
        "d = np.arange(1, 3 * 16 * 8 + 1, dtype='uint8').reshape(3, 16, 8) % 250 + 1\n"
        "with tifffile.TiffWriter(sys.argv[1]) as w:\n"
        "    w.write(d[0], rowsperstrip=4, photometric='minisblack', metadata=None)\n"
        "    w.write(d[1], rowsperstrip=4, photometric='minisblack', metadata=None)\n"
        "    w.write(d[2], photometric='minisblack', metadata=None)\n"
        "with tifffile.TiffFile(sys.argv[1]) as t, open(sys.argv[1], 'r+b') as f:\n" +
            QString(change).replace(QRegularExpression("^", QRegularExpression::MultilineOption), "    ") +
            "\n",
        {path});
    QVERIFY2(r.ok, r.err.constData());

    Run run;
    QCOMPARE(run.openRead(path), 0);
    QCOMPARE(run.pageCount(), 3u);
    QByteArray ours;
    for (unsigned p = 0; p < 3; ++p) {
        QCOMPARE(run.readPage(p), 0);
        ours += run.allPlanes();
    }
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join("; ")));
    QCOMPARE(run.notices, QStringList{'"' + path + "\": " + notice});
    const QByteArray tifffile = tifffilePlanes(path);
    QCOMPARE(ours.size(), tifffile.size());
    if (asTifffile) {
        QVERIFY2(ours == tifffile, "pages differ from tifffile's");
    } else {
        // The page whose one strip holds no data is blank; the others read.
        QCOMPARE(ours.left(256), tifffile.left(256));
        QCOMPARE(ours.mid(256), QByteArray(128, '\0'));
    }
}

QTEST_APPLESS_MAIN(TestTiffCut)
#include "tst_tiff_cut.moc"
