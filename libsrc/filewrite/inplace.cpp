#include "inplace.h"

#include "filelock.h"

#include <QCryptographicHash>
#include <QList>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace filewrite::inplace {

namespace {

// What nearly every Linux file system takes for one name, in bytes.
constexpr qsizetype kNameMax = 255;

// A digest of a name that stays the same from run to run (FNV-1a), so the
// same long name always gives the same name beside it.
QByteArray nameDigest(const QByteArray &name)
{
    quint32 hash = 2166136261u;
    for (const char c : name)
        hash = (hash ^ quint8(c)) * 16777619u;
    return QByteArray::number(hash, 16).rightJustified(8, '0');
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

// The names of a file's extended attributes (an access control list among
// them), or nullopt when they cannot be read. A file system without them
// has none.
template <typename List>
std::optional<QList<QByteArray>> attributeNames(List list)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? std::optional<QList<QByteArray>>(QList<QByteArray>()) : std::nullopt;
        QByteArray names(qsizetype(size), Qt::Uninitialized);
        const ssize_t got = list(names.data(), size_t(size));
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return std::nullopt;
        names.truncate(qsizetype(got));
        QList<QByteArray> out = names.split('\0');
        out.removeAll(QByteArray());
        return out;
    }
    return std::nullopt;
}

// The value of the attribute name of the file at path (a link not
// followed), or nullopt when it cannot be read.
std::optional<QByteArray> attributeValue(const QByteArray &path, const QByteArray &name)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::lgetxattr(path.constData(), name.constData(), nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray value(qsizetype(size), Qt::Uninitialized);
        const ssize_t got = ::lgetxattr(path.constData(), name.constData(), value.data(), size_t(size));
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return std::nullopt;
        value.truncate(qsizetype(got));
        return value;
    }
    return std::nullopt;
}

