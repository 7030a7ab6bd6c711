// The viewer window's commands: the actions with their shortcuts and states,
// the six menus, the display options kept in the settings, rotation and
// projection of the shown image, the display exported as PNG, to the
// clipboard and to a PDF printer, and the help, format and about boxes.
#include "apptestsupport.h"
#include "d_bar_widget.h"
#include "dconfig.h"
#include "dhelpwindow.h"
#include "notifywidget.h"
#include "recordinglayer.h"
#include "scalebar.h"
#include "subAreaLabel.h"
#include "operationprogress.h"
#include "overlaybars.h"
#include "tileviewer.h"
#include "viewerstatusbar.h"
#include "vieweractions.h"
#include "wvcontrolswidget.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPrintDialog>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <sys/stat.h>

namespace {

// The output directory is where initTestCase writes wide.tif and stack3.tif, so every fixture path
// goes through the same helper.
QString fixture(const char *name)
{
    return testsupport::outPath(QLatin1String(name));
}

// Only the user INI is removed; this file never writes a defaults file beside the executable.
void resetSettings()
{
    QFile::remove(QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"),
                            QStringLiteral("Vistrel4VX"))
                      .fileName());
}

QAction *actionOf(const TileViewer &viewer, const QString &text)
{
    // Only direct children of the ViewerActions object are searched. The actions test expects
    // exactly 34 of them, and the text must match with its '&' mnemonic. Returns nullptr when no
    // action matches.
    const auto actions = viewer.viewerActions()->findChildren<QAction *>(Qt::FindDirectChildrenOnly);
    for (QAction *a : actions)
        if (a->text() == text)
            return a;
    return nullptr;
}

// The entries of a menu, separators as "-".
QStringList entriesOf(const QMenu *menu)
{
    // Each separator becomes "-", so the menu layout can be compared as one string list, as
    // menus() does.
    QStringList out;
    const auto actions = menu->actions();
    for (const QAction *a : actions)
        out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// A shown window of a known size with the image loaded.
struct Shown {
    explicit Shown(const QString &file)
    {
        // Room for the image between the two docks.
        viewer.resize(1400, 700);
        viewer.show();
        // qFatal ends the whole test program: a constructor cannot fail a test through QVERIFY,
        // and nothing below can run without the image.
        if (!QTest::qWaitForWindowExposed(&viewer))
            qFatal("viewer not exposed");
        viewer.loadImage(file, -1);
        // The window's file name is checked to confirm that loading worked.
        if (viewer.fileName() != file)
            qFatal("cannot load %s", qPrintable(file));
    }
    const DImage &image() { return viewer.imageManager().pyramid.imageAt(0); }
    int sample(unsigned x, unsigned y, unsigned c = 0)
    {
        // Reads one 8-bit sample of channel c, taking rows as packed at the image width with no
        // padding: (20, 10) in the 300-wide fixture is byte 10 * 300 + 20 = 3020. The size_t cast
        // keeps the product from wrapping for large images.
        return static_cast<const uint8_t *>(image().channelPlane(c))[size_t(y) * image().width() + x];
    }
    void trigger(const char *text)
    {
        QAction *a = actionOf(viewer, QString::fromUtf8(text));
        if (!a)
            qFatal("no action %s", text);
        // Triggering runs the same slot a menu click does, with no widget or shortcut in between.
        a->trigger();
    }

    TileViewer viewer;
};

// Runs `open` while a timer waits for the modal dialog of type T and hands it to `answer`.
template <typename T>
void answerDialog(const std::function<void(T *)> &answer, const std::function<void()> &open)
{
    // open() blocks inside the modal dialog's own event loop, so the timer has to be started
    // first. It polls every 20 ms from within that loop and hands over the first modal widget of
    // type T, then stops.
    bool answered = false;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget())) {
            timer.stop();
            answered = true;
            answer(dialog);
        }
    });
    timer.start();
    open();
    // When open() returns without a matching modal dialog having appeared, the run ends: a missing
    // dialog would otherwise pass silently.
    if (!answered)
        qFatal("no dialog came up");
}

// The title and text of the next message box, which is closed.
QString nextBoxText(const std::function<void()> &open)
{
    QString seen;
    answerDialog<QMessageBox>(
        [&](QMessageBox *box) {
            // Title and text are joined with a newline, which lets callers check both with a
            // single startsWith.
            seen = box->windowTitle() + QLatin1Char('\n') + box->text();
            box->accept();
        },
        open);
    return seen;
}

bool hasColour(const QImage &image, QRect area, QColor colour)
{
    // The area is clipped to the image first, so pixel() is never asked for a point outside it.
    // Both edges are inclusive and the colour must match exactly.
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (QColor(image.pixel(x, y)) == colour)
                return true;
    return false;
}

} // namespace

class TestTileViewerActions : public QObject {
    Q_OBJECT
signals:
    // Emitted by openUrl, so a QSignalSpy can count the URLs handed to the desktop handler.
    void urlOpened(const QUrl &url);

public slots:
    // The desktop's URL handler while a test listens.
    void openUrl(const QUrl &url) { emit urlOpened(url); }

private slots:
    void initTestCase();
    void init() { resetSettings(); }
    void actions_data();
    void actions();
    void menus();
    void zoomAndFit();
    void displayOptionsStoredAndRestored_data();
    void displayOptionsStoredAndRestored();
    void overlaySwitches();
    void rotate();
    void project();
    void displayImage();
    void displayShowsAnnotations();
    void saveDisplayNames_data();
    void saveDisplayNames();
    void saveDisplayOnFullDisk();
    void saveDisplayNeverReplacesSpecialFiles_data();
    void saveDisplayNeverReplacesSpecialFiles();
    void saveDisplayDialog();
    void clipboard();
    void printToPdf();
    void boxes();
    void commandsWithoutImage();
    void openAndDownloadFolder();
    void serverBrowserOfTheProgram();
};

