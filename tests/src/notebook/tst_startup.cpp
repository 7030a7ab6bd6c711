/*
 * Tests the notebook's start-up path: the window geometry read from the user settings and fitted
 * to the available screens, the last template's path, how the command line becomes a startup
 * request, what a MainWindow does with that request, the fallback to the bundled template, the
 * import of server settings, and the listing of the bundled template headers. init clears the user
 * settings before every test, so each test sees defaults except for the values it writes with
 * setUserValue. Each data-driven slot is paired with a _data slot whose columns it fetches by
 * name.
 */
#include "dconfig.h"
#include "mainwindow.h"
#include "startup.h"
#include "templateheader.h"

#include "memorycredentialstore.h"
#include "notebooktestsupport.h"

#include <QPushButton>
#include <QStatusBar>

#include <limits>

#include <sys/stat.h>

using namespace testsupport;

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void geometry_data();
    void geometry();
    void lastTemplate();
    void lastArgumentOnly_data();
    void lastArgumentOnly();
    void sidecarArgumentSelectsItsImage();
    void unreadableLastTemplateFallsBackToTheBundledOne_data();
    void unreadableLastTemplateFallsBackToTheBundledOne();
    void importArgumentWritesUserSettingsOnly();
    void bundledTemplatesAreListed();
};

void TestStartup::init()
{
    // Without this, a value such as Configs/Last Config File written by one test would carry into
    // the next one.
    clearUserSettings();
}

void TestStartup::geometry_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QRect>("expected");
    // The first start: most of the 1280 x 1024 screen, centred.
    QTest::newRow("nothing stored: most of the screen") << QVariantMap() << QRect(95, 76, 1088, 870);
    QTest::newRow("stored") << QVariantMap{{"MainWindow/x", 10}, {"MainWindow/y", 20}, {"MainWindow/w", 800},
                                           {"MainWindow/h", 600}}
                            << QRect(10, 20, 800, 600);
    // Both strings read as 0, while y and h are missing and keep the first-start values 76 and
    // 870.
    QTest::newRow("not a number gives 0") << QVariantMap{{"MainWindow/x", "left"}, {"MainWindow/w", "wide"}}
                                          << QRect(0, 76, 0, 870);
    // A screen that is gone: the window comes back onto the available area.
    QTest::newRow("off every screen") << QVariantMap{{"MainWindow/x", 3000}, {"MainWindow/y", 200}}
                                      << QRect(192, 154, 1088, 870);
    // Any number may stand in the file: the window is never larger than the
    // screens, and nothing overflows on the way.
    const int most = std::numeric_limits<int>::max();
    const int least = std::numeric_limits<int>::min();
    // The size is cut to the screen's 1280 x 1024, while the first-start position 95, 76 is kept.
    QTest::newRow("huge size") << QVariantMap{{"MainWindow/w", most}, {"MainWindow/h", most}}
                               << QRect(95, 76, 1280, 1024);
    // With both the position and the size at the extremes, the result is the whole screen at 0, 0.
    QTest::newRow("huge size far off") << QVariantMap{{"MainWindow/x", most}, {"MainWindow/y", least},
                                                      {"MainWindow/w", most}, {"MainWindow/h", most}}
                                       << QRect(0, 0, 1280, 1024);
    // The lowest x goes to the left edge, 0, and the highest y goes to the bottom edge, 154.
    QTest::newRow("far off") << QVariantMap{{"MainWindow/x", least}, {"MainWindow/y", most}}
                             << QRect(0, 154, 1088, 870);
    // Negative sizes, including the lowest int, become 0 by 0.
    QTest::newRow("negative size") << QVariantMap{{"MainWindow/w", least}, {"MainWindow/h", -5}}
                                   << QRect(95, 76, 0, 0);
    // A window only partly off the screen is kept exactly as it was stored.
    QTest::newRow("partly off, still reachable") << QVariantMap{{"MainWindow/x", -300}, {"MainWindow/y", 900}}
                                                 << QRect(-300, 900, 1088, 870);
}

void TestStartup::geometry()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QRect, expected);
    // Only the row's own keys are written, so any key it does not list falls back to its default.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        setUserValue(it.key(), it.value());
    // This guards the expected rects, which only hold when the default area is the test screen.
    QCOMPARE(defaultAvailableArea(), testScreen());
    const StartupGeometry g = readStartupGeometry(defaultAvailableArea(), availableScreenAreas());
    QCOMPARE(QRect(g.pos, g.size), expected);
}

void TestStartup::lastTemplate()
{
    // With nothing stored, the path is the bundled morvex.cix in the cix folder beside the
    // executable; once Configs/Last Config File is set, that stored path is returned.
    QCOMPARE(lastTemplatePath(), QCoreApplication::applicationDirPath() + QStringLiteral("/cix/morvex.cix"));
    setUserValue(QStringLiteral("Configs/Last Config File"), QStringLiteral("/data/histology.cix"));
    QCOMPARE(lastTemplatePath(), QStringLiteral("/data/histology.cix"));
}

