// The viewer window: settings from an empty INI and from a defaults file,
// the fixed docks, the annotation buttons and what they hand the notebook.
#include "apptestsupport.h"
#include "dconfig.h"
#include "d_bar_widget.h"
#include "scalebar.h"
#include "annotatorcontrolswidget.h"
#include "wvcontrolswidget.h"
#include "operationprogress.h"
#include "pagesliders.h"
#include "overlaybars.h"
#include "tileviewer.h"
#include "viewerstatusbar.h"
#include "gview.h"
#include "popuptestsupport.h"
#include "treemodel.h"

#include <QDockWidget>
#include <QPushButton>
#include <QSlider>
#include <QSignalSpy>
#include <QStatusBar>
#include <QLabel>
#include <QTest>

namespace {

// Builds a throwaway QSettings in INI format at user scope, with the organisation and application
// names that emptyIniGivesDefaults expects DConfig to report, and keeps only its file name.
// Nothing is read or written here, so removing or editing that file is left to the callers.
QString userIni()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"),
                     QStringLiteral("Vistrel4VX"))
        .fileName();
}

// The defaults file is looked for in the application directory. emptyIniGivesDefaults compares
// DConfig::defaultsFilePath with this path, so both must change together.
QString defaultsIni()
{
    return applicationDirectory() + QStringLiteral("/wv4vx.ini");
}

// Called by init() before every test function and every data row, so no setting stored by one
// viewer reaches the next. QFile::remove returns false for a file that is not there, and that
// result is ignored.
void resetSettings()
{
    QFile::remove(userIni());
    QFile::remove(defaultsIni());
}

