/*
 * Runs the FTP upload with libcurl on a worker thread, in two halves. connectAndList logs in,
 * enters the transfer folder and lists the user folder, creating it once if it is missing;
 * putFiles then uploads each file into that folder. startWorker runs either half on a QThread.
 * When the thread finishes, it turns the Session's outcome into a signal in the owner's thread, or
 * asks confirmPlainLogin and reruns the listing without TLS. The Session keeps one curl handle
 * across both halves, so putFiles works only after a listing has succeeded. cancel sets an atomic
 * flag that the progress callback turns into an aborted transfer.
 */
#include "qtorftp.h"

#include "networkconfig.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>

// Lives across both halves, so the upload reuses the handle the listing logged in with. Worker
// code writes error, listing and outcome; the owner's thread reads them only after the thread has
// finished.
struct QTorFtp::Session {
    CURL *curl = nullptr;
    // libcurl writes its detailed message here during a transfer; fail() prefers it to the generic
    // text of the return code.
    char errorText[CURL_ERROR_SIZE] = {};
    QString error;
    QList<QTorFtpListEntry> listing;
    Outcome outcome = Outcome::Ok;
    ~Session()
    {
        if (curl)
            curl_easy_cleanup(curl);
    }
};

namespace {

// State of one perform call, handed to the callbacks as their void pointer; it must outlive that
// call.
struct Transfer {
    std::atomic_bool *cancelled = nullptr;
    std::function<void(qint64, qint64)> progress;
    QByteArray received;
    QFile *source = nullptr;
};

// Reports only the upload counts; the download arguments are ignored. Returning non-zero makes
// libcurl abort the transfer, which is how cancel() stops a running step.
int onProgress(void *data, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow)
{
    auto *t = static_cast<Transfer *>(data);
    if (t->progress)
        t->progress(ulnow, ultotal);
    return t->cancelled->load() ? 1 : 0;
}

// Collects the LIST reply. Returning less than the offered size makes libcurl fail the transfer,
// so a reply stops growing at 16 MiB.
size_t onReceive(char *ptr, size_t size, size_t count, void *data)
{
    auto *t = static_cast<Transfer *>(data);
    // A listing has no business being large; stop a server that floods.
    if (t->received.size() + qint64(size * count) > 16 * 1024 * 1024)
        return 0;
    t->received.append(ptr, qsizetype(size * count));
    return size * count;
}

size_t onSend(char *buffer, size_t size, size_t count, void *data)
{
    auto *t = static_cast<Transfer *>(data);
    // Fills libcurl's buffer from the open file: 0 at end of file ends the upload, and a read
    // error aborts it.
    const qint64 n = t->source->read(buffer, qint64(size * count));
    return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
}

// Turns a slash path into percent-encoded segments, each ending in '/', and drops empty segments.
// "/in/a b" gives "%2Fin/a%20b/", "in//x" gives "in/x/", and an empty path gives an empty result.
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

// A CR, LF or NUL in a value sent on the command channel would end the FTP command early, so such
// values are refused before any connection is made.
bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

} // namespace

QTorFtpSettings QTorFtpSettings::fromConfig(const NetworkConfig &config)
{
    QTorFtpSettings s;
    s.host = config.hostUrl().host();
    s.user = config.ftpUserName;
    s.password = config.ftpPassword;
    s.transferPath = config.transferPath;
    s.userFolder = config.httpUserName;
    return s;
}

