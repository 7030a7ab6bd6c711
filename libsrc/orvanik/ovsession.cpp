#include "ovsession.h"

#include "ovaccess.h"
#include "ovnetworkaccessmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

OVSession::~OVSession() = default;

void OVSession::prepare(OVAccessBase &access)
{
    access.setMaxFileSize(maxFileBytes());
    access.setInactivityLimit(inactivityMs());
    access.setSslErrorHandler([this](const QUrl &url, const QList<QSslError> &errors) {
        return trustsCertificate(url, OVNetworkAccessManager::errorTexts(errors),
                                 OVNetworkAccessManager::certificateOf(errors));
    });
}

QString OVSession::folderRefusal(const QString &why)
{
    return why.left(1).toUpper() + why.mid(1) + QLatin1Char('.');
}

namespace {

bool isHomeFolder(const QString &folder)
{
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    return !home.isEmpty() && QFileInfo(folder).canonicalFilePath() == home;
}

} // namespace

QString OVSession::configuredFolder(const QString &configured, QString *why)
{
    const QString folder = configured.trimmed();
    const QFileInfo info(folder);
    if (folder.isEmpty()) {
        *why = QCoreApplication::translate("OVSession", "no download folder is set");
        return {};
    }
    if (!info.isAbsolute() || !info.isDir()) {
        *why = QCoreApplication::translate("OVSession", "the download folder %1 is not a folder").arg(folder);
        return {};
    }
    if (isHomeFolder(folder)) {
        *why = QCoreApplication::translate("OVSession", "the home folder %1 itself is not a download folder")
                   .arg(folder);
        return {};
    }
    return folder;
}

QString OVSession::folderToOffer(const QString &configured)
{
    QString why;
    const QString folder = configuredFolder(configured, &why);
    if (!folder.isEmpty())
        return folder;
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Where the user's folders say "downloads go to home", or say nothing,
    // the usual folder inside it.
    if (downloads.isEmpty() || isHomeFolder(downloads))
        downloads = QDir::home().filePath(QStringLiteral("Downloads"));
    // A chooser shown a missing folder opens at the working folder instead,
    // often home itself.
    QDir().mkpath(downloads);
    return downloads;
}

QString OVSession::certificateRefusal(const QString &host)
{
    return QCoreApplication::translate("OVSession", "The certificate of %1 was not accepted; nothing was sent.")
        .arg(host);
}
