// Saved means on disk: the viewer opened from a form writes the drawings
// into the image's sidecar whenever its Save, Next and Prev are pressed
// with anything unsaved, also after Apply or OK handed them to the form;
// Next and Prev with nothing changed write nothing; and a save that fails
// keeps the viewer open on the drawings and says why. Checked in the
// sidecar on disk, through the windows a user goes through.
#include "vieweractions.h"

#include "asanotheruser.h"
#include "graphicsfieldfixture.h"

#include <QWindow>

#include <cstdio>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace testsupport;
using namespace graphicsfield;

namespace {

// The first argument of this program when it runs as a child that saves as
// another user (ViewerSaveAsUser).
constexpr char kAsUser[] = "--viewer-save-as-user";
constexpr uid_t kColleague = 1; // "daemon": not the user who saves

} // namespace

// The child: opens the folder in a window, opens the viewer on the first
// image, draws a point and closes the viewer by its close box, answering
// Save; then says what the viewer shows. Its argument: the folder.
class ViewerSaveAsUser : public QObject, Fixture {
    Q_OBJECT
public:
    explicit ViewerSaveAsUser(const QStringList &arguments) : m_folder(arguments.value(0)) {}

private slots:
    void closeBoxSave()
    {
        QVERIFY(QDir::setCurrent(m_folder));
        MainWindow window;
        window.resize(1100, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.loadTemplateFile(templatesFolder() + QStringLiteral("/regions.cix")));
        QVERIFY(waitForListing(fileTree(window), {"cell01.tif", "cell02.png"}));
        clickRow(fileTree(window), m_folder + QStringLiteral("/cell01.tif"));
        TileViewer *viewer = openViewer(window);
        QVERIFY(viewer);
        drawMarker(viewer);
        MessageBoxWatch watch(QStringLiteral("Save"));
        viewer->windowHandle()->close();
        QTest::qWait(20);
        std::printf("asked: %lld\n", static_cast<long long>(watch.seen.size()));
        std::printf("visible: %s\n", viewer->isVisible() ? "yes" : "no");
        std::printf("drawings: %s\n", qUtf8Printable(gobjectTypes(viewer).join(u',')));
        for (const QString &text : popupTexts(viewer))
            std::printf("popup: %s\n", qUtf8Printable(text));
        std::fflush(stdout);
        buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
    }

private:
    QString m_folder;
};

class TestViewerSave : public QObject, Fixture {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(installTemplates()); }
    void cleanup()
    {
        closePopups();
        dropWindow();
    }
    void savedOnDisk_data();
    void savedOnDisk();
    void unchangedWritesNothing_data();
    void unchangedWritesNothing();
    void failedSaveKeepsTheViewer_data();
    void failedSaveKeepsTheViewer();
    void failedSaveAsAnotherUser();
};

void TestViewerSave::savedOnDisk_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("Apply, then Save") << QStringList{"&Apply", "&Save"};
    QTest::newRow("Apply, then Next") << QStringList{"&Apply", "&Next"};
    QTest::newRow("Apply, then Prev") << QStringList{"&Apply", "&Prev"};
    QTest::newRow("OK, opened again, then Save") << QStringList{"&OK", "open", "&Save"};
    QTest::newRow("Apply, then File > Save") << QStringList{"&Apply", "File > Save"};
    QTest::newRow("Save, twice") << QStringList{"&Save", "&Save"};
}

// A point drawn, then the steps: the sidecar on disk holds it, nothing is
// asked, and the form has nothing unsaved.
void TestViewerSave::savedOnDisk()
{
    QFETCH(QStringList, steps);
    TileViewer *viewer = openOnRead();
    QVERIFY(viewer);
    MainWindow &window = this->window();
    drawMarker(viewer);
    MessageBoxWatch watch(QStringLiteral("Cancel"));
    for (const QString &step : std::as_const(steps)) {
        if (step == QLatin1String("open"))
            QCOMPARE(openViewer(window), viewer);
        else
            takeRoad(viewer, step);
    }
    QTest::qWait(20);
    QVERIFY2(watch.seen.isEmpty(), qPrintable(watch.seen.join(u'|')));
    const QString saved = savedAnnotation(sidecar());
    QVERIFY2(saved.contains(kMarkerDrawn) && saved.contains(QStringLiteral("name=\"seen\"")), qPrintable(saved));
    QVERIFY(!window.isFormChanged());
    QVERIFY(viewer->isVisible());
    const bool next = steps.last() == QLatin1String("&Next");
    QCOMPARE(window.shownFile(), image(next ? "cell02.png" : "cell01.tif"));
    QCOMPARE(viewer->fileName(), window.shownFile());
    QVERIFY(!viewer->drawingsChanged());
    // Prev at the first image says why the viewer stays.
    const QStringList said = popupTexts(viewer);
    if (steps.last() == QLatin1String("&Prev")) {
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.constFirst().contains(QStringLiteral(
                     "cell01.tif is the first image in the folder: there is no previous one.</")),
                 qPrintable(said.constFirst()));
    } else {
        QVERIFY2(said.isEmpty(), qPrintable(said.join(u'|')));
    }
    if (!next) {
        const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',').remove(u'>');
        viewer->grab().save(outPath(QStringLiteral("viewer-saved-%1.png").arg(row)));
    }
    buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

