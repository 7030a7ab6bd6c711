/*
 * Encodes and decodes the viewer link's frames. encode checks every nested type with wireTypeOf,
 * writes the name and payload through a stream set up by wireStream, with hashes written
 * key-sorted by writeVariant, and patches the length prefix last. On the way in, WVFrameReader
 * buffers arriving bytes, cuts one length-prefixed body at a time and hands it to decodeBody.
 * decodeBody's BodyReader checks each count against the bytes left and bounds list depth and
 * decoded picture size before Qt's own reader or the PNG decoder sees anything. The reader's fault
 * is sticky until reset(), and its arrival times feed the stall check.
 */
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

// The peer's type ids (Qt 4's), which Qt writes at stream version 12.
enum WireType : quint32 {
    Invalid = 0,
    Bool = 1,
    Int = 2,
    UInt = 3,
    LongLong = 4,
    ULongLong = 5,
    Double = 6,
    Char = 7,
    Map = 8,
    List = 9,
    String = 10,
    StringList = 11,
    ByteArray = 12,
    BitArray = 13,
    Date = 14,
    Time = 15,
    DateTime = 16,
    Url = 17,
    Locale = 18,
    Rect = 19,
    RectF = 20,
    Size = 21,
    SizeF = 22,
    Line = 23,
    LineF = 24,
    Point = 25,
    PointF = 26,
    Hash = 28,
    Pixmap = 65,
    Color = 67,
    Image = 70,
    Polygon = 71,
    Transform = 81,
    Matrix4x4 = 82,
    Vector2D = 83,
    Vector3D = 84,
    Vector4D = 85,
    Quaternion = 86,
};

constexpr quint32 nullMarker = 0xFFFFFFFFu;

// Value sizes of the types with a fixed encoding; 0 for the others.
qsizetype fixedSize(quint32 type)
{
    // Sizes cover the value bytes after the type id and null flag. readVariant takes this many and
    // then lets Qt parse them, so a wrong size here makes Qt's reader either fail or leave bytes
    // over.
    switch (type) {
    case Bool: return 1;
    case Char: return 2;
    case Int:
    case UInt:
    case Date:
    case Time: return 4;
    case LongLong:
    case ULongLong:
    case Double:
    case Size:
    case Point: return 8;
    case DateTime: return 9; // date, time, and the time spec in one byte
    case Color: return 11;
    case Rect:
    case SizeF:
    case Line:
    case PointF:
    case Vector2D: return 16;
    case Vector3D: return 24;
    case RectF:
    case LineF:
    case Vector4D:
    case Quaternion: return 32;
    case Transform: return 72;
    case Matrix4x4: return 128;
    default: return 0;
    }
}

// Bounded reading of one frame body: every count is checked against the
// bytes that are left before anything is allocated for it. Containers are
// read here, each value by Qt's own reader on exactly its bytes.
class BodyReader
{
public:
    // Holds only a view, so the bytes must outlive the reader.
    explicit BodyReader(QByteArrayView bytes) : m_bytes(bytes) {}

    qsizetype remaining() const { return m_bytes.size() - m_pos; }
    const QString &error() const { return m_error; }

    // Keeps only the first reason, so the innermost failure is the one reported even as outer
    // reads fail after it. It always returns false so callers can return it directly.
    bool fail(const QString &reason)
    {
        if (m_error.isEmpty())
            m_error = reason;
        return false;
    }

    // A negative or oversized count fails without moving the position. On success `out` points
    // into the frame bytes; nothing is copied.
    bool take(qsizetype n, QByteArrayView *out, const char *what)
    {
        if (n < 0 || n > remaining())
            return fail(QStringLiteral("%1 needs %2 bytes, %3 left").arg(QLatin1String(what)).arg(n).arg(remaining()));
        *out = m_bytes.sliced(m_pos, n);
        m_pos += n;
        return true;
    }

    // Counts and type ids are big-endian 32-bit values.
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
        // For a null value `bytes` is left untouched and nothing after the marker is consumed.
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
        // UTF-16 takes two bytes per code unit: a count of 6 gives a three-unit string, and a
        // count of 5 is refused.
        if (bytes.size() % 2)
            return fail(QStringLiteral("%1 has an odd byte count %2").arg(QLatin1String(what)).arg(bytes.size()));
        QString text;
        // A null string stays a default QString.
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

