// One file of an upload (where it lies, its size and SHA-1 digest, the image
// it belongs to, the request carrying it and how far it has come) and the
// helpers over a list of them. Entries are plain values: the bodies being
// sent belong to the road sending them, so copying an entry shares nothing.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

class QVXUploadEntry {
public:
    // Failed: the file whose transfer (or digest) the error stopped.
    // Unknown: sent whole, but whether the server took it could not be learnt.
    enum Status { None, Enqueued, ComputingHash, InTransfer, Transfered, InSignaling, Done, ErrorSignaling, Canceled,
                  Failed, Unknown };
    // Called after every block of the digest with (bytes done, file size).
    using HashProgress = std::function<void(qint64, qint64)>;

    QVXUploadEntry() = default;
    QVXUploadEntry(const QString &path, int status) : path(path), status(status) {}
    QVXUploadEntry(const QString &path, qint64 size) : path(path), size(size) {}

    int requestId = -1;
    QString path;
    qint64 size = 0;
    int status = None;
    QByteArray digest;
    bool needsHash = false;
    int group = -1;

    QString fileName() const;
    // A sidecar, by the sidecar name rule (sidecarname.h).
    bool isQix() const;
    bool hasMetadata() const;
    bool isEnqueued() const { return status == Enqueued; }
    bool isCanceled() const { return status == Canceled; }
    // Stopped by an error.
    bool isFailed() const { return status == Failed || status == Unknown; }
    bool isFinal() const { return status >= Transfered; }
    void computeSize();
    bool sameFile(QVXUploadEntry &other);
    // The digest, computed first when still empty. Empty for a ".qix" file
    // and for a file that cannot be read; the latter also sets *error.
    QByteArray hash(const HashProgress &progress = {}, QString *error = nullptr);
    // The SHA-1 digest of a file in hex, read in blocks of the given size;
    // empty when the file cannot be read (*error says why) or *stop was set.
    static QByteArray sha1OfFile(const QString &path, qint64 blockSize, const HashProgress &progress,
                                 const std::atomic_bool *stop, QString *error);
    QString statusText() const { return statusText(status); }
    static QString statusText(int status);
};

using QVXUploadList = QList<QVXUploadEntry>;

bool uploadListAddFile(QVXUploadList &list, const QString &path);
qsizetype uploadListIndexOfPath(const QVXUploadList &list, const QString &path);
qsizetype uploadListIndexOfId(const QVXUploadList &list, int requestId);
QString uploadListPathOfId(const QVXUploadList &list, int requestId);
qsizetype uploadListSetStatusByPath(QVXUploadList &list, const QString &path, int status);
qsizetype uploadListSetStatusById(QVXUploadList &list, int requestId, int status);
bool uploadListAllFinished(const QVXUploadList &list);