// Row and column counts follow numpy's (height, width) order. In wide.tif red runs from 0 at the
// left to 200 at the right, green from 0 at the top to 200 at the bottom, and blue is 60
// throughout, apart from the white block and the one black pixel. The stack planes hold 10, 20 and
// 100, and the middle plane's left 20 columns hold 200.
void TestTileViewerActions::initTestCase()
{
    // wide.tif: 300 x 200 RGB, a white block in the top-left corner over
    // gradients; stack3.tif: three 40 x 30 grey planes for the projections.
    const auto r = testsupport::runPython(
        QStringLiteral("import numpy as np, tifffile, sys\n"
                       "d = sys.argv[1]\n"
                       "y, x = np.indices((200, 300))\n"
                       "rgb = np.stack([x * 200 // 299, y * 200 // 199, np.full_like(x, 60)], -1).astype('uint8')\n"
                       "rgb[:30, :40] = 255\n"
                       "rgb[0, 0] = 0\n"
                       "tifffile.imwrite(d + '/wide.tif', rgb, photometric='rgb')\n"
                       "with tifffile.TiffWriter(d + '/stack3.tif') as w:\n"
                       "    for p in range(3):\n"
                       "        plane = np.full((30, 40), [10, 20, 100][p], 'uint8')\n"
                       "        if p == 1: plane[:, :20] = 200\n"
                       "        w.write(plane, photometric='minisblack')\n"),
        {testsupport::outDir()});
    QUILLARY_REQUIRE_TOOL(r);
}

void TestTileViewerActions::actions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("enabled");
    const auto row = [](const char *text, const char *shortcut, bool checkable = false, bool checked = false,
                        bool enabled = true) {
        QTest::newRow(text) << QString::fromUtf8(text) << QString::fromUtf8(shortcut) << checkable << checked
                            << enabled;
    };
    row("&Open...", "Ctrl+O");
    row("&Open from Orvanik...", "");
    row("&Configure download path...", "");
    row("&Save Display...", "Ctrl+D");
    row("&Save Display to clipboard", "");
    row("&Print Display...", "Ctrl+P");
    row("E&xit", "Ctrl+Q");
    row("&Save", "Ctrl+S");
    row("&Reload", "Ctrl+R");
    row("Zoom &In (50%)", "Ctrl++");
    row("Zoom &Out (50%)", "Ctrl+-");
    row("&Normal Size", "Ctrl+N");
    row("Fit to &Window", "Ctrl+W");
    row("&Full screen", "Ctrl+F");
    row("Full &virtual screen", "Ctrl+V");
    row("Use large cursors", "", true, false);
    row("Use Scroll Wheel to pan", "", true, false);
    row("Use smooth zoom", "", true, false);
    row("Use dynamic enhancement (Only visible area)", "", true, false);
    row("Center small images", "", true, true);
    row("Rotate &Right", "");
    row("Rotate &Left", "");
    row("Rotate 180 deg", "");
    row("Project all planes by maximum intensity", "");
    row("Project all planes by minimum intensity", "");
    row("&Start server", "");
    row("&Stop server", "", false, false, false);
    row("&Disconnect client", "", false, false, false);
    row("Controls", "", true, false);
    row("Scale bar", "", true, true);
    row("Metadata bar", "", true, false);
    row("&Help", "");
    row("&About", "");
    row("&Formats", "");
}

void TestTileViewerActions::actions()
{
    QFETCH(QString, text);
    QFETCH(QString, shortcut);
    QFETCH(bool, checkable);
    QFETCH(bool, checked);
    QFETCH(bool, enabled);
    TileViewer viewer;
    // 34 matches the number of data rows, so each action owned by ViewerActions is covered by
    // exactly one row.
    QCOMPARE(viewer.viewerActions()->findChildren<QAction *>(Qt::FindDirectChildrenOnly).size(), 34);
    // The window itself owns no actions; they all belong to the ViewerActions object.
    QVERIFY(viewer.findChildren<QAction *>(Qt::FindDirectChildrenOnly).isEmpty());
    QAction *a = actionOf(viewer, text);
    QVERIFY(a);
    // A QKeySequence built from an empty string is empty, so rows without a shortcut expect none.
    QCOMPARE(a->shortcut(), QKeySequence(shortcut));
    QCOMPARE(a->isCheckable(), checkable);
    QCOMPARE(a->isChecked(), checked);
    QCOMPARE(a->isEnabled(), enabled);
}