    // Every value starts with a 32-bit type id and a one-byte null flag. `depth` counts the lists
    // and maps around this value, starting at 0 for the payload itself.
    bool readVariant(QVariant *out, int depth)
    {
        // Marks the type id so readWithQt can hand Qt the whole variant, header included.
        const qsizetype start = m_pos;
        quint32 type = 0;
        QByteArrayView nullFlag;
        if (!readU32(&type, "payload type") || !take(1, &nullFlag, "payload null flag"))
            return false;
        if (const qsizetype size = fixedSize(type)) {
            QByteArrayView value;
            if (!take(size, &value, "payload value"))
                return false;
            // The first byte of a colour is its spec. Values above 4 are refused here, before Qt
            // reads them.
            if (type == Color && static_cast<quint8>(value[0]) > 4)
                return fail(QStringLiteral("colour spec %1 is unknown").arg(static_cast<quint8>(value[0])));
            return readWithQt(start, type, out);
        }
        switch (type) {
        // An invalid variant is followed by a string, which is read and dropped, giving an invalid
        // QVariant.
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
        case Map:
        case Hash: return readMap(type, out, depth);
        case Pixmap:
        case Image: return readPicture(type, out);
        // Only the counted address is bounded here; Qt then parses the same bytes.
        case Url: {
            QByteArrayView bytes;
            bool isNull = false;
            return readCounted(&bytes, &isNull, "address payload") && readWithQt(start, type, out);
        }
        case Locale: {
            QString name;
            return readString(&name, "locale payload") && readWithQt(start, type, out);
        }
        // The bit count rounds up to whole bytes: 9 bits take 2 bytes, and 0 bits take none.
        case BitArray: {
            quint32 bits = 0;
            QByteArrayView bytes;
            return readU32(&bits, "bit array") && take((qsizetype(bits) + 7) / 8, &bytes, "bit array") &&
                   readWithQt(start, type, out);
        }
        case Polygon: {
            quint32 count = 0;
            QByteArrayView points;
            if (!readU32(&count, "polygon"))
                return false;
            // Dividing the bytes left, rather than multiplying the count, keeps this check from
            // overflowing. Each point is eight bytes, so 80 bytes left admit at most 10 points.
            if (count > remaining() / 8)
                return fail(QStringLiteral("polygon claims %1 points in %2 bytes").arg(count).arg(remaining()));
            return take(qsizetype(count) * 8, &points, "polygon") && readWithQt(start, type, out);
        }
        // Any type id without a case here ends the frame with a fault.
        default: return fail(QStringLiteral("payload type %1 is not one the link carries").arg(type));
        }
    }

private:
    // The whole variant from `start` to here through Qt's reader, which must
    // take exactly those bytes.
    bool readWithQt(qsizetype start, quint32 type, QVariant *out)
    {
        // The copy gives Qt a buffer holding this variant and nothing more, so it cannot read past
        // it.
        QByteArray slice = m_bytes.sliced(start, m_pos - start).toByteArray();
        QDataStream stream(&slice, QIODevice::ReadOnly);
        stream.setVersion(WVFrame::streamVersion);
        stream >> *out;
        // A short read or leftover bytes both mean the encoding disagrees with the sizes checked
        // above.
        if (stream.status() != QDataStream::Ok || !stream.atEnd())
            return fail(QStringLiteral("payload of type %1 could not be read").arg(type));
        return true;
    }

    // A quint32 count, then that many items of at least `minSize` bytes each;
    // the count is held to what the bytes left can hold before the list grows.
    template <typename ReadItem>
    bool readItems(qsizetype minSize, const char *what, ReadItem readItem)
    {
        quint32 count = 0;
        if (!readU32(&count, what))
            return false;
        // `minSize` is the smallest encoding of one item. For a list (5 bytes each), 100 bytes
        // left allow at most 20 items, so a claim of 30 fails before any item is read.
        if (count > remaining() / minSize)
            return fail(QStringLiteral("%1 claims %2 items in %3 bytes").arg(QLatin1String(what)).arg(count).arg(remaining()));
        for (quint32 i = 0; i < count; ++i)
            if (!readItem())
                return false;
        return true;
    }

    bool readStringList(QVariant *out)
    {
        QStringList list;
        // An empty or null string is four bytes: its count alone.
        if (!readItems(4, "text list", [&] {
                QString item;
                return readString(&item, "text list item") && (list.append(item), true);
            }))
            return false;
        *out = list;
        return true;
    }

    bool readList(QVariant *out, int depth)
    {
        // The limit is checked before the count is read, so a payload nested past maxListDepth
        // fails with no further recursion.
        if (depth >= WVFrame::maxListDepth)
            return fail(QStringLiteral("lists nested deeper than %1").arg(WVFrame::maxListDepth));
        QVariantList list;
        if (!readItems(5, "list", [&] {
                QVariant item;
                return readVariant(&item, depth + 1) && (list.append(item), true);
            }))
            return false;
        *out = list;
        return true;
    }

