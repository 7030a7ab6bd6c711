// The compound-document reader against documents that libgsf writes and
// olefile reads, and against damaged copies of them.
#include "compound_test_support.h"
#include "formats/ole/compound_file.h"

#include <QCryptographicHash>
#include <QTest>

using namespace compoundtest;

namespace {

QByteArray pattern(qsizetype n, int seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return b;
}

QByteArray readStream(CompoundFile &file, const QString &path, uint64_t piece)
{
    CompoundFileStream s(file, path.toStdString());
    QByteArray out;
    QByteArray buffer(qsizetype(piece), 0);
    while (out.size() < qsizetype(s.size())) {
        const uint64_t n = s.read(buffer.data(), std::min<uint64_t>(piece, s.size() - out.size()));
        if (n == 0)
            break;
        out += buffer.left(qsizetype(n));
    }
    return out;
}

struct Patch {
    int offset;
    int width;
    qint64 value;
};

} // namespace

Q_DECLARE_METATYPE(QVector<Patch>)

class TestCompoundFile : public QObject {
    Q_OBJECT

private:
    QString m_tree;
    QString m_doc;
    QByteArray m_bytes;

    // A copy of the document with changes, written beside it.
    QString variant(const QString &name, const QByteArray &bytes)
    {
        const QString path = testsupport::outPath(name);
        writeFile(path, bytes);
        return path;
    }

private slots:
    void initTestCase();
    void streamsMatchOlefile();
    void lookup_data();
    void lookup();
    void readsBoundedByChain_data();
    void readsBoundedByChain();
    void headerChecks_data();
    void headerChecks();
    void largeSectors();
    void damagedChainsAndTreesEnd();
    void readErrorGivesShortReads();
    void manyFatSectorsWithReversedDifat();
};

void TestCompoundFile::initTestCase()
{
    m_tree = testsupport::outPath(QStringLiteral("tree"));
    // 4095 bytes go to the mini stream, 4096 to ordinary sectors.
    QVERIFY(writeFile(m_tree + "/A4095", pattern(4095, 1)));
    QVERIFY(writeFile(m_tree + "/B4096", pattern(4096, 2)));
    QVERIFY(writeFile(m_tree + "/C5000", pattern(5000, 3)));
    QVERIFY(writeFile(m_tree + "/\x05Props", pattern(100, 4)));
    QVERIFY(writeFile(m_tree + "/Storage00001/Stream00001", "hello"));
    QVERIFY(writeFile(m_tree + "/Storage00001/Deep/Leaf", pattern(700, 5)));
    m_doc = testsupport::outPath(QStringLiteral("doc.ole"));
    QUILLARY_REQUIRE_TOOL(createOle(m_tree, m_doc));
    m_bytes = readFile(m_doc);
    QVERIFY(m_bytes.size() > 512);
}

// Every stream reads as the file it was made from and as olefile reads it,
// in one call and in pieces that cross sector boundaries.
void TestCompoundFile::streamsMatchOlefile()
{
    QByteArray error;
    const QMap<QString, QByteArray> theirs = olefileStreams(m_doc, &error);
    QVERIFY2(!theirs.isEmpty(), error.constData());
    const QMap<QString, QByteArray> files = treeFiles(m_tree);
    QCOMPARE(theirs, files);

    CompoundFile doc(m_doc.toStdString());
    QVERIFY(doc.open());
    QCOMPARE(doc.result(), 0);
    for (auto it = files.begin(); it != files.end(); ++it) {
        QString path = QLatin1Char('/') + it.key();
        path.remove(QChar(0x05)); // found under its name without the control character
        QCOMPARE(readStream(doc, path, 1 << 20), it.value());
        QCOMPARE(readStream(doc, path, 333), it.value());
        QCOMPARE(readStream(doc, path, 1), it.value());
    }
}

