#include "ftpclient.h"

#include "networkconfig.h"
#include "ovsession.h"
#include "uploadroad.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace {

QByteArray encodedPath(const QString &path)
{
    QByteArray out;
    // A leading separator means the server's root, which a URL spells %2F.
    if (path.startsWith(QLatin1Char('/')))
        out = "%2F";
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &p : parts)
        out += QUrl::toPercentEncoding(p) + '/';
    return out;
}

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

QByteArray ftpUrl(const FtpSettings &s, const QByteArray &path)
{
    return "ftp://" + QUrl::toPercentEncoding(s.host, "[]:") + ':' + QByteArray::number(s.port) + '/' + path;
}

// The server's replies to one step: the last line, and whether a transfer's
// preliminary reply (125, 150) came, after which the data went.
struct Replies {
    QByteArray last;
    bool dataOpened = false;
    int code() const { return last.left(3).toInt(); }
};

// libcurl hands an FTP server's reply lines to the header callback.
size_t onReply(char *ptr, size_t size, size_t count, void *data)
{
    auto *replies = static_cast<Replies *>(data);
    const QByteArray line = QByteArray(ptr, qsizetype(size * count)).trimmed();
    // "451-first line" continues; "451 last line" ends a reply.
    if (line.size() >= 4 && line.at(3) == ' ') {
        replies->last = line.left(300);
        if (replies->code() == 125 || replies->code() == 150)
            replies->dataOpened = true;
    }
    return size * count;
}

QUrl ftpServer(const FtpSettings &s)
{
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(s.host);
    url.setPort(s.port);
    return url;
}

} // namespace

FtpSettings FtpSettings::fromConfig(const NetworkConfig &config)
{
    FtpSettings s;
    s.host = config.hostUrl().host();
    s.user = config.ftpUserName;
    s.password = config.ftpPassword;
    s.transferPath = config.transferPath;
    s.userFolder = config.httpUserName;
    return s;
}

FtpClient::FtpClient(QObject *parent) : QObject(parent) {}

FtpClient::~FtpClient() = default;

bool FtpClient::isRunning() const
{
    return m_worker.isRunning();
}

void FtpClient::cancel()
{
    m_worker.cancel();
}

