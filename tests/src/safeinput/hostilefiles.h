// Files that are not what a reader expects, made at test time: named pipes,
// links to devices, pipes and files elsewhere, sparse files beyond the read
// limit, and XML nested beyond the depth limit.
#pragma once

#include "safeinput.h"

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
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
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
enum class Obstacle { Fifo, LinkToDevZero, LinkToFifo, Oversized, Deep, LinkToFileElsewhere };

// Makes the obstacle at path; an empty text on success, else what failed.
inline QString makeObstacle(Obstacle kind, const QString &path, const QString &folder)
{
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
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
    }
    return QStringLiteral("unknown obstacle");
}

} // namespace hostilefiles