void TestTileViewerActions::menus()
{
    TileViewer viewer;
    QStringList bar;
    const auto barActions = viewer.menuBar()->actions();
    for (const QAction *a : barActions)
        bar.append(a->text());
    // Five menus on the bar, in this order; the sixth menu below is built but not placed there.
    QCOMPARE(bar, (QStringList{"&File", "&View", "&Modify", "&Window", "&Help"}));

    QHash<QString, QStringList> expected{
        {"&File", {"&Save Display...", "&Save Display to clipboard", "&Print Display...", "-", "&Save", "&Reload"}},
        {"&View",
         {"Zoom &In (50%)", "Zoom &Out (50%)", "&Normal Size", "-", "Fit to &Window", "-", "Use large cursors",
          "Use Scroll Wheel to pan", "Use smooth zoom", "Use dynamic enhancement (Only visible area)",
          "Center small images", "-", "&Full screen", "Full &virtual screen"}},
        {"&Modify",
         {"Rotate &Right", "Rotate &Left", "Rotate 180 deg", "-", "Project all planes by maximum intensity",
          "Project all planes by minimum intensity"}},
        {"&Server", {"&Start server", "&Stop server", "-", "&Disconnect client"}},
        {"&Window", {"Metadata bar", "Scale bar"}},
        {"&Help", {"&Help", "&Formats", "-", "&About"}},
    };
    // Other parts of the window may own menus of their own (context menus).
    QList<const QMenu *> menus;
    // Only direct children are looked at, and their titles are filtered, so menus owned deeper in
    // the window are left out.
    const auto children = viewer.findChildren<QMenu *>(Qt::FindDirectChildrenOnly);
    for (const QMenu *menu : children)
        if (expected.contains(menu->title()))
            menus.append(menu);
    QCOMPARE(menus.size(), 6);
    for (const QMenu *menu : menus) {
        // take removes each title once it is seen, so a second menu with the same title compares
        // against an empty list and fails.
        QCOMPARE(entriesOf(menu), expected.take(menu->title()));
        // The Server menu is built but stays off the bar.
        QCOMPARE(barActions.contains(menu->menuAction()), menu->title() != QStringLiteral("&Server"));
    }

    // Open, Exit and Controls are on no menu and not added to the window.
    QVERIFY(viewer.actions().isEmpty());
    for (const char *text : {"&Open...", "&Open from Orvanik...", "&Configure download path...", "E&xit", "Controls"}) {
        // associatedObjects covers every widget the action was added to, so any QMenu among them
        // would mean the action is on a menu.
        const auto owners = actionOf(viewer, QString::fromUtf8(text))->associatedObjects();
        for (const QObject *o : owners)
            QVERIFY2(!qobject_cast<const QMenu *>(o), text);
    }
}

void TestTileViewerActions::zoomAndFit()
{
    Shown s(fixture("wide.tif"));
    WVImageManager &m = s.viewer.imageManager();
    const int fit = m.fitZoomLevel(s.viewer.imageView()->canvasRect().size());
    // A freshly loaded image is shown at the level that fits the canvas, and each zoom step moves
    // that level by one.
    QCOMPARE(m.zoomLevel, fit);
    s.trigger("Zoom &In (50%)");
    QCOMPARE(m.zoomLevel, fit + 1);
    // The visible part is the displayed image size, cut down to the canvas on either side when the
    // image is larger.
    QCOMPARE(s.viewer.imageView()->visibleRect().size().toSize(),
             QSize(m.displayWidth(), m.displayHeight()).boundedTo(s.viewer.imageView()->canvasRect().size()));
    s.trigger("Zoom &Out (50%)");
    s.trigger("Zoom &Out (50%)");
    QCOMPARE(m.zoomLevel, fit - 1);
    s.trigger("&Normal Size");
    // Normal size is level 0, whatever level the fit had chosen.
    QCOMPARE(m.zoomLevel, 0);
    // The fit is a command, not a mode: the zoom actions stay usable after it.
    s.trigger("Fit to &Window");
    QCOMPARE(m.zoomLevel, fit);
    QVERIFY(!actionOf(s.viewer, QStringLiteral("Fit to &Window"))->isChecked());
    for (const char *text : {"Zoom &In (50%)", "Zoom &Out (50%)", "&Normal Size"})
        QVERIFY2(actionOf(s.viewer, QString::fromUtf8(text))->isEnabled(), text);
    // Around a display point: the image point there stays under it.
    s.viewer.changeZoom(1, false, QPointF(10, 10));
    // Only the level is checked here; the point passed only decides where the zoom is centred.
    QCOMPARE(m.zoomLevel, fit + 1);
}

void TestTileViewerActions::displayOptionsStoredAndRestored_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("fallback");
    QTest::newRow("large cursors") << "Use large cursors" << "UseLargeCursors" << false;
    QTest::newRow("wheel to pan") << "Use Scroll Wheel to pan" << "UseWheelToPan" << false;
    QTest::newRow("smooth zoom") << "Use smooth zoom" << "UseSmoothZoom" << false;
    QTest::newRow("dynamic enhancement") << "Use dynamic enhancement (Only visible area)"
                                         << "UseDynamicEnhancement" << false;
    // The fallback is the state with no settings stored. Only centring small images starts on.
    QTest::newRow("centre small images") << "Center small images" << "CenterSmallImages" << true;
}

void TestTileViewerActions::displayOptionsStoredAndRestored()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(bool, fallback);
    // What each option changes in the view or the image manager.
    const QHash<QString, std::function<bool(TileViewer &)>> effect{
        {"UseLargeCursors", [](TileViewer &v) { return v.imageView()->useLargeCursors(); }},
        {"UseWheelToPan", [](TileViewer &v) { return v.imageView()->wheelToPan(); }},
        {"UseSmoothZoom", [](TileViewer &v) { return v.imageManager().smoothZoom == 1; }},
        {"UseDynamicEnhancement", [](TileViewer &v) { return v.imageManager().dynamicEnhancement == 1; }},
        {"CenterSmallImages", [](TileViewer &v) { return v.imageView()->centerSmallImages(); }},
    };
    {
        TileViewer viewer;
        QCOMPARE(effect[key](viewer), fallback);
        actionOf(viewer, text)->trigger();
        QCOMPARE(actionOf(viewer, text)->isChecked(), !fallback);
        QCOMPARE(effect[key](viewer), !fallback);
        // Read with the fallback so that a missing key would fail the test: the trigger must have
        // stored the new value.
        QCOMPARE(viewer.settings()->value(key, fallback).toBool(), !fallback);
    }
    // Stored when the window goes, read again by the next one.
    {
        TileViewer viewer;
        QCOMPARE(actionOf(viewer, text)->isChecked(), !fallback);
        QCOMPARE(effect[key](viewer), !fallback);
        actionOf(viewer, text)->trigger();
        // Turned back here, and stored when this viewer goes, so the third viewer sees the
        // fallback again.
        QCOMPARE(effect[key](viewer), fallback);
    }
    TileViewer viewer;
    QCOMPARE(actionOf(viewer, text)->isChecked(), fallback);

    // The link's triggers invert the option and apply it.
    viewer.viewerActions()->trigSmoothZoom();
    QCOMPARE(viewer.imageManager().smoothZoom, 1);
    QCOMPARE(viewer.settings()->value(QStringLiteral("UseSmoothZoom")).toBool(), true);
    viewer.viewerActions()->trigDynamicEnhancement();
    QCOMPARE(viewer.imageManager().dynamicEnhancement, 1);
    QVERIFY(actionOf(viewer, QStringLiteral("Use dynamic enhancement (Only visible area)"))->isChecked());
}

