// The link's frame codec on its own: the exact bytes of the wire format,
// every payload type against Qt's own stream reader, bad bodies, and a
// stream cut into frames however its bytes arrive.
#include "wvframe.h"

#include <QBitArray>
#include <QBuffer>
#include <QColor>
#include <QDataStream>
#include <QEasingCurve>
#include <QFont>
#include <QImage>
#include <QLine>
#include <QLocale>
#include <QMatrix4x4>
#include <QPixmap>
#include <QPolygon>
#include <QQuaternion>
#include <QTransform>
#include <QUrl>
#include <QUuid>
#include <QVector2D>
#include <QVector3D>
#include <QVector4D>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

namespace {

QByteArray hex(const char *text)
{
    // Removing the spaces lets the tables group bytes by field.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Writes each UTF-16 unit high byte first, as QDataStream writes a QString's characters; a
// character above U+FFFF comes through as its two surrogate units, because iterating a QString
// yields units.
QByteArray utf16(const QString &text)
{
    QByteArray bytes;
    for (QChar c : text)
        bytes += char(c.unicode() >> 8), bytes += char(c.unicode() & 0xFF);
    return bytes;
}

QByteArray beU32(quint32 value)
{
    // The 4-byte big-endian form of a frame's length prefix.
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A frame body as a peer would write it: Qt 4.6 stream, name then payload.
QByteArray qtBody(const QString &name, const QVariant &payload)
{
    QByteArray body;
    QDataStream stream(&body, QIODevice::WriteOnly);
    // The Qt_4_6 version fixes the type ids and value layouts the peer uses; every comparison with
    // encode depends on this exact version.
    stream.setVersion(QDataStream::Qt_4_6);
    stream << name << payload;
    return body;
}

QByteArray withPrefix(const QByteArray &body)
{
    // The whole frame that encode is expected to produce: the body's byte count as a big-endian
    // 32-bit prefix, then the body itself.
    return beU32(quint32(body.size())) + body;
}

QPixmap testPixmap()
{
    // A 3×2 picture with a half-transparent fill and one blue pixel, so differences in colour,
    // alpha or pixel position all show after a round trip.
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30, 128));
    image.setPixelColor(1, 1, Qt::blue);
    return QPixmap::fromImage(image);
}

// Pixmaps have no equality of their own; compare their pixels.
QVariant comparable(const QVariant &value)
{
    // Lists and maps are rebuilt with their elements converted the same way, so pictures nested at
    // any depth compare by pixels; any other type is returned as it is.
    if (value.metaType().id() == QMetaType::QPixmap)
        return value.value<QPixmap>().toImage().convertToFormat(QImage::Format_ARGB32);
    if (value.metaType().id() == QMetaType::QImage)
        return value.value<QImage>().convertToFormat(QImage::Format_ARGB32);
    if (value.metaType().id() == QMetaType::QVariantList) {
        QVariantList list;
        for (const QVariant &item : value.toList())
            list.append(comparable(item));
        return list;
    }
    if (value.metaType().id() == QMetaType::QVariantMap) {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.begin(); it != source.end(); ++it)
            map.insert(it.key(), comparable(it.value()));
        return map;
    }
    return value;
}

// What one successful next() call gives: the message name and its payload.
struct Message
{
    QString name;
    QVariant payload;
};

// Takes messages until next() returns something other than a message, so a caller can append more
// bytes and drain again.
QList<Message> drain(WVFrameReader &reader, QString *fault = nullptr)
{
    QList<Message> messages;
    for (;;) {
        Message message;
        QString error;
        const WVFrameReader::Result result = reader.next(&message.name, &message.payload, &error);
        if (result == WVFrameReader::Result::Message) {
            messages.append(message);
            continue;
        }
        if (fault)
            *fault = result == WVFrameReader::Result::Fault ? error : QString();
        return messages;
    }
}

} // namespace

