#include "ovdownloadfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int maxExtensionBytes = 16;

int utf8Bytes(const QString &text)
{
    return int(text.toUtf8().size());
}

// The longest start of text of at most maxBytes UTF-8 bytes that ends on a
// whole character (a surrogate pair is never split).
QString utf8Prefix(const QString &text, int maxBytes)
{
    int bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const qsizetype step = text.at(end).isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        const int size = utf8Bytes(text.mid(end, step));
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end += step;
    }
    return text.left(end);
}

void splitName(const QString &name, QString *base, QString *extension)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && utf8Bytes(name.mid(dot)) <= maxExtensionBytes) {
        *base = name.left(dot);
        *extension = name.mid(dot);
    } else {
        *base = name;
        extension->clear();
    }
}

} // namespace

QString ovFreePath(const QString &folderPath, const QString &name, const QString &companion, QString *why)
{
    const QDir folder(folderPath);
    const int budget = OVDownloadFile::maxNameBytes(folderPath) - OVDownloadFile::temporaryExtraBytes
        - utf8Bytes(companion);
    QString base, extension;
    splitName(name, &base, &extension);
    for (int i = 0; i < 10000; ++i) {
        const QString tail = (i == 0 ? QString() : QStringLiteral("-%1").arg(i)) + extension;
        const QString start = utf8Prefix(base, budget - utf8Bytes(tail));
        if (start.isEmpty())
            break;
        const QString path = folder.filePath(start + tail);
        // Only "not there" makes a name free; anything else (no such folder,
        // no permission) holds for every candidate.
        int error = 0;
        const auto free = [&error](const QString &candidate) {
            struct stat st;
            if (::lstat(QFile::encodeName(candidate).constData(), &st) == 0)
                return false;
            error = errno == ENOENT ? 0 : errno;
            return error == 0;
        };
        const bool isFree = free(path) && (companion.isEmpty() || free(path + companion));
        if (error != 0) {
            if (why)
                *why = QString::fromLocal8Bit(std::strerror(error));
            return {};
        }
        if (isFree)
            return path;
    }
    if (why)
        *why = QCoreApplication::translate("OVDownloadFile", "no free name for %1 in the folder").arg(name);
    return {};
}

OVDownloadFile::OVDownloadFile(const QString &target) : m_target(target) {}

OVDownloadFile::~OVDownloadFile()
{
    if (!m_committed && !fileName().isEmpty()) {
        close();
        remove();
    }
}

bool OVDownloadFile::isTaken(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

QString OVDownloadFile::bareName(const QString &name)
{
    QString bare = name.mid(qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    bare.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    qsizetype dots = 0;
    while (dots < bare.size() && bare.at(dots) == QLatin1Char('.'))
        ++dots;
    return bare.mid(dots).trimmed();
}

int OVDownloadFile::maxNameBytes(const QString &folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 && limit < 4096 ? int(limit) : 255;
}

bool OVDownloadFile::create()
{
    const QFileInfo target(m_target);
    for (int attempt = 0; attempt < 20; ++attempt) {
        // A new name each time: whatever is there already is left alone.
        setFileName(target.dir().filePath(QStringLiteral(".%1.%2.part")
                                              .arg(target.fileName())
                                              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
        // Unbuffered: a write that fails says so itself, with its reason.
        if (open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return true;
        if (!isTaken(fileName()))
            break; // not a name clash: the folder refuses
    }
    m_error = QCoreApplication::translate("OVDownloadFile", "Cannot create a file in %1: %2")
                  .arg(target.path(), errorString());
    setFileName(QString());
    return false;
}

bool OVDownloadFile::commit()
{
    if (!isOpen() || !flush()) {
        m_error = errorString();
        return false;
    }
    close();
    if (error() != QFileDevice::NoError) {
        m_error = errorString();
        return false;
    }
    const QByteArray from = QFile::encodeName(fileName());
    const QByteArray to = QFile::encodeName(m_target);
    // Never over what is there: renameat2 refuses an existing name, and a
    // hard link does the same where the file system cannot rename so.
    int rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        rc = ::link(from.constData(), to.constData());
        if (rc == 0)
            ::unlink(from.constData());
    }
    if (rc != 0) {
        m_error = errno == EEXIST
            ? QCoreApplication::translate("OVDownloadFile", "%1 exists already; it was left as it is.").arg(m_target)
            : QCoreApplication::translate("OVDownloadFile", "Cannot name the download %1: %2")
                  .arg(m_target, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_committed = true;
    return true;
}
