// Synchronous client of the image-database server. Every call is one HTTP GET
// that returns when the reply is complete, its time limit has passed or the
// caller aborted; the event loop runs meanwhile so the interface stays alive.
#pragma once

#include "ovimageresource.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPixmap>
#include <QSslCertificate>
#include <QSslError>
#include <QUrl>

#include <functional>

class QDomDocument;
class QDomElement;
class QIODevice;
class QNetworkReply;

class OVAccessBase : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultLimit = 100000000;
    // A request that receives nothing for this long is stopped.
    static constexpr int defaultInactivityLimit = 60000;
    // Replies held in memory (XML documents, thumbnails) and gobject
    // documents are no larger than this.
    static constexpr qint64 maxBufferedBytes = 64 * 1024 * 1024;
    // Redirects followed within the server for one request.
    static constexpr int maxRedirects = 10;

    OVAccessBase();
    ~OVAccessBase() override;

    // The server: base of tag searches, and the only origin that is sent
    // the user name and password.
    void setUrl(const QUrl &url);
    QUrl url() const { return m_url; }
    QUrl lastUrl() const { return m_lastUrl; }
    // Certificates to trust beside the system's, e.g. a site's own CA.
    void setTrustedCertificates(const QList<QSslCertificate> &certificates);
    // Certificate errors of the last request; they are ignored only when the
    // handler (a question to the user) says so.
    QList<QSslError> lastSslErrors() const { return m_sslErrors; }
    using SslErrorHandler = std::function<bool(const QUrl &, const QList<QSslError> &)>;
    void setSslErrorHandler(SslErrorHandler handler) { m_sslErrorHandler = std::move(handler); }
    // How the last request ended: its HTTP status (0 when no response came)
    // and, when the connection failed before one, why.
    int lastStatusCode() const { return m_lastStatus; }
    QString lastErrorText() const { return m_lastError; }
    // Why the last request failed, in the user's words: the connection's
    // reason (a certificate not accepted, a reply cut off and how much of it
    // came), or what the server answered instead of the reply (a status, a
    // redirect away from the server); empty when it succeeded or was
    // cancelled. A redirect within the server (scheme, host and port) is
    // followed, the account with it.
    QString failureText() const;
    // 4 ("Reading") while a request runs, else 0 ("Unconnected").
    int connectionState() const { return m_running > 0 ? 4 : 0; }
    bool lastCanceled() const { return m_lastCanceled; }

    void setInactivityLimit(int ms) { m_inactivityMs = ms; }
    // The largest image file a download takes; the user setting
    // "MaxDownloadMiB" of the client's settings unless set here.
    void setMaxFileSize(qint64 bytes) { m_maxFileBytes = bytes; }
    qint64 maxFileSize() const { return m_maxFileBytes; }

    // 0 on status 200, 1 on any failure (error, time-out, abort, other status).
    // The reply is written to the device as it arrives.
    int get(const QUrl &url, QIODevice *device, int limit = defaultLimit);
    QByteArray getBuffer(const QUrl &url, int limit = defaultLimit);
    // The reply as text, decoded by its declared encoding: the charset of
    // its Content-Type, else an XML document's own declaration, else UTF-8
    // (Latin-1 for bytes that are not UTF-8).
    QString getText(const QUrl &url);
    static QString decodeReply(const QByteArray &body, const QByteArray &contentType);
    // Streams the reply into a new file under fileName, which is written
    // only when the whole reply arrived with status 200 and is no larger
    // than the limit, and never over anything already there (see
    // OVDownloadFile). The reason of a failure is in lastErrorText().
    int getFile(const QUrl &url, const QString &fileName);
    int getImageFile(const QUrl &url, const QString &fileName) { return getFile(url, fileName); }

    QList<OVImageResource> findImages(const QString &tagQuery);
    OVImageResource getImageInfo(const QUrl &image);
    // A bare file name for the image file, by OVDownloadFile::bareName: no
    // folders, never hidden or disguised; the fallback when the server
    // names none.
    QString getFileName(const QUrl &imageFile);
    QPixmap getThumbnail(const QUrl &imageFile);
    QHash<QString, QString> getTags(const QUrl &image);
    QString getGobjectsText(const QUrl &image);
    int getGobjectsFile(const QUrl &image, const QString &fileName);
    QString getGobjectsUrlText(const QUrl &gobjects);
    int getGobjectsUrlFile(const QUrl &gobjects, const QString &fileName);

    // The URL with text appended to its path; "?..." in text starts the query.
    static QUrl withPathSuffix(const QUrl &url, const QString &suffix);
    static QString fallbackFileName(const QUrl &imageFile);

    QString userName;
    QString password;

signals:
    void dataReadProgress(int done, int total);
    void abortRequested();

public slots:
    void abort();
    void onHttpReadProgress(int done, int total);

protected:
    // The reply body, capped in size, into data; the result as get gives it.
    int getInto(const QUrl &url, QByteArray &data, int limit = defaultLimit);

private:
    int request(const QUrl &url, QIODevice *device, int limit, qint64 maxBytes);
    int getFile(const QUrl &url, const QString &fileName, qint64 maxBytes);
    bool sendsCredentials(const QUrl &url) const;
    // The same server: scheme, host and the port in effect (80 or 443 when
    // none is written). The one rule for the account and for redirects.
    static bool sameServer(const QUrl &a, const QUrl &b);
    // Why the connection of a finished reply failed, in the user's words;
    // empty when the server answered with a status instead.
    QString connectionFailure(const QNetworkReply &reply, qint64 received) const;
    QString tooManyRedirects() const;
    // Where a redirect sends the request, absolute; empty for any other reply.
    static QUrl redirectTarget(const QNetworkReply &reply);
    QDomElement documentElement(const QUrl &url, QDomDocument &doc);

    QNetworkAccessManager m_http;
    bool m_abort = false;
    quint8 m_progress = 0;
    QUrl m_url;
    QUrl m_lastUrl;
    QElapsedTimer m_progressClock;
    QList<QSslCertificate> m_trusted;
    QList<QSslError> m_sslErrors;
    SslErrorHandler m_sslErrorHandler;
    int m_lastStatus = 0;
    QString m_lastError;
    QByteArray m_lastReason;
    QByteArray m_lastContentType;
    QUrl m_lastRedirect;
    bool m_lastCanceled = false;
    int m_running = 0;
    int m_inactivityMs = defaultInactivityLimit;
    qint64 m_maxFileBytes;
};

class OVAccess : public OVAccessBase {
    Q_OBJECT
};

// The login dialog's client: reads the upload paths from the server's
// configuration document.
class OVVXAccess : public OVAccessBase {
    Q_OBJECT
public:
    static constexpr int configLimit = 10000000;
    // True when the reply is an XML document; transfer and notify then take
    // the first "config" element's attributes that are present.
    bool fetchConfig(const QUrl &url);

    QString transfer;
    QString notify;
};
