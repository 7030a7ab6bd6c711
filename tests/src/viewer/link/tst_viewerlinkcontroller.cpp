// The link controller without a window: a real client on 127.0.0.1 sends
// files and open requests, a stand-in viewer records what it is asked to
// load. A received file never replaces or writes through what is in the
// download folder, never takes a hidden name, and is refused without a
// download folder; refusals name their real reason.
#include "apptestsupport.h"
#include "dconfig.h"
#include "notifywidget.h"
#include "viewerlinkcontroller.h"
#include "wvframe.h"
#include "wvimagemanager.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWidget>

#include <memory>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

// What the controller asks of the viewer, recorded.
class StandInViewer : public ViewerLinkHost {
public:
    WVImageManager &imageManager() override { return manager; }
    QString fileName() const override { return {}; }
    void loadImage(const QString &file, int) override { loads << file; }
    void changeZoom(int, bool, QPointF) override {}
    void refreshDisplay() override {}
    void onEnhancementChanged(int) override {}
    void onVisCenterChanged(QPointF) override {}
    QRectF visibleRect() const override { return {}; }
    QPoint displayToGlobal(QPointF) const override { return {}; }

    WVImageManager manager;
    QStringList loads;
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestViewerLinkController : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void receivedFiles_data();
    void receivedFiles();
    void noDownloadFolder_data();
    void noDownloadFolder();
    void homeIsNoDownloadFolder_data();
    void homeIsNoDownloadFolder();
    void settingsFoldersAreNoDownloadFolder_data();
    void settingsFoldersAreNoDownloadFolder();
    void storeFailureIsSaid_data();
    void storeFailureIsSaid();
    void openRefusalReasons_data();
    void openRefusalReasons();
    void longNameSaidByItsBeginning();

private:
    // Sends one message from a client connected to the controller's
    // server, and lets the controller handle it.
    void send(const QString &name, const QVariant &payload);

    std::unique_ptr<StandInViewer> viewer;
    // Parent of the notifications, so none outlives the test.
    std::unique_ptr<QWidget> window;
    std::unique_ptr<DConfig> settings;
    std::unique_ptr<ViewerLinkController> link;
    QString folder;
};

void TestViewerLinkController::init()
{
    folder = testsupport::outPath(QStringLiteral("downloads"));
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    viewer = std::make_unique<StandInViewer>();
    window = std::make_unique<QWidget>();
    // Never loaded: the store holds only what the test sets.
    settings = std::make_unique<DConfig>(QStringLiteral("Varnholt"), QStringLiteral("LinkControllerTest"),
                                         QStringLiteral("none.ini"));
    settings->setValue(QStringLiteral("DownloadPath"), folder);
    link = std::make_unique<ViewerLinkController>(*viewer, *settings, window.get());
    QVERIFY(link->server().listen(QHostAddress::LocalHost, 0));
}

void TestViewerLinkController::cleanup()
{
    link.reset();
    settings.reset();
    window.reset();
    viewer.reset();
}

void TestViewerLinkController::send(const QString &name, const QVariant &payload)
{
    QSignalSpy adopted(&link->server(), &WVServer::connected);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, link->server().tcpServer->serverPort());
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(adopted.wait(5000));
    QSignalSpy handled(&link->server(), &WVMessenger::message);
    client.write(WVFrame::encode(name, payload));
    QVERIFY(client.waitForBytesWritten(5000));
    QVERIFY(handled.wait(5000));
    client.disconnectFromHost();
    QTRY_VERIFY(!link->server().isConnected());
}

// What stands in the folder under the sent name is left as it was; the
// file lands under the next free name and is opened from there.
void TestViewerLinkController::receivedFiles_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("stored");
    QTest::newRow("free name") << "new.tif" << "" << "new.tif";
    QTest::newRow("existing file") << "precious.tif" << "file" << "precious-1.tif";
    QTest::newRow("named pipe") << "fifo.tif" << "pipe" << "fifo-1.tif";
    QTest::newRow("link to a file outside") << "linked.tif" << "link" << "linked-1.tif";
    QTest::newRow("dangling link") << "dangling.tif" << "dangling" << "dangling-1.tif";
    QTest::newRow("folder") << "sub.tif" << "folder" << "sub-1.tif";
    QTest::newRow("hidden name") << ".bashrc" << "" << "";
    QTest::newRow("hidden over an existing one") << ".profile" << "file" << "";
    QTest::newRow("hidden behind a blank") << " .bashrc" << "" << "";
    QTest::newRow("hidden behind a no-break space") << QStringLiteral("\u00a0.bash_aliases") << "" << "";
    QTest::newRow("hidden behind a zero-width space") << QStringLiteral("\u200b.profile") << "" << "";
    QTest::newRow("disguised by a right-to-left override") << QStringLiteral("\u202egpj.exe") << "" << "";
}