// Each test checks WVFrame's encode and decodeBody, or WVFrameReader, against byte tables or
// against Qt's own QDataStream at version 4.6.
class TestWVFrame : public QObject
{
    Q_OBJECT

private slots:
    void workedFrames_data();
    void workedFrames();
    void payloadsMatchQtReader_data();
    void payloadsMatchQtReader();
    void badBodies_data();
    void badBodies();
    void picturePixels_data();
    void picturePixels();
    void unencodablePayloads();
    void splitAndJoinedReadsGiveSameMessages();
    void prefixFaults_data();
    void prefixFaults();
    void packedFile();
    void pace_data();
    void pace();
};

void TestWVFrame::workedFrames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("payload");
    QTest::addColumn<QByteArray>("frame");

    // Each frame includes its 4-byte prefix; the rows cover an int payload, an invalid payload, a
    // long name, an empty but not null text and a colour.
    QTest::newRow("page changed to 3")
        << "PAGE_CHANGED" << QVariant(qint32(3))
        << hex("00000025 00000018") + utf16("PAGE_CHANGED") + hex("00000002 00 00000003");
    QTest::newRow("operation end, no payload")
        << "OPERATION_END" << QVariant() << hex("00000027 0000001A") + utf16("OPERATION_END") + hex("00000000 01 FFFFFFFF");
    const QString refusal = QStringLiteral("Not allowed to connect more than one client!!!");
    QTest::newRow("refusal") << refusal << QVariant(qint32(0))
                             << hex("00000069 0000005C") + utf16(refusal) + hex("00000002 00 00000000");
    QTest::newRow("empty text is not null")
        << "X" << QVariant(QString("")) << hex("0000000F 00000002 0058 0000000A 00 00000000");
    QTest::newRow("colour rgb") << "C" << QVariant(QColor(255, 0, 0))
                                << hex("00000016 00000002 0043 00000043 00 01 FFFF FFFF 0000 0000 0000");
}

void TestWVFrame::workedFrames()
{
    QFETCH(QString, name);
    QFETCH(QVariant, payload);
    QFETCH(QByteArray, frame);

    // Comparing the hex forms with spaces makes a failure readable byte by byte.
    QCOMPARE(WVFrame::encode(name, payload).toHex(' '), frame.toHex(' '));
    QString decodedName, error;
    QVariant decoded;
    // sliced(4) drops the length prefix, since decodeBody takes only the body.
    QVERIFY2(WVFrame::decodeBody(QByteArrayView(frame).sliced(4), &decodedName, &decoded, &error), qPrintable(error));
    QCOMPARE(decodedName, name);
    QCOMPARE(decoded, payload);
    // QString treats null and empty strings as equal, so the QVariant comparison above cannot tell
    // them apart; this line checks that null-ness survives decoding.
    QCOMPARE(decoded.toString().isNull(), payload.toString().isNull());
}

