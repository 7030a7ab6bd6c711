/*
 * Checks DConfig, a settings store over two INI files: a defaults file in the application
 * directory and a per-user file named by organisation and application. Ordinary values go through
 * a cache: load() reads both files with the user file winning, setValue() changes only the cache,
 * and save() writes the cache, defaults included, into the user file. Window geometry bypasses the
 * cache and is written to and read from the user file directly, while restoring pulls windows back
 * onto the screens. init() deletes both files before every test, so each test starts from nothing,
 * and the free helpers are checked against fixed screen rectangles.
 */
#include "dconfig.h"
#include "dthreadpool.h"

#include "apptestsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QWidget>

namespace {

// The organisation and application names together select the per-user INI file.
const QString kOrg = QStringLiteral("Varnholt");
const QString kApp = QStringLiteral("DConfigTest");
// Only a file name; DConfig is expected to resolve it against the application directory.
const QString kDefaults = QStringLiteral("dconfig-test-defaults.ini");

QString defaultsPath()
{
    return applicationDirectory() + QLatin1Char('/') + kDefaults;
}

QSettings userFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, kOrg, kApp);
}

QByteArray userFileBytes()
{
    QFile file(QSettings(QSettings::IniFormat, QSettings::UserScope, kOrg, kApp).fileName());
    // Raw bytes show what has actually reached the disk; a missing file gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeIni(const QString &path, const QVariantMap &values)
{
    QSettings ini(path, QSettings::IniFormat);
    // Clears the file first, so only the given keys remain; QSettings writes them out when ini is
    // destroyed, before the test goes on.
    ini.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        ini.setValue(it.key(), it.value());
}

} // namespace

class TestDConfig : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanupTestCase();

    void userFileWinsOverDefaults_data();
    void userFileWinsOverDefaults();
    void valueNeedsLoad();
    void cacheReachesUserFileOnlyOnSave();
    void loadKeepsCacheOnlyKeysAndRereads();
    void paths();

    void geometryGoesStraightToUserFile();
    void geometryDefaults_data();
    void geometryDefaults();
    void saveRewritesLoadedGeometry();
    void savedPositionOffScreenComesBack();
    void centredOrigin_data();
    void centredOrigin();
    void keepOnScreen_data();
    void keepOnScreen();

    void helpers();
};

void TestDConfig::init()
{
    // Runs before each test so neither file carries values over from the one before.
    QFile::remove(userFile().fileName());
    QFile::remove(defaultsPath());
}

void TestDConfig::cleanupTestCase()
{
    QFile::remove(defaultsPath());
}

void TestDConfig::userFileWinsOverDefaults_data()
{
    QTest::addColumn<bool>("inDefaults");
    QTest::addColumn<bool>("inUser");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("both files") << true << true << QVariant(QStringLiteral("user"));
    QTest::newRow("defaults only") << true << false << QVariant(QStringLiteral("site"));
    QTest::newRow("user only") << false << true << QVariant(QStringLiteral("user"));
    // A key in neither file falls back to the default passed to value().
    QTest::newRow("neither") << false << false << QVariant(QStringLiteral("fallback"));
}

void TestDConfig::userFileWinsOverDefaults()
{
    QFETCH(bool, inDefaults);
    QFETCH(bool, inUser);
    QFETCH(QVariant, expected);
    if (inDefaults)
        writeIni(defaultsPath(), {{QStringLiteral("Group/key"), QStringLiteral("site")}});
    if (inUser)
        writeIni(userFile().fileName(), {{QStringLiteral("Group/key"), QStringLiteral("user")}});

    DConfig store(kOrg, kApp, kDefaults);
    store.load();
    QCOMPARE(store.value(QStringLiteral("Group/key"), QStringLiteral("fallback")), expected);

    // After a save the user file holds what the store showed, defaults included;
    // a key in neither file is not invented.
    store.save();
    // The user file now holds whichever value the store showed, the site value included.
    QCOMPARE(userFile().value(QStringLiteral("Group/key"), QStringLiteral("fallback")), expected);
    // The defaults file is never written.
    QCOMPARE(QSettings(defaultsPath(), QSettings::IniFormat).value(QStringLiteral("Group/key")),
             inDefaults ? QVariant(QStringLiteral("site")) : QVariant());
}

void TestDConfig::valueNeedsLoad()
{
    writeIni(userFile().fileName(), {{QStringLiteral("k"), 7}});
    DConfig store(kOrg, kApp, kDefaults);
    // Before load() the store sees nothing of the file, so the fallback 3 comes back instead of 7.
    QCOMPARE(store.value(QStringLiteral("k"), 3).toInt(), 3);
    store.load();
    QCOMPARE(store.value(QStringLiteral("k"), 3).toInt(), 7);
}

