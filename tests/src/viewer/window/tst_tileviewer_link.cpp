// The viewer window as a link server, driven by the example client
// scripts/link_client.py over real sockets on 127.0.0.1: the state pushed on
// connection, the sends that follow navigation, every request the client can
// make, and the requests that are refused (second client, bad channels, huge
// thumbnails, paths outside the allowed folders, oversized files).
#include "apptestsupport.h"
#include "dconfig.h"
#include "notifywidget.h"
#include "tileviewer.h"
#include "vieweractions.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTextDocumentFragment>

#include <memory>

namespace {

// One message that the client script printed as a JSON line: its name, its type and its value.
// finish() fills a list of these from the script's standard output.
struct Received {
    QString name;
    QString type;
    QJsonValue value;
};

// Resolved from the test-data folder, two levels up. initTestCase stops the whole run if this file
// does not exist.
QString clientScript()
{
    return QDir::cleanPath(QStringLiteral(QUILLARY_TEST_DATA "/../../scripts/link_client.py"));
}

// One run of the example client: connects, runs its steps, prints what it
// received. The viewer lives in this thread, so the test waits in the event loop.
class ScriptPeer {
public:
    // The steps are appended after the script's own options as they stand. The tests pass them as
    // sequences such as "wait NAME", "send NAME TYPE VALUE", "sendfile NAME PATH", "sendzeros NAME
    // BYTES" and "idle MS". The 20 s timeout bounds each wait inside the script.
    void start(quint16 port, const QStringList &steps)
    {
        process->start(testsupport::python(),
                      QStringList{clientScript(), QStringLiteral("--port"), QString::number(port),
                                  QStringLiteral("--timeout"), QStringLiteral("20")} +
                          steps);
    }

    // Waits up to 5 s for the start and then up to ms for the end. Only after that are stdout and
    // stderr read. If either wait fails it returns false with messages left empty. It returns true
    // only for a normal exit with code 0.
    bool finish(int ms = 40000)
    {
        if (!process->waitForStarted(5000))
            return false;
        // The spy exists before the state is checked, so a finish that lands between the check and
        // the wait is still recorded. A process that had already ended is not waited for at all,
        // because its finished signal came before the spy.
        QSignalSpy done(process.get(), &QProcess::finished);
        if (process->state() != QProcess::NotRunning && !done.wait(ms))
            return false;
        // Each output line is parsed on its own. The empty piece after the last newline, or any
        // line that is not a JSON object, yields an empty object and is skipped.
        for (const QByteArray &line : process->readAllStandardOutput().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            // A line carrying an "event" key is what the script prints when the server closed the
            // link. It is not kept as a message; it only sets closedByServer.
            if (o.contains(QLatin1String("event")))
                closedByServer = true;
            else if (!o.isEmpty())
                messages.append({o.value(QLatin1String("name")).toString(), o.value(QLatin1String("type")).toString(),
                                 o.value(QLatin1String("value"))});
        }
        // Kept so that runPeer can print it when the run fails.
        errors = process->readAllStandardError();
        return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    }

    // Names in the order they arrived, with repeats kept. Tests compare them against kPushOrder
    // and count PAGE_CHANGED, so neither the order nor the duplicates may be lost.
    QStringList names() const
    {
        QStringList n;
        for (const Received &m : messages)
            n << m.name;
        return n;
    }

    // The last message of that name; an undefined value when none came.
    QJsonValue last(const QString &name) const
    {
        // Scanning from the back returns the newest value when a name arrived more than once, for
        // example the page after several page changes.
        for (qsizetype i = messages.size() - 1; i >= 0; --i)
            if (messages[i].name == name)
                return messages[i].value;
        // Undefined lets a caller's default apply. For example, toInt(-1) in pushOfEmptyViewer
        // tells a NUM_PAGES_CHANGED of 0 apart from none at all.
        return QJsonValue(QJsonValue::Undefined);
    }

    // QProcess is a QObject and can be neither copied nor moved. Holding it through unique_ptr is
    // what lets runPeer return a ScriptPeer by value.
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QList<Received> messages;
    bool closedByServer = false;
    QByteArray errors;
};

// Runs one client to its end.
ScriptPeer runPeer(quint16 port, const QStringList &steps)
{
    // It blocks until the client exits. A failed run only logs a warning, so the caller's checks
    // then fail on what the peer did or did not receive.
    ScriptPeer peer;
    peer.start(port, steps);
    if (!peer.finish())
        qWarning("link client failed: %s", peer.errors.constData());
    return peer;
}

// The plain texts of the window's notifications, oldest first.
QStringList notificationTexts(QWidget *window)
{
    // The notifications hold rich text. Converting it to plain text lets tests compare with the
    // words the user reads, without markup.
    QStringList texts;
    for (DNotificationWidget *n : window->findChildren<DNotificationWidget *>())
        texts << QTextDocumentFragment::fromHtml(n->text()).toPlainText();
    return texts;
}

// Only the direct children of viewerActions are searched. The text must match exactly, including
// the "&" of a mnemonic, as in "&Start server".
QAction *action(TileViewer *window, const QString &text)
{
    for (QAction *a : window->viewerActions()->findChildren<QAction *>(Qt::FindDirectChildrenOnly))
        if (a->text() == text)
            return a;
    return nullptr;
}

// Deleting every notification lets a later check see only the notices raised after this call.
// fileBlobTooLarge relies on this between its two clients.
void closeNotifications(QWidget *window)
{
    for (DNotificationWidget *n : window->findChildren<DNotificationWidget *>())
        delete n;
}

// The names the server sends on each connection, in this exact order. With an image that has a
// pixel size, PHYS_PIXEL_SIZE_X and PHYS_PIXEL_SIZE_UNIT follow them. After a new file is loaded,
// the same sequence is sent again.
const QStringList kPushOrder = {
    QStringLiteral("CHANNELS_LIST"),    QStringLiteral("RED_CHANGED"),         QStringLiteral("GREEN_CHANGED"),
    QStringLiteral("BLUE_CHANGED"),     QStringLiteral("ENHANCEMENT_LIST"),    QStringLiteral("ENHANCEMENT_CHANGED"),
    QStringLiteral("METADATA_CHANGED"), QStringLiteral("NUM_PAGES_CHANGED"),   QStringLiteral("IMAGE_SIZE"),
    QStringLiteral("IMAGE_INFO_TEXT")};

// Set as DownloadPath in init, so received files land here and local names inside it are accepted.
QString downloads()
{
    return testsupport::outPath(QStringLiteral("downloads"));
}

// With an empty name this gives the fixtures folder itself. That form is used to create the folder
// and to name it in RemoteOpenFolders.
QString fixture(const QString &name)
{
    return testsupport::outPath(QStringLiteral("fixtures/") + name);
}

} // namespace

