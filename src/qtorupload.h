// The upload pipeline: sends the selected images, their sidecars and their
// attached files to the image-database server and then signals the
// database. The road is chosen by the scheme of the server address: HTTP(S)
// here, FTP in its own file.
#pragma once

#include "networkconfig.h"
#include "qtorftp.h"
#include "vxuploaddialog.h"
#include "vxuploadentry.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class QIODevice;
class QTorHttp;
class QTorHttpPost;
struct QTorHttpReply;
class QTreeView;
class QWidget;

class QTorUpload : public QObject {
    Q_OBJECT
public:
    QTorUpload(QWidget *parent, QTreeView *view);
    ~QTorUpload() override;

    // Replaces the settings loaded at construction (and the signaller's).
    void setConfig(const NetworkConfig &config);
    // The FTP road always uses port 21 and the system's certificates; a test
    // server elsewhere, with its own certificate, is reached through this.
    void setFtpEndpoint(int port, const QString &caFile);
    // The inactivity limit of every HTTP request.
    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }
    void upload(const QVXUploadList &list);

    const QVXUploadList &uploadList() const { return m_list; }
    QVXUploadDialog *dialog() const { return m_dialog; }

    // The body of the "Check" request for the digests already computed.
    static QByteArray checkBody(const QVXUploadList &list);
    // The digests a check reply names: its text after the first 7
    // characters, split at ",", empty items kept.
    static QStringList checkReplyItems(const QByteArray &body);

public slots:
    void onCancelUpload();

private:
    void doUpload_http();
    void doUpload_ftp();
    void ftpListed(const QList<QTorFtpListEntry> &entries);
    void updateUploadList_ftp();
    void putEnqueued();
    void ftpFinished();
    void showFtpError(const QString &message);
    void cancelFtp();
    bool askAgain(const QStringList &paths);
    QStringList pathsOnServer();
    bool computeDigests();
    void postHashCheck();
    void postEnqueued();
    void postNext();
    void post(const QByteArray &contentType, std::unique_ptr<QIODevice> body, int requestId);
    void postFinished(const QTorHttpReply &reply);
    bool acceptCertificate(const QByteArrayList &chain);
    void checkFinished(const QTorHttpReply &reply);
    void fileFinished(const QTorHttpReply &reply, int requestId);
    // False when the reply failed: the run is then cancelled and the
    // reason shown.
    bool acceptReply(const QTorHttpReply &reply);
    void parseCheck(const QByteArray &body);
    void updateUploadList_http();
    void signalWhenFinished(bool withUploadFolder);
    void httpOnDone(int code, const QString &text);
    void onDataProgress(qint64 done, qint64 total, int intervalMs);
    void cancelHttp();
    void cancelUnfinished();
    void showDialog(const QString &status);
    void refresh();
    void setStatus(const QString &text);
    void setError(const QString &text);

    QVXUploadList m_list;
    QVXUploadList m_serverList;
    bool m_signalled = false;
    bool m_loggedIn = false;
    bool m_checkParsed = false;
    bool m_cancelled = false;
    bool m_ftpRoad = false;
    NetworkConfig m_config;
    QWidget *m_parent;
    QPointer<QVXUploadDialog> m_dialog;
    std::unique_ptr<QTorHttp> m_signaller;
    QTreeView *m_view;
    QElapsedTimer m_progressClock;
    QUrl m_transferUrl;
    std::unique_ptr<QTorHttpPost> m_post;
    int m_postId = 0; // the request under way: 0 the check, else a file's
    QList<qsizetype> m_queue;        // entries still to post, in list order
    int m_nextRequestId = 1;
    int m_requestTimeoutMs = 60000;
    std::unique_ptr<QTorFtp> m_ftp;
    int m_ftpPort = 21;
    QString m_ftpCaFile;
    QList<qsizetype> m_putIndexes; // the entry of each file handed to the FTP put
};
