#include "ovnetworkaccessmanager.h"

#include <QApplication>
#include <QMessageBox>
#include <QNetworkReply>
#include <QSslConfiguration>

OVNetworkAccessManager::OVNetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
    , ask([](const QString &text) {
        return QMessageBox::warning(nullptr, QApplication::applicationName(), text, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No)
            == QMessageBox::Yes;
    })
{
    connect(this, &QNetworkAccessManager::sslErrors, this, &OVNetworkAccessManager::sslErrors);
}

QString OVNetworkAccessManager::certificateKey(const QUrl &url, const QSslCertificate &certificate)
{
    return QStringLiteral("%1:%2:%3")
        .arg(url.host())
        .arg(url.port())
        .arg(QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex()));
}

QSslCertificate OVNetworkAccessManager::certificateOf(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors) {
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
    if (certificate.isNull())
        return false;
    const QString key = certificateKey(url, certificate);
    if (m_acceptedKeys.contains(key))
        return true;
    if (!ask || !ask(question(url, errorTexts)))
        return false;
    m_acceptedKeys.append(key);
    return true;
}

void OVNetworkAccessManager::sslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    QSslCertificate certificate = reply->sslConfiguration().peerCertificate();
    if (certificate.isNull())
        certificate = certificateOf(errors);
    if (accepts(reply->url(), errorTexts(errors), certificate))
        reply->ignoreSslErrors(errors);
}
