// The browser's network layer: certificate errors go to the program's server
// session, which asks the user once a certificate, host and port for the
// run; without a session no certificate error is ignored.
#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslError>
#include <QStringList>
#include <QUrl>

#include "ovsession.h"

class OVNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit OVNetworkAccessManager(QObject *parent = nullptr);

    // True when the errors may be ignored: the session trusts the certificate.
    bool accepts(const QUrl &url, const QStringList &errorTexts, const QSslCertificate &certificate);
    static QStringList errorTexts(const QList<QSslError> &errors);
    // The certificate the errors are about (the first one named).
    static QSslCertificate certificateOf(const QList<QSslError> &errors);
    // What an answer is kept under: the server (ovbrowser::serverKey, the
    // port in effect) and the certificate.
    static QString certificateKey(const QUrl &url, const QSslCertificate &certificate);
    // The text of the certificate question, as every part of the program asks it.
    static QString question(const QUrl &url, const QStringList &errorTexts);

    OVSession *session = nullptr;

public slots:
    void sslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

};
