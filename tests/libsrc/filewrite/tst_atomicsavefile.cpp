// Files replaced in one step, in both forms of the temporary file (no name,
// and the short name of file systems without unnamed files): what lands in
// the folder after a save, a full disk, a refusal and a kill at any moment;
// names as long as the file system takes; the old file's mode and owner.
#include "atomicsavefile.h"
#include "filewrite.h"
#include "testsupport.h"

#include <QDir>
#include <QRandomGenerator>

#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::fileBytes;
using testsupport::folderEntries;
using testsupport::freshFolder;
using testsupport::outPath;
using Temporary = AtomicSaveFile::Temporary;

Q_DECLARE_METATYPE(AtomicSaveFile::Temporary)

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
constexpr uid_t kColleague = 1; // "daemon": a user other than the one saving

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct stat statOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Saves bytes to target; empty, or why not.
QString save(const QString &target, const QByteArray &bytes, Temporary temporary)
{
    AtomicSaveFile file(target, temporary);
    if (!file.open())
        return file.errorText();
    if (const QString failure = filewrite::writeWhole(file.device(), bytes); !failure.isEmpty())
        return failure;
    return file.commit() ? QString() : file.errorText();
}

// The save run by a child that gave root up for "nobody": as root every
// file may be written, so a refusal would never be seen. Its reason comes
// back through a pipe.
QString saveAsNobody(const QString &target, const QByteArray &bytes)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return QStringLiteral("(no pipe)");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        const QByteArray reason = save(target, bytes, Temporary::UnnamedWherePossible).toUtf8();
        const bool told = ::write(channel[1], reason.constData(), reason.size()) == reason.size();
        ::_exit(told ? 0 : 3);
    }
    ::close(channel[1]);
    QByteArray reason;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        reason.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("(the child did not finish: %1)").arg(status);
    return QString::fromUtf8(reason);
}

void temporaryRows()
{
    QTest::addColumn<Temporary>("temporary");
    QTest::newRow("unnamed") << Temporary::UnnamedWherePossible;
    QTest::newRow("named") << Temporary::Named;
}

} // namespace

class TestAtomicSaveFile : public QObject {
    Q_OBJECT
private slots:
    void savesOnlyTheTarget_data();
    void savesOnlyTheTarget();
    void longestNamesSave_data();
    void longestNamesSave();
    void fullDiskKeepsTheOldFile_data();
    void fullDiskKeepsTheOldFile();
    void writeSaysWhyItStopped();
    void wholeSaveGoesThroughLinks();
    void refusesWhatTheUserMayNotWrite_data();
    void refusesWhatTheUserMayNotWrite();
    void killLeavesTheOldOrTheNewFile_data();
    void killLeavesTheOldOrTheNewFile();
};

void TestAtomicSaveFile::savesOnlyTheTarget_data()
{
    QTest::addColumn<Temporary>("temporary");
    QTest::addColumn<bool>("replaces");
    QTest::newRow("unnamed, new file") << Temporary::UnnamedWherePossible << false;
    QTest::newRow("unnamed, replacing") << Temporary::UnnamedWherePossible << true;
    QTest::newRow("named, new file") << Temporary::Named << false;
    QTest::newRow("named, replacing") << Temporary::Named << true;
}

// The target holds the new bytes, nothing else in the folder changed, no
// temporary file is left; a replaced file keeps its mode, owner and group.
void TestAtomicSaveFile::savesOnlyTheTarget()
{
    QFETCH(Temporary, temporary);
    QFETCH(bool, replaces);
    const QString folder = freshFolder(QStringLiteral("saves"));
    const QString target = folder + QStringLiteral("/cell.tif.qix");
    const QString other = folder + QStringLiteral("/cell.tif.qix.XyZabC");
    QVERIFY(writeFile(other, "a user's copy"));
    if (replaces) {
        QVERIFY(writeFile(target, QByteArray(5000, 'o')));
        QCOMPARE(::chown(QFile::encodeName(target).constData(), kNobody, kNoGroup), 0);
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    }
    QCOMPARE(save(target, "new", temporary), QString());
    QCOMPARE(fileBytes(target), QByteArray("new"));
    QCOMPARE(fileBytes(other), QByteArray("a user's copy"));
    QCOMPARE(folderEntries(folder), (QStringList{"cell.tif.qix", "cell.tif.qix.XyZabC"}));
    const struct stat st = statOf(target);
    if (replaces) {
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        QCOMPARE(st.st_uid, kNobody);
        QCOMPARE(st.st_gid, kNoGroup);
    } else {
        QCOMPARE(st.st_uid, ::geteuid());
    }
}

