// Helpers shared by the tests: a clean output folder per test program, and
// running outside tools (ImageMagick, libtiff-tools, tifffile) that make or
// check fixtures. A missing tool fails the test with a clear message.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace testsupport {

// How long Qt Test's watchdog lets one test function run: its five minutes,
// or QTEST_FUNCTION_TIMEOUT where the test sets it. A child running this
// program's functions again gets as long, so a loaded machine fails it no
// sooner than it would fail them run here.
inline int functionTimeoutMs()
{
    bool set = false;
    const int ms = qEnvironmentVariableIntValue("QTEST_FUNCTION_TIMEOUT", &set);
    return set && ms > 0 ? ms : 5 * 60 * 1000;
}

// This test program's scratch folder, created empty on first use.
inline QString outDir()
{
    static const QString dir = [] {
        QDir d(QStringLiteral(QUILLARY_TEST_OUT));
        d.removeRecursively();
        QDir().mkpath(d.path());
        return d.path();
    }();
    return dir;
}

inline QString outPath(const QString &name)
{
    return outDir() + QLatin1Char('/') + name;
}

// An empty folder of that name in the test's output folder.
inline QString freshFolder(const QString &name)
{
    const QString folder = outPath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

// A file's bytes; a text no test writes when it cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

// Everything in a folder, hidden entries and dangling links included, by
// name: what a save left there.
inline QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

inline QString dataPath(const QString &name)
{
    return QStringLiteral(QUILLARY_TEST_DATA) + QLatin1Char('/') + name;
}

// Debian's python3 modules are only seen by the system interpreter.
inline QString python()
{
    const QByteArray env = qgetenv("QUILLARY_PYTHON");
    return env.isEmpty() ? QStringLiteral("/usr/bin/python3") : QString::fromLocal8Bit(env);
}

struct ToolResult {
    bool ok = false;
    QByteArray out;
    QByteArray err;
};

// Runs a program to completion. ok is false when it is missing, fails or
// times out; err then says why.
inline ToolResult runTool(const QString &program, const QStringList &args, const QByteArray &input = {},
                          int timeoutMs = 120000)
{
    ToolResult r;
    if (QStandardPaths::findExecutable(program).isEmpty() && !QFile::exists(program)) {
        r.err = "missing tool: " + program.toUtf8() + " (install it with the README's set-up command)";
        return r;
    }
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted()) {
        r.err = "cannot start " + program.toUtf8();
        return r;
    }
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        r.err = program.toUtf8() + " timed out";
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!r.ok)
        r.err.prepend(program.toUtf8() + " failed: ");
    return r;
}

// Runs a Python snippet with the system interpreter.
inline ToolResult runPython(const QString &code, const QStringList &args = {})
{
    return runTool(python(), QStringList{QStringLiteral("-c"), code} + args);
}

// Who may use a file: its owner, group, mode and extended attributes (its
// access control list among them), as a line to compare and show.
inline QString accessOf(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return QStringLiteral("(nothing there)");
    QString text = QStringLiteral("%1:%2 %3").arg(st.st_uid).arg(st.st_gid).arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    char names[4096];
    const ssize_t size = ::llistxattr(name.constData(), names, sizeof names);
    QList<QByteArray> attributes = QByteArray(names, size > 0 ? size : 0).split('\0');
    attributes.removeAll(QByteArray());
    std::sort(attributes.begin(), attributes.end());
    for (const QByteArray &attribute : std::as_const(attributes)) {
        char value[4096];
        const ssize_t got = ::lgetxattr(name.constData(), attribute.constData(), value, sizeof value);
        text += QStringLiteral(" %1=%2").arg(QString::fromLatin1(attribute),
                                            QString::fromLatin1(QByteArray(value, got > 0 ? got : 0).toHex()));
    }
    return text;
}

// A named pipe at path, or a device node that is a twin of /dev/null
// (making it takes root): what a save must never replace.
inline bool makeSpecialFile(const QString &path, bool pipe)
{
    const QByteArray name = QFile::encodeName(path);
    return (pipe ? ::mkfifo(name.constData(), 0644) : ::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3))) == 0;
}

