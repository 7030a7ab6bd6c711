// Opening an image from the image-database server in the viewer window: the
// server browser dialog on a local test server, with "Auto load", downloads
// the image and its gobjects into the download folder, and the window shows
// both.
#include "apptestsupport.h"
#include "libsrc/orvanik/orvaniktesting.h"
#include "dconfig.h"
#include "gview.h"
#include "ovserversettings.h"
#include "ovwebaccessdialog.h"
#include "serversession.h"
#include "tileviewer.h"
#include "viewerserverbrowser.h"
#include "treeitem.h"
#include "treemodel.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Plays the user of the next browser dialog: browses the server and, once its
// page is shown, follows the link to an image; "Auto load" does the rest. A
// page that did not load, or holds no such link, closes the dialog, failing
// the test, however long the engine took to say so.
class BrowserUser : public QObject {
public:
    explicit BrowserUser(const QUrl &server)
        : m_server(server)
    {
        connect(&m_timer, &QTimer::timeout, this, &BrowserUser::lookForDialog);
        m_timer.start(20);
    }
    bool browsed = false;
    QString shot;

private:
    void lookForDialog()
    {
        auto *dialog = qobject_cast<OVWebAccessDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        m_timer.stop();
        dialog->findChild<QLineEdit *>(QStringLiteral("urlEdit"))->setText(m_server.toString());
        dialog->findChild<QLineEdit *>(QStringLiteral("userEdit"))->clear();
        dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->clear();
        connect(dialog->view()->page(), &QWebEnginePage::loadFinished, this, [this, dialog](bool ok) {
            if (browsed)
                return;
            if (!ok) {
                dialog->reject();
                return;
            }
            browsed = true;
            // Let the page's picture paint before the grab.
            QTimer::singleShot(300, this, [this, dialog] {
                shot = testsupport::outPath(QStringLiteral("browser-dialog.png"));
                dialog->grab().save(shot);
                dialog->view()->page()->runJavaScript(
                    QStringLiteral("var link = document.getElementById('cells'); if (link) link.click(); !!link"),
                    [dialog](const QVariant &clicked) {
                        if (!clicked.toBool())
                            dialog->reject();
                    });
            });
        });
        dialog->findChild<QPushButton *>(QStringLiteral("searchButton"))->click();
    }

    QUrl m_server;
    QTimer m_timer;
};

} // namespace

class TestTileViewerOrvanik : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { orvaniktesting::useTestSettings(); }
    void openFromTheServerShowsImageAndGobjects();
};

void TestTileViewerOrvanik::openFromTheServerShowsImageAndGobjects()
{
    orvaniktesting::Server server;
    const QString folder = orvaniktesting::freshFolder(QStringLiteral("downloads"));
    OVServerSettings::setAutoLoad(true);
    TileViewer viewer;
    viewer.resize(900, 640);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    viewer.settings()->setPath(QStringLiteral("DownloadPath"), folder);
    // The program's session answers the browser's questions; over the test's
    // plain HTTP the user lets the account go.
    ServerSession session;
    session.questions().plainHttp = [](const QStringList &) { return true; };
    viewer.setServerSession(&session);

    BrowserUser user(server.url());
    viewer.viewerActions()->setServerBrowser(viewerServerBrowser());
    viewer.viewerActions()->openOrvanik();
    QVERIFY(user.browsed);
    QVERIFY(!user.shot.isEmpty());

    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), (QStringList{"cells.png", "cells.png.gox"}));
    QCOMPARE(viewer.fileName(), folder + QStringLiteral("/cells.png"));
    QCOMPARE(viewer.imageManager().pyramid.width(), 6u);
    QCOMPARE(viewer.settings()->getPath(QStringLiteral("DownloadPath")), folder);
    const TreeModel *gobjects = viewer.graphicsLayer()->gobjectModel();
    QCOMPARE(gobjects->rowCount(), 1);
    const TreeItem *cells = gobjects->itemFromIndex(gobjects->index(0, 0));
    QCOMPARE(cells->gobject().name, QStringLiteral("cells"));
    QCOMPARE(cells->gobject().type(), QStringLiteral("rectangle"));

    QTest::qWait(50);
    QVERIFY(viewer.grab().save(testsupport::outPath(QStringLiteral("viewer-from-server.png"))));
}

int main(int argc, char *argv[])
{
    // The engine's sandbox cannot run as root, as the test machines do.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    testsupport::prepareAppTest();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestTileViewerOrvanik tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_tileviewer_orvanik.moc"
