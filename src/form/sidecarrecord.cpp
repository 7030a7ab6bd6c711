/*
 * Fills a sidecar record's folder and image identities from the file system, then uses them to
 * tell whether another path names the recorded sidecar and whether its folder has changed since it
 * was recorded. lookedAt makes the path absolute first, so folderOf, imageOf and every later
 * comparison work from that one form. An identity whose lookup fails stays unknown.
 */
#include "sidecarrecord.h"

#include "savetarget.h"
#include "sidecarname.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace {

SidecarRecord::Folder folderOf(const QString &path)
{
    SidecarRecord::Folder folder;
    struct stat st {};
    // Any result other than 0 leaves the folder unknown, with zero device and inode.
    if (filewrite::lookUp(QFileInfo(path).absolutePath(), &st) == 0) {
        folder.known = true;
        folder.device = st.st_dev;
        folder.inode = st.st_ino;
    }
    return folder;
}

// The image whose sidecar path is.
SidecarRecord::Image imageOf(const QString &sidecarPath)
{
    SidecarRecord::Image image;
    struct stat st {};
    // The sidecar path less its four-character suffix; it is used only once isSidecarPath has
    // confirmed that suffix.
    const QString path = sidecarPath.left(sidecarPath.size() - 4);
    if (isSidecarPath(sidecarPath) && filewrite::lookUp(path, &st) == 0 && S_ISREG(st.st_mode)) {
        image.known = true;
        image.size = st.st_size;
        // Nanoseconds as one number, e.g. 12 s and 5 ns give 12000000005, so size and time compare
        // as a pair.
        image.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return image;
}

} // namespace

SidecarRecord SidecarRecord::lookedAt(const QString &sidecarPath)
{
    SidecarRecord record;
    record.path = QFileInfo(sidecarPath).absoluteFilePath();
    record.folder = folderOf(record.path);
    record.image = imageOf(record.path);
    return record;
}

QByteArray SidecarRecord::digestOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

bool SidecarRecord::describes(const QString &sidecarPath) const
{
    if (path.isEmpty() || sidecarPath.isEmpty())
        return false;
    const QFileInfo other(sidecarPath);
    if (other.absoluteFilePath() == path)
        return true;
    // Through a link to the folder, or a path spelt otherwise.
    return folder.known && other.fileName() == QFileInfo(path).fileName() && folderOf(other.absoluteFilePath()) == folder;
}

QString SidecarRecord::placeChangedReason() const
{
    if (!folder.known)
        return QString();
    const QString where = QFileInfo(path).absolutePath();
    const Folder now = folderOf(path);
    // Unchanged when the folder is the same object, or when an image of the recorded size and
    // modification time still stands beside the sidecar.
    if (now == folder || (image.known && imageOf(path) == image))
        return QString();
    return QCoreApplication::translate("SidecarRecord",
                                       "its folder %1 is not the one the image was opened from (a share that was "
                                       "unmounted leaves an empty folder in its place); nothing was written. Open "
                                       "the image again once its folder is back")
        .arg(where);
}
