// The FTP road of the upload pipeline: QTorFtp logs in, lists the user's
// folder and puts the files; this side asks the questions, shows the run in
// the window and signals the database with the upload folder.
#include "qtorupload.h"

#include "notifywidget.h"
#include "qtorhttp.h"

#include <QFile>
#include <QMessageBox>

void QTorUpload::doUpload_ftp()
{
    m_ftp.reset();
    m_cancelled = m_signalled = false;
    m_serverList.clear();
    m_putIndexes.clear();
    showDialog(tr("Connecting..."));

    m_ftp = std::make_unique<QTorFtp>();
    QTorFtp *ftp = m_ftp.get();
    const QString host = m_config.hostUrl().host();
    ftp->confirmPlainLogin = [this, host] {
        return QMessageBox::question(m_parent, tr("Unencrypted connection"),
                                     tr("The server <b>%1</b> does not offer encryption. Send the FTP password "
                                        "and the files unencrypted?")
                                         .arg(host.toHtmlEscaped()),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    };
    connect(ftp, &QTorFtp::loggedIn, this, [this] {
        if (!m_cancelled)
            setStatus(tr("Logged in..."));
    });
    connect(ftp, &QTorFtp::listed, this, &QTorUpload::ftpListed);
    connect(ftp, &QTorFtp::fileStarted, this, [this](int, const QString &name) {
        if (!m_cancelled)
            setStatus(tr("Uploading: %1").arg(name.toHtmlEscaped()));
    });
    connect(ftp, &QTorFtp::fileProgress, this,
            [this](int, qint64 sent, qint64 total) { onDataProgress(sent, total, 1000); });
    connect(ftp, &QTorFtp::fileFinished, this, [this](int index) {
        if (m_cancelled)
            return;
        m_list[m_putIndexes.at(index)].status = QVXUploadEntry::Transfered;
        refresh();
    });
    connect(ftp, &QTorFtp::finished, this, &QTorUpload::ftpFinished);
    connect(ftp, &QTorFtp::failed, this, &QTorUpload::showFtpError);

    QTorFtpSettings settings = QTorFtpSettings::fromConfig(m_config);
    settings.port = m_ftpPort;
    settings.caFile = m_ftpCaFile;
    ftp->connectAndList(settings);
}

void QTorUpload::ftpListed(const QList<QTorFtpListEntry> &entries)
{
    if (m_cancelled)
        return;
    for (const QTorFtpListEntry &entry : entries)
        m_serverList.append(QVXUploadEntry(entry.name, entry.size));
    updateUploadList_ftp();
    putEnqueued();
}

// Only the matching files are declined here; their sidecars and attachments
// still go, and a declined file is named in the signal all the same.
void QTorUpload::updateUploadList_ftp()
{
    const QStringList paths = pathsOnServer();
    if (paths.isEmpty())
        return;
    const bool again = askAgain(paths);
    if (m_cancelled)
        return;
    for (const QString &path : paths)
        uploadListSetStatusByPath(m_list, path, again ? QVXUploadEntry::Enqueued : QVXUploadEntry::Transfered);
    refresh();
}

void QTorUpload::putEnqueued()
{
    if (m_cancelled || !m_ftp)
        return;
    QList<QTorFtpFile> files;
    m_putIndexes.clear();
    for (qsizetype i = 0; i < m_list.size(); ++i) {
        QVXUploadEntry &entry = m_list[i];
        if (!entry.isEnqueued())
            continue;
        // A file that cannot be read is left out rather than keeping the run
        // from ever reaching the database signal.
        if (QFile file(entry.path); !file.open(QIODevice::ReadOnly)) {
            entry.status = QVXUploadEntry::Canceled;
            continue;
        }
        files.append({entry.path, entry.fileName()});
        m_putIndexes << i;
    }
    refresh();
    m_ftp->putFiles(files);
}

void QTorUpload::ftpFinished()
{
    if (m_cancelled)
        return;
    // Ends the FTP session (and its connection) once the signal handler returns.
    m_ftp.release()->deleteLater();
    signalWhenFinished(true);
}

void QTorUpload::showFtpError(const QString &message)
{
    // After the user's Cancel the run's later outcomes change nothing.
    if (m_cancelled)
        return;
    m_cancelled = true;
    DNotificationWidget::showWarning(message, 5000, m_parent);
    setError(message.toHtmlEscaped());
}

void QTorUpload::cancelFtp()
{
    m_cancelled = true;
    if (m_ftp)
        m_ftp->cancel();
    cancelUnfinished();
}
