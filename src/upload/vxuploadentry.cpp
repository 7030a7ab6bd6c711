/*
 * Implements the upload entry and the free helpers that work on a list of entries. An entry works
 * out its size and its SHA-1 hex digest only when first needed, then keeps them, and a sidecar
 * file never gets a digest. sha1OfFile reads the file in blocks, reports progress after each block
 * and checks an optional stop flag before each read. The list helpers search from the end, so when
 * a path or request id appears more than once, the entry appended last wins. The status setters
 * return the index they changed, or -1 when nothing matched.
 */
#include "vxuploadentry.h"

#include "sidecarname.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

QString QVXUploadEntry::fileName() const
{
    // lastIndexOf gives -1 when there is no slash, so mid(0) returns the whole path; "a/b/c.tif"
    // gives "c.tif". Only '/' counts as a separator.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool QVXUploadEntry::isQix() const
{
    return isSidecarPath(path);
}

bool QVXUploadEntry::hasMetadata() const
{
    // A sidecar is its own metadata; any other file needs the sidecar named by sidecarPath to
    // exist on disk at the moment of the call.
    return isQix() || QFileInfo::exists(sidecarPath(path));
}

void QVXUploadEntry::computeSize()
{
    // Zero also means "not yet known", so an empty or missing file is asked for again on each
    // call; QFileInfo gives 0 for a missing file.
    if (size == 0)
        size = QFileInfo(path).size();
}

bool QVXUploadEntry::sameFile(QVXUploadEntry &other)
{
    // Both sizes are filled in first. Directories play no part: "x/a.tif" and "y/a.tif" of 10
    // bytes each count as the same file.
    computeSize();
    other.computeSize();
    return size == other.size && fileName() == other.fileName();
}

QByteArray QVXUploadEntry::hash(const HashProgress &progress, QString *error)
{
    // Only a non-empty digest is kept, so after a read failure the next call tries again. No stop
    // flag is passed, so this digest always runs to the end of the file.
    if (digest.isEmpty() && !isQix())
        digest = sha1OfFile(path, 8192, progress, nullptr, error);
    return digest;
}

QByteArray QVXUploadEntry::sha1OfFile(const QString &path, qint64 blockSize, const HashProgress &progress,
                                      const std::atomic_bool *stop, QString *error)
{
    // Every failure goes through here, so *error is set in one place and the empty array is what
    // tells the caller it failed.
    const auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return QByteArray();
    };
    QFile file(path);
    // Unbuffered: each read goes straight into the block buffer, without a second copy through
    // QFile's own buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(QCoreApplication::translate("QVXUploadEntry", "Cannot read %1: %2").arg(path, file.errorString()));
    // OpenSSL's SHA-1 uses the processor's SHA instructions where there are any: about
    // twice as fast as QCryptographicHash, with the same digest.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha1(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!sha1 || EVP_DigestInit_ex(sha1.get(), EVP_sha1(), nullptr) != 1)
        return fail(QCoreApplication::translate("QVXUploadEntry", "Cannot compute the SHA-1 digest of %1").arg(path));
    // The size is taken once, before reading. If the file grows while it is hashed, progress can
    // report done above total.
    const qint64 total = file.size();
    QByteArray block(blockSize, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        // The flag is checked once per block, so a stop takes effect within one block. A stop
        // returns empty without touching *error, which tells it apart from a failure.
        if (stop && stop->load(std::memory_order_relaxed))
            return {};
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            return fail(QCoreApplication::translate("QVXUploadEntry", "Cannot read %1: %2").arg(path, file.errorString()));
        // read gives 0 at end of file. An empty file leaves the loop at once and gets the SHA-1 of
        // zero bytes.
        if (got == 0)
            break;
        EVP_DigestUpdate(sha1.get(), block.constData(), size_t(got));
        done += got;
        if (progress)
            progress(done, total);
    }
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(sha1.get(), sum, &length);
    // SHA-1 gives a length of 20, so the result is 40 hex characters.
    return QByteArray(reinterpret_cast<const char *>(sum), int(length)).toHex();
}

QString QVXUploadEntry::statusText(int status)
{
    // As the upload window has always shown them, spelling included.
    static const char *const texts[] = {"None", "Equeued", "Computing hash", "In transfer", "Transfered",
                                        "In signaling", "Done", "Error signaling", "Canceled", "Failed",
                                        "Unknown"};
    // A code outside the 11 texts gives an empty string instead of reading past the table. The
    // texts follow the order of the Status enum.
    if (status < 0 || status >= int(std::size(texts)))
        return {};
    return QString::fromLatin1(texts[status]);
}

bool uploadListAddFile(QVXUploadList &list, const QString &path)
{
    const QFileInfo info(path);
    // Directories, missing files and unreadable files are turned away. Nothing checks for
    // duplicates, so the same path can be added twice.
    if (!info.isFile() || !info.isReadable())
        return false;
    list.append(QVXUploadEntry(path, int(QVXUploadEntry::Enqueued)));
    return true;
}

template <typename Match>
static qsizetype lastIndex(const QVXUploadList &list, Match match)
{
    // The search runs backward, so the entry appended last is the one found.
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
    // A miss (-1) changes nothing and is passed back to the caller unchanged.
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
    // isFinal means status >= Transfered, so every status from Transfered to Unknown counts as
    // finished. An empty list counts as all finished.
    return std::all_of(list.begin(), list.end(), [](const QVXUploadEntry &e) { return e.isFinal(); });
}
