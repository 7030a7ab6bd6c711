/*
 * Posts the list of uploaded files to the server's signaling URL as a form with basic
 * authorization, and reports the server's answer through done(code, text). Only one request is
 * live at a time: a new signalDatabase aborts and detaches the previous reply, and requestFinished
 * ignores any reply but the current one. A wait cursor is shown from the post until the reply ends
 * or the object is destroyed. Certificate problems are put to the user unless the peer's
 * certificate is the one already accepted.
 */
#include "qtorhttp.h"

#include <QApplication>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>

namespace {
// Used as every request's transfer timeout in milliseconds: 60 seconds without data ends the
// request.
constexpr int requestTimeoutMs = 60000;
}

QTorHttp::QTorHttp(QWidget *parent) : m_parent(parent)
{
    // The configuration is read once, here; later calls use this copy.
    m_config.load();
}

QTorHttp::~QTorHttp()
{
    // Aborting ends the request rather than leaving it running for a destroyed object.
    if (m_reply)
        m_reply->abort();
    restoreCursor();
}

QByteArray QTorHttp::basicAuthorization(const QString &user, const QString &password)
{
    // Example: user "a" and password "b" give "Basic YTpi".
    return "Basic " + (user + QLatin1Char(':') + password).toLatin1().toBase64();
}

QByteArrayList QTorHttp::headerLines(const NetworkConfig &config, const QByteArray &connection)
{
    return {"Authorization: " + basicAuthorization(config.httpUserName, config.httpPassword),
            "User-Agent: Quillary for Orvanik", "Keep-Alive: 300", "Connection: " + connection};
}

QNetworkRequest QTorHttp::request(const QUrl &url, const NetworkConfig &config, const QByteArray &connection)
{
    QNetworkRequest request(url);
    for (const QByteArray &line : headerLines(config, connection)) {
        // Each line is split at its first colon, and the value starts two characters later, past
        // ": ". So "Keep-Alive: 300" gives the name Keep-Alive and the value 300.
        const qsizetype colon = line.indexOf(':');
        request.setRawHeader(line.left(colon), line.mid(colon + 2));
    }
    // Redirects are not followed, so a 3xx reply reaches requestFinished and is reported as a
    // signaling error.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(requestTimeoutMs);
    return request;
}

bool QTorHttp::acceptCertificateErrors(QWidget *parent, const QString &host, const QList<QSslError> &errors)
{
    QStringList texts;
    // Each error text and the host are escaped because the message box shows the text as rich
    // text.
    for (const QSslError &error : errors)
        texts << error.errorString().toHtmlEscaped();
    const QString text = tr("The server <b>%1</b> presented a certificate with these problems:<br>%2"
                            "<br><br>Connect anyway?")
                             .arg(host.toHtmlEscaped(), texts.join(QLatin1String("<br>")));
    // No is the default button, so pressing Enter refuses.
    return QMessageBox::warning(parent, tr("Certificate problems"), text, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No)
        == QMessageBox::Yes;
}

QByteArray QTorHttp::formBody(const QVXUploadList &list, const QString &uploadFolder, bool withUploadFolder)
{
    QByteArrayList images;
    QByteArrayList sidecars;
    for (const QVXUploadEntry &entry : list) {
        // Canceled entries are left out of both lists; each remaining name goes to the sidecar
        // list or the image list according to isQix.
        if (entry.isCanceled())
            continue;
        (entry.isQix() ? sidecars : images) << QUrl::toPercentEncoding(entry.fileName());
    }
    QByteArray body = "submit=post";
    if (withUploadFolder)
        body += "&uploaddir=" + QUrl::toPercentEncoding(uploadFolder);
    // Names are joined with an encoded colon: "a b.jpg" and "c.jpg" give
    // imagefiles=a%20b.jpg%3Ac.jpg, and an empty list leaves the field empty.
    body += "&imagefiles=" + images.join("%3A");
    body += "&qixfiles=" + sidecars.join("%3A");
    return body;
}

void QTorHttp::signalDatabase(const QVXUploadList &list, bool withUploadFolder)
{
    if (m_reply) {
        // Disconnected before the abort, because aborting emits finished and the old reply must
        // not be taken for the new one.
        m_reply->disconnect(this);
        m_reply->abort();
    }
    // The flag keeps override cursors from stacking when one request replaces another;
    // restoreCursor undoes exactly one.
    if (!m_waitCursor) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_waitCursor = true;
    }
    QUrl url = m_config.signalingUrl();
    // A path without a leading slash is made absolute before the request is built.
    if (!url.path().startsWith(QLatin1Char('/')))
        url.setPath(QLatin1Char('/') + url.path());
    QNetworkRequest request = QTorHttp::request(url, m_config, "Keep-Alive");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    m_reply = m_manager.post(request, formBody(list, m_config.uploadFolder(), withUploadFolder));
    connect(m_reply, &QNetworkReply::finished, this, &QTorHttp::requestFinished);
    // Capturing the reply makes the check use the reply that raised the errors; a peer certificate
    // equal to m_accepted passes without asking.
    connect(m_reply, &QNetworkReply::sslErrors, this, [this, reply = m_reply](const QList<QSslError> &errors) {
        const bool accepted = !m_accepted.isNull() && reply->sslConfiguration().peerCertificate() == m_accepted;
        if (accepted || acceptCertificateErrors(m_parent, reply->url().host(), errors))
            reply->ignoreSslErrors();
    });
}

void QTorHttp::requestFinished()
{
    QNetworkReply *reply = m_reply;
    // Ignores finished from any reply other than the current one.
    if (!reply || reply != sender())
        return;
    // Deleted later because the reply is still read below.
    reply->deleteLater();
    m_reply = nullptr;
    restoreCursor();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // Transport failure: a code below 200 that callers treat as failed.
        emit done(0, reply->errorString().toHtmlEscaped());
        return;
    }
    // The server's reply is shown as plain text, never as markup.
    const QString body = QString::fromUtf8(reply->readAll()).toHtmlEscaped();
    const int code = status.toInt();
    // Codes under 300 count as success; callers get 0 above for a transport failure.
    if (code < 300) {
        emit done(code, body);
        return;
    }
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toHtmlEscaped();
    // Only this markup is built here; the reason and the body inside it are already escaped.
    emit done(code, QStringLiteral("<h3><font color='#ff0000'>Signaling error: ") + reason
                  + QStringLiteral("</font></h3><br /><font size='-1'>") + body);
}

void QTorHttp::restoreCursor()
{
    if (m_waitCursor) {
        QApplication::restoreOverrideCursor();
        m_waitCursor = false;
    }
}
