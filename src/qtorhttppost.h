// The upload's HTTP(S) posts through libcurl on a worker thread: the body is
// read in large pieces straight from its device, and one connection serves
// every post of a run. Progress and the end of each post are signals
// delivered in the owner's thread.
#pragma once

#include <QByteArrayList>
#include <QIODevice>
#include <QObject>
#include <QUrl>

#include <atomic>
#include <memory>

struct QTorHttpReply {
    int status = 0; // 0: no HTTP answer, see error
    QByteArray reason;
    QByteArray body;
    QString error;
    bool timedOut = false;
    // The server's certificate chain (PEM, its own first) when it failed
    // verification and was read on a connection that sent nothing.
    QByteArrayList peerCertificates;
};

class QTorHttpPost : public QObject {
    Q_OBJECT
public:
    explicit QTorHttpPost(QObject *parent = nullptr);
    // Cancels the post under way and waits for its thread.
    ~QTorHttpPost() override;

    // Inactivity limit: a post moving no byte for this long is stopped.
    void setTimeout(int ms) { m_timeoutMs = ms; }
    // From now on the server must hold this key ("sha256//" and the base64
    // SHA-256 of its public key); its certificate chain is not verified.
    void setPinnedKey(const QByteArray &pin) { m_pin = pin; }

    // Sends the body (read on the worker until finished()) with the given
    // header lines. Redirects are not followed, so the headers (and the
    // credentials among them) reach this address only.
    void post(const QUrl &url, const QByteArrayList &headers, std::unique_ptr<QIODevice> body);
    // The last post again from the start of its body (after setPinnedKey).
    void repost();
    void cancel() { m_cancelled = true; }

    // The pin of a PEM certificate's public key; empty for no certificate.
    static QByteArray publicKeyPin(const QByteArray &pemCertificate);

signals:
    void progress(qint64 sent, qint64 total);
    void finished(const QTorHttpReply &reply);

private:
    struct Session;
    void run();

    std::unique_ptr<Session> m_session;
    std::atomic_bool m_cancelled{false};
    int m_timeoutMs = 60000;
    int m_runs = 0;
    QByteArray m_pin;
    QUrl m_url;
    QByteArrayList m_headers;
    std::unique_ptr<QIODevice> m_body;
};
