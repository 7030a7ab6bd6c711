#include "ovsession.h"

#include "ovaccess.h"
#include "ovnetworkaccessmanager.h"

#include <QCoreApplication>
#include <QFileInfo>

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
    return folder;
}
