#include "httppost.h"

namespace {

// The body goes out in pieces this large (curl's default is 64 KiB).
constexpr long uploadBufferSize = 1 << 20;

// Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found").
size_t onHeader(char *ptr, size_t size, size_t count, void *data)
{
    auto *reply = static_cast<QTorHttpReply *>(data);
    const QByteArray line = QByteArray(ptr, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/"))
        reply->reason = line.split(' ').mid(2).join(' ');
    return size * count;
}

} // namespace

HttpPost::HttpPost(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<QTorHttpReply>();
}

void HttpPost::post(const QUrl &url, const QByteArrayList &headers, std::unique_ptr<QIODevice> body, int flags)
{
    m_flags = flags;
    m_url = url;
    m_headers = headers;
    m_body = std::move(body);
    repost();
}

void HttpPost::repost()
{
    m_worker.start([this](CURL *curl) { run(curl); },
                   [this] {
                       // A copy: a slot may start the next post, which clears the reply.
                       const QTorHttpReply reply = std::move(m_reply);
                       emit finished(reply);
                   });
}

// Runs on the worker thread; touches only what post() set and the reply.
void HttpPost::run(CURL *curl)
{
    m_reply = {};
    if (!curl) {
        m_reply.error = tr("Cannot start the network library");
        return;
    }
    m_body->seek(0);
    // Reset keeps the handle's open connection for the next post.
    curl_easy_reset(curl);
    qtorcurl::Transfer t;
    t.cancelled = m_worker.cancelFlag();
    t.timeoutMs = m_timeoutMs;
    t.source = m_body.get();
    t.resendWhole = m_flags & Repeatable;
    t.progress = [this](qint64 sent, qint64 toSend, qint64, qint64) {
        if (toSend > 0)
            emit progress(sent, toSend);
    };
    const QByteArray url = m_url.toEncoded();
    qtorcurl::setCommon(curl, url, t, m_errorText);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    if (m_flags & FreshConnection)
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_slist *headers = nullptr;
    // No "Expect: 100-continue": the body follows the headers at once.
    for (const QByteArray &line : m_headers + QByteArrayList{"Expect:"})
        headers = curl_slist_append(headers, line.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_body->size()));
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, uploadBufferSize);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &m_reply);
    qtorcurl::usePinnedKey(curl, m_pin);
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t sent = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &sent);
    m_reply.sent = qint64(sent);
    m_reply.total = m_body->size();
    if (rc == CURLE_OK) {
        m_reply.status = int(status);
        m_reply.body = std::move(t.received);
        return;
    }
    m_reply.timedOut = t.timedOut;
    m_reply.broken = rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING
        || rc == CURLE_PARTIAL_FILE || rc == CURLE_SEND_FAIL_REWIND;
    // Also when the user's Cancel ended the wait: the server may hold it all the same.
    m_reply.unanswered = t.resendRefused || (m_reply.total > 0 && m_reply.sent >= m_reply.total);
    m_reply.error = qtorcurl::errorText(rc, m_errorText, t, QStringLiteral("HTTP"));
    if (rc == CURLE_PEER_FAILED_VERIFICATION && m_pin.isEmpty() && !m_worker.isCancelled())
        m_reply.peerCertificates = qtorcurl::peerCertificates(url, m_timeoutMs, false);
}