// Every payload type the link carries, written by Qt's own stream writer
// and read back by ours; and ours read back by Qt's reader.
void TestWVFrame::payloadsMatchQtReader_data()
{
    QTest::addColumn<QVariant>("payload");

    QTest::newRow("invalid") << QVariant();
    QTest::newRow("bool") << QVariant(true);
    QTest::newRow("int") << QVariant(qint32(-7));
    QTest::newRow("uint") << QVariant(quint32(4000000000u));
    QTest::newRow("qlonglong") << QVariant(qint64(-1) << 40);
    QTest::newRow("qulonglong") << QVariant(~quint64(0));
    QTest::newRow("double") << QVariant(-2.5e-300);
    QTest::newRow("char") << QVariant(QChar(0x00b5));
    // A character above U+FFFF checks that surrogate pairs pass through.
    QTest::newRow("text") << QVariant(QStringLiteral("Zeiss \u00b5m \U0001F52C"));
    QTest::newRow("null text") << QVariant(QString());
    // Mixes empty and null strings inside one list.
    QTest::newRow("text list") << QVariant(QStringList{"red", "", QString(), "blue"});
    QTest::newRow("bytes") << QVariant(QByteArray("\0\1\2", 3));
    QTest::newRow("null bytes") << QVariant(QByteArray());
    QTest::newRow("bits") << QVariant(QBitArray(11, true));
    QTest::newRow("date") << QVariant(QDate(2009, 3, 12));
    QTest::newRow("time") << QVariant(QTime(14, 20, 33, 5));
    QTest::newRow("date and time") << QVariant(QDateTime(QDate(2009, 3, 12), QTime(14, 20, 33), Qt::UTC));
    QTest::newRow("address") << QVariant(QUrl("vistrel://host/image?id=4"));
    QTest::newRow("locale") << QVariant(QLocale(QLocale::German, QLocale::Switzerland));
    QTest::newRow("rect") << QVariant(QRectF(0.5, -1, 1e6, 3));
    QTest::newRow("integer rect") << QVariant(QRect(1, 2, 3, 4));
    QTest::newRow("size") << QVariant(QSize(-1, 640));
    QTest::newRow("size of doubles") << QVariant(QSizeF(0.5, 2));
    QTest::newRow("line") << QVariant(QLine(1, 2, 3, 4));
    QTest::newRow("line of doubles") << QVariant(QLineF(1.5, 2, 3, 4));
    QTest::newRow("point") << QVariant(QPointF(3.25, -4));
    QTest::newRow("integer point") << QVariant(QPoint(3, -4));
    QTest::newRow("polygon") << QVariant(QPolygon(QList<QPoint>{{1, 2}, {3, 4}, {-5, 6}}));
    QTest::newRow("pixmap") << QVariant(testPixmap());
    QTest::newRow("null pixmap") << QVariant(QPixmap());
    QTest::newRow("image") << QVariant(testPixmap().toImage());
    QTest::newRow("colour hsv") << QVariant(QColor::fromHsv(200, 30, 40, 50));
    QTest::newRow("colour invalid") << QVariant(QColor());
    QTest::newRow("transform") << QVariant(QTransform(1, 2, 3, 4, 5, 6));
    QTest::newRow("matrix") << QVariant(QMatrix4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
    QTest::newRow("vector 2") << QVariant(QVector2D(1, 2));
    QTest::newRow("vector 3") << QVariant(QVector3D(1, 2, 3));
    QTest::newRow("vector 4") << QVariant(QVector4D(1, 2, 3, 4));
    QTest::newRow("quaternion") << QVariant(QQuaternion(1, 2, 3, 4));
    QTest::newRow("nested list")
        << QVariant(QVariantList{1, QVariantList{QString("a"), QVariant()}, QVariant(testPixmap()), QPointF(1, 2)});
    QTest::newRow("map") << QVariant(QVariantMap{{"b", QVariantList{1u, QPoint(1, 2)}},
                                                 {"a", QVariantMap{{"inner", qint64(5)}}}});
    QTest::newRow("hash") << QVariant(QVariantHash{{"only", QSize(2, 3)}});
}

void TestWVFrame::payloadsMatchQtReader()
{
    QFETCH(QVariant, payload);

    const QByteArray body = qtBody(QStringLiteral("NAME"), payload);
    // The body comes from Qt's writer; encode must produce the same bytes exactly, prefix
    // included.
    QCOMPARE(WVFrame::encode(QStringLiteral("NAME"), payload), withPrefix(body));

    QString name, error;
    QVariant decoded;
    QVERIFY2(WVFrame::decodeBody(body, &name, &decoded, &error), qPrintable(error));
    QCOMPARE(name, QStringLiteral("NAME"));
    // The types are checked separately because a QVariant comparison can succeed across types that
    // convert to each other.
    QCOMPARE(decoded.metaType(), payload.metaType());
    QCOMPARE(comparable(decoded), comparable(payload));
    // Encoding the decoded value again must give the original bytes.
    QCOMPARE(WVFrame::encode(name, decoded), withPrefix(body));

    QDataStream qtReader(body);
    qtReader.setVersion(QDataStream::Qt_4_6);
    QString qtName;
    QVariant qtPayload;
    // Qt's own reader reads our body, with no error and no bytes left over.
    qtReader >> qtName >> qtPayload;
    QCOMPARE(qtReader.status(), QDataStream::Ok);
    QVERIFY(qtReader.atEnd());
    QCOMPARE(comparable(qtPayload), comparable(decoded));
}

void TestWVFrame::badBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");

    // A well-formed name and a whole int payload, so each row below breaks a single field.
    const QByteArray name = hex("00000002 0041");
    const QByteArray intPayload = hex("00000002 00 00000003");
    // Each row is a body that decodeBody must reject, with the reason text containing the error
    // column.
    QTest::newRow("empty body") << QByteArray() << "message name needs 4 bytes";
    QTest::newRow("name longer than body") << hex("00000010 0041") << "message name needs 16 bytes, 2 left";
    QTest::newRow("odd name count") << hex("00000003 004142") << "odd byte count";
    QTest::newRow("no payload") << name << "payload type needs 4 bytes";
    QTest::newRow("int cut short") << name + hex("00000002 00 0000") << "payload value needs 4 bytes, 2 left";
    QTest::newRow("byte after payload") << name + intPayload + hex("00") << "1 bytes left after the payload";
    QTest::newRow("user type") << name + hex("0000007F 00 00000004") + QByteArray("QUrl") << "payload type 127";
    QTest::newRow("easing curve, whose form holds a function address")
        << name + hex("0000001D 00 03 00007f001c462b80 00") << "payload type 29";
    // Qt writes the null name as just 4 bytes, so mid(4) leaves only the font payload to put after
    // the good name.
    QTest::newRow("font") << name + qtBody(QString(), QVariant(QFont("Sans", 10))).mid(4) << "payload type 64";
    QTest::newRow("qt 6 type id") << name + hex("00001003 00 01 FFFF FFFF 0000 0000 0000") << "payload type 4099";
    QTest::newRow("colour spec") << name + hex("00000043 00 09 FFFF FFFF 0000 0000 0000") << "colour spec 9";
    QTest::newRow("list count beyond bytes") << name + hex("00000009 00 FFFFFFFE") << "list claims 4294967294 items";
    QTest::newRow("text list count beyond bytes")
        << name + hex("0000000B 00 40000000 00000000") << "text list claims 1073741824 items";
    // maxListDepth + 1 nested one-item lists, one level beyond the limit, with an int at the
    // bottom.
    QByteArray deep = name;
    for (int i = 0; i <= WVFrame::maxListDepth; ++i)
        deep += hex("00000009 00 00000001");
    deep += intPayload;
    QTest::newRow("lists too deep") << deep << "lists nested deeper than 32";
    // The same depth with maps, each holding one entry under a one-character key.
    QByteArray deepMaps = name;
    for (int i = 0; i <= WVFrame::maxListDepth; ++i)
        deepMaps += hex("00000008 00 00000001 00000002 0041");
    deepMaps += intPayload;
    QTest::newRow("maps too deep") << deepMaps << "nested deeper than 32";
    QTest::newRow("map count beyond bytes") << name + hex("0000001C 00 10000000 00000000") << "map claims 268435456";
    QTest::newRow("polygon count beyond bytes")
        << name + hex("00000047 00 20000000 00000001 00000002") << "polygon claims 536870912 points";
    QTest::newRow("bit array beyond bytes") << name + hex("0000000D 00 00000100 FF") << "bit array needs 32 bytes, 1 left";
    QTest::newRow("address cut short") << name + hex("00000011 00 00000010 6874") << "address payload needs 16";
    QTest::newRow("pixmap not png") << name + hex("00000041 00 00000001") + QByteArray("GIF89a..") << "not a PNG";
    // Keeps only the PNG bytes of a pixmap that Qt wrote, dropping the fields that the rows write
    // themselves ahead of the picture.
    const QByteArray png = qtBody(QString(), QVariant(testPixmap())).mid(4 + 5 + 4);
    // Six bytes short of the end, so the last chunk is incomplete.
    QTest::newRow("png cut short") << name + hex("00000041 00 00000001") + png.left(png.size() - 6) << "PNG chunk";
    QByteArray broken = png;
    // XOR with 0x55 changes byte 30 but keeps the length, so the PNG's structure still parses but
    // the picture does not decode.
    broken[30] = char(broken[30] ^ 0x55);
    QTest::newRow("png damaged inside") << name + hex("00000041 00 00000001") + broken << "could not be decoded";
    QTest::newRow("empty payload without its text") << name + hex("00000000 01") << "empty payload needs 4 bytes";
    // The PNG signature, then the end chunk where the header must be.
    QTest::newRow("png without its header")
        << name + hex("00000041 00 00000001 89504E470D0A1A0A 00000000 49454E44 AE426082") << "does not begin with its header";
}

