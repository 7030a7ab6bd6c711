// Who holds a file's lock, as the program names it to the user: a process
// that is alive and has the file open, as flock(1) running a command does.
// The process that took the lock and went (the manual's "( flock 9; job )
// 9<file"), or stays on without the file (its number, for all the program
// can tell, another process's by now), is named by nobody; and a name's
// control characters are written out, never obeyed. The holders are real
// other processes. Naming one that also has a file open on a share that
// hangs (a stopped bindfs) returns, and names it.
#include "filelock.h"
#include "filewrite.h"
#include "fuseshare.h"
#include "testsupport.h"

#include <QProcess>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using testsupport::freshFolder;

namespace {

// A program holding the lock of the file named by $FILE (with a file of a
// stalled share at $STALLED, where there is one), which prints "held" once
// it does and lets go when its input ends.
struct Holder {
    explicit Holder(const QString &program, const QStringList &arguments, const QString &file,
                    const QString &stalled)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FILE"), file);
        environment.insert(QStringLiteral("STALLED"), stalled);
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        while (process.waitForReadyRead(60000) || process.canReadLine()) {
            if (process.canReadLine()) {
                held = process.readLine() == "held\n";
                break;
            }
        }
    }
    ~Holder()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(60000))
            process.kill();
    }
    QProcess process;
    bool held = false;
};

// The processes /proc/locks says took a lock of the file at path.
QList<qint64> lockTakers(const QString &path)
{
    struct stat file {};
    QList<qint64> pids;
    QFile locks(QStringLiteral("/proc/locks"));
    if (::stat(QFile::encodeName(path).constData(), &file) != 0 || !locks.open(QIODevice::ReadOnly))
        return pids;
    const QByteArray inode = ':' + QByteArray::number(quint64(file.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields.at(1) != "->" && fields.at(5).endsWith(inode))
            pids << fields.at(4).toLongLong();
    }
    return pids;
}

} // namespace

class TestFileLock : public QObject {
    Q_OBJECT
private slots:
    void holderNamedOnlyWhileItHoldsTheFile_data();
    void holderNamedOnlyWhileItHoldsTheFile();
};

void TestFileLock::holderNamedOnlyWhileItHoldsTheFile_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    // "%1" is the holder's process number, "%2" its user; empty for none.
    QTest::addColumn<QString>("named");
    // The process that took the lock is gone.
    QTest::addColumn<bool>("takerGone");
    // $STALLED is a file on a share that hangs once the holder runs.
    QTest::addColumn<bool>("stalledShare");
    const QString sh = QStringLiteral("sh");
    const QString python = testsupport::python();
    QTest::newRow("flock running a command")
        << sh << QStringList{"-c", "exec flock -x \"$FILE\" sh -c 'echo held; exec cat'"}
        << "process %1 (\"flock\") of user %2" << false << false;
    // The share's file comes first among the holder's open files.
    QTest::newRow("flock with a file of a stalled share open")
        << sh << QStringList{"-c", "exec 3<\"$STALLED\"; exec flock -x \"$FILE\" sh -c 'echo held; exec cat'"}
        << "process %1 (\"flock\") of user %2" << false << true;
    QTest::newRow("flock that passed the lock on and went")
        << sh << QStringList{"-c", "exec 9<\"$FILE\"; flock -x 9; echo held; exec cat"} << "" << true << false;
    QTest::newRow("the taker stays on without the file")
        << python
        << QStringList{"-c", "import fcntl, os, sys\n"
                             "f = open(os.environ['FILE'])\n"
                             "fcntl.flock(f, fcntl.LOCK_EX)\n"
                             "child = os.fork()\n"
                             "if child == 0:\n"
                             "    sys.stdin.read()\n"
                             "    os._exit(0)\n"
                             "f.close()\n"
                             "print('held', flush=True)\n"
                             "os.waitpid(child, 0)\n"}
        << "" << false << false;
    QTest::newRow("a name with a line break and an escape")
        << python
        << QStringList{"-c", "import ctypes, fcntl, os, sys\n"
                             "ctypes.CDLL(None).prctl(15, b'ev\\nil\\x1b[7m', 0, 0, 0)\n"
                             "f = open(os.environ['FILE'])\n"
                             "fcntl.flock(f, fcntl.LOCK_EX)\n"
                             "print('held', flush=True)\n"
                             "sys.stdin.read()\n"}
        << "process %1 (\"ev\\nil\\x1b[7m\") of user %2" << false << false;
}

void TestFileLock::holderNamedOnlyWhileItHoldsTheFile()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    QFETCH(bool, takerGone);
    QFETCH(bool, stalledShare);
    const QString path = freshFolder(QStringLiteral("held")) + QStringLiteral("/cell.tif.qix");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("precious") == 8);
    file.close();
    std::optional<testsupport::FuseShare> share;
    QString stalled;
    if (stalledShare) {
        const QString under = freshFolder(QStringLiteral("share"));
        // Nothing of the share's files is kept for a while (attr_timeout):
        // each call asks the share, as one does for a file opened long ago.
        share.emplace(under, testsupport::outPath(QStringLiteral("share-mount")),
                      QStringList{QStringLiteral("-o"), QStringLiteral("attr_timeout=0")});
        QVERIFY2(share->error.isEmpty(), qPrintable(share->error));
        QFile shared(under + QStringLiteral("/cell.png"));
        QVERIFY(shared.open(QIODevice::WriteOnly) && shared.write("png") == 3);
        stalled = testsupport::outPath(QStringLiteral("share-mount/cell.png"));
    }
    Holder holder(program, arguments, path, stalled);
    QVERIFY2(holder.held, holder.process.readAllStandardError().constData());
    // What the system says of the lock: one process took it, gone or not.
    const QList<qint64> takers = lockTakers(path);
    QCOMPARE(takers.size(), 1);
    QCOMPARE(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(takers.first())), takerGone);

    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    if (share)
        QVERIFY(share->stall());
    // Asked in a thread of its own: one held up by the stalled share would
    // hold the test up, which fails instead, once the share goes on.
    std::packaged_task<QStringList()> ask(
        [fd] { return QStringList{filewrite::filelock::holderOf(fd, true), filewrite::filelock::holderOf(fd, false)}; });
    std::future<QStringList> answer = ask.get_future();
    std::thread asking(std::move(ask));
    const bool answered = answer.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    if (share)
        QVERIFY(share->goOn());
    asking.join();
    ::close(fd);
    QVERIFY2(answered, "naming the holder waited on the stalled share it has a file open on");
    const QString expected =
        named.isEmpty() ? QString() : named.arg(holder.process.processId()).arg(filewrite::userName(::geteuid()));
    QCOMPARE(answer.get(), QStringList(2, expected));
}

QTEST_GUILESS_MAIN(TestFileLock)
#include "tst_filelock.moc"
