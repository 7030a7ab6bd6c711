// The viewer's "vistrel://" links against a local image-database server: the
// image and its gobjects land in the download folder and show; the account
// of the program's server session goes only to its server, asked about once
// over plain HTTP; a stalled download ends with its Cancel; refusals, limits
// and a missing download folder are said in the window, and nothing ever
// lands in the working folder.
#include "apptestsupport.h"
#include "libsrc/orvanik/orvaniktesting.h"
#include "dconfig.h"
#include "gview.h"
#include "notifywidget.h"
#include "operationprogress.h"
#include "serversession.h"
#include "tileviewer.h"
#include "treeitem.h"
#include "treemodel.h"

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>
#include <QTimer>

namespace {

int notificationCount(TileViewer &viewer)
{
    return static_cast<int>(viewer.findChildren<DNotificationWidget *>().size());
}

QString lastNotification(TileViewer &viewer)
{
    const auto shown = viewer.findChildren<DNotificationWidget *>();
    return shown.isEmpty() ? QString() : shown.last()->text();
}

using orvaniktesting::filesIn;

// A home folder of the test's own for as long as it lives, with the user's
// folders named nowhere: the download folder is "Downloads" in it.
struct OwnHome {
    explicit OwnHome(const QString &path)
        : path(path), m_home(qgetenv("HOME")), m_config(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("HOME", QFile::encodeName(path));
        qunsetenv("XDG_CONFIG_HOME");
    }
    ~OwnHome()
    {
        qputenv("HOME", m_home);
        if (!m_config.isNull())
            qputenv("XDG_CONFIG_HOME", m_config);
    }
    const QString path;
    const QString downloads = path + QStringLiteral("/Downloads");

private:
    const QByteArray m_home;
    const QByteArray m_config;
};

// Answers the next folder chooser with the folder typed in (Enter alone when
// empty), after noting where it opened and what it asked.
void answerNextFolderChooser(const QString &typed, QString *openedAt, QString *caption, const QString &shot = {})
{
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto *box = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        *openedAt = box->directory().absolutePath();
        *caption = box->windowTitle();
        if (!shot.isEmpty()) {
            QTest::qWait(300); // its folder listed
            box->grab().save(testsupport::outPath(shot));
        }
        auto *edit = box->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        edit->setText(typed);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    timer->start(20);
}

} // namespace

class TestVistrelDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_server = std::make_unique<orvaniktesting::Server>(); }
    void cleanupTestCase() { m_server.reset(); }
    void init();
    void cleanup() { viewer.reset(); }
    void linksDownloadFirst();
    void refusalsAreSaid_data();
    void refusalsAreSaid();
    void theSessionsAccountAndTheStops();
    void withoutADownloadFolder();
    void folderQuestionOpensAtDownloads();
    void configuredFolderIsNeverHome();

private:
    QString link(const QString &path, const QString &account = {}) const
    {
        return QStringLiteral("vistrel://open?") + account + QStringLiteral("url=")
            + QString::fromLatin1(QUrl::toPercentEncoding(m_server->url(path).toString()));
    }
    QString freshDownloads(const QString &name)
    {
        const QString folder = orvaniktesting::freshFolder(name);
        viewer->settings()->setPath(QStringLiteral("DownloadPath"), folder);
        return folder;
    }

    std::unique_ptr<orvaniktesting::Server> m_server;
    std::unique_ptr<TileViewer> viewer;
    std::unique_ptr<ServerSession> session;
};

void TestVistrelDownload::init()
{
    QFile::remove(QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"),
                            QStringLiteral("Vistrel4VX"))
                      .fileName());
    viewer = std::make_unique<TileViewer>();
    viewer->resize(900, 700);
    session = std::make_unique<ServerSession>();
    viewer->setServerSession(session.get());
}

void TestVistrelDownload::linksDownloadFirst()
{
    const QString folder = freshDownloads(QStringLiteral("downloads"));
    viewer->showImage(link(QStringLiteral("/ds/images/1")));
    QCOMPARE(viewer->fileName(), folder + QStringLiteral("/cells.png"));
    QCOMPARE(viewer->imageManager().pyramid.width(), 6u);
    QVERIFY(!viewer->progress()->isRunning());
    // The gobjects saved beside the image are shown with it.
    QVERIFY(QFile::exists(folder + QStringLiteral("/cells.png.gox")));
    const TreeModel *gobjects = viewer->graphicsLayer()->gobjectModel();
    QCOMPARE(gobjects->rowCount(), 1);
    const TreeItem *cells = gobjects->itemFromIndex(gobjects->index(0, 0));
    QCOMPARE(cells->gobject().name, QStringLiteral("cells"));
    QCOMPARE(cells->gobject().type(), QStringLiteral("rectangle"));

    // Broken gobjects beside an image: the image opens, the window says why
    // no gobjects show.
    const int before = notificationCount(*viewer);
    viewer->loadImage(link(QStringLiteral("/ds/images/3")), -1);
    QCOMPARE(viewer->fileName(), folder + QStringLiteral("/cells-1.png"));
    QCOMPARE(gobjects->rowCount(), 0);
    QCOMPARE(notificationCount(*viewer), before + 1);
    QVERIFY2(lastNotification(*viewer).contains(QLatin1String("cells-1.png.gox")), qPrintable(lastNotification(*viewer)));
}

