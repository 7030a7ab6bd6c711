#include "ovsession.h"

#include "ovaccess.h"
#include "ovnetworkaccessmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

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

QString tr(const char *text)
{
    return QCoreApplication::translate("OVSession", text);
}

bool isAtOrInside(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// Where programs keep what makes them run: a file dropped there is read as
// a setting, a key or a program to start.
enum class Keeps { Nothing, Home, Settings, System };

Keeps whatFolderKeeps(const QString &path)
{
    QStringList homes{QDir::cleanPath(QDir::homePath())};
    if (const QString canonical = QFileInfo(QDir::homePath()).canonicalFilePath(); !canonical.isEmpty())
        homes << canonical;
    for (const QString &home : std::as_const(homes)) {
        if (path == home)
            return Keeps::Home;
        if (home != QLatin1String("/") && isAtOrInside(path, home)) {
            // Hidden folders (~/.ssh, ~/.config, ~/.local, ~/.gnupg, ...).
            const QStringList parts = path.mid(home.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
            for (const QString &part : parts)
                if (part.startsWith(QLatin1Char('.')))
                    return Keeps::Settings;
        }
    }
    // The desktop's settings (autostart among them) and data (its program
    // entries, key rings), wherever the user moved them.
    for (const auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation}) {
        const QString folder = QDir::cleanPath(QStandardPaths::writableLocation(location));
        if (folder != QLatin1String(".") && isAtOrInside(path, folder))
            return Keeps::Settings;
    }
    if (path == QLatin1String("/"))
        return Keeps::System;
    static const QStringList system{"/etc", "/boot", "/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32",
                                    "/dev", "/proc", "/sys"};
    for (const QString &folder : system)
        if (isAtOrInside(path, folder))
            return Keeps::System;
    return Keeps::Nothing;
}

// Empty when the folder (absolute) may take downloads; else why not, naming
// it as configured and, when a link led there, where it leads.
QString keepsRefusal(const QString &configured)
{
    const QString written = QDir::cleanPath(configured);
    const QString reached = QFileInfo(written).canonicalFilePath();
    Keeps keeps = whatFolderKeeps(written);
    QString where = written;
    if (keeps == Keeps::Nothing && !reached.isEmpty()) {
        keeps = whatFolderKeeps(reached);
        where = reached;
    }
    QString why;
    switch (keeps) {
    case Keeps::Nothing:
        return {};
    case Keeps::Home:
        why = tr("the home folder %1 itself is not a download folder").arg(configured);
        break;
    case Keeps::Settings:
        why = tr("programs keep their settings or keys in %1, so it is not a download folder").arg(configured);
        break;
    case Keeps::System:
        why = tr("the system folder %1 is not a download folder").arg(configured);
        break;
    }
    if (where != written)
        why += tr(" (it leads to %1)").arg(where);
    return why;
}

} // namespace

QString OVSession::configuredFolder(const QString &configured, QString *why)
{
    const QString folder = configured.trimmed();
    const QFileInfo info(folder);
    if (folder.isEmpty()) {
        *why = tr("no download folder is set");
        return {};
    }
    if (!info.isAbsolute() || !info.isDir()) {
        *why = tr("the download folder %1 is not a folder").arg(folder);
        return {};
    }
    if (const QString refusal = keepsRefusal(folder); !refusal.isEmpty()) {
        *why = refusal;
        return {};
    }
#ifdef Q_OS_UNIX
    // Its owner may replace a file stored there before the viewer opens it.
    if (QFileInfo(info.canonicalFilePath()).ownerId() != ::geteuid()) {
        *why = tr("the download folder %1 belongs to another user, who could replace the files stored there")
                   .arg(folder);
        return {};
    }
#endif
    return folder;
}

QString OVSession::folderToOffer(const QString &configured)
{
    QString why;
    const QString folder = configuredFolder(configured, &why);
    if (!folder.isEmpty())
        return folder;
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Where the user's folders say "downloads go to home" (or somewhere the
    // rule refuses), or say nothing, the usual folder inside home.
    if (downloads.isEmpty() || !keepsRefusal(downloads).isEmpty())
        downloads = QDir::home().filePath(QStringLiteral("Downloads"));
    // A chooser shown a missing folder opens at the working folder instead,
    // often home itself.
    QDir().mkpath(downloads);
    return downloads;
}

QString OVSession::certificateRefusal(const QString &host)
{
    return tr("The certificate of %1 was not accepted; nothing was sent.").arg(host);
}
