// What the server dialogs decide about URLs, without any browser engine: the
// server named in the Url field, the browser's start page, the image a page
// points at, the links the embedded browser follows and where the account
// may be sent.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace ovbrowser {

// The Url field's text as a URL; a bare host name is taken as "http://" host.
// User info in the text is dropped: the account comes from its own fields.
QUrl serverUrl(const QString &fieldText);
// The server's browser pages: its origin with the path "/orvanik/browser".
QUrl browserUrl(const QUrl &server);
// The resource a page URL points at: what follows the last "?resource=";
// empty when the URL holds none.
QString resourceOf(const QString &pageUrl);
// The port in effect: the one written, else the scheme's own (80 for http
// and for no scheme, 443 for https, 21 for ftp).
int effectivePort(const QUrl &url);
// The server a URL names, as one text: scheme and host in lower case and the
// port in effect ("https://db.example:443"). The one rule for "the same
// server": it keys the account, the redirects followed and the trust in a
// certificate, so "host:443" and "host" are one server to all three.
QString serverKey(const QUrl &url);
// An http(s) URL of the same server (serverKey).
bool sameOrigin(const QUrl &a, const QUrl &b);
// The embedded browser follows only http(s) links within the server; any
// other link (another host, file:, javascript:, ...) is not opened.
bool followsLink(const QUrl &link, const QUrl &server);
// The account goes only to the server, and over plain http only with the
// user's consent.
bool needsPlainHttpConsent(const QUrl &server, const QString &user, const QString &password);
QByteArray basicAuthorization(const QString &user, const QString &password);
// Whether a progress report is shown: once interval ms have passed since the
// last one shown (sinceLastShown < 0: none yet), and, when completeAlways,
// always when done equals total.
bool showsProgress(int done, int total, qint64 sinceLastShown, int interval, bool completeAlways);

} // namespace ovbrowser
