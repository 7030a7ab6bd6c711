#include "atomicsavefile.h"

#include "filelock.h"
#include "filewrite.h"
#include "inplace.h"
#include "savetarget.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace filewrite;

namespace {

// ".quillary-" and six random letters or digits, in the folder.
QByteArray temporaryPath(const QByteArray &folder)
{
    static const char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray path = folder + "/.quillary-";
    for (int i = 0; i < 6; ++i)
        path += kCharacters[QRandomGenerator::global()->bounded(int(sizeof kCharacters) - 1)];
    return path;
}

// What open() with O_TMPFILE answers where the file system (or the kernel)
// has no unnamed files.
bool noUnnamedFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

constexpr int kNameAttempts = 16;

QByteArray folderOf(const QString &target)
{
    return QFile::encodeName(QFileInfo(target).absolutePath());
}

} // namespace

AtomicSaveFile::AtomicSaveFile(const QString &target, Temporary temporary)
    : m_target(target)
    , m_temporary(temporary)
{
}

AtomicSaveFile::~AtomicSaveFile()
{
    discard();
}

QString AtomicSaveFile::unwritableReason(const QString &target)
{
    const QByteArray path = QFile::encodeName(target);
    struct stat st;
    // Nothing there, or nothing that can be told: creating the file says why.
    if (::stat(path.constData(), &st) != 0 || ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) == 0)
        return {};
    return QCoreApplication::translate("AtomicSaveFile", "Existing file %1 is not writable: %2")
        .arg(target, filewrite::systemErrorText(errno));
}

QString AtomicSaveFile::keptCopyPath(const QString &target)
{
    return QFile::decodeName(inplace::keptCopyPath(QFile::encodeName(target)));
}

QString AtomicSaveFile::throughLinks(const QString &target)
{
    QFileInfo file(target);
    // As many links as the system follows in one path.
    for (int hop = 0; hop < 40 && file.isSymLink(); ++hop)
        file.setFile(file.symLinkTarget());
    return file.isSymLink() ? target : file.filePath();
}

bool AtomicSaveFile::open()
{
    discard();
    m_error.clear();
    m_keptCopy.clear();
    m_replaced = false;
    m_road = Road::NewFile;
    const QByteArray target = QFile::encodeName(m_target);
    struct stat old {};
    // What could not be looked at may be there: nothing is written in its
    // place until the name answers.
    const int looked = filewrite::lookUp(m_target, &old, false);
    if (looked != 0 && looked != ENOENT) {
        m_error = QCoreApplication::translate("AtomicSaveFile", "%1 could not be looked at (%2); nothing was written")
                      .arg(m_target, filewrite::systemErrorText(looked));
        return false;
    }
    const bool replaces = looked == 0;
    if (const filewrite::TargetKind kind = filewrite::kindOfMode(old.st_mode);
        replaces && kind != filewrite::TargetKind::RegularFile) {
        m_error = QCoreApplication::translate("AtomicSaveFile", "%1 is %2, not a regular file; it is not replaced")
                      .arg(m_target, filewrite::kindPhrase(kind));
        return false;
    }
    if (const QString reason = unwritableReason(m_target); !reason.isEmpty()) {
        m_error = reason;
        return false;
    }
    const QByteArray folder = folderOf(m_target);
    // Never wider than the old file's, even for the moment before its mode
    // is copied.
    const mode_t mode = replaces ? (old.st_mode & 0777) : 0666;
    if (m_temporary == Temporary::UnnamedWherePossible) {
        m_fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (m_fd < 0 && !noUnnamedFiles(errno))
            return fail(errno);
    }
    if (m_fd < 0 && !createNamed(folder, mode))
        return false;
    if (replaces) {
        m_old = old;
        m_road = takeOnAttributes(target) ? Road::Replace : Road::WriteOver;
        // The copy beside the file is for those who may read the file: its
        // group need not be the file's.
        if (m_road == Road::WriteOver)
            inplace::shareLike(target, old, m_fd);
    }
    if (!m_file.open(m_fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        m_error = m_file.errorString();
        discard();
        return false;
    }
    return true;
}

bool AtomicSaveFile::takeOnAttributes(const QByteArray &target)
{
    // Another name of the same file would keep the old content.
    if (m_old.st_nlink > 1)
        return false;
    struct stat now {};
    if (::fstat(m_fd, &now) != 0)
        return false;
    // Owner and group first: changing them may clear set-id bits of the
    // mode. Only a user who is root may give the file another owner, and
    // only a group of the user's own.
    if ((now.st_uid != m_old.st_uid || now.st_gid != m_old.st_gid)
        && ::fchown(m_fd, now.st_uid == m_old.st_uid ? uid_t(-1) : m_old.st_uid,
                    now.st_gid == m_old.st_gid ? gid_t(-1) : m_old.st_gid)
               != 0)
        return false;
    // The access control list sets the mode's group bits (its mask) too.
    if (!inplace::copyAttributes(target, m_fd) || ::fstat(m_fd, &now) != 0)
        return false;
    // Only where it differs: some file systems refuse every chmod.
    if ((now.st_mode & 07777) != (m_old.st_mode & 07777) && ::fchmod(m_fd, m_old.st_mode & 07777) != 0)
        return false;
    return ::fstat(m_fd, &now) == 0 && now.st_uid == m_old.st_uid && now.st_gid == m_old.st_gid
           && (now.st_mode & 07777) == (m_old.st_mode & 07777);
}

bool AtomicSaveFile::createNamed(const QByteArray &folder, mode_t mode)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray path = temporaryPath(folder);
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_named = path;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    return fail(errno);
}