void TestTileViewerActions::overlaySwitches()
{
    Shown s(fixture("wide.tif"));
    // A pixel size is needed before the scale bar can show anything.
    s.viewer.setPixelResolution({0.5, 0.5, 1.0});
    DScaleBar *bar = s.viewer.overlayBars()->scaleBar();
    QAction *scale = actionOf(s.viewer, QStringLiteral("Scale bar"));
    QVERIFY(bar->isVisible());
    s.trigger("Scale bar");
    QVERIFY(!bar->isVisible());
    QVERIFY(!scale->isChecked());
    // The choice is stored in the settings as soon as it is toggled, not only when the window
    // closes.
    QCOMPARE(s.viewer.settings()->value(QStringLiteral("ShowScaleBar")).toBool(), false);
    s.trigger("Scale bar");
    QVERIFY(bar->isVisible());
    QVERIFY(scale->isChecked());
    QCOMPARE(s.viewer.settings()->value(QStringLiteral("ShowScaleBar")).toBool(), true);

    // Without a pixel size there is no bar to show, whatever the setting.
    s.viewer.setPixelResolution({0.0, 0.0, 0.0});
    s.trigger("Scale bar");
    s.trigger("Scale bar");
    QVERIFY(scale->isChecked());
    QVERIFY(!bar->isVisible());

    QAction *meta = actionOf(s.viewer, QStringLiteral("Metadata bar"));
    // The loaded image gives the metadata bar content; that bar starts unchecked, so the first
    // trigger shows it.
    QVERIFY(!s.viewer.overlayBars()->metadataBar()->isEmpty());
    s.trigger("Metadata bar");
    QVERIFY(meta->isChecked());
    QVERIFY(s.viewer.overlayBars()->metadataBar()->isVisible());
    QCOMPARE(s.viewer.settings()->value(QStringLiteral("ShowMetadataBar")).toBool(), true);
    s.trigger("Metadata bar");
    QVERIFY(!meta->isChecked());
    QVERIFY(!s.viewer.overlayBars()->metadataBar()->isVisible());
}

void TestTileViewerActions::rotate()
{
    Shown s(fixture("wide.tif"));
    DScrollImageView *view = s.viewer.imageView();
    const QSizeF before = view->visibleRect().size();
    // (20, 10) lies inside the 40 x 30 white block.
    QCOMPARE(s.sample(20, 10), 255);

    // Clockwise: the white corner goes to the top right, the size turns.
    s.trigger("Rotate &Right");
    QCOMPARE(s.image().width(), 200u);
    QCOMPARE(s.image().height(), 300u);
    // A clockwise turn moves (x, y) to (height - 1 - y, x) in the new 200-wide image, so (20, 10)
    // goes to (189, 20) and the black (0, 0) goes to (199, 0).
    QCOMPARE(s.sample(199 - 10, 20), 255);
    QCOMPARE(s.sample(199, 0), 0); // the black corner pixel
    QVERIFY(s.sample(20, 10) != 255);
    // The view is laid out for the new shape and the overview follows.
    QCOMPARE(view->visibleRect().size(), before.transposed());
    const QPixmap thumb = s.viewer.controlsPanel()->thumbLabel()->pixmap();
    // The overview thumbnail is redrawn for the rotated image, which is now taller than it is
    // wide.
    QVERIFY(thumb.height() > thumb.width());

    s.trigger("Rotate &Left");
    QCOMPARE(s.image().width(), 300u);
    QCOMPARE(s.sample(20, 10), 255);
    QCOMPARE(view->visibleRect().size(), before);

    s.trigger("Rotate 180 deg");
    QCOMPARE(s.image().width(), 300u);
    // A half turn moves (x, y) to (299 - x, 199 - y), so (20, 10) goes to (279, 189) and the black
    // corner goes to (299, 199).
    QCOMPARE(s.sample(299 - 20, 199 - 10), 255);
    QCOMPARE(s.sample(299, 199), 0); // the black corner pixel
    QCOMPARE(view->visibleRect().size(), before);
}

