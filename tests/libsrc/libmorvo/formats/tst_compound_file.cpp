// The compound-document reader against documents that libgsf writes and
// olefile reads, and against damaged copies of them; the library's own
// writer, its encoders, dumps and lookups against olefile and libgsf.
#include "compound_test_support.h"
#include "formats/ole/compound_file.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTest>

#include <sstream>

using namespace compoundtest;

namespace {

// Fills n bytes that depend on both position and seed, so each test file has its own contents. The
// i >> 9 term makes every 512-byte block differ from the one before it. With seed 1, for example,
// byte 0 is 7, byte 1 is (131 + 7) & 0xFF = 138, and byte 512 is 0 + 7 + 1 = 8, not 7 again.
QByteArray pattern(qsizetype n, int seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return b;
}

// Reads the whole stream in reads of at most piece bytes. If a read returns 0 first, the loop
// stops and the result comes back short, and the caller's comparison catches that.
QByteArray readStream(CompoundFile &file, const QString &path, uint64_t piece)
{
    CompoundFileStream s(file, path.toStdString());
    QByteArray out;
    QByteArray buffer(qsizetype(piece), 0);
    while (out.size() < qsizetype(s.size())) {
        // Asks only for what is left of the stream's size, so the last read never asks past it
        // even when piece is larger.
        const uint64_t n = s.read(buffer.data(), std::min<uint64_t>(piece, s.size() - out.size()));
        // A damaged document can stop giving bytes before the size is reached; without this break
        // the loop would never end.
        if (n == 0)
            break;
        out += buffer.left(qsizetype(n));
    }
    return out;
}

using Streams = std::vector<std::pair<std::string, std::string>>;

// `gsf list` of a document: every storage ("d") and stream ("f") with its
// size, as "d Storage 0" or "f Storage/Stream 5", the root left out.
QStringList gsfList(const QString &file, QByteArray *error)
{
    const auto r = testsupport::runTool(QStringLiteral("gsf"), {QStringLiteral("list"), file});
    if (!r.ok) {
        *error = r.err;
        return {};
    }
    QStringList entries;
    for (const QByteArray &line : r.out.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        // Skips blank and short lines, any kind other than storages and streams, and the root's
        // own line.
        if (words.size() < 3 || (words[0] != "d" && words[0] != "f") || words.last() == "*root*")
            continue;
        // The last word is taken as the name and the one before it as the size, then rewritten as
        // kind, name, size to match the expected lists.
        entries << QString::fromUtf8(words[0] + ' ' + words.last() + ' ' + words[words.size() - 2]);
    }
    // Sorted so the comparison does not depend on the order gsf prints in.
    entries.sort();
    return entries;
}

// olefile's storages of a document, as "Storage/Inner".
QStringList olefileStorages(const QString &file, QByteArray *error)
{
    // listdir with streams=False lists only storages, each as a list of names that is joined with
    // '/'.
    const auto r = testsupport::runPython(QStringLiteral(R"(
import sys, olefile
for p in olefile.OleFileIO(sys.argv[1]).listdir(streams=False, storages=True):
    print('/'.join(p))
)"),
                                          {file});
    if (!r.ok) {
        *error = r.err;
        return {};
    }
    // SkipEmptyParts drops the empty piece after the final newline.
    QStringList storages = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    storages.sort();
    return storages;
}

// One change to the header: value is written at offset over width bytes, one byte directly, two
// with put16, and put32 for any other width.
struct Patch {
    int offset;
    int width;
    qint64 value;
};

} // namespace

// Needed so QTest::addColumn can hold a QVector<Patch> column.
Q_DECLARE_METATYPE(QVector<Patch>)

class TestCompoundFile : public QObject {
    Q_OBJECT

private:
    // Folder of plain files that the document is made from; it is also the source of the expected
    // bytes.
    QString m_tree;
    // Document that gsf made from m_tree in initTestCase.
    QString m_doc;
    // Bytes of m_doc; damaging tests copy these and patch the copy, so every test starts from the
    // same document.
    QByteArray m_bytes;

    // A copy of the document with changes, written beside it.
    QString variant(const QString &name, const QByteArray &bytes)
    {
        // Rows that pass the same name overwrite the earlier file.
        const QString path = testsupport::outPath(name);
        writeFile(path, bytes);
        return path;
    }

private slots:
    // Qt Test runs these slots in the order declared, initTestCase first; each _data slot fills
    // the rows for the slot of the same name.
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
    void writtenDocumentsReadElsewhere_data();
    void writtenDocumentsReadElsewhere();
    void encodersAndDumps();
    void directoryLookups();
    void refusedStreams_data();
    void refusedStreams();
    void namesInUtf16();
};

