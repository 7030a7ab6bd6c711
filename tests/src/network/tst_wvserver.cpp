// The link's server and client over real sockets on 127.0.0.1: framing
// across reads, the one-client rule and its refusal frame, clients leaving
// and coming, and bad or random bytes from a client.
#include "wvclient.h"
#include "wvframe.h"
#include "wvserver.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <memory>

namespace {

const QString kRefusal = QStringLiteral("Not allowed to connect more than one client!!!");

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// A client speaking raw bytes, so the test controls how frames are cut.
std::unique_ptr<QTcpSocket> rawClient(quint16 port)
{
    auto client = std::make_unique<QTcpSocket>();
    client->connectToHost(QHostAddress::LocalHost, port);
    if (!client->waitForConnected(5000))
        qWarning("cannot connect: %s", qPrintable(client->errorString()));
    return client;
}

// Connects a raw client and waits until the server has adopted it.
std::unique_ptr<QTcpSocket> adoptedClient(WVServer &server)
{
    QSignalSpy adopted(&server, &WVServer::connected);
    auto client = rawClient(server.tcpServer->serverPort());
    if (!adopted.wait(5000))
        qWarning("server did not adopt the client");
    return client;
}

void writeAndSettle(QTcpSocket &client, const QByteArray &bytes)
{
    client.write(bytes);
    client.waitForBytesWritten(5000);
    QTest::qWait(20);
}

// Waits in the event loop, so the server in this same thread gets to act.
bool waitClosedByServer(QTcpSocket &client)
{
    if (client.state() == QAbstractSocket::UnconnectedState)
        return true;
    QSignalSpy closed(&client, &QTcpSocket::disconnected);
    return closed.wait(5000);
}

QByteArray frame(const QString &name, const QVariant &payload)
{
    return WVFrame::encode(name, payload);
}

class QueueingServer : public WVServer
{
public:
    using WVServer::setQueueMessages;
};

} // namespace

class TestWVServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listensOnLoopbackByDefault();
    void framesSplitAndJoinedAcrossReads();
    void secondClientGetsRefusalFrame();
    void nextClientAfterOneLeavesMidFrame();
    void closeKeepsAdoptedClient();
    void badFramesCloseConnection_data();
    void badFramesCloseConnection();
    void randomBytesNeverUpsetServer();
    void clientAndServerTalkBothWays();
    void queueKeepsNewestPosition();
    void destroyedServerDropsClientQuietly();
    void streamHeaderBytes();
    void silentClientDropped();
    void slowFrameDropped();
    void busyServerExcusesItself();

private:
    std::unique_ptr<WVServer> server;
};

void TestWVServer::init()
{
    server = std::make_unique<WVServer>();
    QVERIFY2(server->listen(QHostAddress::LocalHost, 0), qPrintable(server->tcpServer->errorString()));
}

void TestWVServer::cleanup()
{
    server.reset();
}

void TestWVServer::listensOnLoopbackByDefault()
{
    WVServer other;
    QVERIFY(other.listen());
    QCOMPARE(other.tcpServer->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    QVERIFY(other.tcpServer->serverPort() != 0);
}

void TestWVServer::framesSplitAndJoinedAcrossReads()
{
    QSignalSpy messages(server.get(), &WVServer::message);
    auto client = adoptedClient(*server);

    const QByteArray page = frame("PAGE_CHANGED", qint32(3));
    QCOMPARE(page, hex("00000025 00000018") + QByteArray::fromHex("0050004100470045005F004300480041004E004700450044") +
                       hex("00000002 00 00000003"));
    writeAndSettle(*client, page.left(2));
    writeAndSettle(*client, page.mid(2, 20));
    QCOMPARE(messages.size(), 0);
    writeAndSettle(*client, page.mid(22));
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages[0][0].toString(), QStringLiteral("PAGE_CHANGED"));
    QCOMPARE(messages[0][1], QVariant(qint32(3)));

    const QByteArray end = frame("OPERATION_END", QVariant());
    writeAndSettle(*client, end + page + end.left(3));
    QTRY_COMPARE(messages.size(), 3);
    QCOMPARE(messages[1][0].toString(), QStringLiteral("OPERATION_END"));
    QVERIFY(!messages[1][1].isValid());
    QCOMPARE(messages[2][0].toString(), QStringLiteral("PAGE_CHANGED"));
    writeAndSettle(*client, end.mid(3));
    QTRY_COMPARE(messages.size(), 4);
    QCOMPARE(messages[3][0].toString(), QStringLiteral("OPERATION_END"));
}

