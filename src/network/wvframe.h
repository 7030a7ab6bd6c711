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

// Pixels that the pictures (pixmaps and images) of one frame may decode to,
// together: 4096 x 4096, sixteen times the largest thumbnail the viewer
// sends. A PNG of a few bytes can claim a huge picture, so each picture is
// held to what the frame has left before it is decoded, and the frame is
// refused beyond.
constexpr qint64 maxFramePixels = qint64(4096) * 4096;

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

    // How slowly a peer may send before it counts as holding the connection
    // without using it: silent for longer than idleMs, or a frame arriving
    // at less than minBytesPerSecond on average once it has taken
    // frameGraceMs (so a frame of up to minBytesPerSecond * frameGraceMs /
    // 1000 bytes has the whole grace).
    struct Pace {
        qint64 idleMs = 60000;
        qint64 frameGraceMs = 10000;
        qint64 minBytesPerSecond = 64 * 1024;
    };

    // `atMs` is when the bytes arrived, on any monotonic clock in
    // milliseconds; only the pace check reads it.
    void append(QByteArrayView bytes, qint64 atMs = 0);
    Result next(QString *name, QVariant *payload, QString *error);
    // Starts a new stream at a length prefix; `atMs` counts as its last arrival.
    void reset(qint64 atMs = 0);

    // Why the peer counts as stalled at `nowMs`; empty while it keeps pace.
    QString stall(qint64 nowMs, const Pace &pace) const;
    // Leaves `ms` out of the reckoning (time in which the bytes were not
    // read, as when the reader's own thread was busy).
    void excuse(qint64 ms);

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
    // Arrival of the last bytes, and of the first bytes of the frame not
    // yet complete (-1 while none is begun).
    qint64 m_lastArrival = 0;
    qint64 m_frameStart = -1;
};