bool AtomicSaveFile::linkUnnamed(const QByteArray &path) const
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    // Without /proc the file is named by its descriptor, which needs a
    // capability most users lack.
    if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
        return ::linkat(m_fd, "", AT_FDCWD, path.constData(), AT_EMPTY_PATH) == 0;
    return false;
}

bool AtomicSaveFile::commit()
{
    if (m_fd < 0 || !m_file.isOpen()) {
        m_error = QCoreApplication::translate("AtomicSaveFile", "the file to save %1 is not open").arg(m_target);
        return false;
    }
    // A write that failed leaves a file that is not whole.
    if (m_file.error() != QFileDevice::NoError) {
        m_error = m_file.errorString();
        discard();
        return false;
    }
    m_file.close();
    const QByteArray target = QFile::encodeName(m_target);
    // Synced there once the record of the save follows the content.
    if (m_road == Road::WriteOver)
        return writeOver(target);
    if (::fsync(m_fd) != 0)
        return fail(errno);
    if (m_named.isEmpty() && !nameUnnamed(target))
        return false;
    if (!m_named.isEmpty() && ::rename(m_named.constData(), target.constData()) != 0)
        return fail(errno);
    m_named.clear();
    ::close(std::exchange(m_fd, -1));
    // The target holds its whole content: a copy an earlier write-over cut
    // short left beside it has nothing more to give.
    inplace::removeStaleCopy(target);
    if (!m_syncsFolder)
        return true;
    if (const int error = inplace::syncFolder(folderOf(m_target)); error != 0) {
        m_error = systemErrorText(error);
        return false;
    }
    return true;
}

