// The message parser: every kind of message from its send slot through a
// real client and server to its signal, the payload rules on receipt, the
// packed image file, and the block switches.
#include "wvclient.h"
#include "wvframe.h"
#include "wvmessageparser.h"
#include "wvserver.h"

#include "testsupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QMetaMethod>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

namespace {

// Builds a 4×3 image that is all one colour except one pixel, so a lost, moved or recoloured pixel
// changes the digest made by comparable().
QPixmap testPixmap()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.setPixel(2, 1, qRgb(250, 5, 9));
    return QPixmap::fromImage(image);
}

// Pixmaps print without their pixels; stand in a digest of them.
QVariant comparable(const QVariant &value)
{
    // Values that are not pixmaps pass through unchanged.
    if (value.metaType().id() != QMetaType::QPixmap)
        return value;
    // Converting to RGB32 first makes the digest depend on the pixel values alone, not on the
    // format the pixmap happens to hold internally.
    const QImage image = value.value<QPixmap>().toImage().convertToFormat(QImage::Format_RGB32);
    const QByteArray pixels(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
    // The text holds the size and an MD5 of the pixel bytes, so two pixmaps with equal pixels
    // print the same and compare equal as strings.
    return QStringLiteral("pixels %1x%2 %3")
        .arg(image.width())
        .arg(image.height())
        .arg(QString::fromLatin1(QCryptographicHash::hash(pixels, QCryptographicHash::Md5).toHex()));
}

// Only methods declared by the object's own class are searched, from methodOffset() on, so
// inherited QObject methods never match; the first method with the name wins, and an invalid
// QMetaMethod comes back when none has it.
QMetaMethod methodNamed(const QObject &object, const QByteArray &name)
{
    const QMetaObject *meta = object.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        if (meta->method(i).name() == name)
            return meta->method(i);
    return {};
}

// Calls a send slot with its one argument taken from a variant (or none).
bool invokeSend(WVMessageParser &parser, const QByteArray &slot, const QVariant &value)
{
    const QMetaMethod method = methodNamed(parser, slot);
    // A slot name that does not exist returns false, so the caller's QVERIFY fails instead of the
    // row passing silently.
    if (!method.isValid())
        return false;
    // Slots without a parameter ignore the value; the rows with no payload use an invalid variant
    // here.
    if (method.parameterCount() == 0)
        return method.invoke(&parser, Qt::DirectConnection);
    // The variant's stored value is passed by address under the variant's own type name, so the
    // row's value type must be the slot's parameter type.
    return method.invoke(&parser, Qt::DirectConnection, QGenericArgument(value.typeName(), value.constData()));
}

// One spy on every signal of the parser, to tell which fired and with what.
class SignalLog
{
public:
    explicit SignalLog(WVMessageParser &parser)
    {
        const QMetaObject *meta = parser.metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            // rawMessage is left out so the log records only the signals a received message
            // produces; the tests spy on rawMessage separately as the record of what was sent.
            if (method.methodType() == QMetaMethod::Signal && method.name() != "rawMessage")
                spies.emplace_back(method.name(), std::make_unique<QSignalSpy>(&parser, method));
        }
    }

    // The signals that fired, with their arguments: "name(arg, arg)".
    QStringList fired() const
    {
        // Lines are grouped by signal in declaration order, then by emission order within each
        // signal, not by the overall time of emission.
        QStringList lines;
        for (const auto &[name, spy] : spies)
            for (const QList<QVariant> &arguments : *spy) {
                QStringList texts;
                for (const QVariant &argument : arguments)
                    texts.append(QDebug::toString(comparable(argument)));
                lines.append(QString::fromLatin1(name) + '(' + texts.join(", ") + ')');
            }
        return lines;
    }

    int total() const
    {
        // Counts emissions over all spies, which lets a test wait until exactly one signal of any
        // kind has arrived.
        int count = 0;
        for (const auto &entry : spies)
            count += entry.second->size();
        return count;
    }

    std::vector<std::pair<QByteArray, std::unique_ptr<QSignalSpy>>> spies;
};