QTorFtp::QTorFtp(QObject *parent)
    : QObject(parent)
{
    // curl_global_init must run once per process and is not thread-safe; call_once guards it
    // across all instances.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QTorFtp::~QTorFtp()
{
    // Cancelling first makes a running transfer abort at its next progress callback. The wait then
    // ends soon, and the worker no longer touches the session once it is freed.
    cancel();
    if (m_thread)
        m_thread->wait();
}

bool QTorFtp::isRunning() const
{
    return m_busy;
}

void QTorFtp::cancel()
{
    m_cancelled = true;
}

bool QTorFtp::isSafeName(const QString &name)
{
    // Refuses anything that could leave the user folder or split a command: more than one segment
    // (as NetworkConfig judges it), line breaks, backslashes, and the two dot entries.
    return NetworkConfig::isSinglePathSegment(name) && !hasLineBreak(name) && !name.contains(QLatin1Char('\\'))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

QStringList QTorFtp::duplicateNames(const QList<QTorFtpFile> &files)
{
    // Example: the names a, b, a, a give ["a"]. The second a is added to twice; the third is
    // already there.
    QSet<QString> seen;
    QStringList twice;
    for (const QTorFtpFile &f : files) {
        if (seen.contains(f.remoteName) && !twice.contains(f.remoteName))
            twice << f.remoteName;
        seen.insert(f.remoteName);
    }
    return twice;
}

QList<QTorFtpListEntry> QTorFtp::parseListing(const QByteArray &reply)
{
    // "-rw-r--r-- 1 owner group 1234 Dec 14 22:31 name with spaces"
    static const QRegularExpression line(
        QStringLiteral(R"(^-\S+\s+\d+\s+\S+\s+\S+\s+(\d+)\s+\w{3}\s+\d{1,2}\s+[\d:]+\s(.+)$)"));
    QList<QTorFtpListEntry> entries;
    // Lines that do not match, such as directories starting with 'd' or links starting with 'l',
    // are skipped, as are lines whose size does not parse. The single space before the name keeps
    // names with inner spaces whole.
    const QStringList lines = QString::fromUtf8(reply).split(QLatin1Char('\n'));
    for (QString l : lines) {
        // Servers end lines with CRLF; without the chop, the name would keep a trailing CR.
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

void QTorFtp::startWorker(std::function<Outcome()> work, std::function<void()> onOk)
{
    // A session is kept between halves; connectAndList drops it, so a new connection starts with a
    // fresh handle.
    if (!m_session)
        m_session = std::make_unique<Session>();
    // The last worker may still be winding down after its finished signal.
    if (m_thread)
        m_thread->wait();
    m_busy = true;
    // The worker only stores the outcome. Every decision about signals is made in the finished
    // handler below, which runs in this object's thread.
    m_thread.reset(QThread::create([this, work] { m_session->outcome = work(); }));
    connect(m_thread.get(), &QThread::finished, this, [this, onOk] {
        // Cleared first, so a slot of the signals below may start the next half.
        m_busy = false;
        // A cancel wins over whatever outcome the worker reached, so the caller always hears the
        // cancel text.
        if (m_cancelled) {
            emit failed(tr("Upload canceled."));
            return;
        }
        switch (m_session->outcome) {
        case Outcome::Ok:
            onOk();
            break;
        case Outcome::Failed:
            emit failed(m_session->error);
            break;
        case Outcome::NeedsPlainConsent:
            // Without a callback, or when it returns false, the password is never sent
            // unencrypted. On consent, the listing is rerun from the login with TLS off, and
            // m_plainAllowed carries that choice into putFiles.
            if (confirmPlainLogin && confirmPlainLogin()) {
                m_plainAllowed = true;
                startWorker([this] { return runListing(true); }, onOk);
            } else {
                emit failed(tr("The server offers no encryption; the password was not sent in the clear."));
            }
            break;
        }
    });
    m_thread->start();
}

void QTorFtp::connectAndList(const QTorFtpSettings &settings)
{
    if (isRunning())
        return;
    m_settings = settings;
    // Every flag starts fresh and the old session is dropped, so a new listing never inherits a
    // plain-text consent or an earlier handle.
    m_cancelled = false;
    m_plainAllowed = false;
    m_listed = false;
    m_session.reset();
    // The user folder becomes both a URL segment and the argument of MKD, so it must be one plain
    // name.
    if (!isSafeName(settings.userFolder)) {
        emit failed(tr("The user name \"%1\" cannot name a folder on the server.").arg(settings.userFolder));
        return;
    }
    // A ".." segment is refused so the transfer path cannot climb above the folder it names.
    if (hasLineBreak(settings.transferPath) || hasLineBreak(settings.user) || hasLineBreak(settings.password)
        || settings.transferPath.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
        emit failed(tr("The transfer path or the FTP account holds characters the server cannot be sent."));
        return;
    }
    startWorker([this] { return runListing(false); }, [this] {
        m_listed = true;
        emit listed(m_session->listing);
    });
}

void QTorFtp::putFiles(const QList<QTorFtpFile> &files)
{
    // Uploading needs the handle that a successful listing logged in; calls made before listed()
    // or while a half is running do nothing.
    if (isRunning() || !m_listed)
        return;
    for (const QTorFtpFile &f : files) {
        if (!isSafeName(f.remoteName)) {
            emit failed(tr("Cannot upload \"%1\": the name is not a plain file name.").arg(f.remoteName));
            return;
        }
    }
    // Two files with one remote name would overwrite each other on the server, so the whole batch
    // is refused.
    const QStringList twice = duplicateNames(files);
    if (!twice.isEmpty()) {
        emit failed(tr("Several files would be stored under the same name: %1").arg(twice.join(QStringLiteral(", "))));
        return;
    }
    m_cancelled = false;
    startWorker([this, files] { return runPuts(files); }, [this] { emit finished(); });
}

// Both halves below run on the worker thread: they touch the session and
// the settings only, and report through queued signals.
static CURLcode perform(CURL *curl, const QTorFtpSettings &s, bool plain, const QByteArray &path, Transfer &t,
                        char *errorText, const std::function<void(CURL *)> &extra = {})
{
    // The reset clears the previous step's options but keeps the live connection, so each step
    // logs in again only when the connection is gone. Every callback is set again below.
    curl_easy_reset(curl);
    // Brackets and colons stay unencoded so an IPv6 literal host keeps its form.
    const QByteArray url = "ftp://" + QUrl::toPercentEncoding(s.host, "[]:") + ':' + QByteArray::number(s.port)
        + '/' + path;
    const QByteArray user = s.user.toUtf8();
    const QByteArray password = s.password.toUtf8();
    const QByteArray ca = QFile::encodeName(s.caFile);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    // With CURLUSESSL_ALL, the step fails with CURLE_USE_SSL_FAILED when the server offers no TLS;
    // runListing turns that into a consent question.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(plain ? CURLUSESSL_NONE : CURLUSESSL_ALL));
    if (!ca.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // One CWD to the whole folder path, rather than one per segment.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
    // Progress must be on for onProgress to run, and onProgress is what carries the cancel flag.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onReceive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    if (extra)
        extra(curl);
    // Cleared so that fail() reads only this call's message.
    errorText[0] = 0;
    return curl_easy_perform(curl);
}

QTorFtp::Outcome QTorFtp::fail(int code, const QString &what)
{
    Session &s = *m_session;
    const QString reason = s.errorText[0] ? QString::fromUtf8(s.errorText)
                                          : QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
    s.error = what + QStringLiteral(": ") + reason;
    return Outcome::Failed;
}

QTorFtp::Outcome QTorFtp::runListing(bool plain)
{
    Session &s = *m_session;
    if (!s.curl)
        s.curl = curl_easy_init();
    const QByteArray transfer = encodedPath(m_settings.transferPath);
    const QByteArray folder = transfer + QUrl::toPercentEncoding(m_settings.userFolder) + '/';
    // No body: the step only logs in or changes folder, with no listing or download.
    const auto noBody = [](CURL *c) { curl_easy_setopt(c, CURLOPT_NOBODY, 1L); };

    Transfer t;
    t.cancelled = &m_cancelled;
    // An empty path reaches the server's login directory, so this step tests the login alone.
    CURLcode rc = perform(s.curl, m_settings, plain, QByteArray(), t, s.errorText, noBody);
    if (rc == CURLE_USE_SSL_FAILED && !plain)
        return Outcome::NeedsPlainConsent;
    if (rc != CURLE_OK)
        return fail(rc, tr("Cannot log in to %1").arg(m_settings.host));
    // Emitted on the worker thread; receivers in the owner's thread get it queued.
    emit loggedIn(!plain);

    rc = perform(s.curl, m_settings, plain, transfer, t, s.errorText, noBody);
    if (rc != CURLE_OK)
        return fail(rc, tr("Cannot change into the transfer folder \"%1\"").arg(m_settings.transferPath));
    emit inTransferFolder();

    // A missing user folder is created once and listed again; a server that
    // still refuses it is an error rather than an endless retry.
    for (int attempt = 0; attempt < 2; ++attempt) {
        t.received.clear();
        // The folder URL ends in '/', so libcurl lists it instead of downloading a file.
        rc = perform(s.curl, m_settings, plain, folder, t, s.errorText);
        if (rc == CURLE_OK) {
            s.listing = parseListing(t.received);
            return Outcome::Ok;
        }
        // Only a folder the server will not enter counts as missing.
        const bool missing = rc == CURLE_REMOTE_ACCESS_DENIED || rc == CURLE_REMOTE_FILE_NOT_FOUND
            || rc == CURLE_FTP_COULDNT_RETR_FILE;
        // Trace: attempt 0 fails as missing, MKD runs, and attempt 1 lists. If attempt 1 also
        // fails, the loop breaks and the listing error below is reported.
        if (m_cancelled || attempt > 0 || !missing)
            break;
        // Sent as a post-quote command after the change into the transfer folder, so the folder is
        // created there; the name goes unencoded.
        const QByteArray mkd = "MKD " + m_settings.userFolder.toUtf8();
        curl_slist *commands = curl_slist_append(nullptr, mkd.constData());
        rc = perform(s.curl, m_settings, plain, transfer, t, s.errorText, [&](CURL *c) {
            noBody(c);
            curl_easy_setopt(c, CURLOPT_POSTQUOTE, commands);
        });
        // The list must stay alive through perform, which is why it is freed only afterwards.
        curl_slist_free_all(commands);
        if (rc != CURLE_OK)
            return fail(rc, tr("Cannot create the folder \"%1\"").arg(m_settings.userFolder));
        emit folderCreated();
    }
    return fail(rc, tr("Cannot list the folder \"%1\"").arg(m_settings.userFolder));
}

QTorFtp::Outcome QTorFtp::runPuts(const QList<QTorFtpFile> &files)
{
    Session &s = *m_session;
    // Same folder path as in runListing, so the files land in the folder just listed.
    const QByteArray folder = encodedPath(m_settings.transferPath) + QUrl::toPercentEncoding(m_settings.userFolder) + '/';
    // The cancel flag is also checked between files, so a cancel stops the batch before the next
    // upload starts.
    for (int i = 0; i < files.size() && !m_cancelled; ++i) {
        QFile source(files[i].localPath);
        if (!source.open(QIODevice::ReadOnly)) {
            s.error = tr("Cannot read %1: %2").arg(files[i].localPath, source.errorString());
            return Outcome::Failed;
        }
        emit fileStarted(i, files[i].remoteName);
        Transfer t;
        t.cancelled = &m_cancelled;
        t.source = &source;
        // libcurl calls progress often with unchanged counts, so only changes are emitted; the
        // first call always is, since -1 never matches.
        qint64 lastSent = -1;
        t.progress = [&](qint64 sent, qint64 total) {
            if (sent != lastSent)
                emit fileProgress(i, sent, total);
            lastSent = sent;
        };
        // Uses the TLS choice made during the listing, on the session's existing handle.
        const CURLcode rc = perform(s.curl, m_settings, !!m_plainAllowed,
                                    folder + QUrl::toPercentEncoding(files[i].remoteName), t, s.errorText, [&](CURL *c) {
                                        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
                                        curl_easy_setopt(c, CURLOPT_READFUNCTION, &onSend);
                                        curl_easy_setopt(c, CURLOPT_READDATA, &t);
                                        // The size tells the server the length up front, and the
                                        // upload total in progress reports comes from it.
                                        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(source.size()));
                                    });
        if (rc != CURLE_OK)
            return fail(rc, tr("Cannot upload %1").arg(files[i].remoteName));
        emit fileFinished(i);
    }
    return Outcome::Ok;
}