// init and cleanup give each test a fresh window with cleared settings and its own server. No
// client or listening socket carries over from one test to the next.
class TestTileViewerLink : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startAndStop();
    void startFailsOnBusyPort();
    void pushOfEmptyViewer();
    void pushOfLoadedImage();
    void pageAndThumbnailSends();
    void scaleRequests_data();
    void scaleRequests();
    void thumbSizeRequests_data();
    void thumbSizeRequests();
    void channelRequests_data();
    void channelRequests();
    void enhancementRequests_data();
    void enhancementRequests();
    void pageRequestsClamped();
    void positionAndZoomAt();
    void commandRequests();
    void fileBlob_data();
    void fileBlob();
    void fileBlobTooLarge();
    void localFileName_data();
    void localFileName();
    void secondClientRefused();
    void remoteCloseAndCursorRefusedByDefault();
    void windowClosesWithClientConnected();

private:
    // Returns the port actually bound. Because init sets ServerPort to 0, the system picks a free
    // port, and every client must be given this value.
    quint16 startServer();
    // Recreated by init and destroyed by cleanup. windowClosesWithClientConnected destroys it
    // early to close the window under a live client.
    std::unique_ptr<TileViewer> viewer;
};

void TestTileViewerLink::initTestCase()
{
    // Every link test runs the client script, so without it the run stops at once.
    QVERIFY2(QFileInfo::exists(clientScript()), qPrintable(clientScript()));
    // Both folders are created before the Python step writes fixtures into the first one.
    QDir().mkpath(fixture(QString()));
    QDir().mkpath(downloads());
    // Three channels with a pixel size of 0.5 um; a grey stack of four pages.
    const auto r = testsupport::runPython(
        QStringLiteral("import numpy as np, tifffile, sys\n"
                       "d = sys.argv[1]\n"
                       "rgb = (np.indices((3, 200, 300)).sum(axis=0) % 256).astype('uint8')\n"
                       "tifffile.imwrite(d + '/three.ome.tif', rgb, ome=True, photometric='minisblack',"
                       " metadata={'axes': 'CYX', 'PhysicalSizeX': 0.5, 'PhysicalSizeY': 0.5})\n"
                       "with tifffile.TiffWriter(d + '/stack4.tif') as w:\n"
                       "    for p in range(4):\n"
                       "        w.write((np.indices((48, 64))[1] + 40 * p).astype('uint8'), photometric='minisblack')\n"),
        {fixture(QString())});
    QUILLARY_REQUIRE_TOOL(r);
}

// The settings file is removed before the window is built, so each window starts from defaults.
// The defaults matter for the bind address, the remote-open folders and the refusals checked in
// remoteCloseAndCursorRefusedByDefault.
void TestTileViewerLink::init()
{
    // The window writes its settings back when it goes; every test starts clean.
    QFile::remove(QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"),
                            QStringLiteral("Vistrel4VX"))
                      .fileName());
    viewer = std::make_unique<TileViewer>();
    viewer->resize(900, 700);
    viewer->show();
    // Received files go to the test's output folder, not to the user's real download folder.
    viewer->settings()->setPath(QStringLiteral("DownloadPath"), downloads());
    // Port 0 lets the system choose a free port each time, so tests neither collide with each
    // other nor with another listener.
    viewer->settings()->setValue(QStringLiteral("ServerPort"), 0);
}

void TestTileViewerLink::cleanup()
{
    // Destroying the window also shuts down its server and any connected client, and writes its
    // settings back. The next init removes those settings again.
    viewer.reset();
}

quint16 TestTileViewerLink::startServer()
{
    // This calls the link directly rather than through the menu action, so no enabled-state logic
    // stands in the way.
    viewer->link()->serverStart();
    return viewer->link()->server().tcpServer->serverPort();
}

