#include "qtorupload.h"

#include "dfilehttpuploaddevice.h"
#include "notifywidget.h"
#include "qtorhttp.h"
#include "vxuploaddialog.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
const QByteArray boundary = "19363156831049";

void warn(QWidget *parent, const QString &text)
{
    DNotificationWidget::showWarning(text, 5000, parent);
}
}

QTorUpload::QTorUpload(QWidget *parent, QTreeView *view, FormFieldList *fields)
    : m_parent(parent), m_signaller(std::make_unique<QTorHttp>(parent)), m_view(view), m_fields(fields)
{
    m_progressClock.start();
    connect(m_signaller.get(), &QTorHttp::done, this, &QTorUpload::httpOnDone);
    m_config.load();
}

QTorUpload::~QTorUpload()
{
    m_cancelled = true;
    if (m_reply)
        m_reply->abort();
    m_ftp.reset();
    delete m_dialog;
}

void QTorUpload::setConfig(const NetworkConfig &config)
{
    m_config = config;
    m_signaller->setConfig(config);
}

void QTorUpload::setFtpEndpoint(int port, const QString &caFile)
{
    m_ftpPort = port;
    m_ftpCaFile = caFile;
}

void QTorUpload::upload(const QVXUploadList &list)
{
    if (m_config.hostName.isEmpty())
        return warn(m_parent, tr("Cannot upload: Host Name is not provided."));
    if (m_config.isIncomplete())
        return warn(m_parent, tr("Cannot upload: user credentials are not provided."));
    m_list = list;
    if (m_list.isEmpty())
        return warn(m_parent, tr("Nothing to upload."));
    const QString scheme = m_config.hostUrl().scheme();
    m_ftpRoad = scheme == QLatin1String("ftp");
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        doUpload_http();
    else if (m_ftpRoad)
        doUpload_ftp();
    else
        warn(m_parent, tr("Cannot upload: Connecting protocol provided is neither HTTP, HTTPS nor FTP."));
}

void QTorUpload::showDialog(const QString &status)
{
    if (!m_dialog) {
        m_dialog = new QVXUploadDialog(m_parent);
        connect(m_dialog, &QVXUploadDialog::cancelUpload, this, &QTorUpload::onCancelUpload);
    }
    refresh();
    if (m_parent) {
        m_dialog->move(m_parent->pos());
        m_dialog->resize(m_parent->size());
    }
    m_dialog->show();
    setStatus(status);
}

void QTorUpload::refresh()
{
    if (m_dialog)
        m_dialog->setUploadList(&m_list);
}

void QTorUpload::setStatus(const QString &text)
{
    if (m_dialog)
        m_dialog->setStatus(text);
}

void QTorUpload::setError(const QString &text)
{
    if (m_dialog)
        m_dialog->setError(text);
}

void QTorUpload::doUpload_http()
{
    if (m_reply)
        m_reply->abort();
    m_manager = std::make_unique<QNetworkAccessManager>();
    m_cancelled = m_signalled = m_loggedIn = m_checkParsed = false;
    m_serverList.clear();
    m_queue.clear();
    showDialog(tr("Initializing..."));
    m_transferUrl = m_config.transferUrl();
    postHashCheck();
}

QByteArray QTorUpload::checkBody(const QVXUploadList &list)
{
    QByteArrayList digests;
    for (const QVXUploadEntry &entry : list)
        if (entry.needsHash)
            digests << entry.digest;
    const QByteArray b = "--" + boundary + "\r\n";
    return b + "Content-Disposition: form-data; name=\"upload\"\r\n\r\n" + b
        + "Content-Disposition: form-data; name=\"hashes\"\r\n\r\n" + digests.join(",\r\n") + "\r\n" + b
        + "Content-Disposition: form-data; name=\"submit\"\r\n\r\nCheck\r\n--" + boundary + "--\r\n";
}

QStringList QTorUpload::checkReplyItems(const QByteArray &body)
{
    const QString rest = QString::fromUtf8(body).mid(7);
    if (rest.isEmpty())
        return {};
    return rest.split(QLatin1Char(','));
}