    // Text keys, each with a value; a key given twice keeps its last value.
    bool readMap(quint32 type, QVariant *out, int depth)
    {
        // Maps and hashes count toward the same depth as lists.
        if (depth >= WVFrame::maxListDepth)
            return fail(QStringLiteral("lists nested deeper than %1").arg(WVFrame::maxListDepth));
        QVariantMap map;
        QVariantHash hash;
        // Each entry is at least a four-byte key count plus a five-byte value header, hence 9.
        if (!readItems(9, "map", [&] {
                QString key;
                QVariant value;
                if (!readString(&key, "map key") || !readVariant(&value, depth + 1))
                    return false;
                if (type == Map)
                    map.insert(key, value);
                else
                    hash.insert(key, value);
                return true;
            }))
            return false;
        *out = type == Map ? QVariant(map) : QVariant(hash);
        return true;
    }

    // A picture is a non-zero marker and a PNG file without a length of its
    // own: its end is found by walking the chunks up to IEND. Its header
    // chunk, which PNG puts first, says how many pixels decoding it makes;
    // the frame's pictures together stay within maxFramePixels before any is
    // decoded.
    bool readPicture(quint32 type, QVariant *out)
    {
        quint32 marker = 0;
        if (!readU32(&marker, "picture marker"))
            return false;
        // A zero marker is an empty picture with no PNG after it.
        if (marker == 0) {
            *out = type == Pixmap ? QVariant(QPixmap()) : QVariant(QImage());
            return true;
        }
        // The signature is the first byte handed to the decoder.
        const qsizetype start = m_pos;
        QByteArrayView part;
        if (!take(8, &part, "PNG signature"))
            return false;
        if (part != QByteArrayView("\x89PNG\r\n\x1a\n", 8))
            return fail(QStringLiteral("picture is not a PNG file"));
        // Stays -1 until the header chunk has been read.
        qint64 pixels = -1;
        for (;;) {
            quint32 length = 0;
            QByteArrayView chunkType;
            if (!readU32(&length, "PNG chunk length") || !take(4, &chunkType, "PNG chunk type"))
                return false;
            // A chunk's body is its length plus a four-byte CRC. Lengths above PNG's limit of
            // 2^31-1 are refused before anything is added to them.
            if (length > 0x7FFFFFFFu || !take(qsizetype(length) + 4, &part, "PNG chunk"))
                return fail(QStringLiteral("PNG chunk runs past the frame"));
            if (pixels < 0) {
                if (chunkType != QByteArrayView("IHDR") || length != 13)
                    return fail(QStringLiteral("picture PNG does not begin with its header"));
                // Width and height are the header's first eight bytes.
                const quint64 width = qFromBigEndian<quint32>(part.data()), height = qFromBigEndian<quint32>(part.data() + 4);
                // Two 32-bit sides cannot overflow 64 bits. Clamping to one more than the limit
                // keeps the value within qint64 and still fails the budget check below: 100000 by
                // 100000 is 10^10 pixels, clamped to 16777217.
                pixels = qint64(qMin<quint64>(width * height, quint64(WVFrame::maxFramePixels) + 1));
            }
            // The walk ends after IEND's own CRC has been taken, so m_pos sits just past the PNG.
            if (chunkType == QByteArrayView("IEND"))
                break;
        }
        // Subtracting from the limit, rather than adding to m_pixels, keeps the comparison from
        // overflowing. With 16000000 pixels already used, a picture of 1000000 pixels would pass
        // 16777216 and is refused.
        if (pixels > WVFrame::maxFramePixels - m_pixels)
            return fail(QStringLiteral("picture of %1 pixels would take the frame's pictures beyond %2 pixels")
                            .arg(pixels)
                            .arg(WVFrame::maxFramePixels));
        m_pixels += pixels;
        // Only the bytes from the signature through IEND go to the decoder, and only as PNG.
        const QImage image = QImage::fromData(m_bytes.sliced(start, m_pos - start), "PNG");
        if (image.isNull())
            return fail(QStringLiteral("picture PNG could not be decoded"));
        *out = type == Pixmap ? QVariant(QPixmap::fromImage(image)) : QVariant(image);
        return true;
    }

    QByteArrayView m_bytes;
    // Read position inside m_bytes; it only moves forward.
    qsizetype m_pos = 0;
    // Pixels of the pictures decoded so far.
    qint64 m_pixels = 0;
    // Empty while every read has succeeded.
    QString m_error;
};

