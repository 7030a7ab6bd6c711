#include "httproad.h"

#include "dfilehttpuploaddevice.h"
#include "qtorhttp.h"
#include "httppost.h"
#include "digestpool.h"
#include "ovsession.h"
#include "showntext.h"

#include <QBuffer>
#include <QFile>
#include <QLocale>

namespace {
const QByteArray boundary = "19363156831049";
}

HttpRoad::HttpRoad(const NetworkConfig &config, qtorcurl::CertificateTrust trust, int timeoutMs)
    : m_config(config), m_trust(std::move(trust)), m_timeoutMs(timeoutMs), m_post(std::make_unique<HttpPost>())
{
    m_post->setTimeout(timeoutMs);
    connect(m_post.get(), &HttpPost::progress, this, [this](qint64 done, qint64 total) {
        // The checks show no sending progress.
        if (!m_cancelled && m_loggedIn && m_checkParsed && m_asking < 0)
            emit progress(done, total, 500);
    });
    connect(m_post.get(), &HttpPost::finished, this, &HttpRoad::postFinished);
}

HttpRoad::~HttpRoad()
{
    cancel();
    m_post.reset();
    m_pool.reset();
}

QByteArray HttpRoad::checkBody(const QVXUploadList &list)
{
    QByteArrayList digests;
    for (const QVXUploadEntry &entry : list)
        if (entry.needsHash)
            digests << entry.digest;
    const QByteArray b = "--" + boundary + "\r\n";
    return b + "Content-Disposition: form-data; name=\"upload\"\r\n\r\n" + b
        + "Content-Disposition: form-data; name=\"hashes\"\r\n\r\n" + digests.join(",\r\n") + "\r\n" + b
        + "Content-Disposition: form-data; name=\"submit\"\r\n\r\nCheck\r\n--" + boundary + "--\r\n";
}

QStringList HttpRoad::checkReplyItems(const QByteArray &body)
{
    const QString rest = QString::fromUtf8(body).mid(7);
    if (rest.isEmpty())
        return {};
    return rest.split(QLatin1Char(','));
}

void HttpRoad::start(const QVXUploadList &list)
{
    m_list = list;
    m_transferUrl = m_config.transferUrl();
    emit status(tr("Initializing..."));
    QStringList paths;
    for (qsizetype i = 0; i < m_list.size(); ++i) {
        if (m_list[i].needsHash && !m_list[i].isQix() && m_list[i].digest.isEmpty()) {
            m_digestIndexes << i;
            paths << m_list[i].path;
        }
    }
    if (paths.isEmpty())
        return postCheck();
    // Computed several at once, reported one by one in list order.
    m_pool = std::make_unique<DigestPool>(paths);
    connect(m_pool.get(), &DigestPool::fileDone, this, &HttpRoad::digestsDone);
    connect(m_pool.get(), &DigestPool::fileProgress, this, [this](qsizetype k, qint64 done, qint64 total) {
        if (!m_cancelled && k == m_nextDigest)
            emit progress(done, total, 1000);
    });
    startDigest(0);
    m_pool->start();
}

void HttpRoad::startDigest(qsizetype k)
{
    const qsizetype index = m_digestIndexes[k];
    emit entryChanged(index, QVXUploadEntry::ComputingHash);
    emit status(tr("Computing hash for: %1").arg(m_list[index].fileName()));
}

// Files may finish in any order; they are reported in list order.
void HttpRoad::digestsDone()
{
    while (!m_cancelled && m_pool && m_nextDigest < m_digestIndexes.size() && m_pool->isDone(m_nextDigest)) {
        const qsizetype index = m_digestIndexes[m_nextDigest];
        const QByteArray digest = m_pool->digest(m_nextDigest);
        if (digest.isEmpty()) {
            const QString error = m_pool->error(m_nextDigest);
            cancel();
            emit failed({error, {}, false, true, index});
            return;
        }
        m_list[index].digest = digest;
        emit digestComputed(index, digest);
        emit entryChanged(index, QVXUploadEntry::Enqueued);
        if (++m_nextDigest < m_digestIndexes.size())
            startDigest(m_nextDigest);
    }
    if (!m_cancelled && m_pool && m_nextDigest == m_digestIndexes.size()) {
        m_pool.reset();
        postCheck();
    }
}

void HttpRoad::postCheck()
{
    if (m_cancelled)
        return;
    emit status(tr("Connecting..."));
    // The bar measured the digests; nothing of the files has gone yet.
    emit progress(0, 1, 0);
    auto body = std::make_unique<QBuffer>();
    body->setData(checkBody(m_list));
    body->open(QIODevice::ReadOnly);
    post("multipart/form-data; boundary=" + boundary, std::move(body), -1, HttpPost::Repeatable);
}