bool FtpClient::isSafeName(const QString &name)
{
    return NetworkConfig::isSinglePathSegment(name) && !hasLineBreak(name) && !name.contains(QLatin1Char('\\'))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

QStringList FtpClient::duplicateNames(const QList<FtpFile> &files)
{
    QSet<QString> seen;
    QStringList twice;
    for (const FtpFile &f : files) {
        if (seen.contains(f.remoteName) && !twice.contains(f.remoteName))
            twice << f.remoteName;
        seen.insert(f.remoteName);
    }
    return twice;
}

QList<FtpListEntry> FtpClient::parseListing(const QByteArray &reply)
{
    // "-rw-r--r-- 1 owner group 1234 Dec 14 22:31 name with spaces"
    static const QRegularExpression line(
        QStringLiteral(R"(^-\S+\s+\d+\s+\S+\s+\S+\s+(\d+)\s+\w{3}\s+\d{1,2}\s+[\d:]+\s(.+)$)"));
    QList<FtpListEntry> entries;
    const QStringList lines = QString::fromUtf8(reply).split(QLatin1Char('\n'));
    for (QString l : lines) {
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
        const auto m = line.match(l);
        bool ok = false;
        const qint64 size = m.hasMatch() ? m.captured(1).toLongLong(&ok) : 0;
        if (ok)
            entries.append({m.captured(2), size});
    }
    return entries;
}

void FtpClient::startWorker(std::function<Outcome(CURL *)> work, std::function<void()> onOk)
{
    m_worker.start([this, work](CURL *curl) { m_outcome = curl ? work(curl) : Outcome::Failed; },
                   [this, onOk] {
                       if (m_worker.isCancelled()) {
                           // A file that went out whole before the cancel took hold may be there.
                           if (m_outcome == Outcome::Unknown)
                               emit failed(m_error, true);
                           else
                               emit failed(tr("Upload canceled."));
                           return;
                       }
                       switch (m_outcome) {
                       case Outcome::Ok:
                           onOk();
                           break;
                       case Outcome::Failed:
                           emit failed(m_error);
                           break;
                       case Outcome::Unknown:
                           emit failed(m_error, true);
                           break;
                       case Outcome::NeedsPlainConsent:
                           if (confirmPlainLogin && confirmPlainLogin()) {
                               m_plainAllowed = true;
                               startListing();
                           } else {
                               emit failed(
                                   tr("The server offers no encryption; the password was not sent in the clear."));
                           }
                           break;
                       case Outcome::NeedsCertificateConsent:
                           m_pin = acceptCertificate ? acceptCertificate(ftpServer(m_settings), m_chain)
                                                     : QByteArray();
                           if (!m_pin.isEmpty())
                               startListing();
                           else
                               emit failed(OVSession::certificateRefusal(m_settings.host));
                           break;
                       }
                   });
}

void FtpClient::connectAndList(const FtpSettings &settings)
{
    if (isRunning())
        return;
    m_settings = settings;
    m_plainAllowed = false;
    m_pin.clear();
    m_listed = false;
    if (!isSafeName(settings.userFolder)) {
        emit failed(tr("The user name \"%1\" cannot name a folder on the server.").arg(settings.userFolder));
        return;
    }
    if (hasLineBreak(settings.transferPath) || hasLineBreak(settings.user) || hasLineBreak(settings.password)
        || settings.transferPath.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
        emit failed(tr("The transfer path or the FTP account holds characters the server cannot be sent."));
        return;
    }
    startListing();
}

void FtpClient::startListing()
{
    startWorker([this](CURL *curl) { return runListing(curl); }, [this] {
        m_listed = true;
        emit listed(m_listing);
    });
}

void FtpClient::putFiles(const QList<FtpFile> &files)
{
    if (isRunning() || !m_listed)
        return;
    for (const FtpFile &f : files) {
        if (!isSafeName(f.remoteName)) {
            emit failed(tr("Cannot upload \"%1\": the name is not a plain file name.").arg(f.remoteName));
            return;
        }
    }
    const QStringList twice = duplicateNames(files);
    if (!twice.isEmpty()) {
        emit failed(tr("Several files would be stored under the same name: %1").arg(twice.join(QStringLiteral(", "))));
        return;
    }
    startWorker([this, files](CURL *curl) { return runPuts(curl, files); }, [this] { emit finished(); });
}

// Everything below runs on the worker thread: it touches the settings, the
// pin and the job's results only, and reports through queued signals.
struct FtpClient::Step {
    FtpClient *ftp;
    CURL *curl;
    Replies replies; // of the last command
    // One command on the control connection (and a data connection when it
    // lists or puts), with TLS unless the user allowed plain FTP.
    CURLcode perform(const QByteArray &path, qtorcurl::Transfer &t, const std::function<void(CURL *)> &extra = {})
    {
        const FtpSettings &s = ftp->m_settings;
        curl_easy_reset(curl);
        const QByteArray user = s.user.toUtf8();
        const QByteArray password = s.password.toUtf8();
        t.cancelled = ftp->m_worker.cancelFlag();
        t.timeoutMs = ftp->m_timeoutMs;
        qtorcurl::setCommon(curl, ftpUrl(s, path), t, ftp->m_errorText);
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(ftp->m_plainAllowed ? CURLUSESSL_NONE : CURLUSESSL_ALL));
        curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
        qtorcurl::usePinnedKey(curl, ftp->m_pin);
        replies = {};
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onReply);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &replies);
        if (extra)
            extra(curl);
        return curl_easy_perform(curl);
    }
};

FtpClient::Outcome FtpClient::fail(int code, const QString &what, const qtorcurl::Transfer &t, const Step &step)
{
    m_error = what + QStringLiteral(": ") + qtorcurl::errorText(code, m_errorText, t, QStringLiteral("FTP"));
    // What the server said, when it said no.
    if (step.replies.code() >= 400)
        m_error += tr(" The server's reply: %1").arg(QString::fromUtf8(step.replies.last));
    return Outcome::Failed;
}

