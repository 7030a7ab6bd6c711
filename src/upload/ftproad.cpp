#include "ftproad.h"

#include <QFile>
#include <QFileInfo>

FtpRoad::FtpRoad(const FtpSettings &settings, std::function<bool()> plainLogin,
                         qtorcurl::CertificateTrust trust, int timeoutMs)
    : m_settings(settings), m_ftp(std::make_unique<FtpClient>())
{
    FtpClient *ftp = m_ftp.get();
    ftp->confirmPlainLogin = std::move(plainLogin);
    ftp->acceptCertificate = std::move(trust);
    ftp->setTimeout(timeoutMs);
    connect(ftp, &FtpClient::loggedIn, this, [this] {
        if (!m_cancelled)
            emit status(tr("Logged in..."));
    });
    connect(ftp, &FtpClient::listed, this, [this](const QList<FtpListEntry> &entries) {
        if (m_cancelled)
            return;
        QVXUploadList onServer;
        for (const FtpListEntry &entry : entries)
            onServer.append(QVXUploadEntry(entry.name, entry.size));
        emit found(onServer);
    });
    connect(ftp, &FtpClient::fileStarted, this, [this](int i, const QString &name) {
        m_putting = i;
        if (!m_cancelled && !m_stopping)
            emit status(tr("Uploading: %1").arg(name));
    });
    connect(ftp, &FtpClient::fileProgress, this, [this](int, qint64 sent, qint64 total) {
        if (!m_cancelled)
            emit progress(sent, total, 1000);
    });
    // A file confirmed before the user's Cancel took hold is on the server.
    connect(ftp, &FtpClient::fileFinished, this, [this](int i) {
        m_putting = -1;
        if (!m_cancelled)
            emit entryChanged(m_putIndexes.at(i), QVXUploadEntry::Transfered);
    });
    connect(ftp, &FtpClient::finished, this, [this] {
        if (m_cancelled)
            return;
        // Ends the FTP session (and its connection) once this handler returns.
        m_ftp.release()->deleteLater();
        if (m_stopping)
            emit stopped(-1, {});
        else
            emit sent();
    });
    // The user's Cancel stopped the run; what the server holds of the file
    // under way is said where it was asked.
    connect(ftp, &FtpClient::canceled, this, [this](const QString &said) {
        if (m_cancelled)
            return;
        m_cancelled = true;
        emit stopped(-1, said);
    });
    connect(ftp, &FtpClient::failed, this, [this](const QString &message, bool resultUnknown) {
        if (m_cancelled)
            return;
        m_cancelled = true;
        const qsizetype index = m_putting >= 0 ? m_putIndexes.value(m_putting, -1) : -1;
        if (m_stopping) {
            emit stopped(resultUnknown ? index : -1, resultUnknown ? message : QString());
            return;
        }
        // What was sent stays sent, and the file the error stopped shows it:
        // "Failed", or "Unknown" when it went out whole and the server never
        // said whether it kept it; the files after it were not sent.
        emit failed({message, {}, true, true, index, resultUnknown ? QVXUploadEntry::Unknown : QVXUploadEntry::Failed});
    });
}

FtpRoad::~FtpRoad()
{
    cancel();
}

void FtpRoad::start(const QVXUploadList &)
{
    emit status(tr("Connecting..."));
    m_ftp->connectAndList(m_settings);
}

void FtpRoad::send(const QList<QTorUploadFile> &files)
{
    if (m_cancelled || !m_ftp)
        return;
    QList<FtpFile> puts;
    m_putIndexes.clear();
    for (const QTorUploadFile &file : files) {
        // A file that cannot be read is left out rather than keeping the run
        // from ever reaching the database signal.
        if (QFile f(file.path); !f.open(QIODevice::ReadOnly)) {
            emit unreadable(file.index, f.errorString());
            continue;
        }
        puts.append({file.path, QFileInfo(file.path).fileName()});
        m_putIndexes << file.index;
    }
    m_ftp->putFiles(puts);
}

void FtpRoad::stop()
{
    if (m_cancelled || m_stopping)
        return;
    m_stopping = true;
    if (m_ftp && m_ftp->isRunning()) {
        m_ftp->cancel();
        return;
    }
    m_cancelled = true;
    QMetaObject::invokeMethod(this, [this] { emit stopped(-1, {}); }, Qt::QueuedConnection);
}

void FtpRoad::cancel()
{
    m_cancelled = true;
    if (m_ftp)
        m_ftp->cancel();
}