off_t roundUp(off_t bytes, off_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

// Room for the file out to grow from oldSize to size bytes: reserved where
// the file system can (without lengthening the file: a kill then leaves
// the old content as it was), else checked against the free space; 0, or
// why not.
int reserveRoom(int out, off_t oldSize, off_t size)
{
    if (::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
        return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
    struct statvfs fs {};
    // A file system that tells nothing of its room (no blocks) is written
    // all the same: the part beyond the old end goes first.
    if (::fstatvfs(out, &fs) != 0 || fs.f_blocks == 0 || fs.f_frsize == 0)
        return 0;
    const off_t unit = off_t(fs.f_frsize);
    const off_t need = roundUp(size, unit) - roundUp(oldSize, unit);
    return off_t(fs.f_bavail) * unit >= need ? 0 : ENOSPC;
}

} // namespace

int copyRange(int from, int out, off_t begin, off_t end)
{
    char buffer[65536];
    for (off_t at = begin; at < end;) {
        const ssize_t got = ::pread(from, buffer, size_t(qMin<off_t>(off_t(sizeof buffer), end - at)), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(out, buffer + done, size_t(got - done), at + done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return put < 0 ? errno : EIO;
            done += put;
        }
        at += got;
    }
    return 0;
}

Descriptor::~Descriptor()
{
    if (fd >= 0)
        ::close(fd);
}

QByteArray besideName(const QByteArray &target, const char *prefix, const char *suffix)
{
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = target.left(slash + 1);
    QByteArray name = target.mid(slash + 1);
    const qsizetype extra = qsizetype(qstrlen(prefix) + qstrlen(suffix));
    if (name.size() + extra > kNameMax) {
        const QByteArray digest = '~' + nameDigest(name);
        qsizetype keep = kNameMax - extra - digest.size();
        // Not within a character of several bytes.
        while (keep > 0 && (quint8(name.at(keep)) & 0xC0) == 0x80)
            --keep;
        name = name.left(keep) + digest;
    }
    return folder + prefix + name + suffix;
}

QByteArray keptCopyPath(const QByteArray &target)
{
    return besideName(target, ".", ".quillary-new");
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArray(".");
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

int syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error == EINVAL || error == ENOTSUP || error == ENOSYS || error == EROFS ? 0 : error;
}

bool copyAttributes(const QByteArray &path, int fd)
{
    const auto old = attributeNames(
        [&](char *names, size_t size) { return ::llistxattr(path.constData(), names, size); });
    if (!old)
        return false;
    for (const QByteArray &name : *old) {
        const std::optional<QByteArray> value = attributeValue(path, name);
        if (!value || ::fsetxattr(fd, name.constData(), value->constData(), size_t(value->size()), 0) != 0)
            return false;
    }
    if (old->contains(kAccessAcl))
        return true;
    const auto fresh = attributeNames([&](char *names, size_t size) { return ::flistxattr(fd, names, size); });
    return fresh && (!fresh->contains(kAccessAcl) || ::fremovexattr(fd, kAccessAcl) == 0);
}

void shareLike(const QByteArray &path, const struct stat &file, int fd)
{
    struct stat now {};
    const bool group = ::fstat(fd, &now) == 0
                       && (now.st_gid == file.st_gid || ::fchown(fd, uid_t(-1), file.st_gid) == 0);
    // Where chmod is refused, the file keeps the mode it was made with,
    // which is never wider than the old file's. Without the file's group,
    // those whom the file lets everyone read still may.
    if (!group || !copyAttributes(path, fd) || ::fchmod(fd, file.st_mode & 0666) != 0)
        ::fchmod(fd, file.st_mode & 0604);
}

Outcome writeInPlace(int from, off_t size, int out, off_t oldSize)
{
    if (size > oldSize) {
        if (const int error = reserveRoom(out, oldSize, size); error != 0)
            return {error, false};
        if (const int error = copyRange(from, out, oldSize, size); error != 0)
            return {error, ::ftruncate(out, oldSize) != 0};
        if (const int error = copyRange(from, out, 0, oldSize); error != 0)
            return {error, true};
    } else {
        if (const int error = copyRange(from, out, 0, size); error != 0)
            return {error, true};
        // Cut only once the new content is in place.
        if (size < oldSize && ::ftruncate(out, size) != 0)
            return {errno, true};
    }
    if (::fsync(out) != 0)
        return {errno, true};
    return {};
}

namespace {

constexpr char kRecordMagic[8] = {'Q', 'W', 'O', 'V', 'R', 'E', 'C', '1'};
constexpr qsizetype kDigestBytes = 32;
// Four numbers, the new content's digest and that of the old bytes after
// the new end in its block, before the blocks' digests.
constexpr qsizetype kRecordHead = 4 * 8 + 2 * kDigestBytes;
// After the record: its length and the magic.
constexpr qsizetype kRecordTail = 8 + 8;

int readAt(int fd, char *data, qsizetype size, off_t at)
{
    for (qsizetype done = 0; done < size;) {
        const ssize_t got = ::pread(fd, data + done, size_t(size - done), at + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO;
        done += got;
    }
    return 0;
}

qint64 blockCount(qint64 size)
{
    return (size + kBlockBytes - 1) / kBlockBytes;
}

} // namespace

QByteArray digestOf(const char *data, qsizetype size)
{
    return QCryptographicHash::hash(QByteArrayView(data, size), QCryptographicHash::Sha256);
}

int digestRange(int fd, off_t size, QByteArray *digest)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[65536];
    for (off_t at = 0; at < size;) {
        const qsizetype part = qsizetype(qMin<off_t>(off_t(sizeof buffer), size - at));
        if (const int error = readAt(fd, buffer, part, at); error != 0)
            return error;
        hash.addData(QByteArrayView(buffer, part));
        at += part;
    }
    *digest = hash.result();
    return 0;
}

int digestAfterEnd(int fd, off_t end, off_t size, QByteArray *digest)
{
    const off_t stop = qMin(roundUp(end, kBlockBytes), size);
    char block[kBlockBytes];
    const qsizetype part = qsizetype(qMax<off_t>(0, stop - end));
    if (const int error = readAt(fd, block, part, end); error != 0)
        return error;
    *digest = digestOf(block, part);
    return 0;
}

int digestBlocks(int fd, off_t size, QByteArray *digests)
{
    digests->clear();
    digests->reserve(qsizetype(blockCount(size) * kDigestBytes));
    char block[kBlockBytes];
    for (off_t at = 0; at < size; at += kBlockBytes) {
        const qsizetype part = qsizetype(qMin<off_t>(kBlockBytes, size - at));
        if (const int error = readAt(fd, block, part, at); error != 0)
            return error;
        digests->append(digestOf(block, part));
    }
    return 0;
}

int appendRecord(int fd, const SaveRecord &record)
{
    QByteArray bytes(kRecordHead, '\0');
    qToLittleEndian<quint64>(record.device, bytes.data());
    qToLittleEndian<quint64>(record.inode, bytes.data() + 8);
    qToLittleEndian<quint64>(quint64(record.oldSize), bytes.data() + 16);
    qToLittleEndian<quint64>(quint64(record.newSize), bytes.data() + 24);
    bytes.replace(32, kDigestBytes, record.newDigest);
    bytes.replace(32 + kDigestBytes, kDigestBytes, record.oldAfterNewEnd);
    bytes += record.oldBlocks;
    char tail[kRecordTail];
    qToLittleEndian<quint64>(quint64(bytes.size()), tail);
    std::copy(std::begin(kRecordMagic), std::end(kRecordMagic), tail + 8);
    bytes.append(tail, kRecordTail);
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t put = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), record.newSize + done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return put < 0 ? errno : EIO;
        done += put;
    }
    return 0;
}