void QTorUpload::postHashCheck()
{
    for (qsizetype i = 0; i < m_list.size() && !m_cancelled; ++i) {
        if (m_list[i].needsHash) {
            m_list[i].status = QVXUploadEntry::ComputingHash;
            refresh();
            setStatus(tr("Computing hash for: %1").arg(m_list[i].fileName().toHtmlEscaped()));
            QCoreApplication::processEvents();
            QString error;
            // Work on a copy: Cancel can run inside the digest's event processing.
            QVXUploadEntry entry = m_list[i];
            const QByteArray digest =
                entry.hash([this](qint64 done, qint64 total) { onDataProgress(done, total, 1000); }, &error);
            if (digest.isEmpty()) {
                cancelHttp();
                setError(error.toHtmlEscaped());
                return;
            }
            m_list[i].digest = digest;
            if (!m_cancelled)
                m_list[i].status = QVXUploadEntry::Equeued;
        }
        refresh();
    }
    if (m_cancelled)
        return;
    setStatus(tr("Connecting..."));
    QNetworkReply *reply = post("multipart/form-data; boundary=" + boundary, nullptr);
    connect(reply, &QNetworkReply::finished, this, &QTorUpload::checkFinished);
}

QNetworkReply *QTorUpload::post(const QByteArray &contentType, QIODevice *body)
{
    QNetworkRequest request = QTorHttp::request(m_transferUrl, m_config, "keep-alive");
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setTransferTimeout(m_requestTimeoutMs);
    QNetworkReply *reply = body ? m_manager->post(request, body) : m_manager->post(request, checkBody(m_list));
    m_reply = reply;
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 done, qint64 total) {
        if (m_loggedIn && m_checkParsed)
            onDataProgress(done, total, 500);
    });
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError> &errors) {
        if (QTorHttp::acceptCertificateErrors(m_parent, reply->url().host(), errors))
            reply->ignoreSslErrors();
    });
    return reply;
}

bool QTorUpload::acceptReply(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Only the inactivity limit cancels a request behind the run's back.
    const bool timedOut =
        reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError;
    if (!status.isValid() || timedOut) {
        cancelHttp();
        setError(timedOut ? tr("The server did not answer for %1 seconds; the upload was stopped.")
                                .arg(m_requestTimeoutMs / 1000.0)
                          : reply->errorString().toHtmlEscaped());
        return false;
    }
    const int code = status.toInt();
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toHtmlEscaped();
    if (code == 200) {
        if (!m_loggedIn)
            setStatus(tr("Logged in..."));
        m_loggedIn = true;
        return true;
    }
    if (code < 300) {
        setStatus(reason);
        return true;
    }
    setError(reason);
    const QString body = QString::fromUtf8(reply->readAll()).toHtmlEscaped();
    cancelHttp();
    if (m_dialog)
        m_dialog->setLabelText(QStringLiteral("<h3><font color='#ff0000'>Transferring error: ") + reason
                               + QStringLiteral("</font></h3><br /><font size='-1'>") + body);
    if (code == 401)
        setError(tr("Authentication invalid"));
    return false;
}

void QTorUpload::checkFinished()
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    reply->deleteLater();
    if (m_cancelled || !acceptReply(reply))
        return;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200 || m_checkParsed)
        return; // another success code: shown, and the run waits for Cancel
    m_checkParsed = true;
    QStringList items = checkReplyItems(reply->readAll());
    for (const QVXUploadEntry &entry : std::as_const(m_list)) {
        if (!entry.needsHash)
            continue;
        const qsizetype found = items.indexOf(QString::fromLatin1(entry.digest));
        if (found >= 0) {
            m_serverList.append(entry);
            items.removeAt(found);
        }
    }
    if (!m_serverList.isEmpty())
        updateUploadList_http();
    postEnqueued();
}

QStringList QTorUpload::pathsOnServer()
{
    QStringList paths;
    for (QVXUploadEntry &known : m_serverList) {
        if (known.isQix())
            continue;
        for (QVXUploadEntry &entry : m_list)
            if (entry.sameFile(known))
                paths << entry.path;
    }
    return paths;
}