void TestCompoundFile::lookup_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size"); // -1: no stream

    QTest::newRow("rooted") << "/A4095" << 4095;
    QTest::newRow("without the leading slash") << "A4095" << 4095;
    QTest::newRow("other case") << "/a4095" << -1;
    QTest::newRow("root") << "/" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("storage") << "/Storage00001" << -1;
    QTest::newRow("storage with trailing slash") << "/Storage00001/" << -1;
    QTest::newRow("stream in storage") << "/Storage00001/Stream00001" << 5;
    QTest::newRow("nested storage") << "Storage00001/Deep/Leaf" << 700;
    QTest::newRow("two slashes") << "/Storage00001//Stream00001" << -1;
    QTest::newRow("control character dropped") << "/Props" << 100;
    QTest::newRow("absent") << "/Missing" << -1;
    QTest::newRow("below a stream") << "/A4095/x" << -1;
}

void TestCompoundFile::lookup()
{
    QFETCH(QString, path);
    QFETCH(int, size);
    CompoundFile doc(m_doc.toStdString());
    QVERIFY(doc.open());
    CompoundFileStream s(doc, path.toStdString());
    QCOMPARE(s.fail(), size < 0);
    QCOMPARE(int(s.size()), std::max(size, 0));
    char c = 0;
    if (size < 0) {
        QCOMPARE(s.read(&c, 1), uint64_t(0));
        QCOMPARE(s.tell(), uint64_t(0));
        QVERIFY(s.path().empty());
    } else {
        QCOMPARE(QString::fromStdString(s.path()), path);
    }
}

void TestCompoundFile::readsBoundedByChain_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("given");

    // A stream's last unit reads whole; nothing lies beyond it.
    QTest::newRow("mini stream, last byte of its last unit") << "/A4095" << 4095 << 10 << 1;
    QTest::newRow("sectors, exactly full") << "/B4096" << 4096 << 10 << 0;
    QTest::newRow("sectors, rest of the last one") << "/C5000" << 5000 << 500 << 120;
    QTest::newRow("across the size") << "/C5000" << 4990 << 500 << 130;
    QTest::newRow("five bytes in one mini sector") << "/Storage00001/Stream00001" << 0 << 100 << 64;
    QTest::newRow("seek past the end") << "/C5000" << 100000 << 10 << 0;
}

void TestCompoundFile::readsBoundedByChain()
{
    QFETCH(QString, path);
    QFETCH(int, position);
    QFETCH(int, asked);
    QFETCH(int, given);
    CompoundFile doc(m_doc.toStdString());
    QVERIFY(doc.open());
    CompoundFileStream s(doc, path.toStdString());
    QVERIFY(!s.fail());
    s.seek(uint64_t(position));
    QByteArray buffer(asked, 0);
    QCOMPARE(int(s.read(buffer.data(), uint64_t(asked))), given);
    QCOMPARE(int(s.tell()), position + given);
    const QByteArray source = readFile(m_tree + path);
    const int inSize = std::clamp(int(source.size()) - position, 0, given);
    QCOMPARE(buffer.left(inSize), source.mid(position, inSize));
}

void TestCompoundFile::headerChecks_data()
{
    QTest::addColumn<QVector<Patch>>("patches");
    QTest::addColumn<int>("truncate"); // bytes kept; -1 all
    QTest::addColumn<int>("result");

    QTest::newRow("as written") << QVector<Patch>{} << -1 << 0;
    QTest::newRow("signature") << QVector<Patch>{{7, 1, 0}} << -1 << 2;
    QTest::newRow("threshold 2048") << QVector<Patch>{{0x38, 4, 2048}} << -1 << 3;
    QTest::newRow("b_shift 6") << QVector<Patch>{{0x1E, 2, 6}} << -1 << 3;
    QTest::newRow("b_shift 31") << QVector<Patch>{{0x1E, 2, 31}} << -1 << 3;
    QTest::newRow("s_shift above b_shift") << QVector<Patch>{{0x20, 2, 10}} << -1 << 3;
    QTest::newRow("no FAT sectors") << QVector<Patch>{{0x2C, 4, 0}} << -1 << 3;
    QTest::newRow("DIFAT with under 109 FAT sectors") << QVector<Patch>{{0x48, 4, 1}} << -1 << 3;
    QTest::newRow("FAT count beyond the file") << QVector<Patch>{{0x2C, 4, 100}} << -1 << 3;
    QTest::newRow("DIFAT count beyond the file")
        << QVector<Patch>{{0x2C, 4, 110}, {0x48, 4, 1000}} << -1 << 3;
    QTest::newRow("FAT sector past the end") << QVector<Patch>{{0x4C, 4, 100}} << -1 << 3;
    QTest::newRow("directory sector past the end") << QVector<Patch>{{0x30, 4, 100}} << -1 << 3;
    QTest::newRow("directory outside the FAT") << QVector<Patch>{{0x30, 4, 100000}} << -1 << 3;
    QTest::newRow("no directory") << QVector<Patch>{{0x30, 4, 0xFFFFFFFE}} << -1 << 3;
    QTest::newRow("shorter than the header") << QVector<Patch>{} << 300 << 3;
    QTest::newRow("shorter than the signature") << QVector<Patch>{} << 5 << 2;
    QTest::newRow("empty") << QVector<Patch>{} << 0 << 2;
}