void HttpRoad::post(const QByteArray &contentType, std::unique_ptr<QIODevice> body, qsizetype index, int flags)
{
    m_posting = index;
    m_inFlight = true;
    if (std::exchange(m_freshConnection, false))
        flags |= HttpPost::FreshConnection;
    m_post->post(m_transferUrl, QTorHttp::headerLines(m_config, "keep-alive") << "Content-Type: " + contentType,
                 std::move(body), flags);
}

void HttpRoad::postFinished(const QTorHttpReply &reply)
{
    m_inFlight = false;
    if (m_stopping)
        return stoppedAfter(reply);
    if (m_cancelled)
        return;
    if (!reply.peerCertificates.isEmpty() && m_trust) {
        // The user is asked as for any other connection; a Yes pins this
        // run to the certificate's key.
        const QByteArray pin = m_trust(m_transferUrl, reply.peerCertificates);
        if (m_cancelled)
            return; // Cancel was pressed while the question was open
        if (!pin.isEmpty()) {
            m_post->setPinnedKey(pin);
            m_post->repost();
            return;
        }
        QTorHttpReply refused = reply;
        refused.error = OVSession::certificateRefusal(m_transferUrl.host());
        acceptReply(refused);
        return;
    }
    if (m_asking >= 0)
        return askFinished(reply);
    if (m_posting >= 0 && m_checkParsed)
        // How far the file got, which the throttled reports may not have said.
        emit progress(reply.sent, reply.total, 0);
    if (reply.status == 0 && reply.unanswered && m_posting >= 0)
        return sentWholeWithoutAnswer(reply);
    // Cut off before it went out whole: the server cannot hold it.
    if (reply.status == 0 && reply.broken && m_posting >= 0 && sendAgain(m_posting))
        return;
    if (!acceptReply(reply))
        return;
    if (m_posting < 0) {
        checkFinished(reply);
        return;
    }
    emit entryChanged(m_posting, QVXUploadEntry::Transfered);
    postNext();
}

bool HttpRoad::acceptReply(const QTorHttpReply &reply)
{
    if (reply.status == 0) {
        cancel();
        QString error = reply.error;
        // Only the inactivity limit stops a request behind the run's back.
        if (reply.timedOut)
            error = tr("The server did not answer for %1 seconds; the upload was stopped.").arg(m_timeoutMs / 1000.0);
        else if (reply.broken && m_posting >= 0 && m_checkParsed)
            // HTTP cannot ask what the server kept: how much went out is all there is to say.
            error = tr("The connection to the server broke off while %1 was sent: %2 of %3 bytes had gone out.")
                        .arg(m_list[m_posting].fileName(), QLocale().toString(reply.sent),
                             QLocale().toString(reply.total));
        emit failed({error, {}, false, true, m_posting});
        return false;
    }
    const QString reason = QString::fromUtf8(reply.reason);
    if (reply.status == 200) {
        if (!m_loggedIn)
            emit status(tr("Logged in..."));
        m_loggedIn = true;
        return true;
    }
    if (reply.status < 300) {
        emit status(reason);
        return true;
    }
    cancel();
    if (reply.status == 401) {
        emit failed({tr("Authentication invalid"), {}, false, true, m_posting});
        return false;
    }
    emit failed({reason,
                 QStringLiteral("<h3><font color='#ff0000'>Transferring error: ") + safeinput::shownText(reason).toHtmlEscaped()
                     + QStringLiteral("</font></h3><br /><font size='-1'>")
                     + safeinput::shownReplyHtml(QString::fromUtf8(reply.body)),
                 false, true, m_posting});
    return false;
}

// A post that went out whole is never sent again on a guess, as a browser
// never sends a form again without asking: the server may hold it already.
// Only the server's Check can say it arrived, and only for a digest that it
// did not hold before the run and that no other file of this upload shares.
void HttpRoad::sentWholeWithoutAnswer(const QTorHttpReply &reply)
{
    // All of it went out (libcurl's count starts again when it means to resend).
    emit progress(reply.total, reply.total, 0);
    const QString name = m_list[m_posting].fileName();
    m_unanswered = reply.timedOut
        ? tr("%1 was sent whole, but the server did not answer within %2 seconds.").arg(name).arg(m_timeoutMs / 1000.0)
        : tr("%1 was sent whole, but the server closed the connection without answering.").arg(name);
    if (!checkConfirms(m_posting))
        return resultUnknown(m_posting);
    m_asking = m_posting;
    emit status(tr("No answer came after %1 was sent; asking the server whether it holds it...").arg(name));
    auto body = std::make_unique<QBuffer>();
    body->setData(checkBody({m_list[m_asking]}));
    body->open(QIODevice::ReadOnly);
    post("multipart/form-data; boundary=" + boundary, std::move(body), m_asking, HttpPost::Repeatable);
}

