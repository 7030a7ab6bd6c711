#include "ovaccesswrapper.h"

#include "ovbrowserlogic.h"
#include "ovdownloadfile.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString gobjectsExtension = QStringLiteral(".gox");

} // namespace

OVAccessWrapper::OVAccessWrapper()
    : m_folder(QDir::currentPath())
{
    connect(&m_access, &OVAccessBase::dataReadProgress, this, &OVAccessWrapper::onHttpReadProgress);
}

QString OVAccessWrapper::stateName(int state)
{
    static const char *const names[] = {"Unconnected", "HostLookup", "Connecting", "Sending",
                                        "Reading", "Connected", "Closing"};
    return state >= 0 && state < int(std::size(names)) ? QString::fromLatin1(names[state]) : QString();
}

void OVAccessWrapper::onHttpReadProgress(int done, int total)
{
    emit inProcess(stateName(m_access.connectionState()) + QLatin1Char(' ')
                       + m_access.lastUrl().toString(QUrl::RemoveUserInfo),
                   uint(qMax(done, 0)), uint(qMax(total, 0)));
}

void OVAccessWrapper::setServerAccount(const OVServerAccount &account, std::function<bool(const QUrl &)> plainHttp)
{
    m_account = account;
    m_plainHttp = std::move(plainHttp);
}

void OVAccessWrapper::useAccountFor(const QUrl &image)
{
    m_access.userName.clear();
    m_access.password.clear();
    // Never an account carried by a link, never to another server than the
    // one it belongs to.
    const bool hasAccount = !(m_account.user.isEmpty() && m_account.password.isEmpty());
    if (!hasAccount || !ovbrowser::sameOrigin(image, m_account.origin))
        return;
    if (ovbrowser::needsPlainHttpConsent(m_account.origin, m_account.user, m_account.password)
        && !(m_plainHttp && m_plainHttp(m_account.origin)))
        return;
    m_access.setUrl(m_account.origin);
    m_access.userName = m_account.user;
    m_access.password = m_account.password;
}

namespace {

// A path in the folder that neither the image nor its gobject document
// would write over, nor through: "name", else "base-1.ext", "base-2.ext", ...
QString freePath(const QString &folderPath, const QString &name)
{
    const QDir folder(folderPath);
    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int i = 0; i < 10000; ++i) {
        const QString path = folder.filePath(i == 0 ? name : QStringLiteral("%1-%2%3").arg(base).arg(i).arg(suffix));
        if (!OVDownloadFile::isTaken(path) && !OVDownloadFile::isTaken(path + gobjectsExtension))
            return path;
    }
    return {};
}

} // namespace

OVDownloadedFiles ovDownloadRecord(OVAccessBase &access, const QString &folder, const OVImageResource &record,
                                   const QUrl &gobjects, const std::function<bool()> &stopped)
{
    OVDownloadedFiles files;
    const auto stop = [&] { return stopped && stopped(); };
    const QString name = access.getFileName(QUrl(record.src));
    if (stop())
        return files;
    const QString path = freePath(folder, name);
    // The gobjects belong to the image: without it they are not kept either.
    if (path.isEmpty() || access.getImageFile(QUrl(record.src), path) != 0 || stop())
        return files;
    files.image = path;
    const QString gobjectsPath = path + gobjectsExtension;
    const int result = gobjects.isEmpty() ? access.getGobjectsFile(QUrl(record.uri), gobjectsPath)
                                          : access.getGobjectsUrlFile(gobjects, gobjectsPath);
    if (result == 0)
        files.gobjects = gobjectsPath;
    return files;
}

bool OVAccessWrapper::doDownload(const QUrl &image, const QUrl &gobjects)
{
    m_cancelled = false;
    m_errorText.clear();
    emit startProcess();
    useAccountFor(image);
    const OVImageResource record = m_access.getImageInfo(image);
    OVDownloadedFiles files;
    // No record, nothing to fetch: the server has said so already.
    if (!m_cancelled && !record.src.isEmpty()) {
        files = ovDownloadRecord(m_access, m_folder, record, gobjects, [this] { return m_cancelled; });
        if (files.image.isEmpty() && !m_cancelled)
            m_errorText = m_access.lastErrorText();
    }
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
