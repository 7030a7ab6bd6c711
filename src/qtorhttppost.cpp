/*
 * Sends one HTTP(S) POST at a time on a std::thread, through a libcurl easy handle that the
 * Session keeps between posts. A Transfer ties the curl callbacks to the body device, the cancel
 * flag, the owner (for progress) and the reply being filled. When the transfer ends, the worker
 * queues a call into the owner's thread; that call joins the worker and emits finished() with the
 * reply, and the run counter drops completions of posts that were superseded. If the certificate
 * check fails with no pin set, the code reads the server's chain so the owner can ask the user,
 * set a pin and call repost().
 */
#include "qtorhttppost.h"

#include <QCryptographicHash>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A server's reply has no business being large; a flood stops the post.
constexpr qsizetype maxReplySize = 16 * 1024 * 1024;
// The body goes out in pieces this large (curl's default is 64 KiB).
constexpr long uploadBufferSize = 1 << 20;

// Shared by the callbacks of one perform; it lives on the worker's stack in run() and must outlive
// curl_easy_perform.
struct Transfer {
    QIODevice *body = nullptr;
    const std::atomic_bool *cancelled = nullptr;
    QTorHttpPost *owner = nullptr;
    QTorHttpReply *reply = nullptr;
    int timeoutMs = 0;
    // Starts at -1, so the first progress call always counts as activity and starts the inactivity
    // clock from real numbers.
    curl_off_t lastSent = -1;
    curl_off_t lastReceived = -1;
    Clock::time_point lastActivity = Clock::now();
    // A default time point lies far in the past, so the first progress report goes out at once.
    Clock::time_point lastReport;
    // Set only by the inactivity check, so a reply can tell a timeout from a cancel; both end the
    // transfer the same way.
    bool timedOut = false;
};

size_t onSend(char *buffer, size_t size, size_t count, void *data)
{
    auto *t = static_cast<Transfer *>(data);
    if (t->cancelled->load())
        return CURL_READFUNC_ABORT;
    // Reads at most size*count bytes; 0 at the end of the device tells curl the body is complete,
    // and a read error aborts the post.
    const qint64 n = t->body->read(buffer, qint64(size * count));
    return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
}

size_t onReceive(char *ptr, size_t size, size_t count, void *data)
{
    auto *t = static_cast<Transfer *>(data);
    // Returning less than was offered makes curl stop with a write error; example: with 16 MiB
    // minus 10 bytes already held, a 20-byte piece is refused.
    if (t->reply->body.size() + qsizetype(size * count) > maxReplySize)
        return 0;
    t->reply->body.append(ptr, qsizetype(size * count));
    return size * count;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found").
size_t onHeader(char *ptr, size_t size, size_t count, void *data)
{
    auto *t = static_cast<Transfer *>(data);
    const QByteArray line = QByteArray(ptr, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // "HTTP/1.1 404 Not Found" splits into four parts; the parts from the third on, joined
        // again, give "Not Found".
        const QByteArrayList parts = line.split(' ');
        t->reply->reason = parts.mid(2).join(' ');
        // Each new status line starts a fresh body, so only the body of the last response in the
        // transfer is kept.
        t->reply->body.clear();
    }
    return size * count;
}

int onProgress(void *data, curl_off_t, curl_off_t received, curl_off_t total, curl_off_t sent)
{
    auto *t = static_cast<Transfer *>(data);
    const Clock::time_point now = Clock::now();
    // Any byte moved in either direction resets the inactivity clock; only a call that sees no
    // change can trip the limit.
    if (sent != t->lastSent || received != t->lastReceived) {
        t->lastSent = sent;
        t->lastReceived = received;
        t->lastActivity = now;
    } else if (t->timeoutMs > 0 && now - t->lastActivity > std::chrono::milliseconds(t->timeoutMs)) {
        t->timedOut = true;
        // A nonzero return makes curl abort the transfer.
        return 1;
    }
    // Progress goes out at most every 100 ms and only while the upload size is known; a null owner
    // silences it.
    if (t->owner && total > 0 && now - t->lastReport > std::chrono::milliseconds(100)) {
        t->lastReport = now;
        emit t->owner->progress(sent, total);
    }
    return t->cancelled->load() ? 1 : 0;
}

// What every handle of ours sets: no proxy (as the rest of the program), no
// signals, HTTP/1.1, the error text, the connect limit, the cancel check.
void setCommon(CURL *curl, const QByteArray &url, Transfer &t, char *errorText)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // A limit of 0 leaves curl's own connect limit in place.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(t.timeoutMs));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Cleared so that an empty buffer after a failure means curl wrote no text.
    errorText[0] = 0;
}

// The certificates a server presents, read on a connection that verifies
// nothing and sends nothing after the handshake.
QByteArrayList peerCertificates(const QByteArray &url, Transfer &t)
{
    QByteArrayList chain;
    CURL *curl = curl_easy_init();
    if (!curl)
        return chain;
    char errorText[CURL_ERROR_SIZE];
    setCommon(curl, url, t, errorText);
    // Stops after connecting and the TLS handshake, so no request and no credentials are sent.
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
    curl_certinfo *info = nullptr;
    // Only a successful handshake yields certificate info; each certificate's fields are scanned
    // for the "Cert:" one, which holds its PEM text, kept in the order the server presented them.
    if (curl_easy_perform(curl) == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_CERTINFO, &info) == CURLE_OK && info) {
        for (int i = 0; i < info->num_of_certs; ++i)
            for (curl_slist *field = info->certinfo[i]; field; field = field->next)
                if (qstrncmp(field->data, "Cert:", 5) == 0)
                    chain << QByteArray(field->data + 5);
    }
    // This handle is separate from the session's, so its unverified connection is never reused by
    // a post.
    curl_easy_cleanup(curl);
    return chain;
}

} // namespace

