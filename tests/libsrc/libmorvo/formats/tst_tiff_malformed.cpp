// Damaged and hostile TIFF files: the codec's own directory reader, and
// pages that must fail with a reason instead of crashing, hanging or
// allocating what the file merely claims.
#include "formats/tiff/tiff_private.h"
#include "tiff_builder.h"
#include "tiff_test_support.h"

#include <QTest>
#include <cstring>
#include <functional>

using namespace tifftest;
using testsupport::outPath;

namespace {

// The own directory reader run over a file.
struct OwnReader {
    explicit OwnReader(const QByteArray &bytes, const QString &name)
    {
        path = outPath(name).toLocal8Bit();
        writeFile(QString::fromLocal8Bit(path), bytes);
        initCodecSession(&session);
        session.fileName = path.constData();
        if (codecOpenStream(&session, CodecModeRead) == 0)
            list = tiffReadIfdList(&session);
    }
    ~OwnReader() { codecClose(&session); }

    QByteArray tagBytes(int ifd, uint16_t tag, unsigned *type = nullptr)
    {
        uint64_t size = 0;
        void *data = tiffReadTagData(&session, list, list.ifds.at(size_t(ifd)), tag, &size, type);
        QByteArray bytes(static_cast<const char *>(data), qsizetype(size));
        codecGlobalFree(data);
        return bytes;
    }

    QByteArray path;
    CodecSession session;
    TiffIfdList list;
};

QByteArray pixels(int n)
{
    QByteArray p(n, '\0');
    for (int i = 0; i < n; ++i)
        p[i] = char(i * 5);
    return p;
}

template <typename T>
T valueAt(const QByteArray &bytes, int index = 0)
{
    T v;
    std::memcpy(&v, bytes.constData() + index * int(sizeof(T)), sizeof(T));
    return v;
}

} // namespace

class TestTiffMalformed : public QObject {
    Q_OBJECT
private slots:
    void ownReaderSwapsValues();
    void ownReaderFieldTypes();
    void ownReaderChain_data();
    void ownReaderChain();
    void ownReaderLongChainIsCut();
    void ownReaderShortAndBigHeaders();
    void damagedChainKeepsEarlierPages();
    void badFiles_data();
    void badFiles();
    void truncatedFiles_data();
    void truncatedFiles();
};

void TestTiffMalformed::ownReaderSwapsValues()
{
    // A big-endian file: inline SHORT and LONG values, the same values at an
    // offset, and a one-letter text stored inline.
    TiffBuilder b(true);
    b.shorts(0, 274, {3});
    b.longs(0, 256, {0x01020304});
    b.shorts(0, 258, {8, 16});
    b.shorts(0, 297, {1, 2, 3});
    b.longs(0, 273, {0x01020304, 5, 6});
    b.ascii(0, 305, "A");
    OwnReader r(b.finish(), "own-mm.tif");
    QVERIFY(r.list.swap != hostIsBigEndian() || !hostIsBigEndian());
    QCOMPARE(r.list.ifds.size(), size_t(1));
    const TiffIfd &ifd = r.list.ifds.front();
    QCOMPARE(ifd.entries.size(), size_t(6));
    QCOMPARE(tiffTagValue(ifd, 256), int64_t(0x01020304));
    QCOMPARE(tiffTagCount(ifd, 273), int64_t(3));
    QCOMPARE(tiffTagValue(ifd, 999), int64_t(-1));
    unsigned type = 0;
    QCOMPARE(valueAt<uint16_t>(r.tagBytes(0, 274, &type)), uint16_t(3));
    QCOMPARE(type, 3u);
    QCOMPARE(valueAt<uint32_t>(r.tagBytes(0, 256)), uint32_t(0x01020304));
    const QByteArray pair = r.tagBytes(0, 258);
    QCOMPARE(valueAt<uint16_t>(pair, 0), uint16_t(8));
    QCOMPARE(valueAt<uint16_t>(pair, 1), uint16_t(16));
    const QByteArray three = r.tagBytes(0, 297);
    QCOMPARE(valueAt<uint16_t>(three, 2), uint16_t(3));
    const QByteArray longs = r.tagBytes(0, 273);
    QCOMPARE(valueAt<uint32_t>(longs, 0), uint32_t(0x01020304));
    QCOMPARE(valueAt<uint32_t>(longs, 2), uint32_t(6));
    QCOMPARE(QByteArray::fromStdString(tiffReadTagText(&r.session, r.list, ifd, 305)), QByteArray("A"));
    QCOMPARE(QByteArray::fromStdString(tiffReadTagText(&r.session, r.list, ifd, 306)), QByteArray());
}

