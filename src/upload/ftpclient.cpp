#include "ftpclient.h"

#include "networkconfig.h"
#include "ovsession.h"
#include "uploadroad.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <sys/socket.h>
#include <unistd.h>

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

// SIZE is a question of one line, asked after each file and after a Cancel
// (when the user waits): a few seconds at most, whatever the inactivity limit
// of the transfers, after which the transfer's own reply is believed.
constexpr int sizeAnswerMs = 5000;

// The server's replies to one step: the last line and the one before, and
// whether a transfer's preliminary reply (125, 150) came, after which the
// data went.
struct Replies {
    QByteArray last;
    QByteArray previous;
    bool dataOpened = false;
    int code() const { return last.left(3).toInt(); }
    // The data went and the server said the transfer is complete.
    bool completed() const { return dataOpened && (code() == 226 || code() == 250); }
};

// libcurl hands an FTP server's reply lines to the header callback.
size_t onReply(char *ptr, size_t size, size_t count, void *data)
{
    auto *replies = static_cast<Replies *>(data);
    const QByteArray line = QByteArray(ptr, qsizetype(size * count)).trimmed();
    // "451-first line" continues; "451 last line" ends a reply.
    if (line.size() >= 4 && line.at(3) == ' ') {
        replies->previous = replies->last;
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

FtpClient::~FtpClient()
{
    m_abandoned = true;
}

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
    // "-rw-r--r-- 1 owner group 1234 Dec 14 22:31 name with spaces", as Unix
    // servers list; "12-14-24  10:31PM       1234 name with spaces", as
    // Windows servers (IIS) do by default (folders there read "<DIR>").
    static const QRegularExpression unixLine(
        QStringLiteral(R"(^-\S+\s+\d+\s+\S+\s+\S+\s+(\d+)\s+\w{3}\s+\d{1,2}\s+[\d:]+\s(.+)$)"));
    static const QRegularExpression dosLine(
        QStringLiteral(R"(^\d{2}-\d{2}-\d{2,4}\s+\d{1,2}:\d{2}(?:[AP]M)?\s+(\d+)\s(.+)$)"));
    QList<FtpListEntry> entries;
    const QStringList lines = QString::fromUtf8(reply).split(QLatin1Char('\n'));
    for (QString l : lines) {
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
        auto m = unixLine.match(l);
        if (!m.hasMatch())
            m = dosLine.match(l);
        bool ok = false;
        const qint64 size = m.hasMatch() ? m.captured(1).toLongLong(&ok) : 0;
        if (ok)
            entries.append({m.captured(2), size});
    }
    return entries;
}

void FtpClient::startWorker(std::function<Outcome(CURL *)> work, std::function<void()> onOk)
{
    m_canceledNote.clear();
    m_worker.start([this, work](CURL *curl) { m_outcome = curl ? work(curl) : Outcome::Failed; },
                   [this, onOk] {
                       if (m_worker.isCancelled()) {
                           // A file the server holds whole, unconfirmed, may be stored.
                           if (m_outcome == Outcome::Unknown)
                               emit failed(m_error, true);
                           else
                               emit canceled(m_canceledNote);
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
    m_sizeUnanswered = false;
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
    // lists or puts), with TLS unless the user allowed plain FTP. Stopped by
    // the user's Cancel and the client's limit, unless t names others.
    CURLcode perform(const QByteArray &path, qtorcurl::Transfer &t, const std::function<void(CURL *)> &extra = {})
    {
        const FtpSettings &s = ftp->m_settings;
        curl_easy_reset(curl);
        const QByteArray user = s.user.toUtf8();
        const QByteArray password = s.password.toUtf8();
        if (!t.cancelled) {
            t.cancelled = ftp->m_worker.cancelFlag();
            t.timeoutMs = ftp->m_timeoutMs;
        }
        qtorcurl::setCommon(curl, ftpUrl(s, path), t, ftp->m_errorText);
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(ftp->m_plainAllowed ? CURLUSESSL_NONE : CURLUSESSL_ALL));
        if (!ftp->m_plainAllowed && qtorcurl::ftpsKeepsToTls12())
            curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
        curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
        qtorcurl::usePinnedKey(curl, ftp->m_pin);
        replies = {};
        // Every connection of the handle closes through the client, which
        // outlives it, so the client knows which sockets are open.
        curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &FtpClient::onSocketOpened);
        curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, ftp);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &FtpClient::onSocketClosing);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, ftp);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onReply);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &replies);
        if (extra)
            extra(curl);
        return curl_easy_perform(curl);
    }
};

int FtpClient::onSocketOpened(void *client, curl_socket_t socket, curlsocktype purpose)
{
    if (purpose == CURLSOCKTYPE_IPCXN)
        static_cast<FtpClient *>(client)->m_lastSocket = socket;
    return CURL_SOCKOPT_OK;
}

int FtpClient::onSocketClosing(void *client, curl_socket_t socket)
{
    auto *ftp = static_cast<FtpClient *>(client);
    if (ftp->m_lastSocket == socket)
        ftp->m_lastSocket = CURL_SOCKET_BAD;
    return ::close(socket);
}