// The post object owns it; the worker writes the reply, and the owner's thread reads it only after
// joining the worker.
struct QTorHttpPost::Session {
    CURL *curl = nullptr; // kept between posts, and with it the connection
    char errorText[CURL_ERROR_SIZE] = {};
    QTorHttpReply reply;
    std::thread worker;
    ~Session()
    {
        if (curl)
            curl_easy_cleanup(curl);
    }
};

QTorHttpPost::QTorHttpPost(QObject *parent) : QObject(parent), m_session(std::make_unique<Session>())
{
    // curl_global_init must run once per process before any handle is made and is not thread-safe,
    // hence the once flag.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // Registered so finished() can carry the reply across queued connections.
    qRegisterMetaType<QTorHttpReply>();
}

QTorHttpPost::~QTorHttpPost()
{
    // Cancelling first lets the callbacks abort the transfer, so the join does not wait for the
    // whole upload.
    cancel();
    if (m_session->worker.joinable())
        m_session->worker.join();
}

QByteArray QTorHttpPost::publicKeyPin(const QByteArray &pemCertificate)
{
    // Each step yields null on failure and the next step skips; a missing certificate or key ends
    // with length <= 0 and an empty pin.
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pemCertificate.constData(),
                                                                        int(pemCertificate.size())),
                                                        &BIO_free);
    const std::unique_ptr<X509, decltype(&X509_free)> cert(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    X509_PUBKEY *key = cert ? X509_get_X509_PUBKEY(cert.get()) : nullptr;
    unsigned char *der = nullptr;
    // i2d allocates the DER buffer, which is freed below with OPENSSL_free.
    const int length = key ? i2d_X509_PUBKEY(key, &der) : -1;
    if (length <= 0)
        return {};
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(der), length), QCryptographicHash::Sha256);
    OPENSSL_free(der);
    // The "sha256//" prefix followed by the base64 digest is the form CURLOPT_PINNEDPUBLICKEY
    // accepts.
    return "sha256//" + digest.toBase64();
}

void QTorHttpPost::post(const QUrl &url, const QByteArrayList &headers, std::unique_ptr<QIODevice> body)
{
    m_url = url;
    m_headers = headers;
    m_body = std::move(body);
    repost();
}

void QTorHttpPost::repost()
{
    // A new post waits for the previous worker to end, which blocks the owner's thread until that
    // transfer stops.
    if (m_session->worker.joinable())
        m_session->worker.join();
    m_cancelled = false;
    // Rewinds the body so a repost sends all of it again.
    m_body->seek(0);
    m_session->reply = {};
    // Each post gets a run number; the queued completion compares it with m_runs to know whether
    // it still belongs to the latest post.
    const int run = ++m_runs;
    m_session->worker = std::thread([this, run] {
        this->run();
        // The owner's thread joins the worker before it reads the reply.
        QMetaObject::invokeMethod(
            this,
            [this, run] {
                if (run != m_runs)
                    return; // a later post has taken over
                // The worker queued this call as its last act, so the join only waits for its
                // thread to return.
                m_session->worker.join();
                // A copy: a slot may start the next post, which clears the session's.
                const QTorHttpReply reply = std::move(m_session->reply);
                emit finished(reply);
            },
            Qt::QueuedConnection);
    });
}

// Runs on the worker thread; touches only the session and what post() set.
void QTorHttpPost::run()
{
    Session &s = *m_session;
    QTorHttpReply &reply = s.reply;
    // The handle is made on first use and then kept, so later posts of this object can reuse its
    // connection.
    if (!s.curl)
        s.curl = curl_easy_init();
    if (!s.curl) {
        reply.error = tr("Cannot start the network library");
        return;
    }
    CURL *curl = s.curl;
    // Reset keeps the handle's open connection for the next post.
    curl_easy_reset(curl);
    Transfer t;
    t.body = m_body.get();
    t.cancelled = &m_cancelled;
    t.owner = this;
    t.reply = &reply;
    t.timeoutMs = m_timeoutMs;
    const QByteArray url = m_url.toEncoded();
    setCommon(curl, url, t, s.errorText);
    curl_slist *headers = nullptr;
    // No "Expect: 100-continue": the body follows the headers at once.
    for (const QByteArray &line : m_headers + QByteArrayList{"Expect:"})
        headers = curl_slist_append(headers, line.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The size is given up front, so curl sends a Content-Length and reads exactly that many bytes
    // through onSend.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_body->size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &onSend);
    curl_easy_setopt(curl, CURLOPT_READDATA, &t);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, uploadBufferSize);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onReceive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    if (!m_pin.isEmpty()) {
        // The user accepted this key: the chain is not verified, the key is.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, m_pin.constData());
    }
    const CURLcode rc = curl_easy_perform(curl);
    // The header list must outlive perform, so it is freed only after it.
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // An HTTP status is reported only when curl finished; any curl failure leaves status 0 with
    // the error text, even if a status line had arrived.
    if (rc == CURLE_OK) {
        reply.status = int(status);
        return;
    }
    reply.timedOut = t.timedOut;
    reply.error = s.errorText[0] ? QString::fromUtf8(s.errorText) : QString::fromUtf8(curl_easy_strerror(rc));
    if (rc == CURLE_PEER_FAILED_VERIFICATION && m_pin.isEmpty() && !m_cancelled) {
        // The certificate read reports no progress and starts its inactivity count afresh.
        t.owner = nullptr;
        t.lastActivity = Clock::now();
        reply.peerCertificates = peerCertificates(url, t);
    }
}
