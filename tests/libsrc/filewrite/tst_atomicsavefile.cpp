// Files replaced in one step, in both forms of the temporary file (no name,
// and the short name of file systems without unnamed files): what lands in
// the folder after a save, a full disk, a refusal and a kill at any moment;
// names as long as the file system takes; who may use a replaced file
// (owner, group, mode, access control list, attributes), also where the
// user is not its owner or the file system refuses chmod; what is not a
// regular file is never replaced; the folder is synced after the rename. A
// copy a write-over in place left beside a file: what the next reading
// finds and does (settleInterruptedSave), and the next save removing it;
// a lock held past the wait. The same under flock as NFS gives it.
#include "atomicsavefile.h"
#include "filewrite.h"
#include "inplace.h"
#include "interruptedsave.h"
#include "savequeue.h"
#include "savetarget.h"
#include "asuser.h"
#include "flockshim.h"
#include "testsupport.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <thread>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::accessOf;
using testsupport::fileBytes;
using testsupport::folderEntries;
using testsupport::freshFolder;
using testsupport::outPath;
using Temporary = AtomicSaveFile::Temporary;

Q_DECLARE_METATYPE(AtomicSaveFile::Temporary)
Q_DECLARE_METATYPE(AtomicSaveFile::Road)
Q_DECLARE_METATYPE(filewrite::InterruptedSave::State)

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

QString asNobody(const std::function<QString()> &work)
{
    return testsupport::asUser(kNobody, kNoGroup, work);
}

QString saveAsNobody(const QString &target, const QByteArray &bytes, Temporary temporary = Temporary::UnnamedWherePossible)
{
    return asNobody([&] { return save(target, bytes, temporary); });
}

// Runs a command line tool that sets up a fixture; false (with the
// tool's words in the test's output) when it fails.
bool run(const QString &program, const QStringList &arguments)
{
    const testsupport::ToolResult result = testsupport::runTool(program, arguments);
    if (!result.ok)
        qWarning("%s", result.err.constData());
    return result.ok;
}

bool placeFile(const QString &path, uid_t owner, gid_t group, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    return writeFile(path, "old content of " + name) && ::chown(name.constData(), owner, group) == 0
        && ::chmod(name.constData(), mode) == 0;
}

// Runs a test function of this program under strace with those options;
// empty, or what went wrong.
QString runTraced(const QStringList &options, const QString &function)
{
    QProcess strace;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The leak check cannot run under a tracer.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    strace.setProcessEnvironment(environment);
    strace.start(QStringLiteral("strace"), options + QStringList{QCoreApplication::applicationFilePath(), function});
    if (strace.waitForFinished(60000) && strace.exitStatus() == QProcess::NormalExit && strace.exitCode() == 0)
        return QString();
    return QStringLiteral("strace (the package of that name) failed: ")
           + QString::fromLocal8Bit(strace.readAllStandardOutput() + strace.readAllStandardError());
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
    void keepsWhoMayUseTheFile_data();
    void keepsWhoMayUseTheFile();
    void neverReplacesWhatIsNotAFile_data();
    void neverReplacesWhatIsNotAFile();
    void savesWhereChmodIsRefused_data();
    void savesWhereChmodIsRefused();
    void folderSyncedAfterTheName_data();
    void folderSyncedAfterTheName();
    void settlesWhatASaveCutShortLeft_data();
    void settlesWhatASaveCutShortLeft();
    void saveRemovesACopyLeftBeside_data();
    void saveRemovesACopyLeftBeside();
    void writeOverSaysWhatStoodInItsWay_data();
    void writeOverSaysWhatStoodInItsWay();
    void queueSavesBesideTheCaller();
    void queueSyncsEachFolderOnce();
    void underNfsLocks();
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
    QTest::addColumn<Temporary>("temporary");
    QTest::addColumn<bool>("writtenOver");
    QTest::newRow("unnamed") << Temporary::UnnamedWherePossible << false;
    QTest::newRow("named") << Temporary::Named << false;
    QTest::newRow("unnamed, written over") << Temporary::UnnamedWherePossible << true;
    QTest::newRow("named, written over") << Temporary::Named << true;
}