void TestTiffMalformed::ownReaderFieldTypes()
{
    TiffBuilder b;
    b.raw(0, 34665, 13, 1, b.u32(1234));                        // IFD: one offset inline
    b.raw(0, 40000, 13, 3, b.u32(1) + b.u32(2) + b.u32(3));     // three offsets elsewhere
    b.raw(0, 40001, 99, 1000000, b.u32(8));                     // a type nobody knows
    b.raw(0, 40002, 4, 0x40000000, b.u32(8));                   // values far beyond the file
    b.raw(0, 40003, 12, 2, QByteArray(16, '\x01'));             // DOUBLE at an offset
    OwnReader r(b.finish(), "own-types.tif");
    unsigned type = 0;
    QCOMPARE(valueAt<uint32_t>(r.tagBytes(0, 34665, &type)), uint32_t(1234));
    QCOMPARE(type, 13u);
    const QByteArray offsets = r.tagBytes(0, 40000);
    QCOMPARE(offsets.size(), 12);
    QCOMPARE(valueAt<uint32_t>(offsets, 2), uint32_t(3));
    QCOMPARE(r.tagBytes(0, 40001), QByteArray());
    QCOMPARE(r.tagBytes(0, 40002), QByteArray());
    QCOMPARE(r.tagBytes(0, 40003).size(), 16);
    QCOMPARE(tiffTypeSize(13), 4u);
    QCOMPARE(tiffTypeSize(14), 0u);
    QCOMPARE(tiffTypeSize(65535), 0u);
}

void TestTiffMalformed::ownReaderChain_data()
{
    QTest::addColumn<int>("directories");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");         // -1: into the middle of IFD 0
    QTest::addColumn<int>("expected");
    QTest::newRow("plain chain") << 3 << -2 << 0 << 3;
    QTest::newRow("loop to the first") << 2 << 1 << 0 << 2;
    QTest::newRow("loop to itself") << 1 << 0 << 0 << 1;
    QTest::newRow("loop from the third to the second") << 3 << 2 << 1 << 3;
    QTest::newRow("into the first directory") << 2 << 1 << -1 << 2;
    QTest::newRow("into the header") << 1 << 0 << -3 << 1;
}

void TestTiffMalformed::ownReaderChain()
{
    QFETCH(int, directories);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, expected);
    TiffBuilder b;
    for (int i = 0; i < directories; ++i)
        b.greyPage(i, 2, 2, pixels(4));
    b.finish();
    std::map<int, uint32_t> next;
    if (from >= 0)
        next[from] = to >= 0 ? b.ifdOffset(to) : to == -1 ? b.ifdOffset(0) + 2 : 4;
    TiffBuilder again;
    for (int i = 0; i < directories; ++i)
        again.greyPage(i, 2, 2, pixels(4));
    OwnReader r(again.finish(next), "own-chain.tif");
    QCOMPARE(int(r.list.ifds.size()), expected);
    for (const TiffIfd &ifd : r.list.ifds)
        QCOMPARE(ifd.entries.size(), size_t(9));
}

void TestTiffMalformed::ownReaderLongChainIsCut()
{
    // 70000 empty directories, each pointing at the next.
    QByteArray bytes("II*\0", 4);
    TiffBuilder le;
    bytes += le.u32(8);
    const int n = 70000;
    for (int i = 0; i < n; ++i) {
        bytes += le.u16(0);
        bytes += le.u32(i + 1 < n ? uint32_t(8 + 6 * (i + 1)) : 0);
    }
    OwnReader r(bytes, "own-long-chain.tif");
    QCOMPARE(r.list.ifds.size(), size_t(kTiffMaxIfds));
}

void TestTiffMalformed::ownReaderShortAndBigHeaders()
{
    {
        OwnReader r(QByteArray("II*\0\x08", 5), "own-short.tif");
        QCOMPARE(r.list.ifds.size(), size_t(1));
        QVERIFY(r.list.ifds.front().entries.empty());
        QVERIFY(!tiffFirstIfdHasTag(r.list, 256));
    }
    {
        OwnReader r(QByteArray("II+\0\x08\0\0\0\x10\0\0\0\0\0\0\0", 16), "own-big.tif");
        QVERIFY(r.list.bigTiff);
        QCOMPARE(r.list.ifds.size(), size_t(1));
        QVERIFY(r.list.ifds.front().entries.empty());
    }
    {
        // A directory claiming 65535 entries in a small file keeps those
        // that are there.
        TiffBuilder b;
        b.greyPage(0, 2, 2, pixels(4));
        QByteArray bytes = b.finish();
        const int at = int(b.ifdOffset(0));
        bytes[at] = '\xff';
        bytes[at + 1] = '\xff';
        OwnReader r(bytes, "own-count.tif");
        QCOMPARE(r.list.ifds.size(), size_t(1));
        QCOMPARE(r.list.ifds.front().entries.size(), size_t((bytes.size() - at - 2) / 12));
        QCOMPARE(r.list.ifds.front().nextOffset, 0u);
    }
}