// Pictures decode only within the frame's pixels, counted from their headers
// before decoding: one picture beyond them, or several that are together.
// Qt's own writer makes the PNG files (one bit per pixel keeps them small).
void TestWVFrame::picturePixels_data()
{
    QTest::addColumn<QList<QSize>>("sizes");
    QTest::addColumn<bool>("read");
    // The limit is 4096 × 4096 = 16777216 pixels. 4096×4000 + 4096×96 is exactly that, so it is
    // accepted; 4096×4097 is one row more. Each 3000×3000 picture holds 9000000 pixels, under the
    // limit, but the two together hold 18000000. A thousand 64×64 pictures add 4096000 to a
    // full-sized one.
    QTest::newRow("one picture of all the frame's pixels") << QList<QSize>{{4096, 4096}} << true;
    QTest::newRow("two pictures that fill the frame") << QList<QSize>{{4096, 4000}, {4096, 96}} << true;
    QTest::newRow("one pixel row more") << QList<QSize>{{4096, 4097}} << false;
    QTest::newRow("two pictures beyond it together") << QList<QSize>{{3000, 3000}, {3000, 3000}} << false;
    QTest::newRow("a thousand small ones and a large one") << (QList<QSize>(1000, {64, 64}) << QSize{4096, 4096}) << false;
}