// Loopback by default, the real port in the message, the actions following
// the server's state; stopping keeps a connected client.
void TestTileViewerLink::startAndStop()
{
    QAction *start = action(viewer.get(), QStringLiteral("&Start server"));
    QAction *stop = action(viewer.get(), QStringLiteral("&Stop server"));
    QAction *disconnectClient = action(viewer.get(), QStringLiteral("&Disconnect client"));
    QVERIFY(start && stop && disconnectClient);
    // Before any start, only "Start server" can be triggered.
    QVERIFY(start->isEnabled() && !stop->isEnabled() && !disconnectClient->isEnabled());
    start->trigger();
    QVERIFY(!start->isEnabled() && stop->isEnabled());
    // The port is read after start; it is nonzero because port 0 asks the system for a free one.
    const quint16 port = viewer->link()->server().tcpServer->serverPort();
    QVERIFY(viewer->link()->server().tcpServer->isListening());
    QVERIFY(port != 0);
    QCOMPARE(viewer->link()->server().tcpServer->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    QVERIFY2(notificationTexts(viewer.get()).contains(QStringLiteral("Server started on port: %1").arg(port)),
             qPrintable(notificationTexts(viewer.get()).join(QLatin1Char('|'))));
    // For a look at the message as the user sees it.
    viewer->grab().save(testsupport::outPath(QStringLiteral("server-started.png")));

    ScriptPeer peer;
    // After the initial push the client idles for 1.5 s. That keeps it connected while the server
    // stops and an image loads.
    peer.start(port, {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("idle"),
                      QStringLiteral("1500")});
    // The client is a separate Python process, so its connection is awaited in the event loop for
    // up to 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(viewer->link()->server().isConnected(), 20000);
    QVERIFY(disconnectClient->isEnabled());
    // Stopping ends the listening only. The connected client stays, so "Disconnect client" remains
    // enabled.
    stop->trigger();
    QVERIFY(start->isEnabled() && !stop->isEnabled() && disconnectClient->isEnabled());
    QVERIFY(!viewer->link()->server().tcpServer->isListening());
    QVERIFY(notificationTexts(viewer.get()).contains(QStringLiteral("Server stoped...")));
    // Loading an image after the stop still reaches the old client, as the PAGE_CHANGED check
    // below shows.
    viewer->loadImage(fixture(QStringLiteral("stack4.tif")), -1);
    // Disconnecting closes the socket from the server side. The script reports this as an event
    // line, which sets closedByServer.
    disconnectClient->trigger();
    QVERIFY(peer.finish());
    QVERIFY(peer.names().contains(QStringLiteral("PAGE_CHANGED")));
    QVERIFY(peer.closedByServer);
    QVERIFY(!disconnectClient->isEnabled());

    // Another address only when the user names one.
    viewer->settings()->setValue(QStringLiteral("ServerAddress"), QStringLiteral("any"));
    startServer();
    QCOMPARE(viewer->link()->server().tcpServer->serverAddress(), QHostAddress(QHostAddress::Any));
    viewer->link()->serverStop();
    // An address that cannot be parsed leaves the server not listening at all.
    viewer->settings()->setValue(QStringLiteral("ServerAddress"), QStringLiteral("not an address"));
    viewer->link()->serverStart();
    QVERIFY(!viewer->link()->server().tcpServer->isListening());
}

void TestTileViewerLink::startFailsOnBusyPort()
{
    // This socket holds a loopback port, so the viewer's bind to the same port fails.
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost));
    viewer->settings()->setValue(QStringLiteral("ServerPort"), busy.serverPort());
    viewer->link()->serverStart();
    QVERIFY(!viewer->link()->server().tcpServer->isListening());
    const QStringList texts = notificationTexts(viewer.get());
    // Exactly one notice is shown, and it starts with the failure prefix.
    QVERIFY2(texts.size() == 1 && texts[0].startsWith(QLatin1String("Unable to start the server: ")),
             qPrintable(texts.join(QLatin1Char('|'))));
}

void TestTileViewerLink::pushOfEmptyViewer()
{
    // The client waits for IMAGE_INFO_TEXT, the last of the push, then idles 300 ms. That gives
    // the server time to send anything extra before the client leaves.
    const ScriptPeer peer = runPeer(startServer(), {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"),
                                                  QStringLiteral("idle"), QStringLiteral("300")});
    // With no image, nothing follows the push; there is no pixel size to add.
    QCOMPARE(peer.names(), kPushOrder);
    QCOMPARE(peer.last(QStringLiteral("CHANNELS_LIST")).toArray().size(), 0);
    // toInt(-1) tells a sent 0 apart from no message at all.
    QCOMPARE(peer.last(QStringLiteral("NUM_PAGES_CHANGED")).toInt(-1), 0);
    QCOMPARE(peer.last(QStringLiteral("IMAGE_SIZE")).toArray(), (QJsonArray{0, 0}));
    // The list of generators is sent even without an image.
    QCOMPARE(peer.last(QStringLiteral("ENHANCEMENT_LIST")).toArray().size(),
             viewer->imageManager().generatorNames().size());
    // The disconnect notice arrives through the event loop after the client exits, so it is polled
    // rather than checked once.
    QTRY_VERIFY(notificationTexts(viewer.get()).contains(QStringLiteral("Client disconnected...")));
}

void TestTileViewerLink::pushOfLoadedImage()
{
    viewer->loadImage(fixture(QStringLiteral("three.ome.tif")), -1);
    QCOMPARE(viewer->fileName(), fixture(QStringLiteral("three.ome.tif")));
    WVImageManager &m = viewer->imageManager();
    // With a pixel size known, the push gains PHYS_PIXEL_SIZE_X and PHYS_PIXEL_SIZE_UNIT. The
    // client therefore waits for the unit, the last name sent.
    QVERIFY(!m.hasNoPixelSize());
    const ScriptPeer peer = runPeer(startServer(), {QStringLiteral("wait"), QStringLiteral("PHYS_PIXEL_SIZE_UNIT"),
                                                  QStringLiteral("idle"), QStringLiteral("300")});
    QCOMPARE(peer.names(), (kPushOrder + QStringList{QStringLiteral("PHYS_PIXEL_SIZE_X"),
                                                     QStringLiteral("PHYS_PIXEL_SIZE_UNIT")}));
    QCOMPARE(peer.last(QStringLiteral("CHANNELS_LIST")).toArray().size(), m.channelNames().size());
    QCOMPARE(peer.last(QStringLiteral("RED_CHANGED")).toInt(), m.displayChannel(0));
    QCOMPARE(peer.last(QStringLiteral("BLUE_CHANGED")).toInt(), m.displayChannel(2));
    // The file's C axis holds channels, not pages, so the image has one page.
    QCOMPARE(peer.last(QStringLiteral("NUM_PAGES_CHANGED")).toInt(), 1);
    // The size is sent width first: the 3 x 200 x 300 CYX fixture gives [300, 200].
    QCOMPARE(peer.last(QStringLiteral("IMAGE_SIZE")).toArray(), (QJsonArray{300, 200}));
    QCOMPARE(peer.last(QStringLiteral("IMAGE_INFO_TEXT")).toString(), m.infoText());
    QCOMPARE(peer.last(QStringLiteral("METADATA_CHANGED")).toString(), m.metadataHtml());
    QCOMPARE(peer.last(QStringLiteral("PHYS_PIXEL_SIZE_X")).toDouble(), m.pixelSizeX(1));
    QCOMPARE(peer.last(QStringLiteral("PHYS_PIXEL_SIZE_UNIT")).toString(), QStringLiteral("um"));
}