void TestTileViewerActions::project()
{
    Shown s(fixture("stack3.tif"));
    QCOMPARE(s.sample(0, 0), 10);
    s.trigger("Project all planes by maximum intensity");
    // Maximum over 10, 200 and 100 in the left half gives 200; over 10, 20 and 100 in the right
    // half it gives 100, as at (39, 29).
    QCOMPARE(s.sample(0, 0), 200);
    QCOMPARE(s.sample(39, 29), 100);
    QVERIFY(!s.viewer.progress()->isRunning());
    // The projection runs through the progress machinery and, once finished, reports its timing on
    // the status line.
    QVERIFY(s.viewer.statusLine()->operationLabel()->text().startsWith(QStringLiteral("Done in ")));
    // The display shows the projection: the left half brighter than the right.
    const QImage shown = s.viewer.viewerActions()->renderDisplayImage();
    // The rendered display shows the projection: 200 on the left against 100 on the right,
    // compared as grey levels near the top corners.
    QVERIFY(qGray(shown.pixel(2, 2)) > qGray(shown.pixel(shown.width() - 3, 2)));

    s.trigger("Project all planes by minimum intensity");
    // Minimum over every plane is 10 on both halves, because the middle plane's 200 only raises
    // the maximum.
    QCOMPARE(s.sample(0, 0), 10);
    QCOMPARE(s.sample(39, 29), 10);
}

void TestTileViewerActions::displayImage()
{
    Shown s(fixture("wide.tif"));
    RecordingLayer layer;
    layer.drawCross = true;
    layer.imageSize = QSizeF(300, 200);
    // The view's own layer is kept so it can be put back at the end, before the local
    // RecordingLayer goes out of scope.
    DGraphicsLayer *annotations = s.viewer.imageView()->graphicsLayer();
    s.viewer.imageView()->setGraphicsLayer(&layer);
    s.viewer.setPixelResolution({0.5, 0.5, 1.0});
    // Scale bar starts checked, so this trigger hides it.
    s.trigger("Scale bar"); // off: the image alone first
    const WVImageManager &m = s.viewer.imageManager();
    const double scale = m.scale();

    // The whole image fits: the display is the image at the view's zoom.
    QImage shown = s.viewer.viewerActions()->renderDisplayImage();
    QCOMPARE(shown.format(), QImage::Format_RGB32);
    // At the fit zoom the display is the whole image scaled and rounded per side; at a scale of 2,
    // for example, it would be 600 x 400.
    QCOMPARE(shown.size(), QSize(qRound(300 * scale), qRound(200 * scale)));
    // (25, 5) is inside the white block.
    QCOMPARE(QColor(shown.pixel(qRound(25 * scale), qRound(5 * scale))), QColor(Qt::white));
    // The layer's cross runs through the image centre.
    const QPoint centre(qRound(150 * scale), qRound(100 * scale));
    // A 3 x 3 neighbourhood is searched, because rounding can move a one-pixel cross line off the
    // exact centre.
    QVERIFY(hasColour(shown, QRect(centre - QPoint(1, 1), QSize(3, 3)), Qt::blue));
    QVERIFY(shown.save(testsupport::outPath(QStringLiteral("display-fit.png"))));

    // Zoomed in twice and scrolled: the visible part only, the cross in its place.
    s.trigger("Zoom &In (50%)");
    s.trigger("Zoom &In (50%)");
    DScrollImageView *view = s.viewer.imageView();
    view->scrollTo(QPointF(50, 40), true);
    const QRectF visible = view->visibleRect();
    shown = s.viewer.viewerActions()->renderDisplayImage();
    QCOMPARE(shown.size(), visible.size().toSize());
    const double z = m.scale();
    // A point of the diagonal from (0, 0) to (300, 200), in the visible part.
    const QPointF onCross = QPointF(60, 40) * z - visible.topLeft();
    QVERIFY(hasColour(shown, QRect(onCross.toPoint() - QPoint(1, 1), QSize(3, 3)), Qt::blue));

    // With the bar shown, its drawing lands where it sits over the view.
    const QImage withoutBar = shown;
    s.trigger("Scale bar");
    DScaleBar *bar = s.viewer.overlayBars()->scaleBar();
    QVERIFY(bar->isVisible());
    shown = s.viewer.viewerActions()->renderDisplayImage();
    // The bar's position is mapped from window coordinates to the canvas, whose origin is the
    // rendered image's (0, 0).
    const QRect barRect(view->canvas()->mapFrom(&s.viewer, bar->pos()), bar->size());
    QVERIFY(shown.rect().contains(barRect));
    QVERIFY(shown.copy(barRect) != withoutBar.copy(barRect));
    // The top-left corner stays untouched, so the bar was drawn only where it sits.
    QCOMPARE(shown.copy(0, 0, 40, 40), withoutBar.copy(0, 0, 40, 40));
    const QString path = testsupport::outPath(QStringLiteral("display-zoomed.png"));
    QVERIFY(shown.save(path));
    qInfo("display: %s", qPrintable(path));
    s.viewer.imageView()->setGraphicsLayer(annotations);
}

void TestTileViewerActions::displayShowsAnnotations()
{
    Shown s(fixture("wide.tif"));
    const QImage plain = s.viewer.viewerActions()->renderDisplayImage();
    // A yellow square from (150, 60) to (250, 160) with a line width of 2.
    s.viewer.setAnnotation(QStringLiteral("<!DOCTYPE qom>\n<qom><gobject type='polygon'>"
                                          "<tag name='color' value='#ffff00'/><tag name='line_width' value='2'/>"
                                          "<vertex index='0' x='150' y='60'/><vertex index='1' x='250' y='60'/>"
                                          "<vertex index='2' x='250' y='160'/><vertex index='3' x='150' y='160'/>"
                                          "</gobject></qom>"));
    const QImage drawn = s.viewer.viewerActions()->renderDisplayImage();
    const double z = s.viewer.imageManager().scale();
    // The outline is drawn, in image pixels at the view's zoom; inside and outside stay.
    const QRect edge(QPointF(150 * z - 2, 110 * z - 2).toPoint(), QSize(5, 5));
    QVERIFY(drawn.copy(edge) != plain.copy(edge));
    // The square's centre at (200, 110) and the point (60, 150) outside it must stay as in the
    // plain render, since only the outline is drawn.
    QCOMPARE(drawn.pixel(QPointF(200 * z, 110 * z).toPoint()), plain.pixel(QPointF(200 * z, 110 * z).toPoint()));
    QCOMPARE(drawn.pixel(QPointF(60 * z, 150 * z).toPoint()), plain.pixel(QPointF(60 * z, 150 * z).toPoint()));
    const QString path = testsupport::outPath(QStringLiteral("display-annotated.png"));
    QVERIFY(drawn.save(path));
    qInfo("annotated display: %s", qPrintable(path));
}