bool readRecord(int fd, off_t size, qint64 maxBytes, SaveRecord *record)
{
    // The longest record: the digests of an old content of maxBytes.
    const quint64 longest = quint64(kRecordHead) + quint64(blockCount(maxBytes) * kDigestBytes);
    char tail[kRecordTail];
    if (size < kRecordHead + kRecordTail || quint64(size) > quint64(maxBytes) + longest + quint64(kRecordTail)
        || readAt(fd, tail, kRecordTail, size - kRecordTail) != 0
        || !std::equal(std::begin(kRecordMagic), std::end(kRecordMagic), tail + 8))
        return false;
    const quint64 length = qFromLittleEndian<quint64>(tail);
    if (length < quint64(kRecordHead) || length > longest || length > quint64(size - kRecordTail))
        return false;
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    if (readAt(fd, bytes.data(), bytes.size(), size - kRecordTail - off_t(length)) != 0)
        return false;
    record->device = qFromLittleEndian<quint64>(bytes.constData());
    record->inode = qFromLittleEndian<quint64>(bytes.constData() + 8);
    record->oldSize = qint64(qFromLittleEndian<quint64>(bytes.constData() + 16));
    record->newSize = qint64(qFromLittleEndian<quint64>(bytes.constData() + 24));
    record->newDigest = bytes.mid(32, kDigestBytes);
    record->oldAfterNewEnd = bytes.mid(32 + kDigestBytes, kDigestBytes);
    record->oldBlocks = bytes.mid(kRecordHead);
    // The new content fills the copy up to the record, and each old block
    // has its digest.
    return record->oldSize >= 0 && record->newSize >= 0 && record->oldSize <= maxBytes && record->newSize <= maxBytes
           && quint64(record->newSize) + length + quint64(kRecordTail) == quint64(size)
           && record->oldBlocks.size() == blockCount(record->oldSize) * kDigestBytes;
}

Standing standingOf(int fd, off_t size, int copy, const SaveRecord &record)
{
    const off_t oldSize = off_t(record.oldSize);
    const off_t newSize = off_t(record.newSize);
    // A save cut short never leaves the file shorter or longer than both.
    if (size < qMin(oldSize, newSize) || size > qMax(oldSize, newSize))
        return Standing::Other;
    bool allNew = size == newSize;
    bool allOld = size == oldSize;
    char held[kBlockBytes];
    char fresh[kBlockBytes];
    for (off_t at = 0; at < size; at += kBlockBytes) {
        const off_t end = qMin(at + kBlockBytes, size);
        const qsizetype part = qsizetype(end - at);
        if (readAt(fd, held, part, at) != 0)
            return Standing::Other;
        // The new bytes there, where the new content reaches.
        const bool newThere = end <= newSize && readAt(copy, fresh, part, at) == 0;
        const bool isNew = newThere && std::equal(held, held + part, fresh);
        // The old block whole, then (past the old end) the new content's.
        const off_t oldEnd = qMin(at + kBlockBytes, oldSize);
        bool isOld = false;
        if (at < oldSize && end >= oldEnd) {
            const QByteArray digest = digestOf(held, qsizetype(oldEnd - at));
            isOld = std::equal(digest.begin(), digest.end(),
                               record.oldBlocks.constData() + at / kBlockBytes * kDigestBytes);
        }
        const bool pastOldEnd = end > oldEnd;
        allOld = allOld && isOld && !pastOldEnd;
        if (isOld && pastOldEnd)
            isOld = newThere && std::equal(held + (oldEnd - at), held + part, fresh + (oldEnd - at));
        // The new content's last bytes, then the old ones after them in the
        // same block: a shorter content written before the cut.
        if (!isNew && !isOld && at < newSize && newSize < end && newSize < oldSize && end == oldEnd) {
            const QByteArray digest = digestOf(held + (newSize - at), qsizetype(end - newSize));
            isOld = readAt(copy, fresh, qsizetype(newSize - at), at) == 0
                    && std::equal(held, held + (newSize - at), fresh) && digest == record.oldAfterNewEnd;
        }
        allNew = allNew && isNew;
        if (!isNew && !isOld)
            return Standing::Other;
    }
    if (allNew)
        return Standing::WholeNew;
    return allOld ? Standing::WholeOld : Standing::Mix;
}

void removeStaleCopy(const QByteArray &target)
{
    const QByteArray copy = keptCopyPath(target);
    struct stat named {};
    if (::lstat(copy.constData(), &named) != 0 || !S_ISREG(named.st_mode))
        return;
    const int fd = ::open(copy.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat ours {};
    // A save that still holds it writes the file now.
    if (!filelock::heldExclusively(fd) && ::fstat(fd, &ours) == 0 && ours.st_dev == named.st_dev
        && ours.st_ino == named.st_ino)
        ::unlink(copy.constData());
    ::close(fd);
}

} // namespace filewrite::inplace