void TestCompoundFile::initTestCase()
{
    m_tree = testsupport::outPath(QStringLiteral("tree"));
    // 4095 bytes go to the mini stream, 4096 to ordinary sectors.
    QVERIFY(writeFile(m_tree + "/A4095", pattern(4095, 1)));
    // B4096 is exactly 4096 bytes, so it goes to ordinary sectors.
    QVERIFY(writeFile(m_tree + "/B4096", pattern(4096, 2)));
    QVERIFY(writeFile(m_tree + "/C5000", pattern(5000, 3)));
    // A name that starts with control character 0x05; readers look it up without that character.
    QVERIFY(writeFile(m_tree + "/\x05Props", pattern(100, 4)));
    // Two storage levels, so lookups through nested storages can be tested.
    QVERIFY(writeFile(m_tree + "/Storage00001/Stream00001", "hello"));
    QVERIFY(writeFile(m_tree + "/Storage00001/Deep/Leaf", pattern(700, 5)));
    m_doc = testsupport::outPath(QStringLiteral("doc.ole"));
    QUILLARY_REQUIRE_TOOL(createOle(m_tree, m_doc));
    m_bytes = readFile(m_doc);
    // A document must be longer than its 512-byte header to hold any stream.
    QVERIFY(m_bytes.size() > 512);
}

// Every stream reads as the file it was made from and as olefile reads it,
// in one call and in pieces that cross sector boundaries.
void TestCompoundFile::streamsMatchOlefile()
{
    QByteArray error;
    // Maps each stream path, without the leading slash, to the bytes olefile read.
    const QMap<QString, QByteArray> theirs = olefileStreams(m_doc, &error);
    QVERIFY2(!theirs.isEmpty(), error.constData());
    const QMap<QString, QByteArray> files = treeFiles(m_tree);
    // olefile is checked against the source files first, so any later mismatch belongs to this
    // library's reader.
    QCOMPARE(theirs, files);

    CompoundFile doc(m_doc.toStdString());
    QVERIFY(doc.open());
    // Result 0 means the document opened with no fault.
    QCOMPARE(doc.result(), 0);
    for (auto it = files.begin(); it != files.end(); ++it) {
        QString path = QLatin1Char('/') + it.key();
        path.remove(QChar(0x05)); // found under its name without the control character
        // One read of 1 MiB takes each stream whole.
        QCOMPARE(readStream(doc, path, 1 << 20), it.value());
        // 333 is not a multiple of 64 or 512, so these reads start and end inside mini sectors and
        // sectors.
        QCOMPARE(readStream(doc, path, 333), it.value());
        // Reads of one byte each cross every boundary one byte at a time.
        QCOMPARE(readStream(doc, path, 1), it.value());
    }
}

void TestCompoundFile::lookup_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size"); // -1: no stream

    QTest::newRow("rooted") << "/A4095" << 4095;
    QTest::newRow("without the leading slash") << "A4095" << 4095;
    // Names compare as the format compares them, without regard to case.
    QTest::newRow("other case") << "/a4095" << 4095;
    QTest::newRow("other case in a storage") << "/STORAGE00001/deep/LEAF" << 700;
    // The root and storages are not streams, so they are looked up as failures.
    QTest::newRow("root") << "/" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("storage") << "/Storage00001" << -1;
    QTest::newRow("storage with trailing slash") << "/Storage00001/" << -1;
    QTest::newRow("stream in storage") << "/Storage00001/Stream00001" << 5;
    QTest::newRow("nested storage") << "Storage00001/Deep/Leaf" << 700;
    // An empty name between two slashes fails; it is not skipped.
    QTest::newRow("two slashes") << "/Storage00001//Stream00001" << -1;
    QTest::newRow("control character dropped") << "/Props" << 100;
    QTest::newRow("absent") << "/Missing" << -1;
    // A stream has no children, so a path below it fails.
    QTest::newRow("below a stream") << "/A4095/x" << -1;
}