void TestStartup::lastArgumentOnly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    // The kinds are kept as ints because the QFETCH column is declared as int.
    const int open = StartupRequest::OpenImage;
    const int import = StartupRequest::ImportServerSettings;
    const int none = StartupRequest::None;
    // Element 0 is the program name. Only the last argument decides the request: a folder or a
    // plain image gives None; a name ending in .qix, in any case, gives OpenImage with that suffix
    // removed; a .OrvanikConfig file gives ImportServerSettings with its path unchanged.
    QTest::newRow("no argument") << QStringList{"quillary"} << none << "";
    QTest::newRow("a folder") << QStringList{"quillary", "/data/samples"} << none << "";
    QTest::newRow("an image") << QStringList{"quillary", "/data/cell12.tif"} << none << "";
    QTest::newRow("sidecar") << QStringList{"quillary", "/data/cell12.tif.qix"} << open << "/data/cell12.tif";
    QTest::newRow("suffix in capitals") << QStringList{"quillary", "/d/CELL12.TIF.QIX"} << open << "/d/CELL12.TIF";
    QTest::newRow("dots in the name") << QStringList{"quillary", "/d/a.b.tif.qix"} << open << "/d/a.b.tif";
    // A name with no folder is given a "./" prefix.
    QTest::newRow("no folder") << QStringList{"quillary", "cell.tif.qix"} << open << "./cell.tif";
    QTest::newRow("non-ASCII name") << QStringList{"quillary", "/d/Zellkern-ø-µ.tif.qix"} << open
                                    << "/d/Zellkern-ø-µ.tif";
    // The last argument, x.txt, decides the request, so the earlier sidecar is ignored.
    QTest::newRow("sidecar then another") << QStringList{"quillary", "/d/a.tif.qix", "x.txt"} << none << "";
    QTest::newRow("another then sidecar") << QStringList{"quillary", "x.txt", "/d/b.tif.qix"} << open << "/d/b.tif";
    QTest::newRow("server settings") << QStringList{"quillary", "/d/site.OrvanikConfig"} << import
                                     << "/d/site.OrvanikConfig";
}

void TestStartup::lastArgumentOnly()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, kind);
    QFETCH(QString, path);
    const StartupRequest request = startupRequest(arguments);
    QCOMPARE(int(request.kind), kind);
    QCOMPARE(request.path, path);
}

void TestStartup::sidecarArgumentSelectsItsImage()
{
    // The µ in the folder name checks that non-ASCII paths survive the whole way.
    const QString folder = outPath(QStringLiteral("bilder-µ"));
    QUILLARY_REQUIRE_TOOL(makeImageFolder(folder, {QStringLiteral("a.tif"), QStringLiteral("b.tif")}));
    MainWindow window;
    window.show();
    // After the request, the file tree's root is the sidecar's folder, and b.tif is both the
    // current file and the only one selected.
    actOnStartupRequest(window, startupRequest({QStringLiteral("quillary"), folder + QStringLiteral("/b.tif.qix")}));
    const auto *tree = window.findChild<QTreeView *>();
    QCOMPARE(static_cast<QFileSystemModel *>(tree->model())->filePath(tree->rootIndex()), folder);
    QCOMPARE(window.currentFile(), folder + QStringLiteral("/b.tif"));
    QCOMPARE(window.selectedFiles(), QStringList{folder + QStringLiteral("/b.tif")});

    // An image that does not exist: its folder is shown, nothing is current.
    MainWindow other;
    // When the sidecar's image does not exist, the window ends up with no current file.
    actOnStartupRequest(other, startupRequest({QStringLiteral("quillary"), folder + QStringLiteral("/gone.tif.qix")}));
    QCOMPARE(other.currentFile(), QString());

    // A bare name is the current folder's (the folder chosen last); the
    // process's own folder stays where it was.
    const QString processFolder = QDir::currentPath();
    // A bare sidecar name is resolved against this stored folder; the later check shows that
    // QDir::currentPath is left unchanged.
    setUserValue(QStringLiteral("Configs/Last Current Working Directory"), folder);
    MainWindow third;
    actOnStartupRequest(third, startupRequest({QStringLiteral("quillary"), QStringLiteral("a.tif.qix")}));
    QCOMPARE(third.currentFile(), folder + QStringLiteral("/a.tif"));
    QCOMPARE(QDir::currentPath(), processFolder);
}

void TestStartup::unreadableLastTemplateFallsBackToTheBundledOne_data()
{
    QTest::addColumn<QString>("kind");
    // The four kinds are /dev/zero, a FIFO made with mkfifo, a directory named like a template,
    // and a path that does not exist.
    QTest::newRow("a device") << "device";
    QTest::newRow("a named pipe") << "pipe";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("gone") << "gone";
}

