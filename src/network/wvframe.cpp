#include "wvframe.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QStringList>
#include <QtEndian>

namespace {

// Qt 4's type ids, which the peer writes at stream version 12.
enum WireType : quint32 {
    Invalid = 0,
    Bool = 1,
    Int = 2,
    Double = 6,
    List = 9,
    String = 10,
    StringList = 11,
    ByteArray = 12,
    RectF = 20,
    Size = 21,
    PointF = 26,
    Pixmap = 65,
    Color = 67,
};

constexpr quint32 nullMarker = 0xFFFFFFFFu;

// Value sizes of the types with a fixed encoding; 0 for the others.
qsizetype fixedSize(quint32 type)
{
    switch (type) {
    case Bool: return 1;
    case Int: return 4;
    case Double: return 8;
    case RectF: return 32;
    case Size: return 8;
    case PointF: return 16;
    case Color: return 11;
    default: return 0;
    }
}

// Bounded reading of one frame body: every count is checked against the
// bytes that are left before anything is allocated for it.
class BodyReader
{
public:
    explicit BodyReader(QByteArrayView bytes) : m_bytes(bytes) {}

    qsizetype remaining() const { return m_bytes.size() - m_pos; }
    const QString &error() const { return m_error; }

    bool fail(const QString &reason)
    {
        if (m_error.isEmpty())
            m_error = reason;
        return false;
    }

    bool take(qsizetype n, QByteArrayView *out, const char *what)
    {
        if (n > remaining())
            return fail(QStringLiteral("%1 needs %2 bytes, %3 left").arg(QLatin1String(what)).arg(n).arg(remaining()));
        *out = m_bytes.sliced(m_pos, n);
        m_pos += n;
        return true;
    }

    bool readU32(quint32 *value, const char *what)
    {
        QByteArrayView bytes;
        if (!take(4, &bytes, what))
            return false;
        *value = qFromBigEndian<quint32>(bytes.data());
        return true;
    }

    // A quint32 count, FF FF FF FF for a null value, then that many bytes.
    bool readCounted(QByteArrayView *bytes, bool *isNull, const char *what)
    {
        quint32 count = 0;
        if (!readU32(&count, what))
            return false;
        *isNull = count == nullMarker;
        return *isNull || take(count, bytes, what);
    }

    bool readString(QString *out, const char *what)
    {
        QByteArrayView bytes;
        bool isNull = false;
        if (!readCounted(&bytes, &isNull, what))
            return false;
        if (bytes.size() % 2)
            return fail(QStringLiteral("%1 has an odd byte count %2").arg(QLatin1String(what)).arg(bytes.size()));
        QString text;
        if (!isNull) {
            text = QString(bytes.size() / 2, Qt::Uninitialized);
            qFromBigEndian<char16_t>(bytes.data(), bytes.size() / 2, text.data());
        }
        *out = text;
        return true;
    }

    bool readBytes(QByteArray *out, const char *what)
    {
        QByteArrayView bytes;
        bool isNull = false;
        if (!readCounted(&bytes, &isNull, what))
            return false;
        *out = isNull ? QByteArray() : bytes.toByteArray();
        return true;
    }

    bool readVariant(QVariant *out, int depth)
    {
        const qsizetype start = m_pos;
        quint32 type = 0;
        QByteArrayView nullFlag;
        if (!readU32(&type, "payload type") || !take(1, &nullFlag, "payload null flag"))
            return false;
        if (const qsizetype size = fixedSize(type))
            return readFixed(start, type, size, out);
        switch (type) {
        case Invalid: {
            QString ignored;
            *out = QVariant();
            return readString(&ignored, "empty payload");
        }
        case String: {
            QString text;
            if (!readString(&text, "text payload"))
                return false;
            *out = text;
            return true;
        }
        case ByteArray: {
            QByteArray bytes;
            if (!readBytes(&bytes, "byte payload"))
                return false;
            *out = bytes;
            return true;
        }
        case StringList: return readStringList(out);
        case List: return readList(out, depth);
        case Pixmap: return readPixmap(out);
        default: return fail(QStringLiteral("payload type %1 is not one the link carries").arg(type));
        }
    }

private:
    // Fixed-size values go through Qt's own reader, on exactly their bytes.
    bool readFixed(qsizetype start, quint32 type, qsizetype size, QVariant *out)
    {
        QByteArrayView value;
        if (!take(size, &value, "payload value"))
            return false;
        if (type == Color && static_cast<quint8>(value[0]) > 4)
            return fail(QStringLiteral("colour spec %1 is unknown").arg(static_cast<quint8>(value[0])));
        QByteArray slice = m_bytes.sliced(start, m_pos - start).toByteArray();
        QDataStream stream(&slice, QIODevice::ReadOnly);
        stream.setVersion(WVFrame::streamVersion);
        stream >> *out;
        if (stream.status() != QDataStream::Ok || !stream.atEnd())
            return fail(QStringLiteral("payload of type %1 could not be read").arg(type));
        return true;
    }