// A new file pushes the state again; a page of the same file sends only the
// page and the thumbnail, at the peer's thumbnail size.
void TestTileViewerLink::pageAndThumbnailSends()
{
    ScriptPeer peer;
    peer.start(startServer(), {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("idle"),
                               QStringLiteral("1500")});
    QTRY_VERIFY_WITH_TIMEOUT(viewer->link()->server().isConnected(), 20000);
    // A short pause so the client has its initial push before the two loads. The checks below skip
    // exactly kPushOrder.size() names from the start.
    QTest::qWait(300);
    viewer->loadImage(fixture(QStringLiteral("stack4.tif")), -1);
    // Same file, page 2: this load sends the page and its thumbnail, not a second push.
    viewer->loadImage(fixture(QStringLiteral("stack4.tif")), 2);
    QVERIFY(peer.finish());
    const QStringList names = peer.names().mid(kPushOrder.size());
    // The second push, caused by the first loadImage, must appear whole and in order.
    const qsizetype pushAgain = names.indexOf(QStringLiteral("CHANNELS_LIST"));
    QVERIFY2(pushAgain >= 0, qPrintable(names.join(QLatin1Char(' '))));
    QCOMPARE(names.mid(pushAgain, kPushOrder.size()), kPushOrder);
    const QStringList tail = names.mid(pushAgain + kPushOrder.size());
    // Two PAGE_CHANGED follow the second push, one for each load, and the last one is page 2.
    QVERIFY2(tail.count(QStringLiteral("PAGE_CHANGED")) == 2, qPrintable(tail.join(QLatin1Char(' '))));
    QCOMPARE(peer.last(QStringLiteral("PAGE_CHANGED")).toInt(), 2);
    // stack4 is 64 x 48. Fitted into the default 200 x 200 at its 4:3 aspect, that gives 200 x
    // 150.
    const QJsonObject thumb = peer.last(QStringLiteral("THUMBNAIL_CHANGED")).toObject();
    // The default peer thumbnail size, 200 x 200, with the image's aspect.
    QCOMPARE(thumb.value(QLatin1String("size")).toArray(), (QJsonArray{200, 150}));
    QVERIFY(tail.contains(QStringLiteral("VISIBLE_AREA_CHANGED")));
    QVERIFY(tail.contains(QStringLiteral("SCALE_CHANGED")));
}

// Only the sign of the truncated value counts.
void TestTileViewerLink::scaleRequests_data()
{
    // Traced through the rows: 0.5 and -0.9 truncate to 0 and reset to zoom 0. 3 is positive, so
    // zoom goes up one step. -1e300 is negative, so it goes down one step. nan changes nothing.
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("zoomBefore");
    QTest::addColumn<int>("zoomAfter");
    QTest::newRow("0.5 resets to 1:1") << "0.5" << 2 << 0;
    QTest::newRow("-0.9 resets to 1:1") << "-0.9" << -1 << 0;
    QTest::newRow("3 zooms in one step") << "3" << 0 << 1;
    QTest::newRow("-1e300 zooms out one step") << "-1e300" << 0 << -1;
    QTest::newRow("nan is ignored") << "nan" << 1 << 1;
}

void TestTileViewerLink::scaleRequests()
{
    QFETCH(QString, value);
    QFETCH(int, zoomBefore);
    QFETCH(int, zoomAfter);
    viewer->loadImage(fixture(QStringLiteral("three.ome.tif")), -1);
    // Zoom is set before connecting, so the request acts on a known level.
    viewer->changeZoom(zoomBefore, true);
    QCOMPARE(viewer->imageManager().zoomLevel, zoomBefore);
    const ScriptPeer peer = runPeer(startServer(), {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"),
                                                  QStringLiteral("send"), QStringLiteral("SCALE_CHANGED"),
                                                  QStringLiteral("double"), value, QStringLiteral("idle"),
                                                  QStringLiteral("400")});
    QCOMPARE(viewer->imageManager().zoomLevel, zoomAfter);
    // The reported scale is 2 to the power of the zoom level, so level -1 gives 0.5 and level 1
    // gives 2. When the level did not change, the sent value is not checked.
    if (zoomAfter != zoomBefore)
        QCOMPARE(peer.last(QStringLiteral("SCALE_CHANGED")).toDouble(), std::ldexp(1.0, zoomAfter));
}

void TestTileViewerLink::thumbSizeRequests_data()
{
    // Each side of the stored size is clamped to 1..1024. 100000 and INT_MAX become 1024; -5 and
    // INT_MIN become 1.
    QTest::addColumn<QString>("size");
    QTest::addColumn<QSize>("stored");
    QTest::newRow("small") << "64,40" << QSize(64, 40);
    QTest::newRow("huge") << "100000,2147483647" << QSize(1024, 1024);
    QTest::newRow("negative") << "-5,-2147483648" << QSize(1, 1);
}