namespace {

// Two grey pages whose chain is damaged after the second: its next-directory
// pointer leads back to the first or out of the file.
QByteArray twoPagesWithDamagedChain(bool intoFirst)
{
    TiffBuilder b;
    b.greyPage(0, 2, 2, pixels(4));
    b.greyPage(1, 2, 2, pixels(4));
    b.finish();
    TiffBuilder again;
    again.greyPage(0, 2, 2, pixels(4));
    again.greyPage(1, 2, 2, pixels(4));
    return again.finish({{1, intoFirst ? b.ifdOffset(0) : 0x7ffffff0u}});
}

} // namespace

void TestTiffMalformed::damagedChainKeepsEarlierPages()
{
    for (bool intoFirst : {true, false}) {
        const QString path = outPath(intoFirst ? "chain-loop.tif" : "chain-outside.tif");
        writeFile(path, twoPagesWithDamagedChain(intoFirst));
        Run run;
        QCOMPARE(run.openRead(path), 0);
        QCOMPARE(run.pageCount(), 2u);
        // libtiff's words about the directory past the last page are no
        // failure of the file: one notice says where it ends.
        QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join("; ")));
        QCOMPARE(run.notices.size(), 1);
        const QString ends = '"' + path + "\": the file ends after 2 pages: the next cannot be read";
        QVERIFY2(run.notices[0].startsWith(ends), qPrintable(run.notices[0]));
        QCOMPARE(run.readPage(1), 0);
        QVERIFY(run.readPage(2) != 0);
    }
}

void TestTiffMalformed::badFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<QString>("reason"); // part of the error text

    {
        TiffBuilder b;
        b.greyPage(0, 2, 2, pixels(4));
        QByteArray bytes = b.finish();
        const int at = int(b.ifdOffset(0));
        bytes[at] = '\xff';
        bytes[at + 1] = '\xff';
        QTest::newRow("absurd entry count") << bytes << true << "";
    }
    QTest::newRow("first IFD outside the file")
        << (QByteArray("II*\0", 4) + TiffBuilder().u32(0x10000000) + QByteArray(8, '\0')) << true << "";
    QTest::newRow("header only") << QByteArray("II*\0", 4) << true << "";
    // A grey page of w x h with n bytes of pixels, then one change.
    const auto grey = [](uint32_t w, uint32_t h, int n, const std::function<void(TiffBuilder &)> &change) {
        TiffBuilder b;
        b.greyPage(0, w, h, pixels(n));
        change(b);
        return b.finish();
    };
    QTest::newRow("huge dimensions") << grey(100000, 100000, 16, [](TiffBuilder &) {}) << false
                                     << "cannot come from a file";
    // A deflated strip of 16 bytes cannot make billions of pixels, however
    // large the rest of the file.
    QTest::newRow("huge page from a small strip in a large file")
        << grey(30000, 30000, 16, [](TiffBuilder &b) {
               b.shorts(0, 259, {8});
               b.blob(QByteArray(1 << 20, '\0'));
           })
        << false << "holding 16 bytes of its data";
    // Deflate stretches a byte to about 1032 at most: 64 KiB of data
    // cannot hold 144 million pixels.
    QTest::newRow("deflated page beyond deflate's ratio")
        << grey(12000, 12000, 65536, [](TiffBuilder &b) { b.shorts(0, 259, {8}); }) << false
        << "cannot come from a file";
    QTest::newRow("zero width") << grey(2, 2, 4, [](TiffBuilder &b) { b.longs(0, 256, {0}); }) << true << "";
    QTest::newRow("600 samples") << grey(2, 2, 2400, [](TiffBuilder &b) { b.shorts(0, 277, {600}); }) << false
                                 << "samples per pixel";
    QTest::newRow("100 bits") << grey(2, 2, 64, [](TiffBuilder &b) { b.shorts(0, 258, {100}); }) << false << "";
    QTest::newRow("no strip offsets") << grey(16, 16, 256, [](TiffBuilder &b) { b.raw(0, 273, 4, 0, {}); })
                                      << false << "no place in the file";
    QTest::newRow("no image length") << grey(16, 16, 256, [](TiffBuilder &b) { b.raw(0, 257, 4, 0, {}); })
                                     << true << "";
    QTest::newRow("LZW garbage") << grey(16, 16, 16, [](TiffBuilder &b) { b.shorts(0, 259, {5}); }) << false
                                 << "";
    // 64 x 64 pixels in tiles of tw x th, with one tile of 16 bytes.
    const auto tiled = [](uint32_t tw, uint32_t th) {
        TiffBuilder b;
        const uint32_t at = b.blob(pixels(16));
        b.longs(0, 256, {64});
        b.longs(0, 257, {64});
        b.shorts(0, 258, {8});
        b.shorts(0, 259, {1});
        b.shorts(0, 262, {1});
        b.longs(0, 322, {tw});
        b.longs(0, 323, {th});
        b.longs(0, 324, {at});
        b.longs(0, 325, {16});
        return b.finish();
    };
    QTest::newRow("short tile") << tiled(64, 64) << false << "tile";
    QTest::newRow("huge tiles") << tiled(65536, 65536) << false << "tile";
    // The page and its tile buffer share one budget: 16 bytes of data allow
    // the 4 KiB page, but not a further 1 MiB for a tile.
    QTest::newRow("tile beyond what the page leaves") << tiled(1024, 1024) << false
                                                      << "cannot come from a file of this size";
}

