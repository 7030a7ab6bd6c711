#include "qtorupload.h"

#include "notifywidget.h"
#include "ftproad.h"
#include "qtorhttp.h"
#include "httproad.h"
#include "showntext.h"

#include <QUrl>

#include <algorithm>

namespace {

void warn(QWidget *parent, const QString &text)
{
    DNotificationWidget::showWarning(text, 5000, parent);
}

} // namespace

QTorUpload::QTorUpload(QWidget *parent) : m_parent(parent), m_signaller(std::make_unique<QTorHttp>())
{
    m_progressClock.start();
    connect(m_signaller.get(), &QTorHttp::done, this, &QTorUpload::httpOnDone);
    m_signaller->setCertificateTrust(
        [this](const QUrl &server, const QByteArrayList &chain) { return trust(server, chain); });
    m_config.load();
}

QTorUpload::~QTorUpload()
{
    // A run cut short here leaves what was under way unconfirmed.
    if (m_record)
        recordRun();
    m_cancelled = true;
    m_road.reset();
    m_signaller.reset();
    delete m_dialog;
}

void QTorUpload::setConfig(const NetworkConfig &config)
{
    m_config = config;
    m_signaller->setConfig(config);
}

void QTorUpload::setRequestTimeout(int ms)
{
    m_requestTimeoutMs = ms;
    m_signaller->setTimeout(ms);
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
    const bool ftpRoad = scheme == QLatin1String("ftp");
    if (!ftpRoad && scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return warn(m_parent, tr("Cannot upload: Connecting protocol provided is neither HTTP, HTTPS nor FTP."));
    // Asked before anything of the run is sent (the session asks once a run
    // of the program).
    const QList<QUrl> destinations = accountDestinations(ftpRoad);
    if (!m_session->mayUseAccount(destinations)) {
        QStringList plain;
        for (const QUrl &url : destinations)
            if (url.scheme() != QLatin1String("https") && !plain.contains(ServerSession::originText(url)))
                plain << ServerSession::originText(url);
        return warn(m_parent, tr("Nothing was uploaded: the password is not sent unencrypted to %1.")
                                  .arg(plain.join(QStringLiteral(", ")).toHtmlEscaped()));
    }

    m_cancelled = m_signalled = m_stopping = m_signalUnknown = false;
    m_record = std::make_unique<UploadRecord>(m_config);
    m_serverList.clear();
    m_done = m_total = 0;
    m_road = makeRoad(ftpRoad);
    UploadRoad *road = m_road.get();
    connect(road, &UploadRoad::status, this, [this](const QString &text) {
        if (!m_cancelled)
            setStatus(safeinput::shownText(text).toHtmlEscaped());
    });
    connect(road, &UploadRoad::entryChanged, this, [this](qsizetype index, int status) {
        m_list[index].status = status;
        // Each file's transfer fills the bar from the start.
        if (status == QVXUploadEntry::InTransfer && !m_cancelled)
            showProgress(0, 1);
        refresh();
    });
    connect(road, &UploadRoad::digestComputed, this,
            [this](qsizetype index, const QByteArray &digest) { m_list[index].digest = digest; });
    connect(road, &UploadRoad::found, this, &QTorUpload::onFound);
    connect(road, &UploadRoad::progress, this, &QTorUpload::onProgress);
    connect(road, &UploadRoad::sent, this, &QTorUpload::signalWhenFinished);
    connect(road, &UploadRoad::failed, this, &QTorUpload::onFailed);
    connect(road, &UploadRoad::stopped, this, &QTorUpload::onStopped);
    showDialog();
    road->start(m_list);
}

QList<QUrl> QTorUpload::accountDestinations(bool ftpRoad) const
{
    QList<QUrl> urls{QTorHttp::signalUrl(m_config)};
    if (!ftpRoad)
        urls.prepend(m_config.transferUrl());
    for (QUrl &url : urls)
        url.setScheme(url.scheme().toLower());
    return urls;
}

std::unique_ptr<UploadRoad> QTorUpload::makeRoad(bool ftpRoad)
{
    const auto trustHere = [this](const QUrl &server, const QByteArrayList &chain) { return trust(server, chain); };
    const int timeoutMs = m_requestTimeoutMs >= 0 ? m_requestTimeoutMs : m_session->inactivityMs();
    m_signaller->setTimeout(timeoutMs);
    if (!ftpRoad)
        return std::make_unique<HttpRoad>(m_config, trustHere, timeoutMs);
    FtpSettings settings = FtpSettings::fromConfig(m_config);
    settings.port = m_ftpPort;
    const auto plainLogin = [this, host = settings.host] {
        return m_questions.plainFtp && m_questions.plainFtp(host) && !m_cancelled;
    };
    return std::make_unique<FtpRoad>(settings, plainLogin, trustHere, timeoutMs);
}

// A certificate that fails verification is asked about by the session, once
// a certificate, host and port for the program's run; the connection then
// holds the server to its key.
QByteArray QTorUpload::trust(const QUrl &server, const QByteArrayList &chain)
{
    const QByteArray pin = qtorcurl::publicKeyPin(chain.value(0));
    if (pin.isEmpty() || m_cancelled)
        return {};
    QStringList texts;
    for (const QSslError &error : qtorcurl::certificateErrors(chain, server.host()))
        texts << error.errorString();
    if (!m_session->trustsCertificate(server, texts, QSslCertificate(chain.value(0), QSsl::Pem)) || m_cancelled)
        return {};
    return pin;
}

void QTorUpload::showDialog()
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

void QTorUpload::onFound(const QVXUploadList &onServer)
{
    if (m_cancelled)
        return;
    m_serverList = onServer;
    const QStringList found = pathsOnServer();
    // What an earlier upload left unconfirmed. Where the server's answer
    // speaks for a file it decides: an FTP folder that does not list the
    // file does not hold it. An HTTP Check that does not name an image may
    // only not have imported it yet, and it cannot speak for other files.
    const bool ftpRoad = m_road->namesUploadFolder();
    QStringList unconfirmed;
    for (QVXUploadEntry &entry : m_list) {
        if (!entry.isEnqueued() || !m_record->what(entry.path) || found.contains(entry.path)
            || unconfirmed.contains(entry.path))
            continue;
        const bool listed = std::any_of(m_serverList.begin(), m_serverList.end(),
                                        [&](QVXUploadEntry &known) { return entry.sameFile(known); });
        if (!ftpRoad || listed)
            unconfirmed << entry.path;
    }
    if (!found.isEmpty() || !unconfirmed.isEmpty()) {
        // Unasked, what may be there already is not sent again.
        const bool again = m_questions.sendAgain ? m_questions.sendAgain(found, unconfirmed) : unconfirmed.isEmpty();
        if (m_cancelled)
            return;
        if (!again) {
            m_road->decline(m_list, found + unconfirmed);
            // A declined file counts as uploaded on FTP, and the signal names
            // it; one a signal already named goes no second time unasked.
            for (QVXUploadEntry &entry : m_list)
                if (entry.status == QVXUploadEntry::Transfered
                    && m_record->what(entry.path) == UploadRecord::SignalUnknown)
                    entry.status = QVXUploadEntry::Canceled;
            refresh();
            if (std::all_of(m_list.cbegin(), m_list.cend(), [](const QVXUploadEntry &e) { return e.isCanceled(); })) {
                m_cancelled = true;
                m_road->cancel();
                setStatus(tr("All uploads canceled."));
                return;
            }
        }
    }
    QList<QTorUploadFile> files;
    for (qsizetype i = 0; i < m_list.size(); ++i)
        if (m_list[i].isEnqueued())
            files.append({i, m_list[i].path});
    m_road->send(files);
}

QString QTorUpload::notSignalledText() const
{
    // The database hears of a run only at its end: what went before a stop
    // is on the server, but not in the database.
    const auto transferred = std::count_if(m_list.cbegin(), m_list.cend(), [](const QVXUploadEntry &e) {
        return e.status == QVXUploadEntry::Transfered;
    });
    return transferred == 0 ? QString()
        : transferred == 1
        ? tr("The database was not signalled, so it does not list the file transferred.")
        : tr("The database was not signalled, so it does not list the %1 files transferred.").arg(transferred);
}

void QTorUpload::onFailed(const QTorUploadFailure &failure)
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    if (failure.failedIndex >= 0 && failure.failedIndex < m_list.size())
        m_list[failure.failedIndex].status = failure.failedStatus;
    if (failure.cancelsUnsent)
        cancelUnfinished();
    refresh();
    // The bar stays where the transfer stopped, not at a later or earlier mark.
    showProgress(m_done, m_total);
    recordRun();
    const QString notSignalled = notSignalledText();
    // The error may be the server's words: bounded once, before the markup.
    QString error = safeinput::shownText(failure.error);
    if (!notSignalled.isEmpty())
        error += QLatin1Char(' ') + notSignalled;
    error = error.toHtmlEscaped();
    if (failure.notify)
        warn(m_parent, error);
    setError(error);
    if (!failure.details.isEmpty() && m_dialog)
        m_dialog->setLabelText(notSignalled.isEmpty() ? failure.details
                                                      : failure.details + QStringLiteral("</font><p>")
                                                            + notSignalled.toHtmlEscaped() + QStringLiteral("</p>"));
}