// The newcomer reads exactly the refusal frame and is closed; the adopted
// client keeps its link, and the refused socket does not linger.
void TestWVServer::secondClientGetsRefusalFrame()
{
    QSignalSpy adopted(server.get(), &WVServer::connected);
    auto first = adoptedClient(*server);
    auto second = rawClient(server->tcpServer->serverPort());
    QVERIFY(waitClosedByServer(*second));
    const QByteArray refusal = second->readAll();
    QCOMPARE(refusal.size(), 109);
    QCOMPARE(refusal.toHex(' '), frame(kRefusal, qint32(0)).toHex(' '));
    QCOMPARE(refusal.left(8), hex("00000069 0000005C"));
    QCOMPARE(adopted.size(), 1);
    QVERIFY(server->isConnected());

    server->sendMessage("PAGE_CHANGED", qint32(5));
    QVERIFY(first->waitForReadyRead(5000));
    QCOMPARE(first->readAll(), frame("PAGE_CHANGED", qint32(5)));

    QTRY_COMPARE(server->tcpServer->findChildren<QTcpSocket *>().size(), 1);
}

void TestWVServer::nextClientAfterOneLeavesMidFrame()
{
    QSignalSpy messages(server.get(), &WVServer::message);
    QSignalSpy left(server.get(), &WVServer::disconnected);
    QVERIFY(!server->isConnected());
    server->sendMessage("PAGE_CHANGED", qint32(1));

    auto first = adoptedClient(*server);
    QVERIFY(server->isConnected());
    writeAndSettle(*first, frame("PAGE_CHANGED", qint32(7)).left(30));
    first->disconnectFromHost();
    QVERIFY(left.wait(5000));
    QVERIFY(!server->isConnected());
    QCOMPARE(messages.size(), 0);

    auto second = adoptedClient(*server);
    QVERIFY(server->isConnected());
    writeAndSettle(*second, frame("PAGE_CHANGED", qint32(8)));
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages[0][1], QVariant(qint32(8)));
}

void TestWVServer::closeKeepsAdoptedClient()
{
    auto client = adoptedClient(*server);
    const quint16 port = server->tcpServer->serverPort();
    server->close();

    server->sendMessage("SCALE_CHANGED", 0.5);
    QVERIFY(client->waitForReadyRead(5000));
    QCOMPARE(client->readAll(), frame("SCALE_CHANGED", 0.5));

    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!late.waitForConnected(5000));
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestWVServer::badFramesCloseConnection_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QByteArray cut = frame("PAGE_CHANGED", qint32(3)).left(39);
    qToBigEndian<qint32>(35, cut.data());
    QTest::newRow("payload cut short") << cut;
    QByteArray longer = frame("PAGE_CHANGED", qint32(3)) + hex("00");
    qToBigEndian<qint32>(38, longer.data());
    QTest::newRow("byte after the payload") << longer;
    QTest::newRow("negative length") << hex("80000000 00000000");
    QTest::newRow("length beyond the limit") << hex("7FFFFFFF");
    QTest::newRow("unknown payload type") << hex("0000000E 00000002 0041 0000007F 00 00000000");
    QTest::newRow("list count beyond the frame") << hex("0000000D 00000002 0041 00000009 00 7FFFFFFF");
}

// A bad frame closes the connection after the good frames before it were
// delivered, and the server is free for the next client.
void TestWVServer::badFramesCloseConnection()
{
    QFETCH(QByteArray, bytes);

    QSignalSpy messages(server.get(), &WVServer::message);
    QSignalSpy left(server.get(), &WVServer::disconnected);
    auto client = adoptedClient(*server);
    client->write(frame("PAGE_CHANGED", qint32(1)) + bytes + frame("PAGE_CHANGED", qint32(2)));
    QVERIFY(waitClosedByServer(*client));
    QTRY_COMPARE(left.size(), 1);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0][1], QVariant(qint32(1)));
    QVERIFY(!server->isConnected());

    auto next = adoptedClient(*server);
    writeAndSettle(*next, frame("PAGE_CHANGED", qint32(3)));
    QTRY_COMPARE(messages.size(), 2);
}

