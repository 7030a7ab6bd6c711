#include "qtorupload.h"

#include "notifywidget.h"
#include "digestpool.h"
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
    if (m_road)
        recordRun();
    m_cancelled = true;
    m_road.reset();
    m_signaller.reset();
    m_digests.reset();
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

    m_cancelled = m_signalled = m_stopping = m_signalUnknown = m_recorded = m_asked = false;
    // Read once the server has answered, by which time the window shows.
    m_record.reset();
    m_digests.reset();
    m_digestIndexes.clear();
    m_forgotten = 0;
    m_leftOut.clear();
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
    connect(road, &UploadRoad::unreadable, this, [this](qsizetype index, const QString &why) {
        m_list[index].status = QVXUploadEntry::Canceled;
        m_leftOut.append({kUnreadable, index, why});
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

UploadRecord &QTorUpload::record()
{
    if (!m_record)
        m_record = std::make_unique<UploadRecord>(m_config);
    return *m_record;
}

QList<UploadAgainFile> QTorUpload::mayBeOnServer(QList<qsizetype> *indexes)
{
    // The server's files by name: a folder may list many.
    QMultiHash<QString, qsizetype> byName;
    for (qsizetype k = 0; k < m_serverList.size(); ++k)
        byName.insert(m_serverList[k].fileName(), k);
    // How the server's answer shows a file: not at all, as it is, or (a
    // folder's listing) under its name at another size, which is not it.
    enum class Shown { No, Same, OtherSize };
    const auto shown = [&](QVXUploadEntry &entry, bool sidecarsToo) {
        Shown s = Shown::No;
        for (auto it = byName.constFind(entry.fileName()); it != byName.cend() && it.key() == entry.fileName(); ++it) {
            if (!sidecarsToo && m_serverList[*it].isQix())
                continue;
            if (entry.sameFile(m_serverList[*it]))
                return Shown::Same;
            s = Shown::OtherSize;
        }
        return s;
    };
    const bool ftpRoad = m_road->namesUploadFolder();
    QList<UploadAgainFile> files;
    QSet<QString> seen;
    for (qsizetype i = 0; i < m_list.size(); ++i) {
        QVXUploadEntry &entry = m_list[i];
        if (!entry.isEnqueued() || seen.contains(entry.path))
            continue;
        const int remembered = record().what(entry.path, entry.digest);
        // Found as the server's answer names files: the images whose digests
        // its Check knows, the files of its folder's listing but sidecars.
        const Shown found = shown(entry, false);
        UploadAgainFile file{entry.path};
        if (!remembered) {
            // Not on the server: it is sent. Nor is it where an upload put
            // it in the folder and it changed since: the folder holds what
            // it was.
            if (found != Shown::Same || (ftpRoad && record().holds(entry.path)))
                continue;
            file.known = UploadAgainFile::OnServer;
        } else {
            // What the record says of a file decides, whatever the server's
            // answer shows: a database's import may empty the FTP folder the
            // files were put into, and an HTTP Check speaks for images only
            // and may not name one not imported yet. A listing tells a file
            // that went out unanswered and arrived whole, one that was put
            // there and is gone, and one whose place another file took.
            const Shown inFolder = ftpRoad ? shown(entry, true) : Shown::No;
            switch (remembered) {
            case UploadRecord::Signalled:
                file.known = UploadAgainFile::InDatabase;
                break;
            case UploadRecord::SignalUnknown:
                file.known = UploadAgainFile::SignalUnanswered;
                break;
            case UploadRecord::NotSignalled:
                if (inFolder == Shown::OtherSize)
                    continue; // not the file: it is sent
                file.known = ftpRoad && inFolder == Shown::No ? UploadAgainFile::GoneFromFolder
                                                              : UploadAgainFile::NotInDatabase;
                break;
            default:
                if (inFolder == Shown::OtherSize)
                    continue; // cut off on the way: it is sent
                file.known = found == Shown::Same || inFolder == Shown::Same ? UploadAgainFile::NotInDatabase
                                                                             : UploadAgainFile::SentUnanswered;
                break;
            }
        }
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
    startDigests();
    askWhenDigested();
}

void QTorUpload::startDigests()
{
    QStringList paths;
    QSet<QString> seen;
    for (qsizetype i = 0; i < m_list.size(); ++i) {
        const QVXUploadEntry &entry = m_list[i];
        if (entry.digest.isEmpty() && !entry.isCanceled() && !seen.contains(entry.path)) {
            seen.insert(entry.path);
            paths << entry.path;
            m_digestIndexes << i;
        }
    }
    if (paths.isEmpty())
        return;
    m_digests = std::make_unique<DigestPool>(paths);
    // Queued: the word of an earlier run's pool may still come.
    connect(m_digests.get(), &DigestPool::fileDone, this, [this, run = ++m_digestRuns](qsizetype k) {
        if (run == m_digestRuns)
            onDigest(k);
    });
    m_digests->start();
}

void QTorUpload::onDigest(qsizetype k)
{
    takeDigest(k);
    askWhenDigested();
}

// The pool's digest of file k into its entries (once done), which no longer
// wait for it.
void QTorUpload::takeDigest(qsizetype k)
{
    if (!m_digests->isDone(k))
        return;
    const QString path = m_list[m_digestIndexes[k]].path;
    const QByteArray digest = m_digests->digest(k);
    bool shown = false;
    for (QVXUploadEntry &entry : m_list) {
        if (entry.path != path)
            continue;
        if (entry.digest.isEmpty())
            entry.digest = digest;
        if (entry.status == QVXUploadEntry::ComputingHash) {
            entry.status = QVXUploadEntry::Enqueued;
            shown = true;
        }
    }
    if (shown)
        refresh();
}

void QTorUpload::askWhenDigested()
{
    if (m_cancelled || m_asked)
        return;
    // A file the record knows at its size now is told by its content. The
    // pool may have finished files whose word has not come yet.
    for (qsizetype k = 0; k < m_digestIndexes.size(); ++k) {
        if (m_digests->isDone(k)) {
            takeDigest(k);
            continue;
        }
        QVXUploadEntry &entry = m_list[m_digestIndexes[k]];
        if (record().comparesDigest(entry.path)) {
            if (entry.status != QVXUploadEntry::ComputingHash) {
                entry.status = QVXUploadEntry::ComputingHash;
                refresh();
                setStatus(tr("Computing hash for: %1").arg(entry.fileName()).toHtmlEscaped());
            }
            return;
        }
    }
    m_asked = true;
    QList<qsizetype> indexes;
    SendAgainQuestion question;
    question.files = mayBeOnServer(&indexes);
    // Without the record any file may have been sent or signalled before.
    question.recordUnreadable = record().unreadable();
    SendAgainAnswer answer = SendAgainAnswer::All;
    if (!question.files.isEmpty() || !question.recordUnreadable.isEmpty()) {
        answer = m_questions.sendAgain ? m_questions.sendAgain(question) : defaultSendAgain(question);
        if (m_cancelled)
            return;
    }
    if (answer == SendAgainAnswer::Nothing) {
        for (QVXUploadEntry &entry : m_list)
            entry.status = QVXUploadEntry::Canceled;
    } else if (answer == SendAgainAnswer::Missing) {
        // By what is known of each file: the database hears once of a file
        // it was not told of; what the server holds is not sent, nor named
        // in the signal; a signal that may have been taken is not repeated,
        // a file whose arrival is not known is not sent twice, and one the
        // server's folder no longer holds is left to the user. Only the file
        // itself: a sidecar or attachment beside it goes by what is known
        // of it.
        for (qsizetype k = 0; k < question.files.size(); ++k) {
            const UploadAgainFile::Known known = question.files[k].known;
            if (known == UploadAgainFile::NotInDatabase) {
                m_list[indexes[k]].status = QVXUploadEntry::Transfered;
                continue;
            }
            m_list[indexes[k]].status = QVXUploadEntry::Canceled;
            m_leftOut.append({known, indexes[k], {}});
        }
    }
    refresh();
    if (std::all_of(m_list.cbegin(), m_list.cend(), [](const QVXUploadEntry &e) { return e.isCanceled(); })) {
        m_cancelled = true;
        m_road->cancel();
        showEnd(QStringLiteral("<h3>")
                + (answer == SendAgainAnswer::Nothing ? tr("All uploads canceled.") : tr("Nothing was sent or signalled."))
                + QStringLiteral("</h3>"));
        return;
    }
    QList<QTorUploadFile> send;
    for (qsizetype i = 0; i < m_list.size(); ++i)
        if (m_list[i].isEnqueued())
            send.append({i, m_list[i].path});
    m_road->send(send);
}

QString QTorUpload::leftOutText() const
{
    // Each reason once, with the names of its files.
    static const std::pair<int, std::pair<const char *, const char *>> reasons[] = {
        {UploadAgainFile::OnServer,
         {QT_TR_NOOP("Not sent, as the server holds it already: %1."),
          QT_TR_NOOP("Not sent, as the server holds them already: %1.")}},
        {UploadAgainFile::InDatabase,
         {QT_TR_NOOP("Not sent or signalled again, as an earlier upload stored it and the database was told of it: "
                     "%1."),
          QT_TR_NOOP("Not sent or signalled again, as an earlier upload stored them and the database was told of "
                     "them: %1.")}},
        {UploadAgainFile::SignalUnanswered,
         {QT_TR_NOOP("Not sent or signalled again, as a database signal named it before and got no answer: %1."),
          QT_TR_NOOP("Not sent or signalled again, as a database signal named them before and got no answer: %1.")}},
        {UploadAgainFile::SentUnanswered,
         {QT_TR_NOOP("Not sent again, as it went out whole before and no answer came, so whether the server holds "
                     "it is not known: %1."),
          QT_TR_NOOP("Not sent again, as they went out whole before and no answer came, so whether the server "
                     "holds them is not known: %1.")}},
        {UploadAgainFile::GoneFromFolder,
         {QT_TR_NOOP("Not sent or signalled, as it was put on the server before and the server's folder no longer "
                     "holds it: %1."),
          QT_TR_NOOP("Not sent or signalled, as they were put on the server before and the server's folder no "
                     "longer holds them: %1.")}},
        {kUnreadable,
         {QT_TR_NOOP("Not sent, as it cannot be read: %1."), QT_TR_NOOP("Not sent, as they cannot be read: %1.")}},
    };
    constexpr qsizetype shownNames = 20;
    QStringList sentences;
    qsizetype asked = 0; // left out by the answer to the question
    for (const auto &[known, texts] : reasons) {
        QStringList names;
        for (const LeftOut &left : m_leftOut) {
            if (left.known != known)
                continue;
            if (names.size() < shownNames)
                names << (left.why.isEmpty() ? m_list[left.index].fileName()
                                             : QStringLiteral("%1 (%2)").arg(m_list[left.index].fileName(), left.why));
            else if (names.size() == shownNames)
                names << QString(); // stands for the rest
            asked += known != kUnreadable;
        }
        if (names.isEmpty())
            continue;
        const qsizetype count = std::count_if(m_leftOut.cbegin(), m_leftOut.cend(),
                                              [known = known](const LeftOut &l) { return l.known == known; });
        if (names.last().isEmpty())
            names.last() = tr("and %1 more").arg(QLocale().toString(count - shownNames));
        sentences << tr(count == 1 ? texts.first : texts.second).arg(names.join(QStringLiteral(", ")));
    }
    if (asked > 0)
        sentences << (asked == 1 ? tr("Uploading it again with Send All Again sends it.")
                                 : tr("Uploading them again with Send All Again sends them."));
    return sentences.join(QLatin1Char(' '));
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
    showEnd(failure.details.isEmpty() ? QStringLiteral("<h3>") + error + QStringLiteral("</h3>")
            : after.isEmpty()         ? failure.details
                              : failure.details + QStringLiteral("</font><p>") + after.toHtmlEscaped() + QStringLiteral("</p>"));
}

void QTorUpload::showEnd(QString html)
{
    if (!m_dialog)
        return;
    if (const QString left = leftOutText(); !left.isEmpty())
        html += QStringLiteral("<p>") + left.toHtmlEscaped() + QStringLiteral("</p>");
    m_dialog->setLabelText(html);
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
    showEnd(note.isEmpty() ? shown : shown + QStringLiteral("<p>") + note.toHtmlEscaped() + QStringLiteral("</p>"));
}

QString QTorUpload::recordRun()
{
    if (std::exchange(m_recorded, true))
        return {};
    // The digests computed by now; the others are not waited for, and their
    // files are told by their last change.
    if (m_digests) {
        m_digests->cancel();
        for (qsizetype k = 0; k < m_digestIndexes.size(); ++k)
            if (m_digests->isDone(k))
                takeDigest(k);
    }
    for (const QVXUploadEntry &entry : std::as_const(m_list)) {
        switch (entry.status) {
        case QVXUploadEntry::Done:
            record().remember(entry.path, UploadRecord::Signalled, entry.digest);
            break;
        case QVXUploadEntry::Unknown:
            record().remember(entry.path, m_signalUnknown ? UploadRecord::SignalUnknown : UploadRecord::FileUnknown,
                              entry.digest);
            break;
        case QVXUploadEntry::InTransfer: // only while the pipeline goes mid-run
            record().remember(entry.path, UploadRecord::FileUnknown, entry.digest);
            break;
        case QVXUploadEntry::InSignaling:
            record().remember(entry.path, UploadRecord::SignalUnknown, entry.digest);
            break;
        case QVXUploadEntry::Transfered:
        case QVXUploadEntry::ErrorSignaling:
            record().remember(entry.path, UploadRecord::NotSignalled, entry.digest);
            break;
        default:
            // Not sent by this run: what an earlier one left stays.
            break;
        }
    }
    if (!m_record || !m_record->save())
        return m_record ? tr("This upload is not remembered: %1.").arg(m_record->error()) : QString();
    if (const qsizetype forgotten = std::exchange(m_forgotten, m_record->forgotten()); m_record->forgotten() > forgotten)
        return tr("The record of uploads keeps the latest %1 files; the oldest %2 were forgotten, so uploading them "
                  "again does not ask first.")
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
    showEnd(QStringLiteral("<h3>") + text.toHtmlEscaped() + QStringLiteral("</h3>"));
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
