/*
 * Wraps libcurl for the upload's transfers. CurlWorker runs one job at a time on its own thread
 * with one kept easy handle, and hands the end of each job back to the thread it lives in.
 * setCommon points the read, seek, write and progress callbacks at one Transfer, so that Transfer
 * must outlive curl_easy_perform and its cancel flag must be set first. errorText then turns the
 * result code and the Transfer's flags into words for the user. The certificate helpers read a
 * server's chain without logging in, check it and turn an accepted certificate into a key pin for
 * later transfers.
 */
#include "qtorcurl.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QIODevice>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslSocket>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <utility>

CurlWorker::CurlWorker(QObject *parent) : QObject(parent)
{
    // curl_global_init must come before any other libcurl call; the once_flag runs it a single
    // time however many workers are made.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlWorker::~CurlWorker()
{
    // Cancel first so a running job ends soon, then join, so the thread never uses the handle
    // after it is cleaned up.
    cancel();
    if (m_thread.joinable())
        m_thread.join();
    if (m_curl)
        curl_easy_cleanup(m_curl);
}

void CurlWorker::start(std::function<void(CURL *)> job, std::function<void()> done)
{
    // A joinable std::thread would call std::terminate if assigned to, and the handle may only
    // serve one job at a time.
    if (m_thread.joinable())
        m_thread.join();
    // The handle is made once and kept, so libcurl can reuse its open connection for the next job.
    if (!m_curl)
        m_curl = curl_easy_init();
    m_cancelled = false;
    m_running = true;
    // Tags this job: if start() runs again before an earlier job's queued end is delivered, m_runs
    // has moved on (say 2 against 1) and that end is dropped.
    const int run = ++m_runs;
    m_thread = std::thread([this, run, job = std::move(job), done = std::move(done)] {
        job(m_curl);
        // Queued, so done() runs in this object's thread, after job() has returned.
        QMetaObject::invokeMethod(
            this,
            [this, run, done] {
                if (run != m_runs)
                    return; // a later job has taken over
                m_thread.join();
                m_running = false;
                done();
            },
            Qt::QueuedConnection);
    });
}

namespace qtorcurl {

namespace {

bool isCancelled(Transfer *t)
{
    // t->cancelled is dereferenced unchecked: every Transfer must point it at a flag before the
    // transfer starts.
    if (!t->cancelled->load())
        return false;
    // exchange empties onCancel before calling it, so later checks of the same cancel do not call
    // it again.
    if (t->onCancel)
        std::exchange(t->onCancel, {})();
    return true;
}

size_t onSend(char *buffer, size_t size, size_t count, void *data)
{
    auto *t = static_cast<Transfer *>(data);
    if (isCancelled(t))
        return CURL_READFUNC_ABORT;
    const qint64 n = t->source->read(buffer, qint64(size * count));
    // A read error aborts; returning 0 would tell libcurl the body had ended.
    return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
}

// libcurl rewinds the body to send it again on a fresh connection, when a
// kept-alive one was closed by the server just as it was reused. A body
// that went out whole may be stored there already: that is for the caller
// to find out, not to be sent twice blindly.
int onSeek(void *data, curl_off_t offset, int origin)
{
    auto *t = static_cast<Transfer *>(data);
    // A sequential device cannot go back to the start of the body.
    if (t->source->isSequential())
        return CURL_SEEKFUNC_CANTSEEK;
    // Example: a 1000-byte body at position 1000 is refused and resendRefused is set, which
    // HttpPost reads as "unanswered"; at position 400 the rewind goes ahead.
    if (!t->resendWhole && t->source->pos() >= t->source->size()) {
        t->resendRefused = true;
        return CURL_SEEKFUNC_FAIL;
    }
    // Maps the stdio origin onto the device: SEEK_CUR from pos(), SEEK_END from size(), else from
    // 0.
    const qint64 base = origin == SEEK_CUR ? t->source->pos() : origin == SEEK_END ? t->source->size() : 0;
    return t->source->seek(base + qint64(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

size_t onReceive(char *ptr, size_t size, size_t count, void *data)
{
    auto *t = static_cast<Transfer *>(data);
    // Returning fewer bytes than given makes libcurl stop with a write error; tooLarge lets
    // errorText say why.
    if (t->received.size() + qsizetype(size * count) > maxReplySize) {
        t->tooLarge = true;
        return 0;
    }
    t->received.append(ptr, qsizetype(size * count));
    return size * count;
}

int onProgress(void *data, curl_off_t toReceive, curl_off_t received, curl_off_t toSend, curl_off_t sent)
{
    auto *t = static_cast<Transfer *>(data);
    const Clock::time_point now = Clock::now();
    // A byte moving either way resets the clock, so the limit measures silence, not total time:
    // with timeoutMs 60000, 60 s without a change aborts; 0 turns the limit off.
    if (sent != t->lastSent || received != t->lastReceived) {
        t->lastSent = sent;
        t->lastReceived = received;
        t->lastActivity = now;
    } else if (t->timeoutMs > 0 && now - t->lastActivity > std::chrono::milliseconds(t->timeoutMs)) {
        t->timedOut = true;
        return 1;
    }
    // At most one report per 100 ms, so the last bytes may go unreported.
    if (t->progress && now - t->lastReport > std::chrono::milliseconds(100)) {
        t->lastReport = now;
        t->progress(sent, toSend, received, toReceive);
    }
    // A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK.
    return isCancelled(t) ? 1 : 0;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("QTorCurl", text);
}

} // namespace

void setCommon(CURL *curl, const QByteArray &url, Transfer &t, char *errorText)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // An empty proxy string turns off any proxy, including one named in the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its timeouts, which a transfer on a worker thread
    // needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // The connect limit falls back to 60 s when the transfer has no inactivity limit.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(t.timeoutMs > 0 ? t.timeoutMs : 60000));
    // libcurl calls the progress callback only with NOPROGRESS off; it carries the timeout and the
    // cancel checks.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onReceive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Only a transfer with a body gets read and seek callbacks.
    if (t.source) {
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &onSend);
        curl_easy_setopt(curl, CURLOPT_READDATA, &t);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &onSeek);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &t);
    }
    // Cleared so errorText can tell whether libcurl wrote a message during this transfer.
    errorText[0] = 0;
}

QString errorText(int code, const char *errorBuffer, const Transfer &t, const QString &protocol)
{
    const QString said = errorBuffer && errorBuffer[0] ? QString::fromUtf8(errorBuffer)
                                                       : QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
    // Checked before the code: these aborts come from the callbacks and would otherwise show as a
    // write error or a callback abort.
    if (t.tooLarge)
        return tr("The server's answer was larger than 16 MiB, far more than it has to say; the transfer was "
                  "stopped.");
    if (t.timedOut)
        return tr("The server did not answer for %1 seconds.").arg(t.timeoutMs / 1000.0);
    // These codes mean the other side did not speak the expected protocol at all.
    if (code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_FTP_WEIRD_PASV_REPLY || code == CURLE_FTP_WEIRD_227_FORMAT
        || (code == CURLE_UNSUPPORTED_PROTOCOL && said.contains(QLatin1String("HTTP/0.9"))))
        return tr("The server's answer is not %1: the address may name another kind of server, or the server "
                  "failed (%2).")
            .arg(protocol, said);
    // What libcurl says names its own steps ("Recv failure", "necessary data
    // rewind wasn't possible"); the user needs what happened and what it
    // means for the files. Its words go to the log.
    qWarning("upload: %s (libcurl %d)", qPrintable(said), code);
    switch (code) {
    case CURLE_GOT_NOTHING:
        return tr("The server closed the connection without an answer.");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_UPLOAD_FAILED:
    case CURLE_SEND_FAIL_REWIND:
        return tr("The connection to the server broke off before the transfer was complete.");
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return tr("The server no longer presents the certificate accepted earlier, so nothing more was sent to it. "
                  "Its certificate may have been replaced, or someone may be intercepting the connection.");
    case CURLE_PEER_FAILED_VERIFICATION:
        return tr("The server's certificate could not be verified; nothing was sent.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
        return tr("No encrypted connection could be made with the server.");
    case CURLE_COULDNT_RESOLVE_HOST:
        return tr("The server was not found; check its address in the server settings.");
    case CURLE_COULDNT_CONNECT:
        return tr("The server refused the connection, or nothing answers at its address and port.");
    case CURLE_OPERATION_TIMEDOUT:
        return tr("The server could not be reached in time.");
    case CURLE_LOGIN_DENIED:
        return tr("The server refused the user name or password.");
    case CURLE_REMOTE_ACCESS_DENIED:
        return tr("The server refused access to the folder.");
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return tr("The folder or file is not on the server.");
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_READ_ERROR:
        // Stopped by Cancel, or by a file that failed to read.
        return t.cancelled && t.cancelled->load() ? tr("The transfer was canceled.")
                                                   : tr("A file could not be read while it was sent.");
    default:
        return tr("The %1 transfer failed (network library error %2).").arg(protocol).arg(code);
    }
}

namespace {

QByteArrayList certificateChain(CURL *curl)
{
    QByteArrayList chain;
    curl_certinfo *info = nullptr;
    // The chain is only there when CURLOPT_CERTINFO was set before the transfer.
    if (curl_easy_getinfo(curl, CURLINFO_CERTINFO, &info) != CURLE_OK || !info)
        return chain;
    for (int i = 0; i < info->num_of_certs; ++i)
        for (curl_slist *field = info->certinfo[i]; field; field = field->next)
            if (qstrncmp(field->data, "Cert:", 5) == 0)
                chain << QByteArray(field->data + 5);
    return chain;
}

// The greeting and AUTH TLS by hand: libcurl's FTP connect always logs in,
// and nothing of the user's, not even an anonymous login, goes to a server
// whose certificate the user has not accepted yet.
QByteArrayList ftpsCertificates(const QString &host, int port, int timeoutMs)
{
    QSslSocket socket;
    // No verification: the chain is wanted precisely when it fails to verify.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(host, quint16(port));
    if (!socket.waitForConnected(timeoutMs))
        return {};
    // The code of a reply, after its continuation lines ("220-...").
    const auto replyCode = [&]() -> QByteArray {
        // Bounded at 100 lines of at most 4096 bytes, so a server cannot keep the wait going. A
        // line like "220-" continues; the first with a space as its fourth character ends the
        // reply.
        for (int lines = 0; lines < 100; ++lines) {
            while (!socket.canReadLine())
                if (socket.bytesAvailable() > 4096 || !socket.waitForReadyRead(timeoutMs))
                    return {};
            const QByteArray line = socket.readLine(4096);
            if (line.size() >= 4 && line.at(3) == ' ')
                return line.left(3);
        }
        return {};
    };
    // The greeting must be 220 and AUTH TLS must be taken with 234 before the handshake.
    if (replyCode() != "220")
        return {};
    socket.write("AUTH TLS\r\n");
    if (replyCode() != "234")
        return {};
    socket.startClientEncryption();
    if (!socket.waitForEncrypted(timeoutMs))
        return {};
    QByteArrayList chain;
    for (const QSslCertificate &certificate : socket.peerCertificateChain())
        chain << certificate.toPem();
    // QUIT without ever sending USER or PASS.
    socket.write("QUIT\r\n");
    socket.waitForBytesWritten(1000);
    socket.disconnectFromHost();
    return chain;
}

} // namespace

QByteArrayList peerCertificates(const QByteArray &url, int timeoutMs, bool explicitTls)
{
    if (explicitTls) {
        const QUrl server(QString::fromUtf8(url));
        // Explicit TLS goes through the hand-made FTP exchange, on port 21 unless the address
        // names one.
        return ftpsCertificates(server.host(), server.port(21), timeoutMs);
    }
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return {};
    // A flag that is never set, to meet isCancelled's need for one.
    const std::atomic_bool never{false};
    Transfer t;
    t.cancelled = &never;
    t.timeoutMs = timeoutMs;
    char errorText[CURL_ERROR_SIZE];
    setCommon(curl.get(), url, t, errorText);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_CERTINFO, 1L);
    // Only connects and completes the handshake; nothing is requested. The perform result is
    // ignored and whatever chain was read is returned.
    curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_perform(curl.get());
    return certificateChain(curl.get());
}

QByteArray publicKeyPin(const QByteArray &pemCertificate)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pemCertificate.constData(),
                                                                        int(pemCertificate.size())),
                                                        &BIO_free);
    const std::unique_ptr<X509, decltype(&X509_free)> cert(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    X509_PUBKEY *key = cert ? X509_get_X509_PUBKEY(cert.get()) : nullptr;
    unsigned char *der = nullptr;
    // i2d_X509_PUBKEY allocates der, freed below; a length of 0 or less means the key could not be
    // encoded.
    const int length = key ? i2d_X509_PUBKEY(key, &der) : -1;
    if (length <= 0)
        return {};
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(der), length), QCryptographicHash::Sha256);
    OPENSSL_free(der);
    // The SHA-256 of the DER public key, base64, behind "sha256//": the form
    // CURLOPT_PINNEDPUBLICKEY takes.
    return "sha256//" + digest.toBase64();
}

QList<QSslError> certificateErrors(const QByteArrayList &chain, const QString &host)
{
    QList<QSslCertificate> certificates;
    for (const QByteArray &pem : chain)
        certificates << QSslCertificate(pem, QSsl::Pem);
    QList<QSslError> errors = QSslCertificate::verify(certificates, host);
    // Qt found no fault, though libcurl refused the chain; an untrusted error on the first
    // certificate still gives the user something to be shown.
    if (errors.isEmpty())
        errors << QSslError(QSslError::CertificateUntrusted, certificates.value(0));
    return errors;
}

bool ftpsKeepsToTls12()
{
    // The version of the library loaded, not of the headers built against.
    return curl_version_info(CURLVERSION_NOW)->version_num < 0x080900;
}

void usePinnedKey(CURL *curl, const QByteArray &pin)
{
    // No pin leaves libcurl's normal verification on.
    if (pin.isEmpty())
        return;
    // The user accepted this key: the chain is not verified, the key is.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.constData());
}

} // namespace qtorcurl