// Builds an expected line in the same "name(arg, arg)" form as SignalLog::fired(); an empty
// argument list gives "name()".
QString call(const char *signal, const QVariantList &arguments)
{
    QStringList texts;
    for (const QVariant &argument : arguments)
        texts.append(QDebug::toString(comparable(argument)));
    return QString::fromLatin1(signal) + '(' + texts.join(", ") + ')';
}

} // namespace

class TestWVMessageParser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyKindCrossesTheLink_data();
    void everyKindCrossesTheLink();
    void receivedPayloads_data();
    void receivedPayloads();
    void fileCrossesTheLink();
    void missingFileSendsNameOnly();
    void blockSwitches();

private:
    // One server and one client, shared by every test slot; members are destroyed in reverse
    // order, so both parsers go before the client and the server they wrap.
    WVServer server;
    WVClient client;
    std::unique_ptr<WVMessageParser> atServer;
    std::unique_ptr<WVMessageParser> atClient;
};

void TestWVMessageParser::initTestCase()
{
    // Port 0 lets the system choose a free port, which is read back when the client connects.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    atServer = std::make_unique<WVMessageParser>(&server);
    atClient = std::make_unique<WVMessageParser>(&client);
    // The spy is made before connecting so that the server's connected signal cannot be missed.
    QSignalSpy adopted(&server, &WVServer::connected);
    client.connectToHost(QStringLiteral("127.0.0.1"), server.tcpServer->serverPort());
    // wait() runs the event loop, which lets the server in this same thread accept and adopt the
    // client.
    QVERIFY(adopted.wait(5000));
}