// A file whose data went out: the server says how much of it it holds
// before the program says anything of it. All of it and then a refusal (a
// full disk, a quota: "451", "452", "552") is not a broken connection; all of
// it and no answer leaves unknown whether the server keeps it; less is a
// transfer cut off, whatever the bytes handed to the network suggested.
FtpClient::Outcome FtpClient::failAfterData(int code, const QString &name, qint64 size, qint64 sent,
                                            const qtorcurl::Transfer &t, const Step &step)
{
    const QString reply = step.replies.code() >= 400 ? QString::fromUtf8(step.replies.last) : QString();
    // The question has its own error text; the transfer's is kept.
    const QByteArray said(m_errorText);
    const qint64 held = m_worker.isCancelled() ? -2 : sizeOnServer(name);
    qstrncpy(m_errorText, said.constData(), sizeof m_errorText);
    if (held < size && (held >= 0 || held == -1)) {
        m_error = tr("The transfer of %1 was cut off: the server holds %2 of its %3 bytes.")
                      .arg(name, QLocale().toString(qMax<qint64>(held, 0)), QLocale().toString(size));
        if (!reply.isEmpty())
            m_error += tr(" The server's reply: %1").arg(reply);
        return Outcome::Failed;
    }
    if (sent < size)
        return fail(code, tr("Cannot upload %1").arg(name), t, step);
    if (!reply.isEmpty()) {
        m_error = tr("Cannot upload %1: the server received the whole file, then reported a failure: %2")
                      .arg(name, reply);
        return Outcome::Failed;
    }
    m_error = (m_worker.isCancelled()
                   ? tr("%1 was sent whole, but the upload was canceled before the server confirmed it.").arg(name)
                   : t.timedOut ? tr("%1 was sent whole, but the server did not confirm it within %2 seconds.")
                                      .arg(name)
                                      .arg(t.timeoutMs / 1000.0)
                                : tr("%1 was sent whole, but the server closed the connection without confirming it.")
                                      .arg(name))
        + QLatin1Char(' ') + unknownIfStored();
    return Outcome::Unknown;
}