void TestCompoundFile::lookup()
{
    QFETCH(QString, path);
    QFETCH(int, size);
    CompoundFile doc(m_doc.toStdString());
    QVERIFY(doc.open());
    CompoundFileStream s(doc, path.toStdString());
    // Only paths that name a stream succeed.
    QCOMPARE(s.fail(), size < 0);
    // A failed stream reports size 0.
    QCOMPARE(int(s.size()), std::max(size, 0));
    char c = 0;
    if (size < 0) {
        // A failed stream reads nothing, stays at position 0 and keeps no path.
        QCOMPARE(s.read(&c, 1), uint64_t(0));
        QCOMPARE(s.tell(), uint64_t(0));
        QVERIFY(s.path().empty());
    } else {
        // The path comes back as given, neither prefixed with a slash nor changed in case. For
        // example, "A4095" stays "A4095".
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
    // B4096 fills eight 512-byte sectors exactly, so nothing follows its size.
    QTest::newRow("sectors, exactly full") << "/B4096" << 4096 << 10 << 0;
    // C5000 takes ten sectors, 5120 bytes, so from 5000 only 5120 - 5000 = 120 bytes remain.
    QTest::newRow("sectors, rest of the last one") << "/C5000" << 5000 << 500 << 120;
    // From 4990 the read gives 5120 - 4990 = 130 bytes: 10 inside the size and 120 beyond it.
    QTest::newRow("across the size") << "/C5000" << 4990 << 500 << 130;
    // Five bytes take one whole 64-byte mini sector, and all 64 bytes are given.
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
    // Seeking beyond the last unit is allowed; reads from there return 0.
    s.seek(uint64_t(position));
    QByteArray buffer(asked, 0);
    QCOMPARE(int(s.read(buffer.data(), uint64_t(asked))), given);
    // The position moves by exactly the number of bytes given.
    QCOMPARE(int(s.tell()), position + given);
    const QByteArray source = readFile(m_tree + path);
    // Only bytes inside the source's size are compared. Bytes after it come from the rest of the
    // unit. For example, reading from 4990 gives 130 bytes, and only 10 of them are compared.
    const int inSize = std::clamp(int(source.size()) - position, 0, given);
    QCOMPARE(buffer.left(inSize), source.mid(position, inSize));
}

void TestCompoundFile::headerChecks_data()
{
    QTest::addColumn<QVector<Patch>>("patches");
    QTest::addColumn<int>("truncate"); // bytes kept; -1 all
    // 0 means the document opened, 2 a missing signature, and 3 any other header fault. A missing
    // file gives 1, which is checked below.
    QTest::addColumn<int>("result");

    QTest::newRow("as written") << QVector<Patch>{} << -1 << 0;
    // Clearing byte 7 breaks the 8-byte signature.
    QTest::newRow("signature") << QVector<Patch>{{7, 1, 0}} << -1 << 2;
    // The header's mini-stream cutoff at 0x38 must be 4096.
    QTest::newRow("threshold 2048") << QVector<Patch>{{0x38, 4, 2048}} << -1 << 3;
    // b_shift 6 would mean 64-byte sectors; b_shift 31 would mean sectors too large to address.
    // Both are refused.
    QTest::newRow("b_shift 6") << QVector<Patch>{{0x1E, 2, 6}} << -1 << 3;
    QTest::newRow("b_shift 31") << QVector<Patch>{{0x1E, 2, 31}} << -1 << 3;
    // An s_shift of 10 gives 1024-byte mini sectors, larger than the 512-byte sectors.
    QTest::newRow("s_shift above b_shift") << QVector<Patch>{{0x20, 2, 10}} << -1 << 3;
    QTest::newRow("no FAT sectors") << QVector<Patch>{{0x2C, 4, 0}} << -1 << 3;
    // A DIFAT sector count of 1 is refused while the FAT fits in the header's 109 slots.
    QTest::newRow("DIFAT with under 109 FAT sectors") << QVector<Patch>{{0x48, 4, 1}} << -1 << 3;
    QTest::newRow("FAT count beyond the file") << QVector<Patch>{{0x2C, 4, 100}} << -1 << 3;
    // 110 FAT sectors need the DIFAT, but 1000 DIFAT sectors cannot fit in the file.
    QTest::newRow("DIFAT count beyond the file")
        << QVector<Patch>{{0x2C, 4, 110}, {0x48, 4, 1000}} << -1 << 3;
    QTest::newRow("FAT sector past the end") << QVector<Patch>{{0x4C, 4, 100}} << -1 << 3;
    QTest::newRow("directory sector past the end") << QVector<Patch>{{0x30, 4, 100}} << -1 << 3;
    QTest::newRow("directory outside the FAT") << QVector<Patch>{{0x30, 4, 100000}} << -1 << 3;
    // The end-of-chain mark as the first directory sector means the document has no directory.
    QTest::newRow("no directory") << QVector<Patch>{{0x30, 4, 0xFFFFFFFE}} << -1 << 3;
    QTest::newRow("shorter than the header") << QVector<Patch>{} << 300 << 3;
    // Five bytes cannot hold the signature, so this fails as a signature fault (2), not as a
    // header fault (3).
    QTest::newRow("shorter than the signature") << QVector<Patch>{} << 5 << 2;
    QTest::newRow("empty") << QVector<Patch>{} << 0 << 2;
}

void TestCompoundFile::headerChecks()
{
    QFETCH(QVector<Patch>, patches);
    QFETCH(int, truncate);
    QFETCH(int, result);
    // Each row patches its own copy of the untouched bytes.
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
    // open succeeds only when result is 0.
    QCOMPARE(doc.open(), result == 0);
    QCOMPARE(doc.result(), result);
    // A stream opened on a document that failed also fails.
    CompoundFileStream s(doc, "/C5000");
    QCOMPARE(s.fail(), result != 0);

    // A file that does not exist gives result 1, apart from the format faults.
    CompoundFile missing(testsupport::outPath(QStringLiteral("no-such.ole")).toStdString());
    QVERIFY(!missing.open());
    QCOMPARE(missing.result(), 1);
}

// 4096-byte sectors (b_shift 12) with 64-byte mini sectors, from libgsf.
void TestCompoundFile::largeSectors()
{
    const QString path = testsupport::outPath(QStringLiteral("v4.ole"));
    // Writes a document through libgsf's introspected bindings with 4096-byte sectors and 64-byte
    // mini sectors. Small is 600 bytes, so it goes in the mini stream. Large is 10240 bytes, so it
    // goes in sectors.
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
    // The top 16 bits of the word at 0x1C are the two bytes at 0x1E, the sector shift; 12 means
    // 4096-byte sectors.
    QCOMPARE(le32(bytes, 0x1C) >> 16, 12u);
    QByteArray error;
    const auto theirs = olefileStreams(path, &error);
    QVERIFY2(theirs.size() == 2, error.constData());

    CompoundFile doc(path.toStdString());
    QVERIFY(doc.open());
    // Reads of 100 bytes cross 64-byte mini sectors, and reads of 5000 bytes cross 4096-byte
    // sectors.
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
    // Bytes at 0x74 of a directory entry hold the stream's first sector.
    const uint32_t first = le32(bytes, dirEntryOffset(bytes, c5000) + 0x74);
    const QVector<uint32_t> chain = fatChain(bytes, first);
    // 5000 bytes in 512-byte sectors take ten sectors.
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
    // The read returns 5120 bytes, ten sectors: the chain is read once, not round again up to the
    // 20000 bytes asked.
    QCOMPARE(s.read(buffer.data(), 20000), uint64_t(5120));
    QCOMPARE(buffer.left(5000), readFile(m_tree + "/C5000"));
    // A lookup that fails must also end, despite the looping left links.
    QVERIFY(CompoundFileStream(doc, "/Missing").fail());
}

// A sector past the end of the file: the read stops there and says so.
void TestCompoundFile::readErrorGivesShortReads()
{
    QByteArray bytes = m_bytes;
    const int c5000 = dirEntryNamed(bytes, QStringLiteral("C5000"));
    const QVector<uint32_t> chain = fatChain(bytes, le32(bytes, dirEntryOffset(bytes, c5000) + 0x74));
    // chain[1] now links to sector 120, so the chain runs chain[0], chain[1], then a sector the
    // file does not hold.
    put32(bytes, fatEntryOffset(bytes, chain[1]), 120); // inside the FAT, outside the file
    CompoundFile doc(variant(QStringLiteral("short.ole"), bytes).toStdString());
    QVERIFY(doc.open());
    CompoundFileStream s(doc, "/C5000");
    // The 0xAA fill shows that nothing is written past the bytes the read returns.
    QByteArray buffer(5000, char(0xAA));
    // Only the first two sectors, 2 × 512 = 1024 bytes, can be read before the missing sector.
    QCOMPARE(s.read(buffer.data(), 5000), uint64_t(1024));
    QCOMPARE(buffer.left(1024), readFile(m_tree + "/C5000").left(1024));
    QCOMPARE(buffer.mid(1024), QByteArray(5000 - 1024, char(0xAA)));
    QCOMPARE(s.tell(), uint64_t(1024));
    // The file is known damaged from then on.
    CompoundFileStream other(doc, "/B4096");
    // Once a read has failed, the whole document reads nothing, even a stream whose own chain is
    // sound.
    QCOMPARE(other.read(buffer.data(), 100), uint64_t(0));
}

// More than 109 FAT sectors, so the rest are listed in DIFAT sectors; here
// the DIFAT chain runs backwards through the file.
void TestCompoundFile::manyFatSectorsWithReversedDifat()
{
    const QString tree = testsupport::outPath(QStringLiteral("bigtree"));
    // 16,000,000 bytes take 31,250 sectors. At 128 entries per FAT sector that needs about 245 FAT
    // sectors, past the 109 the header holds.
    const QByteArray big = pattern(16000000, 9);
    QVERIFY(writeFile(tree + "/Big", big));
    QVERIFY(writeFile(tree + "/Small", "small"));
    const QString made = testsupport::outPath(QStringLiteral("big.ole"));
    QUILLARY_REQUIRE_TOOL(createOle(tree, made));
    QByteArray bytes = readFile(made);
    QVERIFY(le32(bytes, 0x2C) > 236); // two DIFAT sectors
    QCOMPARE(le32(bytes, 0x48), 2u);
    const uint32_t d0 = le32(bytes, 0x44);
    // The last four bytes of a DIFAT sector hold the next DIFAT sector.
    const uint32_t d1 = le32(bytes, sectorOffset(d0) + 508);
    const uint32_t end = le32(bytes, sectorOffset(d1) + 508);
    // The contents of the two DIFAT sectors are swapped, and the header and links are set to visit
    // d1 before d0. The DIFAT lists keep their order while the chain's path through the file
    // changes.
    const QByteArray first = bytes.mid(sectorOffset(d0), 512), second = bytes.mid(sectorOffset(d1), 512);
    bytes.replace(sectorOffset(d1), 512, first);
    bytes.replace(sectorOffset(d0), 512, second);
    put32(bytes, 0x44, d1);
    put32(bytes, sectorOffset(d1) + 508, d0);
    put32(bytes, sectorOffset(d0) + 508, end);
    const QString path = variant(QStringLiteral("big-reversed-difat.ole"), bytes);

    QByteArray error;
    // Passing true makes olefileStreams return MD5 digests instead of the bytes, which keeps 16 MB
    // out of the comparison.
    const auto theirs = olefileStreams(path, &error, true);
    QVERIFY2(!theirs.isEmpty(), error.constData());
    QCOMPARE(theirs.value("Big"), QCryptographicHash::hash(big, QCryptographicHash::Md5));

    CompoundFile doc(path.toStdString());
    QVERIFY(doc.open());
    QCOMPARE(readStream(doc, "/Big", 1 << 20), big);
    QCOMPARE(readStream(doc, "/Small", 10), QByteArray("small"));
}

void TestCompoundFile::writtenDocumentsReadElsewhere_data()
{
    QTest::addColumn<int>("bigBytes");
    QTest::addColumn<int>("smallStreams");
    // Streams either side of 4096 bytes (mini stream or sectors), empty
    // ones, nested storages, a name of 31 characters, and enough small
    // streams for several mini FAT and directory sectors.
    QTest::newRow("small and large streams") << 70000 << 200;
    // Over 109 FAT sectors: the rest are listed in DIFAT sectors.
    QTest::newRow("more FAT sectors than the header lists") << 9000000 << 3;
}

// A document of the writer reads in olefile and libgsf with the same
// storages and streams, and in the library's reader.
void TestCompoundFile::writtenDocumentsReadElsewhere()
{
    QFETCH(int, bigBytes);
    QFETCH(int, smallStreams);
    // A path without a leading slash, like "Storage00001/Stream00001", is accepted the same as one
    // with it.
    Streams streams{{"/Tiny", "x"},
                    {"/Empty", ""},
                    {"/Mini63", pattern(63, 1).toStdString()},
                    {"/A4095", pattern(4095, 2).toStdString()},
                    {"/B4096", pattern(4096, 3).toStdString()},
                    {"Storage00001/Stream00001", "hello"},
                    {"/Storage00001/Deep/Leaf", pattern(700, 4).toStdString()},
                    {"/Storage00001/Deep/Big", pattern(bigBytes, 5).toStdString()},
                    {"/Storage00001/Deep/Nothing", ""},
                    {"/" + std::string(31, 'N'), pattern(5000, 6).toStdString()}};
    for (int i = 0; i < smallStreams; ++i)
        streams.push_back({QString::asprintf("/Many/S%03d", i).toStdString(), pattern(i % 97, i).toStdString()});
    const QString path = testsupport::outPath(QStringLiteral("written.ole"));
    std::string reason;
    QVERIFY2(writeCompoundFile(path.toStdString(), streams, &reason), reason.c_str());

    QMap<QString, QByteArray> expected, digests;
    // gsf lists storages with size 0.
    QStringList gsfExpected{"d Many 0", "d Storage00001 0", "d Storage00001/Deep 0"};
    for (const auto &[name, bytes] : streams) {
        // The leading slash is stripped so keys match olefile's and gsf's names.
        const QString key = QString::fromStdString(name).remove(QRegularExpression("^/"));
        expected.insert(key, QByteArray::fromStdString(bytes));
        digests.insert(key, QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5));
        gsfExpected << QStringLiteral("f %1 %2").arg(key).arg(bytes.size());
    }
    gsfExpected.sort();

    QByteArray error;
    QCOMPARE(olefileStreams(path, &error, true), digests);
    QVERIFY2(error.isEmpty(), error.constData());
    QCOMPARE(olefileStorages(path, &error), (QStringList{"Many", "Storage00001", "Storage00001/Deep"}));
    QCOMPARE(gsfList(path, &error), gsfExpected);
    QVERIFY2(error.isEmpty(), error.constData());
    // libgsf reads a nested stream's bytes directly as well as listing it.
    const auto cat = testsupport::runTool(QStringLiteral("gsf"), {"cat", path, "Storage00001/Deep/Leaf"});
    QUILLARY_REQUIRE_TOOL(cat);
    QCOMPARE(cat.out, expected.value("Storage00001/Deep/Leaf"));

    CompoundFile doc(path.toStdString());
    QVERIFY(doc.open());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        // The separate fail check names the failing path before the bytes are compared.
        CompoundFileStream s(doc, it.key().toStdString());
        QVERIFY2(!s.fail(), qPrintable(it.key()));
        QCOMPARE(readStream(doc, it.key(), 1 << 20), it.value());
    }
    QVERIFY(doc.isDirectory("/Storage00001/Deep"));
}