void TestWVMessageParser::everyKindCrossesTheLink_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QVariant>("value");

    // A non-ASCII character checks that text survives the framing beyond plain ASCII.
    const QVariant text = QStringLiteral("Kanal \u00b5");
    const QVariant point = QPointF(12.5, -3);
    // A nested list with mixed element types checks that list payloads keep both their structure
    // and their element types.
    const QVariant list = QVariantList{1, 2.5, QString("gamma"), QVariantList{true}};
    // An invalid variant stands for messages that carry no payload.
    const QVariant none;
    const struct
    {
        const char *slot;
        const char *name;
        const char *signal;
        QVariant value;
    } rows[] = {
        {"sendWarningMessage", "WARNING", "warningMessage", text},
        {"sendErrorMessage", "ERROR", "errorMessage", text},
        {"sendPositionChanged", "POSITION_CHANGED", "positionChanged", point},
        {"sendVisibleAreaChanged", "VISIBLE_AREA_CHANGED", "visibleAreaChanged", QRectF(1, 2, 300.5, 400)},
        {"sendScaleChanged", "SCALE_CHANGED", "scaleChanged", 0.125},
        {"sendRedChanged", "RED_CHANGED", "redChanged", qint32(11)},
        {"sendGreenChanged", "GREEN_CHANGED", "greenChanged", qint32(12)},
        {"sendBlueChanged", "BLUE_CHANGED", "blueChanged", qint32(13)},
        {"sendYellowChanged", "YELLOW_CHANGED", "yellowChanged", qint32(14)},
        {"sendMagentaChanged", "MAGENTA_CHANGED", "magentaChanged", qint32(15)},
        {"sendCyanChanged", "CYAN_CHANGED", "cyanChanged", qint32(-16)},
        {"sendViewChanChanged", "VIEW_CHAN_CHANGED", "viewChanChanged", QColor(10, 20, 30)},
        {"sendViewChannelsChanged", "VIEW_CHANNELS_CHANGED", "viewChannelsChanged", list},
        {"sendEnhancementChanged", "ENHANCEMENT_CHANGED", "enhancementChanged", qint32(2)},
        {"sendPageChanged", "PAGE_CHANGED", "pageChanged", qint32(3)},
        {"sendNumPagesChanged", "NUM_PAGES_CHANGED", "numPagesChanged", qint32(40)},
        {"sendImageSizeChanged", "IMAGE_SIZE", "imageSizeChanged", QSize(1024, 768)},
        {"sendMetadataChanged", "METADATA_CHANGED", "metadataChanged", text},
        {"sendThumbnailChanged", "THUMBNAIL_CHANGED", "thumbnailChanged", testPixmap()},
        {"sendThumbSizeChanged", "THUMB_SIZE_CHANGED", "thumbSizeChanged", QSize(200, 200)},
        {"sendChannelsListChanged", "CHANNELS_LIST", "channelsListChanged", QStringList{"DAPI", "GFP"}},
        {"sendEnhancementListChanged", "ENHANCEMENT_LIST", "enhancementListChanged", QStringList{"none", "log"}},
        {"sendLocalFileName", "LOCAL_FILE_NAME", "localFileName", text},
        {"sendOperationStart", "OPERATION_START", "operationStart", text},
        {"sendOperationEnd", "OPERATION_END", "operationEnd", none},
        {"sendOperationProgress", "OPERATION_PROGRESS", "operationProgress", qint32(55)},
        {"sendPhysPixelSizeX", "PHYS_PIXEL_SIZE_X", "physPixelSizeX", 0.0645},
        {"sendPhysPixelSizeUnit", "PHYS_PIXEL_SIZE_UNIT", "physPixelSizeUnit", text},
        {"sendImageInfoText", "IMAGE_INFO_TEXT", "imageInfoText", text},
        {"sendFullVirtualScreen", "FULL_VIRTUAL_SCR", "fullVirtualScreen", none},
        {"sendCursorPosition", "CURSOR_POSITION", "cursorPositionChanged", point},
        {"sendCloseWall", "CLOSE_WALL", "closeWall", none},
        {"sendShowScaleBar", "SHOW_SCALEBAR", "showScaleBarChanged", true},
        {"sendShowMetadata", "SHOW_METADATA", "showMetadataChanged", true},
        {"sendTrigSmoothZoom", "TRIG_SMOOTH_ZOOM", "trigSmoothZoom", none},
        {"sendShowSmoothZoom", "SHOW_SMOOTH_ZOOM", "showSmoothZoom", true},
        {"sendTrigDynEnhance", "TRIG_DYN_ENHANCE", "trigDynEnhance", none},
        {"sendShowDynEnhance", "SHOW_DYN_ENHANCE", "showDynEnhance", true},
        {"sendRotateRight", "TRIG_ROT_RIGHT", "rotateRight", none},
        {"sendRotateLeft", "TRIG_ROT_LEFT", "rotateLeft", none},
        {"sendRotate180", "TRIG_ROT_180", "rotate180", none},
        {"sendZoomIn", "ZOOM_IN_AT", "zoomIn", point},
        {"sendZoomOut", "ZOOM_OUT_AT", "zoomOut", point},
        {"sendProjectMax", "TRIG_PROJECT_MAX", "projectMax", none},
        {"sendProjectMin", "TRIG_PROJECT_MIN", "projectMin", none},
        {"sendNegative", "TRIG_NEGATIVE", "negative", none},
        {"sendBrightnessContrast", "BRIGHTNESS_CONTRAST", "brightnessContrast", list},
        {"sendLevels", "LEVELS", "levels", list},
        {"sendBlob", "BLOB", "genericMessage", QByteArray("\0blob", 5)},
        {"sendGenericMessage", "SOMETHING_ELSE", "genericMessage", QVariantList{QSize(1, 2)}},
        // Any type the framing carries travels in a generic message.
        {"sendGenericMessage", "GENERIC_UINT", "genericMessage", quint32(4000000000u)},
        {"sendGenericMessage", "GENERIC_LONG", "genericMessage", qint64(-1) << 40},
        {"sendGenericMessage", "GENERIC_MAP", "genericMessage",
         QVariantMap{{"page", 3}, {"at", QPointF(1, 2)}, {"tags", QVariantMap{{"a", QStringList{"x"}}}}}},
        {"sendGenericMessage", "GENERIC_POINT", "genericMessage", QPoint(3, -4)},
    };
    // The message name doubles as the data tag; for the generic rows it is also the name actually
    // sent on the wire.
    for (const auto &row : rows)
        QTest::newRow(row.name) << QByteArray(row.slot) << QString::fromLatin1(row.name) << QByteArray(row.signal)
                                << row.value;
}

