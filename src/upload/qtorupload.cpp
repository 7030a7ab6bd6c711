#include "qtorupload.h"

#include "notifywidget.h"
#include "ftproad.h"
#include "qtorhttp.h"
#include "httproad.h"
#include "showntext.h"

#include <QLocale>
#include <QMultiHash>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

void warn(QWidget *parent, const QString &text)
{
    DNotificationWidget::showWarning(text, 5000, parent);
}

// Sentences as one text, the empty ones left out.
QString joined(const QStringList &sentences)
{
    QStringList said = sentences;
    said.removeAll(QString());
    return said.join(QLatin1Char(' '));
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
    m_forgotten = 0;
    if (!m_record->error().isEmpty())
        warn(m_parent, tr("What earlier uploads could not confirm is not known: %1.").arg(m_record->error()).toHtmlEscaped());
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

QList<UploadAgainFile> QTorUpload::mayBeOnServer(QList<qsizetype> *indexes)
{
    // The server's files by name: a folder may list many.
    QMultiHash<QString, qsizetype> byName;
    for (qsizetype k = 0; k < m_serverList.size(); ++k)
        byName.insert(m_serverList[k].fileName(), k);
    const auto onServer = [&](QVXUploadEntry &entry, bool sidecarsToo) {
        for (auto it = byName.constFind(entry.fileName()); it != byName.cend() && it.key() == entry.fileName(); ++it)
            if ((sidecarsToo || !m_serverList[*it].isQix()) && entry.sameFile(m_serverList[*it]))
                return true;
        return false;
    };
    const bool ftpRoad = m_road->namesUploadFolder();
    QList<UploadAgainFile> files;
    QSet<QString> seen;
    for (qsizetype i = 0; i < m_list.size(); ++i) {
        QVXUploadEntry &entry = m_list[i];
        if (!entry.isEnqueued() || seen.contains(entry.path))
            continue;
        const int remembered = m_record->what(entry.path);
        // Found as the server's answer names files: the images whose digests
        // its Check knows, the files of its folder's listing but sidecars.
        const bool found = onServer(entry, false);
        // Where the server's answer speaks for a file it decides: an FTP
        // folder that does not list the file does not hold it. An HTTP Check
        // speaks for images only, and not naming one may only mean that it
        // was not imported yet; a file the server took whole in a run that
        // ended without the database hearing of it is there.
        const bool held = ftpRoad ? onServer(entry, true)
                                  : found || remembered == UploadRecord::NotSignalled
                || remembered == UploadRecord::SignalUnknown;
        UploadAgainFile file{entry.path};
        if (held && remembered == UploadRecord::SignalUnknown)
            file.known = UploadAgainFile::SignalUnanswered;
        else if (held && remembered)
            file.known = UploadAgainFile::NotInDatabase;
        else if (remembered == UploadRecord::FileUnknown && !ftpRoad)
            file.known = UploadAgainFile::SentUnanswered;
        else if (!found)
            continue; // not on the server: it is sent
        seen.insert(entry.path);
        files << file;
        indexes->append(i);
    }
    return files;
}

void QTorUpload::onFound(const QVXUploadList &onServer)
{
    if (m_cancelled)
        return;
    m_serverList = onServer;
    QList<qsizetype> indexes;
    const QList<UploadAgainFile> files = mayBeOnServer(&indexes);
    SendAgainAnswer answer = SendAgainAnswer::All;
    if (!files.isEmpty()) {
        answer = m_questions.sendAgain ? m_questions.sendAgain(files) : defaultSendAgain(files);
        if (m_cancelled)
            return;
    }
    if (answer == SendAgainAnswer::Nothing) {
        for (QVXUploadEntry &entry : m_list)
            entry.status = QVXUploadEntry::Canceled;
    } else if (answer == SendAgainAnswer::Missing) {
        // What the server holds without a word of an earlier upload goes
        // as the road declines it (on HTTP the image's whole group).
        QStringList onServerOnly;
        for (const UploadAgainFile &file : files)
            if (file.known == UploadAgainFile::OnServer)
                onServerOnly << file.path;
        m_road->decline(m_list, onServerOnly);
        // The rest by what is known of each: the database hears once of a
        // file it was not told of; a signal that may have been taken is not
        // repeated, and a file whose arrival is not known is not sent twice.
        for (qsizetype k = 0; k < files.size(); ++k)
            if (files[k].known != UploadAgainFile::OnServer)
                m_list[indexes[k]].status = files[k].known == UploadAgainFile::NotInDatabase
                    ? QVXUploadEntry::Transfered
                    : QVXUploadEntry::Canceled;
    }
    refresh();
    if (std::all_of(m_list.cbegin(), m_list.cend(), [](const QVXUploadEntry &e) { return e.isCanceled(); })) {
        m_cancelled = true;
        m_road->cancel();
        setStatus(answer == SendAgainAnswer::Nothing
                      ? tr("All uploads canceled.")
                      : tr("Nothing was sent or signalled: the files are on the server already, or may be."));
        return;
    }
    QList<QTorUploadFile> send;
    for (qsizetype i = 0; i < m_list.size(); ++i)
        if (m_list[i].isEnqueued())
            send.append({i, m_list[i].path});
    m_road->send(send);
}

QString QTorUpload::notSignalledText() const
{
    // The database hears of a run only at its end: what went before a stop
    // is on the server, but not in the database.
    const auto count = [this](int status) {
        return std::count_if(m_list.cbegin(), m_list.cend(), [status](const QVXUploadEntry &e) { return e.status == status; });
    };
    const auto transferred = count(QVXUploadEntry::Transfered);
    if (transferred == 1)
        return tr("The database was not signalled, so it does not list the file transferred.");
    if (transferred > 1)
        return tr("The database was not signalled, so it does not list the %1 files transferred.").arg(transferred);
    return count(QVXUploadEntry::Unknown) > 0
        ? tr("The database was not signalled, so it does not list the file even if the server holds it.")
        : QString();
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
    const QString after = joined({notSignalledText(), recordRun()});
    // The error may be the server's words: bounded once, before the markup.
    QString error = safeinput::shownText(failure.error);
    if (!after.isEmpty())
        error += QLatin1Char(' ') + after;
    error = error.toHtmlEscaped();
    if (failure.notify)
        warn(m_parent, error);
    setError(error);
    if (!failure.details.isEmpty() && m_dialog)
        m_dialog->setLabelText(after.isEmpty() ? failure.details
                                               : failure.details + QStringLiteral("</font><p>") + after.toHtmlEscaped()
                                                     + QStringLiteral("</p>"));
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
    const QString note = recordRun();
    if (!m_dialog)
        return;
    refresh();
    m_dialog->setMaximum(100);
    m_dialog->setValue(100);
    const QString shown = code < 200 ? text : QStringLiteral("<h3>") + text + QStringLiteral("</h3>");
    m_dialog->setLabelText(note.isEmpty() ? shown : shown + QStringLiteral("<p>") + note.toHtmlEscaped() + QStringLiteral("</p>"));
}

QString QTorUpload::recordRun()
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
    if (!m_record->save())
        return tr("This upload is not remembered: %1.").arg(m_record->error());
    if (const qsizetype forgotten = std::exchange(m_forgotten, m_record->forgotten()); m_record->forgotten() > forgotten)
        return tr("The record of unconfirmed uploads keeps the latest %1 files; the oldest %2 were forgotten, so "
                  "uploading them again does not ask first.")
            .arg(QLocale().toString(UploadRecord::kMaxFiles), QLocale().toString(m_record->forgotten() - forgotten));
    return {};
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
    // Cancel while the database signal is under way ends the wait for its
    // answer; the answer that comes says what became of it.
    if (m_signalled && std::any_of(m_list.cbegin(), m_list.cend(),
                                   [](const QVXUploadEntry &e) { return e.status == QVXUploadEntry::InSignaling; })) {
        setStatus(tr("Canceling..."));
        m_signaller->cancel();
        return;
    }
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
    const QString text = joined({said.isEmpty() ? canceledText(count) : safeinput::shownText(said),
                                 notSignalledText(), recordRun()});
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
