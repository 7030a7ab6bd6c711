#include "interruptedsave.h"

#include "filewrite.h"
#include "inplace.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filewrite {

using inplace::Descriptor;

namespace {

constexpr int kAsideAttempts = 100;

QString tr(const char *text)
{
    return QCoreApplication::translate("InterruptedSave", text);
}

// The whole of the open file of size bytes, or why not.
bool readAll(int fd, off_t size, QByteArray *bytes, int *error)
{
    bytes->resize(qsizetype(size));
    for (off_t at = 0; at < size;) {
        const ssize_t got = ::pread(fd, bytes->data() + at, size_t(size - at), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *error = got < 0 ? errno : EIO;
            return false;
        }
        at += got;
    }
    return true;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Keeps what the file fd (described by file) holds in a new file beside it,
// synced with its name; the path, or empty with *error set.
QString keepAside(const QString &path, int fd, const struct stat &file, int *error)
{
    const QByteArray target = QFile::encodeName(path);
    for (int attempt = 1; attempt <= kAsideAttempts; ++attempt) {
        const QByteArray aside = QFile::encodeName(keptAsidePath(path, attempt));
        const Descriptor out(::open(aside.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.fd < 0 && errno == EEXIST)
            continue;
        if (out.fd < 0) {
            *error = errno;
            return QString();
        }
        inplace::shareLike(target, file, out.fd);
        *error = inplace::copyRange(fd, out.fd, 0, file.st_size);
        if (*error == 0 && ::fsync(out.fd) != 0)
            *error = errno;
        if (*error == 0)
            *error = inplace::syncFolder(inplace::folderOf(aside));
        if (*error == 0)
            return QFile::decodeName(aside);
        ::unlink(aside.constData());
        return QString();
    }
    *error = EEXIST;
    return QString();
}

} // namespace

QString keptAsidePath(const QString &path, int attempt)
{
    const QByteArray suffix = attempt <= 1 ? QByteArray(".interrupted") : ".interrupted-" + QByteArray::number(attempt);
    return QFile::decodeName(inplace::besideName(QFile::encodeName(path), "", suffix.constData()));
}

InterruptedSave settleInterruptedSave(const QString &path, qint64 maxBytes)
{
    InterruptedSave found;
    const QByteArray target = QFile::encodeName(path);
    const QByteArray copy = inplace::keptCopyPath(target);
    struct stat named {};
    // What nearly every reading finds: no copy.
    if (::lstat(copy.constData(), &named) != 0 || !S_ISREG(named.st_mode))
        return found;
    const Descriptor file(::open(target.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat there {};
    // What is not a regular file the reader refuses with its own reason.
    if (file.fd < 0 || ::fstat(file.fd, &there) != 0 || !S_ISREG(there.st_mode))
        return found;
    found.copy = QFile::decodeName(copy);
    const auto unreadable = [&](const QString &reason) {
        found.state = InterruptedSave::State::Unreadable;
        found.reason = reason;
        return found;
    };
    const Descriptor kept(::open(copy.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat ours {};
    if (kept.fd < 0 || ::fstat(kept.fd, &ours) != 0) {
        const int error = errno;
        return unreadable(inplace::tryLockFile(file.fd) ? systemErrorText(error)
                                                        : tr("another save is writing the file right now"));
    }
    if (!S_ISREG(ours.st_mode) || !sameFile(ours, named))
        return InterruptedSave();
    if (ours.st_size > maxBytes)
        return unreadable(tr("it holds %1 MiB, more than the %2 MiB this program reads")
                              .arg(double(ours.st_size) / (1 << 20), 0, 'f', 1)
                              .arg(maxBytes >> 20));
    // A save that holds the file or its copy is writing it now, and the copy
    // is whole.
    const bool cutShort = inplace::tryLockFile(file.fd) && inplace::tryLockFile(kept.fd);
    int error = 0;
    if (!readAll(kept.fd, ours.st_size, &found.bytes, &error))
        return unreadable(systemErrorText(error));
    found.state = InterruptedSave::State::FromCopy;
    if (!cutShort)
        return found;
    // That save may have ended since the copy was found.
    if (::lstat(copy.constData(), &named) != 0 || !sameFile(named, ours))
        return InterruptedSave();
    const auto fromCopy = [&](int error) {
        found.reason = systemErrorText(error);
        return found;
    };
    // Cut short after its last write: the file is whole, only its copy is
    // left.
    QByteArray held;
    if (there.st_size == ours.st_size && readAll(file.fd, there.st_size, &held, &error) && held == found.bytes) {
        if (::fsync(file.fd) == 0)
            ::unlink(copy.constData());
        return InterruptedSave();
    }
    const Descriptor out(::open(target.constData(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat written {};
    if (out.fd < 0 || ::fstat(out.fd, &written) != 0)
        return fromCopy(errno);
    if (!sameFile(written, there))
        return fromCopy(EEXIST);
    found.keptAside = keepAside(path, file.fd, there, &error);
    if (found.keptAside.isEmpty())
        return fromCopy(error);
    const inplace::Outcome done = inplace::writeInPlace(kept.fd, ours.st_size, out.fd, there.st_size);
    if (done.error != 0) {
        // Nothing changed: what was kept aside is the file itself.
        if (!done.touched)
            ::unlink(QFile::encodeName(std::exchange(found.keptAside, QString())).constData());
        return fromCopy(done.error);
    }
    ::unlink(copy.constData());
    found.state = InterruptedSave::State::Mended;
    return found;
}

} // namespace filewrite