// The thumbnail, visible area, scale and info text follow, in that order.
void TestTileViewerLink::thumbSizeRequests()
{
    QFETCH(QString, size);
    QFETCH(QSize, stored);
    viewer->loadImage(fixture(QStringLiteral("three.ome.tif")), -1);
    // After sending the size, the client waits for the following IMAGE_INFO_TEXT, which closes the
    // answer to the request.
    const ScriptPeer peer = runPeer(startServer(), {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"),
                                                  QStringLiteral("send"), QStringLiteral("THUMB_SIZE_CHANGED"),
                                                  QStringLiteral("size"), size, QStringLiteral("wait"),
                                                  QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("idle"),
                                                  QStringLiteral("200")});
    QCOMPARE(viewer->link()->peerThumbnailSize(), stored);
    // Everything from the first THUMBNAIL_CHANGED on, which is the first message after the push
    // that answers the request.
    const QStringList after = peer.names().mid(peer.names().indexOf(QStringLiteral("THUMBNAIL_CHANGED")));
    QCOMPARE(after.mid(0, 4), (QStringList{QStringLiteral("THUMBNAIL_CHANGED"), QStringLiteral("VISIBLE_AREA_CHANGED"),
                                            QStringLiteral("SCALE_CHANGED"), QStringLiteral("IMAGE_INFO_TEXT")}));
    const QJsonArray thumb = peer.last(QStringLiteral("THUMBNAIL_CHANGED")).toObject().value(QLatin1String("size")).toArray();
    // The thumbnail keeps the image's aspect inside the stored size.
    if (!thumb.isEmpty()) {
        QVERIFY(thumb[0].toInt() <= stored.width());
        QVERIFY(thumb[1].toInt() <= stored.height());
    }
}

// Display channels after a request, red to cyan (slot 3 is not shown); the
// image has three channels, so 0..3 are valid and anything else is refused.
void TestTileViewerLink::channelRequests_data()
{
    // Seven display slots hold a channel number, where 0 means none. The default is red 1, green
    // 2, blue 3, with the rest 0. A six-entry list fills slots 0, 1, 2, 4, 5 and 6, skipping 3. A
    // list entry that is out of range or not an int leaves its slot as it was; in the "bad
    // entries" row only entry 3, the value 2, lands in slot 4. A colour triple with any value out
    // of range is refused whole, and a list shorter than six changes nothing.
    QTest::addColumn<QStringList>("request");
    QTest::addColumn<QList<int>>("channels");
    const QString send = QStringLiteral("send");
    QTest::newRow("red 3") << QStringList{send, "RED_CHANGED", "int", "3"} << QList<int>{3, 2, 3, 0, 0, 0, 0};
    QTest::newRow("cyan 1") << QStringList{send, "CYAN_CHANGED", "int", "1"} << QList<int>{1, 2, 3, 0, 0, 0, 1};
    QTest::newRow("yellow none") << QStringList{send, "YELLOW_CHANGED", "int", "0"} << QList<int>{1, 2, 3, 0, 0, 0, 0};
    QTest::newRow("green 4 refused") << QStringList{send, "GREEN_CHANGED", "int", "4"} << QList<int>{1, 2, 3, 0, 0, 0, 0};
    QTest::newRow("blue -7 refused") << QStringList{send, "BLUE_CHANGED", "int", "-7"} << QList<int>{1, 2, 3, 0, 0, 0, 0};
    QTest::newRow("magenta huge refused")
        << QStringList{send, "MAGENTA_CHANGED", "int", "2147483647"} << QList<int>{1, 2, 3, 0, 0, 0, 0};
    QTest::newRow("colour") << QStringList{send, "VIEW_CHAN_CHANGED", "color", "3,0,1"}
                            << QList<int>{3, 0, 1, 0, 0, 0, 0};
    QTest::newRow("colour out of range") << QStringList{send, "VIEW_CHAN_CHANGED", "color", "255,2,9"}
                                         << QList<int>{1, 2, 3, 0, 0, 0, 0};
    QTest::newRow("six entries") << QStringList{send, "VIEW_CHANNELS_CHANGED", "list", "[3,2,1,1,2,3]"}
                                 << QList<int>{3, 2, 1, 0, 1, 2, 3};
    QTest::newRow("five entries change nothing")
        << QStringList{send, "VIEW_CHANNELS_CHANGED", "list", "[3,3,3,3,3]"} << QList<int>{1, 2, 3, 0, 0, 0, 0};
    QTest::newRow("bad entries skipped") << QStringList{send, "VIEW_CHANNELS_CHANGED", "list", "[9,\"x\",-1,2,[1],0]"}
                                         << QList<int>{1, 2, 3, 0, 2, 0, 0};
    // Another payload type is converted as Qt's variants convert it.
    QTest::newRow("channel as text") << QStringList{send, "RED_CHANGED", "str", "2"}
                                     << QList<int>{2, 2, 3, 0, 0, 0, 0};
}