bool AtomicSaveFile::writeOver(const QByteArray &target)
{
    // Read as well: the record of the save holds digests of the old content.
    const inplace::Descriptor out(::open(target.constData(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (out.fd < 0)
        return fail(errno);
    struct stat there {}, ours {};
    if (::fstat(out.fd, &there) != 0 || ::fstat(m_fd, &ours) != 0)
        return fail(errno);
    // Another file took the name meanwhile: it is not written over.
    if (!S_ISREG(there.st_mode) || there.st_dev != m_old.st_dev || there.st_ino != m_old.st_ino)
        return failReplaced(false);
    // One write-over of the file at a time, and no reader while it lasts (a
    // reader holds the shared lock); the copy stays locked while it is
    // needed, so a save by the other road leaves it.
    if (const int error = filelock::lockFile(out.fd); error != 0) {
        const QString holder = filelock::holderOf(out.fd, false);
        m_error = holder.isEmpty() ? tr("another program is reading or writing %1 right now").arg(m_target)
                                   : tr("another program is reading or writing %1 right now: %2 holds its lock")
                                         .arg(m_target, holder);
        if (error == ECANCELED)
            m_error += tr("; the wait for it was stopped");
        discard();
        return false;
    }
    filelock::tryLockFile(m_fd);
    // What it holds now, under the lock, is what the record describes; a
    // save by the other road may have put a new file at the name while this
    // one waited.
    struct stat named {};
    if (::fstat(out.fd, &there) != 0)
        return fail(errno);
    if (::lstat(target.constData(), &named) != 0 || named.st_dev != there.st_dev || named.st_ino != there.st_ino)
        return failReplaced(false);
    inplace::SaveRecord record;
    record.device = quint64(there.st_dev);
    record.inode = quint64(there.st_ino);
    record.oldSize = there.st_size;
    record.newSize = ours.st_size;
    if (const int error = inplace::digestBlocks(out.fd, there.st_size, &record.oldBlocks); error != 0)
        return fail(error);
    if (const int error = inplace::digestRange(m_fd, ours.st_size, &record.newDigest); error != 0)
        return fail(error);
    if (const int error = inplace::digestAfterEnd(out.fd, ours.st_size, there.st_size, &record.oldAfterNewEnd);
        error != 0)
        return fail(error);
    if (const int error = inplace::appendRecord(m_fd, record); error != 0)
        return fail(error);
    if (::fsync(m_fd) != 0)
        return fail(errno);
    // The whole new content under a name beside the target, synced with the
    // folder, before a byte of the target changes.
    if (!nameCopy(target))
        return false;
    if (const int error = inplace::syncFolder(folderOf(m_target)); error != 0)
        return fail(error);
    const inplace::Outcome done = inplace::writeInPlace(m_fd, ours.st_size, out.fd, there.st_size);
    if (done.error != 0 && !done.touched)
        return fail(done.error);
    if (done.error != 0) {
        m_keptCopy = QFile::decodeName(m_named);
        m_error = tr("%1. %2 is now damaged: it was written over in part. Its whole new content is kept in %3")
                      .arg(systemErrorText(done.error), m_target, m_keptCopy);
        // The copy stays: it is what the file is mended from.
        m_named.clear();
        discard();
        return false;
    }
    // A save by the other road may have put a new file at the name meanwhile:
    // the content went to the file no longer there.
    if (::lstat(target.constData(), &named) != 0 || named.st_dev != there.st_dev || named.st_ino != there.st_ino)
        return failReplaced(true);
    // The copy goes, then the lock.
    discard();
    return true;
}

bool AtomicSaveFile::failReplaced(bool written)
{
    m_replaced = true;
    const QString text = written ? tr("another program replaced %1 with a file of its own while this save wrote it; "
                                      "that file stays, and what this save wrote is not in it")
                                 : tr("another program replaced %1 with a file of its own before this save could "
                                      "write it; that file stays as it is");
    m_error = text.arg(m_target);
    discard();
    return false;
}

QString AtomicSaveFile::tr(const char *text)
{
    return QCoreApplication::translate("AtomicSaveFile", text);
}

bool AtomicSaveFile::nameCopy(const QByteArray &target)
{
    const QByteArray copy = inplace::keptCopyPath(target);
    // Straight to its name where that is free; else under a name of its own,
    // then renamed over what a save cut short left there (this one writes
    // the target whole).
    if (m_named.isEmpty()) {
        if (linkUnnamed(copy)) {
            m_named = copy;
            return true;
        }
        if (errno != EEXIST)
            return fail(errno);
        if (!nameTemporary(folderOf(m_target)))
            return false;
    }
    if (::rename(m_named.constData(), copy.constData()) != 0) {
        const int error = errno;
        struct stat other {};
        // A folder with the sticky bit lets only its owner replace a file of
        // another user's.
        if ((error == EPERM || error == EACCES) && ::lstat(copy.constData(), &other) == 0
            && other.st_uid != ::geteuid()) {
            m_error = tr("%1, a file of %2's, is in the way of the copy this save keeps while it writes %3 over")
                          .arg(QFile::decodeName(copy), userName(other.st_uid), m_target);
            discard();
            return false;
        }
        return fail(error);
    }
    m_named = copy;
    return true;
}

bool AtomicSaveFile::nameUnnamed(const QByteArray &target)
{
    // Where nothing has the target's name yet, the file takes it at once:
    // linkat never replaces what is there, nor follows a link that is.
    struct stat st;
    if (::lstat(target.constData(), &st) != 0 && errno == ENOENT) {
        if (linkUnnamed(target))
            return true;
        if (errno != EEXIST)
            return fail(errno);
    }
    // Otherwise under a name of its own, which the rename then replaces the
    // target with.
    return nameTemporary(folderOf(m_target));
}

bool AtomicSaveFile::nameTemporary(const QByteArray &folder)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray path = temporaryPath(folder);
        if (linkUnnamed(path)) {
            m_named = path;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    return fail(errno);
}

bool AtomicSaveFile::fail(int error)
{
    m_error = systemErrorText(error);
    discard();
    return false;
}

void AtomicSaveFile::discard()
{
    m_file.close();
    if (m_fd < 0)
        return;
    if (!m_named.isEmpty()) {
        // Only while the name is still this file's: someone may have put
        // another file there meanwhile.
        struct stat named, ours;
        if (::lstat(m_named.constData(), &named) == 0 && ::fstat(m_fd, &ours) == 0 && named.st_dev == ours.st_dev
            && named.st_ino == ours.st_ino)
            ::unlink(m_named.constData());
        m_named.clear();
    }
    ::close(std::exchange(m_fd, -1));
}

QString saveFileWhole(const QString &target, const QByteArray &bytes)
{
    AtomicSaveFile file(AtomicSaveFile::throughLinks(target));
    if (!file.open())
        return file.errorText();
    if (const QString reason = filewrite::writeWhole(file.device(), bytes); !reason.isEmpty())
        return reason;
    return file.commit() ? QString() : file.errorText();
}
