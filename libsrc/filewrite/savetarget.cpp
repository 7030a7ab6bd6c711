/*
 * Tells what stands at a path: targetKind and lookUp ask lstat or stat, kindOfMode sorts a mode
 * into a TargetKind, and kindPhrase and lookUpFailure turn a kind or an error number into a
 * translated phrase in the SafeInput context.
 */
#include "savetarget.h"

#include "filewrite.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace filewrite {

TargetKind targetKind(const QString &path)
{
    struct stat st {};
    // Any lstat failure, not only ENOENT, reads as Nothing.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return TargetKind::Nothing;
    return kindOfMode(st.st_mode);
}

int lookUp(const QString &path, struct stat *found, bool followLinks)
{
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if ((followLinks ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
        return errno == 0 ? EIO : errno;
    // found is left untouched on failure.
    if (found)
        *found = st;
    return 0;
}

QString lookUpFailure(int error)
{
    return QCoreApplication::translate("SafeInput", "it could not be looked at (%1)").arg(systemErrorText(error));
}

TargetKind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return TargetKind::RegularFile;
    if (S_ISLNK(mode))
        return TargetKind::SymbolicLink;
    if (S_ISDIR(mode))
        return TargetKind::Folder;
    if (S_ISFIFO(mode))
        return TargetKind::NamedPipe;
    // Character and block devices share one kind.
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return TargetKind::Device;
    if (S_ISSOCK(mode))
        return TargetKind::Socket;
    return TargetKind::Other;
}

QString kindPhrase(TargetKind kind)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("SafeInput", text); };
    switch (kind) {
    case TargetKind::Nothing:
    case TargetKind::RegularFile:
        return QString();
    case TargetKind::SymbolicLink:
        return tr("a symbolic link");
    case TargetKind::Folder:
        return tr("a folder");
    case TargetKind::NamedPipe:
        return tr("a named pipe");
    case TargetKind::Device:
        return tr("a device");
    case TargetKind::Socket:
        return tr("a socket");
    // Other, and any value outside the enum, ends as "a special file".
    case TargetKind::Other:
        break;
    }
    return tr("a special file");
}

} // namespace filewrite