void TestViewerLinkController::receivedFiles()
{
    QFETCH(QString, sent);
    QFETCH(QString, existing);
    QFETCH(QString, stored);
    const QString there = folder + QLatin1Char('/') + sent;
    const QString outside = testsupport::outPath(QStringLiteral("outside.txt"));
    writeFile(outside, "outside");
    QFile::remove(testsupport::outPath(QStringLiteral("nowhere.txt")));
    if (existing == QLatin1String("file"))
        writeFile(there, "precious");
    else if (existing == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(there).constData(), 0600), 0);
    else if (existing == QLatin1String("link"))
        QVERIFY(QFile::link(outside, there));
    else if (existing == QLatin1String("dangling"))
        QVERIFY(QFile::link(testsupport::outPath(QStringLiteral("nowhere.txt")), there));
    else if (existing == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(there));
    const QFileInfo before(there);

    const QByteArray bytes("sent bytes\n");
    send(QStringLiteral("IMAGE_FILE"), WVFrame::packFile(sent, bytes));

    // Whatever stood there still does, untouched, and so does the outside.
    if (existing == QLatin1String("file"))
        QCOMPARE(readAll(there), QByteArray("precious"));
    const QFileInfo after(there);
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(after.isDir(), before.isDir());
    if (existing == QLatin1String("pipe")) {
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(there).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }
    QCOMPARE(readAll(outside), QByteArray("outside"));
    QVERIFY(!QFileInfo::exists(testsupport::outPath(QStringLiteral("nowhere.txt"))));

    if (stored.isEmpty()) {
        QVERIFY(viewer->loads.isEmpty());
        const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(names, existing.isEmpty() ? QStringList() : QStringList{sent});
        return;
    }
    const QString path = folder + QLatin1Char('/') + stored;
    QCOMPARE(viewer->loads, QStringList{path});
    QCOMPARE(readAll(path), bytes);
    // No temporary file is left behind.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
             existing.isEmpty() ? 1 : 2);
}

// Without a download folder of its own the link stores nothing: not in the
// working folder, not at the root.
void TestViewerLinkController::noDownloadFolder_data()
{
    QTest::addColumn<QVariant>("downloadPath");
    QTest::newRow("not set") << QVariant();
    QTest::newRow("empty") << QVariant(QString());
    QTest::newRow("blank") << QVariant(QStringLiteral("  "));
}

void TestViewerLinkController::noDownloadFolder()
{
    QFETCH(QVariant, downloadPath);
    settings = std::make_unique<DConfig>(QStringLiteral("Varnholt"), QStringLiteral("LinkControllerTest"),
                                         QStringLiteral("none.ini"));
    if (downloadPath.isValid())
        settings->setValue(QStringLiteral("DownloadPath"), downloadPath);
    link = std::make_unique<ViewerLinkController>(*viewer, *settings, window.get());
    QVERIFY(link->server().listen(QHostAddress::LocalHost, 0));
    QCOMPARE(link->downloadFolder(), QString());
    const QString working = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused: no download folder is set")));
    send(QStringLiteral("IMAGE_FILE"), WVFrame::packFile(QStringLiteral("stray.tif"), "bytes"));
    QVERIFY(QDir::setCurrent(working));
    QVERIFY(viewer->loads.isEmpty());
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/stray.tif")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/stray.tif")));
    // Nor is the working folder one the client may open files from.
    writeFile(folder + QStringLiteral("/here.tif"), "x");
    QCOMPARE(link->remoteOpenRefusal(folder + QStringLiteral("/here.tif")),
             QStringLiteral("not in a folder allowed for the link client"));
}

void TestViewerLinkController::homeIsNoDownloadFolder_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("home") << false;
    QTest::newRow("a link to home") << true;
}