void TestDConfig::cacheReachesUserFileOnlyOnSave()
{
    {
        DConfig store(kOrg, kApp, kDefaults);
        store.load();
        store.setValue(QStringLiteral("Viewer/smooth"), true);
        // setValue() changes only the cache; the file stays without the key.
        QVERIFY(!userFileBytes().contains("smooth"));
        QCOMPARE(store.value(QStringLiteral("Viewer/smooth")).toBool(), true);
    }
    // Destroyed without saving: discarded.
    QVERIFY(!userFileBytes().contains("smooth"));

    DConfig store(kOrg, kApp, kDefaults);
    // A store that never loaded still writes its cache on save().
    store.setValue(QStringLiteral("Viewer/smooth"), true);
    store.save();
    QVERIFY(userFileBytes().contains("smooth=true"));
}

void TestDConfig::loadKeepsCacheOnlyKeysAndRereads()
{
    DConfig store(kOrg, kApp, kDefaults);
    // A key set before any load is kept across loads, while each load() rereads the file, so
    // "second" replaces "first".
    store.setValue(QStringLiteral("onlyCached"), 1);
    writeIni(userFile().fileName(), {{QStringLiteral("k"), QStringLiteral("first")}});
    store.load();
    writeIni(userFile().fileName(), {{QStringLiteral("k"), QStringLiteral("second")}});
    store.load();
    QCOMPARE(store.value(QStringLiteral("k")).toString(), QStringLiteral("second"));
    QCOMPARE(store.value(QStringLiteral("onlyCached")).toInt(), 1);
}

void TestDConfig::paths()
{
    DConfig store(kOrg, kApp, kDefaults);
    // An unknown path key falls back to the current directory.
    QCOMPARE(store.getPath(QStringLiteral("last")), QDir::currentPath());
    store.setPath(QStringLiteral("last"), QStringLiteral("/data/images"));
    QCOMPARE(store.getPath(QStringLiteral("last")), QStringLiteral("/data/images"));
}

void TestDConfig::geometryGoesStraightToUserFile()
{
    DConfig store(kOrg, kApp, kDefaults);
    QWidget probe;
    probe.setObjectName(QStringLiteral("Probe"));
    probe.move(100, 120);
    probe.resize(300, 200);
    store.saveGeometry(&probe);
    // Geometry goes under the widget's object name as a group, with "pos" and "size" keys.
    QCOMPARE(userFile().value(QStringLiteral("Probe/pos")).toPoint(), QPoint(100, 120));
    QCOMPARE(userFile().value(QStringLiteral("Probe/size")).toSize(), QSize(300, 200));
    // The cache never sees it, so value() finds nothing for the same key.
    QCOMPARE(store.value(QStringLiteral("Probe/pos")), QVariant());

    QWidget other;
    other.setObjectName(QStringLiteral("Probe"));
    // Restoring reads the same keys from the file, matched only by object name, onto a different
    // widget.
    store.restoreGeometry(&other, false);
    QCOMPARE(other.pos(), QPoint(100, 120));
    QCOMPARE(other.size(), QSize(300, 200));

    // A widget without a name uses the keys made from the empty name.
    QWidget unnamed;
    unnamed.move(10, 20);
    unnamed.resize(50, 60);
    store.saveGeometry(&unnamed);
    // An empty name gives the keys "pos" and "size" with no group.
    QCOMPARE(userFile().value(QStringLiteral("pos")).toPoint(), QPoint(10, 20));

    store.saveGeometry(nullptr);
    // With a null widget these calls are only required to return.
    store.restoreGeometry(nullptr, true);
}

void TestDConfig::geometryDefaults_data()
{
    QTest::addColumn<bool>("keepOrigin");
    QTest::addColumn<QPoint>("pos");
    // Centred on the test screen, 640×480 lands at (319, 271).
    QTest::newRow("centred on 1280x1024") << false << QPoint(319, 271);
    QTest::newRow("keep origin") << true << QPoint(0, 0);
}

void TestDConfig::geometryDefaults()
{
    QFETCH(bool, keepOrigin);
    QFETCH(QPoint, pos);
    // The default available area is the test platform's screen, which the centred row depends on.
    QCOMPARE(defaultAvailableArea(), testsupport::testScreen());
    DConfig store(kOrg, kApp, kDefaults);
    QWidget probe;
    probe.setObjectName(QStringLiteral("Fresh"));
    store.restoreGeometry(&probe, keepOrigin);
    QCOMPARE(probe.pos(), pos);
    // With nothing stored the window gets 640×480.
    QCOMPARE(probe.size(), QSize(640, 480));
}