// As the entry point starts: the last template, then the command line's
// sidecar argument. A last template that cannot be read gives way to the
// bundled one, so the image opens in a form and the buttons work.
void TestStartup::unreadableLastTemplateFallsBackToTheBundledOne()
{
    QFETCH(QString, kind);
    const QString folder = outPath(QStringLiteral("unreadable-last"));
    QUILLARY_REQUIRE_TOOL(makeImageFolder(folder, {QStringLiteral("a.tif"), QStringLiteral("b.tif")}));
    QVERIFY(QDir().mkpath(templatesFolder()));
    // The bundled template is copied to defaultTemplatePath so that the fallback has a real file
    // to load.
    const QString bundled = QDir::cleanPath(QStringLiteral(QUILLARY_TEST_DATA "/../../cix/morvex.cix"));
    QFile::remove(defaultTemplatePath());
    QVERIFY(QFile::copy(bundled, defaultTemplatePath()));
    QString last = folder + QLatin1Char('/') + kind + QStringLiteral(".cix");
    // Anything left at this path by an earlier run is removed, whether a file or a folder, because
    // mkfifo fails on a path that already exists.
    QFile::remove(last);
    QDir(last).removeRecursively();
    // The device case points at /dev/zero instead of a path inside the folder.
    if (kind == QLatin1String("device"))
        last = QStringLiteral("/dev/zero");
    else if (kind == QLatin1String("pipe"))
        QVERIFY(::mkfifo(QFile::encodeName(last).constData(), 0600) == 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(last));
    setUserValue(QStringLiteral("Configs/Last Config File"), last);

    MainWindow window;
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QString refusal;
    // A path that exists but cannot be read raises a message box, which is answered with OK and
    // whose text is kept in refusal; a missing path raises no box here.
    if (kind != QLatin1String("gone"))
        answerNextMessageBox(QStringLiteral("OK"), &refusal);
    // This must succeed even though the last template cannot be read, because loading falls back
    // to the default template.
    QVERIFY(loadStartupTemplate(window, lastTemplatePath()));
    actOnStartupRequest(window, startupRequest({QStringLiteral("quillary"), folder + QStringLiteral("/b.tif.qix")}));

    if (kind != QLatin1String("gone"))
        QVERIFY2(refusal.contains(last), qPrintable(refusal));
    const QString popups = popupTexts(&window).join(QLatin1Char('|'));
    // Every kind, including the missing path, leaves a popup that names the path.
    QVERIFY2(popups.contains(QStringLiteral("Cannot read config file: ") + last), qPrintable(popups));
    QVERIFY(window.form()->hasTemplate());
    QCOMPARE(window.form()->templateConfig()->path(), defaultTemplatePath());
    // The fallback also replaces the stored last template with the default template's path.
    QCOMPARE(userValue(QStringLiteral("Configs/Last Config File")).toString(), defaultTemplatePath());
    QCOMPARE(window.shownFile(), folder + QStringLiteral("/b.tif"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillary for Morvex - ") + folder + QStringLiteral("/b.tif"));
    // These buttons only count as working once the form has a template and an image is shown.
    for (const char *label : {"&Save", "&Upload", "&Statistics", "&Printable Annotations"})
        QVERIFY2(buttonWithText(&window, QString::fromLatin1(label))->isEnabled(), label);
    if (kind == QLatin1String("device"))
        QVERIFY(window.grab().save(outPath(QStringLiteral("startup-fallback-template.png"))));
    closePopups(&window);
    // Only the FIFO is deleted here. /dev/zero must never be removed, and the folder case is
    // removed by the next run's removeRecursively.
    if (kind == QLatin1String("pipe"))
        QFile::remove(last);
}

void TestStartup::importArgumentWritesUserSettingsOnly()
{
    // The in-memory store collects any password written during the import, so the test can read it
    // from store->entries.
    MemoryCredentialStore *store = installMemoryStore();
    MainWindow window;
    window.show();
    // The import first asks the user to confirm, and that question is answered with Yes.
    answerNextMessageBox(QStringLiteral("&Yes"));
    actOnStartupRequest(window, startupRequest({QStringLiteral("quillary"),
                                                dataPath(QStringLiteral("server/site.orvanikconfig"))}));
    // The user name goes into the user settings, while the FTP password goes into the credential
    // store.
    QCOMPARE(userValue(QStringLiteral("http/UserName")).toString(), QStringLiteral("alice"));
    QCOMPARE(store->entries.value(QStringLiteral("ftp/UserPassword")), QStringLiteral("ftp-secret"));
    // The window's record keeps what it loaded until it loads again.
    QCOMPARE(window.serverSettings().httpUserName, QString());
}

void TestStartup::bundledTemplatesAreListed()
{
    // The repository's templates folder, copied beside the program by the build.
    const QString bundled = QDir::cleanPath(QStringLiteral(QUILLARY_TEST_DATA "/../../cix"));
    // Each header gives a string of the form file name, type and version joined by colons, and the
    // expected list also fixes the order in which the headers are returned.
    const TemplateHeaderList headers = readTemplateHeaders(bundled);
    QStringList names;
    for (const TemplateHeader &header : headers)
        names << header.fileName() + QLatin1Char(':') + header.type + QLatin1Char(':') + header.version;
    QCOMPARE(names, (QStringList{"histology.cix:histology:1.0", "morvex.cix:morvex:1.0"}));
}

// This macro supplies main. The moc include is needed because the Q_OBJECT class is declared
// inside this .cpp file.
QUILLARY_APP_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
