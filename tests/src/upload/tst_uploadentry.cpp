// The multipart body device and the upload entries with their list helpers.
#include "dfilehttpuploaddevice.h"
#include "digestpool.h"
#include "vxuploadentry.h"

#include <QCryptographicHash>
#include <QFile>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

// Every test writes into m_dir, one temporary folder that lives as long as the test object, so
// names such as a.tif are reused across tests and rewritten each time.
class TestUploadEntry : public QObject {
    Q_OBJECT
private slots:
    void bodyReadsTheSameInAnyChunks_data();
    void bodyReadsTheSameInAnyChunks();
    void deviceRefusesWritingAndBadSeeks();
    void fileNameIsQuotedAndLineBreaksRefused();
    void digestInBlocks();
    void unreadableFileIsAnError();
    void digestPoolMatchesEveryFile();
    void digestStopsAtTheNextBlock();
    void listAddsReadableFilesOnly();
    void listFindsTheLatestEntry();

private:
    // Truncates any file already at that name. A failed open or a short write aborts the whole run
    // with qFatal, because any later check would otherwise read the wrong bytes.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    QTemporaryDir m_dir;
};

// The exact body the device must produce. The boundary is 27 dashes plus the digits handed to the
// device's constructor. The head line adds a leading "--", and the closing line adds "--" after
// the content's CRLF. The name goes in unescaped, so test names must not contain quotes or
// backslashes. An empty suffix yields "Content-Type: image/".
static QByteArray expectedBody(const QByteArray &name, const QByteArray &suffix, const QByteArray &content)
{
    const QByteArray b = QByteArray(27, '-') + "19363156831049";
    return "--" + b + "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"" + name
        + "\"\r\nContent-Type: image/" + suffix + "\r\n\r\n" + content + "\r\n--" + b + "--\r\n";
}

// The rows cover a 20000-byte payload taken in one oversized read, 300 bytes taken one at a time,
// the full payload in 997-byte chunks that do not line up with the parts, an empty file and a name
// with no dot. The chunk column is ignored by the first row.
void TestUploadEntry::bodyReadsTheSameInAnyChunks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("suffix");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("chunk");
    QByteArray big(20000, Qt::Uninitialized);
    // char(i * 7) wraps modulo 256, and 7 shares no factor with 256, so every byte value appears
    // in each run of 256, NUL, CR and LF included. The device must pass them through unchanged.
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    QTest::newRow("whole at once") << "a.ome.tif" << QByteArray("ome.tif") << big << 1;
    QTest::newRow("one byte at a time") << "a.ome.tif" << QByteArray("ome.tif") << big.left(300) << 1;
    QTest::newRow("odd chunks") << "a.tif" << QByteArray("tif") << big << 997;
    QTest::newRow("empty file") << "empty.png" << QByteArray("png") << QByteArray() << 5;
    // "plain" has no dot, so the expected Content-Type stops at "image/".
    QTest::newRow("no suffix") << "plain" << QByteArray() << QByteArray("xyz") << 3;
}

void TestUploadEntry::bodyReadsTheSameInAnyChunks()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, suffix);
    QFETCH(QByteArray, content);
    QFETCH(int, chunk);
    QFile file(write(name, content));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The device wraps a file that is already open and takes only the boundary digits.
    DFileHttpUploadDevice device(&file, QStringLiteral("19363156831049"));
    QVERIFY(device.open(QIODevice::ReadOnly));
    const QByteArray expected = expectedBody(name.toLatin1(), suffix, content);
    // size() is known before any read and covers header, content and trailer. For the empty file
    // it is just header plus trailer.
    QCOMPARE(device.size(), qint64(expected.size()));
    QByteArray got;
    // Asking for 10 bytes more than size() checks that a read stops at the body's end.
    if (QByteArray(QTest::currentDataTag()) == "whole at once") {
        got = device.read(device.size() + 10);
    } else {
        // A read may return fewer than chunk bytes where the header, content and trailer meet.
        // Only the concatenation has to match.
        while (!device.atEnd())
            got += device.read(chunk);
    }
    QCOMPARE(got, expected);
    // After reaching the end, the device must rewind and replay the body from its header.
    QVERIFY(device.seek(0));
    QCOMPARE(device.readAll(), expected);
}

