// The HTTP(S) road of the upload: the SHA-1 digests of the images, one
// "Check" request that names them (the server answers which it holds), then
// one streamed multipart POST per file, all over one connection to the
// transfer address.
#pragma once

#include "networkconfig.h"
#include "qtorcurl.h"
#include "uploadroad.h"

#include <QSet>
#include <QUrl>

#include <memory>

class HttpPost;
class DigestPool;
struct QTorHttpReply;

class HttpRoad : public UploadRoad {
    Q_OBJECT
public:
    HttpRoad(const NetworkConfig &config, qtorcurl::CertificateTrust trust, int timeoutMs);
    ~HttpRoad() override;

    void start(const QVXUploadList &list) override;
    void send(const QList<QTorUploadFile> &files) override;
    void cancel() override;
    void stop() override;
    bool namesUploadFolder() const override { return false; }

    // The body of the "Check" request for the digests already computed.
    static QByteArray checkBody(const QVXUploadList &list);
    // The digests a check reply names: its text after the first 7
    // characters, split at ",", empty items kept.
    static QStringList checkReplyItems(const QByteArray &body);

private:
    void startDigest(qsizetype k);
    void digestsDone();
    void postCheck();
    void postNext();
    void post(const QByteArray &contentType, std::unique_ptr<QIODevice> body, qsizetype index, int flags = 0);
    void postFinished(const QTorHttpReply &reply);
    // A file went out whole and no answer came: it is never sent again. The
    // server's Check is asked whether it holds the file where its answer can
    // tell (checkConfirms); else, or when it does not say so, the file's
    // result is unknown and the run stops.
    void sentWholeWithoutAnswer(const QTorHttpReply &reply);
    bool checkConfirms(qsizetype index) const;
    void askFinished(const QTorHttpReply &reply);
    void resultUnknown(qsizetype index);
    // The reply to the post under way when the user's Cancel came.
    void stoppedAfter(const QTorHttpReply &reply);
    // Queues a file cut off before it went out whole once more, on a new
    // connection; false when it went again already.
    bool sendAgain(qsizetype index);
    bool acceptReply(const QTorHttpReply &reply);
    void checkFinished(const QTorHttpReply &reply);

    NetworkConfig m_config;
    qtorcurl::CertificateTrust m_trust;
    int m_timeoutMs;
    QUrl m_transferUrl;
    QVXUploadList m_list;
    QList<qsizetype> m_digestIndexes; // entries whose digests the pool computes, in list order
    qsizetype m_nextDigest = 0;
    std::unique_ptr<DigestPool> m_pool;
    std::unique_ptr<HttpPost> m_post;
    qsizetype m_posting = -1; // the entry the post under way carries; -1 the check
    qsizetype m_asking = -1;  // the entry the check under way asks about; -1 none
    QList<qsizetype> m_sentAgain; // entries sent again after a post cut off mid-body
    QSet<QString> m_heldBefore;   // the digests the first Check named
    QString m_unanswered;         // what happened to the post left unanswered
    bool m_freshConnection = false; // for the next post
    QList<QTorUploadFile> m_queue;
    bool m_loggedIn = false;
    bool m_checkParsed = false;
    bool m_cancelled = false;
    bool m_stopping = false; // the user's Cancel: the post under way still reports
    bool m_inFlight = false; // a post is under way
};