// A name of as many bytes as the file system takes saves, new and again,
// also where the second save writes the file over in place (it has a
// second name) and keeps its copy under a name cut to fit.
void TestAtomicSaveFile::longestNamesSave()
{
    QFETCH(Temporary, temporary);
    QFETCH(bool, writtenOver);
    const QString folder = freshFolder(QStringLiteral("long"));
    const long nameMax = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    QCOMPARE(nameMax, 255L);
    // Two-byte characters, as a name in most languages but English has.
    const QString name = QString(123, QChar(0xE9)) + QStringLiteral("x.tif.qix");
    QCOMPARE(QFile::encodeName(name).size(), 255);
    const QString target = folder + QLatin1Char('/') + name;
    QCOMPARE(save(target, "first", temporary), QString());
    const QString otherName = freshFolder(QStringLiteral("long-elsewhere")) + QStringLiteral("/other");
    if (writtenOver)
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(otherName).constData()), 0);
    const QByteArray copyName = QFile::encodeName(QFileInfo(AtomicSaveFile::keptCopyPath(target)).fileName());
    QCOMPARE(copyName.size(), 255);
    QVERIFY(copyName.startsWith(".\xC3\xA9") && copyName.endsWith(".quillary-new"));
    QCOMPARE(save(target, "second", temporary), QString());
    QCOMPARE(fileBytes(target), QByteArray("second"));
    QCOMPARE(folderEntries(folder), QStringList{name});
    if (writtenOver)
        QCOMPARE(fileBytes(otherName), QByteArray("second"));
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


void TestAtomicSaveFile::keepsWhoMayUseTheFile_data()
{
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<uid_t>("owner");
    QTest::addColumn<gid_t>("group");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("acl");
    QTest::addColumn<QString>("folderDefault");
    QTest::addColumn<bool>("attribute");
    QTest::addColumn<Temporary>("temporary");
    QTest::addColumn<AtomicSaveFile::Road>("road");
    const auto over = AtomicSaveFile::Road::WriteOver;
    const auto replace = AtomicSaveFile::Road::Replace;
    const auto unnamed = Temporary::UnnamedWherePossible;
    QTest::newRow("a colleague's 644 file, its ACL naming the user and another")
        << true << kColleague << gid_t(kColleague) << 0644 << "u:nobody:rw,u:bin:rw" << "" << false << unnamed << over;
    QTest::newRow("a colleague's 444 file, its ACL granting the user write")
        << true << kColleague << gid_t(kColleague) << 0444 << "u:nobody:rw" << "" << false << unnamed << over;
    QTest::newRow("a colleague's 444 file, its ACL granting the user write, named temporary")
        << true << kColleague << gid_t(kColleague) << 0444 << "u:nobody:rw" << "" << false << Temporary::Named << over;
    QTest::newRow("a colleague's group-writable file")
        << true << kColleague << kNoGroup << 0664 << "" << "" << false << unnamed << over;
    QTest::newRow("the user's own file with a user attribute")
        << true << kNobody << kNoGroup << 0640 << "" << "" << true << unnamed << replace;
    QTest::newRow("the user's own file, its ACL naming a colleague")
        << true << kNobody << kNoGroup << 0640 << "u:daemon:r" << "" << true << unnamed << replace;
    QTest::newRow("the user's own file, its ACL naming a colleague, named temporary")
        << true << kNobody << kNoGroup << 0640 << "u:daemon:r" << "" << true << Temporary::Named << replace;
    QTest::newRow("the user's own file without the ACL its folder gives new files")
        << true << kNobody << kNoGroup << 0644 << "" << "u:daemon:rwx" << false << unnamed << replace;
    QTest::newRow("root saving a colleague's file with an ACL and an attribute")
        << false << kColleague << gid_t(kColleague) << 0640 << "u:nobody:rw" << "" << true << unnamed << replace;
}

// Saved twice in a row, in a folder everyone may write into: the file has
// the new content, and its owner, group, mode, access control list and
// attributes are as they were; nothing else is left in the folder. Where
// the user is not the owner, the content is written over the file.
void TestAtomicSaveFile::keepsWhoMayUseTheFile()
{
    QFETCH(bool, asNobody);
    QFETCH(uid_t, owner);
    QFETCH(gid_t, group);
    QFETCH(int, mode);
    QFETCH(QString, acl);
    QFETCH(QString, folderDefault);
    QFETCH(bool, attribute);
    QFETCH(Temporary, temporary);
    QFETCH(AtomicSaveFile::Road, road);
    const QString folder = freshFolder(QStringLiteral("access"));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    const QString target = folder + QStringLiteral("/cell.tif.qix");
    QVERIFY(placeFile(target, owner, group, mode_t(mode)));
    if (!folderDefault.isEmpty())
        QVERIFY(run(QStringLiteral("setfacl"), {"-d", "-m", folderDefault, folder}));
    if (!acl.isEmpty())
        QVERIFY(run(QStringLiteral("setfacl"), {"-m", acl, target}));
    if (attribute)
        QCOMPARE(::setxattr(QFile::encodeName(target).constData(), "user.origin", "lab 3", 5, 0), 0);
    const QString before = accessOf(target);
    QCOMPARE(before.contains(QLatin1String("system.posix_acl_access")), !acl.isEmpty());

    for (const QByteArray &bytes : {QByteArray("first save"), QByteArray(70000, 's')}) {
        QString reason;
        if (asNobody) {
            reason = saveAsNobody(target, bytes, temporary);
        } else {
            AtomicSaveFile file(target, temporary);
            QVERIFY(file.open());
            QCOMPARE(file.road(), road);
            QCOMPARE(filewrite::writeWhole(file.device(), bytes), QString());
            QVERIFY2(file.commit(), qPrintable(file.errorText()));
        }
        QCOMPARE(reason, QString());
        QCOMPARE(fileBytes(target), bytes);
        QCOMPARE(accessOf(target), before);
        QCOMPARE(folderEntries(folder), QStringList{"cell.tif.qix"});
    }
    // The road the child took, seen from here as root could not tell it.
    if (asNobody) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0)
                ::_exit(2);
            AtomicSaveFile file(target, temporary);
            ::_exit(file.open() && file.road() == road ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the save did not take the expected road");
    }
}

