/*
 * Holds the upload entries and the list helpers around them. An entry names a file by its path and
 * fills in its size and SHA-1 digest on demand, keeping both once known. The free functions add
 * readable files, find entries by path or request id starting from the end of the list, set their
 * status and check whether every entry is final.
 */
#include "vxuploadentry.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

QString QVXUploadEntry::fileName() const
{
    // With no slash, lastIndexOf gives -1 and the whole path is returned.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool QVXUploadEntry::isQix() const
{
    // Only the suffix is checked, so "scan.qix" and "scanqix" both count.
    return path.endsWith(QLatin1String("qix"));
}

bool QVXUploadEntry::hasMetadata() const
{
    return isQix() || QFileInfo::exists(path + QLatin1String(".qix"));
}

void QVXUploadEntry::computeSize()
{
    // Zero means not yet read, so an empty or missing file is asked again on every call.
    if (size == 0)
        size = QFileInfo(path).size();
}

bool QVXUploadEntry::sameFile(QVXUploadEntry &other)
{
    computeSize();
    other.computeSize();
    // Entries match by size and bare file name only; directories and contents are not compared.
    return size == other.size && fileName() == other.fileName();
}

QByteArray QVXUploadEntry::hash(const HashProgress &progress, QString *error)
{
    // A stored digest is returned without reading; qix files are never hashed and return whatever
    // digest is stored, empty if none.
    if (!digest.isEmpty() || isQix())
        return digest;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QCoreApplication::translate("QVXUploadEntry", "Cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    // The total is taken once, before reading; progress reports the read position against it.
    const qint64 total = file.size();
    QByteArray block(8192, Qt::Uninitialized);
    while (!file.atEnd()) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0) {
            if (error)
                *error = QCoreApplication::translate("QVXUploadEntry", "Cannot read %1: %2").arg(path, file.errorString());
            return {};
        }
        sha1.addData(QByteArrayView(block.constData(), got));
        if (progress)
            progress(file.pos(), total);
        // Lets the calling thread's event loop handle pending events between blocks of a large
        // file.
        QCoreApplication::processEvents();
    }
    // The 20-byte SHA-1 as 40 hex characters; stored, so the next call returns it at once.
    digest = sha1.result().toHex();
    return digest;
}

QString QVXUploadEntry::statusText(int status)
{
    static const char *const texts[] = {"None", "Equeued", "Computing hash", "In transfer", "Transfered",
                                        "In signaling", "Done", "Error signaling", "Canceled"};
    // A status outside the table gives an empty string instead of reading past the array.
    if (status < 0 || status >= int(std::size(texts)))
        return {};
    return QString::fromLatin1(texts[status]);
}

bool uploadListAddFile(QVXUploadList &list, const QString &path)
{
    const QFileInfo info(path);
    // Directories, missing and unreadable files are refused and the list is left unchanged.
    if (!info.isFile() || !info.isReadable())
        return false;
    list.append(QVXUploadEntry(path, int(QVXUploadEntry::Equeued)));
    return true;
}

template <typename Match>
static qsizetype lastIndex(const QVXUploadList &list, Match match)
{
    // Searching from the end means that, with duplicates, the most recently appended match wins;
    // -1 when none matches.
    for (qsizetype i = list.size() - 1; i >= 0; --i)
        if (match(list.at(i)))
            return i;
    return -1;
}

qsizetype uploadListIndexOfPath(const QVXUploadList &list, const QString &path)
{
    return lastIndex(list, [&](const QVXUploadEntry &e) { return e.path == path; });
}

qsizetype uploadListIndexOfId(const QVXUploadList &list, int requestId)
{
    return lastIndex(list, [&](const QVXUploadEntry &e) { return e.requestId == requestId; });
}

QString uploadListPathOfId(const QVXUploadList &list, int requestId)
{
    const qsizetype i = uploadListIndexOfId(list, requestId);
    return i < 0 ? QString() : list.at(i).path;
}

static qsizetype setStatusAt(QVXUploadList &list, qsizetype i, int status)
{
    // A negative index, meaning not found, changes nothing and is passed back, so callers can test
    // for -1.
    if (i >= 0)
        list[i].status = status;
    return i;
}

qsizetype uploadListSetStatusByPath(QVXUploadList &list, const QString &path, int status)
{
    return setStatusAt(list, uploadListIndexOfPath(list, path), status);
}

qsizetype uploadListSetStatusById(QVXUploadList &list, int requestId, int status)
{
    return setStatusAt(list, uploadListIndexOfId(list, requestId), status);
}

bool uploadListAllFinished(const QVXUploadList &list)
{
    // An empty list counts as all finished, since all_of over no elements is true.
    return std::all_of(list.begin(), list.end(), [](const QVXUploadEntry &e) { return e.isFinal(); });
}
