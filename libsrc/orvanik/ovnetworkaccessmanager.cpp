/*
 * Routes the manager's TLS errors to an optional session. The errors of each reply become texts
 * and a certificate, and they are ignored only when the session trusts that certificate for the
 * reply's URL. The static helpers build the question text and the key an answer is stored under,
 * so that other callers can share them.
 */
#include "ovnetworkaccessmanager.h"

#include "ovbrowserlogic.h"

#include <QNetworkReply>
#include <QSslConfiguration>

OVNetworkAccessManager::OVNetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    // The manager's own sslErrors signal feeds the slot of the same name, so every reply with
    // certificate errors goes through accepts.
    connect(this, &QNetworkAccessManager::sslErrors, this, &OVNetworkAccessManager::sslErrors);
}

QString OVNetworkAccessManager::certificateKey(const QUrl &url, const QSslCertificate &certificate)
{
    // The port in effect: "host:443" and "host" are one server.
    return ovbrowser::serverKey(url) + QLatin1Char(' ')
        + QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

QSslCertificate OVNetworkAccessManager::certificateOf(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors) {
        // Errors without a certificate are skipped; when none carries one, a null certificate is
        // returned, and accepts then refuses.
        if (!error.certificate().isNull())
            return error.certificate();
    }
    return QSslCertificate();
}

QString OVNetworkAccessManager::question(const QUrl &url, const QStringList &errorTexts)
{
    return QStringLiteral("SSL Errors:\n\n%1\n\n%2\n\nDo you want to ignore these errors for this host?")
        .arg(url.toString(QUrl::RemoveUserInfo), errorTexts.join(QLatin1Char('\n')));
}

QStringList OVNetworkAccessManager::errorTexts(const QList<QSslError> &errors)
{
    QStringList texts;
    for (const QSslError &error : errors)
        texts.append(error.errorString());
    return texts;
}

bool OVNetworkAccessManager::accepts(const QUrl &url, const QStringList &errorTexts,
                                     const QSslCertificate &certificate)
{
    // Without the certificate there is nothing the answer could be tied to.
    return !certificate.isNull() && session && session->trustsCertificate(url, errorTexts, certificate);
}

void OVNetworkAccessManager::sslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    // The peer certificate is preferred; a certificate named in the errors is the fallback when
    // the handshake left none.
    QSslCertificate certificate = reply->sslConfiguration().peerCertificate();
    if (certificate.isNull())
        certificate = certificateOf(errors);
    // Without ignoreSslErrors the reply fails with these errors.
    if (accepts(reply->url(), errorTexts(errors), certificate))
        reply->ignoreSslErrors(errors);
}