bool QTorUpload::askAgain(const QStringList &paths)
{
    QStringList escaped;
    for (const QString &path : paths)
        escaped << path.toHtmlEscaped();
    QString joined = escaped.join(QLatin1String("<br>"));
    if (joined.size() > 1000)
        joined = joined.left(1000) + QLatin1String("...");
    return QMessageBox::question(m_parent, tr("Some files probably were uploaded previously"),
                                 tr("<b>Following files were found on the server:</b><br>") + joined
                                     + tr("<br><br><b>Would you like to re-transfer these files again?</b>"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
        == QMessageBox::Yes;
}

void QTorUpload::updateUploadList_http()
{
    const QStringList paths = pathsOnServer();
    if (askAgain(paths) || m_cancelled)
        return;
    qsizetype declined = 0;
    for (const QString &path : paths) {
        const qsizetype index = uploadListIndexOfPath(m_list, path);
        const int group = m_list[index].group;
        for (QVXUploadEntry &entry : m_list) {
            if (entry.group == group && !entry.isCanceled()) {
                entry.status = QVXUploadEntry::Canceled;
                ++declined;
            }
        }
    }
    refresh();
    if (declined == m_list.size()) {
        m_cancelled = true;
        setStatus(tr("All uploads canceled."));
    }
}

void QTorUpload::postEnqueued()
{
    if (m_cancelled)
        return;
    for (qsizetype i = 0; i < m_list.size(); ++i)
        if (m_list[i].isEnqueued())
            m_queue << i;
    postNext();
}

void QTorUpload::postNext()
{
    while (!m_queue.isEmpty() && !m_cancelled) {
        const qsizetype index = m_queue.takeFirst();
        QVXUploadEntry &entry = m_list[index];
        // The file and its body belong to the request and go with it.
        auto file = std::make_unique<QFile>(entry.path);
        auto body = std::make_unique<DFileHttpUploadDevice>(file.get(), QString::fromLatin1(boundary));
        if (!file->open(QIODevice::ReadOnly) || !body->open(QIODevice::ReadOnly)) {
            entry.status = QVXUploadEntry::Canceled;
            refresh();
            continue;
        }
        entry.requestId = m_nextRequestId++;
        QNetworkReply *reply =
            post("multipart/form-data; boundary=" + QByteArray(27, '-') + boundary, body.get());
        body->setParent(reply);
        file.release()->setParent(body.release());
        entry.status = QVXUploadEntry::InTransfer;
        setStatus(tr("Uploading: %1").arg(entry.fileName().toHtmlEscaped()));
        refresh();
        connect(reply, &QNetworkReply::finished, this, [this, id = entry.requestId] { fileFinished(id); });
        return;
    }
    signalWhenFinished(false);
}

void QTorUpload::fileFinished(int requestId)
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    reply->deleteLater();
    if (m_cancelled || !acceptReply(reply))
        return;
    uploadListSetStatusById(m_list, requestId, QVXUploadEntry::Transfered);
    refresh();
    postNext();
}

void QTorUpload::signalWhenFinished(bool withUploadFolder)
{
    if (m_cancelled || m_signalled || !uploadListAllFinished(m_list))
        return;
    m_signalled = true;
    m_signaller->signalDatabase(m_list, withUploadFolder);
    for (QVXUploadEntry &entry : m_list)
        if (entry.status == QVXUploadEntry::Transfered)
            entry.status = QVXUploadEntry::InSignaling;
    refresh();
    if (m_dialog) {
        m_dialog->setMaximum(100);
        m_dialog->setValue(0);
    }
    setStatus(tr("Signaling database..."));
}

void QTorUpload::httpOnDone(int code, const QString &text)
{
    const int status = code >= 200 && code < 300 ? QVXUploadEntry::Done : QVXUploadEntry::ErrorSignaling;
    for (QVXUploadEntry &entry : m_list)
        if (entry.status == QVXUploadEntry::InSignaling)
            entry.status = status;
    if (!m_dialog)
        return;
    refresh();
    m_dialog->setMaximum(100);
    m_dialog->setValue(100);
    if (code < 200)
        m_dialog->setLabelText(text);
    else
        m_dialog->setStatus(text);
}

void QTorUpload::onDataProgress(qint64 done, qint64 total, int intervalMs)
{
    if (!m_dialog || m_cancelled || total <= 0 || m_progressClock.elapsed() < intervalMs)
        return;
    m_progressClock.restart();
    m_dialog->setMaximum(100);
    m_dialog->setValue(int(done * 100 / total));
}

void QTorUpload::onCancelUpload()
{
    if (m_ftpRoad)
        cancelFtp();
    else
        cancelHttp();
}

void QTorUpload::cancelHttp()
{
    m_cancelled = true;
    m_queue.clear();
    if (m_reply)
        m_reply->abort();
    cancelUnfinished();
}

// Entries not yet sent become Canceled, so the window turns to "Close".
void QTorUpload::cancelUnfinished()
{
    qsizetype count = 0;
    for (QVXUploadEntry &entry : m_list) {
        if (entry.status != QVXUploadEntry::Transfered && !entry.isCanceled()) {
            entry.status = QVXUploadEntry::Canceled;
            ++count;
        }
    }
    refresh();
    qsizetype canceled = 0;
    for (const QVXUploadEntry &entry : std::as_const(m_list))
        canceled += entry.isCanceled();
    if (canceled == m_list.size())
        setStatus(tr("All uploads canceled."));
    else if (count > 0)
        setStatus(tr("Current uploads canceled."));
}
