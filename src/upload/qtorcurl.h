// The one way the upload talks through libcurl: a worker that runs a job on
// its own thread with a handle it keeps between jobs (and with it the
// connection), and the pieces every job of both roads and of the database
// signal shares: the inactivity limit, the cap on what a server may send
// back, the cancel check, the certificate probe and pin, and the failures in
// the user's terms.
//
// Thread rules: a job touches only what it was given and its Transfer; the
// owner's thread joins the worker before it runs the job's completion, so
// everything the job wrote is visible to it (and to ThreadSanitizer).
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

class QIODevice;

class CurlWorker : public QObject {
    Q_OBJECT
public:
    explicit CurlWorker(QObject *parent = nullptr);
    // Cancels the job under way and waits for its thread.
    ~CurlWorker() override;

    // Runs job with the worker's handle on a new thread (after the previous
    // job's thread has ended) and clears the cancel flag first. Once the job
    // has returned and its thread is joined, done runs in the owner's thread;
    // a later start() drops the completion of an earlier job.
    void start(std::function<void(CURL *)> job, std::function<void()> done);
    // The job's transfers stop at their next callback.
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }
    const std::atomic_bool *cancelFlag() const { return &m_cancelled; }
    bool isRunning() const { return m_running; }

private:
    CURL *m_curl = nullptr;
    std::thread m_thread;
    std::atomic_bool m_cancelled{false};
    int m_runs = 0;
    bool m_running = false;
};

namespace qtorcurl {

using Clock = std::chrono::steady_clock;

// What a server may send back: status lines, listings, short texts.
inline constexpr qsizetype maxReplySize = 16 * 1024 * 1024;

// The state one transfer's callbacks share; lives on the job's stack.
struct Transfer {
    const std::atomic_bool *cancelled = nullptr;
    int timeoutMs = 60000;           // inactivity limit; 0 for none
    QIODevice *source = nullptr;     // the body sent, when there is one
    // A body handed over whole may have been taken by a server that then
    // broke the connection before answering: libcurl sends it again only
    // when that is harmless (a question to the server).
    bool resendWhole = false;
    bool resendRefused = false; // libcurl wanted to, and was refused
    QByteArray received;             // the reply, up to maxReplySize
    // Called at most every 100 ms with (sent, to send, received, to receive).
    std::function<void(qint64, qint64, qint64, qint64)> progress;
    // Called once, on the job's thread, when a callback first finds the
    // transfer cancelled: the connection is still open then.
    std::function<void()> onCancel;

    curl_off_t lastSent = -1;
    curl_off_t lastReceived = -1;
    Clock::time_point lastActivity = Clock::now();
    Clock::time_point lastReport;
    bool timedOut = false;
    bool tooLarge = false;
};

// URL, no proxy (as the rest of the program), no signals, the error buffer,
// the connect limit, the progress, cancel and inactivity check, the reply
// into t.received and, with a source, the body from it.
void setCommon(CURL *curl, const QByteArray &url, Transfer &t, char *errorText);
// The failure in the user's terms; protocol names the protocol ("HTTP").
QString errorText(int code, const char *errorBuffer, const Transfer &t, const QString &protocol);

// The certificates a server presents (PEM, its own first), read on a
// connection that verifies nothing and sends nothing of the user's: HTTPS
// stops after the handshake, FTPS after the greeting, AUTH TLS and the
// handshake, without any login.
QByteArrayList peerCertificates(const QByteArray &url, int timeoutMs, bool explicitTls);
// "sha256//" and the base64 SHA-256 of a PEM certificate's public key, as
// libcurl's pinning takes it; empty for no certificate.
QByteArray publicKeyPin(const QByteArray &pemCertificate);
// Why the chain fails verification for the host (at least one reason).
QList<QSslError> certificateErrors(const QByteArrayList &chain, const QString &host);
// From now on the server must hold the key of the pin; its chain is not verified.
void usePinnedKey(CURL *curl, const QByteArray &pin);

// Whether FTPS keeps to TLS 1.2 with the libcurl the program runs with.
// Before 8.9.0, libcurl closes an FTPS upload's data connection without
// reading what a TLS 1.3 server sent on it after the handshake (session
// tickets); the client's kernel then answers with a reset, which drops the
// end of the file a server reading slowly had not read yet, and the server
// may still report the transfer complete. Under TLS 1.2 nothing comes after
// the handshake.
bool ftpsKeepsToTls12();

// Asked, in the owner's thread, about a certificate that the server (scheme,
// host and port) presented and that failed verification: returns the pin
// to go on with, or nothing.
using CertificateTrust = std::function<QByteArray(const QUrl &server, const QByteArrayList &chain)>;

} // namespace qtorcurl