void TestTileViewerLink::channelRequests()
{
    QFETCH(QStringList, request);
    QFETCH(QList<int>, channels);
    viewer->loadImage(fixture(QStringLiteral("three.ome.tif")), -1);
    WVImageManager &m = viewer->imageManager();
    // Checked before the request, so each row starts from the default red of channel 1.
    QCOMPARE(m.displayChannel(0), 1);
    // The client's reply is not needed; only the viewer's slots are read afterwards.
    runPeer(startServer(), QStringList{QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT")} + request +
                               QStringList{QStringLiteral("idle"), QStringLiteral("300")});
    QList<int> shown;
    // All seven slots are read, including slot 3, which a list request never writes.
    for (int i = 0; i < 7; ++i)
        shown << m.displayChannel(i);
    QCOMPARE(shown, channels);
}

void TestTileViewerLink::enhancementRequests_data()
{
    // The viewer has four generators, so 0..3 are valid. A request outside that range leaves
    // selection 0.
    QTest::addColumn<QString>("index");
    QTest::addColumn<int>("selected");
    QTest::newRow("second") << "1" << 1;
    QTest::newRow("last") << "3" << 3;
    QTest::newRow("past the list refused") << "4" << 0;
    QTest::newRow("negative refused") << "-1" << 0;
}

void TestTileViewerLink::enhancementRequests()
{
    QFETCH(QString, index);
    QFETCH(int, selected);
    viewer->loadImage(fixture(QStringLiteral("three.ome.tif")), -1);
    QCOMPARE(viewer->imageManager().generatorNames().size(), 4);
    QCOMPARE(viewer->imageManager().selectedGenerator, 0);
    runPeer(startServer(), {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("send"),
                            QStringLiteral("ENHANCEMENT_CHANGED"), QStringLiteral("int"), index,
                            QStringLiteral("idle"), QStringLiteral("300")});
    QCOMPARE(viewer->imageManager().selectedGenerator, selected);
}

void TestTileViewerLink::pageRequestsClamped()
{
    viewer->loadImage(fixture(QStringLiteral("stack4.tif")), -1);
    const quint16 port = startServer();
    const QStringList start{QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT")};
    // Each call is a new client on the same port. It waits for THUMBNAIL_CHANGED so the page
    // change has finished before the client exits and before the next check runs.
    const auto request = [&](const QString &page) {
        return runPeer(port, start + QStringList{QStringLiteral("send"), QStringLiteral("PAGE_CHANGED"),
                                                 QStringLiteral("int"), page, QStringLiteral("wait"),
                                                 QStringLiteral("THUMBNAIL_CHANGED")});
    };
    QCOMPARE(request(QStringLiteral("2")).last(QStringLiteral("PAGE_CHANGED")).toInt(), 2);
    QCOMPARE(viewer->currentPage(), 2);
    // 99 is clamped to 3, the last of four pages.
    QCOMPARE(request(QStringLiteral("99")).last(QStringLiteral("PAGE_CHANGED")).toInt(), 3);
    // INT_MIN is clamped to 0.
    QCOMPARE(request(QStringLiteral("-2147483648")).last(QStringLiteral("PAGE_CHANGED")).toInt(), 0);
    // Clamping changes only the page; the loaded file stays the same.
    QCOMPARE(viewer->fileName(), fixture(QStringLiteral("stack4.tif")));
}

// The view centres on an image point; zooming keeps the point under it.
void TestTileViewerLink::positionAndZoomAt()
{
    viewer->loadImage(fixture(QStringLiteral("three.ome.tif")), -1);
    // Level 3 means scale 8. The 300 x 200 image becomes 2400 x 1600, larger than the 900 x 700
    // window, so the view can centre on an inner point.
    viewer->changeZoom(3, true);
    WVImageManager &m = viewer->imageManager();
    runPeer(startServer(), {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("send"),
                            QStringLiteral("POSITION_CHANGED"), QStringLiteral("point"), QStringLiteral("200,150"),
                            QStringLiteral("idle"), QStringLiteral("300")});
    // Centring is checked in image coordinates to within 1 pixel, which absorbs rounding from
    // scroll positions.
    QPointF centre = m.viewToImage(viewer->imageView()->visibleCenter());
    QVERIFY2(qAbs(centre.x() - 200) <= 1 && qAbs(centre.y() - 150) <= 1,
             qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
    // A second client on the port that is still listening. After zooming out at 150,100 it sends
    // POSITION_CHANGED with nan,inf. That request is ignored, so the centre must still be 150,100
    // at level 2.
    runPeer(viewer->link()->server().tcpServer->serverPort(),
            {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("send"),
             QStringLiteral("ZOOM_OUT_AT"), QStringLiteral("point"), QStringLiteral("150,100"),
             QStringLiteral("send"), QStringLiteral("POSITION_CHANGED"), QStringLiteral("point"),
             QStringLiteral("nan,inf"), QStringLiteral("idle"), QStringLiteral("300")});
    QCOMPARE(m.zoomLevel, 2);
    centre = m.viewToImage(viewer->imageView()->visibleCenter());
    QVERIFY2(qAbs(centre.x() - 150) <= 1 && qAbs(centre.y() - 100) <= 1,
             qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
}

// Rotation, the display options and the overlay switches; each option
// reports its new state back.
void TestTileViewerLink::commandRequests()
{
    viewer->loadImage(fixture(QStringLiteral("three.ome.tif")), -1);
    WVImageManager &m = viewer->imageManager();
    // Each step waits for the viewer's answer before the next send, so every change is applied in
    // order.
    const ScriptPeer peer = runPeer(
        startServer(),
        {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("send"),
         QStringLiteral("TRIG_ROT_RIGHT"), QStringLiteral("wait"), QStringLiteral("THUMBNAIL_CHANGED"),
         QStringLiteral("send"), QStringLiteral("TRIG_SMOOTH_ZOOM"), QStringLiteral("wait"),
         QStringLiteral("SHOW_SMOOTH_ZOOM"), QStringLiteral("send"), QStringLiteral("TRIG_DYN_ENHANCE"),
         QStringLiteral("wait"), QStringLiteral("SHOW_DYN_ENHANCE"), QStringLiteral("send"),
         QStringLiteral("SHOW_SCALEBAR"), QStringLiteral("bool"), QStringLiteral("false"), QStringLiteral("send"),
         QStringLiteral("SHOW_METADATA"), QStringLiteral("bool"), QStringLiteral("true"), QStringLiteral("idle"),
         QStringLiteral("300")});
    // Rotating right turns the 300 x 200 image into 200 x 300.
    QCOMPARE(QSize(int(m.pyramid.width()), int(m.pyramid.height())), QSize(200, 300));
    // 200 x 300 fitted into 200 x 200 scales by 200/300 and gives 133 x 200.
    QCOMPARE(peer.last(QStringLiteral("THUMBNAIL_CHANGED")).toObject().value(QLatin1String("size")).toArray(),
             (QJsonArray{133, 200}));
    QCOMPARE(peer.last(QStringLiteral("SHOW_SMOOTH_ZOOM")).toBool(), true);
    QCOMPARE(peer.last(QStringLiteral("SHOW_DYN_ENHANCE")).toBool(), true);
    QCOMPARE(m.smoothZoom, 1);
    QCOMPARE(m.dynamicEnhancement, 1);
    // The scale-bar and metadata switches are written to settings and mirrored in the checked
    // state of their actions.
    QCOMPARE(viewer->settings()->value(QStringLiteral("ShowScaleBar")).toBool(), false);
    QVERIFY(!action(viewer.get(), QStringLiteral("Scale bar"))->isChecked());
    QCOMPARE(viewer->settings()->value(QStringLiteral("ShowMetadataBar")).toBool(), true);
    QVERIFY(action(viewer.get(), QStringLiteral("Metadata bar"))->isChecked());

    // A projection of the stack sends the new thumbnail.
    viewer->loadImage(fixture(QStringLiteral("stack4.tif")), -1);
    // A fresh client after stack4 is loaded. It waits for the thumbnail that the maximum
    // projection sends; OPERATION_END must also arrive.
    const ScriptPeer projecting =
        runPeer(viewer->link()->server().tcpServer->serverPort(),
                {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("send"),
                 QStringLiteral("TRIG_PROJECT_MAX"), QStringLiteral("wait"), QStringLiteral("THUMBNAIL_CHANGED")});
    QVERIFY(projecting.names().contains(QStringLiteral("OPERATION_END")));
}

// Whatever folders the name carries, the file lands in the download folder
// under its last component and is opened from there.
void TestTileViewerLink::fileBlob_data()
{
    // Only the last component of the wire name is kept. "a/..", "folder/" and the empty name leave
    // no component, and a control character is refused, so these rows store nothing. A taken name
    // gets "-1" appended before the extension.
    QTest::addColumn<QString>("wireName");
    QTest::addColumn<QString>("stored");
    QTest::newRow("bare") << "sent.tif" << "sent.tif";
    QTest::newRow("unix traversal") << "../../../tmp/evil.tif" << "evil.tif";
    QTest::newRow("windows path") << "C:\\Users\\x\\..\\win.tif" << "win.tif";
    QTest::newRow("absolute") << "/etc/abs.tif" << "abs.tif";
    QTest::newRow("dot-dot only") << "a/.." << "";
    QTest::newRow("trailing slash") << "folder/" << "";
    QTest::newRow("empty") << "" << "";
    // Nothing in the folder is replaced or written through: the link stays
    // and the file takes the next free name.
    QTest::newRow("over a planted link") << "planted.tif" << "planted-1.tif";
    QTest::newRow("control character") << "new\x01line.tif" << "";
}

void TestTileViewerLink::fileBlob()
{
    QFETCH(QString, wireName);
    QFETCH(QString, stored);
    // A link planted in the download folder is not written through.
    const QString target = testsupport::outPath(QStringLiteral("target.txt"));
    // The file that the planted link points to. It must still read "keep" after every row.
    QFile keep(target);
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.write("keep");
    keep.close();
    // It is planted again in every row; once it exists, this call fails and the link stays as it
    // was.
    QFile::link(target, downloads() + QStringLiteral("/planted.tif"));
    // The listing is taken before the send, so rows that store nothing can prove the folder did
    // not change.
    const QStringList before = QDir(downloads()).entryList(QDir::Files);
    runPeer(startServer(), {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("sendfile"),
                            wireName, fixture(QStringLiteral("stack4.tif")), QStringLiteral("idle"),
                            QStringLiteral("500")});
    QVERIFY(keep.open(QIODevice::ReadOnly));
    QCOMPARE(keep.readAll(), QByteArray("keep"));
    // With nothing stored, nothing must be opened either.
    if (stored.isEmpty()) {
        QCOMPARE(QDir(downloads()).entryList(QDir::Files), before);
        QVERIFY(viewer->fileName().isEmpty());
        return;
    }
    const QString path = downloads() + QLatin1Char('/') + stored;
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QFile original(fixture(QStringLiteral("stack4.tif")));
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), original.readAll());
    // The viewer opens the stored copy from the download folder, not the sender's path.
    QCOMPARE(viewer->fileName(), path);
    // Four pages show that it read the stack.
    QCOMPARE(viewer->imageManager().pageCount(), 4);
    // The stored copy is removed, so the next row sees the same folder listing.
    QVERIFY(QFile::remove(path));
}

void TestTileViewerLink::fileBlobTooLarge()
{
    // The limit is 1 MB, and the client then sends 1024 * 1024 + 1 bytes, one byte over it.
    viewer->settings()->setValue(QStringLiteral("ReceivedFileLimitMB"), 1);
    runPeer(startServer(), {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("sendzeros"),
                            QStringLiteral("big.tif"), QString::number(1024 * 1024 + 1), QStringLiteral("idle"),
                            QStringLiteral("500")});
    // The oversized file is neither stored nor opened.
    QVERIFY(!QFileInfo::exists(downloads() + QStringLiteral("/big.tif")));
    QVERIFY(viewer->fileName().isEmpty());
    // A file that is no image is stored, fails to load, and says why.
    closeNotifications(viewer.get());
    // 1000 zero bytes fit under the limit, so the file is stored. The load then fails and raises a
    // notice with the stored path.
    runPeer(viewer->link()->server().tcpServer->serverPort(),
            {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("sendzeros"),
             QStringLiteral("zeros.tif"), QStringLiteral("1000"), QStringLiteral("idle"), QStringLiteral("500")});
    QVERIFY(viewer->fileName().isEmpty());
    QVERIFY2(notificationTexts(viewer.get())
                 .contains(QStringLiteral("Cannot load %1: cannot detect format").arg(downloads() + "/zeros.tif")),
             qPrintable(notificationTexts(viewer.get()).join(QLatin1Char('|'))));
    // Removed so that later runs do not find this file in the download folder.
    QFile::remove(downloads() + QStringLiteral("/zeros.tif"));
}

// Local files in the download folder or a folder the user allowed; never a
// link, a relative name or a way out through "..".
void TestTileViewerLink::localFileName_data()
{
    // The download folder and each RemoteOpenFolders entry are accepted. A relative name, a URL, a
    // missing file, a folder itself, a "../" path leading outside and a link pointing outside are
    // all refused.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("opened");
    const QString inDownloads = downloads() + QStringLiteral("/local.tif");
    QTest::newRow("in the download folder") << inDownloads << true;
    QTest::newRow("in an allowed folder") << fixture(QStringLiteral("stack4.tif")) << true;
    QTest::newRow("out through ..") << downloads() + QStringLiteral("/../outside.tif") << false;
    QTest::newRow("out through a link") << downloads() + QStringLiteral("/link.tif") << false;
    QTest::newRow("outside") << testsupport::outPath(QStringLiteral("outside.tif")) << false;
    QTest::newRow("relative") << QStringLiteral("local.tif") << false;
    QTest::newRow("server link") << QStringLiteral("vistrel://host/?user=a&pass=b&url=http://host/x") << false;
    QTest::newRow("file url") << QStringLiteral("file://") + inDownloads << false;
    QTest::newRow("missing") << downloads() + QStringLiteral("/missing.tif") << false;
    QTest::newRow("the folder itself") << downloads() << false;
}

void TestTileViewerLink::localFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, opened);
    // Set up again in every row. QFile::copy and QFile::link do not overwrite, so later rows keep
    // the files from the first.
    QFile::copy(fixture(QStringLiteral("stack4.tif")), downloads() + QStringLiteral("/local.tif"));
    QFile::copy(fixture(QStringLiteral("stack4.tif")), testsupport::outPath(QStringLiteral("outside.tif")));
    // A link inside the download folder whose target lies outside every allowed folder.
    QFile::link(testsupport::outPath(QStringLiteral("outside.tif")), downloads() + QStringLiteral("/link.tif"));
    // The fixtures folder is the one allowed folder besides downloads.
    viewer->settings()->setValue(QStringLiteral("RemoteOpenFolders"), QStringList{fixture(QString())});
    runPeer(startServer(), {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("send"),
                            QStringLiteral("LOCAL_FILE_NAME"), QStringLiteral("str"), name, QStringLiteral("idle"),
                            QStringLiteral("400")});
    // Each test starts with no file, so a nonempty file name means the request opened one.
    QCOMPARE(!viewer->fileName().isEmpty(), opened);
    if (!opened)
        QVERIFY(!notificationTexts(viewer.get()).filter(QStringLiteral("The link client may not open")).isEmpty());
}

