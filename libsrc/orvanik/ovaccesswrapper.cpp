/*
 * Runs one download at a time through its own OVAccess client. doDownload first settles the folder
 * through the session or the configured rule, attaches the session account only when the image is
 * on that account's server, and reads the image record; ovDownloadRecord then stores the image and
 * its gobjects file beside it. The client's read progress is passed on as inProcess, and
 * startProcess and finishProcess bracket every doDownload call. doCancel sets a flag and aborts
 * the client; the flag is checked between steps and keeps error texts empty. The dialogs also use
 * ovDownloadRecord and ovMissingRecordText with their own clients.
 */
#include "ovaccesswrapper.h"

#include "ovbrowserlogic.h"
#include "ovdownloadfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// The suffix of the gobjects file, also passed to ovFreePath as the companion, so an image name is
// taken only where that name plus this suffix is free as well.
const QString gobjectsExtension = QStringLiteral(".gox");

} // namespace

OVAccessWrapper::OVAccessWrapper()
{
    connect(&m_access, &OVAccessBase::dataReadProgress, this, &OVAccessWrapper::onHttpReadProgress);
}

QString OVAccessWrapper::stateName(int state)
{
    // Index is the client's connection state number, 0 for Unconnected up to 6 for Closing.
    static const char *const names[] = {"Unconnected", "HostLookup", "Connecting", "Sending",
                                        "Reading", "Connected", "Closing"};
    // A state out of range, such as -1 or 7, gives an empty name instead of reading past the
    // array.
    return state >= 0 && state < int(std::size(names)) ? QString::fromLatin1(names[state]) : QString();
}

void OVAccessWrapper::onHttpReadProgress(int done, int total)
{
    // Negative counts become 0 before the cast to uint, so a total of -1 reaches listeners as 0;
    // user info is stripped from the URL shown.
    emit inProcess(stateName(m_access.connectionState()) + QLatin1Char(' ')
                       + m_access.lastUrl().toString(QUrl::RemoveUserInfo),
                   uint(qMax(done, 0)), uint(qMax(total, 0)));
}

void OVAccessWrapper::setSession(OVSession *session)
{
    m_session = session;
    if (m_session)
        m_session->prepare(m_access);
}

void OVAccessWrapper::useAccountFor(const QUrl &image)
{
    // Credentials left from an earlier call or from setUserName/setPassword are cleared first, so
    // a request with no applicable account carries none.
    m_access.userName.clear();
    m_access.password.clear();
    if (!m_session)
        return;
    // Never an account carried by a link, never to another server than the
    // one it belongs to.
    const OVServerAccount account = m_session->account();
    const bool hasAccount = !(account.user.isEmpty() && account.password.isEmpty());
    // The account is used only when it is present, the image is on the same http(s) server as its
    // origin, and the session allows it for that origin.
    if (!hasAccount || !ovbrowser::sameOrigin(image, account.origin) || !m_session->mayUseAccount(account.origin))
        return;
    // The client's server becomes the account origin, so the credentials are tied to it.
    m_access.setUrl(account.origin);
    m_access.userName = account.user;
    m_access.password = account.password;
}

OVDownloadedFiles ovDownloadRecord(OVAccessBase &access, const QString &folder, const OVImageResource &record,
                                   const QUrl &gobjects, const std::function<bool()> &stopped)
{
    OVDownloadedFiles files;
    // A null stopped function counts as never stopped.
    const auto stop = [&] { return stopped && stopped(); };
    const QUrl src(record.src);
    const QString name = access.getFileName(src);
    if (stop())
        return files;
    QString why;
    // Example: if "scan.tif" is taken, the candidate is "scan-1.tif", accepted only if
    // "scan-1.tif.gox" is free too.
    const QString path = ovFreePath(folder, name, gobjectsExtension, &why);
    if (path.isEmpty()) {
        files.error = QCoreApplication::translate("OVAccessWrapper", "Cannot store %1 in %2: %3.")
                          .arg(name, folder, why);
        return files;
    }
    // The gobjects belong to the image: without it they are not kept either.
    if (access.getImageFile(src, path) != 0) {
        files.error = access.failureText();
        return files;
    }
    // A stop here returns before files.image is set, even though the image was written.
    if (stop())
        return files;
    files.image = path;
    const QString gobjectsPath = path + gobjectsExtension;
    // With no gobjects URL given, they are fetched through the record uri.
    const int result = gobjects.isEmpty() ? access.getGobjectsFile(QUrl(record.uri), gobjectsPath)
                                          : access.getGobjectsUrlFile(gobjects, gobjectsPath);
    // A gobjects failure leaves the image in place; only gobjectsError is filled.
    if (result == 0)
        files.gobjects = gobjectsPath;
    else
        files.gobjectsError = access.failureText();
    return files;
}

QString ovMissingRecordText(const OVAccessBase &access, const QUrl &image)
{
    const QString failure = access.failureText();
    // The client's failure text takes precedence; after a cancel the client's text is returned as
    // it is, so no "no image record" message is made up.
    if (!failure.isEmpty() || access.lastCanceled())
        return failure;
    return QCoreApplication::translate("OVAccessWrapper", "The server has no image record at %1.")
        .arg(image.toString(QUrl::RemoveUserInfo));
}

bool OVAccessWrapper::doDownload(const QUrl &image, const QUrl &gobjects)
{
    // Reset for each call, so an earlier cancel or error does not carry over.
    m_cancelled = false;
    m_errorText.clear();
    m_gobjectsErrorText.clear();
    emit startProcess();
    // Where it goes is settled before anything is asked of the server.
    QString why;
    // An empty folder means refusal, with the reason in why.
    const QString folder = m_session ? m_session->downloadFolder(m_folder, &why)
                                     : OVSession::configuredFolder(m_folder, &why);
    OVDownloadedFiles files;
    if (folder.isEmpty()) {
        files.error = OVSession::folderRefusal(why);
    } else {
        // The folder chosen is kept for later downloads.
        m_folder = folder;
        useAccountFor(image);
        const OVImageResource record = m_access.getImageInfo(image);
        if (!m_cancelled && record.src.isEmpty())
            files.error = ovMissingRecordText(m_access, image);
        else if (!m_cancelled)
            files = ovDownloadRecord(m_access, m_folder, record, gobjects, [this] { return m_cancelled; });
    }
    // After a cancel, both error texts stay cleared.
    if (!m_cancelled) {
        m_errorText = files.error;
        m_gobjectsErrorText = files.gobjectsError;
    }
    // File names change only on success, so after a failure the previous paths remain.
    if (!files.image.isEmpty())
        m_imageFileName = files.image;
    if (!files.gobjects.isEmpty())
        m_gobjectsFileName = files.gobjects;
    emit finishProcess();
    return true;
}

void OVAccessWrapper::doCancel()
{
    m_cancelled = true;
    m_access.abort();
}