// Matches the exact button text, '&' mnemonic included (for example "&Save"). It returns the first
// match in findChildren order, or nullptr, which every caller checks with QVERIFY.
QPushButton *buttonOf(TileViewer &viewer, const QString &text)
{
    const auto buttons = viewer.findChildren<QPushButton *>();
    for (QPushButton *b : buttons)
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class TestTileViewer : public QObject {
    Q_OBJECT
private slots:
    void init() { resetSettings(); }
    void emptyIniGivesDefaults();
    void defaultsFileBesideExecutable();
    void geometryKeptOnlyWhenAllowed();
    void docksAreFixed();
    void buttons_data();
    void buttons();
    void cancelEmitsNothing();
    void fullScreenTwiceReturns();
};

void TestTileViewer::emptyIniGivesDefaults()
{
    TileViewer viewer;
    DConfig *s = viewer.settings();
    QCOMPARE(s->organisation(), QStringLiteral("Varnholt"));
    QCOMPARE(s->application(), QStringLiteral("Vistrel4VX"));
    QCOMPARE(s->defaultsFilePath(), defaultsIni());
    QCOMPARE(viewer.objectName(), QStringLiteral("MainWidget"));
    QCOMPARE(viewer.windowTitle(), QStringLiteral("Vistrel"));
    // Both options are ints that hold 0 or 1 rather than bools, so the comparisons are against 0
    // here and against 1 when a setting turns them on.
    QCOMPARE(viewer.imageManager().smoothZoom, 0);
    QCOMPARE(viewer.imageManager().dynamicEnhancement, 0);
    QVERIFY(!viewer.isFullVirtualScreen());
    QVERIFY(viewer.overlayBars()->scaleBar() && viewer.overlayBars()->scaleBar()->isHidden());
    QVERIFY(viewer.overlayBars()->metadataBar() && viewer.overlayBars()->metadataBar()->isHidden());
    QVERIFY(viewer.pageSliders()->time()->isHidden());
    QVERIFY(viewer.pageSliders()->depth()->isHidden());
    QCOMPARE(viewer.statusLine()->cursorLabel()->text(), QStringLiteral("[0x0]"));
    QVERIFY(viewer.statusLine()->operationLabel()->text().isEmpty());
    QVERIFY(!viewer.progress()->isRunning());
    QVERIFY(viewer.progress()->isFinished());
    QVERIFY(!viewer.progress()->progressBar());
    QVERIFY(!viewer.progress()->progressCircle());
    // The first window gets most of the screen, centred.
    const QRect screen = testsupport::testScreen();
    // QSize times a real rounds each side, so a 1920 x 1080 test screen gives 1632 x 918.
    QCOMPARE(viewer.size(), screen.size() * 0.85);
    QCOMPARE(viewer.geometry().center(), screen.center());
}

void TestTileViewer::defaultsFileBesideExecutable()
{
    {
        QSettings defaults(defaultsIni(), QSettings::IniFormat);
        defaults.setValue(QStringLiteral("UseSmoothZoom"), true);
        defaults.setValue(QStringLiteral("UseDynamicEnhancement"), true);
    }
    {
        // The user's own INI wins over the defaults file.
        QSettings user(userIni(), QSettings::IniFormat);
        user.setValue(QStringLiteral("UseDynamicEnhancement"), false);
    }
    TileViewer viewer;
    // UseSmoothZoom is only in the defaults file, so it comes through as 1. UseDynamicEnhancement
    // is true there but false in the user INI, and the user value wins, giving 0.
    QCOMPARE(viewer.imageManager().smoothZoom, 1);
    QCOMPARE(viewer.imageManager().dynamicEnhancement, 0);
}

void TestTileViewer::geometryKeptOnlyWhenAllowed()
{
    {
        QSettings user(userIni(), QSettings::IniFormat);
        user.setValue(QStringLiteral("AllowSavePosition"), false);
    }
    {
        // The viewer is destroyed at the end of this scope, which is when it would store its size.
        // With AllowSavePosition false it must store nothing.
        TileViewer viewer;
        viewer.resize(700, 500);
    }
    QSettings user(userIni(), QSettings::IniFormat);
    // MainWidget is the viewer's objectName, so the size is kept under a group named after the
    // window.
    QVERIFY(!user.contains(QStringLiteral("MainWidget/size")));
    user.setValue(QStringLiteral("AllowSavePosition"), true);
    // Written to disk now, because the next viewer opens the same file separately and must see the
    // permission.
    user.sync();
    {
        TileViewer viewer;
        viewer.resize(710, 510);
    }
    // sync also reloads values changed in the file by others, which picks up the size the second
    // viewer wrote when it was destroyed.
    user.sync();
    QCOMPARE(user.value(QStringLiteral("MainWidget/size")).toSize(), QSize(710, 510));
    TileViewer again;
    QCOMPARE(again.size(), QSize(710, 510));
}

void TestTileViewer::docksAreFixed()
{
    TileViewer viewer;
    const auto docks = viewer.findChildren<QDockWidget *>();
    QStringList names;
    for (QDockWidget *dock : docks) {
        names << dock->objectName();
        // No closing, moving or floating, and only the area the dock already sits in is allowed,
        // so users cannot rearrange the window.
        QCOMPARE(dock->features(), QDockWidget::NoDockWidgetFeatures);
        const Qt::DockWidgetArea area = viewer.dockWidgetArea(dock);
        QCOMPARE(dock->allowedAreas(), area);
    }
    // Sorted because findChildren gives no promised order.
    names.sort();
    QCOMPARE(names, (QStringList{"annotatorControlsDockWidget", "bottomDockWidget", "controlsDockWidget"}));
    auto *bottom = viewer.findChild<QDockWidget *>(QStringLiteral("bottomDockWidget"));
    auto *controls = viewer.findChild<QDockWidget *>(QStringLiteral("controlsDockWidget"));
    auto *annotator = viewer.findChild<QDockWidget *>(QStringLiteral("annotatorControlsDockWidget"));
    QCOMPARE(viewer.dockWidgetArea(bottom), Qt::RightDockWidgetArea);
    QCOMPARE(viewer.dockWidgetArea(controls), Qt::RightDockWidgetArea);
    QCOMPARE(viewer.dockWidgetArea(annotator), Qt::LeftDockWidgetArea);
    QCOMPARE(controls->widget(), viewer.controlsPanel());
    QCOMPARE(annotator->widget(), viewer.annotatorPanel());
    viewer.resize(1000, 700);
    viewer.show();
    // The geometry comparisons below only mean something once the window is laid out and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    // The buttons sit below the controls.
    QVERIFY(bottom->geometry().top() >= controls->geometry().bottom());
    // The annotation dock's right edge lies left of the image view's origin mapped into window
    // coordinates, so the panel never overlaps the image.
    QVERIFY(annotator->geometry().right() < viewer.imageView()->mapTo(&viewer, QPoint()).x());
}

void TestTileViewer::buttons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<bool>("saves");
    QTest::addColumn<QStringList>("expected");
    const QStringList data{"data"};
    // Seven rows for each state, fourteen in all. "data" leads the expected list only when a
    // gobject was drawn after the annotation was set.
    for (const bool drawn : {true, false}) {
        const QStringList handed = drawn ? data : QStringList();
        const char *state = drawn ? "drawn" : "as read";
        QTest::addRow("Apply, %s", state) << "&Apply" << drawn << true << handed;
        QTest::addRow("OK, %s", state) << "&OK" << drawn << true << handed;
        QTest::addRow("Save, %s", state) << "&Save" << drawn << true << handed + QStringList{"save always"};
        QTest::addRow("Next, %s", state) << "&Next" << drawn << true << handed + QStringList{"save if unsaved", "next"};
        QTest::addRow("Prev, %s", state) << "&Prev" << drawn << true << handed + QStringList{"save if unsaved", "prev"};
        // A save that fails keeps the window on the image.
        QTest::addRow("Save fails, %s", state) << "&Save" << drawn << false << handed + QStringList{"save always"};
        // When saving fails, Next is not emitted: the list stops after the save request.
        QTest::addRow("Next fails, %s", state) << "&Next" << drawn << false << handed + QStringList{"save if unsaved"};
    }
}