void TestVistrelDownload::refusalsAreSaid_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("opens");
    QTest::newRow("no such record") << "/ds/images/404" << "answered 404 (Not Found)" << false;
    QTest::newRow("no image record") << "/no-config.xml" << "no image record at" << false;
    QTest::newRow("image missing") << "/ds/images/9" << "/files/missing.png" << false;
    QTest::newRow("redirect to another host") << "/ds/images/redirected-away" << "elsewhere" << false;
    QTest::newRow("connection lost mid-body") << "/ds/images/cut-close" << "was lost after" << false;
    QTest::newRow("gobjects missing") << "/ds/images/named-plain" << "annotations of" << true;
}
// What the server refused is said in the window; a missing annotation
// document leaves the image open and says so.
void TestVistrelDownload::refusalsAreSaid()
{
    QFETCH(QString, record);
    QFETCH(QString, said);
    QFETCH(bool, opens);
    const QString folder = freshDownloads(QStringLiteral("refused"));
    viewer->show();
    viewer->loadImage(link(record), -1);
    QCOMPARE(notificationCount(*viewer), 1);
    QVERIFY2(lastNotification(*viewer).contains(said), qPrintable(lastNotification(*viewer)));
    QCOMPARE(viewer->fileName().isEmpty(), !opens);
    QCOMPARE(filesIn(folder).size(), opens ? 1 : 0);
    if (QTest::currentDataTag() == QLatin1String("no such record"))
        QVERIFY(viewer->grab().save(testsupport::outPath(QStringLiteral("link-refused.png"))));
    if (QTest::currentDataTag() == QLatin1String("connection lost mid-body"))
        QVERIFY(viewer->grab().save(testsupport::outPath(QStringLiteral("link-cut-off.png"))));
}

// A link to the server of the session downloads with its account (the
// session asks once, the connection being plain); a stalled download ends
// with the Cancel beside its progress; one past the size limit is stopped,
// said why, and leaves nothing.
void TestVistrelDownload::theSessionsAccountAndTheStops()
{
    const QString folder = freshDownloads(QStringLiteral("account-downloads"));
    session->setAccount({m_server->url(), QStringLiteral("alice"), QStringLiteral("secret")});
    const QString eve = QStringLiteral("user=eve&pass=x&");
    viewer->show();
    QString asked;
    testsupport::answerNextMessageBox(QStringLiteral("&Yes"), &asked);
    viewer->loadImage(link(QStringLiteral("/ds/images/private"), eve), -1);
    QCOMPARE(viewer->fileName(), folder + QStringLiteral("/cells.png"));
    QVERIFY2(asked.contains(QStringLiteral("not encrypted")), qPrintable(asked));

    // Cancelled once the server has sent what it sends and holds the rest:
    // a download stalled, whatever the time that took.
    bool cancelled = false;
    m_server->onNextHold(viewer.get(), [&] {
        QPushButton *cancel = nullptr;
        for (QPushButton *b : viewer->findChildren<QPushButton *>())
            if (b->text() == QLatin1String("Cancel download") && b->isVisible())
                cancel = b;
        QVERIFY(cancel);
        QVERIFY(viewer->grab().save(testsupport::outPath(QStringLiteral("link-download-cancel.png"))));
        cancel->click();
        cancelled = true;
    });
    const int before = notificationCount(*viewer);
    viewer->loadImage(link(QStringLiteral("/ds/images/stream-stall65536"), eve), -1);
    QVERIFY(cancelled);
    QCOMPARE(viewer->fileName(), folder + QStringLiteral("/cells.png"));
    // A cancel is the user's own doing: nothing to report. The stall ended
    // by the inactivity limit would have been reported.
    QCOMPARE(notificationCount(*viewer), before);

    // Asked once a run: the answer stands for the next downloads.
    session->setLimits(1024 * 1024, 60000);
    viewer->loadImage(link(QStringLiteral("/ds/images/stream-endless"), eve), -1);
    QCOMPARE(notificationCount(*viewer), before + 1);
    QVERIFY2(lastNotification(*viewer).contains(QLatin1String("larger than the limit of 1 MiB")),
             qPrintable(lastNotification(*viewer)));
    QCOMPARE(filesIn(folder), (QStringList{"cells.png", "cells.png.gox"}));
}