// The encoders give what the reader loads; the dumps list the fields.
void TestCompoundFile::encodersAndDumps()
{
    CompoundFileHeader header;
    header.num_bat = 2;
    header.dirent_start = 7;
    header.sbat_start = 9;
    header.num_sbat = 1;
    // There are no DIFAT sectors, so the DIFAT chain starts at end-of-chain.
    header.mbat_start = compound::kEndOfChain;
    header.bat_blocks[0] = 5;
    header.bat_blocks[1] = 6;
    uint8_t bytes[512];
    header.save(bytes);
    CompoundFileHeader loaded;
    loaded.load(bytes);
    QVERIFY(loaded.hasSignature() && loaded.isValid());
    // Bytes 0x18 to 0x1D, little-endian: minor version 0x3E, major version 3, and byte order mark
    // 0xFFFE.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes) + 0x18, 6).toHex(), QByteArray("3e000300feff"));
    std::ostringstream text;
    loaded.dump(text);
    // Fields not set keep their defaults: b_shift 9, s_shift 6, threshold 4096. mbat_start prints
    // end-of-chain as the decimal 4294967294.
    QCOMPARE(QString::fromStdString(text.str()),
             "\nb_shift 9\ns_shift 6\nnum_bat 2\ndirent_start 7\nthreshold 4096\nsbat_start 9\nnum_sbat 1\n"
             "mbat_start 4294967294\nnum_mbat 0\nbat blocks: 5 6 \n");

    SectorChainTable table;
    table.blockSize = 512;
    // A 512-byte block holds 512 / 4 = 128 entries.
    QCOMPARE(table.count(), 128u);
    // setChain links 3 to 1 to 2, and 2 to end-of-chain.
    table.setChain({3, 1, 2});
    table.set(0, compound::kFatSector);
    table.set(4, compound::kDifatSector);
    // Entries 0 to 4 are all taken (FAT mark, chain, DIFAT mark), so the first free entry is 5.
    QCOMPARE(table.findFree(), 5u);
    QCOMPARE(table.follow(3), (std::vector<uint32_t>{3, 1, 2}));
    // Setting entry 200 grows the table to 201 entries.
    table.set(200, 9);
    QCOMPARE(table.count(), 201u);
    // Marks every free entry taken, so findFree must look past the end.
    for (uint32_t i = 0; i < 201; ++i)
        if (table.at(i) == compound::kFreeSector)
            table.set(i, compound::kEndOfChain);
    QCOMPARE(table.findFree(), 201u);
    // Finding a free entry beyond the end grows the table from 201 to 211 entries.
    QCOMPARE(table.count(), 211u);
    // Four bytes per entry.
    std::vector<uint8_t> saved(table.count() * 4);
    table.save(saved.data());
    SectorChainTable back;
    back.load(saved.data(), saved.size());
    QCOMPARE(back.follow(3), (std::vector<uint32_t>{3, 1, 2}));
    SectorChainTable small;
    small.blockSize = 64;
    // Entry 2 links to 0, and 0 ends the chain; the dump shows this as "2: 0" and "0: [eof]".
    small.setChain({2, 0});
    small.set(1, compound::kFatSector);
    small.set(3, compound::kDifatSector);
    text.str({});
    small.dump(text);
    QCOMPARE(QString::fromStdString(text.str()), "block size 64\n0: [eof]\n1: [bat]\n2: 0\n3: [metabat]\n");

    // The directory of a written document, reloaded, dumps as it was made.
    const QString path = testsupport::outPath(QStringLiteral("dumped.ole"));
    // One nested stream with three bytes and one empty stream, so the dump shows a storage, a
    // mini-stream entry and an empty entry.
    QVERIFY(writeCompoundFile(path.toStdString(), {{"/S/T", "abc"}, {"/B", ""}}));
    CompoundFile doc(path.toStdString());
    QVERIFY(doc.open());
    text.str({});
    doc.core()->directory.dump(text);
    // Each entry lists its index, name, kind, size and start, then child and left:right siblings,
    // with '-' for none. The root's 64 bytes are the one mini sector that holds "abc". B is the
    // root's first child, with S to its right.
    QCOMPARE(QString::fromStdString(text.str()),
             "0: Root Entry (Dir) 64 s:0 (3 -:-)\n1: S (Dir) 0 s:4294967295 (2 -:-)\n2: T (File) 3 s:0 (- -:-)\n"
             "3: B (File) 0 s:4294967294 (- -:1)\n");
}