void TestAtomicSaveFile::neverReplacesWhatIsNotAFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<QString>("phrase");
    QTest::newRow("named pipe") << "pipe" << false << "a named pipe";
    QTest::newRow("named pipe behind a link") << "pipe" << true << "a named pipe";
    QTest::newRow("device") << "device" << false << "a device";
    QTest::newRow("device behind a link") << "device" << true << "a device";
    QTest::newRow("folder") << "folder" << false << "a folder";
}

// A pipe or a device node (a twin of /dev/null) at the name, or at the end
// of a link there, is never replaced by a regular file nor written into:
// the save says what it is, and it stays what it was.
void TestAtomicSaveFile::neverReplacesWhatIsNotAFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, throughLink);
    QFETCH(QString, phrase);
    const QString folder = freshFolder(QStringLiteral("special"));
    const QString thing = folder + QStringLiteral("/table.csv");
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(thing));
    else
        QVERIFY(testsupport::makeSpecialFile(thing, kind == QLatin1String("pipe")));
    const QString target = throughLink ? folder + QStringLiteral("/link.csv") : thing;
    if (throughLink)
        QVERIFY(QFile::link(QStringLiteral("table.csv"), target));
    const filewrite::TargetKind before = filewrite::targetKind(thing);
    QCOMPARE(filewrite::kindPhrase(before), phrase);

    QCOMPARE(saveFileWhole(target, "new"),
             QStringLiteral("%1 is %2, not a regular file; it is not replaced").arg(thing, phrase));
    QCOMPARE(filewrite::targetKind(thing), before);
    if (throughLink)
        QCOMPARE(filewrite::targetKind(target), filewrite::TargetKind::SymbolicLink);
    QCOMPARE(folderEntries(folder).size(), throughLink ? 2 : 1);
    // The link itself, given to the save without following it, is not
    // replaced either.
    if (throughLink) {
        AtomicSaveFile file(target);
        QVERIFY(!file.open());
        QCOMPARE(file.errorText(),
                 QStringLiteral("%1 is a symbolic link, not a regular file; it is not replaced").arg(target));
    }
}

void TestAtomicSaveFile::savesWhereChmodIsRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<AtomicSaveFile::Road>("road");
    QTest::newRow("mode already right") << 0644 << AtomicSaveFile::Road::Replace;
    QTest::newRow("mode the umask would narrow") << 0666 << AtomicSaveFile::Road::WriteOver;
}

// On a mount that refuses every chmod (bindfs --chmod-deny), a save over a
// file whose mode a new file gets anyway replaces it; where the new file
// would need a chmod, the content is written over the old file. Either way
// the mode is kept.
void TestAtomicSaveFile::savesWhereChmodIsRefused()
{
    QFETCH(int, mode);
    QFETCH(AtomicSaveFile::Road, road);
    const QString under = freshFolder(QStringLiteral("chmod-under"));
    const QString mount = freshFolder(QStringLiteral("chmod-mount"));
    QVERIFY(run(QStringLiteral("bindfs"), {"--chmod-deny", under, mount}));
    const auto unmount = qScopeGuard([&] { run(QStringLiteral("fusermount"), {"-u", mount}); });
    const mode_t umaskBefore = ::umask(022);
    const auto umaskBack = qScopeGuard([&] { ::umask(umaskBefore); });
    const QString target = mount + QStringLiteral("/cell.tif.qix");
    QVERIFY(writeFile(target, "old"));
    QCOMPARE(::chmod(QFile::encodeName(under + QStringLiteral("/cell.tif.qix")).constData(), mode_t(mode)), 0);
    QVERIFY2(::chmod(QFile::encodeName(target).constData(), mode_t(mode)) != 0, "the mount allows chmod");
    const QString before = accessOf(target);
    for (const QByteArray &bytes : {QByteArray("first"), QByteArray("second, longer")}) {
        AtomicSaveFile file(target);
        QVERIFY2(file.open(), qPrintable(file.errorText()));
        QCOMPARE(file.road(), road);
        QCOMPARE(filewrite::writeWhole(file.device(), bytes), QString());
        QVERIFY2(file.commit(), qPrintable(file.errorText()));
        QCOMPARE(fileBytes(target), bytes);
        QCOMPARE(accessOf(target), before);
    }
    QCOMPARE(folderEntries(under), QStringList{"cell.tif.qix"});
}

