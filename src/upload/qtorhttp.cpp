/*
 * Sends the database signal as one form-encoded POST through an HttpPost and turns the reply into
 * a response code and HTML text for done(). signalDatabase sets the wait cursor, builds the URL
 * and body and clears any pin. When a reply carries the server's certificates, requestFinished
 * asks the trust callback and, for a pin, reposts the same request, so done() comes only once no
 * pin is given. The cursor is restored before each done() and in the destructor; m_canceled, set
 * by cancel(), picks the wording when no status came.
 */
#include "qtorhttp.h"

#include "httppost.h"
#include "ovsession.h"
#include "showntext.h"

#include <QApplication>
#include <QBuffer>

QTorHttp::QTorHttp() : m_post(std::make_unique<HttpPost>())
{
    m_config.load();
    connect(m_post.get(), &HttpPost::finished, this, &QTorHttp::requestFinished);
}

QTorHttp::~QTorHttp()
{
    m_post.reset();
    restoreCursor();
}

void QTorHttp::setTimeout(int ms)
{
    m_post->setTimeout(ms);
}

QByteArray QTorHttp::basicAuthorization(const QString &user, const QString &password)
{
    // toLatin1 turns characters outside Latin-1 into '?'; e.g. user "ann" and password "pw" give
    // "ann:pw", sent as "Basic YW5uOnB3".
    return "Basic " + (user + QLatin1Char(':') + password).toLatin1().toBase64();
}

QByteArrayList QTorHttp::headerLines(const NetworkConfig &config, const QByteArray &connection)
{
    return {"Authorization: " + basicAuthorization(config.httpUserName, config.httpPassword),
            "User-Agent: Quillary for Orvanik", "Keep-Alive: 300", "Connection: " + connection};
}

QUrl QTorHttp::signalUrl(const NetworkConfig &config)
{
    QUrl url = config.signalingUrl();
    // Compared without case, so "HTTPS" becomes "https" and any other scheme, "ftp" too, becomes
    // "http".
    url.setScheme(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? QStringLiteral("https")
                                                                                           : QStringLiteral("http"));
    // A path "signal.php" becomes "/signal.php"; an empty one becomes "/".
    if (!url.path().startsWith(QLatin1Char('/')))
        url.setPath(QLatin1Char('/') + url.path());
    return url;
}

QByteArray QTorHttp::formBody(const QVXUploadList &list, const QString &uploadFolder, bool withUploadFolder)
{
    QByteArrayList images;
    QByteArrayList sidecars;
    for (const QVXUploadEntry &entry : list) {
        if (entry.isCanceled())
            continue;
        (entry.isQix() ? sidecars : images) << QUrl::toPercentEncoding(entry.fileName());
    }
    QByteArray body = "submit=post";
    if (withUploadFolder)
        body += "&uploaddir=" + QUrl::toPercentEncoding(uploadFolder);
    // Names are joined by an encoded colon, so "a b.jpg" and "c.jpg" give "a%20b.jpg%3Ac.jpg";
    // with no images the field is sent empty.
    body += "&imagefiles=" + images.join("%3A");
    body += "&qixfiles=" + sidecars.join("%3A");
    return body;
}

void QTorHttp::signalDatabase(const QVXUploadList &list, bool withUploadFolder)
{
    // The flag keeps the override cursor pushed only once, however often a signal starts before
    // the last ends.
    if (!m_waitCursor) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_waitCursor = true;
    }
    m_canceled = false;
    m_url = signalUrl(m_config);
    auto body = std::make_unique<QBuffer>();
    body->setData(formBody(list, m_config.uploadFolder(), withUploadFolder));
    body->open(QIODevice::ReadOnly);
    // Each signal starts with full verification; a pin is set only in requestFinished after the
    // trust callback gave one.
    m_post->setPinnedKey({});
    m_post->post(m_url,
                 headerLines(m_config, "Keep-Alive") << "Content-Type: application/x-www-form-urlencoded",
                 std::move(body));
}

void QTorHttp::cancel()
{
    m_canceled = true;
    m_post->cancel();
}

void QTorHttp::requestFinished(const QTorHttpReply &reply)
{
    // Certificates in the reply mean the server's chain was refused; with a pin the request goes
    // again with the same body and this reply emits nothing, so the cursor stays.
    if (!reply.peerCertificates.isEmpty() && m_trust && !m_canceled) {
        const QByteArray pin = m_trust(m_url, reply.peerCertificates);
        if (!pin.isEmpty()) {
            m_post->setPinnedKey(pin);
            m_post->repost();
            return;
        }
    }
    restoreCursor();
    // Status 0 means no HTTP answer; unanswered means the whole body went out first, so done()
    // gets true.
    if (reply.status == 0 && reply.unanswered) {
        const QString what = m_canceled
            ? tr("The database signal went out whole, but the upload was canceled before the server answered.")
            : reply.timedOut
            ? tr("The database signal went out whole, but the server did not answer within %1 seconds.")
                  .arg(m_post->timeout() / 1000.0)
            : tr("The database signal went out whole, but the server closed the connection without answering.");
        emit done(0,
                  (what + QLatin1Char(' ')
                   + tr("Whether the database lists the files is not known; uploading them again asks before "
                        "anything is sent or signalled."))
                      .toHtmlEscaped(),
                  true);
        return;
    }
    if (reply.status == 0 && m_canceled) {
        emit done(0, tr("The upload was canceled before the database signal went out, so the database does not list "
                        "the files.")
                         .toHtmlEscaped());
        return;
    }
    if (reply.status == 0) {
        // Transport failure: a code below 200 that callers treat as failed.
        const QString error = reply.peerCertificates.isEmpty() || !m_trust
            ? reply.error
            : OVSession::certificateRefusal(m_url.host());
        emit done(0, error.toHtmlEscaped());
        return;
    }
    // The server's reply is shown as text a person reads, never as markup,
    // and by its beginning when long: the window lays out what it gets.
    const QString body = safeinput::shownReplyHtml(QString::fromUtf8(reply.body));
    // Any status below 300 passes the shown body alone; from 300 on it gets a red heading.
    if (reply.status < 300) {
        emit done(reply.status, body);
        return;
    }
    // The reason is escaped here because it goes inside markup; body is already shown as HTML.
    const QString reason = safeinput::shownText(QString::fromUtf8(reply.reason)).toHtmlEscaped();
    emit done(reply.status, QStringLiteral("<h3><font color='#ff0000'>Signaling error: ") + reason
                                + QStringLiteral("</font></h3><br /><font size='-1'>") + body);
}

void QTorHttp::restoreCursor()
{
    if (m_waitCursor) {
        QApplication::restoreOverrideCursor();
        m_waitCursor = false;
    }
}