FtpClient::Outcome FtpClient::fail(int code, const QString &what, const qtorcurl::Transfer &t, const Step &step)
{
    m_error = what + QStringLiteral(": ") + qtorcurl::errorText(code, m_errorText, t, QStringLiteral("FTP"));
    if (code == CURLE_SSL_CONNECT_ERROR && !m_plainAllowed && qtorcurl::ftpsKeepsToTls12())
        m_error += tr(" FTPS is kept to TLS 1.2 here, as the network library (libcurl %1) can lose the end of a file "
                      "sent over TLS 1.3; the server may accept TLS 1.3 alone.")
                       .arg(QString::fromLatin1(curl_version_info(CURLVERSION_NOW)->version));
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
// Where the server gives no size, what went out and its reply are all there is.
FtpClient::Outcome FtpClient::failAfterData(int index, int code, const QString &name, qint64 size, qint64 sent,
                                            const qtorcurl::Transfer &t, const Step &step)
{
    const QString reply = step.replies.code() >= 400 ? QString::fromUtf8(step.replies.last) : QString();
    // The question has its own error text; the transfer's is kept.
    const QByteArray said(m_errorText);
    const qint64 held = binarySizeOnServer(name, m_worker.cancelFlag(), false);
    qstrncpy(m_errorText, said.constData(), sizeof m_errorText);
    if (held >= 0 && held < size) {
        emit fileProgress(index, held, size);
        m_error = tr("The transfer of %1 was cut off: the server holds %2 of its %3 bytes.")
                      .arg(name, QLocale().toString(held), QLocale().toString(size));
        if (!reply.isEmpty())
            m_error += tr(" The server's reply: %1").arg(reply);
        return Outcome::Failed;
    }
    if (held == size && !reply.isEmpty()) {
        m_error = tr("Cannot upload %1: the server received the whole file, then reported a failure: %2")
                      .arg(name, reply);
        return Outcome::Failed;
    }
    if (sent < size || !reply.isEmpty())
        return fail(code, tr("Cannot upload %1").arg(name), t, step);
    // "Sent whole" only where the server holds all of it: what went to the
    // network may have been dropped by a server that went down mid-file.
    const QString limit = QString::number(t.timeoutMs / 1000.0);
    if (held == size)
        m_error = t.timedOut
            ? tr("%1 was sent whole, but the server did not confirm it within %2 seconds.").arg(name, limit)
            : tr("%1 was sent whole, but the server closed the connection without confirming it.").arg(name);
    else
        m_error = t.timedOut ? tr("All of %1 had gone out, but the server did not confirm it within %2 seconds, nor "
                                  "say how much of it it holds.")
                                   .arg(name, limit)
                             : tr("All of %1 had gone out when the connection broke off, before the server confirmed "
                                  "it; the server did not say how much of it it holds.")
                                   .arg(name);
    m_error += QLatin1Char(' ') + unknownIfStored();
    return Outcome::Unknown;
}

// A Cancel after a file's data began to go. Where it cut the data stream
// (reset), the file was not sent; what the server had is said where it can
// be asked. Where the stream had ended before the Cancel took hold, all of
// the file went out and the sockets between may still be handing it over:
// nothing can call it back, so whether the server stores it is not known,
// unless it holds it whole already.
FtpClient::Outcome FtpClient::canceledAfterData(int index, const QString &name, qint64 size, bool cut)
{
    // The client leaves: a control connection libcurl kept is ended, and the
    // server is asked on a new one.
    endConnection();
    const qint64 held = binarySizeOnServer(name, &m_abandoned, true);
    const bool part = held >= 0 && held < size;
    if (part)
        emit fileProgress(index, held, size);
    if (held == size) {
        m_error = tr("%1 was sent whole, but the upload was canceled before the server confirmed it.").arg(name)
            + QLatin1Char(' ') + unknownIfStored();
        return Outcome::Unknown;
    }
    if (cut) {
        if (part)
            m_canceledNote = tr("Canceled while sending %1: the server had %2 of its %3 bytes.")
                                 .arg(name, QLocale().toString(held), QLocale().toString(size));
        return Outcome::Failed;
    }
    m_error = (part ? tr("All of %1 had gone out when the upload was canceled; the server had %2 of its %3 bytes "
                         "when asked, and did not confirm it.")
                          .arg(name, QLocale().toString(held), QLocale().toString(size))
                    : tr("All of %1 had gone out when the upload was canceled, and the server did not confirm it.")
                          .arg(name))
        + QLatin1Char(' ') + unknownIfStored();
    return Outcome::Unknown;
}

// How many bytes of the file in the user folder the server holds, counted in
// binary mode: TYPE I right before SIZE, on one connection, so the count is
// of that mode whatever mode the server was left in. -1 where no such count
// is to be had: TYPE I or SIZE refused (550 is also what servers that give no
// sizes say), no answer within sizeAnswerMs. A server that once left SIZE
// unanswered that long is not asked again in the run. A count above what was
// sent is of another mode (a server that counts line ends as ASCII does): the
// callers take it for none.
qint64 FtpClient::binarySizeOnServer(const QString &name, const std::atomic_bool *stop, bool fresh)
{
    if (m_sizeUnanswered)
        return -1;
    // On the connection kept, or on a new one where the failure closed it.
    Step step{this, m_curl, {}};
    qtorcurl::Transfer t;
    t.cancelled = stop;
    t.timeoutMs = m_timeoutMs > 0 ? qMin(m_timeoutMs, sizeAnswerMs) : sizeAnswerMs;
    // A leading '*' lets the command fail without failing the step.
    const QByteArray size = "*SIZE " + name.toUtf8();
    curl_slist *commands = curl_slist_append(nullptr, "*TYPE I");
    commands = curl_slist_append(commands, size.constData());
    const CURLcode rc = step.perform(userFolder(), t, [&](CURL *c) {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(c, CURLOPT_POSTQUOTE, commands);
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, long(fresh));
    });
    curl_slist_free_all(commands);
    m_sizeUnanswered = t.timedOut;
    if (rc != CURLE_OK)
        endConnection();
    if (rc != CURLE_OK || !step.replies.previous.startsWith('2') || step.replies.code() != 213)
        return -1;
    bool ok = false;
    const qint64 held = step.replies.last.mid(4).trimmed().toLongLong(&ok);
    return ok && held >= 0 ? held : -1;
}