// Checks the sending side against the same types and list depth the reader accepts. An invalid
// variant passes, a container passes when every element does, and any other type fails. Map and
// hash keys are strings by type, so only values are checked.
bool wireTypeOf(const QVariant &payload, int depth)
{
    if (!payload.isValid())
        return true;
    switch (payload.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
    case QMetaType::QBitArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QLocale:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::QPixmap:
    case QMetaType::QColor:
    case QMetaType::QImage:
    case QMetaType::QPolygon:
    case QMetaType::QTransform:
    case QMetaType::QMatrix4x4:
    case QMetaType::QVector2D:
    case QMetaType::QVector3D:
    case QMetaType::QVector4D:
    case QMetaType::QQuaternion:
        return true;
    case QMetaType::QVariantList:
        // Depth counts as in readList, so a payload that encode accepts is not refused for nesting
        // when it is read back.
        if (depth >= WVFrame::maxListDepth)
            return false;
        for (const QVariant &item : payload.toList())
            if (!wireTypeOf(item, depth + 1))
                return false;
        return true;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        if (depth >= WVFrame::maxListDepth)
            return false;
        for (const QVariant &item : payload.metaType().id() == QMetaType::QVariantMap ? payload.toMap().values()
                                                                                       : payload.toHash().values())
            if (!wireTypeOf(item, depth + 1))
                return false;
        return true;
    default:
        return false;
    }
}

// Writes a payload as Qt does, except that a hash's keys go in order: the
// same hash then always gives the same bytes.
void writeVariant(QDataStream &stream, const QVariant &payload)
{
    // Lists, maps and hashes are written by hand in the form readItems expects: type id, a zero
    // null flag, a count, then each element. Everything else goes to Qt's own writer.
    const int id = payload.metaType().id();
    if (id == QMetaType::QVariantList) {
        const QVariantList list = payload.toList();
        stream << quint32(List) << qint8(0) << quint32(list.size());
        for (const QVariant &item : list)
            writeVariant(stream, item);
    } else if (id == QMetaType::QVariantMap || id == QMetaType::QVariantHash) {
        const bool isMap = id == QMetaType::QVariantMap;
        const QVariantMap map = isMap ? payload.toMap() : QVariantMap();
        const QVariantHash hash = isMap ? QVariantHash() : payload.toHash();
        QStringList keys = isMap ? map.keys() : hash.keys();
        // Sorting makes a hash's byte order independent of its hashing; a map's keys are already
        // ordered.
        keys.sort();
        stream << quint32(isMap ? Map : Hash) << qint8(0) << quint32(keys.size());
        for (const QString &key : std::as_const(keys)) {
            stream << key;
            writeVariant(stream, isMap ? map.value(key) : hash.value(key));
        }
    } else {
        stream << payload;
    }
}

QDataStream &wireStream(QDataStream &stream)
{
    // Big-endian is QDataStream's default, but it is set here so both ends agree on counts and the
    // prefix.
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
    // Checked first, so no bytes are written for a payload that could not be read back.
    if (!isWireType(payload)) {
        if (error)
            *error = QStringLiteral("payload of type %1 has no encoding on the link").arg(QLatin1String(payload.typeName()));
        return {};
    }
    QByteArray frame;
    QDataStream stream(&frame, QIODevice::WriteOnly);
    // A zero placeholder holds the prefix's place until the body size is known.
    wireStream(stream) << qint32(0) << name;
    writeVariant(stream, payload);
    // The limit applies to the body, which is the frame minus its four-byte prefix.
    if (frame.size() - 4 > maxFrameSize) {
        if (error)
            *error = QStringLiteral("frame of %1 bytes exceeds the limit of %2").arg(frame.size() - 4).arg(maxFrameSize);
        return {};
    }
    // For example, a 24-byte frame gets a prefix of 20.
    qToBigEndian<qint32>(qint32(frame.size() - 4), frame.data());
    return frame;
}

bool decodeBody(QByteArrayView body, QString *name, QVariant *payload, QString *error)
{
    BodyReader reader(body);
    // A body is exactly one name and one variant at depth 0.
    bool ok = reader.readString(name, "message name") && reader.readVariant(payload, 0);
    if (ok && reader.remaining() != 0)
        ok = reader.fail(QStringLiteral("%1 bytes left after the payload").arg(reader.remaining()));
    // On failure the outputs are cleared, so no partly read name or payload is left behind;
    // `error` is optional.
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
    // An empty array is written as null, so the reader finds the null marker and gives back a null
    // QByteArray.
    wireStream(stream) << fileName << (contents.isEmpty() ? QByteArray() : contents);
    return block;
}

