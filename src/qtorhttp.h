// Tells the image database which files of an upload arrived: one
// form-encoded POST to the server's signaling address.
#pragma once

#include "networkconfig.h"
#include "vxuploadentry.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>

class QNetworkReply;
class QNetworkRequest;
class QWidget;

class QTorHttp : public QObject {
    Q_OBJECT
public:
    explicit QTorHttp(QWidget *parent);
    ~QTorHttp() override;

    void setConfig(const NetworkConfig &config) { m_config = config; }
    // A certificate the user has already accepted in this run: a server
    // presenting it is not asked about again. Null: ask.
    void setAcceptedCertificate(const QSslCertificate &certificate) { m_accepted = certificate; }
    void signalDatabase(const QVXUploadList &list, bool withUploadFolder);

    // The form: each value percent-encoded on its own, so no file name can
    // add or change a field.
    static QByteArray formBody(const QVXUploadList &list, const QString &uploadFolder, bool withUploadFolder);
    static QByteArray basicAuthorization(const QString &user, const QString &password);
    // A request with the headers both upload kinds share, a time limit, and
    // redirects left unfollowed so the credentials reach only this address.
    static QNetworkRequest request(const QUrl &url, const NetworkConfig &config, const QByteArray &connection);
    // The same headers as "Name: value" lines.
    static QByteArrayList headerLines(const NetworkConfig &config, const QByteArray &connection);
    // Asks the user whether to go on despite the certificate errors.
    static bool acceptCertificateErrors(QWidget *parent, const QString &host, const QList<QSslError> &errors);

signals:
    void done(int response, const QString &text);

private:
    void requestFinished();
    void restoreCursor();

    NetworkConfig m_config;
    QSslCertificate m_accepted;
    QWidget *m_parent;
    QNetworkAccessManager m_manager;
    QPointer<QNetworkReply> m_reply;
    bool m_waitCursor = false;
};
