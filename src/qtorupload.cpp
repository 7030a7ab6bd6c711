/*
 * Runs an upload of a file list, choosing the HTTP(S) path or the FTP path by the scheme of the
 * host URL. The HTTP path computes missing digests and posts them in a hash check, then asks
 * whether files the server already holds should be sent again. It then posts the queued files one
 * at a time through a QTorHttpPost, each post starting when the previous one finishes. When every
 * entry is finished, the list is signaled to the database through QTorHttp, whose done() sets the
 * final statuses. A certificate failure is put to the user, where a Yes pins the key and repeats
 * the same post; the dialog shows statuses, errors and throttled progress, and its Cancel stops
 * the run.
 */
#include "qtorupload.h"

#include "dfilehttpuploaddevice.h"
#include "notifywidget.h"
#include "qtorhttp.h"
#include "qtorhttppost.h"
#include "vxdigestpool.h"
#include "vxuploaddialog.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QSslError>
#include <QTimer>

namespace {
// The multipart separator shared by the hash-check body and the file bodies.
const QByteArray boundary = "19363156831049";

void warn(QWidget *parent, const QString &text)
{
    // Shown for 5000 ms.
    DNotificationWidget::showWarning(text, 5000, parent);
}
}

QTorUpload::QTorUpload(QWidget *parent, QTreeView *view)
    : m_parent(parent), m_signaller(std::make_unique<QTorHttp>(parent)), m_view(view)
{
    // One clock throttles every progress update, for hashing and posting alike.
    m_progressClock.start();
    connect(m_signaller.get(), &QTorHttp::done, this, &QTorUpload::httpOnDone);
    // The saved network settings are loaded at once; setConfig() can replace them later.
    m_config.load();
}

QTorUpload::~QTorUpload()
{
    // Set first so completions and progress arriving during teardown are ignored; resetting the
    // post cancels and joins its worker.
    m_cancelled = true;
    m_post.reset();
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
    // Stored before the empty check, so an empty list still replaces the previous one.
    m_list = list;
    if (m_list.isEmpty())
        return warn(m_parent, tr("Nothing to upload."));
    const QString scheme = m_config.hostUrl().scheme();
    // Recorded so that Cancel reaches the matching path.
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
    // A post of an earlier run is stopped; this run makes its own connection.
    m_post = std::make_unique<QTorHttpPost>();
    m_post->setTimeout(m_requestTimeoutMs);
    connect(m_post.get(), &QTorHttpPost::progress, this, [this](qint64 done, qint64 total) {
        // Progress of the hash-check post is not shown; only file posts, after login and the
        // parsed check, move the bar, at most every 500 ms.
        if (m_loggedIn && m_checkParsed)
            onDataProgress(done, total, 500);
    });
    connect(m_post.get(), &QTorHttpPost::finished, this, &QTorUpload::postFinished);
    // A null certificate makes the signaler ask again in each new run.
    m_signaller->setAcceptedCertificate(QSslCertificate());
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
    // Drops the first seven characters of the reply and splits the rest at commas; a reply of
    // seven characters or fewer gives no items.
    const QString rest = QString::fromUtf8(body).mid(7);
    if (rest.isEmpty())
        return {};
    return rest.split(QLatin1Char(','));
}