// Home holds every program's settings: as for the downloads, neither home
// nor a link to it is a download folder, so the client can neither write
// there nor open what lies there.
void TestViewerLinkController::homeIsNoDownloadFolder()
{
    QFETCH(bool, throughLink);
    const QString home = testsupport::outPath(QStringLiteral("home"));
    QDir(home).removeRecursively();
    QVERIFY(QDir().mkpath(home));
    writeFile(home + QStringLiteral("/cells.tif"), "x");
    const QByteArray realHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home));
    const auto restore = qScopeGuard([&] { qputenv("HOME", realHome); });
    const QString homeLink = folder + QStringLiteral("/home-link");
    if (throughLink)
        QVERIFY(QFile::link(home, homeLink));
    const QString configured = throughLink ? homeLink : home;
    settings->setValue(QStringLiteral("DownloadPath"), configured);
    QCOMPARE(link->downloadFolder(), QString());

    const QString reason = QStringLiteral("the home folder %1 itself is not a download folder").arg(configured);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(reason)));
    send(QStringLiteral("IMAGE_FILE"), WVFrame::packFile(QStringLiteral("sent.tif"), "bytes"));
    QVERIFY(viewer->loads.isEmpty());
    QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"cells.tif"});
    QString said;
    for (const DNotificationWidget *shown : window->findChildren<DNotificationWidget *>())
        said += shown->text();
    QVERIFY2(said.contains(QStringLiteral("The file sent.tif from the link client is not stored: ") + reason),
             qPrintable(said));
    QCOMPARE(link->remoteOpenRefusal(home + QStringLiteral("/cells.tif")),
             QStringLiteral("not in a folder allowed for the link client"));
}

void TestViewerLinkController::settingsFoldersAreNoDownloadFolder_data()
{
    // Paths under a home of the test's own ("~"), outside it ("out"); a
    // link named "link ->" is made to where it points.
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("linkTo");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    const QString settings = QStringLiteral("programs keep their settings or keys in %1, so it is not a download folder");
    QTest::newRow("~/.ssh") << "~/.ssh" << "" << "authorized_keys" << settings;
    QTest::newRow("~/.config/autostart") << "~/.config/autostart" << "" << "start.desktop" << settings;
    QTest::newRow("inside a hidden folder") << "~/.local/share/applications" << "" << "tool.desktop" << settings;
    QTest::newRow("a link to ~/.ssh") << "out/keys" << "~/.ssh" << "authorized_keys"
                                      << settings + QStringLiteral(" (it leads to ~/.ssh)");
    QTest::newRow("~/.ssh as a link elsewhere") << "~/.ssh" << "out/elsewhere" << "authorized_keys" << settings;
    QTest::newRow("the settings folder, moved") << "~/settings/autostart" << "" << "start.desktop" << settings;
    QTest::newRow("a link to /etc") << "out/etc" << "/etc" << "quillary-test.conf"
                                    << QStringLiteral("the system folder %1 is not a download folder (it leads to /etc)");
    QTest::newRow("a folder of images") << "~/images" << "" << "cells.tif" << "";
}

// Not home only: no folder where a dropped file is read as a program's
// setting, key or program to start (a key that lets someone in, a program
// started at login), nor any folder a link leads there from, takes what the
// link client sends; the reason names the folder and where it leads.
void TestViewerLinkController::settingsFoldersAreNoDownloadFolder()
{
    QFETCH(QString, configured);
    QFETCH(QString, linkTo);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    const QString home = testsupport::freshFolder(QStringLiteral("home"));
    const QString out = testsupport::freshFolder(QStringLiteral("outside"));
    const auto place = [&](const QString &path) {
        return path.startsWith(QLatin1Char('~'))       ? home + path.mid(1)
            : path.startsWith(QLatin1String("out/")) ? out + path.mid(3)
                                                     : path;
    };
    configured = place(configured);
    linkTo = place(linkTo);
    const QByteArray realHome = qgetenv("HOME");
    const QByteArray realConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home));
    // Where this user keeps the desktop's settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/settings")));
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", realHome);
        if (realConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", realConfig);
    });
    if (linkTo.isEmpty()) {
        QVERIFY(QDir().mkpath(configured));
    } else {
        QVERIFY(QDir().mkpath(linkTo));
        QVERIFY(QDir().mkpath(QFileInfo(configured).path()));
        QVERIFY(QFile::link(linkTo, configured));
    }
    const QString target = linkTo.isEmpty() ? configured : linkTo;
    const QStringList before = QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    settings->setValue(QStringLiteral("DownloadPath"), configured);
    reason = reason.replace(QLatin1String("leads to ~"), QLatin1String("leads to ") + home).arg(configured);
    if (!reason.isEmpty()) {
        // Refused before anything is sent (the system's folders included).
        QCOMPARE(link->downloadFolder(), QString());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(reason)));
    }
    send(QStringLiteral("IMAGE_FILE"), WVFrame::packFile(name, "ssh-ed25519 AAAA intruder"));
    if (reason.isEmpty()) {
        QCOMPARE(viewer->loads, QStringList{configured + QLatin1Char('/') + name});
        return;
    }
    QVERIFY(viewer->loads.isEmpty());
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    QString said;
    for (const DNotificationWidget *shown : window->findChildren<DNotificationWidget *>())
        said += shown->text();
    QVERIFY2(said.contains(QStringLiteral("The file %1 from the link client is not stored: ").arg(name) + reason),
             qPrintable(said));
}

