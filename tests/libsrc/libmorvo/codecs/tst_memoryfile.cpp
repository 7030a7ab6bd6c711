/*
 * Checks MemoryFile, a byte buffer with file-like read, write, seek, tell and eof functions.
 * memoryFileInit with no data gives an owned buffer that grows as it is written. Given a caller's
 * buffer, it borrows that buffer and copies it into an owned one before it grows past the end. The
 * tests trace capacity growth, reads of whole items, the seek rules on each origin, and that a
 * borrowed buffer is neither written past its end nor enlarged by a seek.
 */
#include "codec_interface.h"
#include "memoryfile.h"

#include <QTest>
#include <cstring>
#include <limits>

class TestMemoryFile : public QObject {
    Q_OBJECT
private slots:
    void growsByAQuarter();
    void readsWholeItems();
    void seeking_data();
    void seeking();
    void borrowedBufferIsCopiedOnGrowth();
    void borrowedBufferRefusesSeekPastEnd();
};

void TestMemoryFile::growsByAQuarter()
{
    MemoryFile f;
    memoryFileInit(&f, 0, nullptr);
    QCOMPARE(f.ownsData, 1);
    const char ten[] = "0123456789";
    QCOMPARE(memoryFileWrite(ten, 1, 10, &f), quint64(10));
    QCOMPARE(f.length, qint64(10));
    // Capacity is the needed length plus a quarter, rounded down: 10 gives 12, and 13 gives 13 + 3
    // = 16.
    QCOMPARE(f.capacity, qint64(12));
    QCOMPARE(f.position, qint64(10));
    QCOMPARE(memoryFileWrite(ten, 1, 3, &f), quint64(3));
    QCOMPARE(f.length, qint64(13));
    QCOMPARE(f.capacity, qint64(16));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(f.data), 13), QByteArray("0123456789012"));
    QCOMPARE(memoryFileSize(&f), quint64(13));
    QCOMPARE(memoryFileTell(&f), qint64(13));
    QCOMPARE(memoryFileFlush(&f), 0);
    QCOMPARE(memoryFileClose(&f), 0);
    memoryFileFree(&f);
    QVERIFY(f.data == nullptr);
    QCOMPARE(f.length, qint64(0));
}

void TestMemoryFile::readsWholeItems()
{
    uint8_t bytes[10];
    for (int i = 0; i < 10; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    MemoryFile f;
    memoryFileInit(&f, 10, bytes);
    QCOMPARE(f.ownsData, 0);
    QCOMPARE(memoryFileEof(&f), 0);
    uint32_t items[8] = {};
    // Only whole items are read: 10 bytes hold two 4-byte items, so 2 of the 8 come back.
    QCOMPARE(memoryFileRead(items, 4, 8, &f), quint64(2));
    QCOMPARE(f.position, qint64(10));
    QCOMPARE(memoryFileEof(&f), 1);
    QCOMPARE(memoryFileRead(items, 4, 1, &f), quint64(0));
    // An item size of zero reads nothing.
    QCOMPARE(memoryFileRead(items, 0, 1, &f), quint64(0));
    // A huge item count must not wrap the byte count.
    QCOMPARE(memoryFileSeek(&f, 2, CodecSeekSet), 0);
    uint8_t all[16] = {};
    // From position 2, eight bytes remain, and all eight come back.
    QCOMPARE(memoryFileRead(all, 1, std::numeric_limits<uint64_t>::max(), &f), quint64(8));
    QCOMPARE(all[0], uint8_t(2));
    memoryFileFree(&f);
}

// Each row seeks in a 10-byte owned stream standing at 4. Origins 0, 1 and 2 are start, current
// and end.
void TestMemoryFile::seeking_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<int>("origin");
    QTest::addColumn<int>("result");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("length");
    // The stream holds 10 bytes and stands at 4.
    QTest::newRow("from start") << qint64(7) << 0 << 0 << qint64(7) << qint64(10);
    QTest::newRow("from here") << qint64(-4) << 1 << 0 << qint64(0) << qint64(10);
    QTest::newRow("from end") << qint64(-1) << 2 << 0 << qint64(9) << qint64(10);
    // Seeking past the end of an owned buffer extends its length to the new position.
    QTest::newRow("past end grows") << qint64(20) << 0 << 0 << qint64(20) << qint64(20);
    // A failed seek returns -1 and leaves position and length as they were.
    QTest::newRow("before start") << qint64(-5) << 1 << -1 << qint64(4) << qint64(10);
    QTest::newRow("unknown origin") << qint64(0) << 3 << -1 << qint64(4) << qint64(10);
    // 4 plus the largest qint64 would overflow, so the seek is refused.
    QTest::newRow("wraps") << std::numeric_limits<qint64>::max() << 1 << -1 << qint64(4) << qint64(10);
}

void TestMemoryFile::seeking()
{
    QFETCH(qint64, offset);
    QFETCH(int, origin);
    MemoryFile f;
    memoryFileInit(&f, 0, nullptr);
    QCOMPARE(memoryFileWrite("abcdefghij", 1, 10, &f), quint64(10));
    QCOMPARE(memoryFileSeek(&f, 4, CodecSeekSet), 0);
    QTEST(memoryFileSeek(&f, offset, origin), "result");
    QTEST(qint64(f.position), "position");
    QTEST(qint64(f.length), "length");
    // Bytes a seek adds read as zeros.
    if (f.length == 20) {
        // Byte 15 lies in the gap the seek opened.
        QCOMPARE(f.data[15], uint8_t(0));
        QCOMPARE(f.data[9], uint8_t('j'));
    }
    memoryFileFree(&f);
}

void TestMemoryFile::borrowedBufferIsCopiedOnGrowth()
{
    uint8_t *caller = static_cast<uint8_t *>(std::malloc(100));
    std::memset(caller, 'x', 100);
    MemoryFile f;
    memoryFileInit(&f, 100, caller);
    // Four bytes at 98 need a length of 102, past the 100 borrowed bytes.
    QCOMPARE(memoryFileSeek(&f, 98, CodecSeekSet), 0);
    QCOMPARE(memoryFileWrite("abcd", 1, 4, &f), quint64(4));
    QCOMPARE(f.ownsData, 1);
    QVERIFY(f.data != caller);
    QCOMPARE(f.length, qint64(102));
    QCOMPARE(f.data[0], uint8_t('x'));
    QCOMPARE(f.data[101], uint8_t('d'));
    QCOMPARE(caller[99], uint8_t('x'));
    memoryFileFree(&f); // frees the copy only; the sanitizer checks the rest
    QCOMPARE(caller[0], uint8_t('x'));
    std::free(caller);
}

void TestMemoryFile::borrowedBufferRefusesSeekPastEnd()
{
    // A reader's damaged offset must not become a copy as large as itself.
    uint8_t bytes[16] = {};
    MemoryFile f;
    memoryFileInit(&f, 16, bytes);
    // A seek on a borrowed buffer does not grow it: 2^40 is refused, and ownership and length stay
    // as they were.
    QCOMPARE(memoryFileSeek(&f, qint64(1) << 40, CodecSeekSet), -1);
    QCOMPARE(f.ownsData, 0);
    QCOMPARE(f.length, qint64(16));
    // Seeking exactly to the end is allowed and sets end of file.
    QCOMPARE(memoryFileSeek(&f, 16, CodecSeekSet), 0);
    QCOMPARE(memoryFileEof(&f), 1);
    memoryFileFree(&f);
}

QTEST_APPLESS_MAIN(TestMemoryFile)
#include "tst_memoryfile.moc"