void TestAtomicSaveFile::folderSyncedAfterTheName_data()
{
    QTest::addColumn<QString>("run");
    QTest::addColumn<QString>("name");
    QTest::newRow("unnamed, replacing") << "savesOnlyTheTarget:unnamed, replacing" << "saves/cell.tif.qix";
    QTest::newRow("unnamed, new file") << "savesOnlyTheTarget:unnamed, new file" << "saves/cell.tif.qix";
    QTest::newRow("named, replacing") << "savesOnlyTheTarget:named, replacing" << "saves/cell.tif.qix";
    QTest::newRow("written over") << "keepsWhoMayUseTheFile:a colleague's group-writable file" << "access/cell.tif.qix";
}

// A trace of a save: after the call that gives the file the target's name,
// the folder is synced, so the name survives a power cut.
void TestAtomicSaveFile::folderSyncedAfterTheName()
{
    QFETCH(QString, run);
    QFETCH(QString, name);
    // Not in the scratch folder, which the traced run empties.
    QTemporaryDir traceFolder;
    const QString trace = traceFolder.filePath(QStringLiteral("trace.txt"));
    const QString traced = runTraced(
        {"-f", "-y", "-e", "trace=linkat,rename,renameat,renameat2,fsync,pwrite64", "-o", trace}, run);
    QVERIFY2(traced.isEmpty(), qPrintable(traced));
    const QString target = outPath(name);
    const QString folder = QFileInfo(target).absolutePath();
    const QStringList lines = QString::fromUtf8(fileBytes(trace)).split(QLatin1Char('\n'));
    // The last call that put the new content under the target's name.
    qsizetype named = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.contains(QLatin1Char('"') + target + QLatin1Char('"')) && line.endsWith(QLatin1String("= 0"))
            && (line.contains(QLatin1String("rename")) || line.contains(QLatin1String("linkat"))))
            named = i;
        else if (line.contains(QLatin1String("pwrite64(")) && line.contains(QLatin1Char('<') + target + QLatin1Char('>')))
            named = i;
    }
    QVERIFY2(named >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
    bool synced = false;
    for (qsizetype i = named + 1; i < lines.size() && !synced; ++i) {
        const QString &line = lines.at(i);
        synced = line.contains(QLatin1String("fsync(")) && line.endsWith(QLatin1String("= 0"))
                 && line.contains(QLatin1Char('<') + (name.startsWith(QLatin1String("access")) ? target : folder)
                                  + QLatin1Char('>'));
    }
    QVERIFY2(synced, qPrintable(lines.mid(named).join(QLatin1Char('\n'))));
}

