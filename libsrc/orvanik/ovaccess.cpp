/*
 * Fetches records, files, thumbnails, tags and graphical objects from an image server over HTTP or
 * HTTPS, blocking the caller in a local event loop. Every fetch goes through request, which
 * accepts only http and https URLs and adds basic authentication only for the configured server.
 * It follows redirects by hand within that server and streams the body in fixed chunks to a
 * device. Along the way it enforces a byte limit, an overall time limit and an inactivity limit.
 * It records the status, reason, content type, redirect target and error text in members, which
 * failureText later turns into a message. The other methods build query URLs with withPathSuffix,
 * parse XML replies through documentElement, and write files through OVDownloadFile's create and
 * commit.
 */
#include "ovaccess.h"

#include "filewrite.h"
#include "ovbrowserlogic.h"
#include "ovdownloadfile.h"
#include "ovserversettings.h"
#include "ovserverxml.h"
#include "ovsession.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDomDocument>
#include <QEventLoop>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

namespace {

// Longer than any file system takes; the name is shortened to fit later.
constexpr int maxNameLength = 4096;
// What the network layer holds for a reply before it waits for the reader,
// and what one read takes: a download's memory stays this small.
constexpr qint64 readBufferSize = 1 << 20;
constexpr qint64 readChunkSize = 256 << 10;

// A URL without a scheme is taken as http, and schemes are lowercased so that comparisons do not
// depend on how the scheme was written.
QString schemeOf(const QUrl &url)
{
    return url.scheme().isEmpty() ? QStringLiteral("http") : url.scheme().toLower();
}

} // namespace

// The per-file byte limit is read from the server settings once, here, and getFile's two-argument
// form uses it.
OVAccessBase::OVAccessBase() : m_maxFileBytes(OVServerSettings::maxDownloadBytes())
{
    // Without a cache or cookies every call is what its URL says.
    m_http.setCookieJar(nullptr);
}

OVAccessBase::~OVAccessBase() = default;

// Defaulting to http here matches schemeOf, so sendsCredentials compares the stored URL and
// request URLs alike.
void OVAccessBase::setUrl(const QUrl &url)
{
    m_url = url;
    if (m_url.scheme().isEmpty())
        m_url.setScheme(QStringLiteral("http"));
}

void OVAccessBase::setTrustedCertificates(const QList<QSslCertificate> &certificates)
{
    m_trusted = certificates;
    // A kept connection would go on with the trust it was made with.
    m_http.clearConnectionCache();
}

// The account is sent only when a user name or password is set and the URL is on the same server
// as m_url. An invalid stored URL sends nothing.
bool OVAccessBase::sendsCredentials(const QUrl &url) const
{
    if (userName.isEmpty() && password.isEmpty())
        return false;
    return m_url.isValid() && sameServer(url, m_url);
}

// Both schemes are filled in and lowercased before the origin comparison, so a URL written without
// a scheme matches one written with http.
bool OVAccessBase::sameServer(const QUrl &a, const QUrl &b)
{
    QUrl first = a;
    QUrl second = b;
    first.setScheme(schemeOf(a));
    second.setScheme(schemeOf(b));
    return ovbrowser::sameOrigin(first, second);
}

// abortRequested is connected to the wait loop inside request, so a running request stops waiting.
// m_abort lets request report the stop as a cancel rather than a time-out.
void OVAccessBase::abort()
{
    m_abort = true;
    emit abortRequested();
    QCoreApplication::processEvents();
}

// Updates are limited to one per 100 ms. When the total is unknown, a counter is reported against
// 255 so that the display still moves.
void OVAccessBase::onHttpReadProgress(int done, int total)
{
    if (m_progressClock.isValid() && m_progressClock.elapsed() < 100)
        return;
    m_progressClock.restart();
    if (total > 0) {
        emit dataReadProgress(done, total);
    } else {
        ++m_progress;
        emit dataReadProgress(m_progress, 255);
    }
}

// A maxBytes of -1 puts no byte limit on the reply.
int OVAccessBase::get(const QUrl &url, QIODevice *device, int limit)
{
    return request(url, device, limit, -1);
}