// Streams of good frames with random damage (bytes changed, cut, dropped
// or repeated) and plain random bytes, from one client after another; the
// server delivers or closes, and serves the next.
void TestWVServer::randomBytesNeverUpsetServer()
{
    const QByteArray good = frame("PAGE_CHANGED", qint32(3)) + frame("OPERATION_END", QVariant()) +
                            frame("LEVELS", QVariantList{0, 255, QVariantList{1.5, QString("x")}}) +
                            frame("CHANNELS_LIST", QStringList{"red", "green"}) + frame("IMAGE_SIZE", QSize(2, 3));
    QSignalSpy left(server.get(), &WVServer::disconnected);
    QRandomGenerator random(0x5eed);
    for (int round = 0; round < 80; ++round) {
        QByteArray bytes = good;
        if (round % 4 == 3) {
            bytes.resize(random.bounded(0, 400));
            for (char &byte : bytes)
                byte = char(random.bounded(256));
        } else {
            for (int change = random.bounded(1, 4); change > 0; --change) {
                const qsizetype at = random.bounded(bytes.size());
                switch (random.bounded(4)) {
                case 0: bytes[at] = char(random.bounded(256)); break;
                case 1: bytes.truncate(at); break;
                case 2: bytes.remove(at, random.bounded(1, 9)); break;
                default: bytes.insert(at, bytes.mid(at, random.bounded(1, 40))); break;
                }
                if (bytes.isEmpty())
                    break;
            }
        }
        auto client = adoptedClient(*server);
        client->write(bytes);
        client->waitForBytesWritten(5000);
        client->disconnectFromHost();
        QTRY_COMPARE(left.size(), round + 1);
    }
    QSignalSpy messages(server.get(), &WVServer::message);
    auto client = adoptedClient(*server);
    writeAndSettle(*client, frame("PAGE_CHANGED", qint32(4)));
    QTRY_COMPARE(messages.size(), 1);
}

void TestWVServer::clientAndServerTalkBothWays()
{
    WVClient client;
    QSignalSpy clientUp(&client, &WVClient::connected);
    QSignalSpy serverUp(server.get(), &WVServer::connected);
    client.connectToHost(QStringLiteral("127.0.0.1"), server->tcpServer->serverPort());
    QVERIFY(clientUp.wait(5000));
    QTRY_COMPARE(serverUp.size(), 1);

    QSignalSpy atServer(server.get(), &WVServer::message);
    QSignalSpy atClient(&client, &WVClient::message);
    client.sendMessage("LOCAL_FILE_NAME", QStringLiteral("/data/cells.tif"));
    server->sendMessage("IMAGE_SIZE", QSize(640, 480));
    QTRY_COMPARE(atServer.size(), 1);
    QTRY_COMPARE(atClient.size(), 1);
    QCOMPARE(atServer[0][1], QVariant(QStringLiteral("/data/cells.tif")));
    QCOMPARE(atClient[0][1], QVariant(QSize(640, 480)));

    QSignalSpy clientDown(&client, &WVClient::disconnected);
    server->abort();
    QVERIFY(clientDown.wait(5000));
    QVERIFY(!server->isConnected());
}

// Queued messages leave together on the timer; of the position messages
// only the newest goes, and the others keep their order.
void TestWVServer::queueKeepsNewestPosition()
{
    QueueingServer queueing;
    QVERIFY(queueing.listen());
    queueing.setQueueMessages(true);
    auto client = adoptedClient(queueing);
    queueing.sendMessage("POSITION_CHANGED", QPointF(1, 1));
    queueing.sendMessage("PAGE_CHANGED", qint32(2));
    queueing.sendMessage("POSITION_CHANGED", QPointF(3, 3));
    queueing.sendMessage("POSITION_CHANGED", QPointF(4, 4));
    queueing.sendMessage("PAGE_CHANGED", qint32(5));
    QCOMPARE(client->bytesAvailable(), 0);

    const QByteArray expected =
        frame("PAGE_CHANGED", qint32(2)) + frame("POSITION_CHANGED", QPointF(4, 4)) + frame("PAGE_CHANGED", qint32(5));
    QByteArray received;
    QTRY_VERIFY((received += client->readAll()).size() >= expected.size());
    QCOMPARE(received.toHex(' '), expected.toHex(' '));
}