void TestCompoundFile::directoryLookups()
{
    CompoundFileDirectory made;
    // Creating /A/B adds the root, A and B, in that order, as entries 0, 1 and 2.
    CompoundFileDirEntry *leaf = made.lookup("/A/B", true);
    QVERIFY(leaf);
    QCOMPARE(made.entryCount(), 3u);
    QCOMPARE(made.indexOf(leaf), 2);
    QVERIFY(made.lookup("/C", true));
    // A new entry heads its parent's children, the earlier head to its right.
    QCOMPARE(made.entry(0)->child, 3u);
    QCOMPARE(made.entry(3)->right, 1u);
    QCOMPARE(made.entry(1)->child, 2u);
    // Looking up a path that already exists returns the entry made before; it adds no second one.
    QCOMPARE(made.lookup("/A/B", true), leaf);
    QCOMPARE(made.entryCount(), 4u);
    QCOMPARE(made.lookup("/D", false), nullptr);
    CompoundFileDirEntry elsewhere;
    QCOMPARE(made.indexOf(&elsewhere), -1);
    // A is marked a storage before the walks below.
    made.entry(1)->isDir = true;
    // The root's children in right-link order: C (3), which was made last, then A (1).
    QCOMPARE(made.children(0), (std::vector<uint32_t>{3, 1}));
    QCOMPARE(made.parentOf(2), 1);
    QCOMPARE(made.parentOf(0), -1);
    QCOMPARE(made.fullName(2), std::string("/A/B"));
    QCOMPARE(made.fullName(0), std::string("/"));

    CompoundFile doc(m_doc.toStdString());
    QVERIFY(doc.open());
    std::vector<std::string> names = doc.entries("/Storage00001");
    std::sort(names.begin(), names.end());
    QCOMPARE(names, (std::vector<std::string>{"Deep", "Stream00001"}));
    // The root of m_doc holds A4095, B4096, C5000, Props and Storage00001, which is 5 entries.
    QCOMPARE(doc.entries("/").size(), size_t(5));
    // A stream has no entries, and neither does a missing path.
    QVERIFY(doc.entries("/A4095").empty());
    QVERIFY(doc.entries("/Missing").empty());
    QVERIFY(doc.isDirectory("/Storage00001") && !doc.isDirectory("/A4095"));
    const CompoundFileDirectory &directory = doc.core()->directory;
    // Entry 0 is the root, so a found stream has an index above 0.
    const int deepLeaf = directory.indexOf(directory.lookup("/Storage00001/Deep/Leaf"));
    QVERIFY(deepLeaf > 0);
    QCOMPARE(directory.fullName(uint32_t(deepLeaf)), std::string("/Storage00001/Deep/Leaf"));
}

