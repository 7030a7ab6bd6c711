/*
 * Pure URL rules for the server dialogs, with no network or UI. The server and browser URLs are
 * built from the Url field text. serverKey gives one lower-case scheme, host and port text, which
 * sameOrigin compares, and followsLink relies on it in turn. The consent, Basic header and
 * progress checks are standalone decisions.
 */
#include "ovbrowserlogic.h"

#include <QRegularExpression>

namespace ovbrowser {

namespace {

QString schemeOf(const QUrl &url)
{
    // Lower case, so "HTTPS" and "https" compare equal.
    return url.scheme().toLower();
}

bool isWebScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

QUrl serverUrl(const QString &fieldText)
{
    const QString text = fieldText.trimmed();
    // An account written into the field is not used, and not saved with it.
    return QUrl(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text)
        .adjusted(QUrl::RemoveUserInfo);
}

QUrl browserUrl(const QUrl &server)
{
    // Query and fragment are dropped and the path is replaced, so only scheme, host and port
    // remain.
    QUrl url = server.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    url.setPath(QStringLiteral("/orvanik/browser"));
    return url;
}

QString resourceOf(const QString &pageUrl)
{
    static const QRegularExpression upToResource(QStringLiteral("^.*\\?resource="));
    if (!pageUrl.contains(QLatin1String("?resource=")))
        return {};
    // The greedy pattern removes everything up to the last "?resource="; "a?resource=x?resource=y"
    // gives "y".
    return QString(pageUrl).remove(upToResource);
}

int effectivePort(const QUrl &url)
{
    const QString scheme = schemeOf(url);
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("ftp") ? 21 : 80);
}

QString serverKey(const QUrl &url)
{
    const QString scheme = schemeOf(url);
    return (scheme.isEmpty() ? QStringLiteral("http") : scheme) + QStringLiteral("://") + url.host().toLower()
        + QLatin1Char(':') + QString::number(effectivePort(url));
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return isWebScheme(schemeOf(a)) && isWebScheme(schemeOf(b)) && !a.host().isEmpty() && serverKey(a) == serverKey(b);
}

bool followsLink(const QUrl &link, const QUrl &server)
{
    return sameOrigin(link, server);
}

bool needsPlainHttpConsent(const QUrl &server, const QString &user, const QString &password)
{
    // Consent is needed only for plain http when either credential is set.
    return schemeOf(server) == QLatin1String("http") && !(user.isEmpty() && password.isEmpty());
}

QByteArray basicAuthorization(const QString &user, const QString &password)
{
    // The HTTP Basic value: "Basic " followed by base64 of "user:password" in Latin-1.
    return "Basic " + (user + QLatin1Char(':') + password).toLatin1().toBase64();
}

bool showsProgress(int done, int total, qint64 sinceLastShown, int interval, bool completeAlways)
{
    // Example with interval 200: since 150 is shown only when completeAlways and done equals
    // total; since -1 is always shown.
    return (completeAlways && done == total) || sinceLastShown < 0 || sinceLastShown >= interval;
}

} // namespace ovbrowser
