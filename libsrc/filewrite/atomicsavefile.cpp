#include "atomicsavefile.h"

#include "filewrite.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (const QString reason = unwritableReason(m_target); !reason.isEmpty()) {
        m_error = reason;
        return false;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(m_target).absolutePath());
    struct stat old;
    const bool replaces = ::stat(QFile::encodeName(m_target).constData(), &old) == 0 && S_ISREG(old.st_mode);
    // Never wider than the old file's, even for the moment before its mode
    // is copied.
    const mode_t mode = replaces ? (old.st_mode & 0777) : 0666;
    if (m_temporary == Temporary::UnnamedWherePossible) {
        m_fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (m_fd < 0 && !noUnnamedFiles(errno))
            return fail(errno);
    }
    if (m_fd < 0 && !createNamed(folder, mode))
        return false;
    if (replaces) {
        // Owner and group first: changing them may clear set-id bits of the
        // mode. A user who is not root may keep only the group, when it is
        // one of theirs; otherwise the file is theirs as a new one would be.
        [[maybe_unused]] const bool kept =
            ::fchown(m_fd, old.st_uid, old.st_gid) == 0 || ::fchown(m_fd, uid_t(-1), old.st_gid) == 0;
        if (::fchmod(m_fd, old.st_mode & 07777) != 0)
            return fail(errno);
    }
    if (!m_file.open(m_fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        m_error = m_file.errorString();
        discard();
        return false;
    }
    return true;
}

bool AtomicSaveFile::createNamed(const QByteArray &folder, mode_t mode)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray path = temporaryPath(folder);
        m_fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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
    if (::fsync(m_fd) != 0)
        return fail(errno);
    const QByteArray target = QFile::encodeName(m_target);
    if (m_named.isEmpty() && !nameUnnamed(target))
        return false;
    if (!m_named.isEmpty() && ::rename(m_named.constData(), target.constData()) != 0)
        return fail(errno);
    m_named.clear();
    ::close(std::exchange(m_fd, -1));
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
    const QByteArray folder = QFile::encodeName(QFileInfo(m_target).absolutePath());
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
    m_error = filewrite::systemErrorText(error);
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