void TestCompoundFile::refusedStreams_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("error");
    const QString ok = testsupport::outPath(QStringLiteral("refused.ole"));
    // Names are limited to 31 UTF-16 units; 32 are refused.
    QTest::newRow("name of 32 characters") << ok << QStringList{"/" + QString(32, 'x')} << "names of 1 to 31";
    QTest::newRow("empty name") << ok << QStringList{"/a//b"} << "names of 1 to 31";
    // "/a" and "a" are one path, so it is given twice.
    QTest::newRow("twice") << ok << QStringList{"/a", "a"} << "given twice";
    QTest::newRow("names that differ in case") << ok << QStringList{"/abc", "/x", "/ABC"} << "given twice";
    // é and É differ only in case, so these are also one name.
    QTest::newRow("accented names that differ in case")
        << ok << QStringList{"/S/\u00E9t\u00E9", "/s/\u00C9T\u00C9"} << "given twice";
    // 16 characters beyond the BMP are 32 UTF-16 units.
    QTest::newRow("name of 32 UTF-16 units")
        << ok << QStringList{"/" + QString(QStringLiteral("\U0001F52C")).repeated(16)} << "names of 1 to 31";
    // /a cannot be a storage holding b and also a stream.
    QTest::newRow("stream and storage") << ok << QStringList{"/a/b", "/a"} << "both a stream and a storage";
    QTest::newRow("no such folder") << testsupport::outPath(QStringLiteral("missing/x.ole")) << QStringList{"/a"}
                                    << "cannot be created";
}

