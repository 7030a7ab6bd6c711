#include "ovsession.h"

#include "ovaccess.h"
#include "ovnetworkaccessmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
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

#ifdef Q_OS_UNIX
// Empty when only the user (and the system) can change what the folder
// holds; else why not. As ssh does for its keys: the folder must be the
// user's and writable by nobody else, and every folder above it, where it
// was written and where its links lead, the user's or the system's, and
// writable by others only where the sticky bit keeps them from renaming
// what is not theirs. Otherwise someone could replace a file between its
// download and the viewer opening it.
QString othersMayReplace(const QString &configured)
{
    const QString written = QDir::cleanPath(configured);
    const QString reached = QFileInfo(written).canonicalFilePath();
    const uid_t user = ::geteuid();
    struct stat st {};
    if (::stat(QFile::encodeName(reached).constData(), &st) != 0)
        return tr("the download folder %1 cannot be looked at").arg(configured);
    if (st.st_uid != user)
        return tr("the download folder %1 belongs to another user, who could replace the files stored there")
            .arg(configured);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return tr("others may write in the download folder %1 (mode %2), so they could replace the files stored there")
            .arg(configured, QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')));
    // The folders in which each name on the way is looked up.
    QStringList above;
    for (const QString &path : {written, reached}) {
        for (QString up = QFileInfo(path).path(); !above.contains(up); up = QFileInfo(up).path()) {
            above << up;
            if (up == QLatin1String("/"))
                break;
        }
    }
    for (const QString &folder : std::as_const(above)) {
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
            return tr("the folder %1, which holds the download folder, cannot be looked at").arg(folder);
        if (st.st_uid != user && st.st_uid != 0)
            return tr("the folder %1, which holds the download folder %2, belongs to another user, who could replace "
                      "it")
                .arg(folder, configured);
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
            return tr("others may write in the folder %1 (mode %2), which holds the download folder %3, so they could "
                      "replace it")
                .arg(folder, QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')), configured);
    }
    return {};
}
#endif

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
    if (const QString refusal = othersMayReplace(folder); !refusal.isEmpty()) {
        *why = refusal;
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