// The second client gets the refusal frame and is closed; the first keeps its link.
void TestTileViewerLink::secondClientRefused()
{
    const quint16 port = startServer();
    ScriptPeer first;
    // The first client idles 2.5 s, which keeps it connected through the second client's whole
    // run.
    first.start(port, {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("idle"),
                       QStringLiteral("2500")});
    QTRY_VERIFY_WITH_TIMEOUT(viewer->link()->server().isConnected(), 20000);
    const ScriptPeer second = runPeer(port, {QStringLiteral("idle"), QStringLiteral("1000")});
    // The refusal reaches the second client as a message whose name is the refusal text, and
    // nothing else comes.
    QCOMPARE(second.names(), QStringList{QStringLiteral("Not allowed to connect more than one client!!!")});
    QVERIFY(second.closedByServer);
    QVERIFY(viewer->link()->server().isConnected());
    viewer->loadImage(fixture(QStringLiteral("stack4.tif")), -1);
    QVERIFY(first.finish());
    // The first client still receives sends after a file is loaded, and it is not closed.
    QVERIFY(first.names().contains(QStringLiteral("THUMBNAIL_CHANGED")));
    QVERIFY(!first.closedByServer);
}

void TestTileViewerLink::remoteCloseAndCursorRefusedByDefault()
{
    viewer->loadImage(fixture(QStringLiteral("three.ome.tif")), -1);
    // The cursor position and a spy on aboutToQuit record the state before the requests.
    const QPoint cursor = QCursor::pos();
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    // With the settings cleared in init, both requests are refused: the application does not quit,
    // the cursor does not move and the window stays visible.
    runPeer(startServer(), {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("send"),
                            QStringLiteral("CLOSE_WALL"), QStringLiteral("send"), QStringLiteral("CURSOR_POSITION"),
                            QStringLiteral("point"), QStringLiteral("10,10"), QStringLiteral("idle"),
                            QStringLiteral("300")});
    QCOMPARE(quitting.count(), 0);
    QCOMPARE(QCursor::pos(), cursor);
    QVERIFY(viewer->isVisible());
}

void TestTileViewerLink::windowClosesWithClientConnected()
{
    ScriptPeer peer;
    // The client idles 3 s, so it is still connected when the window is destroyed.
    peer.start(startServer(), {QStringLiteral("wait"), QStringLiteral("IMAGE_INFO_TEXT"), QStringLiteral("idle"),
                               QStringLiteral("3000")});
    QTRY_VERIFY_WITH_TIMEOUT(viewer->link()->server().isConnected(), 20000);
    // Destroying the window closes the link from the server side. The client sees this as the
    // event line that sets closedByServer.
    viewer.reset();
    QVERIFY(peer.finish());
    QVERIFY(peer.closedByServer);
}

QUILLARY_APP_TEST_MAIN(TestTileViewerLink)
#include "tst_tileviewer_link.moc"