void TestTileViewerActions::saveDisplayNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("written");
    QTest::newRow("png") << "a.png" << "a.png";
    QTest::newRow("upper-case PNG") << "b.PNG" << "b.PNG";
    QTest::newRow("mixed case") << "c.Png" << "c.Png";
    QTest::newRow("no ending") << "d" << "d.png";
    QTest::newRow("other ending") << "e.tif" << "e.tif.png";
    // ".png" is added unless the name already ends in it, in any case. A "png" elsewhere in the
    // name, as in f.png.txt, does not count.
    QTest::newRow("png inside") << "f.png.txt" << "f.png.txt.png";
}

void TestTileViewerActions::saveDisplayNames()
{
    QFETCH(QString, name);
    QFETCH(QString, written);
    Shown s(fixture("wide.tif"));
    const QString target = testsupport::outPath(QStringLiteral("names/") + written);
    QDir().mkpath(testsupport::outPath(QStringLiteral("names")));
    QFile::remove(target);
    // The path returned is the one actually written, with any ".png" added.
    QCOMPARE(s.viewer.viewerActions()->saveDisplayImage(testsupport::outPath(QStringLiteral("names/") + name)), target);
    QImage read(target, "PNG");
    QVERIFY(!read.isNull());
    // The PNG read back, converted to RGB32, must equal a fresh render pixel for pixel.
    QCOMPARE(read.convertToFormat(QImage::Format_RGB32), s.viewer.viewerActions()->renderDisplayImage());

    // A folder that does not exist: nothing written, nothing claimed.
    QVERIFY(s.viewer.viewerActions()->saveDisplayImage(testsupport::outPath(QStringLiteral("missing/x.png"))).isEmpty());
}

// A display image larger than the room left on the disk: the notice says
// why in the system's words, and the picture saved before stays whole.
void TestTileViewerActions::saveDisplayOnFullDisk()
{
    Shown s(fixture("wide.tif"));
    testsupport::SmallDisk disk(testsupport::outPath(QStringLiteral("display-disk")));
    QVERIFY2(disk.mounted, qPrintable(disk.error));
    const QString path = disk.path + QStringLiteral("/display.png");
    const QByteArray old = "an older picture";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(old), old.size());
    }
    // No room left, so writing the PNG must fail.
    QVERIFY(disk.leaveRoom(0));
    QVERIFY(s.viewer.viewerActions()->saveDisplayImage(path).isEmpty());
    const auto popups = s.viewer.findChildren<DNotificationWidget *>();
    // Exactly one notification, carrying the system's error text.
    QCOMPARE(popups.size(), 1);
    QVERIFY2(popups.first()->text().contains(
                 QStringLiteral(">Cannot save the display image %1: No space left on device<").arg(path)),
             qPrintable(popups.first()->text()));
    s.viewer.grab().save(testsupport::outPath(QStringLiteral("display-full-disk.png")));
    // The older bytes are still there, and the listing shows no stray file left by the failed
    // attempt.
    QCOMPARE(testsupport::fileBytes(path), old);
    QCOMPARE(testsupport::folderEntries(disk.path), (QStringList{"display.png", "filler"}));
}

void TestTileViewerActions::saveDisplayNeverReplacesSpecialFiles_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::addColumn<QString>("phrase");
    QTest::newRow("named pipe") << true << "a named pipe";
    QTest::newRow("device") << false << "a device";
}

// The display image saved as a named pipe or a device node (a twin of
// /dev/null in the scratch folder): the notice says what it is, and it
// stays what it was.
void TestTileViewerActions::saveDisplayNeverReplacesSpecialFiles()
{
    QFETCH(bool, pipe);
    QFETCH(QString, phrase);
    Shown s(fixture("wide.tif"));
    const QString folder = testsupport::freshFolder(QStringLiteral("display-special"));
    const QString path = folder + QStringLiteral("/display.png");
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(testsupport::makeSpecialFile(path, pipe));
    QVERIFY(s.viewer.viewerActions()->saveDisplayImage(path).isEmpty());
    const auto popups = s.viewer.findChildren<DNotificationWidget *>();
    QCOMPARE(popups.size(), 1);
    QVERIFY2(popups.first()->text().contains(
                 QStringLiteral(">Cannot save the display image %1: %1 is %2, not a regular file; it is not replaced<")
                     .arg(path, phrase)),
             qPrintable(popups.first()->text()));
    s.viewer.grab().save(testsupport::outPath(QStringLiteral("display-into-special.png")));
    struct stat st {};
    // lstat looks at the path itself, so the check sees the special file as it was made, not what
    // it might point to.
    QCOMPARE(::lstat(name.constData(), &st), 0);
    QVERIFY(pipe ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
    // No other file was created beside it in the folder.
    QCOMPARE(testsupport::folderEntries(folder), QStringList{"display.png"});
}

void TestTileViewerActions::saveDisplayDialog()
{
    Shown s(fixture("wide.tif"));
    const QString chosen = testsupport::outPath(QStringLiteral("chosen"));
    // Removed first, so the existence check below proves this run wrote the file.
    QFile::remove(chosen + QStringLiteral(".png"));
    QString suggested;
    answerDialog<QFileDialog>(
        [&](QFileDialog *dialog) {
            suggested = dialog->selectedFiles().value(0);
            // Typed into the name field, as a user does: selectFile leaves
            // the field as it is while it has the focus, which the dialog's
            // window may or may not have been given by now.
            dialog->setDirectory(QFileInfo(chosen).path());
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(QFileInfo(chosen).fileName());
            // QFileDialog declares accept as protected, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        },
        [&] { s.trigger("&Save Display..."); });
    // The name offered is the last image's with ".display.png".
    QCOMPARE(suggested, fixture("wide.tif") + QStringLiteral(".display.png"));
    // "chosen" has no ending, so ".png" is added, as in the naming rows above.
    QVERIFY(QFile::exists(chosen + QStringLiteral(".png")));

    // Cancelled: nothing is written.
    const auto before = QDir(testsupport::outDir()).entryList(QDir::Files);
    answerDialog<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); },
                              [&] { s.trigger("&Save Display..."); });
    QCOMPARE(QDir(testsupport::outDir()).entryList(QDir::Files), before);
}