void TestCompoundFile::headerChecks()
{
    QFETCH(QVector<Patch>, patches);
    QFETCH(int, truncate);
    QFETCH(int, result);
    QByteArray bytes = m_bytes;
    for (const Patch &p : patches) {
        if (p.width == 1)
            bytes[p.offset] = char(p.value);
        else if (p.width == 2)
            put16(bytes, p.offset, uint16_t(p.value));
        else
            put32(bytes, p.offset, uint32_t(p.value));
    }
    if (truncate >= 0)
        bytes.truncate(truncate);
    CompoundFile doc(variant(QStringLiteral("header.ole"), bytes).toStdString());
    QCOMPARE(doc.open(), result == 0);
    QCOMPARE(doc.result(), result);
    CompoundFileStream s(doc, "/C5000");
    QCOMPARE(s.fail(), result != 0);

    CompoundFile missing(testsupport::outPath(QStringLiteral("no-such.ole")).toStdString());
    QVERIFY(!missing.open());
    QCOMPARE(missing.result(), 1);
}

// 4096-byte sectors (b_shift 12) with 64-byte mini sectors, from libgsf.
void TestCompoundFile::largeSectors()
{
    const QString path = testsupport::outPath(QStringLiteral("v4.ole"));
    const auto made = testsupport::runPython(QStringLiteral(R"(
import sys, gi
gi.require_version('Gsf', '1')
from gi.repository import Gsf
ole = Gsf.OutfileMSOle.new_full(Gsf.OutputStdio.new(sys.argv[1]), 4096, 64)
for name, data in [('Small', bytes(range(200)) * 3), ('Large', bytes(range(256)) * 40)]:
    c = ole.new_child(name, False)
    c.write(data)
    c.close()
ole.close()
)"),
                                             {path});
    QUILLARY_REQUIRE_TOOL(made);
    const QByteArray bytes = readFile(path);
    QCOMPARE(le32(bytes, 0x1C) >> 16, 12u);
    QByteArray error;
    const auto theirs = olefileStreams(path, &error);
    QVERIFY2(theirs.size() == 2, error.constData());

    CompoundFile doc(path.toStdString());
    QVERIFY(doc.open());
    QCOMPARE(readStream(doc, "/Small", 100), theirs.value("Small"));
    QCOMPARE(readStream(doc, "/Large", 5000), theirs.value("Large"));
}

// Chains and sibling trees that lead back into themselves end.
void TestCompoundFile::damagedChainsAndTreesEnd()
{
    QByteArray bytes = m_bytes;
    // The last sector of C5000 links back to its first.
    const int c5000 = dirEntryNamed(bytes, QStringLiteral("C5000"));
    QVERIFY(c5000 > 0);
    const uint32_t first = le32(bytes, dirEntryOffset(bytes, c5000) + 0x74);
    const QVector<uint32_t> chain = fatChain(bytes, first);
    QCOMPARE(chain.size(), 10);
    put32(bytes, fatEntryOffset(bytes, chain.last()), first);
    // Sibling links that lead back to the root's first child; the right
    // links that reach every name stay.
    const uint32_t child = le32(bytes, dirEntryOffset(bytes, 0) + 0x4C);
    put32(bytes, dirEntryOffset(bytes, child) + 0x44, child);
    put32(bytes, dirEntryOffset(bytes, c5000) + 0x44, child);
    // The directory's last sector links back to its first.
    const QVector<uint32_t> dir = fatChain(bytes, le32(bytes, 0x30));
    put32(bytes, fatEntryOffset(bytes, dir.last()), dir.first());

    CompoundFile doc(variant(QStringLiteral("loops.ole"), bytes).toStdString());
    QVERIFY(doc.open());
    CompoundFileStream s(doc, "/C5000");
    QByteArray buffer(20000, 0);
    QCOMPARE(s.read(buffer.data(), 20000), uint64_t(5120));
    QCOMPARE(buffer.left(5000), readFile(m_tree + "/C5000"));
    QVERIFY(CompoundFileStream(doc, "/Missing").fail());
}