// The buttons hand the drawings to the form only where they changed since
// it had them; Save always has the form saved, Next and Prev where anything
// is unsaved, and move on only when that did not fail.
void TestTileViewer::buttons()
{
    QFETCH(QString, button);
    QFETCH(bool, drawn);
    QFETCH(bool, saves);
    QFETCH(QStringList, expected);
    TileViewer viewer;
    viewer.show();
    // An empty document gives a known starting state that the form already holds, so only the
    // appended point counts as a change.
    viewer.setAnnotation(QStringLiteral("<qom/>"));
    if (drawn) {
        Gobject point(GobjectKind::Point);
        point.setPosition({10, 12});
        viewer.graphicsLayer()->gobjectModel()->appendGobjects(QModelIndex(), {point});
    }
    QStringList seen;
    QString xml;
    connect(&viewer, &TileViewer::dataUpdated, this, [&](const QString &text) {
        seen << QStringLiteral("data");
        xml = text;
    });
    // A default FormSaveResult means success; the failing one carries the text that the popup
    // check below looks for.
    viewer.setFormSaver([&](FormSaving when) {
        seen << (when == FormSaving::Always ? QStringLiteral("save always") : QStringLiteral("save if unsaved"));
        return saves ? FormSaveResult() : FormSaveResult{false, QStringLiteral("cell.tif.qix could not be written.")};
    });
    connect(&viewer, &TileViewer::loadNextRequest, this, [&] { seen << QStringLiteral("next"); });
    connect(&viewer, &TileViewer::loadPrevRequest, this, [&] { seen << QStringLiteral("prev"); });
    connect(&viewer, &TileViewer::reloadRequest, this, [&] { seen << QStringLiteral("reload"); });
    QPushButton *b = buttonOf(viewer, button);
    QVERIFY(b);
    b->click();
    QCOMPARE(seen, expected);
    if (drawn)
        QVERIFY2(xml.contains(QStringLiteral("<vertex x=\"10\" y=\"12\"")), qPrintable(xml));
    // Only OK closes the window; Apply, Save, Next and Prev leave it open.
    QCOMPARE(viewer.isVisible(), button != QStringLiteral("&OK"));
    const QString said = testsupport::popupTexts(&viewer).join(u'|');
    QCOMPARE(said.contains(QStringLiteral("Not saved. cell.tif.qix could not be written.")), !saves);
    // Handed over, the drawings are the form's: nothing is handed again.
    seen.clear();
    // The second click is skipped for OK, whose window is closed, and for a failed save, where the
    // drawings may still be unhanded.
    if (button != QStringLiteral("&OK") && saves) {
        b->click();
        QVERIFY(!seen.contains(QStringLiteral("data")));
    }
    // Popups are closed so that none outlive this data row.
    testsupport::closePopups(&viewer);
}

void TestTileViewer::cancelEmitsNothing()
{
    TileViewer viewer;
    viewer.show();
    QSignalSpy data(&viewer, &TileViewer::dataUpdated);
    QSignalSpy next(&viewer, &TileViewer::loadNextRequest);
    QSignalSpy prev(&viewer, &TileViewer::loadPrevRequest);
    QSignalSpy reload(&viewer, &TileViewer::reloadRequest);
    QPushButton *cancel = buttonOf(viewer, QStringLiteral("&Cancel"));
    QVERIFY(cancel);
    cancel->click();
    QVERIFY(!viewer.isVisible());
    // Cancel only hides the window: none of the four outward signals fire.
    QCOMPARE(data.count() + next.count() + prev.count() + reload.count(), 0);
}

void TestTileViewer::fullScreenTwiceReturns()
{
    TileViewer viewer;
    viewer.show();
    viewer.fullScreen();
    QCOMPARE(viewer.windowState(), Qt::WindowFullScreen);
    // Full screen also hides the status bar, and the second call restores both the window state
    // and the bar.
    QVERIFY(viewer.statusBar()->isHidden());
    viewer.fullScreen();
    QCOMPARE(viewer.windowState(), Qt::WindowNoState);
    QVERIFY(!viewer.statusBar()->isHidden());
}

QUILLARY_APP_TEST_MAIN(TestTileViewer)
#include "tst_tileviewer.moc"