void TestTileViewerActions::clipboard()
{
    Shown s(fixture("wide.tif"));
    QApplication::clipboard()->clear();
    s.trigger("&Save Display to clipboard");
    const QImage copied = QApplication::clipboard()->image();
    QVERIFY(!copied.isNull());
    // The clipboard image is compared after conversion, since the clipboard may give back another
    // pixel format.
    QCOMPARE(copied.convertToFormat(QImage::Format_RGB32), s.viewer.viewerActions()->renderDisplayImage());
}

void TestTileViewerActions::printToPdf()
{
    Shown s(fixture("wide.tif"));
    // Through the print dialog on the window's printer, sent to a PDF file.
    const QString pdf = testsupport::outPath(QStringLiteral("display.pdf"));
    QFile::remove(pdf);
    QPrinter &printer = s.viewer.viewerActions()->printer();
    // The window's own printer is set to write PDF before the dialog opens, so accepting it prints
    // into the file.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPageOrientation(QPageLayout::Portrait);
    answerDialog<QPrintDialog>([](QPrintDialog *dialog) { dialog->accept(); },
                               [&] { s.trigger("&Print Display..."); });
    QVERIFY(QFileInfo(pdf).size() > 0);

    // Cancelled: nothing printed.
    const QString unwanted = testsupport::outPath(QStringLiteral("unwanted.pdf"));
    printer.setOutputFileName(unwanted);
    answerDialog<QPrintDialog>([](QPrintDialog *dialog) { dialog->reject(); },
                               [&] { s.trigger("&Print Display..."); });
    QVERIFY(!QFile::exists(unwanted));

    // The page as a picture: the display fills the page's width, centred.
    const QString png = testsupport::outPath(QStringLiteral("display-pdf"));
    // pdftoppm renders the page at 40 dpi; with -singlefile it appends ".png" to the given prefix.
    const auto r = testsupport::runTool(QStringLiteral("pdftoppm"),
                                        {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("40"),
                                         QStringLiteral("-singlefile"), pdf, png});
    QUILLARY_REQUIRE_TOOL(r);
    const QImage page(png + QStringLiteral(".png"));
    QVERIFY(!page.isNull());
    qInfo("printed page: %s.png", qPrintable(png));
    QVERIFY(page.height() > page.width());
    // Paper above and below, the image across the middle with its white
    // block at the top left and the blue part towards the right.
    QCOMPARE(QColor(page.pixel(page.width() / 2, 3)), QColor(Qt::white));
    QCOMPARE(QColor(page.pixel(page.width() / 2, page.height() - 3)), QColor(Qt::white));
    const QColor middle(page.pixel(page.width() / 2, page.height() / 2));
    QVERIFY(middle != QColor(Qt::white));
    // The image spans the page width, so its height follows the 300 x 200 ratio: a page 330 pixels
    // wide gives 220.
    const int imageHeight = page.width() * 200 / 300;
    const int top = (page.height() - imageHeight) / 2;
    // Red rises to 200 at the image's right edge.
    QVERIFY(qRed(page.pixel(page.width() - 8, page.height() / 2)) > 150);
    // Blue is 60 throughout the image, so the middle stays below 120.
    QVERIFY(qBlue(page.pixel(page.width() / 2, page.height() / 2)) < 120);
    // Four pixels above the image's top edge should still be white paper.
    QVERIFY(QColor(page.pixel(page.width() / 2, top - 4)) == QColor(Qt::white));
}