void TestDConfig::saveRewritesLoadedGeometry()
{
    QWidget probe;
    probe.setObjectName(QStringLiteral("Win"));
    probe.move(50, 60);
    probe.resize(400, 300);
    DConfig store(kOrg, kApp, kDefaults);
    store.saveGeometry(&probe);
    // load() caches the stored position (50, 60) from the file.
    store.load();

    // Saved before save(): overwritten by the older cached values.
    probe.move(70, 80);
    store.saveGeometry(&probe);
    store.save();
    // save() writes the cache back over the file, so the newer (70, 80) written before it is lost.
    QCOMPARE(userFile().value(QStringLiteral("Win/pos")).toPoint(), QPoint(50, 60));

    // Saved after it: survives.
    store.saveGeometry(&probe);
    // Geometry written after save() goes straight to the file and stays.
    QCOMPARE(userFile().value(QStringLiteral("Win/pos")).toPoint(), QPoint(70, 80));
}

void TestDConfig::savedPositionOffScreenComesBack()
{
    writeIni(userFile().fileName(),
             {{QStringLiteral("Lost/pos"), QPoint(5000, -3000)}, {QStringLiteral("Lost/size"), QSize(640, 480)}});
    DConfig store(kOrg, kApp, kDefaults);
    QWidget probe;
    probe.setObjectName(QStringLiteral("Lost"));
    store.restoreGeometry(&probe, false);
    // A saved position far off screen is moved inside the 1280×1024 screen: x to 1280 − 640 = 640,
    // y to 0.
    QCOMPARE(probe.pos(), QPoint(1280 - 640, 0));
    QCOMPARE(probe.size(), QSize(640, 480));
}

void TestDConfig::centredOrigin_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("origin");
    QTest::newRow("1280x1024") << QRect(0, 0, 1280, 1024) << QPoint(319, 271);
    // The area's own left and top are not added.
    QTest::newRow("offset area") << QRect(100, 40, 1280, 1024) << QPoint(319, 271);
    // The rows fit (area − size − 1) / 2 per axis: (1280 − 641) / 2 = 319 and (1024 − 481) / 2 =
    // 271.
    QTest::newRow("exact fit") << QRect(0, 0, 641, 481) << QPoint(0, 0);
    // Negative halves truncate towards zero.
    QTest::newRow("smaller than window") << QRect(0, 0, 600, 400) << QPoint(-20, -40);
}

void TestDConfig::centredOrigin()
{
    QFETCH(QRect, area);
    QFETCH(QPoint, origin);
    QCOMPARE(centredWindowOrigin(area, QSize(640, 480)), origin);
}

void TestDConfig::keepOnScreen_data()
{
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("expected");
    const QSize vga(640, 480);
    QTest::newRow("inside") << QPoint(10, 10) << vga << QPoint(10, 10);
    QTest::newRow("mostly right of the screen") << QPoint(1240, 100) << vga << QPoint(1240, 100);
    // From (1270, 800) a 640×480 window is moved fully inside the first screen: 1280 − 640 = 640
    // and 1024 − 480 = 544.
    QTest::newRow("a sliver visible") << QPoint(1270, 800) << vga << QPoint(640, 544);
    QTest::newRow("far right") << QPoint(4000, 100) << vga << QPoint(640, 100);
    QTest::newRow("above") << QPoint(100, -2000) << vga << QPoint(100, 0);
    // x 1500 lies on the second screen, 1440 to 2464 wide, so the origin stays.
    QTest::newRow("on the second screen") << QPoint(1500, 100) << vga << QPoint(1500, 100);
    // A window larger than the screen is put at the top-left corner.
    QTest::newRow("larger than the area") << QPoint(-5000, -5000) << QSize(3000, 2000) << QPoint(0, 0);
}

void TestDConfig::keepOnScreen()
{
    QFETCH(QPoint, origin);
    QFETCH(QSize, size);
    QFETCH(QPoint, expected);
    const QList<QRect> screens{QRect(0, 0, 1280, 1024), QRect(1440, 0, 1024, 768)};
    // The global function is called with every screen plus the first one as the fallback area.
    QCOMPARE(::keepOnScreen(origin, size, screens, screens.first()), expected);
}

void TestDConfig::helpers()
{
    // The processor count matches the thread pool's and is at least 1.
    QCOMPARE(numberOfProcessors(), int(DThreadPool::processorCount()));
    QVERIFY(numberOfProcessors() >= 1);
    // The virtual desktop is the single test screen, both as a rectangle and as a size.
    QCOMPARE(virtualDesktopRect(), testsupport::testScreen());
    QCOMPARE(virtualDesktopSize(), testsupport::testScreen().size());
    QCOMPARE(applicationDirectory(), QCoreApplication::applicationDirPath());
    DConfig store(kOrg, kApp, kDefaults);
    // The defaults file is looked up in the application directory under the given name.
    QCOMPARE(store.defaultsFilePath(), defaultsPath());
}

QUILLARY_APP_TEST_MAIN(TestDConfig)
#include "tst_dconfig.moc"