// The send slot puts its name and payload on the wire; the parser at the
// other end emits the row's signal with the same value.
void TestWVMessageParser::everyKindCrossesTheLink()
{
    QFETCH(QByteArray, slot);
    QFETCH(QString, name);
    QFETCH(QByteArray, signal);
    QFETCH(QVariant, value);

    // The spy sits on the sending parser; its rawMessage shows the name and payload that went out.
    QSignalSpy outgoing(atClient.get(), &WVMessageParser::rawMessage);
    // A fresh log for each row, so signals from earlier rows are not counted.
    SignalLog log(*atServer);
    // sendGenericMessage takes the name as well as the value, so it is called directly rather than
    // through invokeSend().
    if (slot == "sendGenericMessage")
        atClient->sendGenericMessage(name, value);
    else
        QVERIFY(invokeSend(*atClient, slot, value));
    // rawMessage has already fired once by the time the send returns, so this is checked without
    // waiting.
    QCOMPARE(outgoing.size(), 1);
    QCOMPARE(outgoing[0][0].toString(), name);
    // The payload type on the wire equals the row's value type; for rows without a payload both
    // are the invalid meta type.
    QCOMPARE(outgoing[0][1].metaType(), value.metaType());

    // QTRY_COMPARE spins the event loop until the frame has crossed the socket and exactly one
    // signal has fired at the server side.
    QTRY_COMPARE(log.total(), 1);
    QVariantList expected;
    // genericMessage carries the name and the value, other signals carry only the value, and an
    // invalid value means a signal without arguments.
    if (signal == "genericMessage")
        expected = {name, value};
    else if (value.isValid())
        expected = {value};
    QCOMPARE(log.fired(), QStringList{call(signal, expected)});
}