void TestWVServer::streamHeaderBytes()
{
    QSignalSpy adopted(server.get(), &WVServer::connected);
    auto client = adoptedClient(*server);
    QByteArray data("12345");
    QBuffer device(&data);
    WVMessenger::writeStreamHeader("ab", "c", &device, adopted[0][0].value<QTcpSocket *>());
    const QByteArray expected =
        hex("00000013 00000026") +
        QByteArray::fromHex("004D004500530053004100470045005F0054005900500045005F00530054005200450041004D") +
        hex("00000008 00000004 00610062 00000002 0063 01");
    QByteArray received;
    QTRY_VERIFY((received += client->readAll()).size() >= expected.size());
    QCOMPARE(received.toHex(' '), expected.toHex(' '));
}

// The owner holding the server is being destroyed too; it hears nothing
// more from it, while the client sees its connection end.
void TestWVServer::destroyedServerDropsClientQuietly()
{
    auto client = adoptedClient(*server);
    QSignalSpy left(server.get(), &WVServer::disconnected);
    QSignalSpy failed(server.get(), &WVServer::error);
    server.reset();
    QCOMPARE(left.size(), 0);
    QCOMPARE(failed.size(), 0);
    QVERIFY(waitClosedByServer(*client));
}

// A client that sends nothing keeps the only place no longer than the
// idle limit; one that keeps talking stays.
void TestWVServer::silentClientDropped()
{
    server->setPace({500, 10000, 1}, 50);
    auto talking = adoptedClient(*server);
    for (int i = 0; i < 10; ++i) {
        writeAndSettle(*talking, frame(QStringLiteral("PAGE_CHANGED"), qint32(i)));
        QTest::qWait(80);
    }
    QVERIFY(server->isConnected());
    talking->abort();
    QTRY_VERIFY(!server->isConnected());

    // Dropped for its silence, said so (when it may be is the frame
    // reader's rule, tried on given times in tst_wvframe).
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^closing the link to .*: nothing sent for ")));
    auto silent = adoptedClient(*server);
    QVERIFY(waitClosedByServer(*silent));
    QVERIFY(!server->isConnected());
    // The place is free again.
    auto next = adoptedClient(*server);
    QVERIFY(server->isConnected());
}

// A frame trickling in below the minimum rate is dropped once its grace is
// over, although bytes keep coming; a large frame sent at once arrives.
void TestWVServer::slowFrameDropped()
{
    server->setPace({10000, 400, 50000}, 50);
    const QByteArray big = frame(QStringLiteral("IMAGE_FILE"), QByteArray(4 << 20, 'a'));
    QSignalSpy received(server.get(), &WVMessenger::message);
    auto fast = adoptedClient(*server);
    fast->write(big);
    QVERIFY(received.wait(10000));
    QVERIFY(server->isConnected());
    fast->abort();
    QTRY_VERIFY(!server->isConnected());

    // Dropped for its pace, said so, as above.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^closing the link to .*: a frame arriving at \\d+ bytes/s, below the "
                                           "50000 bytes/s allowed$")));
    auto slow = adoptedClient(*server);
    // Trickles until dropped, 100 bytes a turn: its grace is over within a
    // few turns, the sooner on a slower machine; a server that keeps it for
    // 200 turns never drops it.
    qsizetype at = 0;
    while (slow->state() == QAbstractSocket::ConnectedState && at < 200 * 100) {
        slow->write(big.mid(at, 100));
        at += 100;
        slow->waitForBytesWritten(1000);
        QTest::qWait(50);
    }
    QVERIFY(!server->isConnected());
    QCOMPARE(received.count(), 1);
}

// While the server's thread is busy it reads nothing: that time does not
// count against the client.
void TestWVServer::busyServerExcusesItself()
{
    server->setPace({1000, 10000, 1}, 50);
    auto client = adoptedClient(*server);
    QThread::msleep(3000);
    QTest::qWait(200);
    QVERIFY(server->isConnected());
    QVERIFY(waitClosedByServer(*client));
}

QTEST_MAIN(TestWVServer)
#include "tst_wvserver.moc"