void TestWVFrame::picturePixels()
{
    QFETCH(QList<QSize>, sizes);
    QFETCH(bool, read);
    QVariantList pictures;
    for (const QSize &size : sizes) {
        // A one-bit picture filled with a single value compresses to a small PNG.
        QImage image(size, QImage::Format_Mono);
        image.fill(1);
        pictures.append(image);
    }
    const QByteArray frame = WVFrame::encode("PICTURES", pictures);
    // The frame stays under 4 MiB, so a rejection can come only from the pixel count, not from the
    // byte size.
    QVERIFY(frame.size() < 4 * 1024 * 1024);
    QString name, error;
    QVariant payload;
    QCOMPARE(WVFrame::decodeBody(QByteArrayView(frame).sliced(4), &name, &payload, &error), read);
    if (read) {
        QCOMPARE(payload.toList().size(), sizes.size());
        QCOMPARE(payload.toList().last().value<QImage>().size(), sizes.last());
    } else {
        QVERIFY2(error.contains(QLatin1String("beyond 16777216 pixels")), qPrintable(error));
    }
}

void TestWVFrame::badBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    // Stale values are placed in name and payload beforehand, so the checks below show that a
    // failed decode clears both.
    QString name = "stale", reason;
    QVariant payload = 1;
    QVERIFY(!WVFrame::decodeBody(body, &name, &payload, &reason));
    QVERIFY2(reason.contains(error), qPrintable(reason));
    QCOMPARE(name, QString());
    QVERIFY(!payload.isValid());
}

