#include "interruptedsave.h"

#include "filelock.h"
#include "filewrite.h"
#include "inplace.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace filewrite {

using inplace::Descriptor;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("InterruptedSave", text);
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct Account {
    QString name;
    gid_t group = 0;
    bool known = false;
};

Account accountOf(uid_t uid)
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return {QString::number(uid), 0, false};
    return {QString::fromLocal8Bit(found->pw_name), found->pw_gid, true};
}

// The groups of the account, its own first.
std::vector<gid_t> groupsOf(const Account &account)
{
    const QByteArray name = account.name.toLocal8Bit();
    std::vector<gid_t> groups(64);
    int count = int(groups.size());
    if (::getgrouplist(name.constData(), account.group, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (::getgrouplist(name.constData(), account.group, groups.data(), &count) < 0)
            return {account.group};
    }
    groups.resize(size_t(count));
    return groups;
}

// The entries of a POSIX access control list as the kernel keeps it in the
// attribute: a version, then tag, permissions and id of each.
enum AclTag : quint16 { UserObject = 1, User = 2, GroupObject = 4, Group = 8, Mask = 0x10, Other = 0x20 };
constexpr quint16 kAclWrite = 2;

// Whether the user uid may write the file open as fd (described by file): its
// owner (who may change who may) and root may; others where the access
// control list, or else the mode, lets them.
bool mayWriteFile(uid_t uid, int fd, const struct stat &file)
{
    if (uid == 0 || uid == file.st_uid)
        return true;
    const Account account = accountOf(uid);
    const std::vector<gid_t> groups = account.known ? groupsOf(account) : std::vector<gid_t>();
    const auto inGroup = [&](gid_t gid) { return std::find(groups.begin(), groups.end(), gid) != groups.end(); };
    char acl[4096];
    const ssize_t size = ::fgetxattr(fd, "system.posix_acl_access", acl, sizeof acl);
    if (size < 4 || (size - 4) % 8 != 0) {
        if (inGroup(file.st_gid))
            return file.st_mode & S_IWGRP;
        return file.st_mode & S_IWOTH;
    }
    quint16 mask = 0xFFFF;
    std::optional<bool> named;
    bool groupFound = false;
    bool groupWrites = false;
    quint16 other = 0;
    for (ssize_t at = 4; at < size; at += 8) {
        const quint16 tag = qFromLittleEndian<quint16>(acl + at);
        const quint16 permissions = qFromLittleEndian<quint16>(acl + at + 2);
        const quint32 id = qFromLittleEndian<quint32>(acl + at + 4);
        const bool writes = permissions & kAclWrite;
        if (tag == Mask)
            mask = permissions;
        else if (tag == Other)
            other = permissions;
        else if (tag == User && id == uid)
            named = writes;
        else if ((tag == GroupObject && inGroup(file.st_gid)) || (tag == Group && inGroup(gid_t(id)))) {
            groupFound = true;
            groupWrites = groupWrites || writes;
        }
    }
    if (named)
        return *named && (mask & kAclWrite);
    if (groupFound)
        return groupWrites && (mask & kAclWrite);
    return other & kAclWrite;
}

// Whether the copy took its name before the file was last written, as the
// copy of a save that wrote the file does. Only one who may write the file
// changes its time of writing; a copy written or renamed since (planted) is
// newer, one planted before a later write would have had to foretell what
// that write put in each block, and a time of the same tick tells nothing.
bool namedBeforeLastWrite(const struct stat &copy, const struct stat &file)
{
    return copy.st_ctim.tv_sec < file.st_mtim.tv_sec
           || (copy.st_ctim.tv_sec == file.st_mtim.tv_sec && copy.st_ctim.tv_nsec < file.st_mtim.tv_nsec);
}

// The bytes [0, size) of fd, or the system's error.
int readWhole(int fd, qsizetype size, QByteArray *bytes)
{
    bytes->resize(size);
    for (qsizetype at = 0; at < size;) {
        const ssize_t got = ::pread(fd, bytes->data() + at, size_t(size - at), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            bytes->clear();
            return got < 0 ? errno : EIO;
        }
        at += got;
    }
    return 0;
}

// settleInterruptedSave() on the file target open as fd, under the shared
// lock or (exclusive) the exclusive one on a descriptor open for writing.
InterruptedSave settle(const QByteArray &target, int fd, qint64 maxBytes, bool mayWrite, bool exclusive)
{
    const QByteArray copyName = inplace::keptCopyPath(target);
    struct stat named {};
    // What nearly every reading finds: no copy.
    if (::lstat(copyName.constData(), &named) != 0)
        return {};
    InterruptedSave found;
    found.copy = QFile::decodeName(copyName);
    const auto ignored = [&](const QString &reason) {
        found.state = InterruptedSave::State::Ignored;
        found.reason = reason;
        return found;
    };
    struct stat file {};
    if (::fstat(fd, &file) != 0)
        return {};
    if (!S_ISREG(named.st_mode))
        return ignored(tr("it is not a regular file"));
    const Descriptor copy(::open(copyName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat ours {};
    // A save that ended meanwhile took it away.
    if (copy.fd < 0 && errno == ENOENT)
        return {};
    if (copy.fd < 0 || ::fstat(copy.fd, &ours) != 0)
        return ignored(tr("it cannot be read (%1)").arg(systemErrorText(errno)));
    if (!S_ISREG(ours.st_mode) || !sameFile(ours, named))
        return ignored(tr("it changed while it was read"));
    // Never the content of a user who could not have written the file.
    const bool ownerMayWrite = mayWriteFile(ours.st_uid, fd, file);
    if (!ownerMayWrite && !namedBeforeLastWrite(ours, file))
        return ignored(tr("it belongs to %1, who may not write the file").arg(accountOf(ours.st_uid).name));
    inplace::SaveRecord record;
    QByteArray digest;
    if (ours.st_nlink != 1 || !inplace::readRecord(copy.fd, ours.st_size, maxBytes, &record)
        || inplace::digestRange(copy.fd, off_t(record.newSize), &digest) != 0 || digest != record.newDigest)
        return ignored(tr("it is not a whole copy that a save of this program keeps"));
    const bool keptForThisFile = record.device == quint64(file.st_dev) && record.inode == quint64(file.st_ino);
    const inplace::Standing standing = inplace::standingOf(fd, file.st_size, copy.fd, record);
    // A file copied with its folder (new inodes) is still that save's mix;
    // anything else of another file tells nothing of it.
    if (!keptForThisFile && standing != inplace::Standing::Mix)
        return ignored(tr("it was kept by a save of an earlier file of that name, which has been replaced since"));
    if (standing == inplace::Standing::Other)
        return ignored(tr("the file was changed after the save that kept it"));
    if (standing != inplace::Standing::Mix) {
        // Stopped before its first write or after its last: nothing to mend.
        // The file does not change under the shared lock, so no other
        // reader needs the copy.
        if (mayWrite)
            ::unlink(copyName.constData());
        return {};
    }
    if (const int error = readWhole(copy.fd, qsizetype(record.newSize), &found.bytes); error != 0)
        return ignored(tr("it cannot be read (%1)").arg(systemErrorText(error)));
    const auto fromCopy = [&](const QString &reason) {
        found.state = InterruptedSave::State::FromCopy;
        found.reason = reason;
        return found;
    };
    // What the copy proves is read; the file is written only where the
    // copy is this very file's and its owner may still write it.
    if (!keptForThisFile)
        return fromCopy(tr("it was kept by a save of the file this one was copied from"));
    if (!ownerMayWrite)
        return fromCopy(tr("%1, who kept it, may no longer write the file").arg(accountOf(ours.st_uid).name));
    if (!mayWrite)
        return fromCopy(tr("this reading writes no file"));
    if (exclusive) {
        // A kill on the way leaves a mix of the same two contents beside
        // the same copy, mended the next time.
        const inplace::Outcome done = inplace::writeInPlace(copy.fd, off_t(record.newSize), fd, file.st_size);
        if (done.error != 0)
            return fromCopy(systemErrorText(done.error));
        ::unlink(copyName.constData());
        found.state = InterruptedSave::State::Mended;
        found.bytes.clear();
        return found;
    }
    const Descriptor out(::open(target.constData(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat written {};
    if (out.fd < 0 || ::fstat(out.fd, &written) != 0)
        return fromCopy(systemErrorText(errno));
    if (!sameFile(written, file))
        return fromCopy(tr("another file took its name"));
    // Mending waits for every other reader. A descriptor's lock becomes
    // another only by letting go of the first: all is looked at again
    // under the new one, as a save may have come between.
    ::flock(fd, LOCK_UN);
    if (const int locked = filelock::lockFile(out.fd); locked != 0) {
        const QString holder = filelock::holderOf(out.fd, false);
        const QString held = holder.isEmpty() ? tr("another program holds its lock") : tr("%1 holds its lock").arg(holder);
        return fromCopy(locked == ECANCELED ? held + tr("; the wait for it was stopped") : held);
    }
    InterruptedSave settled = settle(target, out.fd, maxBytes, mayWrite, true);
    // The reading of fd goes on under the exclusive lock; else under the
    // shared one again, where it can be had.
    if (settled.state == InterruptedSave::State::FromCopy || ::dup2(out.fd, fd) == fd
        || filelock::lockFile(fd, true) == 0)
        return settled;
    settled.state = InterruptedSave::State::Busy;
    return settled;
}

} // namespace

int lockForReading(int fd)
{
    return filelock::lockFile(fd, true);
}

QString readingLockHolder(int fd)
{
    return filelock::holderOf(fd, true);
}

InterruptedSave settleInterruptedSave(const QString &path, int fd, qint64 maxBytes, bool mayWrite)
{
    return settle(QFile::encodeName(path), fd, maxBytes, mayWrite, false);
}

} // namespace filewrite
