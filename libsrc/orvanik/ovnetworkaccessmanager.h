// Certificate errors asked of the user: once accepted, the same certificate
// on the same host and port passes without a question for as long as this
// object lives; another port or another certificate is asked about again.
#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslError>
#include <QStringList>
#include <QUrl>

#include <functional>

class OVNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit OVNetworkAccessManager(QObject *parent = nullptr);

    // True when the errors may be ignored: the key was accepted before, or
    // the user says Yes now (and the key is remembered).
    bool accepts(const QUrl &url, const QStringList &errorTexts, const QSslCertificate &certificate);
    static QStringList errorTexts(const QList<QSslError> &errors);
    // The certificate the errors are about (the first one named).
    static QSslCertificate certificateOf(const QList<QSslError> &errors);
    static QString certificateKey(const QUrl &url, const QSslCertificate &certificate);
    static QString question(const QUrl &url, const QStringList &errorTexts);

    QStringList acceptedKeys() const { return m_acceptedKeys; }
    // The question to the user; a Yes/No warning box unless replaced.
    std::function<bool(const QString &text)> ask;

public slots:
    void sslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

private:
    QStringList m_acceptedKeys;
};