void TestViewerSave::unchangedWritesNothing_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Next") << QStringList{"&Next"} << "cell02.png";
    QTest::newRow("Apply, then Next") << QStringList{"&Apply", "&Next"} << "cell02.png";
    QTest::newRow("Prev") << QStringList{"&Prev"} << "cell01.tif";
    QTest::newRow("OK") << QStringList{"&OK"} << "cell01.tif";
    QTest::newRow("zoomed, a point selected, then Next") << QStringList{"look", "&Next"} << "cell02.png";
}

// A sidecar another program wrote, in its own layout: Next, Prev and OK
// with nothing changed write nothing and ask nothing.
void TestViewerSave::unchangedWritesNothing()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, shown);
    TileViewer *viewer = openOnRead(kReadPointElsewhere);
    QVERIFY(viewer);
    MainWindow &window = this->window();
    QVERIFY(ageFile(sidecar()));
    const qint64 before = changedAt(sidecar());
    const QByteArray bytes = readBytes(sidecar());
    MessageBoxWatch watch(QStringLiteral("Cancel"));
    for (const QString &step : std::as_const(steps)) {
        if (step == QLatin1String("look")) {
            viewer->changeZoom(1, true);
            QVERIFY(chooseTool(viewer, QString(), QString()));
            const QPoint seen = canvasPoint(viewer, {20, 30});
            QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier, seen);
            QCOMPARE(viewer->graphicsLayer()->gobjectModel()->selectedItems().size(), 1);
        } else {
            takeRoad(viewer, step);
        }
    }
    QTest::qWait(20);
    QVERIFY2(watch.seen.isEmpty(), qPrintable(watch.seen.join(u'|')));
    QCOMPARE(changedAt(sidecar()), before);
    QCOMPARE(readBytes(sidecar()), bytes);
    QVERIFY(!QFile::exists(image("cell02.png") + QStringLiteral(".qix")));
    QVERIFY(!window.isFormChanged());
    QCOMPARE(window.shownFile(), image(shown.toLatin1().constData()));
    if (viewer->isVisible())
        buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

void TestViewerSave::failedSaveKeepsTheViewer_data()
{
    QTest::addColumn<QString>("road");
    for (const char *road : {"&Save", "&Next", "&Prev", "close box", "File > Reload"})
        QTest::newRow(road) << QString::fromLatin1(road);
}

// The sidecar's place taken by a folder, which no user (root included) can
// write a file over: each road that saves keeps the viewer on the image and
// its drawings, and says why; the form keeps them unsaved.
void TestViewerSave::failedSaveKeepsTheViewer()
{
    QFETCH(QString, road);
    TileViewer *viewer = openOnRead();
    QVERIFY(viewer);
    MainWindow &window = this->window();
    drawMarker(viewer);
    QVERIFY(QFile::remove(sidecar()));
    QVERIFY(QDir().mkdir(sidecar()));

    MessageBoxWatch watch(QStringLiteral("Save"));
    takeRoad(viewer, road);
    QTest::qWait(20);
    // The roads that leave the drawings asked first; Save answered it.
    const bool asks = road == QLatin1String("close box") || road == QLatin1String("File > Reload");
    QCOMPARE(watch.seen.size(), asks ? 1 : 0);

    QVERIFY(viewer->isVisible());
    QCOMPARE(viewer->fileName(), image("cell01.tif"));
    QCOMPARE(window.shownFile(), image("cell01.tif"));
    QCOMPARE(gobjectTypes(viewer), (QStringList{"point", "point"}));
    QVERIFY(QFileInfo(sidecar()).isDir());
    QVERIFY(window.isFormChanged());
    QVERIFY(field(window)->annotation().contains(kMarkerDrawn));
    const QString said = popupTexts(viewer).join(u'|');
    QVERIFY2(said.contains(QStringLiteral("Not saved. cell01.tif.qix could not be written")), qPrintable(said));
    if (road == QLatin1String("&Save"))
        viewer->grab().save(outPath(QStringLiteral("viewer-not-saved.png")));
    QVERIFY(QDir().rmdir(sidecar()));
    closePopups();
    buttonWithText(viewer, QStringLiteral("&Cancel"))->click();
}

// A colleague's read-only sidecar in a shared folder, and a user who is not
// root: the close box's Save keeps the viewer open and names the reason.
void TestViewerSave::failedSaveAsAnotherUser()
{
    makeImages(QStringLiteral("images-shared"));
    const QString folder = QFileInfo(sidecar()).path();
    {
        MainWindow window;
        showWithAnnotation(window, kReadPoint);
        if (QTest::currentTestFailed())
            return;
    }
    const QByteArray name = QFile::encodeName(sidecar());
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    QCOMPARE(::chown(name.constData(), kColleague, kColleague), 0);
    QCOMPARE(::chmod(name.constData(), 0644), 0);
    const QByteArray before = readBytes(sidecar());

    const QString out = runAsNobody({QString::fromLatin1(kAsUser), folder});
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(out.contains(QStringLiteral("asked: 1\n")) && out.contains(QStringLiteral("visible: yes\n")) &&
                 out.contains(QStringLiteral("drawings: point,point\n")),
             qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Not saved. cell01.tif.qix could not be written: Existing file %1 is not "
                                         "writable: Permission denied.")
                              .arg(sidecar())
                              .toHtmlEscaped()),
             qPrintable(out));
    QCOMPARE(readBytes(sidecar()), before);
}

// The child of failedSaveAsAnotherUser.
QUILLARY_APP_TEST_MAIN_WITH_CHILD(TestViewerSave, ViewerSaveAsUser, kAsUser)
#include "tst_viewersave.moc"