void TestUploadEntry::deviceRefusesWritingAndBadSeeks()
{
    QFile file(write(QStringLiteral("w.tif"), "1234"));
    // The underlying file may be open for writing; only the mode the device itself is opened with
    // is checked.
    QVERIFY(file.open(QIODevice::ReadWrite));
    DFileHttpUploadDevice device(&file, QStringLiteral("x"));
    // ignoreMessage must come before the call that warns. If the warning never appears, the test
    // fails.
    QTest::ignoreMessage(QtWarningMsg, "DFileHttpUploadDevice::open: this is read-only device");
    QVERIFY(!device.open(QIODevice::ReadWrite));
    QVERIFY(device.open(QIODevice::ReadOnly));
    // Seeking to exactly size() is allowed; only positions past it or below zero are refused.
    QVERIFY(device.seek(device.size()));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid pos"));
    QVERIFY(!device.seek(device.size() + 1));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid pos"));
    QVERIFY(!device.seek(-1));
}

void TestUploadEntry::fileNameIsQuotedAndLineBreaksRefused()
{
    // Quote and backslash each get a backslash, and the whole name is wrapped in quotes: a"b\c.tif
    // becomes "a\"b\\c.tif".
    QCOMPARE(DFileHttpUploadDevice::quotedFileName(QStringLiteral("a\"b\\c.tif")), QByteArray("\"a\\\"b\\\\c.tif\""));
    // CR LF or a bare LF gives an empty result, so no file name can start a further header line.
    QVERIFY(DFileHttpUploadDevice::quotedFileName(QStringLiteral("a\r\nX-Evil: 1.tif")).isEmpty());
    QVERIFY(DFileHttpUploadDevice::quotedFileName(QStringLiteral("a\nb")).isEmpty());
    // A real file whose name holds a newline leaves the device invalid, and it cannot be opened.
    QFile file(write(QStringLiteral("line\nbreak.tif"), "1"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    DFileHttpUploadDevice device(&file, QStringLiteral("x"));
    QVERIFY(!device.isValid());
    QVERIFY(!device.open(QIODevice::ReadOnly));
}

void TestUploadEntry::digestInBlocks()
{
    QVXUploadEntry abc(write(QStringLiteral("abc.tif"), "abc"), 1);
    // hash() returns the lowercase hex digest of the file's content.
    QCOMPARE(abc.hash(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));

    QVXUploadEntry empty(write(QStringLiteral("e.tif"), {}), 1);
    int calls = 0;
    // An empty file still gets its fixed digest, but the progress callback is never called because
    // there is no block to read.
    QCOMPARE(empty.hash([&](qint64, qint64) { ++calls; }), QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    QCOMPARE(calls, 0);

    QVXUploadEntry big(write(QStringLiteral("big.tif"), QByteArray(8192 * 2 + 1, 'q')), 1);
    QList<qint64> done;
    big.hash([&](qint64 d, qint64 total) { QCOMPARE(total, 8192 * 2 + 1); done << d; });
    // Progress is cumulative after each 8192-byte block: 8192, then 16384, then 16385 for the
    // single trailing byte. The total is the file size every time.
    QCOMPARE(done, (QList<qint64>{8192, 16384, 16385}));

    QVXUploadEntry qix(write(QStringLiteral("abc.tif.qix"), "abc"), 1);
    // A ".qix" file gets no digest, yet it counts as metadata just as a plain image does.
    QVERIFY(qix.hash().isEmpty());
    QVERIFY(qix.hasMetadata());
    QVERIFY(abc.hasMetadata());
    // A sidecar by the notebook's own rule: ".qix" in any letter case, as it
    // reads and writes them; a name merely ending in "qix" is an image.
    QVERIFY(QVXUploadEntry(m_dir.filePath(QStringLiteral("X.QIX")), 1).isQix());
    QVERIFY(!QVXUploadEntry(m_dir.filePath(QStringLiteral("photoqix")), 1).isQix());
}

void TestUploadEntry::unreadableFileIsAnError()
{
    // hash() is given an empty callback and an error string. A missing file yields an empty digest
    // and an error that names the file.
    QVXUploadEntry missing(m_dir.filePath(QStringLiteral("missing.tif")), 1);
    QString error;
    QVERIFY(missing.hash({}, &error).isEmpty());
    QVERIFY2(error.contains(QLatin1String("missing.tif")), qPrintable(error));
}

// More files than threads, sizes around the block, one file missing: each
// slot ends with its own file's digest or error, whatever thread took it.
void TestUploadEntry::digestPoolMatchesEveryFile()
{
    QStringList paths;
    QByteArrayList expected;
    // The file count is at least 5 and always more than twice the ideal thread count, so some
    // threads have to take several files each.
    const int count = 2 * std::max(2, QThread::idealThreadCount()) + 1;
    for (int i = 0; i < count; ++i) {
        // i % 3 selects 0, 1 or 2 MiB, plus i·1000 bytes, minus one byte when i % 3 is 1. For
        // example, i = 1 gives 1049575 bytes before the prefix. The prefixed index makes every
        // content distinct.
        QByteArray bytes((i % 3) * (1 << 20) + i * 1000 - (i % 3 == 1), char('a' + i % 26));
        bytes.prepend(QByteArray::number(i));
        paths << write(QStringLiteral("pool%1.tif").arg(i), bytes);
        // The expected value is Qt's SHA-1 of the same bytes, in hex, which is the form digest()
        // must return.
        expected << QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
    }
    // Slot 3 points at a name that is never written, so that slot must end in an error. Its
    // expected digest is never read.
    paths[3] = m_dir.filePath(QStringLiteral("gone.tif"));
    DigestPool pool(paths);
    // Each file is told once, in the owner's thread, whatever thread took it.
    QObject owner;
    QList<qsizetype> told;
    QHash<qsizetype, std::pair<qint64, qint64>> lastProgress;
    // With owner as the context object, Qt runs the lambda in owner's thread, queued when the
    // signal comes from another thread. The first comparison checks this.
    connect(&pool, &DigestPool::fileDone, &owner, [&](qsizetype i) {
        QCOMPARE(QThread::currentThread(), owner.thread());
        told << i;
    });
    // Only the latest done/total per file is kept; each emission overwrites the one before.
    connect(&pool, &DigestPool::fileProgress, &owner,
            [&](qsizetype i, qint64 done, qint64 total) { lastProgress[i] = {done, total}; });
    pool.start();
    // QTRY_COMPARE keeps running the event loop until the condition holds or it times out, and
    // that is what lets queued signals arrive.
    QTRY_COMPARE(told.size(), count);
    // The set being as large as the list means no index was reported twice.
    QCOMPARE(QSet<qsizetype>(told.cbegin(), told.cend()).size(), count);
    for (int i = 0; i < count; ++i) {
        QVERIFY(pool.isDone(i));
        if (i == 3) {
            QVERIFY(pool.digest(i).isEmpty());
            QVERIFY2(pool.error(i).contains(QLatin1String("gone.tif")), qPrintable(pool.error(i)));
        } else {
            QCOMPARE(pool.digest(i), expected[i]);
        }
    }
    // Every file read to its end said so last.
    for (int i = 0; i < count; ++i)
        if (i != 3)
            QCOMPARE(lastProgress.value(i), std::pair(QFileInfo(paths[i]).size(), QFileInfo(paths[i]).size()));
}

void TestUploadEntry::digestStopsAtTheNextBlock()
{
    // Exactly three full 8192-byte blocks, so a stop after the first leaves two blocks unread.
    const QString path = write(QStringLiteral("three.tif"), QByteArray(3 * 8192, 's'));
    std::atomic_bool stop{false};
    int blocks = 0;
    QString error;
    const QByteArray digest = QVXUploadEntry::sha1OfFile(
        path, 8192,
        [&](qint64, qint64) {
            ++blocks;
            stop = true;
        },
        &stop, &error);
    // The stop flag is set during the first callback and is seen before the second block is read.
    // That leaves an empty digest and no error text, so a stop does not count as an error.
    QVERIFY(digest.isEmpty());
    QCOMPARE(blocks, 1);
    QVERIFY(error.isEmpty());
}

// Which of the files a user who is not root may add, as exit bits of a
// child that gave root up: as root every file reads, so the refusal of an
// unreadable file would otherwise never be seen.
static int addedByAnotherUser(const QStringList &paths)
{
    // The child leaves with _exit, so none of the parent's objects, Qt's included, are torn down
    // or flushed twice.
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once root is given up, the process could no longer change its
        // group. If either call fails, the exit code is 255.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(255);
        int added = 0;
        for (int i = 0; i < paths.size(); ++i) {
            QVXUploadList list;
            if (uploadListAddFile(list, paths[i]))
                added |= 1 << i;
        }
        _exit(added);
    }
    int status = 0;
    // -1 covers a failed fork, a failed wait, and a child that did not exit normally, for example
    // one killed by a signal.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void TestUploadEntry::listAddsReadableFilesOnly()
{
    QVXUploadList list;
    QVERIFY(uploadListAddFile(list, write(QStringLiteral("a.tif"), "aa")));
    QVERIFY(uploadListAddFile(list, write(QStringLiteral("zero.tif"), {})));
    QVERIFY(!uploadListAddFile(list, m_dir.path()));
    QVERIFY(!uploadListAddFile(list, m_dir.filePath(QStringLiteral("none.tif"))));
    // The directory and the missing path were refused, and the zero-byte file counts as readable,
    // so two entries remain.
    QCOMPARE(list.size(), 2);
    for (const QVXUploadEntry &e : list)
        QVERIFY(e.isEnqueued());

    QTemporaryDir shared;
    // Only the owner can list the folder. Group and others may only pass through it, so another
    // user reaches the files by name alone.
    QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                     | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                                     | QFileDevice::ExeOther));
    const QString open = shared.filePath(QStringLiteral("open.tif"));
    const QString locked = shared.filePath(QStringLiteral("locked.tif"));
    for (const QString &path : {open, locked}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("x") == 1);
    }
    // open.tif is readable by everyone.
    QVERIFY(QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                            | QFileDevice::ReadOther));
    // locked.tif is write-only for its owner, so no one but root can read it.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    if (geteuid() == 0) {
        // Root would read both files, so a child without root decides. The answer 1 is bit 0
        // alone: only open.tif was added.
        QCOMPARE(addedByAnotherUser({open, locked}), 1);
    } else {
        QVERIFY(uploadListAddFile(list, open));
        // Not being root, the owner lacks read permission on locked.tif, so the refusal shows
        // directly.
        QVERIFY(!uploadListAddFile(list, locked));
    }
}