// A small disk of its own: a tmpfs of `kib` KiB mounted on a fresh folder
// while this lives, to be filled up without filling the real disk. Mounting
// takes root, as CI runs; elsewhere error says why it could not.
class SmallDisk {
public:
    explicit SmallDisk(const QString &folder, int kib = 64)
        : path(folder)
    {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0777";
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0)
            mounted = true;
        else
            error = QStringLiteral("cannot mount a %1 KiB tmpfs on %2: %3 (the test needs root, as CI runs it)")
                        .arg(kib)
                        .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    // Fills the disk with the file "filler" until only `room` bytes are
    // free: a write of more then stops short, as on a real disk filling up.
    bool leaveRoom(qint64 room)
    {
        struct statvfs fs;
        if (::statvfs(QFile::encodeName(path).constData(), &fs) != 0)
            return false;
        const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
        QFile filler(path + QStringLiteral("/filler"));
        return free >= room && filler.open(QIODevice::WriteOnly | QIODevice::Append)
            && filler.write(QByteArray(free - room, 'f')) == free - room;
    }

    QString path;
    bool mounted = false;
    QString error;
};

// Whether a file system is mounted on path, as /proc/self/mountinfo says
// (it writes a space, tab, newline or backslash of a path as \ooo).
inline bool isMountPoint(const QString &path)
{
    const QFileInfo info(path);
    const QByteArray wanted =
        QFile::encodeName(QDir(info.absolutePath()).canonicalPath() + QLatin1Char('/') + info.fileName());
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        QByteArray point;
        const QByteArray &field = fields.at(4);
        for (qsizetype i = 0; i < field.size(); ++i) {
            if (field.at(i) == '\\' && i + 3 < field.size()) {
                point += char(field.mid(i + 1, 3).toInt(nullptr, 8));
                i += 3;
            } else {
                point += field.at(i);
            }
        }
        if (point == wanted)
            return true;
    }
    return false;
}

// Takes a FUSE file system off path for certain, and every one stacked
// there by an earlier run: the FUSE way first, then the kernel's, again
// while it is busy (a mount is released once its last file closes), and
// as a last resort detached, so nothing stays mounted. Empty when each
// came off; otherwise what stood in the way, to be told.
inline QString unmountFuse(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    QStringList trouble;
    for (int stacked = 0; stacked < 8 && isMountPoint(path); ++stacked) {
        const QString fuse = QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty()
                                 ? QStringLiteral("fusermount")
                                 : QStringLiteral("fusermount3");
        if (runTool(fuse, {QStringLiteral("-u"), path}).ok && !isMountPoint(path))
            continue;
        // Busy while a process still holds a file there: one that is ending
        // may take long on a loaded machine; a minute is far past that.
        constexpr int kBusyTries = 600;
        int busy = 0;
        while (::umount2(name.constData(), 0) != 0 && errno == EBUSY && ++busy < kBusyTries)
            ::usleep(100 * 1000);
        if (isMountPoint(path) && busy >= kBusyTries) {
            trouble << QStringLiteral("%1 stayed busy").arg(path);
            ::umount2(name.constData(), MNT_DETACH);
        }
    }
    if (isMountPoint(path))
        trouble << QStringLiteral("%1 is still mounted").arg(path);
    return trouble.join(QStringLiteral("; "));
}

// What a trace of saves (strace -ff -ttt -y -e trace=linkat,rename,fsync
// -o PREFIX: a file "PREFIX.<thread>" a thread) shows of the order of their
// syncs in the folders given.
struct SyncTrace {
    // Names given in each folder (by rename, or by a link that is not to a
    // temporary ".quillary-" name), and syncs of each folder.
    QHash<QString, int> named, folderSyncs;
    // When each folder was last synced, and when a name was last given in it.
    QHash<QString, double> folderSynced, lastNamed;
    // Names given on a thread that had not synced the content first.
    QStringList unsynced;