void TestAtomicSaveFile::settlesWhatASaveCutShortLeft_data()
{
    using State = filewrite::InterruptedSave::State;
    QTest::addColumn<QString>("situation");
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("fileAfter");
    QTest::addColumn<bool>("copyStays");
    const QString notOurs = QStringLiteral("it is not a whole copy that a save of this program keeps");
    QTest::newRow("cut short half-way") << "mix" << State::Mended << "" << "new" << false;
    QTest::newRow("cut short before the shorter content's end was cut")
        << "uncut" << State::Mended << "" << "new" << false;
    QTest::newRow("stopped before its first write") << "old" << State::None << "" << "old" << false;
    QTest::newRow("stopped after its last write") << "new" << State::None << "" << "new" << false;
    QTest::newRow("cut short, its copy locked by another process")
        << "mix, copy locked" << State::Mended << "" << "new" << false;
    QTest::newRow("cut short, the reader may not write the file")
        << "mix, read as nobody" << State::FromCopy << "Permission denied" << "mix" << true;
    QTest::newRow("cut short, the copy of a user the file's group lets write it")
        << "mix, copy of nobody, file of nogroup" << State::Mended << "" << "new" << false;
    QTest::newRow("a copy of a user who may not write the file")
        << "mix, copy of nobody" << State::Ignored << "it belongs to nobody, who may not write the file" << "mix"
        << true;
    QTest::newRow("a copy the reader may not read")
        << "mix, copy unreadable, read as nobody" << State::Ignored << "it cannot be read (Permission denied)"
        << "mix" << true;
    QTest::newRow("an empty copy") << "mix, copy empty" << State::Ignored << notOurs << "mix" << true;
    QTest::newRow("a copy whose new content was changed")
        << "mix, copy changed" << State::Ignored << notOurs << "mix" << true;
    // Another reader's lock keeps the mending off: what the copy proves is
    // read all the same.
    QTest::newRow("cut short, another program holding a reader's lock past the wait")
        << "mix, file held by a reader" << State::FromCopy << "process %1 (\"flock\") of user root holds its lock"
        << "mix" << true;
    QTest::newRow("cut short, the file since copied with its folder")
        << "mix, file replaced" << State::FromCopy << "it was kept by a save of the file this one was copied from"
        << "mix" << true;
    QTest::newRow("cut short, the file since made read-only for the copy's owner")
        << "mix, copy of nobody, written after the copy" << State::FromCopy
        << "nobody, who kept it, may no longer write the file" << "mix" << true;
    QTest::newRow("a copy of an earlier file of that name")
        << "old, file replaced" << State::Ignored
        << "it was kept by a save of an earlier file of that name, which has been replaced since" << "old" << true;
    QTest::newRow("the file changed since the save")
        << "edited" << State::Ignored << "the file was changed after the save that kept it" << "edited"
        << true;
    QTest::newRow("a link where the copy would be")
        << "mix, copy a link" << State::Ignored << "it is not a regular file" << "mix" << true;
}

