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

#include <QDockWidget>
#include <QPushButton>
#include <QSlider>
#include <QSignalSpy>
#include <QStatusBar>
#include <QLabel>
#include <QTest>

namespace {

QString userIni()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"),
                     QStringLiteral("Vistrel4VX"))
        .fileName();
}

QString defaultsIni()
{
    return applicationDirectory() + QStringLiteral("/wv4vx.ini");
}

void resetSettings()
{
    QFile::remove(userIni());
    QFile::remove(defaultsIni());
}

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
        TileViewer viewer;
        viewer.resize(700, 500);
    }
    QSettings user(userIni(), QSettings::IniFormat);
    QVERIFY(!user.contains(QStringLiteral("MainWidget/size")));
    user.setValue(QStringLiteral("AllowSavePosition"), true);
    user.sync();
    {
        TileViewer viewer;
        viewer.resize(710, 510);
    }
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
        QCOMPARE(dock->features(), QDockWidget::NoDockWidgetFeatures);
        const Qt::DockWidgetArea area = viewer.dockWidgetArea(dock);
        QCOMPARE(dock->allowedAreas(), area);
    }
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
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    // The buttons sit below the controls.
    QVERIFY(bottom->geometry().top() >= controls->geometry().bottom());
    QVERIFY(annotator->geometry().right() < viewer.imageView()->mapTo(&viewer, QPoint()).x());
}

void TestTileViewer::buttons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("apply") << "&Apply" << QStringList{"data:false"};
    QTest::newRow("save") << "&Save" << QStringList{"data:true"};
    QTest::newRow("next") << "&Next" << QStringList{"data:true", "next"};
    QTest::newRow("prev") << "&Prev" << QStringList{"data:true", "prev"};
    QTest::newRow("ok") << "&OK" << QStringList{"data:false"};
}

void TestTileViewer::buttons()
{
    QFETCH(QString, button);
    QFETCH(QStringList, expected);
    TileViewer viewer;
    viewer.show();
    QStringList seen;
    QString xml;
    connect(&viewer, &TileViewer::dataUpdated, this, [&](const QString &text, bool save) {
        seen << QStringLiteral("data:%1").arg(save ? "true" : "false");
        xml = text;
    });
    connect(&viewer, &TileViewer::loadNextRequest, this, [&] { seen << QStringLiteral("next"); });
    connect(&viewer, &TileViewer::loadPrevRequest, this, [&] { seen << QStringLiteral("prev"); });
    connect(&viewer, &TileViewer::reloadRequest, this, [&] { seen << QStringLiteral("reload"); });
    QPushButton *b = buttonOf(viewer, button);
    QVERIFY(b);
    b->click();
    QCOMPARE(seen, expected);
    // Even an empty gobject tree is a whole document.
    QVERIFY2(xml.contains(QStringLiteral("<qom")), qPrintable(xml));
    QCOMPARE(viewer.isVisible(), button != QStringLiteral("&OK"));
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
    QCOMPARE(data.count() + next.count() + prev.count() + reload.count(), 0);
}

void TestTileViewer::fullScreenTwiceReturns()
{
    TileViewer viewer;
    viewer.show();
    viewer.fullScreen();
    QCOMPARE(viewer.windowState(), Qt::WindowFullScreen);
    QVERIFY(viewer.statusBar()->isHidden());
    viewer.fullScreen();
    QCOMPARE(viewer.windowState(), Qt::WindowNoState);
    QVERIFY(!viewer.statusBar()->isHidden());
}

QUILLARY_APP_TEST_MAIN(TestTileViewer)
#include "tst_tileviewer.moc"