// Returns 0 only when the reply finished without a network error and with status 200, and 1
// otherwise. All last-call fields are reset first, so failureText describes this call alone.
int OVAccessBase::request(const QUrl &url, QIODevice *device, int limit, qint64 maxBytes)
{
    m_progressClock.start();
    m_progress = 0;
    m_lastUrl = url;
    m_sslErrors.clear();
    m_lastStatus = 0;
    m_lastError.clear();
    m_lastReason.clear();
    m_lastContentType.clear();
    m_lastRedirect.clear();
    m_lastCanceled = false;
    emit dataReadProgress(0, 100);
    qDebug() << "orvanik GET" << url.toString(QUrl::RemoveUserInfo);

    // User info is stripped from the URL itself; the account travels only in the Authorization
    // header built from the members.
    QUrl target = url.adjusted(QUrl::RemoveUserInfo);
    target.setScheme(schemeOf(url));
    // Only the server's own protocols: a record naming file: or ftp: must not
    // copy anything else into the download folder.
    if ((target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https"))
        || target.host().isEmpty()) {
        m_lastError = QStringLiteral("Not an http or https URL");
        emit dataReadProgress(100, 100);
        return 1;
    }
    // An empty path is sent as "/".
    if (target.path().isEmpty())
        target.setPath(QStringLiteral("/"));

    QNetworkRequest req(target);
    req.setRawHeader("Accept", "text/xml,application/xml");
    req.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Orvane AccessC++ with Trolltech Qt"));
    if (sendsCredentials(target))
        req.setRawHeader("Authorization", "Basic " + (userName + QLatin1Char(':') + password).toLatin1().toBase64());
    // Redirects are followed below, by the rule that sends the account, so
    // that it never goes to another host, nor to another port or protocol
    // of the same one. Qt's own same-origin policy compares the port as
    // written, and refuses "host:80" sending on to "host".
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Trusted certificates are added to the default authorities only when some were set.
    if (!m_trusted.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(m_trusted);
        req.setSslConfiguration(ssl);
    }

    m_abort = false;
    // The nested event loop may run handlers that destroy this object. The QPointer shows that
    // afterwards, so no member is touched.
    QPointer<OVAccessBase> self(this);
    QPointer<QNetworkReply> reply;
    ++m_running;
    // The reason the wait ended early. None together with an unfinished reply means the overall
    // time limit ran out or an abort was requested.
    enum class Stop { None, TooLarge, Inactive, WriteFailed, TooManyRedirects } stop = Stop::None;
    qint64 received = 0;
    QString writeFailure;
    QByteArray chunk(readChunkSize, Qt::Uninitialized);
    // Reads until the reply buffer is empty or a stop is set. For example, with maxBytes 1000 and
    // two reads of 600 bytes, received reaches 1200, TooLarge is set, and that second chunk is
    // never written.
    const auto drain = [&] {
        // A redirect's own body is nobody's download.
        const bool redirect = !redirectTarget(*reply).isEmpty();
        while (stop == Stop::None) {
            const qint64 n = reply->read(chunk.data(), chunk.size());
            if (n <= 0)
                return;
            if (redirect)
                continue;
            received += n;
            if (maxBytes >= 0 && received > maxBytes) {
                stop = Stop::TooLarge;
            } else if (device) {
                writeFailure = filewrite::writeWhole(device, chunk.constData(), n);
                if (!writeFailure.isEmpty())
                    stop = Stop::WriteFailed;
            }
        }
    };

    // One time limit, and one inactivity limit, cover the request and all
    // its redirects: a redirect is no progress, so a chain of slow hops ends
    // within one limit, not one per hop.
    QElapsedTimer chain;
    chain.start();
    QElapsedTimer quiet;
    quiet.start();
    int hops = 0;
    // Each pass sends one request. A redirect within the server sends the next pass to the new
    // URL.
    for (;; ++hops) {
        reply = m_http.get(req);
        // The network layer stops reading the socket while this much waits.
        reply->setReadBufferSize(readBufferSize);
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        // Restarted by everything of the answer that moves; a server that
        // sends nothing of it for this long is given up.
        QTimer idle;
        idle.setSingleShot(true);
        // Only answers that are not redirects count as progress, so each hop of a chain draws on
        // the same quiet clock.
        const auto moved = [&] {
            if (!redirectTarget(*reply).isEmpty())
                return;
            quiet.restart();
            if (m_inactivityMs > 0)
                idle.start(m_inactivityMs);
        };
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(&idle, &QTimer::timeout, &loop, [&] {
            stop = Stop::Inactive;
            loop.quit();
        });
        connect(this, &OVAccessBase::abortRequested, &loop, &QEventLoop::quit);
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Gone with its manager when a handler run inside the wait destroys us.
        connect(reply, &QObject::destroyed, &loop, &QEventLoop::quit);
        // The Content-Length check lets an oversized reply be refused from its headers, before any
        // of its body is read.
        connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
            moved();
            // A declared length over the limit is refused before any byte.
            const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (maxBytes >= 0 && declared > maxBytes && redirectTarget(*reply).isEmpty()) {
                stop = Stop::TooLarge;
                loop.quit();
            }
        });
        connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            moved();
            drain();
            if (stop != Stop::None)
                loop.quit();
        });
        connect(reply, &QNetworkReply::uploadProgress, &idle, moved);
        // For example, total 6e9 and done 3e9 are halved twice, to 1.5e9 and 0.75e9. The ratio of
        // one half is kept.
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 done, qint64 total) {
            // Large counts are scaled down together so the ratio survives the int slot.
            while (total > INT_MAX || done > INT_MAX) {
                total /= 2;
                done /= 2;
            }
            onHttpReadProgress(int(done), int(total));
        });
        // A handler that accepts the errors lets the handshake go on. Otherwise the errors are
        // kept so that connectionFailure can report a refused certificate.
        connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError> &errors) {
            if (m_sslErrorHandler && m_sslErrorHandler(reply->url(), errors))
                reply->ignoreSslErrors(errors);
            else
                m_sslErrors = errors;
        });
        // The timer gets what is left of the overall limit. For example, a limit of 30000 ms with
        // 12000 ms already spent on earlier hops gives 18000 ms, and an exhausted limit gives 0,
        // which times out at once.
        timer.start(int(std::max<qint64>(0, limit - chain.elapsed())));
        if (m_inactivityMs > 0)
            idle.start(int(std::max<qint64>(0, m_inactivityMs - quiet.elapsed())));
        loop.exec();

        // Destroyed by a handler run inside the wait: nothing left to report to.
        if (!self)
            return 1;
        // Within the server (its scheme, host and the port in effect) a
        // redirect is followed, the account with it; one away from it ends
        // the request and is said from its status and target.
        if (!reply || !reply->isFinished() || stop != Stop::None || reply->error() != QNetworkReply::NoError)
            break;
        // Only a redirect to the same server is followed. A redirect elsewhere ends the loop with
        // that 3xx reply, and failureText reports it.
        const QUrl to = redirectTarget(*reply);
        if (to.isEmpty() || !sameServer(to, target))
            break;
        // Because hops counts from 0, maxRedirects redirects are followed and the next one stops
        // the request.
        if (hops == maxRedirects) {
            stop = Stop::TooManyRedirects;
            break;
        }
        // Disconnecting from this stops the old reply's progress and certificate handlers from
        // firing for a request that has moved on.
        reply->disconnect(this);
        reply->deleteLater();
        // The same request is reused, Authorization header included, which is acceptable only
        // because sameServer has just passed.
        req.setUrl(to);
    }
    --m_running;
    int result = 1;
    if (reply) {
        reply->disconnect(this);
        // Data that arrived after the last readyRead is read here, before the reply is deleted.
        if (reply->isFinished() && stop == Stop::None)
            drain();
        m_lastReason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        m_lastContentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        m_lastRedirect = redirectTarget(*reply);
        if (reply->isFinished() && stop == Stop::None) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            m_lastStatus = status;
            // The connection failure text is set only for network errors. A plain non-200 status
            // is described later by failureText.
            if (reply->error() != QNetworkReply::NoError)
                m_lastError = connectionFailure(*reply, received);
            if (reply->error() == QNetworkReply::NoError && status == 200)
                result = 0;
        } else {
            m_lastStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            switch (stop) {
            case Stop::TooLarge:
                m_lastError = tr("The reply is larger than the limit of %1 MiB; the download was stopped.")
                                  .arg(maxBytes / (1024 * 1024));
                break;
            case Stop::Inactive:
                m_lastError = hops == 0
                    ? tr("The server sent nothing for %1 seconds; the download was stopped.")
                          .arg(m_inactivityMs / 1000.0)
                    : hops == 1
                    ? tr("The server redirected the request once and had not answered it after %1 seconds; "
                         "the download was stopped.")
                          .arg(m_inactivityMs / 1000.0)
                    : tr("The server redirected the request %1 times and had not answered it after %2 seconds; "
                         "the download was stopped.")
                          .arg(hops)
                          .arg(m_inactivityMs / 1000.0);
                break;
            case Stop::WriteFailed:
                m_lastError = tr("Cannot write the download: %1").arg(writeFailure);
                break;
            case Stop::TooManyRedirects:
                m_lastError = tooManyRedirects();
                break;
            // With no stop reason, m_abort tells a user's cancel apart from the overall time limit
            // running out.
            case Stop::None:
                m_lastCanceled = m_abort;
                m_lastError = m_abort ? tr("Canceled.") : tr("The server took longer than %1 seconds; the "
                                                             "request was stopped.")
                                                              .arg(limit / 1000.0);
                break;
            }
            // Time-out, abort or an oversized reply: nothing more reaches device.
            reply->abort();
        }
        reply->deleteLater();
    }
    // Cleared so that an abort meant for this call does not cancel the next one.
    m_abort = false;
    emit dataReadProgress(100, 100);
    return result;
}