    // Empty when the saves gave `names` names in folder, each after its
    // content was synced, and synced the folder once, after the last name;
    // else what the trace shows instead.
    QString problemIn(const QString &folder, int names) const
    {
        if (!unsynced.isEmpty())
            return QStringLiteral("named before its content was synced: ") + unsynced.join(QLatin1Char('\n'));
        if (named.value(folder) != names)
            return QStringLiteral("%1 names given in %2, not %3").arg(named.value(folder)).arg(folder).arg(names);
        if (folderSyncs.value(folder) != 1)
            return QStringLiteral("%1 synced %2 times, not once").arg(folder).arg(folderSyncs.value(folder));
        if (folderSynced.value(folder) <= lastNamed.value(folder))
            return QStringLiteral("%1 synced before its last name was given").arg(folder);
        return QString();
    }
};

inline SyncTrace readSyncTrace(const QString &prefix, const QStringList &folders)
{
    const QFileInfo traced(prefix);
    QStringList threadFiles;
    for (const QString &name : QDir(traced.path()).entryList({traced.fileName() + QStringLiteral(".*")}))
        threadFiles << traced.path() + QLatin1Char('/') + name;
    // "1.5 fsync(5</d/#99>(deleted)) = 0", "1.6 linkat(..., "/proc/self/fd/5", ..., "/d/.quillary-X",
    // AT_SYMLINK_FOLLOW) = 0", "1.7 rename("/d/.quillary-X", "/d/cell3.tif.qix") = 0".
    static const QRegularExpression synced(QStringLiteral("^(\\S+) fsync\\((\\d+)<([^>]*)>(\\(deleted\\))?\\) = 0$"));
    static const QRegularExpression linked(
        QStringLiteral("^(\\S+) linkat\\(.*\"/proc/self/fd/(\\d+)\", .*, \"([^\"]*)\", AT_SYMLINK_FOLLOW\\) = 0$"));
    static const QRegularExpression renamed(QStringLiteral("^(\\S+) rename\\(\"([^\"]*)\", \"([^\"]*)\"\\) = 0$"));
    SyncTrace trace;
    const auto watched = [&folders](const QString &path) { return folders.contains(QFileInfo(path).absolutePath()); };
    const auto name = [&trace](const QString &path, const QString &when) {
        const QString folder = QFileInfo(path).absolutePath();
        ++trace.named[folder];
        trace.lastNamed[folder] = when.toDouble();
    };
    for (const QString &threadFile : threadFiles) {
        QFile file(threadFile);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The descriptors whose content this thread synced, and the temporary
        // names it gave them.
        QSet<QString> syncedDescriptors, syncedNames;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (const QRegularExpressionMatch sync = synced.match(line); sync.hasMatch()) {
                if (folders.contains(sync.captured(3))) {
                    ++trace.folderSyncs[sync.captured(3)];
                    trace.folderSynced[sync.captured(3)] = sync.captured(1).toDouble();
                } else {
                    syncedDescriptors << sync.captured(2);
                }
            } else if (const QRegularExpressionMatch link = linked.match(line); link.hasMatch() && watched(link.captured(3))) {
                if (!syncedDescriptors.contains(link.captured(2)))
                    trace.unsynced << line;
                syncedNames << link.captured(3);
                if (!link.captured(3).contains(QLatin1String("/.quillary-")))
                    name(link.captured(3), link.captured(1));
            } else if (const QRegularExpressionMatch rename = renamed.match(line);
                       rename.hasMatch() && watched(rename.captured(3))) {
                if (!syncedNames.contains(rename.captured(2)))
                    trace.unsynced << line;
                name(rename.captured(3), rename.captured(1));
            }
        }
    }
    return trace;
}

} // namespace testsupport

// Fails the current test when a tool run did not succeed. The run is
// evaluated once: a second would run the tool again (mount twice, say).
#define QUILLARY_REQUIRE_TOOL(result) \
    do { \
        const auto &quillaryToolRun = (result); \
        QVERIFY2(quillaryToolRun.ok, quillaryToolRun.err.constData()); \
    } while (false)
