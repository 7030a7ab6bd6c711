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

bool OVDownloadFile::create()
{
    const QFileInfo target(m_target);
    for (int attempt = 0; attempt < 20; ++attempt) {
        // A new name each time: whatever is there already is left alone.
        setFileName(target.dir().filePath(QStringLiteral(".%1.%2.part")
                                              .arg(target.fileName())
                                              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
        if (open(QIODevice::WriteOnly | QIODevice::NewOnly))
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
