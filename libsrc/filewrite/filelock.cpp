#include "filelock.h"

#include "filewrite.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace filewrite::filelock {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;
constexpr std::chrono::milliseconds kPause{10};
constexpr nanoseconds kPatience = std::chrono::milliseconds(kPatienceMs);

// What the waits since the program last waited for more to do took, as the
// monotonic clock measured them.
std::atomic<std::int64_t> g_waitedNs{0};
// Waits running the main thread's event loop: its waiting then is the
// wait's own, not the program's for more to do.
std::atomic<int> g_liveWaits{0};
// Main thread only.
WaitNotice *g_notice = nullptr;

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
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] {
        if (g_liveWaits.load() == 0)
            g_waitedNs = 0;
    });
}

nanoseconds patienceLeft()
{
    return kPatience - nanoseconds(g_waitedNs.load());
}

void spend(Clock::duration took)
{
    g_waitedNs += std::chrono::duration_cast<nanoseconds>(took).count();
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

// Another thread's wait, or one without an event loop: a pause, a try,
// while patience is left.
int sleepingWait(int fd, int operation)
{
    for (;;) {
        const nanoseconds left = patienceLeft();
        if (left <= nanoseconds::zero())
            return EWOULDBLOCK;
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::min<nanoseconds>(kPause, left));
        const int error = tryLock(fd, operation);
        spend(Clock::now() - start);
        if (error != EWOULDBLOCK)
            return 0;
    }
}

// Where a link of /proc points (the path an open file was opened by, as
// the kernel keeps it: nothing asks the file's own file system); empty
// where it cannot be read.
QByteArray linkOf(int folder, const char *name)
{
    char target[4096];
    const ssize_t length = ::readlinkat(folder, name, target, sizeof target);
    return length > 0 ? QByteArray(target, qsizetype(length)) : QByteArray();
}

// The path the open file fd was opened by, as the kernel keeps it.
QByteArray openedAs(int fd)
{
    return linkOf(AT_FDCWD, ("/proc/self/fd/" + QByteArray::number(fd)).constData());
}

// An input method's text (QEvent::InputMethod) for the program's windows,
// held while a wait without a notice runs and handed on after it, as the
// event loop holds the other user input then: the input method sends it
// straight to its field, past what the loop holds.
class HeldInputMethodText : public QObject {
public:
    HeldInputMethodText() { QCoreApplication::instance()->installEventFilter(this); }
    ~HeldInputMethodText() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        // Posted: the field takes it once the command that waited is done.
        for (auto &[receiver, event] : m_held) {
            if (receiver)
                QCoreApplication::postEvent(receiver, event.release());
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::InputMethod)
            return false;
        m_held.emplace_back(watched, std::unique_ptr<QEvent>(event->clone()));
        return true;
    }

private:
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> m_held;
};

// The main thread's wait: tries between which the event loop runs, so that
// the windows paint and the notice answers.
int liveWait(int fd, int operation)
{
    const nanoseconds left = patienceLeft();
    if (left <= nanoseconds::zero())
        return EWOULDBLOCK;
    const Clock::time_point start = Clock::now();
    ++g_liveWaits;
    QEventLoop loop;
    QTimer tries;
    tries.setTimerType(Qt::PreciseTimer);
    int result = EWOULDBLOCK;
    QObject::connect(&tries, &QTimer::timeout, &loop, [&] {
        if (tryLock(fd, operation) != EWOULDBLOCK) {
            result = 0;
            loop.quit();
        } else if (Clock::now() - start >= left) {
            loop.quit();
        }
    });
    tries.start(kPause);
    bool stopped = false;
    WaitNotice *notice = g_notice;
    if (notice)
        notice->show(QFile::decodeName(openedAs(fd)), holderOf(fd, operation == LOCK_SH), [&] {
            stopped = true;
            result = ECANCELED;
            loop.quit();
        });
    // A peer's message (the viewer's link, a server) waits: it could start
    // another command in the middle of this one. So does the user's input
    // where no notice keeps it from the windows.
    std::optional<HeldInputMethodText> held;
    if (!notice)
        held.emplace();
    loop.exec(notice ? QEventLoop::ExcludeSocketNotifiers
                     : QEventLoop::ExcludeSocketNotifiers | QEventLoop::ExcludeUserInputEvents);
    held.reset();
    tries.stop();
    if (notice)
        notice->hide();
    --g_liveWaits;
    if (stopped)
        g_waitedNs = kPatience.count();
    else
        spend(Clock::now() - start);
    return result;
}

bool isMainThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

QString tr(const char *text)
{
    return QCoreApplication::translate("FileLock", text);
}

// A file of /proc whole, as the kernel writes it from what it keeps in
// memory; empty where it cannot be read.
QByteArray procText(int folder, const char *name)
{
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0)
            text.append(chunk, qsizetype(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return text;
}

// The number of a "key:\tvalue" line of /proc text (fdinfo).
std::optional<quint64> fieldOf(const QByteArray &text, const QByteArray &key)
{
    for (const QByteArray &line : text.split('\n')) {
        if (!line.startsWith(key + ':'))
            continue;
        bool number = false;
        const quint64 value = line.mid(key.size() + 1).trimmed().toULongLong(&number);
        return number ? std::optional<quint64>(value) : std::nullopt;
    }
    return std::nullopt;
}

// The device of the mount of that id, as the process's mountinfo lists it
// ("36 35 98:0 /root /point ..."), where it does.
std::optional<dev_t> mountDevice(const QByteArray &mountInfo, quint64 mountId)
{
    for (const QByteArray &line : mountInfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || fields.at(0).toULongLong() != mountId)
            continue;
        const QList<QByteArray> numbers = fields.at(2).split(':');
        bool majorRead = false;
        bool minorRead = false;
        const uint majorNumber = numbers.value(0).toUInt(&majorRead);
        const uint minorNumber = numbers.value(1).toUInt(&minorRead);
        if (numbers.size() == 2 && majorRead && minorRead)
            return makedev(majorNumber, minorNumber);
        return std::nullopt;
    }
    return std::nullopt;
}