void QTorUpload::signalWhenFinished()
{
    if (m_cancelled || m_signalled || !uploadListAllFinished(m_list))
        return;
    m_signalled = true;
    m_signaller->signalDatabase(m_list, m_road->namesUploadFolder());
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

void QTorUpload::httpOnDone(int code, const QString &text, bool unanswered)
{
    // A signal that went out whole and got no answer may have been taken.
    const int status = unanswered ? QVXUploadEntry::Unknown
        : code >= 200 && code < 300 ? QVXUploadEntry::Done
                                    : QVXUploadEntry::ErrorSignaling;
    m_signalUnknown = unanswered;
    for (QVXUploadEntry &entry : m_list)
        if (entry.status == QVXUploadEntry::InSignaling)
            entry.status = status;
    recordRun();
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

void QTorUpload::recordRun()
{
    for (const QVXUploadEntry &entry : std::as_const(m_list)) {
        switch (entry.status) {
        case QVXUploadEntry::Done:
            m_record->forget(entry.path);
            break;
        case QVXUploadEntry::Unknown:
            m_record->remember(entry.path,
                               m_signalUnknown ? UploadRecord::SignalUnknown : UploadRecord::FileUnknown);
            break;
        case QVXUploadEntry::InTransfer: // only while the pipeline goes mid-run
            m_record->remember(entry.path, UploadRecord::FileUnknown);
            break;
        case QVXUploadEntry::InSignaling:
            m_record->remember(entry.path, UploadRecord::SignalUnknown);
            break;
        case QVXUploadEntry::Transfered:
        case QVXUploadEntry::ErrorSignaling:
            m_record->remember(entry.path, UploadRecord::NotSignalled);
            break;
        default:
            // Not sent by this run: what an earlier one left stays.
            break;
        }
    }
    m_record->save();
}

void QTorUpload::onProgress(qint64 done, qint64 total, int intervalMs)
{
    // After Cancel, how far the file under way got still counts.
    if ((m_cancelled && !m_stopping) || total <= 0)
        return;
    m_done = done;
    m_total = total;
    if (m_progressClock.elapsed() < intervalMs)
        return;
    m_progressClock.restart();
    showProgress(done, total);
}

void QTorUpload::showProgress(qint64 done, qint64 total)
{
    m_done = done;
    m_total = total;
    if (!m_dialog)
        return;
    m_dialog->setMaximum(100);
    m_dialog->setValue(total > 0 ? int(done * 100 / total) : 0);
}

void QTorUpload::onCancelUpload()
{
    if (!m_road || m_cancelled)
        return;
    // The road's last word says whether the file under way went out whole.
    m_cancelled = m_stopping = true;
    setStatus(tr("Canceling..."));
    m_road->stop();
}

void QTorUpload::onStopped(qsizetype unknownIndex, const QString &said)
{
    if (!m_stopping)
        return;
    m_stopping = false;
    if (unknownIndex >= 0 && unknownIndex < m_list.size())
        m_list[unknownIndex].status = QVXUploadEntry::Unknown;
    const qsizetype count = cancelUnfinished();
    refresh();
    showProgress(m_done, m_total);
    recordRun();
    QString text = said.isEmpty() ? canceledText(count) : safeinput::shownText(said);
    if (const QString notSignalled = notSignalledText(); !notSignalled.isEmpty())
        text += QLatin1Char(' ') + notSignalled;
    setStatus(text.toHtmlEscaped());
}

// Entries not yet sent become Canceled, so the window turns to "Close".
qsizetype QTorUpload::cancelUnfinished()
{
    qsizetype count = 0;
    for (QVXUploadEntry &entry : m_list) {
        if (entry.status != QVXUploadEntry::Transfered && !entry.isCanceled() && !entry.isFailed()) {
            entry.status = QVXUploadEntry::Canceled;
            ++count;
        }
    }
    return count;
}

QString QTorUpload::canceledText(qsizetype canceled) const
{
    if (std::all_of(m_list.cbegin(), m_list.cend(), [](const QVXUploadEntry &e) { return e.isCanceled(); }))
        return tr("All uploads canceled.");
    return canceled > 0 ? tr("Current uploads canceled.") : QString();
}
