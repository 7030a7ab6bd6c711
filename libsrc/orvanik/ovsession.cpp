#include "ovsession.h"

#include "ovaccess.h"
#include "ovnetworkaccessmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QtEndian>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>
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

// The home folder as written and where its links lead.
QStringList homeFolders()
{
    QStringList homes{QDir::cleanPath(QDir::homePath())};
    if (const QString canonical = QFileInfo(QDir::homePath()).canonicalFilePath(); !canonical.isEmpty())
        homes << canonical;
    return homes;
}

Keeps whatFolderKeeps(const QString &path)
{
    for (const QString &home : homeFolders()) {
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
// Whether the group holds the user alone: the group of the user's own that
// RHEL-family systems and Debian's adduser give every user (whose umask then
// is 002). No other user is listed in it, no other account has it as its
// primary group, and the user is in it: a group nobody is in may be the
// group of some program's setgid files. Accounts a directory service does
// not list (one that does not enumerate) are not seen.
bool groupHoldsOnlyUser(gid_t gid, uid_t user)
{
    std::vector<char> buffer(16384);
    passwd account{};
    passwd *found = nullptr;
    while (::getpwuid_r(user, &account, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 24))
        buffer.resize(buffer.size() * 2);
    if (!found)
        return false;
    const QByteArray name(account.pw_name);
    bool inIt = account.pw_gid == gid;
    std::vector<char> groupBuffer(16384);
    group entry{};
    group *listed = nullptr;
    while (::getgrgid_r(gid, &entry, groupBuffer.data(), groupBuffer.size(), &listed) == ERANGE
           && groupBuffer.size() < (1u << 24))
        groupBuffer.resize(groupBuffer.size() * 2);
    if (!listed)
        return false;
    for (char **member = entry.gr_mem; member && *member; ++member) {
        if (name != *member)
            return false;
        inIt = true;
    }
    if (!inIt)
        return false;
    // The walk over every account is one per process.
    static std::mutex walking;
    const std::lock_guard<std::mutex> hold(walking);
    ::setpwent();
    bool alone = true;
    passwd other{};
    passwd *next = nullptr;
    while (alone && ::getpwent_r(&other, buffer.data(), buffer.size(), &next) == 0 && next)
        alone = !(other.pw_gid == gid && other.pw_uid != user);
    ::endpwent();
    return alone;
}

// One entry of a POSIX access control list as the kernel keeps it in the
// extended attribute: after a 4-byte version, a tag, the permissions and an
// id, little-endian, 8 bytes each.
struct AclEntry {
    enum Tag : quint16 { UserObject = 1, User = 2, GroupObject = 4, Group = 8, Mask = 0x10, Other = 0x20 };
    quint16 tag;
    quint16 permissions;
    quint32 id;
    bool writes() const { return permissions & 2; }
};

// The folder's access control list; nothing where it has none (its mode
// alone says who may write) or it cannot be read.
std::optional<std::vector<AclEntry>> accessAclOf(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    constexpr char attribute[] = "system.posix_acl_access";
    const ssize_t size = ::getxattr(name.constData(), attribute, nullptr, 0);
    if (size < 4)
        return std::nullopt;
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    const ssize_t read = ::getxattr(name.constData(), attribute, bytes.data(), size_t(bytes.size()));
    if (read < 4 || (read - 4) % 8 != 0)
        return std::nullopt;
    std::vector<AclEntry> entries;
    for (ssize_t at = 4; at < read; at += 8)
        entries.push_back({qFromLittleEndian<quint16>(bytes.constData() + at),
                           qFromLittleEndian<quint16>(bytes.constData() + at + 2),
                           qFromLittleEndian<quint32>(bytes.constData() + at + 4)});
    return entries;
}

// What a named entry calls its user or group ("user colleague", "group
// lab"); the number where the system knows no name.
QString namedIn(const AclEntry &e, gid_t gid)
{
    std::vector<char> buffer(16384);
    passwd account{};
    passwd *user = nullptr;
    group entry{};
    group *found = nullptr;
    if (e.tag == AclEntry::User)
        return tr("user %1").arg(::getpwuid_r(e.id, &account, buffer.data(), buffer.size(), &user) == 0 && user
                                     ? QString::fromLocal8Bit(user->pw_name)
                                     : QString::number(e.id));
    return tr("group %1").arg(::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found
                                  ? QString::fromLocal8Bit(entry.gr_name)
                                  : QString::number(gid));
}

// Someone other than the user may change what the folder holds: everyone,
// or a group that holds someone else. Under an access control list the
// mode's group bits are its mask, and a named user or group that may write
// counts as others too; *named then says who ("user colleague").
bool othersMayWrite(const QString &path, const struct stat &st, uid_t user, QString *named)
{
    if (st.st_mode & S_IWOTH)
        return true;
    const std::optional<std::vector<AclEntry>> acl = accessAclOf(path);
    if (!acl)
        return (st.st_mode & S_IWGRP) && !groupHoldsOnlyUser(st.st_gid, user);
    bool maskWrites = true;
    for (const AclEntry &e : *acl)
        if (e.tag == AclEntry::Mask)
            maskWrites = e.writes();
    for (const AclEntry &e : *acl) {
        if (!e.writes() || !maskWrites)
            continue;
        const gid_t gid = e.tag == AclEntry::GroupObject ? st.st_gid : gid_t(e.id);
        if ((e.tag == AclEntry::User && e.id != user)
            || ((e.tag == AclEntry::GroupObject || e.tag == AclEntry::Group) && !groupHoldsOnlyUser(gid, user))) {
            *named = namedIn(e, gid);
            return true;
        }
    }
    return false;
}

QString modeText(const struct stat &st)
{
    return QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
}

// Empty when only the user (and the system) can change what the folder
// holds; else why not. As ssh does for its keys: the folder must be the
// user's and writable by nobody else, and so must every folder of the
// user's above it, up to the home folder, where it was written and where its
// links lead (writable by others only where the sticky bit keeps them from
// renaming what is not theirs). Otherwise someone could replace a file
// between its download and the viewer opening it. What holds the home
// folder, or the first folder on the way up that is not the user's (the
// site's /data, /home/lab, an NFS parent shown as nobody's), is the site's:
// it is refused only where everyone may rename what is in it. Whoever may
// replace the home folder may replace all of the user's settings, so
// refusing the download folder there would guard nothing.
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
    QString named;
    if (othersMayWrite(reached, st, user, &named))
        return named.isEmpty()
            ? tr("others may write in the download folder %1 (mode %2), so they could replace the files stored there")
                  .arg(configured, modeText(st))
            : tr("the access control list of the download folder %1 lets %2 write in it, so they could replace the "
                 "files stored there")
                  .arg(configured, named);
    const QStringList homes = homeFolders();
    // The folders in which each name on the way is looked up.
    QStringList looked;
    for (const QString &path : {written, reached}) {
        for (QString up = QFileInfo(path).path(); !looked.contains(up) && !homes.contains(up);
             up = QFileInfo(up).path()) {
            looked << up;
            if (::stat(QFile::encodeName(up).constData(), &st) != 0)
                return tr("the folder %1, which holds the download folder, cannot be looked at").arg(up);
            const bool sites = st.st_uid != user;
            if ((sites ? (st.st_mode & S_IWOTH) != 0 : othersMayWrite(up, st, user, &named))
                && !(st.st_mode & S_ISVTX))
                return named.isEmpty()
                    ? tr("others may write in the folder %1 (mode %2), which holds the download folder %3, so they "
                         "could replace it")
                          .arg(up, modeText(st), configured)
                    : tr("the access control list of the folder %1, which holds the download folder %2, lets %3 "
                         "write in it, so they could replace it")
                          .arg(up, configured, named);
            if (sites || up == QLatin1String("/"))
                break;
        }
    }
    return {};
}
#endif

// Makes the folders of the path that are missing, each for the user alone.
void makeFolderOfTheUser(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    QStringList missing;
    for (QString up = clean; !QFileInfo::exists(up) && !missing.contains(up); up = QFileInfo(up).path())
        missing.prepend(up);
    for (const QString &folder : std::as_const(missing)) {
#ifdef Q_OS_UNIX
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
            return;
#else
        if (!QDir().mkdir(folder))
            return;
#endif
    }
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
    if (const QString folder = configuredFolder(configured, &why); !folder.isEmpty())
        return folder;
    QStringList candidates;
    // Where the user's folders say "downloads go to home" (or somewhere the
    // rule refuses), or say nothing, the usual folder inside home.
    if (const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        !downloads.isEmpty() && keepsRefusal(downloads).isEmpty())
        candidates << downloads;
    candidates << QDir::home().filePath(QStringLiteral("Downloads"));
    for (const QString &folder : std::as_const(candidates)) {
        // A chooser shown a missing folder opens at the working folder
        // instead, often home itself. Made for the user alone, whatever the
        // umask, so that the rule takes the folder offered.
        makeFolderOfTheUser(folder);
        if (!configuredFolder(folder, &why).isEmpty())
            return folder;
    }
    // The user's own download folders let others write in them: the
    // chooser opens there all the same, and choosing one says why not.
    return candidates.last();
}

QString OVSession::certificateRefusal(const QString &host)
{
    return tr("The certificate of %1 was not accepted; nothing was sent.").arg(host);
}