void TestWVMessageParser::receivedPayloads_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("payload");
    QTest::addColumn<QStringList>("fired");

    // Names are matched only as written in upper case; a known name in lower case falls through to
    // genericMessage with its payload.
    QTest::newRow("name in lower case") << "page_changed" << QVariant(qint32(3))
                                        << QStringList{call("genericMessage", {"page_changed", qint32(3)})};
    // A missing payload gives the default-constructed value of the signal's type: an invalid
    // QSize(-1, -1), a null point, an empty string, an invalid colour.
    QTest::newRow("size without payload") << "IMAGE_SIZE" << QVariant()
                                          << QStringList{call("imageSizeChanged", {QSize(-1, -1)})};
    QTest::newRow("point without payload") << "POSITION_CHANGED" << QVariant()
                                           << QStringList{call("positionChanged", {QPointF(0, 0)})};
    QTest::newRow("text without payload") << "WARNING" << QVariant() << QStringList{call("warningMessage", {""})};
    QTest::newRow("colour without payload") << "VIEW_CHAN_CHANGED" << QVariant()
                                            << QStringList{call("viewChanChanged", {QColor()})};
    // Trigger messages emit with no argument, whatever payload they carry.
    QTest::newRow("trigger ignores its payload") << "TRIG_ROT_180" << QVariant(true) << QStringList{"rotate180()"};
    // Payloads of another type are converted as Qt's variants convert them.
    QTest::newRow("page as text") << "PAGE_CHANGED" << QVariant(QString("4")) << QStringList{call("pageChanged", {4})};
    QTest::newRow("page as double") << "PAGE_CHANGED" << QVariant(6.0) << QStringList{call("pageChanged", {6})};
    // Text that is not a number converts to 0, as QVariant's toInt does when conversion fails.
    QTest::newRow("page as words") << "PAGE_CHANGED" << QVariant(QString("four")) << QStringList{call("pageChanged", {0})};
    QTest::newRow("scale as int") << "SCALE_CHANGED" << QVariant(qint32(2)) << QStringList{call("scaleChanged", {2.0})};
    QTest::newRow("scale as text") << "SCALE_CHANGED" << QVariant(QString("0.25"))
                                   << QStringList{call("scaleChanged", {0.25})};
    QTest::newRow("scale bar as int") << "SHOW_SCALEBAR" << QVariant(qint32(1))
                                      << QStringList{call("showScaleBarChanged", {true})};
    QTest::newRow("metadata bar as zero") << "SHOW_METADATA" << QVariant(qint32(0))
                                          << QStringList{call("showMetadataChanged", {false})};
    QTest::newRow("red as unsigned") << "RED_CHANGED" << QVariant(quint32(2)) << QStringList{call("redChanged", {2})};
    // A double given for a text message is converted to its decimal text, here "2.5".
    QTest::newRow("warning as number") << "WARNING" << QVariant(2.5) << QStringList{call("warningMessage", {"2.5"})};
    // A colour given as text is converted from a colour name, so "red" yields QColor(Qt::red).
    QTest::newRow("colour as name") << "VIEW_CHAN_CHANGED" << QVariant(QString("red"))
                                    << QStringList{call("viewChanChanged", {QColor(Qt::red)})};
    QTest::newRow("point as integer point") << "ZOOM_IN_AT" << QVariant(QPoint(3, 4))
                                            << QStringList{call("zoomIn", {QPointF(3, 4)})};
    QTest::newRow("area as integer rect") << "VISIBLE_AREA_CHANGED" << QVariant(QRect(1, 2, 3, 4))
                                          << QStringList{call("visibleAreaChanged", {QRectF(1, 2, 3, 4)})};
    QTest::newRow("channels list as text list") << "VIEW_CHANNELS_CHANGED" << QVariant(QStringList{"a", "b"})
                                                << QStringList{call("viewChannelsChanged", {QVariant(QVariantList{"a", "b"})})};
    // QPoint does not convert to QSize, so the size falls back to its default; bytes are not
    // decoded into a pixmap either, which leaves an empty pixmap.
    QTest::newRow("size as point, no conversion") << "IMAGE_SIZE" << QVariant(QPoint(3, 4))
                                                  << QStringList{call("imageSizeChanged", {QSize(-1, -1)})};
    QTest::newRow("thumbnail as bytes, no conversion") << "THUMBNAIL_CHANGED" << QVariant(QByteArray("\x89PNG"))
                                                       << QStringList{call("thumbnailChanged", {QPixmap()})};
    // IMAGE_FILE expects the packed byte block; text or no payload yields an empty name and empty
    // contents.
    QTest::newRow("file as text") << "IMAGE_FILE" << QVariant(QString("a.tif"))
                                  << QStringList{call("fileBlob", {QString(), QByteArray()})};
    QTest::newRow("file without payload") << "IMAGE_FILE" << QVariant()
                                          << QStringList{call("fileBlob", {QString(), QByteArray()})};
    const QByteArray packed = WVFrame::packFile("a.tif", "II*\0");
    // Removing the last two bytes of the packed block keeps the name readable but drops the
    // contents entirely rather than delivering part of them.
    QTest::newRow("file block cut short") << "IMAGE_FILE" << QVariant(packed.left(packed.size() - 2))
                                          << QStringList{call("fileBlob", {QString("a.tif"), QByteArray()})};
    // An unknown name reaches genericMessage with its payload untouched, whatever its type.
    QTest::newRow("unknown name") << "HELLO" << QVariant(QColor(Qt::red))
                                  << QStringList{call("genericMessage", {"HELLO", QColor(Qt::red)})};
}

void TestWVMessageParser::receivedPayloads()
{
    QFETCH(QString, name);
    QFETCH(QVariant, payload);
    QFETCH(QStringList, fired);

    // A server that never listens is enough here: the receipt path is driven by emitting its
    // message signal directly, with no socket involved.
    WVServer idle;
    WVMessageParser parser(&idle);
    SignalLog log(parser);
    emit idle.message(name, payload);
    // The parser reacts within the emit, since sender and parser share this thread, so the log is
    // read without waiting.
    QCOMPARE(log.fired(), fired);
}