// The list keeps one entry for each time a file was added; lookups answer
// the last one, as the upload table's latest row.
void TestUploadEntry::listFindsTheLatestEntry()
{
    QVXUploadList list;
    const QString a = write(QStringLiteral("a.tif"), "aa");
    const QString b = write(QStringLiteral("b.tif"), "bb");
    QVERIFY(uploadListAddFile(list, a));
    QVERIFY(uploadListAddFile(list, b));
    // a is added twice, at indices 0 and 2.
    QVERIFY(uploadListAddFile(list, a));
    list[0].requestId = 7;
    list[2].requestId = 7;
    // Of the two entries for a, the later one is returned.
    QCOMPARE(uploadListIndexOfPath(list, a), 2);
    QCOMPARE(uploadListPathOfId(list, 7), a);
    // An unknown id gives a null string, not merely an empty one.
    QVERIFY(uploadListPathOfId(list, 99).isNull());

    // The return value is the index that was changed. Only the later entry with id 7 changes, and
    // index 0 stays enqueued.
    QCOMPARE(uploadListSetStatusById(list, 7, QVXUploadEntry::Transfered), 2);
    QVERIFY(list[0].isEnqueued());
    QVERIFY(list[2].isFinal());
    QCOMPARE(list[2].statusText(), QStringLiteral("Transfered"));
    // An unknown path changes nothing and returns -1.
    QCOMPARE(uploadListSetStatusByPath(list, QStringLiteral("nope"), QVXUploadEntry::Canceled), -1);

    QVERIFY(!uploadListAllFinished(list));
    QCOMPARE(uploadListSetStatusByPath(list, b, QVXUploadEntry::Canceled), 1);
    QVERIFY(list[1].isCanceled());
    list[0].status = QVXUploadEntry::Failed;
    // Failed, Transfered and Canceled all count as finished.
    QVERIFY(uploadListAllFinished(list));
    // An empty list counts as all finished.
    QVERIFY(uploadListAllFinished({}));
    QVXUploadEntry copy = list[0];
    QVERIFY(list[0].sameFile(copy));
}

// A core application without GUI gives QTRY_COMPARE and the queued signals an event loop.
QTEST_GUILESS_MAIN(TestUploadEntry)
#include "tst_uploadentry.moc"