void TestTileViewerActions::boxes()
{
    TileViewer viewer;
    const QString about = nextBoxText([&] { actionOf(viewer, QStringLiteral("&About"))->trigger(); });
    // The box text is checked for the program name in its title and for the version string it
    // should contain.
    QVERIFY2(about.startsWith(QStringLiteral("About Vistrel\n")), qPrintable(about));
    QVERIFY2(about.contains(QStringLiteral("1.1.18")), qPrintable(about));

    const QString formats = nextBoxText([&] { actionOf(viewer, QStringLiteral("&Formats"))->trigger(); });
    QVERIFY(formats.startsWith(
        QStringLiteral("Formats supported in Vistrel\n<h3>Vistrel supported formats:</h3><table")));
    QVERIFY(formats.contains(QStringLiteral("TIFF"), Qt::CaseInsensitive));

    // Help opens the viewer's page beside the program as a local file.
    QVERIFY(testsupport::installHelpPages());
    QSignalSpy opened(this, &TestTileViewerActions::urlOpened);
    // File URLs go to openUrl only while the handler is set; it is removed right after, so the
    // second trigger finds no handler.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    actionOf(viewer, QStringLiteral("&Help"))->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.at(0).at(0).toUrl(),
             QUrl::fromLocalFile(applicationDirectory() + QStringLiteral("/doc/graphical_annotations.html")));
    // When the desktop handler takes the page, the viewer opens no help window of its own.
    QVERIFY(!viewer.findChild<DHelpWindow *>());
    // Without a handler (the offscreen platform has none) the viewer shows
    // the page in a window of its own.
    actionOf(viewer, QStringLiteral("&Help"))->trigger();
    auto *help = viewer.findChild<DHelpWindow *>();
    QVERIFY(help && help->isVisible());
    QCOMPARE(help->windowTitle(), QStringLiteral("Vistrel help: the image viewer and graphical annotations"));
}

void TestTileViewerActions::commandsWithoutImage()
{
    TileViewer viewer;
    viewer.resize(600, 500);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    for (const char *text : {"Rotate &Right", "Rotate 180 deg", "Project all planes by maximum intensity",
                             "Project all planes by minimum intensity", "Fit to &Window", "Zoom &In (50%)",
                             "&Save Display to clipboard", "Scale bar", "Metadata bar"})
        actionOf(viewer, QString::fromUtf8(text))->trigger();
    QVERIFY(viewer.imageManager().isEmpty());
    QVERIFY(!viewer.progress()->isRunning());
    QVERIFY(viewer.overlayBars()->scaleBar()->isHidden());
    QVERIFY(viewer.overlayBars()->metadataBar()->isHidden());
    // Nothing shown, nothing to export: no file is claimed to be written.
    QVERIFY(viewer.viewerActions()->renderDisplayImage().isNull());
    const QString target = testsupport::outPath(QStringLiteral("empty.png"));
    QVERIFY(viewer.viewerActions()->saveDisplayImage(target).isEmpty());
    QVERIFY(!QFile::exists(target));
}

void TestTileViewerActions::openAndDownloadFolder()
{
    TileViewer viewer;
    viewer.resize(600, 500);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QString filter;
    answerDialog<QFileDialog>(
        [&](QFileDialog *dialog) {
            filter = dialog->nameFilters().join(QLatin1Char('|'));
            // The fixture is selected and the dialog accepted, as a user opening the file would.
            dialog->selectFile(fixture("stack3.tif"));
            QMetaObject::invokeMethod(dialog, "accept");
        },
        [&] { actionOf(viewer, QStringLiteral("&Open..."))->trigger(); });
    QVERIFY2(filter.startsWith(QStringLiteral("All images (*.")), qPrintable(filter));
    QCOMPARE(viewer.fileName(), fixture("stack3.tif"));
    // The three planes of stack3.tif are read as three pages.
    QCOMPARE(viewer.imageManager().pageCount(), 3);
    // The opened path is stored under ImagePath.
    QCOMPARE(viewer.settings()->getPath(QStringLiteral("ImagePath")), fixture("stack3.tif"));

    // Cancelled: the image stays.
    answerDialog<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); },
                              [&] { actionOf(viewer, QStringLiteral("&Open..."))->trigger(); });
    QCOMPARE(viewer.fileName(), fixture("stack3.tif"));

    const QString folder = testsupport::outPath(QStringLiteral("downloads"));
    QDir().mkpath(folder);
    answerDialog<QFileDialog>(
        [&](QFileDialog *dialog) {
            // Choosing the download path offers folders only.
            QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
            dialog->setDirectory(folder);
            QMetaObject::invokeMethod(dialog, "accept");
        },
        [&] { actionOf(viewer, QStringLiteral("&Configure download path..."))->trigger(); });
    // Compared as QDir, so that differences in how the path is spelled do not matter.
    QCOMPARE(QDir(viewer.settings()->getPath(QStringLiteral("DownloadPath"))), QDir(folder));
}

// The program sets its browser once; a viewer built later, as the notebook's
// graphics fields build theirs, opens what it fetched.
void TestTileViewerActions::serverBrowserOfTheProgram()
{
    const QString folder = testsupport::outPath(QStringLiteral("browsed"));
    QDir().mkpath(folder);
    QStringList asked;
    ViewerActions::setDefaultServerBrowser([&](const QString &downloadFolder, OVSession *) {
        asked.append(downloadFolder);
        return std::optional<ViewerActions::Browsed>({{fixture("stack3.tif"), QString(), {}, {}}, folder});
    });
    TileViewer viewer;
    // The browser is cleared right after the viewer is built; the trigger below still reaches it,
    // so the viewer kept its own copy.
    ViewerActions::setDefaultServerBrowser({});
    viewer.resize(600, 500);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    actionOf(viewer, QStringLiteral("&Open from Orvanik..."))->trigger();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(viewer.fileName(), fixture("stack3.tif"));
    // The browser's answer both loads its file and sets the download path to the folder it
    // returns.
    QCOMPARE(QDir(viewer.settings()->getPath(QStringLiteral("DownloadPath"))), QDir(folder));

    // Built after the program took its browser back: none to run.
    TileViewer without;
    without.viewerActions()->openOrvanik();
    // The second viewer was built with no browser set, so the command calls nothing and opens
    // nothing.
    QCOMPARE(asked.size(), 1);
    QVERIFY(without.fileName().isEmpty());
}

QUILLARY_APP_TEST_MAIN(TestTileViewerActions)
#include "tst_tileviewer_actions.moc"
