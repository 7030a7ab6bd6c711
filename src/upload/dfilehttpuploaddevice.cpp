/*
 * Streams one file as a multipart/form-data body through QIODevice's random-access read interface.
 * The constructor builds the text before and after the file, and size() adds their lengths to the
 * file's. readData answers each read by copying the opening, the file and the closing regions in
 * turn, based on the current position.
 */
#include "dfilehttpuploaddevice.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

QByteArray DFileHttpUploadDevice::quotedFileName(const QString &name)
{
    if (name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')))
        return {};
    // UTF-8, as browsers send it: the name the database signal gives
    // (percent-encoded UTF-8) is the name the server stores.
    QByteArray quoted = "\"";
    for (char c : name.toUtf8()) {
        // Quotes and backslashes are escaped with a backslash; every other byte, including
        // non-ASCII UTF-8, passes through unchanged.
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

DFileHttpUploadDevice::DFileHttpUploadDevice(QFile *file, const QString &boundary, QObject *parent)
    : QIODevice(parent), m_file(file), m_boundary(boundary)
{
    // The boundary line is 27 dashes followed by the given boundary. Each use adds another "--" in
    // front, and the closing also adds "--" after.
    const QByteArray b = QByteArray(27, '-') + boundary.toLatin1();
    const QFileInfo info(file->fileName());
    const QByteArray name = quotedFileName(info.fileName());
    // With no acceptable name both parts stay empty, so isValid() is false and open() refuses.
    if (name.isEmpty())
        return;
    m_opening = "--" + b + "\r\nContent-Disposition: form-data; name=\"upload\"; filename=" + name
        + "\r\nContent-Type: image/" + info.completeSuffix().toUtf8() + "\r\n\r\n";
    m_closing = "\r\n--" + b + "--\r\n";
}

bool DFileHttpUploadDevice::open(OpenMode mode)
{
    if (mode & (WriteOnly | Append)) {
        qWarning("DFileHttpUploadDevice::open: this is read-only device");
        return false;
    }
    if (!isValid())
        return false;
    // The base class only records the mode; the result depends on whether the creator has already
    // opened the file.
    QIODevice::open(mode);
    return m_file->isOpen();
}

qint64 DFileHttpUploadDevice::size() const
{
    return m_opening.size() + m_file->size() + m_closing.size();
}

bool DFileHttpUploadDevice::seek(qint64 pos)
{
    if (pos < 0 || pos > size()) {
        qWarning("DFileHttpUploadDevice::seek: Invalid pos: %lld", static_cast<long long>(pos));
        return false;
    }
    return QIODevice::seek(pos);
}

bool DFileHttpUploadDevice::canReadLine() const
{
    return isOpen() && QIODevice::canReadLine();
}

qint64 DFileHttpUploadDevice::readData(char *data, qint64 maxlen)
{
    const qint64 p = pos();
    const qint64 total = size();
    // Reads are clipped to the body's end. For example, a 100-byte opening, a 1000-byte file and
    // pos 90 with maxlen 50 give 10 opening bytes, then file bytes 0 to 39.
    const qint64 n = std::min(maxlen, total - p);
    if (n <= 0)
        return 0;
    const qint64 openLen = m_opening.size();
    const qint64 fileLen = m_file->size();
    qint64 done = 0;
    if (p < openLen) {
        done = std::min(n, openLen - p);
        std::memcpy(data, m_opening.constData() + p, size_t(done));
    }
    if (done < n && p + done < openLen + fileLen) {
        // The file is sought on every read, since QIODevice positions the whole body and the
        // file's own position can be anywhere.
        if (!m_file->seek(p + done - openLen))
            return done;
        const qint64 want = std::min(n - done, openLen + fileLen - (p + done));
        const qint64 got = m_file->read(data + done, want);
        if (got > 0)
            done += got;
        if (got < want)
            return done; // the file came up short: deliver what there is
    }
    if (done < n) {
        // The offset into the closing part is where the read stands past the opening and the file;
        // it is zero when the read crossed from the file into the closing.
        const qint64 offset = p + done - openLen - fileLen;
        const qint64 take = std::min(n - done, qint64(m_closing.size()) - offset);
        if (take > 0) {
            std::memcpy(data + done, m_closing.constData() + offset, size_t(take));
            done += take;
        }
    }
    return done;
}

qint64 DFileHttpUploadDevice::writeData(const char *, qint64)
{
    qWarning("DFileHttpUploadDevice::writeData: This is read-only device");
    return -1;
}