void TestTiffMalformed::badFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, openFails);
    QFETCH(QString, reason);
    const QString path = outPath(QString("bad-%1.tif").arg(QTest::currentDataTag()).replace(' ', '-'));
    writeFile(path, bytes);
    Run run;
    const int opened = run.openRead(path);
    if (openFails) {
        QVERIFY(opened != 0);
        QCOMPARE(run.pageCount(), 0u);
        QCOMPARE(run.readPage(0), 1);
    } else {
        QCOMPARE(opened, 0);
        QVERIFY(run.readPage(0) != 0);
        QCOMPARE(run.readPreview(8, 8), 1);
    }
    QVERIFY(!run.errors.isEmpty());
    for (const QString &e : run.errors)
        QVERIFY2(e.startsWith("\"" + path + "\": "), qPrintable(e));
    if (!reason.isEmpty())
        QVERIFY2(run.errors.join('\n').contains(reason), qPrintable(run.errors.join('\n')));
}

void TestTiffMalformed::truncatedFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("options");
    QTest::newRow("uncompressed strips") << "u16grey" << "";
    QTest::newRow("deflate strips") << "u8rgb" << R"({"compression": "zlib"})";
    QTest::newRow("tiles") << "u16rgb" << R"({"tile": [16, 16]})";
    QTest::newRow("BigTIFF") << "u8grey" << R"({"bigtiff": true})";
    QTest::newRow("a strip outside the file") << "strip outside" << "";
}

// A page whose data the file does not hold whole is blank, and the file
// says so once, where it is opened; nothing fails.
void TestTiffMalformed::truncatedFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, options);
    const QString name = QString("truncated-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    QByteArray bytes;
    if (kind == "strip outside") {
        TiffBuilder b;
        b.greyPage(0, 16, 16, pixels(256));
        b.longs(0, 273, {0x7ffffff0});
        bytes = b.finish();
    } else {
        makeFixture(kind, name, options);
        const QByteArray whole = readFile(outPath(name + ".tif"));
        // tifffile puts the directory first, so cutting the end cuts pixels.
        bytes = whole.left(whole.size() * 2 / 3);
    }
    writeFile(outPath(name + ".tif"), bytes);
    Run run;
    QCOMPARE(run.openRead(outPath(name + ".tif")), 0);
    QCOMPARE(run.notices, QStringList{'"' + outPath(name + ".tif") +
                                      "\": the file ends before its one page: it is shown blank (page 1)"});
    QCOMPARE(run.readPage(0), 0);
    const QByteArray planes = run.allPlanes();
    QVERIFY(!planes.isEmpty());
    QCOMPARE(planes.count('\0'), planes.size());
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join("; ")));
    QCOMPARE(run.notices.size(), 1);
}

QTEST_GUILESS_MAIN(TestTiffMalformed)
#include "tst_tiff_malformed.moc"