// The SIZE of the file in the user folder: -1 when the server has no such
// file, -2 when it could not be asked (or does not answer SIZE).
qint64 FtpClient::sizeOnServer(const QString &name)
{
    // On the connection kept, or on a new one where the failure closed it.
    Step step{this, m_curl, {}};
    qtorcurl::Transfer t;
    const CURLcode rc = step.perform(userFolder() + QUrl::toPercentEncoding(name), t, [](CURL *c) {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    });
    if (rc == CURLE_REMOTE_FILE_NOT_FOUND)
        return -1;
    curl_off_t size = -1;
    if (rc != CURLE_OK || curl_easy_getinfo(step.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK)
        return -2;
    return size < 0 ? -2 : qint64(size);
}

QByteArray FtpClient::userFolder() const
{
    return encodedPath(m_settings.transferPath) + QUrl::toPercentEncoding(m_settings.userFolder) + '/';
}

FtpClient::Outcome FtpClient::runListing(CURL *curl)
{
    Step step{this, curl, {}};
    const QByteArray transfer = encodedPath(m_settings.transferPath);
    const QByteArray folder = transfer + QUrl::toPercentEncoding(m_settings.userFolder) + '/';
    const auto noBody = [](CURL *c) { curl_easy_setopt(c, CURLOPT_NOBODY, 1L); };

    qtorcurl::Transfer t;
    CURLcode rc = step.perform(QByteArray(), t, noBody);
    if (rc == CURLE_USE_SSL_FAILED && !m_plainAllowed)
        return Outcome::NeedsPlainConsent;
    if (rc == CURLE_PEER_FAILED_VERIFICATION && m_pin.isEmpty() && !m_worker.isCancelled()) {
        m_chain = qtorcurl::peerCertificates(ftpUrl(m_settings, {}), m_timeoutMs, true);
        if (!m_chain.isEmpty())
            return Outcome::NeedsCertificateConsent;
    }
    if (rc != CURLE_OK)
        return fail(rc, tr("Cannot log in to %1").arg(m_settings.host), t, step);
    emit loggedIn(!m_plainAllowed);

    rc = step.perform(transfer, t, noBody);
    if (rc != CURLE_OK)
        return fail(rc, tr("Cannot change into the transfer folder \"%1\"").arg(m_settings.transferPath), t, step);
    emit inTransferFolder();

    // A missing user folder is created once and listed again; a server that
    // still refuses it is an error rather than an endless retry.
    for (int attempt = 0; attempt < 2; ++attempt) {
        t = {};
        rc = step.perform(folder, t);
        if (rc == CURLE_OK) {
            m_listing = parseListing(t.received);
            return Outcome::Ok;
        }
        // Only a folder the server will not enter counts as missing.
        const bool missing = rc == CURLE_REMOTE_ACCESS_DENIED || rc == CURLE_REMOTE_FILE_NOT_FOUND
            || rc == CURLE_FTP_COULDNT_RETR_FILE;
        if (m_worker.isCancelled() || attempt > 0 || !missing)
            break;
        const QByteArray mkd = "MKD " + m_settings.userFolder.toUtf8();
        curl_slist *commands = curl_slist_append(nullptr, mkd.constData());
        rc = step.perform(transfer, t, [&](CURL *c) {
            noBody(c);
            curl_easy_setopt(c, CURLOPT_POSTQUOTE, commands);
        });
        curl_slist_free_all(commands);
        if (rc != CURLE_OK)
            return fail(rc, tr("Cannot create the folder \"%1\"").arg(m_settings.userFolder), t, step);
        emit folderCreated();
    }
    return fail(rc, tr("Cannot list the folder \"%1\"").arg(m_settings.userFolder), t, step);
}

FtpClient::Outcome FtpClient::runPuts(CURL *curl, const QList<FtpFile> &files)
{
    Step step{this, curl, {}};
    const QByteArray folder = userFolder();
    m_curl = curl;
    for (int i = 0; i < files.size() && !m_worker.isCancelled(); ++i) {
        QFile source(files[i].localPath);
        if (!source.open(QIODevice::ReadOnly)) {
            m_error = tr("Cannot read %1: %2").arg(files[i].localPath, source.errorString());
            return Outcome::Failed;
        }
        const QString &name = files[i].remoteName;
        const qint64 size = source.size();
        emit fileStarted(i, name);
        qtorcurl::Transfer t;
        t.source = &source;
        qint64 lastSent = -1;
        t.progress = [&](qint64 sent, qint64 total, qint64, qint64) {
            if (sent != lastSent)
                emit fileProgress(i, sent, total);
            lastSent = sent;
        };
        const CURLcode rc = step.perform(folder + QUrl::toPercentEncoding(name), t, [&](CURL *c) {
            curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
        });
        curl_off_t sent = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &sent);
        if (rc != CURLE_OK) {
            // How far the file got, which the throttled reports may not have said.
            emit fileProgress(i, qint64(sent), size);
            // Refused before any data went: said in the server's words.
            if (!step.replies.dataOpened && step.replies.code() >= 400) {
                m_error = tr("The server refused to store %1: %2").arg(name, QString::fromUtf8(step.replies.last));
                return Outcome::Failed;
            }
            if (step.replies.dataOpened && (qint64(sent) >= size || !m_worker.isCancelled()))
                return failAfterData(rc, name, size, qint64(sent), t, step);
            return fail(rc, tr("Cannot upload %1").arg(name), t, step);
        }
        // The server's 226 and then its SIZE: a file it holds shorter than
        // sent was not stored whole, whatever it said.
        if (const qint64 held = m_worker.isCancelled() ? -2 : sizeOnServer(name); held != -2 && held != size) {
            m_error = tr("The server confirmed %1, but holds %2 of its %3 bytes.")
                          .arg(name, QLocale().toString(qMax<qint64>(held, 0)), QLocale().toString(size));
            return Outcome::Failed;
        }
        emit fileFinished(i);
    }
    return Outcome::Ok;
}