bool HttpRoad::checkConfirms(qsizetype index) const
{
    // The server compares the digests of images only.
    const QByteArray &digest = m_list[index].digest;
    if (digest.isEmpty() || m_heldBefore.contains(QString::fromLatin1(digest)))
        return false;
    for (qsizetype i = 0; i < m_list.size(); ++i)
        if (i != index && m_list[i].digest == digest)
            return false;
    return true;
}

void HttpRoad::askFinished(const QTorHttpReply &reply)
{
    const qsizetype index = std::exchange(m_asking, -1);
    if (reply.status == 200 && checkReplyItems(reply.body).contains(QString::fromLatin1(m_list[index].digest))) {
        emit entryChanged(index, QVXUploadEntry::Transfered);
        return postNext();
    }
    // "Not held" may only mean "not imported yet": nothing goes again.
    resultUnknown(index);
}

bool HttpRoad::sendAgain(qsizetype index)
{
    if (m_sentAgain.contains(index))
        return false;
    m_sentAgain << index;
    m_queue.prepend({index, m_list[index].path});
    m_freshConnection = true;
    postNext();
    return true;
}

void HttpRoad::resultUnknown(qsizetype index)
{
    cancel();
    emit failed({m_unanswered + QLatin1Char(' ') + unknownIfStored(), {}, false, true, index,
                 QVXUploadEntry::Unknown});
}

// The Cancel came while a post was under way. An answer that came first
// counts; a file that went out whole without one may be on the server.
void HttpRoad::stoppedAfter(const QTorHttpReply &reply)
{
    if (m_asking >= 0) {
        const qsizetype index = std::exchange(m_asking, -1);
        if (reply.status == 200 && checkReplyItems(reply.body).contains(QString::fromLatin1(m_list[index].digest))) {
            emit entryChanged(index, QVXUploadEntry::Transfered);
            return emit stopped(-1, {});
        }
        return emit stopped(index, m_unanswered + QLatin1Char(' ') + unknownIfStored());
    }
    if (m_posting < 0 || !m_checkParsed)
        return emit stopped(-1, {});
    emit progress(reply.sent, reply.total, 0);
    if (reply.status >= 200 && reply.status < 300) {
        emit entryChanged(m_posting, QVXUploadEntry::Transfered);
        return emit stopped(-1, {});
    }
    if (reply.status == 0 && reply.unanswered)
        return emit stopped(m_posting, tr("%1 was sent whole, but the upload was canceled before the server answered.")
                                               .arg(m_list[m_posting].fileName())
                                           + QLatin1Char(' ') + unknownIfStored());
    emit stopped(-1, {});
}

void HttpRoad::checkFinished(const QTorHttpReply &reply)
{
    if (reply.status != 200 || m_checkParsed)
        return; // another success code: shown, and the run waits for Cancel
    m_checkParsed = true;
    QStringList items = checkReplyItems(reply.body);
    m_heldBefore = QSet<QString>(items.cbegin(), items.cend());
    QVXUploadList onServer;
    for (const QVXUploadEntry &entry : std::as_const(m_list)) {
        if (!entry.needsHash)
            continue;
        // A digest found once matches only the first of several equal files.
        const qsizetype item = items.indexOf(QString::fromLatin1(entry.digest));
        if (item >= 0) {
            onServer.append(entry);
            items.removeAt(item);
        }
    }
    emit found(onServer);
}

void HttpRoad::send(const QList<QTorUploadFile> &files)
{
    m_queue = files;
    postNext();
}

void HttpRoad::postNext()
{
    while (!m_queue.isEmpty() && !m_cancelled) {
        const QTorUploadFile next = m_queue.takeFirst();
        // The body owns its file; both go with the post.
        auto file = std::make_unique<QFile>(next.path);
        auto body = std::make_unique<DFileHttpUploadDevice>(file.get(), QString::fromLatin1(boundary));
        const bool opened = file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)
            && body->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        const QString why = file->errorString();
        file.release()->setParent(body.get());
        if (!opened) {
            emit unreadable(next.index, why);
            continue;
        }
        emit entryChanged(next.index, QVXUploadEntry::InTransfer);
        emit status(tr("Uploading: %1").arg(m_list[next.index].fileName()));
        post("multipart/form-data; boundary=" + QByteArray(27, '-') + boundary, std::move(body), next.index);
        return;
    }
    if (!m_cancelled)
        emit sent();
}

void HttpRoad::stop()
{
    if (m_stopping || m_cancelled)
        return;
    const bool waiting = m_inFlight;
    cancel();
    m_stopping = true;
    if (!waiting)
        QMetaObject::invokeMethod(this, [this] { emit stopped(-1, {}); }, Qt::QueuedConnection);
}

void HttpRoad::cancel()
{
    m_cancelled = true;
    m_queue.clear();
    if (m_pool)
        m_pool->cancel();
    if (m_post)
        m_post->cancel();
}