// A file beside the copy of a save that wrote it over (the record of that
// save made from "old" and "new", each a few blocks), read as root or as a
// user who may do less: only a mix of that very file's old and new blocks
// is mended, and only from the copy of a user who may write the file; a
// mix of a file copied since, or of one its copy's owner may no longer
// write (the copy named before the file's last write), is read from the
// copy and left; a file equal to either is read as it is and the copy
// goes; anything else leaves both as they are and says why.
void TestAtomicSaveFile::settlesWhatASaveCutShortLeft()
{
    using State = filewrite::InterruptedSave::State;
    QFETCH(QString, situation);
    QFETCH(State, state);
    QFETCH(QString, reason);
    QFETCH(QString, fileAfter);
    QFETCH(bool, copyStays);
    const auto has = [&](const char *part) { return situation.contains(QLatin1String(part)); };
    const QString folder = freshFolder(QStringLiteral("settle"));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
    const QString file = folder + QStringLiteral("/cell.tif.qix");
    const QString copy = AtomicSaveFile::keptCopyPath(file);
    QCOMPARE(copy, folder + QStringLiteral("/.cell.tif.qix.quillary-new"));
    // Blocks that differ from each other, so that one in the wrong place shows.
    const auto blocks = [](char letter, int size) {
        QByteArray bytes;
        for (int i = 0; bytes.size() < size; ++i)
            bytes += QByteArray(64, letter) + QByteArray::number(i).rightJustified(8, '0');
        return bytes.left(size);
    };
    const QByteArray old = blocks('o', 3 * 4096 + 100);
    const QByteArray fresh = blocks('n', 2 * 4096 + 7);
    const QByteArray mix = fresh.left(4096) + old.mid(4096);
    QByteArray edited = mix;
    edited[5000] = 'X';
    const QHash<QString, QByteArray> contents{
        {"old", old}, {"new", fresh}, {"mix", mix}, {"edited", edited}, {"uncut", fresh + old.mid(fresh.size())}};
    const QString held = situation.section(QLatin1Char(','), 0, 0);
    QVERIFY(writeFile(file, contents.value(held)));

    // The copy as the save that wrote the old file over kept it.
    QVERIFY(writeFile(copy, fresh));
    {
        QFile before(outPath(QStringLiteral("old-content")));
        QVERIFY(before.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QCOMPARE(before.write(old), old.size());
        QVERIFY(before.flush());
        filewrite::inplace::SaveRecord record;
        const struct stat target = statOf(file);
        record.device = quint64(target.st_dev);
        record.inode = quint64(target.st_ino);
        record.oldSize = old.size();
        record.newSize = fresh.size();
        record.newDigest = filewrite::inplace::digestOf(fresh.constData(), fresh.size());
        QCOMPARE(filewrite::inplace::digestBlocks(before.handle(), old.size(), &record.oldBlocks), 0);
        QCOMPARE(filewrite::inplace::digestAfterEnd(before.handle(), fresh.size(), old.size(), &record.oldAfterNewEnd), 0);
        QFile kept(copy);
        QVERIFY(kept.open(QIODevice::ReadWrite));
        QCOMPARE(filewrite::inplace::appendRecord(kept.handle(), record), 0);
    }
    if (has("copy empty"))
        QVERIFY(writeFile(copy, ""));
    if (has("copy changed")) {
        QFile kept(copy);
        QVERIFY(kept.open(QIODevice::ReadWrite) && kept.seek(10) && kept.write("Z", 1) == 1);
    }
    if (has("copy a link")) {
        QVERIFY(QFile::remove(copy));
        QVERIFY(QFile::link(file, copy));
    }
    if (has("file replaced")) {
        QVERIFY(writeFile(file + QStringLiteral(".other"), contents.value(held)));
        QVERIFY(::rename(QFile::encodeName(file + QStringLiteral(".other")).constData(), QFile::encodeName(file).constData()) == 0);
    }
    if (has("copy of nobody"))
        QCOMPARE(::lchown(QFile::encodeName(copy).constData(), kNobody, kNoGroup), 0);
    if (has("file of nogroup")) {
        QCOMPARE(::chown(QFile::encodeName(file).constData(), 0, kNoGroup), 0);
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0664), 0);
    } else {
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    }
    if (!has("copy a link"))
        QCOMPARE(::chmod(QFile::encodeName(copy).constData(), has("copy unreadable") ? 0600 : 0644), 0);
    if (has("written after the copy")) {
        // As a save writes the file after its copy took its name.
        const struct stat named = statOf(copy);
        const timespec times[2] = {{0, UTIME_OMIT}, {named.st_ctim.tv_sec + 1, named.st_ctim.tv_nsec}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    }
    std::optional<testsupport::LockHolder> reader;
    if (has("held by a reader")) {
        reader.emplace(QList<testsupport::LockHolder::Lock>{{file, true}});
        QVERIFY(reader->held);
        reason = reason.arg(reader->pid());
    }
    QFile holder(copy);
    if (has("copy locked")) {
        // Open for writing: NFS gives the exclusive lock on no other.
        QVERIFY(holder.open(QIODevice::ReadWrite));
        QCOMPARE(::flock(holder.handle(), LOCK_EX), 0);
    }
    const QByteArray copyBefore = QFileInfo(copy).isSymLink() ? QByteArray() : fileBytes(copy);

    const auto settle = [&] {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || filewrite::lockForReading(fd) != 0)
            return QStringLiteral("(the file could not be opened and locked)");
        const filewrite::InterruptedSave found = filewrite::settleInterruptedSave(file, fd, 1 << 20);
        ::close(fd);
        return QStringList{QString::number(int(found.state)), found.reason, QString::fromLatin1(found.bytes.toHex())}
            .join(QLatin1Char('\n'));
    };
    const QStringList found = (has("as nobody") ? asNobody(settle) : settle()).split(QLatin1Char('\n'));
    QCOMPARE(found.size(), 3);
    QCOMPARE(State(found.at(0).toInt()), state);
    QCOMPARE(found.at(1), reason);
    QCOMPARE(QByteArray::fromHex(found.at(2).toLatin1()), state == State::FromCopy ? fresh : QByteArray());
    QCOMPARE(fileBytes(file), contents.value(fileAfter));
    const QStringList left = copyStays ? QStringList{".cell.tif.qix.quillary-new", "cell.tif.qix"}
                                       : QStringList{"cell.tif.qix"};
    QCOMPARE(folderEntries(folder), left);
    if (copyStays && !QFileInfo(copy).isSymLink())
        QCOMPARE(fileBytes(copy), copyBefore);
    // The next command waits afresh.
    testsupport::waitForMoreToDo();
}

void TestAtomicSaveFile::saveRemovesACopyLeftBeside_data()
{
    QTest::addColumn<AtomicSaveFile::Road>("road");
    QTest::addColumn<bool>("held");
    QTest::newRow("a new file") << AtomicSaveFile::Road::NewFile << false;
    QTest::newRow("a replaced file") << AtomicSaveFile::Road::Replace << false;
    QTest::newRow("a file written over") << AtomicSaveFile::Road::WriteOver << false;
    QTest::newRow("a copy a save still holds") << AtomicSaveFile::Road::Replace << true;
}

