// The viewer link's wire format: a frame is a 32-bit big-endian length, then
// the message name as a QString and the payload as a QVariant, both in
// QDataStream's Qt 4.6 encoding (the peer's). Free of sockets, so the frame
// parser can be fuzzed on its own.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDataStream>
#include <QString>
#include <QVariant>

namespace WVFrame {

// The peer speaks Qt 4.6's stream format and never negotiates it.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_4_6;

// Largest frame body accepted or written. An image file is the largest
// payload; beyond this a prefix is more likely garbage than a message.
constexpr qint32 maxFrameSize = 256 * 1024 * 1024;

// Lists and maps inside each other deeper than this are refused, so a
// hostile payload cannot recurse the reader off its stack.
constexpr int maxListDepth = 32;

// Payload types that can travel, with the type ids of the peer's stream
// format: none, bool, int, uint, qlonglong, qulonglong, double, QChar,
// QVariantMap, QVariantList, QString, QStringList, QByteArray, QBitArray,
// QDate, QTime, QDateTime, QUrl, QLocale, QRect, QRectF, QSize, QSizeF,
// QLine, QLineF, QPoint, QPointF, QVariantHash, QPixmap, QColor, QImage,
// QPolygon, QTransform, QMatrix4x4, QVector2D, QVector3D, QVector4D and
// QQuaternion, in lists and maps of the same. Every other type (a user
// type, a font, a brush, an easing curve whose stream form holds a function
// address) is refused both ways.
bool isWireType(const QVariant &payload);

// A whole frame, length prefix included. Empty, with the reason in `error`,
// when the payload (or an element of it) has no wire encoding or the frame
// would exceed maxFrameSize.
QByteArray encode(const QString &name, const QVariant &payload, QString *error = nullptr);

// Parses one frame body (the bytes after the length prefix). Fails when the
// body is malformed, holds a type outside the wire types, or is not consumed
// exactly.
bool decodeBody(QByteArrayView body, QString *name, QVariant *payload, QString *error);

// The packed file of an image-file message: the file name, then its bytes
// (a null array when there are none).
QByteArray packFile(const QString &fileName, const QByteArray &contents);
// Reads back what packFile wrote; a block that ends early leaves what is
// missing empty.
void unpackFile(QByteArrayView block, QString *fileName, QByteArray *contents);

} // namespace WVFrame

// Cuts a byte stream into frames. Bytes go in as they arrive, in any
// pieces; next() hands out one message per complete frame, in order. After
// a fault the stream cannot be resynchronised: the reader stays failed until
// reset().
class WVFrameReader
{
public:
    enum class Result { NeedMore, Message, Fault };

    void append(QByteArrayView bytes);
    Result next(QString *name, QVariant *payload, QString *error);
    void reset();

    // Bytes still missing from the frame (or prefix) being read.
    qsizetype bytesWanted() const;
    // The length announced by the pending frame's prefix; 0 while waiting for one.
    qint32 blockSize() const { return m_blockSize; }
    bool readingBody() const { return m_readingBody; }

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    qint32 m_blockSize = 0;
    bool m_readingBody = false;
    QString m_fault;
};
