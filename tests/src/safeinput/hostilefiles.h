// Files that are not what a reader expects, nor a writer may replace, made
// at test time: named pipes, devices, links to devices, pipes, files
// elsewhere and nothing yet, sparse files beyond the read limit, and XML
// nested beyond the depth limit.
#pragma once

#include "safeinput.h"
#include "testsupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

namespace hostilefiles {

// The bytes written into a new file, its folder made first.
inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline bool makeFifo(const QString &path)
{
    return testsupport::makeSpecialFile(path, true);
}

inline bool isFifo(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Elements `depth` levels deep, in the item dialect's root.
inline QByteArray nested(int depth, const QByteArray &innermost = QByteArray())
{
    QByteArray xml = "<xdma_data>";
    for (int i = 1; i < depth; ++i)
        xml += "<a>";
    xml += innermost;
    for (int i = 1; i < depth; ++i)
        xml += "</a>";
    return xml + "</xdma_data>";
}

// What a path holds: a kind of file made at test time.
enum class Obstacle {
    None,
    Fifo,
    LinkToDevZero,
    LinkToFifo,
    Oversized,
    Deep,
    LinkToFileElsewhere,
    DanglingLink,
    Device
};

// Makes the obstacle at path; an empty text on success, else what failed.
// What it leads to (a pipe, a file elsewhere) goes into folder, by default
// the path's own.
inline QString makeObstacle(Obstacle kind, const QString &path, QString folder = QString())
{
    if (folder.isEmpty())
        folder = QFileInfo(path).path();
    switch (kind) {
    case Obstacle::None:
        return QString();
    case Obstacle::Fifo:
        return makeFifo(path) ? QString() : QStringLiteral("mkfifo");
    case Obstacle::LinkToDevZero:
        return QFile::link(QStringLiteral("/dev/zero"), path) ? QString() : QStringLiteral("link");
    case Obstacle::LinkToFifo:
        return makeFifo(folder + QStringLiteral("/pipe")) && QFile::link(folder + QStringLiteral("/pipe"), path)
            ? QString()
            : QStringLiteral("fifo link");
    case Obstacle::Oversized: {
        // Sparse: no disk space is used for the holes.
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(safeinput::kMaxDocumentBytes + 1)
            ? QString()
            : QStringLiteral("resize");
    }
    case Obstacle::Deep:
        return writeBytes(path, nested(safeinput::kMaxXmlDepth + 1)) ? QString() : QStringLiteral("deep");
    case Obstacle::LinkToFileElsewhere:
        return writeBytes(folder + QStringLiteral("/elsewhere/precious.txt"), "precious")
                && QFile::link(folder + QStringLiteral("/elsewhere/precious.txt"), path)
            ? QString()
            : QStringLiteral("link elsewhere");
    case Obstacle::DanglingLink:
        return QFile::link(folder + QStringLiteral("/elsewhere/new.txt"), path) ? QString()
                                                                               : QStringLiteral("dangling link");
    case Obstacle::Device:
        return testsupport::makeSpecialFile(path, false) ? QString() : QStringLiteral("mknod");
    }
    return QStringLiteral("unknown obstacle");
}

// What is left of the obstacle makeObstacle made at path (with the same
// folder): empty when a write refused there left it, and what it leads to,
// as they were; else what changed.
inline QString obstacleState(Obstacle kind, const QString &path, QString folder = QString())
{
    if (folder.isEmpty())
        folder = QFileInfo(path).path();
    switch (kind) {
    case Obstacle::Fifo:
        return isFifo(path) ? QString() : QStringLiteral("the pipe was replaced");
    case Obstacle::Device: {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode)
            ? QString()
            : QStringLiteral("the device was replaced");
    }
    case Obstacle::LinkToFifo:
        return QFileInfo(path).isSymLink() && isFifo(folder + QStringLiteral("/pipe"))
            ? QString()
            : QStringLiteral("the link or the pipe was replaced");
    case Obstacle::LinkToFileElsewhere: {
        if (!QFileInfo(path).isSymLink())
            return QStringLiteral("the link was replaced");
        QFile behind(folder + QStringLiteral("/elsewhere/precious.txt"));
        return behind.open(QIODevice::ReadOnly) && behind.readAll() == "precious"
            ? QString()
            : QStringLiteral("the file behind the link was written");
    }
    case Obstacle::DanglingLink:
        return QFile::exists(folder + QStringLiteral("/elsewhere/new.txt"))
            ? QStringLiteral("a file was made behind the link")
            : QString();
    default:
        return QString();
    }
}

} // namespace hostilefiles