void TestWVFrame::unencodablePayloads()
{
    QString error;
    // An unencodable payload gives an empty frame, with the error naming the type.
    QVERIFY(WVFrame::encode("A", QVariant(QFont("Sans")), &error).isEmpty());
    QVERIFY2(error.contains("QFont"), qPrintable(error));
    // A type with no encoding is still found when it is nested inside a list inside a map.
    QVERIFY(WVFrame::encode("A", QVariantMap{{"k", QVariantList{QVariant::fromValue(QEasingCurve())}}}, &error).isEmpty());
    QVERIFY2(error.contains("no encoding"), qPrintable(error));
    // No error pointer is passed here; the empty result alone marks the failure.
    QVERIFY(WVFrame::encode("A", QVariant::fromValue(QUuid())).isEmpty());
    QVariant deep = 1;
    // Maps nested one level beyond maxListDepth are refused by encode as well as by decodeBody.
    for (int i = 0; i <= WVFrame::maxListDepth; ++i)
        deep = QVariantMap{{"k", deep}};
    QVERIFY(WVFrame::encode("A", deep).isEmpty());
    // A hash gives the same bytes however it was filled.
    QVariantHash forward, backward;
    // The same 50 keys are inserted in opposite orders.
    for (int i = 0; i < 50; ++i)
        forward.insert(QString::number(i), i);
    for (int i = 49; i >= 0; --i)
        backward.insert(QString::number(i), i);
    QCOMPARE(WVFrame::encode("A", forward), WVFrame::encode("A", backward));
}

// The same stream, fed whole, byte by byte and in random pieces, gives the
// same messages in the same order; a remainder shorter than a prefix waits.
void TestWVFrame::splitAndJoinedReadsGiveSameMessages()
{
    // The empty name and the 70000-byte payload make a body longer than any random piece below, so
    // that frame always spans several appends.
    const QList<Message> sent = {
        {"PAGE_CHANGED", qint32(3)},
        {"OPERATION_END", QVariant()},
        {"THUMBNAIL_CHANGED", QVariant(testPixmap())},
        {"LEVELS", QVariantList{0, 255, 1.0}},
        {"", QByteArray(70000, 'x')},
    };
    QByteArray stream;
    for (const Message &message : sent)
        stream += WVFrame::encode(message.name, message.payload);

    auto check = [&](const QList<Message> &received) {
        QCOMPARE(received.size(), sent.size());
        for (qsizetype i = 0; i < sent.size(); ++i) {
            QCOMPARE(received[i].name, sent[i].name);
            QCOMPARE(comparable(received[i].payload), comparable(sent[i].payload));
        }
    };

    WVFrameReader whole;
    // Three bytes of a fourth prefix stay unread: the reader then wants 4 − 3 = 1 more byte and
    // has no block size yet.
    whole.append(stream + hex("000000"));
    QString fault;
    check(drain(whole, &fault));
    QCOMPARE(fault, QString());
    QCOMPARE(whole.bytesWanted(), 1);
    QCOMPARE(whole.blockSize(), 0);

    WVFrameReader bytewise;
    QList<Message> received;
    // Within the first 200 bytes, fed one at a time and drained after each, the first two frames
    // complete and the third frame's body has begun.
    for (char byte : stream.left(200)) {
        bytewise.append(QByteArrayView(&byte, 1));
        received += drain(bytewise);
    }
    QCOMPARE(received.size(), 2);
    QVERIFY(bytewise.readingBody());
    // The rest of the stream arrives in one append and finishes the remaining three frames.
    bytewise.append(QByteArrayView(stream).sliced(200));
    received += drain(bytewise);
    check(received);

    // A fixed seed gives the same pieces on every run.
    QRandomGenerator random(20261214);
    for (int round = 0; round < 50; ++round) {
        WVFrameReader pieces;
        QList<Message> got;
        for (qsizetype at = 0; at < stream.size();) {
            // bounded excludes its upper value, so pieces are 1 to 4999 bytes; the qMin makes the
            // last piece end exactly at the end of the stream.
            const qsizetype piece = qMin<qsizetype>(random.bounded(1, 5000), stream.size() - at);
            pieces.append(QByteArrayView(stream).sliced(at, piece));
            at += piece;
            got += drain(pieces);
        }
        check(got);
    }
}