void TestViewerLinkController::storeFailureIsSaid_data()
{
    QTest::addColumn<bool>("fullDisk");
    QTest::newRow("the folder is gone") << false;
    QTest::newRow("the disk fills up") << true;
}

// A received file the download folder cannot take (the folder is gone, the
// disk fills up): the window says why, not only that it cannot load the
// file, and nothing of it is left.
void TestViewerLinkController::storeFailureIsSaid()
{
    QFETCH(bool, fullDisk);
    QString target = folder + QStringLiteral("/gone");
    // A folder that is gone is refused by the download folder rule.
    QString reason = QStringLiteral("the download folder %1 is not a folder").arg(target);
    QString said = QStringLiteral("The file sent.tif from the link client is not stored: ");
    std::unique_ptr<testsupport::SmallDisk> disk;
    if (fullDisk) {
        disk = std::make_unique<testsupport::SmallDisk>(folder + QStringLiteral("/small"));
        QVERIFY2(disk->mounted, qPrintable(disk->error));
        // A download folder only its user may write.
        QCOMPARE(::chmod(QFile::encodeName(disk->path).constData(), 0755), 0);
        QVERIFY(disk->leaveRoom(8192));
        target = disk->path;
        reason = QStringLiteral("No space left on device");
        said = QStringLiteral("The file sent.tif from the link client was not stored: ");
    } else {
        QDir(target).removeRecursively();
    }
    settings->setValue(QStringLiteral("DownloadPath"), target);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(reason)));
    send(QStringLiteral("IMAGE_FILE"), WVFrame::packFile(QStringLiteral("sent.tif"), QByteArray(40000, 'b')));
    QVERIFY(viewer->loads.isEmpty());
    QString shownText;
    for (const DNotificationWidget *shown : window->findChildren<DNotificationWidget *>())
        shownText += shown->text();
    QVERIFY2(shownText.contains(said + reason), qPrintable(shownText));
    if (fullDisk)
        QCOMPARE(testsupport::folderEntries(target), QStringList{"filler"});
}

// The reason given (and logged) for a refused open request is the real one.
void TestViewerLinkController::openRefusalReasons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("device") << "/dev/zero" << "it is a device, not a regular file";
    QTest::newRow("pipe in the download folder") << "fifo" << "it is a named pipe, not a regular file";
    QTest::newRow("folder") << "sub" << "it is a folder, not a regular file";
    QTest::newRow("missing") << "missing.tif" << "no such file";
    QTest::newRow("relative") << "relative.tif" << "not an absolute path";
    QTest::newRow("allowed") << "image.tif" << "";
}

void TestViewerLinkController::openRefusalReasons()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("/fifo")).constData(), 0600), 0);
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    writeFile(folder + QStringLiteral("/image.tif"), "x");
    const QString path = name.startsWith(QLatin1Char('/')) || name == QLatin1String("relative.tif")
                             ? name
                             : folder + QLatin1Char('/') + name;
    QCOMPARE(link->remoteOpenRefusal(path), reason);
    if (reason.isEmpty())
        return;
    // The same reason in the log when the client asks.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("refused: ") + QRegularExpression::escape(reason) + '$'));
    send(QStringLiteral("LOCAL_FILE_NAME"), path);
    QVERIFY(viewer->loads.isEmpty());
}

// A name of a million characters from the client: the popup shows its
// beginning and length, and is laid out in a moment.
void TestViewerLinkController::longNameSaidByItsBeginning()
{
    const QString name = QStringLiteral("/") + QString(1000000, QLatin1Char('a')) + QStringLiteral(".tif");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused: ")));
    send(QStringLiteral("LOCAL_FILE_NAME"), name);
    QVERIFY(viewer->loads.isEmpty());
    QString said;
    for (DNotificationWidget *shown : window->findChildren<DNotificationWidget *>()) {
        said += shown->text();
        if (shown->text().contains(QLatin1String(" characters)")))
            QVERIFY(shown->grab().save(testsupport::outPath(QStringLiteral("link-long-name-popup.png"))));
    }
    QVERIFY2(said.contains(name.left(100) + QStringLiteral("… (%1 characters)").arg(QLocale().toString(name.size()))),
             qPrintable(said.left(400)));
    QVERIFY(said.size() < 1000);
}

QUILLARY_APP_TEST_MAIN(TestViewerLinkController)
#include "tst_viewerlinkcontroller.moc"