// With "DownloadPath" unset the viewer never writes into the working folder:
// the session asks for a folder, which becomes "DownloadPath"; a record's
// hidden name lands unhidden. When no folder is chosen, nothing is written
// and the window says why.
void TestVistrelDownload::withoutADownloadFolder()
{
    const QString work = orvaniktesting::freshFolder(QStringLiteral("working"));
    const QString chosen = orvaniktesting::freshFolder(QStringLiteral("chosen"));
    const QString before = QDir::currentPath();
    QDir::setCurrent(work);
    QString answer;
    QStringList asked;
    session->questions().downloadFolder = [&](const QString &reason) { return asked << reason, answer; };
    viewer->show();

    viewer->loadImage(link(QStringLiteral("/ds/images/named-hidden")), -1);
    QVERIFY(viewer->fileName().isEmpty());
    QVERIFY2(lastNotification(*viewer).contains(QLatin1String("No download folder is set.")),
             qPrintable(lastNotification(*viewer)));
    QVERIFY(viewer->grab().save(testsupport::outPath(QStringLiteral("link-no-folder.png"))));

    answer = chosen;
    viewer->loadImage(link(QStringLiteral("/ds/images/named-hidden")), -1);
    QDir::setCurrent(before);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(viewer->fileName(), chosen + QStringLiteral("/bash_aliases"));
    QCOMPARE(viewer->settings()->value(QStringLiteral("DownloadPath")).toString(), chosen);
    QCOMPARE(filesIn(work), QStringList());
    QCOMPARE(filesIn(chosen), (QStringList{"bash_aliases", "bash_aliases.gox"}));
}

// The session's own folder question, as the user meets it: "DownloadPath"
// is the home folder itself (kept from before), which no download takes;
// the question opens at the user's download folder, made as it is missing,
// so Enter stores there, never in home, and keeps that folder. A name
// hidden behind a blank lands unhidden.
void TestVistrelDownload::folderQuestionOpensAtDownloads()
{
    const OwnHome home(orvaniktesting::freshFolder(QStringLiteral("home")));
    viewer->settings()->setPath(QStringLiteral("DownloadPath"), home.path);
    viewer->show();
    QString openedAt;
    QString caption;
    answerNextFolderChooser({}, &openedAt, &caption, QStringLiteral("download-folder-question.png"));
    viewer->loadImage(link(QStringLiteral("/ds/images/named-blank-dot")), -1);
    QCOMPARE(openedAt, home.downloads);
    QVERIFY2(caption.contains(QStringLiteral("the home folder %1 itself is not a download folder").arg(home.path)),
             qPrintable(caption));
    QCOMPARE(viewer->fileName(), home.downloads + QStringLiteral("/bashrc"));
    QCOMPARE(viewer->settings()->value(QStringLiteral("DownloadPath")).toString(), home.downloads);
    QCOMPARE(filesIn(home.downloads), (QStringList{"bashrc", "bashrc.gox"}));
    QCOMPARE(filesIn(home.path), QStringList());
}

// "Configure download path..." with none set opens at the user's download
// folder, not at the working folder; the home folder itself is refused with
// its reason and not kept; a folder of its own is.
void TestVistrelDownload::configuredFolderIsNeverHome()
{
    const OwnHome home(orvaniktesting::freshFolder(QStringLiteral("home")));
    const QString images = home.path + QStringLiteral("/images");
    QVERIFY(QDir().mkpath(images));
    const QString before = QDir::currentPath();
    QDir::setCurrent(home.path);
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
    viewer->show();
    QAction *configure = nullptr;
    for (QAction *action : viewer->findChildren<QAction *>())
        if (action->text() == QLatin1String("&Configure download path..."))
            configure = action;
    QVERIFY(configure);

    QString openedAt;
    QString caption;
    answerNextFolderChooser(home.path, &openedAt, &caption);
    configure->trigger();
    QCOMPARE(openedAt, home.downloads);
    QVERIFY(!viewer->settings()->value(QStringLiteral("DownloadPath")).isValid());
    QVERIFY2(lastNotification(*viewer).contains(QStringLiteral("The home folder %1 itself is not a download folder.")
                                                    .arg(home.path)),
             qPrintable(lastNotification(*viewer)));

    answerNextFolderChooser(images, &openedAt, &caption);
    configure->trigger();
    QCOMPARE(openedAt, home.downloads);
    QCOMPARE(viewer->settings()->value(QStringLiteral("DownloadPath")).toString(), images);
}

QTEST_MAIN(TestVistrelDownload)
#include "tst_vistreldownload.moc"
