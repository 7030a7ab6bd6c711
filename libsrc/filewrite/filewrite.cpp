#include "filewrite.h"

#include <QCoreApplication>
#include <QFileDevice>

#include <cstring>
#include <pwd.h>

namespace filewrite {

namespace {

// Why the device stopped: a file knows whether the system gave a reason.
QString stopReason(QIODevice *device, qint64 written, qint64 size)
{
    const auto *file = qobject_cast<QFileDevice *>(device);
    if (file && file->error() == QFileDevice::NoError)
        return QCoreApplication::translate("filewrite", "only %1 of %2 bytes were written").arg(written).arg(size);
    return device->errorString();
}

} // namespace

QString writeWhole(QIODevice *device, const char *data, qint64 size)
{
    qint64 written = 0;
    // A device that takes nothing twice in a row is taken to take no more.
    int takenNothing = 0;
    while (written < size) {
        const qint64 n = device->write(data + written, size - written);
        if (n < 0 || (n == 0 && ++takenNothing == 2))
            return stopReason(device, written, size);
        if (n > 0)
            takenNothing = 0;
        written += n;
    }
    return {};
}

QString writeWhole(QIODevice *device, const QByteArray &data)
{
    return writeWhole(device, data.constData(), data.size());
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString userName(uid_t uid)
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

} // namespace filewrite
