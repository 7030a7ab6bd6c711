// One HTTP(S) POST of the upload at a time through the libcurl worker: the
// body is read in large pieces straight from its device, and one connection
// serves every post of the object. Progress and the end of each post are
// signals delivered in the owner's thread.
#pragma once

#include "qtorcurl.h"

#include <QByteArrayList>
#include <QIODevice>
#include <QObject>
#include <QUrl>

#include <memory>

struct QTorHttpReply {
    int status = 0; // 0: no HTTP answer, see error
    QByteArray reason;
    QByteArray body;
    QString error;
    bool timedOut = false;
    qint64 sent = 0;  // bytes of the body that went out
    qint64 total = 0; // the body's size
    // The body went out whole and no answer came (the limit, the network or
    // a cancel ended the wait): the server may hold it.
    bool unanswered = false;
    // The connection broke off (reset or closed by the server).
    bool broken = false;
    // The server's certificate chain (PEM, its own first) when it failed
    // verification and was read on a connection that sent nothing.
    QByteArrayList peerCertificates;
};

class HttpPost : public QObject {
    Q_OBJECT
public:
    explicit HttpPost(QObject *parent = nullptr);

    // Inactivity limit: a post moving no byte for this long is stopped.
    void setTimeout(int ms) { m_timeoutMs = ms; }
    int timeout() const { return m_timeoutMs; }
    // From now on the server must hold this key ("sha256//" and the base64
    // SHA-256 of its public key); its certificate chain is not verified.
    void setPinnedKey(const QByteArray &pin) { m_pin = pin; }

    enum Flag {
        // The body may reach the server twice without harm (a question):
        // libcurl may send it again after a broken kept-alive connection.
        Repeatable = 1,
        // On a new connection, not on one kept from an earlier post.
        FreshConnection = 2,
    };
    // Sends the body (read on the worker until finished()) with the given
    // header lines. Redirects are not followed, so the headers (and the
    // credentials among them) reach this address only.
    void post(const QUrl &url, const QByteArrayList &headers, std::unique_ptr<QIODevice> body, int flags = 0);
    // The last post again from the start of its body (after setPinnedKey).
    void repost();
    void cancel() { m_worker.cancel(); }

signals:
    void progress(qint64 sent, qint64 total);
    void finished(const QTorHttpReply &reply);

private:
    void run(CURL *curl);

    QTorHttpReply m_reply; // written by the job, read once it has been joined
    char m_errorText[CURL_ERROR_SIZE] = {};
    int m_timeoutMs = 60000;
    QByteArray m_pin;
    QUrl m_url;
    QByteArrayList m_headers;
    std::unique_ptr<QIODevice> m_body;
    int m_flags = 0;
    // Last, so it goes first: its job uses everything above.
    CurlWorker m_worker;
};