void TestAtomicSaveFile::longestNamesSave_data()
{
    temporaryRows();
}

// A name of as many bytes as the file system takes saves, new and again.
void TestAtomicSaveFile::longestNamesSave()
{
    QFETCH(Temporary, temporary);
    const QString folder = freshFolder(QStringLiteral("long"));
    const long nameMax = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    QCOMPARE(nameMax, 255L);
    // Two-byte characters, as a name in most languages but English has.
    const QString name = QString(123, QChar(0xE9)) + QStringLiteral("x.tif.qix");
    QCOMPARE(QFile::encodeName(name).size(), 255);
    const QString target = folder + QLatin1Char('/') + name;
    QCOMPARE(save(target, "first", temporary), QString());
    QCOMPARE(save(target, "second", temporary), QString());
    QCOMPARE(fileBytes(target), QByteArray("second"));
    QCOMPARE(folderEntries(folder), QStringList{name});
}

void TestAtomicSaveFile::fullDiskKeepsTheOldFile_data()
{
    temporaryRows();
}

// The new bytes do not fit: the old file stays as it was, the reason is the
// system's, and no part of the new file is left.
void TestAtomicSaveFile::fullDiskKeepsTheOldFile()
{
    QFETCH(Temporary, temporary);
    testsupport::SmallDisk disk(outPath(QStringLiteral("disk")));
    QVERIFY2(disk.mounted, qPrintable(disk.error));
    const QString target = disk.path + QStringLiteral("/cell.tif.qix");
    QVERIFY(writeFile(target, "old"));
    QVERIFY(disk.leaveRoom(8192));
    QCOMPARE(save(target, QByteArray(40000, 'n'), temporary), QStringLiteral("No space left on device"));
    QCOMPARE(fileBytes(target), QByteArray("old"));
    QCOMPARE(folderEntries(disk.path), (QStringList{"cell.tif.qix", "filler"}));
}