// The digests are computed several at once, and reported one by one in
// list order. False when the run was cancelled or a file cannot be read.
bool QTorUpload::computeDigests()
{
    QList<qsizetype> indexes;
    QStringList paths;
    for (qsizetype i = 0; i < m_list.size(); ++i) {
        // Only entries that need a hash, are not qix entries and have no digest yet are hashed, so
        // digests already computed are reused.
        if (m_list[i].needsHash && !m_list[i].isQix() && m_list[i].digest.isEmpty()) {
            indexes << i;
            paths << m_list[i].path;
        }
    }
    // Workers only wake this thread; the progress is read every tick.
    QVXDigestPool pool(paths, [this] { QMetaObject::invokeMethod(this, [] {}, Qt::QueuedConnection); });
    QTimer tick;
    // The 100 ms timer also wakes the wait, so progress moves even while no digest finishes.
    tick.start(100);
    for (qsizetype k = 0; k < indexes.size() && !m_cancelled; ++k) {
        QVXUploadEntry &entry = m_list[indexes[k]];
        entry.status = QVXUploadEntry::ComputingHash;
        refresh();
        setStatus(tr("Computing hash for: %1").arg(entry.fileName().toHtmlEscaped()));
        QCoreApplication::processEvents();
        // Each wait handles events, so the dialog stays live and Cancel can set m_cancelled
        // mid-loop.
        while (!m_cancelled && !pool.isDone(k)) {
            onDataProgress(pool.bytesDone(k), pool.size(k), 1000);
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        if (m_cancelled)
            break;
        // Cancel may have run in the events above; entries are looked up again.
        QVXUploadEntry &done = m_list[indexes[k]];
        // An empty digest marks a file that failed; the whole run is cancelled and the pool's
        // error is shown.
        if (pool.digest(k).isEmpty()) {
            cancelHttp();
            setError(pool.error(k).toHtmlEscaped());
            return false;
        }
        done.digest = pool.digest(k);
        done.status = QVXUploadEntry::Equeued;
        refresh();
    }
    return !m_cancelled;
}

void QTorUpload::postHashCheck()
{
    if (!computeDigests())
        return;
    setStatus(tr("Connecting..."));
    auto body = std::make_unique<QBuffer>();
    body->setData(checkBody(m_list));
    body->open(QIODevice::ReadOnly);
    // Request id 0 marks the hash check; file posts use ids from m_nextRequestId.
    post("multipart/form-data; boundary=" + boundary, std::move(body), 0);
}

void QTorUpload::post(const QByteArray &contentType, std::unique_ptr<QIODevice> body, int requestId)
{
    m_postId = requestId;
    // Keep-alive lets the posts of this run share the connection that the post object keeps.
    m_post->post(m_transferUrl, QTorHttp::headerLines(m_config, "keep-alive") << "Content-Type: " + contentType,
                 std::move(body));
}

void QTorUpload::postFinished(const QTorHttpReply &reply)
{
    if (m_cancelled)
        return;
    // A non-empty chain means the certificate failed verification and nothing was sent.
    if (!reply.peerCertificates.isEmpty()) {
        if (acceptCertificate(reply.peerCertificates)) {
            m_post->repost();
            return;
        }
        if (m_cancelled)
            return; // Cancel was pressed while the question was open
    }
    // The id recorded by post() tells which kind of post this reply belongs to.
    if (m_postId == 0)
        checkFinished(reply);
    else
        fileFinished(reply, m_postId);
}

// The server's certificate failed verification: the user is asked as for
// any other connection, and a Yes pins this run to the certificate's key.
bool QTorUpload::acceptCertificate(const QByteArrayList &chain)
{
    QList<QSslCertificate> certificates;
    for (const QByteArray &pem : chain)
        certificates << QSslCertificate(pem, QSsl::Pem);
    const QString host = m_transferUrl.host();
    // Qt's own check names the errors; if it finds none, curl's check still failed, so the chain
    // is reported as untrusted.
    QList<QSslError> errors = QSslCertificate::verify(certificates, host);
    if (errors.isEmpty())
        errors << QSslError(QSslError::CertificateUntrusted, certificates.first());
    // The pin comes from the server's own certificate, the first in the chain; an unreadable one
    // refuses.
    const QByteArray pin = QTorHttpPost::publicKeyPin(chain.first());
    // A Cancel pressed while the question was open also refuses.
    if (pin.isEmpty() || !QTorHttp::acceptCertificateErrors(m_parent, host, errors) || m_cancelled)
        return false;
    m_post->setPinnedKey(pin);
    // The signaler will then accept the same certificate without asking again.
    m_signaller->setAcceptedCertificate(certificates.first());
    return true;
}

bool QTorUpload::acceptReply(const QTorHttpReply &reply)
{
    if (reply.status == 0) {
        cancelHttp();
        // Only the inactivity limit stops a request behind the run's back.
        setError(reply.timedOut ? tr("The server did not answer for %1 seconds; the upload was stopped.")
                                      .arg(m_requestTimeoutMs / 1000.0)
                                : reply.error.toHtmlEscaped());
        return false;
    }
    const int code = reply.status;
    const QString reason = QString::fromUtf8(reply.reason).toHtmlEscaped();
    // Only 200 counts as logged in, and "Logged in..." is shown once per run.
    if (code == 200) {
        if (!m_loggedIn)
            setStatus(tr("Logged in..."));
        m_loggedIn = true;
        return true;
    }
    // Any status below 300 other than 200, 1xx included, shows its reason and is accepted; the
    // caller decides whether to go on.
    if (code < 300) {
        setStatus(reason);
        return true;
    }
    // Any status from 300 up cancels the run and puts the reason and the escaped body in the
    // dialog label.
    setError(reason);
    const QString body = QString::fromUtf8(reply.body).toHtmlEscaped();
    cancelHttp();
    if (m_dialog)
        m_dialog->setLabelText(QStringLiteral("<h3><font color='#ff0000'>Transferring error: ") + reason
                               + QStringLiteral("</font></h3><br /><font size='-1'>") + body);
    // A 401 replaces the error line with an authentication message.
    if (code == 401)
        setError(tr("Authentication invalid"));
    return false;
}

void QTorUpload::checkFinished(const QTorHttpReply &reply)
{
    if (!acceptReply(reply))
        return;
    if (reply.status != 200 || m_checkParsed)
        return; // another success code: shown, and the run waits for Cancel
    m_checkParsed = true;
    QStringList items = checkReplyItems(reply.body);
    for (const QVXUploadEntry &entry : std::as_const(m_list)) {
        if (!entry.needsHash)
            continue;
        // Each server item matches once: a match is removed, so with two entries of digest "a" and
        // one "a" in the reply, only the first entry goes on the server list.
        const qsizetype found = items.indexOf(QString::fromLatin1(entry.digest));
        if (found >= 0) {
            m_serverList.append(entry);
            items.removeAt(found);
        }
    }
    // With nothing on the server, the user is not asked.
    if (!m_serverList.isEmpty())
        updateUploadList_http();
    postEnqueued();
}

QStringList QTorUpload::pathsOnServer()
{
    QStringList paths;
    for (QVXUploadEntry &known : m_serverList) {
        // qix entries are left out of the question.
        if (known.isQix())
            continue;
        // Each list entry that sameFile() matches adds its path, so one server entry may name
        // several files.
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
    // Long lists are cut at 1000 characters and end with an ellipsis.
    if (joined.size() > 1000)
        joined = joined.left(1000) + QLatin1String("...");
    // Yes is the default answer.
    return QMessageBox::question(m_parent, tr("Some files probably were uploaded previously"),
                                 tr("<b>Following files were found on the server:</b><br>") + joined
                                     + tr("<br><br><b>Would you like to re-transfer these files again?</b>"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
        == QMessageBox::Yes;
}

void QTorUpload::updateUploadList_http()
{
    const QStringList paths = pathsOnServer();
    // A Yes (send again) leaves every entry as it is.
    if (askAgain(paths) || m_cancelled)
        return;
    qsizetype declined = 0;
    for (const QString &path : paths) {
        const qsizetype index = uploadListIndexOfPath(m_list, path);
        // Declining a file cancels its whole group, every entry with the same group number.
        const int group = m_list[index].group;
        for (QVXUploadEntry &entry : m_list) {
            // Entries already canceled are not counted again, so declined counts distinct entries.
            if (entry.group == group && !entry.isCanceled()) {
                entry.status = QVXUploadEntry::Canceled;
                ++declined;
            }
        }
    }
    refresh();
    // When every entry is canceled, the run ends here and postEnqueued() sends nothing.
    if (declined == m_list.size()) {
        m_cancelled = true;
        setStatus(tr("All uploads canceled."));
    }
}

void QTorUpload::postEnqueued()
{
    if (m_cancelled)
        return;
    // Indexes are queued in list order, and postNext() sends them front to back.
    for (qsizetype i = 0; i < m_list.size(); ++i)
        if (m_list[i].isEnqueued())
            m_queue << i;
    postNext();
}

void QTorUpload::postNext()
{
    // Each pass either starts one post and returns, or cancels an entry that cannot be opened and
    // tries the next.
    while (!m_queue.isEmpty() && !m_cancelled) {
        const qsizetype index = m_queue.takeFirst();
        QVXUploadEntry &entry = m_list[index];
        // The body owns its file; both go with the post.
        auto file = std::make_unique<QFile>(entry.path);
        auto body = std::make_unique<DFileHttpUploadDevice>(file.get(), QString::fromLatin1(boundary));
        const bool opened = file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)
            && body->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // The file is handed to the body before the open check, so a failed open still frees both
        // when body leaves scope.
        file.release()->setParent(body.get());
        if (!opened) {
            entry.status = QVXUploadEntry::Canceled;
            refresh();
            continue;
        }
        // The reply's completion carries this id back, and fileFinished() marks the entry
        // Transfered by it.
        entry.requestId = m_nextRequestId++;
        entry.status = QVXUploadEntry::InTransfer;
        setStatus(tr("Uploading: %1").arg(entry.fileName().toHtmlEscaped()));
        refresh();
        post("multipart/form-data; boundary=" + QByteArray(27, '-') + boundary, std::move(body), entry.requestId);
        return;
    }
    // Reached when the queue is empty or the run is cancelled; signalWhenFinished() checks both
    // itself.
    signalWhenFinished(false);
}

void QTorUpload::fileFinished(const QTorHttpReply &reply, int requestId)
{
    if (!acceptReply(reply))
        return;
    uploadListSetStatusById(m_list, requestId, QVXUploadEntry::Transfered);
    refresh();
    // The next file starts only after this reply has been accepted.
    postNext();
}

void QTorUpload::signalWhenFinished(bool withUploadFolder)
{
    // Signals once per run, and only when uploadListAllFinished() holds for the whole list.
    if (m_cancelled || m_signalled || !uploadListAllFinished(m_list))
        return;
    m_signalled = true;
    m_signaller->signalDatabase(m_list, withUploadFolder);
    // Only transferred entries wait for the database answer; canceled ones keep their status.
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
    // Any 2xx answer marks the signaled entries Done; every other code, 0 included, marks them
    // ErrorSignaling.
    const int status = code >= 200 && code < 300 ? QVXUploadEntry::Done : QVXUploadEntry::ErrorSignaling;
    for (QVXUploadEntry &entry : m_list)
        if (entry.status == QVXUploadEntry::InSignaling)
            entry.status = status;
    if (!m_dialog)
        return;
    refresh();
    m_dialog->setMaximum(100);
    m_dialog->setValue(100);
    // Codes below 200 put the text in the dialog's label, the others in its status line.
    if (code < 200)
        m_dialog->setLabelText(text);
    else
        m_dialog->setStatus(text);
}

void QTorUpload::onDataProgress(qint64 done, qint64 total, int intervalMs)
{
    // Example: done 250 of total 1000 gives 25%; an update sooner than intervalMs after the
    // previous one is dropped.
    if (!m_dialog || m_cancelled || total <= 0 || m_progressClock.elapsed() < intervalMs)
        return;
    m_progressClock.restart();
    m_dialog->setMaximum(100);
    // done*100 is computed in 64 bits, so sizes of large files do not overflow.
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
    // The worker's callbacks see this flag and abort the transfer.
    if (m_post)
        m_post->cancel();
    cancelUnfinished();
}

// Entries not yet sent become Canceled, so the window turns to "Close".
void QTorUpload::cancelUnfinished()
{
    qsizetype count = 0;
    for (QVXUploadEntry &entry : m_list) {
        // Transfered entries keep their status; every other entry not yet canceled becomes
        // Canceled.
        if (entry.status != QVXUploadEntry::Transfered && !entry.isCanceled()) {
            entry.status = QVXUploadEntry::Canceled;
            ++count;
        }
    }
    refresh();
    qsizetype canceled = 0;
    for (const QVXUploadEntry &entry : std::as_const(m_list))
        canceled += entry.isCanceled();
    // Example: with three entries, one transferred and two newly canceled, the status reads
    // "Current uploads canceled."
    if (canceled == m_list.size())
        setStatus(tr("All uploads canceled."));
    else if (count > 0)
        setStatus(tr("Current uploads canceled."));
}