// Whether the process has the file open: the lock belongs to the open file,
// which the process that took it may have passed on before it went. Its
// open files are compared by what /proc keeps in memory (each one's mount
// and inode, in fdinfo): following /proc/PID/fd/N to stat one would call on
// its file system, and a share that does not answer (a stalled FUSE or NFS
// mount the process has a file of open) would hold the caller there.
// Where fdinfo gives no inode (kernels before 5.14), the name the file was
// opened by stands in for it, beside the mount's device; a file open by
// another name is then not found, and nobody is named.
bool hasOpen(const QByteArray &processFolder, const struct stat &file, const QByteArray &openedAs)
{
    const int process = ::open(processFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (process < 0)
        return false;
    const int infoFolder = ::openat(process, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *infos = infoFolder >= 0 ? ::fdopendir(infoFolder) : nullptr;
    if (!infos) {
        if (infoFolder >= 0)
            ::close(infoFolder);
        ::close(process);
        return false;
    }
    std::optional<QByteArray> mountInfo;
    bool found = false;
    while (const dirent *entry = ::readdir(infos)) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray info = procText(::dirfd(infos), entry->d_name);
        const std::optional<quint64> mount = fieldOf(info, "mnt_id");
        if (!mount)
            continue;
        if (const std::optional<quint64> inode = fieldOf(info, "ino")) {
            if (*inode != quint64(file.st_ino))
                continue;
        } else if (openedAs.isEmpty() || linkOf(process, ("fd/" + QByteArray(entry->d_name)).constData()) != openedAs) {
            continue;
        }
        if (!mountInfo)
            mountInfo = procText(process, "mountinfo");
        if (mountDevice(*mountInfo, *mount) == file.st_dev) {
            found = true;
            break;
        }
    }
    ::closedir(infos);
    ::close(process);
    return found;
}

// The process pid as /proc shows it, its name and its user where visible,
// while it has the file open; empty otherwise.
QString processText(qint64 pid, const struct stat &file, const QByteArray &openedAs)
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid);
    struct stat owner {};
    if (::stat(folder.constData(), &owner) != 0)
        return QString();
    QFile comm(QFile::decodeName(folder + "/comm"));
    QByteArray nameBytes = comm.open(QIODevice::ReadOnly) ? comm.readAll() : QByteArray();
    // The line's end is /proc's; anything else is the name's own.
    if (nameBytes.endsWith('\n'))
        nameBytes.chop(1);
    // Looked at last: a number given to another process since the name was
    // read has no reason to have this file open.
    if (!hasOpen(folder, file, openedAs))
        return QString();
    const QString user = shownName(userName(owner.st_uid));
    if (nameBytes.isEmpty())
        return tr("process %1 of user %2").arg(pid).arg(user);
    return tr("process %1 (\"%2\") of user %3").arg(pid).arg(shownName(QString::fromLocal8Bit(nameBytes)), user);
}

} // namespace

int lockFile(int fd, bool shared)
{
    renewWhenIdle();
    const int operation = shared ? LOCK_SH : LOCK_EX;
    if (tryLock(fd, operation) != EWOULDBLOCK)
        return 0;
    if (!isMainThread())
        return sleepingWait(fd, operation);
    // One wait at a time in the main thread: what its event loop runs
    // meanwhile does not wait again.
    if (g_liveWaits.load() > 0)
        return EWOULDBLOCK;
    return liveWait(fd, operation);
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
    const QByteArray path = openedAs(fd);
    // "1: FLOCK  ADVISORY  WRITE 4242 fe:00:1234 0 EOF"; a waiter's line has
    // "->" after the number. The number is the process that took the lock.
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) == "->" || fields.at(5) != place)
            continue;
        if (shared && fields.at(3) != "WRITE")
            continue;
        bool known = false;
        const qint64 pid = fields.at(4).toLongLong(&known);
        // A lock of an open file description has no process.
        if (!known || pid <= 0)
            continue;
        if (const QString holder = processText(pid, file, path); !holder.isEmpty())
            return holder;
    }
    return QString();
}

void setWaitNotice(WaitNotice *notice)
{
    g_notice = notice;
}

WaitNotice *waitNotice()
{
    return g_notice;
}

QString shownName(const QString &name)
{
    QString shown;
    shown.reserve(name.size());
    for (const QChar c : name) {
        const QChar::Category category = c.category();
        if (c == u'\n') {
            shown += QLatin1String("\\n");
        } else if (c == u'\t') {
            shown += QLatin1String("\\t");
        } else if (c == u'\r') {
            shown += QLatin1String("\\r");
        } else if (category == QChar::Other_Control || category == QChar::Other_Format
                   || category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
            shown += c.unicode() < 0x100 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                         : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace filewrite::filelock