// A sector past the end of the file: the read stops there and says so.
void TestCompoundFile::readErrorGivesShortReads()
{
    QByteArray bytes = m_bytes;
    const int c5000 = dirEntryNamed(bytes, QStringLiteral("C5000"));
    const QVector<uint32_t> chain = fatChain(bytes, le32(bytes, dirEntryOffset(bytes, c5000) + 0x74));
    put32(bytes, fatEntryOffset(bytes, chain[1]), 120); // inside the FAT, outside the file
    CompoundFile doc(variant(QStringLiteral("short.ole"), bytes).toStdString());
    QVERIFY(doc.open());
    CompoundFileStream s(doc, "/C5000");
    QByteArray buffer(5000, char(0xAA));
    QCOMPARE(s.read(buffer.data(), 5000), uint64_t(1024));
    QCOMPARE(buffer.left(1024), readFile(m_tree + "/C5000").left(1024));
    QCOMPARE(buffer.mid(1024), QByteArray(5000 - 1024, char(0xAA)));
    QCOMPARE(s.tell(), uint64_t(1024));
    // The file is known damaged from then on.
    CompoundFileStream other(doc, "/B4096");
    QCOMPARE(other.read(buffer.data(), 100), uint64_t(0));
}

// More than 109 FAT sectors, so the rest are listed in DIFAT sectors; here
// the DIFAT chain runs backwards through the file.
void TestCompoundFile::manyFatSectorsWithReversedDifat()
{
    const QString tree = testsupport::outPath(QStringLiteral("bigtree"));
    const QByteArray big = pattern(16000000, 9);
    QVERIFY(writeFile(tree + "/Big", big));
    QVERIFY(writeFile(tree + "/Small", "small"));
    const QString made = testsupport::outPath(QStringLiteral("big.ole"));
    QUILLARY_REQUIRE_TOOL(createOle(tree, made));
    QByteArray bytes = readFile(made);
    QVERIFY(le32(bytes, 0x2C) > 236); // two DIFAT sectors
    QCOMPARE(le32(bytes, 0x48), 2u);
    const uint32_t d0 = le32(bytes, 0x44);
    const uint32_t d1 = le32(bytes, sectorOffset(d0) + 508);
    const uint32_t end = le32(bytes, sectorOffset(d1) + 508);
    const QByteArray first = bytes.mid(sectorOffset(d0), 512), second = bytes.mid(sectorOffset(d1), 512);
    bytes.replace(sectorOffset(d1), 512, first);
    bytes.replace(sectorOffset(d0), 512, second);
    put32(bytes, 0x44, d1);
    put32(bytes, sectorOffset(d1) + 508, d0);
    put32(bytes, sectorOffset(d0) + 508, end);
    const QString path = variant(QStringLiteral("big-reversed-difat.ole"), bytes);

    QByteArray error;
    const auto theirs = olefileStreams(path, &error, true);
    QVERIFY2(!theirs.isEmpty(), error.constData());
    QCOMPARE(theirs.value("Big"), QCryptographicHash::hash(big, QCryptographicHash::Md5));

    CompoundFile doc(path.toStdString());
    QVERIFY(doc.open());
    QCOMPARE(readStream(doc, "/Big", 1 << 20), big);
    QCOMPARE(readStream(doc, "/Small", 10), QByteArray("small"));
}

QTEST_GUILESS_MAIN(TestCompoundFile)
#include "tst_compound_file.moc"