void TestCompoundFile::refusedStreams()
{
    QFETCH(QString, file);
    QFETCH(QStringList, paths);
    QFETCH(QString, error);
    Streams streams;
    for (const QString &path : paths)
        streams.push_back({path.toUtf8().toStdString(), "bytes"});
    std::string reason;
    std::ostringstream said;
    // Sends std::cerr to a string, so the writer's message can be checked.
    std::streambuf *const errors = std::cerr.rdbuf(said.rdbuf());
    const bool written = writeCompoundFile(file.toStdString(), streams, &reason);
    // Restored before any check, so a failing check cannot leave std::cerr pointing at a stream
    // that goes away when the slot returns.
    std::cerr.rdbuf(errors);
    QVERIFY(!written);
    QVERIFY2(QString::fromStdString(reason).contains(error), reason.c_str());
    if (error == "cannot be created")
        QCOMPARE(QString::fromStdString(said.str()), "Can't create " + file + "\n");
}

// Names are UTF-16 in the file both ways, and names that differ only in
// case are one name: libgsf's non-ASCII names are found by their UTF-8 (or
// Latin-1) text in any case, and the writer's read the same in olefile and
// libgsf, one UTF-16 unit for each character.
void TestCompoundFile::namesInUtf16()
{
    // 31 copies of é are 31 UTF-16 units, the longest name allowed.
    const QString accented = QStringLiteral("R\u00E9sum\u00E9"), storage = QStringLiteral("\u65E5\u672C"),
                  nested = QStringLiteral("Donn\u00E9es"), longest = QString(31, QChar(0x00E9));
    const QString tree = testsupport::outPath(QStringLiteral("utf16-tree"));
    QVERIFY(writeFile(tree + "/" + accented, "accented"));
    QVERIFY(writeFile(tree + "/" + storage + "/" + nested, "nested"));
    QVERIFY(writeFile(tree + "/" + longest, "longest"));
    QVERIFY(writeFile(tree + "/Plain", "plain"));
    const QString made = testsupport::outPath(QStringLiteral("utf16-gsf.ole"));
    QUILLARY_REQUIRE_TOOL(createOle(tree, made));
    QByteArray error;
    QCOMPARE(olefileStreams(made, &error), treeFiles(tree));
    QVERIFY2(error.isEmpty(), error.constData());

    CompoundFile doc(made.toStdString());
    QVERIFY(doc.open());
    const struct {
        QByteArray path;
        QByteArray bytes;
    } found[] = {
        {("/" + accented).toUtf8(), "accented"},
        {("/" + accented.toUpper()).toUtf8(), "accented"},
        {"/R\xE9sum\xE9", "accented"}, // the same name as a Latin-1 text
        {(storage + "/" + nested.toUpper()).toUtf8(), "nested"},
        {("/" + longest).toUtf8(), "longest"},
        {"/PLAIN", "plain"},
    };
    for (const auto &f : found) {
        CompoundFileStream stream(doc, f.path.toStdString());
        QVERIFY2(!stream.fail(), f.path.toHex(' ').constData());
        QByteArray bytes(qsizetype(stream.size()), '\0');
        QCOMPARE(stream.read(bytes.data(), stream.size()), uint64_t(stream.size()));
        QCOMPARE(bytes, f.bytes);
    }
    // A prefix of a name does not find the stream.
    QVERIFY(CompoundFileStream(doc, ("/" + accented.left(5)).toUtf8().toStdString()).fail());
    QStringList names;
    for (const std::string &name : doc.entries("/"))
        names << QString::fromUtf8(name.c_str());
    names.sort();
    // Sorted by UTF-16 unit: P (0x50), then R (0x52), then é (0xE9), then the CJK storage.
    QCOMPARE(names, QStringList({"Plain", accented, longest, storage}));

    // The writer: the same names, each character one UTF-16 unit.
    Streams streams{{("/" + accented).toUtf8().toStdString(), "accented"},
                    {(storage + "/" + nested).toUtf8().toStdString(), "nested"},
                    {("/" + longest).toUtf8().toStdString(), "longest"},
                    {"/Plain", "plain"}};
    const QString written = testsupport::outPath(QStringLiteral("utf16-written.ole"));
    std::string reason;
    QVERIFY2(writeCompoundFile(written.toStdString(), streams, &reason), reason.c_str());
    // olefile reads the writer's document as the same files as the tree.
    QCOMPARE(olefileStreams(written, &error), treeFiles(tree));
    // Sizes are the lengths of the contents: nested 6, plain 5, accented 8, longest 7.
    QStringList listed{"d " + storage + " 0", "f " + storage + "/" + nested + " 6", "f Plain 5", "f " + accented + " 8",
                       "f " + longest + " 7"};
    listed.sort();
    QCOMPARE(gsfList(written, &error), listed);
    QVERIFY2(error.isEmpty(), error.constData());
    const QByteArray bytes = readFile(written);
    // dirEntryNamed searches the raw bytes for each name, and index 0 would be the root, so a name
    // must be found above 0.
    for (const QString &name : {accented, storage, nested, longest})
        QVERIFY2(dirEntryNamed(bytes, name) > 0, qPrintable(name));
    const auto cat = testsupport::runTool(QStringLiteral("gsf"), {"cat", written, storage + "/" + nested});
    QUILLARY_REQUIRE_TOOL(cat);
    QCOMPARE(cat.out, QByteArray("nested"));
}

// A test runner without a GUI application. The .moc include is needed because this .cpp file
// declares a Q_OBJECT class.
QTEST_GUILESS_MAIN(TestCompoundFile)
#include "tst_compound_file.moc"
