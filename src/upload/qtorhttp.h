// Tells the image database which files of an upload arrived: one
// form-encoded POST to the server's signaling address, over HTTPS when that
// address says so and over plain HTTP otherwise.
#pragma once

#include "networkconfig.h"
#include "qtorcurl.h"
#include "vxuploadentry.h"

#include <QObject>
#include <QUrl>

#include <memory>

class HttpPost;
struct QTorHttpReply;

class QTorHttp : public QObject {
    Q_OBJECT
public:
    QTorHttp();
    ~QTorHttp() override;

    void setConfig(const NetworkConfig &config) { m_config = config; }
    // Asked about a certificate that fails verification.
    void setCertificateTrust(qtorcurl::CertificateTrust trust) { m_trust = std::move(trust); }
    void setTimeout(int ms);
    void signalDatabase(const QVXUploadList &list, bool withUploadFolder);
    // The user's Cancel while the signal is under way: done() still says
    // what became of it (unanswered when it had gone out whole).
    void cancel();

    // Where the signal goes: the signaling URL, with "/" in front of its
    // path, over HTTPS when its scheme says so and over HTTP for any other
    // (an FTP host's signal goes to the same host over HTTP).
    static QUrl signalUrl(const NetworkConfig &config);
    // The form: each value percent-encoded on its own, so no file name can
    // add or change a field.
    static QByteArray formBody(const QVXUploadList &list, const QString &uploadFolder, bool withUploadFolder);
    static QByteArray basicAuthorization(const QString &user, const QString &password);
    // The header lines both upload kinds share, as "Name: value".
    static QByteArrayList headerLines(const NetworkConfig &config, const QByteArray &connection);

signals:
    // unanswered: the signal went out whole and no answer came, so whether
    // the database took it is not known (response is 0).
    void done(int response, const QString &text, bool unanswered = false);

private:
    void requestFinished(const QTorHttpReply &reply);
    void restoreCursor();

    NetworkConfig m_config;
    qtorcurl::CertificateTrust m_trust;
    QUrl m_url;
    std::unique_ptr<HttpPost> m_post;
    bool m_waitCursor = false;
    bool m_canceled = false;
};