void unpackFile(QByteArrayView block, QString *fileName, QByteArray *contents)
{
    BodyReader reader(block);
    // Each field is left empty on its own when it cannot be read.
    if (!reader.readString(fileName, "file name"))
        *fileName = QString();
    if (!reader.readBytes(contents, "file contents"))
        *contents = QByteArray();
}

} // namespace WVFrame

void WVFrameReader::append(QByteArrayView bytes, qint64 atMs)
{
    // Bytes of frames already handed out by next() are dropped here, once per append, rather than
    // after each frame. Several frames cut from one append then cost a single shift.
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    // Empty input leaves the arrival times as they were.
    if (bytes.isEmpty())
        return;
    // Only the first bytes of a frame not yet begun set its start.
    if (m_frameStart < 0)
        m_frameStart = atMs;
    m_lastArrival = atMs;
    m_buffer.append(bytes);
}

qsizetype WVFrameReader::bytesWanted() const
{
    // The prefix stays in the buffer while the body is read, so the body needs 4 plus its length:
    // with a 100-byte body and 50 bytes held, 54 are wanted.
    const qsizetype have = m_buffer.size() - m_offset;
    const qsizetype need = m_readingBody ? 4 + qsizetype(m_blockSize) : 4;
    return qMax<qsizetype>(need - have, 0);
}

WVFrameReader::Result WVFrameReader::next(QString *name, QVariant *payload, QString *error)
{
    // Every later call repeats the fault until reset().
    if (!m_fault.isEmpty()) {
        *error = m_fault;
        return Result::Fault;
    }
    const qsizetype have = m_buffer.size() - m_offset;
    if (!m_readingBody) {
        if (have < 4)
            return Result::NeedMore;
        // The prefix is read here but not consumed; m_offset moves past it only together with its
        // body.
        const qint32 length = qFromBigEndian<qint32>(m_buffer.constData() + m_offset);
        // A negative length, or one above maxFrameSize, faults at once rather than waiting for
        // that many bytes.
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
    // The body is a view into m_buffer. decodeBody copies what it keeps, and the buffer is not
    // compacted until the next append.
    const QByteArrayView body = QByteArrayView(m_buffer).sliced(m_offset + 4, m_blockSize);
    // The frame counts as consumed before decoding; a decode failure still leaves the reader
    // faulted.
    m_offset += 4 + qsizetype(m_blockSize);
    m_blockSize = 0;
    m_readingBody = false;
    QString reason;
    if (!WVFrame::decodeBody(body, name, payload, &reason)) {
        m_fault = reason;
        *error = m_fault;
        return Result::Fault;
    }
    // When every byte has been used, the buffer is cleared now rather than at the next append.
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    // What is left came with the last bytes: the next frame began then.
    m_frameStart = m_offset < m_buffer.size() ? m_lastArrival : -1;
    return Result::Message;
}

void WVFrameReader::reset(qint64 atMs)
{
    // Clears the fault too, so the reader can start a new stream.
    m_buffer.clear();
    m_offset = 0;
    m_blockSize = 0;
    m_readingBody = false;
    m_fault.clear();
    m_lastArrival = atMs;
    m_frameStart = -1;
}

QString WVFrameReader::stall(qint64 nowMs, const Pace &pace) const
{
    // Silence is measured from the last arrival of any bytes, whether or not a frame is pending.
    if (nowMs - m_lastArrival > pace.idleMs)
        return QStringLiteral("nothing sent for %1 s").arg((nowMs - m_lastArrival) / 1000);
    const qint64 taken = nowMs - m_frameStart;
    // The check never reports a stall when no frame is in progress or the frame is still within
    // its grace.
    if (m_frameStart < 0 || taken <= pace.frameGraceMs)
        return {};
    // Counts every unconsumed byte, the pending prefix included.
    const qint64 received = m_buffer.size() - m_offset;
    // Multiplying instead of dividing keeps the rate test exact. At the default pace, after 20000
    // ms a frame must have 1310720 bytes received.
    if (received * 1000 >= pace.minBytesPerSecond * taken)
        return {};
    return QStringLiteral("a frame arriving at %1 bytes/s, below the %2 bytes/s allowed")
        .arg(received * 1000 / taken)
        .arg(pace.minBytesPerSecond);
}

void WVFrameReader::excuse(qint64 ms)
{
    // Both times move forward by `ms`, so the excused span counts toward neither the silence nor
    // the frame's duration.
    m_lastArrival += ms;
    if (m_frameStart >= 0)
        m_frameStart += ms;
}