    // A quint32 count, then that many items of at least `minSize` bytes each;
    // the count is held to what the bytes left can hold before the list grows.
    template <typename List, typename ReadItem>
    bool readItems(List *list, qsizetype minSize, const char *what, ReadItem readItem)
    {
        quint32 count = 0;
        if (!readU32(&count, what))
            return false;
        if (count > remaining() / minSize)
            return fail(QStringLiteral("%1 claims %2 items in %3 bytes").arg(QLatin1String(what)).arg(count).arg(remaining()));
        for (quint32 i = 0; i < count; ++i) {
            typename List::value_type item;
            if (!readItem(&item))
                return false;
            list->append(item);
        }
        return true;
    }

    bool readStringList(QVariant *out)
    {
        QStringList list;
        if (!readItems(&list, 4, "text list", [this](QString *item) { return readString(item, "text list item"); }))
            return false;
        *out = list;
        return true;
    }

    bool readList(QVariant *out, int depth)
    {
        if (depth >= WVFrame::maxListDepth)
            return fail(QStringLiteral("lists nested deeper than %1").arg(WVFrame::maxListDepth));
        QVariantList list;
        if (!readItems(&list, 5, "list", [this, depth](QVariant *item) { return readVariant(item, depth + 1); }))
            return false;
        *out = list;
        return true;
    }

    // A pixmap is a non-zero marker and a PNG file without a length of its
    // own: its end is found by walking the chunks up to IEND.
    bool readPixmap(QVariant *out)
    {
        quint32 marker = 0;
        if (!readU32(&marker, "pixmap marker"))
            return false;
        if (marker == 0) {
            *out = QPixmap();
            return true;
        }
        const qsizetype start = m_pos;
        QByteArrayView part;
        if (!take(8, &part, "PNG signature"))
            return false;
        if (part != QByteArrayView("\x89PNG\r\n\x1a\n", 8))
            return fail(QStringLiteral("pixmap is not a PNG file"));
        for (;;) {
            quint32 length = 0;
            QByteArrayView chunkType;
            if (!readU32(&length, "PNG chunk length") || !take(4, &chunkType, "PNG chunk type"))
                return false;
            if (length > 0x7FFFFFFFu || !take(qsizetype(length) + 4, &part, "PNG chunk"))
                return fail(QStringLiteral("PNG chunk runs past the frame"));
            if (chunkType == QByteArrayView("IEND"))
                break;
        }
        const QImage image = QImage::fromData(m_bytes.sliced(start, m_pos - start), "PNG");
        if (image.isNull())
            return fail(QStringLiteral("pixmap PNG could not be decoded"));
        *out = QPixmap::fromImage(image);
        return true;
    }

    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
    QString m_error;
};

bool wireTypeOf(const QVariant &payload, int depth)
{
    if (!payload.isValid())
        return true;
    switch (payload.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
    case QMetaType::QRectF:
    case QMetaType::QSize:
    case QMetaType::QPointF:
    case QMetaType::QPixmap:
    case QMetaType::QColor:
        return true;
    case QMetaType::QVariantList:
        if (depth >= WVFrame::maxListDepth)
            return false;
        for (const QVariant &item : payload.toList())
            if (!wireTypeOf(item, depth + 1))
                return false;
        return true;
    default:
        return false;
    }
}

QDataStream &wireStream(QDataStream &stream)
{
    stream.setVersion(WVFrame::streamVersion);
    stream.setByteOrder(QDataStream::BigEndian);
    return stream;
}

} // namespace