// libcurl keeps a control connection on which it stopped waiting for a reply
// (a Cancel, a limit), and the reply would come later, as the answer to the
// next command. Such a connection is ended here, so it is never used again.
void FtpClient::endConnection()
{
    curl_socket_t control = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(m_curl, CURLINFO_ACTIVESOCKET, &control) == CURLE_OK && control != CURL_SOCKET_BAD)
        shutdown(control, SHUT_RDWR);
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
        // Only a folder the server will not enter counts as missing. One
        // it lets in and will not list (as upload-only accounts may) is
        // there, but what it holds cannot be compared with the files.
        if (rc == CURLE_FTP_COULDNT_RETR_FILE && step.replies.code() >= 400 && !m_worker.isCancelled()) {
            m_error = tr("The server refused to list the folder \"%1\", so the files in it cannot be compared with "
                         "those to upload: %2")
                          .arg(m_settings.userFolder, QString::fromUtf8(step.replies.last));
            return Outcome::Failed;
        }
        const bool missing = rc == CURLE_REMOTE_ACCESS_DENIED || rc == CURLE_REMOTE_FILE_NOT_FOUND;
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
        // A stream's end is its file's end: closed the usual way, the data
        // connection would hand the server the rest the sockets hold, and it
        // would store the file whole after all. Reset, it ends it unfinished.
        bool cut = false;
        t.onCancel = [&] {
            if (step.replies.dataOpened && !step.replies.completed() && m_lastSocket != CURL_SOCKET_BAD) {
                const linger reset{1, 0};
                cut = setsockopt(m_lastSocket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0;
            }
        };
        const CURLcode rc = step.perform(folder + QUrl::toPercentEncoding(name), t, [&](CURL *c) {
            curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
        });
        curl_off_t sent = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &sent);
        // A completion reply counts, though a Cancel stopped what followed it.
        if (rc != CURLE_OK && !step.replies.completed()) {
            // How far the file got, which the throttled reports may not have said.
            emit fileProgress(i, qint64(sent), size);
            // Refused before any data went: said in the server's words. In
            // ASCII mode a server may change line ends, so no file goes without
            // binary mode.
            if (rc == CURLE_FTP_COULDNT_SET_TYPE) {
                m_error = tr("Cannot upload %1: the server refused binary mode, without which a file may not arrive "
                             "unchanged: %2")
                              .arg(name, QString::fromUtf8(step.replies.last));
                return Outcome::Failed;
            }
            if (!step.replies.dataOpened && step.replies.code() >= 400) {
                m_error = tr("The server refused to store %1: %2").arg(name, QString::fromUtf8(step.replies.last));
                return Outcome::Failed;
            }
            if (step.replies.dataOpened && m_worker.isCancelled())
                return canceledAfterData(i, name, size, cut);
            if (step.replies.dataOpened)
                return failAfterData(i, rc, name, size, qint64(sent), t, step);
            return fail(rc, tr("Cannot upload %1").arg(name), t, step);
        }
        // The server's completion reply and then its size in binary mode: a
        // file it holds shorter was not stored whole, whatever it said. No
        // size, or one of another mode, leaves the reply to speak.
        const qint64 held = m_worker.isCancelled() ? -1 : binarySizeOnServer(name, m_worker.cancelFlag(), false);
        if (held >= 0 && held < size) {
            emit fileProgress(i, held, size);
            m_error = tr("The server confirmed %1, but holds %2 of its %3 bytes.")
                          .arg(name, QLocale().toString(held), QLocale().toString(size));
            return Outcome::Failed;
        }
        emit fileFinished(i);
    }
    return Outcome::Ok;
}