// A write that stops short on a disk filling up (the system gives no reason
// for the part it took) says why in the system's words.
void TestAtomicSaveFile::writeSaysWhyItStopped()
{
    testsupport::SmallDisk disk(outPath(QStringLiteral("short")));
    QVERIFY2(disk.mounted, qPrintable(disk.error));
    QVERIFY(disk.leaveRoom(8192));
    QFile file(disk.path + QStringLiteral("/whole"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QCOMPARE(filewrite::writeWhole(&file, QByteArray(40000, 'n')), QStringLiteral("No space left on device"));
    QCOMPARE(file.size(), qint64(8192));
}

// As Qt's save file did for the writers that now save whole: a link keeps
// pointing where it did, and the file it names gets the bytes and keeps its
// mode; a link to a file not yet there makes that file.
void TestAtomicSaveFile::wholeSaveGoesThroughLinks()
{
    const QString folder = freshFolder(QStringLiteral("links"));
    const QString real = folder + QStringLiteral("/table.csv");
    QVERIFY(writeFile(real, "old"));
    QCOMPARE(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    QVERIFY(QFile::link(QStringLiteral("table.csv"), folder + QStringLiteral("/link.csv")));
    QVERIFY(QFile::link(QStringLiteral("link.csv"), folder + QStringLiteral("/chain.csv")));
    QVERIFY(QFile::link(QStringLiteral("new.csv"), folder + QStringLiteral("/dangling.csv")));

    QCOMPARE(saveFileWhole(folder + QStringLiteral("/chain.csv"), "new"), QString());
    QCOMPARE(fileBytes(real), QByteArray("new"));
    QCOMPARE(statOf(real).st_mode & 07777, mode_t(0640));
    QCOMPARE(saveFileWhole(folder + QStringLiteral("/dangling.csv"), "made"), QString());
    QCOMPARE(fileBytes(folder + QStringLiteral("/new.csv")), QByteArray("made"));
    for (const char *link : {"/link.csv", "/chain.csv", "/dangling.csv"})
        QVERIFY(QFileInfo(folder + QLatin1String(link)).isSymLink());
    QCOMPARE(folderEntries(folder), (QStringList{"chain.csv", "dangling.csv", "link.csv", "new.csv", "table.csv"}));
}

void TestAtomicSaveFile::refusesWhatTheUserMayNotWrite_data()
{
    QTest::addColumn<uid_t>("owner");
    QTest::addColumn<int>("mode");
    QTest::newRow("read-only file of the user's own") << kNobody << 0444;
    QTest::newRow("a colleague's file") << kColleague << 0644;
}

// In a folder everyone may write into, a file the user may not write is
// refused before anything is written, and stays the colleague's.
void TestAtomicSaveFile::refusesWhatTheUserMayNotWrite()
{
    QFETCH(uid_t, owner);
    QFETCH(int, mode);
    const QString folder = freshFolder(QStringLiteral("shared"));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    const QString target = folder + QStringLiteral("/cell.tif.qix");
    QVERIFY(writeFile(target, "kept"));
    QCOMPARE(::chown(QFile::encodeName(target).constData(), owner, owner), 0);
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(mode)), 0);
    QCOMPARE(saveAsNobody(target, "new"),
             QStringLiteral("Existing file %1 is not writable: Permission denied").arg(target));
    QCOMPARE(fileBytes(target), QByteArray("kept"));
    QCOMPARE(statOf(target).st_uid, owner);
    QCOMPARE(folderEntries(folder), QStringList{"cell.tif.qix"});
}

void TestAtomicSaveFile::killLeavesTheOldOrTheNewFile_data()
{
    temporaryRows();
}

// A saving process killed at random moments, again and again: the target is
// always one whole file, the one before or the one after. Of the unnamed
// form nothing else is ever left but, killed between its two last steps, a
// whole copy under the temporary name.
void TestAtomicSaveFile::killLeavesTheOldOrTheNewFile()
{
    QFETCH(Temporary, temporary);
    const QString folder = freshFolder(QStringLiteral("killed"));
    const QString target = folder + QStringLiteral("/cell.tif.qix");
    const QByteArray first = QByteArray(300000, 'a') + "end of the first\n";
    const QByteArray second = QByteArray(500000, 'b') + "end of the second\n";
    QCOMPARE(save(target, first, temporary), QString());
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (int i = 0;; ++i)
                if (!save(target, i % 2 ? first : second, temporary).isEmpty())
                    ::_exit(1);
        }
        QVERIFY(child > 0);
        ::usleep(useconds_t(QRandomGenerator::global()->bounded(1000, 40000)));
        ::kill(child, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status), "the saving child stopped by itself");
        const QByteArray now = fileBytes(target);
        QVERIFY2(now == first || now == second, qPrintable(QString::number(now.size())));
        for (const QString &name : folderEntries(folder)) {
            if (name == QLatin1String("cell.tif.qix"))
                continue;
            QVERIFY2(name.startsWith(QLatin1String(".quillary-")), qPrintable(name));
            QCOMPARE(name.size(), AtomicSaveFile::temporaryNameBytes);
            if (temporary == Temporary::UnnamedWherePossible) {
                const QByteArray left = fileBytes(folder + QLatin1Char('/') + name);
                QVERIFY(left == first || left == second);
            }
            QVERIFY(QFile::remove(folder + QLatin1Char('/') + name));
        }
    }
}

QTEST_GUILESS_MAIN(TestAtomicSaveFile)
#include "tst_atomicsavefile.moc"