void TestWVFrame::prefixFaults_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<QString>("error");

    // All ones read as a signed −1; maxFrameSize + 1 appears in the message as 268435457; a zero
    // length passes the prefix check and fails on the empty body.
    QTest::newRow("negative") << hex("FFFFFFFF") << "frame length -1 is outside";
    QTest::newRow("beyond the limit") << beU32(WVFrame::maxFrameSize + 1) << "frame length 268435457 is outside";
    QTest::newRow("zero-length body") << hex("00000000") << "message name needs 4 bytes";
}

// A bad prefix is a fault as soon as its 4 bytes are in, without waiting
// for a body; the reader stays failed, since the stream is out of step.
void TestWVFrame::prefixFaults()
{
    QFETCH(QByteArray, prefix);
    QFETCH(QString, error);

    WVFrameReader reader;
    reader.append(WVFrame::encode("PAGE_CHANGED", qint32(1)) + prefix);
    QString fault;
    // The good frame ahead of the bad prefix is still delivered.
    QCOMPARE(drain(reader, &fault).size(), 1);
    QVERIFY2(fault.contains(error), qPrintable(fault));
    // Once failed, the reader gives nothing, even for a well-formed frame.
    reader.append(WVFrame::encode("PAGE_CHANGED", qint32(2)));
    QCOMPARE(drain(reader, &fault).size(), 0);
    QVERIFY(!fault.isEmpty());

    // reset clears the fault, and the same frame then reads.
    reader.reset();
    reader.append(WVFrame::encode("PAGE_CHANGED", qint32(2)));
    QCOMPARE(drain(reader, &fault).size(), 1);
}

void TestWVFrame::packedFile()
{
    const QByteArray block = WVFrame::packFile("a.tif", QByteArray("II*\0", 4));
    // The name is written as a Qt string, then the contents as a byte count followed by the bytes;
    // with empty contents the second call writes only the count field.
    QCOMPARE(block, hex("0000000A 0061 002E 0074 0069 0066 00000004 49492A00"));
    QCOMPARE(WVFrame::packFile("a", QByteArray("")), hex("00000002 0061 FFFFFFFF"));

    QString name;
    QByteArray contents;
    WVFrame::unpackFile(block, &name, &contents);
    QCOMPARE(name, QStringLiteral("a.tif"));
    QCOMPARE(contents, QByteArray("II*\0", 4));

    // One byte short: the name is still read, but the contents are dropped.
    WVFrame::unpackFile(block.left(block.size() - 1), &name, &contents);
    QCOMPARE(name, QStringLiteral("a.tif"));
    QVERIFY(contents.isEmpty());
    // Three bytes cannot hold even the name's length, so both outputs come back empty.
    WVFrame::unpackFile(block.left(3), &name, &contents);
    QVERIFY(name.isEmpty());
    QVERIFY(contents.isEmpty());
}