namespace WVFrame {

bool isWireType(const QVariant &payload)
{
    return wireTypeOf(payload, 0);
}

QByteArray encode(const QString &name, const QVariant &payload, QString *error)
{
    if (!isWireType(payload)) {
        if (error)
            *error = QStringLiteral("payload of type %1 has no encoding on the link").arg(QLatin1String(payload.typeName()));
        return {};
    }
    QByteArray frame;
    QDataStream stream(&frame, QIODevice::WriteOnly);
    wireStream(stream) << qint32(0) << name << payload;
    if (frame.size() - 4 > maxFrameSize) {
        if (error)
            *error = QStringLiteral("frame of %1 bytes exceeds the limit of %2").arg(frame.size() - 4).arg(maxFrameSize);
        return {};
    }
    qToBigEndian<qint32>(qint32(frame.size() - 4), frame.data());
    return frame;
}

bool decodeBody(QByteArrayView body, QString *name, QVariant *payload, QString *error)
{
    BodyReader reader(body);
    bool ok = reader.readString(name, "message name") && reader.readVariant(payload, 0);
    if (ok && reader.remaining() != 0)
        ok = reader.fail(QStringLiteral("%1 bytes left after the payload").arg(reader.remaining()));
    if (!ok) {
        *name = QString();
        *payload = QVariant();
        if (error)
            *error = reader.error();
    }
    return ok;
}

QByteArray packFile(const QString &fileName, const QByteArray &contents)
{
    QByteArray block;
    QDataStream stream(&block, QIODevice::WriteOnly);
    wireStream(stream) << fileName << (contents.isEmpty() ? QByteArray() : contents);
    return block;
}

void unpackFile(QByteArrayView block, QString *fileName, QByteArray *contents)
{
    BodyReader reader(block);
    if (!reader.readString(fileName, "file name"))
        *fileName = QString();
    if (!reader.readBytes(contents, "file contents"))
        *contents = QByteArray();
}

} // namespace WVFrame

void WVFrameReader::append(QByteArrayView bytes)
{
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

qsizetype WVFrameReader::bytesWanted() const
{
    const qsizetype have = m_buffer.size() - m_offset;
    const qsizetype need = m_readingBody ? 4 + qsizetype(m_blockSize) : 4;
    return qMax<qsizetype>(need - have, 0);
}

WVFrameReader::Result WVFrameReader::next(QString *name, QVariant *payload, QString *error)
{
    if (!m_fault.isEmpty()) {
        *error = m_fault;
        return Result::Fault;
    }
    const qsizetype have = m_buffer.size() - m_offset;
    if (!m_readingBody) {
        if (have < 4)
            return Result::NeedMore;
        const qint32 length = qFromBigEndian<qint32>(m_buffer.constData() + m_offset);
        if (length < 0 || length > WVFrame::maxFrameSize) {
            m_fault = QStringLiteral("frame length %1 is outside 0 to %2").arg(length).arg(WVFrame::maxFrameSize);
            *error = m_fault;
            return Result::Fault;
        }
        m_blockSize = length;
        m_readingBody = true;
    }
    if (have < 4 + qsizetype(m_blockSize))
        return Result::NeedMore;
    const QByteArrayView body = QByteArrayView(m_buffer).sliced(m_offset + 4, m_blockSize);
    m_offset += 4 + qsizetype(m_blockSize);
    m_blockSize = 0;
    m_readingBody = false;
    QString reason;
    if (!WVFrame::decodeBody(body, name, payload, &reason)) {
        m_fault = reason;
        *error = m_fault;
        return Result::Fault;
    }
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return Result::Message;
}

void WVFrameReader::reset()
{
    m_buffer.clear();
    m_offset = 0;
    m_blockSize = 0;
    m_readingBody = false;
    m_fault.clear();
}