void TestWVMessageParser::fileCrossesTheLink()
{
    QByteArray contents(150000, Qt::Uninitialized);
    // A fixed seed makes the same contents on every run.
    QRandomGenerator random(7);
    for (char &byte : contents)
        byte = char(random.bounded(256));
    // The non-ASCII file name checks that names survive the packing; only the file name, not the
    // directory, arrives at the other end.
    const QString path = testsupport::outPath(QStringLiteral("stack \u00e9.tif"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();

    QSignalSpy blobs(atServer.get(), &WVMessageParser::fileBlob);
    atClient->sendFile(path);
    QTRY_COMPARE(blobs.size(), 1);
    QCOMPARE(blobs[0][0].toString(), QStringLiteral("stack \u00e9.tif"));
    QVERIFY(blobs[0][1].toByteArray() == contents);
}

// The packed block on the wire: the name, then FF FF FF FF for no contents.
void TestWVMessageParser::missingFileSendsNameOnly()
{
    QSignalSpy outgoing(atClient.get(), &WVMessageParser::rawMessage);
    QSignalSpy blobs(atServer.get(), &WVMessageParser::fileBlob);
    atClient->sendFile(testsupport::outPath(QStringLiteral("missing.tif")));
    QCOMPARE(outgoing.size(), 1);
    QCOMPARE(outgoing[0][0].toString(), QStringLiteral("IMAGE_FILE"));
    // Expected layout: 0x16 = 22 bytes of name, which is the 11 characters of "missing.tif" in
    // big-endian UTF-16, followed by FF FF FF FF for absent contents.
    const QByteArray block = outgoing[0][1].toByteArray();
    // Both sides are compared as spaced hex text, so a mismatch prints readable bytes.
    QCOMPARE(block.toHex(' '), QByteArray::fromHex("00000016 006D0069007300730069006E0067002E007400690066 FFFFFFFF")
                                   .toHex(' '));
    // The far end still gets a fileBlob, with the name and empty contents.
    QTRY_COMPARE(blobs.size(), 1);
    QCOMPARE(blobs[0][0].toString(), QStringLiteral("missing.tif"));
    QVERIFY(blobs[0][1].toByteArray().isEmpty());
}

void TestWVMessageParser::blockSwitches()
{
    WVServer idle;
    WVMessageParser parser(&idle);
    QSignalSpy outgoing(&parser, &WVMessageParser::rawMessage);
    SignalLog log(parser);

    // With incoming blocked, none of the four kinds (text, number, file, unknown) emits any
    // signal.
    parser.setBlockIncoming(true);
    for (const char *name : {"WARNING", "PAGE_CHANGED", "IMAGE_FILE", "HELLO"})
        emit idle.message(QString::fromLatin1(name), QVariant());
    QCOMPARE(log.total(), 0);

    // Blocking outgoing stops every kind of send before rawMessage, including sendFile on a path
    // that does not exist.
    parser.setBlockOutgoing(true);
    parser.sendPageChanged(1);
    parser.sendOperationEnd();
    parser.sendBlob("x");
    parser.sendGenericMessage("A", 1);
    parser.sendFile(QStringLiteral("/nonexistent"));
    QCOMPARE(outgoing.size(), 0);

    // Unblocked, but with no client: the message is dropped quietly.
    parser.setBlockOutgoing(false);
    // Once unblocked, rawMessage fires even though the server has no client, so the count rises to
    // exactly 1.
    parser.sendPageChanged(2);
    QCOMPARE(outgoing.size(), 1);
    QVERIFY(!idle.isConnected());
}

// QTEST_MAIN runs the private slots in declaration order, with initTestCase first; the link tests
// rely on the connection made there, and the moc include is needed because the Q_OBJECT class
// lives in this file.
QTEST_MAIN(TestWVMessageParser)
#include "tst_wvmessageparser.moc"