// A copy an earlier write-over left beside the file has nothing more to give
// once a save gave the file its whole content, whichever road it took; only
// a copy another save still holds stays.
void TestAtomicSaveFile::saveRemovesACopyLeftBeside()
{
    QFETCH(AtomicSaveFile::Road, road);
    QFETCH(bool, held);
    const QString folder = freshFolder(QStringLiteral("left"));
    const QString target = folder + QStringLiteral("/table.csv");
    const QString copy = AtomicSaveFile::keptCopyPath(target);
    if (road != AtomicSaveFile::Road::NewFile)
        QVERIFY(writeFile(target, "old"));
    if (road == AtomicSaveFile::Road::WriteOver)
        QCOMPARE(::link(QFile::encodeName(target).constData(),
                        QFile::encodeName(freshFolder(QStringLiteral("left-elsewhere")) + "/table.csv").constData()),
                 0);
    QVERIFY(writeFile(copy, "an earlier save's"));
    QFile holder(copy);
    if (held) {
        QVERIFY(holder.open(QIODevice::ReadWrite));
        QCOMPARE(::flock(holder.handle(), LOCK_EX), 0);
    }
    AtomicSaveFile file(target);
    QVERIFY(file.open());
    QCOMPARE(file.road(), road);
    QCOMPARE(filewrite::writeWhole(file.device(), "new"), QString());
    QVERIFY2(file.commit(), qPrintable(file.errorText()));
    QCOMPARE(fileBytes(target), QByteArray("new"));
    const QStringList left = held ? QStringList{".table.csv.quillary-new", "table.csv"} : QStringList{"table.csv"};
    QCOMPARE(folderEntries(folder), left);
}

void TestAtomicSaveFile::writeOverSaysWhatStoodInItsWay_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("error");
    QTest::newRow("another user's file at the copy's name")
        << "copy" << "%2, a file of nobody's, is in the way of the copy this save keeps while it writes %1 over";
    // Whether the name changed before the save took the file's lock or
    // while it waited for it, the other program's file stays.
    QTest::newRow("the file replaced by another program's save meanwhile")
        << "replaced" << "another program replaced %1 with a file of its own ";
    // Its holder named; the folder has nothing of the save.
    QTest::newRow("a lock another program holds past the wait")
        << "held" << "another program is reading or writing %1 right now: %2 holds its lock";
    QTest::newRow("a reader's lock held past the wait")
        << "held by a reader" << "another program is reading or writing %1 right now: %2 holds its lock";
}

// A save by the write-over road in a shared folder (the sticky bit): a
// colleague's file at the copy's name, which this user may not replace,
// another program's save by the other road (which takes no lock) while this
// one waits for a reader, or a lock held past the wait: the save fails
// saying so, and what the others put there stays as it is.
void TestAtomicSaveFile::writeOverSaysWhatStoodInItsWay()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, error);
    const QString folder = freshFolder(QStringLiteral("in-the-way"));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
    const QString target = folder + QStringLiteral("/table.csv");
    const QString copy = AtomicSaveFile::keptCopyPath(target);
    const QByteArray path = QFile::encodeName(target);
    if (obstacle == QLatin1String("copy")) {
        // The colleague's file, which the saving user may write, not own.
        QVERIFY(placeFile(target, 2, 2, 0666));
        QVERIFY(writeFile(copy, "planted"));
        QCOMPARE(::chown(QFile::encodeName(copy).constData(), kNobody, kNoGroup), 0);
        const QByteArray before = fileBytes(target);
        QCOMPARE(testsupport::asUser(kColleague, kColleague, [&] { return save(target, "new", Temporary::UnnamedWherePossible); }),
                 error.arg(target, copy));
        QCOMPARE(fileBytes(target), before);
        QCOMPARE(fileBytes(copy), QByteArray("planted"));
        QCOMPARE(folderEntries(folder), (QStringList{".table.csv.quillary-new", "table.csv"}));
        return;
    }
    // A second name: the save writes the file over.
    QVERIFY(writeFile(target, "old"));
    QCOMPARE(::link(path.constData(), QFile::encodeName(freshFolder(QStringLiteral("in-the-way-elsewhere")) + "/table.csv").constData()), 0);
    if (obstacle.startsWith(QLatin1String("held"))) {
        const testsupport::LockHolder holder({{target, obstacle.endsWith(QLatin1String("reader"))}});
        QVERIFY(holder.held);
        QCOMPARE(save(target, "new", Temporary::UnnamedWherePossible),
                 error.arg(target, QStringLiteral("process %1 (\"flock\") of user root").arg(holder.pid())));
        QCOMPARE(fileBytes(target), QByteArray("old"));
        QCOMPARE(folderEntries(folder), QStringList{"table.csv"});
        // The next command waits afresh.
        testsupport::waitForMoreToDo();
        return;
    }
    QFile reader(target);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QCOMPARE(::flock(reader.handle(), LOCK_SH), 0);
    AtomicSaveFile file(target);
    QVERIFY(file.open());
    QCOMPARE(file.road(), AtomicSaveFile::Road::WriteOver);
    QCOMPARE(filewrite::writeWhole(file.device(), "new"), QString());
    bool committed = true;
    std::thread saving([&] { committed = file.commit(); });
    const bool placed = writeFile(target + QStringLiteral(".theirs"), "theirs")
                        && ::rename(QFile::encodeName(target + QStringLiteral(".theirs")).constData(), path.constData()) == 0;
    ::flock(reader.handle(), LOCK_UN);
    saving.join();
    QVERIFY(placed);
    QVERIFY(!committed);
    QVERIFY(file.replaced());
    QVERIFY2(file.errorText().startsWith(error.arg(target)), qPrintable(file.errorText()));
    QCOMPARE(fileBytes(target), QByteArray("theirs"));
    QCOMPARE(folderEntries(folder), QStringList{"table.csv"});
}