// Replies held in memory are capped at maxBufferedBytes, whatever the file limit is.
int OVAccessBase::getInto(const QUrl &url, QByteArray &data, int limit)
{
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    return request(url, &buffer, limit, maxBufferedBytes);
}

// The result of the request is ignored. data holds whatever arrived, even after a failure, so
// callers read the last status to judge it.
QByteArray OVAccessBase::getBuffer(const QUrl &url, int limit)
{
    QByteArray data;
    getInto(url, data, limit);
    return data;
}

QString OVAccessBase::getText(const QUrl &url)
{
    const QByteArray body = getBuffer(url);
    return decodeReply(body, m_lastContentType);
}

// The charset comes from Content-Type, else from an XML declaration in the first 256 bytes, else
// UTF-8 when the bytes decode cleanly, else Latin-1. For example, `text/xml; charset="ISO-8859-1"`
// captures ISO-8859-1.
QString OVAccessBase::decodeReply(const QByteArray &body, const QByteArray &contentType)
{
    static const QRegularExpression charsetParameter(QStringLiteral("charset\\s*=\\s*\"?([A-Za-z0-9._:-]+)"),
                                                     QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression xmlDeclaration(
        QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    QString name = charsetParameter.match(QString::fromLatin1(contentType)).captured(1);
    if (name.isEmpty())
        name = xmlDeclaration.match(QString::fromLatin1(body.left(256))).captured(1);
    QStringDecoder decoder(qPrintable(name));
    if (!name.isEmpty() && decoder.isValid())
        return decoder.decode(body);
    // Undeclared (or unknown): UTF-8, the default of XML, where the bytes are
    // UTF-8; older servers' plain texts are Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(body);
    return utf8.hasError() ? QString::fromLatin1(body) : text;
}

QString OVAccessBase::connectionFailure(const QNetworkReply &reply, qint64 received) const
{
    const QString host = m_lastUrl.host();
    switch (reply.error()) {
    case QNetworkReply::TooManyRedirectsError:
        return tooManyRedirects();
    case QNetworkReply::SslHandshakeFailedError:
        // Errors the user was asked about and did not accept.
        return m_sslErrors.isEmpty() ? tr("No encrypted connection could be made with %1.").arg(host)
                                     : OVSession::certificateRefusal(host);
    case QNetworkReply::ConnectionRefusedError:
        return tr("%1 refused the connection: no server answers at port %2.").arg(host).arg(ovbrowser::effectivePort(m_lastUrl));
    case QNetworkReply::HostNotFoundError:
        return tr("The server %1 was not found; check its address.").arg(host);
    default:
        break;
    }
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Past the status line every other failure of the connection means the
    // reply was cut off; what the server answered instead (404) is said
    // from its status.
    const bool transport =
        reply.error() < QNetworkReply::ProxyConnectionRefusedError || reply.error() == QNetworkReply::ProtocolFailure;
    if (status != 0 && transport) {
        const qint64 declared = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong();
        const QLocale locale;
        // For example, a declared 5000 bytes with 1200 received reports "after 1,200 of 5,000
        // bytes" in the current locale.
        return declared > received
            ? tr("The connection to %1 was lost after %2 of %3 bytes had arrived.")
                  .arg(host, locale.toString(received), locale.toString(declared))
            : tr("The connection to %1 was lost after %2 bytes had arrived.").arg(host, locale.toString(received));
    }
    // Any other failure that still carries a status gives no text, so failureText describes it
    // from the status.
    if (status != 0)
        return {};
    if (reply.error() == QNetworkReply::RemoteHostClosedError)
        return tr("%1 closed the connection before it answered.").arg(host);
    return tr("The connection to %1 failed: %2").arg(host, reply.errorString());
}

QUrl OVAccessBase::redirectTarget(const QNetworkReply &reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl location = reply.attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (status < 300 || status >= 400 || location.isEmpty())
        return {};
    return reply.url().resolved(location);
}

QString OVAccessBase::tooManyRedirects() const
{
    return tr("%1 redirected the request more than %2 times; the program stopped following it.")
        .arg(m_lastUrl.host())
        .arg(maxRedirects);
}

// A cancel gives an empty text, and so does a 200 or no status at all. A redirect that was not
// followed is explained as going either to another port or protocol of the same host, or
// elsewhere.
QString OVAccessBase::failureText() const
{
    if (!m_lastError.isEmpty())
        return m_lastCanceled ? QString() : m_lastError;
    if (m_lastStatus == 0 || m_lastStatus == 200)
        return {};
    const QString request = m_lastUrl.toString(QUrl::RemoveUserInfo);
    if (m_lastStatus >= 300 && m_lastStatus < 400 && m_lastRedirect.isValid()) {
        const QUrl to = m_lastUrl.resolved(m_lastRedirect);
        const QString there = to.toString(QUrl::RemoveUserInfo);
        if (to.host().compare(m_lastUrl.host(), Qt::CaseInsensitive) == 0)
            return tr("The server sent %1 on to %2, another port or protocol of the same host; the program "
                      "follows a server only within the address it was given.")
                .arg(request, there);
        return tr("The server sent %1 elsewhere (%2); the program does not follow it there.").arg(request, there);
    }
    const QString reason = QString::fromUtf8(m_lastReason);
    return reason.isEmpty() ? tr("The server answered %1 for %2.").arg(m_lastStatus).arg(request)
                            : tr("The server answered %1 (%2) for %3.").arg(m_lastStatus).arg(reason, request);
}

int OVAccessBase::getFile(const QUrl &url, const QString &fileName)
{
    return getFile(url, fileName, m_maxFileBytes);
}

// The file is committed only after a successful request. A failed request returns 1 and keeps the
// error text that request set.
int OVAccessBase::getFile(const QUrl &url, const QString &fileName, qint64 maxBytes)
{
    OVDownloadFile file(fileName);
    if (!file.create()) {
        m_lastCanceled = false;
        m_lastError = file.errorText();
        return 1;
    }
    if (request(url, &file, defaultLimit, maxBytes) != 0)
        return 1;
    if (!file.commit()) {
        m_lastError = file.errorText();
        return 1;
    }
    return 0;
}

QUrl OVAccessBase::withPathSuffix(const QUrl &url, const QString &suffix)
{
    const QUrl origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString text = origin.toString(QUrl::FullyEncoded) + url.path(QUrl::FullyEncoded) + suffix;
    if (url.hasQuery())
        text += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    return QUrl(text, QUrl::TolerantMode);
}

QDomElement OVAccessBase::documentElement(const QUrl &url, QDomDocument &doc)
{
    if (!ovserverxml::parse(getText(url), doc))
        return {};
    return doc.documentElement();
}

// Searches from the root of the server URL, with the tag query percent-encoded into one parameter.
QList<OVImageResource> OVAccessBase::findImages(const QString &tagQuery)
{
    QUrl base = m_url;
    base.setPath(QString());
    base.setQuery(QString());
    const QUrl url = withPathSuffix(base, QStringLiteral("/ds/images?tag_query=")
                                              + QString::fromLatin1(QUrl::toPercentEncoding(tagQuery)));
    QDomDocument doc;
    QList<OVImageResource> images;
    for (QDomElement e = documentElement(url, doc).firstChildElement(QStringLiteral("image")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("image"))) {
        OVImageResource image;
        image.parse(e);
        images.append(image);
    }
    return images;
}

OVImageResource OVAccessBase::getImageInfo(const QUrl &image)
{
    QDomDocument doc;
    OVImageResource record;
    const QDomElement e = documentElement(image, doc).firstChildElement(QStringLiteral("image"));
    if (!e.isNull())
        record.parse(e);
    return record;
}

// Used when the server gives no usable name: the percent-encoded URL, without user info, behind a
// fixed prefix, cut to 200 characters.
QString OVAccessBase::fallbackFileName(const QUrl &imageFile)
{
    return (QStringLiteral("orvanik_image_")
            + QString::fromLatin1(QUrl::toPercentEncoding(imageFile.toString(QUrl::RemoveUserInfo))))
        .left(200);
}

// The server's name is used only when the first tag is called "filename" and the name stripped by
// bareName is non-empty and at most maxNameLength long.
QString OVAccessBase::getFileName(const QUrl &imageFile)
{
    QDomDocument doc;
    const QDomElement tag = documentElement(withPathSuffix(imageFile, QStringLiteral("?filename")), doc)
                                .firstChildElement(QStringLiteral("image"))
                                .firstChildElement(QStringLiteral("tag"));
    if (tag.attribute(QStringLiteral("name")) == QLatin1String("filename")) {
        // Long names are shortened where the file is made, which knows the
        // file system's limit.
        const QString name = OVDownloadFile::bareName(tag.attribute(QStringLiteral("value")));
        if (!name.isEmpty() && name.size() <= maxNameLength)
            return name;
    }
    return fallbackFileName(imageFile);
}

// A server-side JPEG thumbnail is requested when Qt can read JPEG, and a resized BMP rendering
// otherwise. A failed fetch gives a null pixmap.
QPixmap OVAccessBase::getThumbnail(const QUrl &imageFile)
{
    const bool jpeg = QImageReader::supportedImageFormats().contains("JPEG");
    const QString suffix = jpeg ? QStringLiteral("?thumbnail=200,200,BC")
                                : QStringLiteral("?remap=display&slice=,,0,0&resize=200,200,BC,AR&format=bmp");
    QByteArray data;
    if (getInto(withPathSuffix(imageFile, suffix), data) != 0)
        return {};
    return QPixmap::fromImage(QImage::fromData(data));
}

// A repeated tag name keeps the value of its last occurrence, because QHash::insert replaces
// earlier values.
QHash<QString, QString> OVAccessBase::getTags(const QUrl &image)
{
    QDomDocument doc;
    QHash<QString, QString> tags;
    for (QDomElement e = documentElement(withPathSuffix(image, QStringLiteral("/tags")), doc)
                             .firstChildElement(QStringLiteral("tag"));
         !e.isNull(); e = e.nextSiblingElement(QStringLiteral("tag")))
        tags.insert(e.attribute(QStringLiteral("name")), e.attribute(QStringLiteral("value")));
    return tags;
}

namespace {

const QString gobjectsSuffix = QStringLiteral("/gobjects?view=deep,canonical");

// Adds the deep, canonical view to the gobjects URL's existing query, rather than appending a path
// suffix.
QUrl withDeepView(const QUrl &gobjects)
{
    QUrl url = gobjects;
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("view"), QStringLiteral("deep,canonical"));
    url.setQuery(query);
    return url;
}

} // namespace

QString OVAccessBase::getGobjectsText(const QUrl &image)
{
    return getText(withPathSuffix(image, gobjectsSuffix));
}

// Graphical-object files are limited to maxBufferedBytes instead of the per-file download limit.
int OVAccessBase::getGobjectsFile(const QUrl &image, const QString &fileName)
{
    return getFile(withPathSuffix(image, gobjectsSuffix), fileName, maxBufferedBytes);
}

QString OVAccessBase::getGobjectsUrlText(const QUrl &gobjects)
{
    return getText(withDeepView(gobjects));
}

int OVAccessBase::getGobjectsUrlFile(const QUrl &gobjects, const QString &fileName)
{
    return getFile(withDeepView(gobjects), fileName, maxBufferedBytes);
}

// Only attributes present on the config element overwrite transfer and notify. A reply without a
// config element still returns true and leaves both unchanged.
bool OVVXAccess::fetchConfig(const QUrl &url)
{
    // An error page may well be XML; it is still no configuration.
    QByteArray data;
    QDomDocument doc;
    if (getInto(url, data, configLimit) != 0 || !ovserverxml::parse(data, doc))
        return false;
    const QDomElement config = doc.documentElement().firstChildElement(QStringLiteral("config"));
    if (config.hasAttribute(QStringLiteral("transfer")))
        transfer = config.attribute(QStringLiteral("transfer"));
    if (config.hasAttribute(QStringLiteral("notify")))
        notify = config.attribute(QStringLiteral("notify"));
    return true;
}
