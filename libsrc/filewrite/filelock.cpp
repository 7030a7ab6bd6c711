#include "filelock.h"

#include "filewrite.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace filewrite::filelock {

namespace {

constexpr int kPauseMs = 10;

// What the waits since the program last waited for more to do took.
std::atomic<int> g_waitedMs{0};

// Renews the patience whenever the main thread's event loop is about to
// wait: from then on the user (or a timer, or the network) starts what
// comes next. Without an event loop the patience lasts the process.
void renewWhenIdle()
{
    static std::mutex mutex;
    static QPointer<QAbstractEventDispatcher> watched;
    const std::lock_guard<std::mutex> lock(mutex);
    const QCoreApplication *application = QCoreApplication::instance();
    QAbstractEventDispatcher *dispatcher =
        application ? QAbstractEventDispatcher::instance(application->thread()) : nullptr;
    if (!dispatcher || watched == dispatcher)
        return;
    watched = dispatcher;
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] { g_waitedMs = 0; });
}

// Takes a pause from the patience; false when none is left.
bool pauseWithin()
{
    if (g_waitedMs.load() >= kPatienceMs || g_waitedMs.fetch_add(kPauseMs) + kPauseMs > kPatienceMs)
        return false;
    const timespec pause{0, kPauseMs * 1'000'000L};
    ::nanosleep(&pause, nullptr);
    return true;
}

// flock without waiting; 0, EWOULDBLOCK while another holds the lock, or
// the error of a file system that cannot give it.
int tryLock(int fd, int operation)
{
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
    }
    return 0;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("FileLock", text);
}

// The process pid as /proc shows it: its name and its user where visible.
QString processText(qint64 pid)
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid);
    struct stat owner {};
    if (::stat(folder.constData(), &owner) != 0)
        return tr("process %1").arg(pid);
    QFile comm(QFile::decodeName(folder + "/comm"));
    const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed()) : QString();
    if (name.isEmpty())
        return tr("process %1 of user %2").arg(pid).arg(userName(owner.st_uid));
    return tr("process %1 (\"%2\") of user %3").arg(pid).arg(name, userName(owner.st_uid));
}

} // namespace

int lockFile(int fd, bool shared)
{
    renewWhenIdle();
    for (;;) {
        const int error = tryLock(fd, shared ? LOCK_SH : LOCK_EX);
        if (error != EWOULDBLOCK)
            return 0;
        if (!pauseWithin())
            return EWOULDBLOCK;
    }
}

bool tryLockFile(int fd)
{
    return tryLock(fd, LOCK_EX) != EWOULDBLOCK;
}

bool heldExclusively(int fd)
{
    // A shared lock is all a descriptor open for reading can take on NFS,
    // and it is kept from it by the exclusive one alone.
    return tryLock(fd, LOCK_SH) == EWOULDBLOCK;
}

QString holderOf(int fd, bool shared)
{
    struct stat file {};
    QFile locks(QStringLiteral("/proc/locks"));
    if (::fstat(fd, &file) != 0 || !locks.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray place = QByteArray::number(major(file.st_dev), 16).rightJustified(2, '0') + ':'
                             + QByteArray::number(minor(file.st_dev), 16).rightJustified(2, '0') + ':'
                             + QByteArray::number(quint64(file.st_ino));
    // "1: FLOCK  ADVISORY  WRITE 4242 fe:00:1234 0 EOF"; a waiter's line has
    // "->" after the number.
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) == "->" || fields.at(5) != place)
            continue;
        if (shared && fields.at(3) != "WRITE")
            continue;
        bool known = false;
        const qint64 pid = fields.at(4).toLongLong(&known);
        // A lock of an open file description has no process.
        if (known && pid > 0)
            return processText(pid);
    }
    return QString();
}

} // namespace filewrite::filelock