// A peer holding the connection without using it: silent past the idle
// limit, or a frame arriving slower than the minimum once its grace is over.
void TestWVFrame::pace_data()
{
    // times and sizes list the millisecond and byte count of each append, excused is the time
    // passed to excuse, and checkAt is when stall is asked; an empty stall column means no stall
    // is expected.
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<int>>("times");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<int>("excused");
    QTest::addColumn<int>("checkAt");
    QTest::addColumn<QString>("stall");
    const QByteArray big = WVFrame::encode("IMAGE_FILE", QByteArray(100000, 'a'));
    const QByteArray small = WVFrame::encode("PAGE_CHANGED", qint32(1));
    const QByteArray three = small + small + small;
    const int n = int(small.size());
    // With no appends the clock starts at reset(0): 900 ms of silence is within the 1 s limit,
    // 1100 ms is past it.
    QTest::newRow("silent within the idle limit") << big << QList<int>{} << QList<int>{} << 0 << 900 << "";
    QTest::newRow("silent past it") << big << QList<int>{} << QList<int>{} << 0 << 1100 << "nothing sent for 1 s";
    // The last message arrives at 1500: 2200 is 700 ms later, but 2600 is 1100 ms later and past
    // the limit.
    QTest::newRow("messages keep it alive")
        << three << QList<int>{500, 1000, 1500} << QList<int>{n, n, n} << 0 << 2200 << "";
    QTest::newRow("silent after its last message")
        << three << QList<int>{500, 1000, 1500} << QList<int>{n, n, n} << 0 << 2600 << "nothing sent";
    // 30 bytes of the large frame within 1800 ms is slow, but at 1900 ms the frame is still within
    // its grace.
    QTest::newRow("slow frame within its grace")
        << big << QList<int>{0, 900, 1800} << QList<int>{10, 10, 10} << 0 << 1900 << "";
    // With 40 bytes by 2700 ms the rate is far below 1000 bytes/s, and at 2800 ms the grace is
    // over.
    QTest::newRow("slow frame past its grace") << big << QList<int>{0, 900, 1800, 2700} << QList<int>{10, 10, 10, 10}
                                               << 0 << 2800 << "below the 1000 bytes/s allowed";
    QTest::newRow("half a prefix past the grace")
        << big << QList<int>{0, 1800} << QList<int>{1, 1} << 0 << 2500 << "a frame arriving at 0 bytes/s";
    // 2000 bytes every 500 ms is 4000 bytes/s, above the minimum, though the 100000-byte frame is
    // still unfinished.
    QTest::newRow("frame at pace") << big << QList<int>{0, 500, 1000, 1500, 2000, 2500, 3000}
                                   << QList<int>{2000, 2000, 2000, 2000, 2000, 2000, 2000} << 0 << 3100 << "";
    // The whole frame came: the next one has not begun, nothing is slow.
    QTest::newRow("frame done slowly") << small << QList<int>{0, 2500} << QList<int>{4, n - 4} << 0 << 2600 << "";
    // Without the 5000 ms excused, 5500 ms of silence after the append at 0 would pass the 1 s
    // limit.
    QTest::newRow("time not read in is excused")
        << big << QList<int>{0} << QList<int>{10} << 5000 << 5500 << "";
}

void TestWVFrame::pace()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, times);
    QFETCH(QList<int>, sizes);
    QFETCH(int, excused);
    QFETCH(int, checkAt);
    QFETCH(QString, stall);

    WVFrameReader reader;
    // Starts the reader's clock at 0 ms, so the times in the rows count from there.
    reader.reset(0);
    qsizetype at = 0;
    for (qsizetype i = 0; i < times.size(); ++i) {
        reader.append(QByteArrayView(stream).sliced(at, sizes[i]), times[i]);
        at += sizes[i];
        // Completed frames are taken out after each append, as a live reader would do.
        drain(reader);
    }
    reader.excuse(excused);
    // The rows read this pace as 1 s of silence allowed and 1000 bytes/s required once a frame's
    // grace of about 2 s is over.
    const WVFrameReader::Pace pace{1000, 2000, 1000};
    const QString found = reader.stall(checkAt, pace);
    if (stall.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QVERIFY2(found.contains(stall), qPrintable(found));
}

QTEST_MAIN(TestWVFrame)
#include "tst_wvframe.moc"