// Files of two folders, a third of them replacing files there, handed to
// a queue; two cannot be saved (a folder stands at their names): every
// other file holds its bytes, the two failures come back in order with the
// reason, and nothing else is left in the folders.
void TestAtomicSaveFile::queueSavesBesideTheCaller()
{
    const QStringList folders{freshFolder(QStringLiteral("queued-a")), freshFolder(QStringLiteral("queued-b"))};
    const auto target = [&](int i) { return folders.at(i % 2) + QStringLiteral("/cell%1.tif.qix").arg(i); };
    const QList<int> blocked{7, 22};
    SaveQueue queue;
    for (int i = 0; i < 40; ++i) {
        if (i % 3 == 0)
            QVERIFY(writeFile(target(i), "old"));
        if (blocked.contains(i))
            QVERIFY(QDir().mkdir(target(i)));
        queue.save(target(i), "content of " + QByteArray::number(i));
    }
    const SaveQueue::Outcome outcome = queue.finish();
    QCOMPARE(outcome.unsynced, QString());
    QCOMPARE(outcome.failures.size(), blocked.size());
    for (qsizetype k = 0; k < blocked.size(); ++k) {
        QCOMPARE(outcome.failures.at(k).target, target(blocked.at(k)));
        QCOMPARE(outcome.failures.at(k).error,
                 QStringLiteral("%1 is a folder, not a regular file; it is not replaced").arg(target(blocked.at(k))));
    }
    for (int i = 0; i < 40; ++i) {
        if (!blocked.contains(i))
            QCOMPARE(fileBytes(target(i)), "content of " + QByteArray::number(i));
    }
    QCOMPARE(folderEntries(folders.at(0)).size() + folderEntries(folders.at(1)).size(), 40);
}

// A trace of the queue's run above, thread by thread: each file's content
// synced before it takes its name, on the thread that names it, and each
// folder synced once, after the last name given in it.
void TestAtomicSaveFile::queueSyncsEachFolderOnce()
{
    QTemporaryDir traceFolder;
    const QString trace = traceFolder.filePath(QStringLiteral("trace"));
    const QString traced = runTraced({"-ff", "-ttt", "-y", "-e", "trace=linkat,rename,fsync", "-o", trace},
                                     QStringLiteral("queueSavesBesideTheCaller"));
    QVERIFY2(traced.isEmpty(), qPrintable(traced));
    const QStringList folders{outPath(QStringLiteral("queued-a")), outPath(QStringLiteral("queued-b"))};
    const testsupport::SyncTrace seen = testsupport::readSyncTrace(trace, folders);
    for (const QString &folder : folders) {
        const QString problem = seen.problemIn(folder, 19);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
}

// The tables of copies beside files and of what stands in a save's way,
// run again with flock as the Linux NFS client gives it (an exclusive lock
// only on a descriptor open for writing, a shared one only on one open for
// reading): the same outcomes, and no lock of this program's asked of a
// descriptor that cannot take it.
void TestAtomicSaveFile::underNfsLocks()
{
    const QTemporaryDir logFolder;
    const testsupport::FlockRun run = testsupport::runWithFlockShim(
        {"settlesWhatASaveCutShortLeft", "saveRemovesACopyLeftBeside", "writeOverSaysWhatStoodInItsWay"}, true,
        logFolder.filePath(QStringLiteral("locks")));
    QVERIFY2(run.passed, qPrintable(run.output));
    QVERIFY(!run.calls.isEmpty());
    for (const testsupport::FlockCall &call : run.calls) {
        // flock(1) opens its file for reading, and again for writing where
        // NFS refuses it the exclusive lock.
        if (call.program != QLatin1String("flock"))
            QVERIFY2(call.result != QLatin1String("EBADF"), qPrintable(call.path + QLatin1Char(' ') + call.operation));
    }
}

QTEST_GUILESS_MAIN(TestAtomicSaveFile)
#include "tst_atomicsavefile.moc"
