/*
 * Tests DScaleBar, a panel over an image view with a line standing for a physical length and a
 * label giving it. Scene makes it a child of a window above a label view; placeInView sets its
 * place and size from the view, setScale gives the length of a pixel, and drawing() exposes the
 * computed line, length in pixels, pen width and label. Other slots drive its menu, size dialog,
 * mouse drags and cursors, check it as a top-level window and drawing into a caller's painter, and
 * save pictures.
 */
#include "scalebar.h"

#include "widgetpictures.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QMenu>

namespace {

// Finds a QAction among all the bar's children by its text and returns the first, or null; the
// tests reach menu entries by their visible texts.
QAction *actionNamed(QWidget *bar, const QString &text)
{
    for (QAction *action : bar->findChildren<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

void sendMouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    // Held buttons: none on a release, the given one otherwise. A move names no changing button
    // but keeps the held one, so a hover passes Qt::NoButton and a drag the left button.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held, {});
    QCoreApplication::sendEvent(w, &event);
}

// A press at from, one move by delta and the release, in the bar's coordinates
// at the press (the bar moves under the mouse).
void drag(QWidget *w, QPoint from, QPoint delta)
{
    const QPoint globalFrom = w->mapToGlobal(from);
    sendMouse(w, QEvent::MouseButtonPress, from);
    // The move point is mapped before the move and the release point after it, so each is in the
    // bar's coordinates at the moment it is sent.
    const QPoint to = w->mapFromGlobal(globalFrom + delta);
    sendMouse(w, QEvent::MouseMove, to);
    sendMouse(w, QEvent::MouseButtonRelease, w->mapFromGlobal(globalFrom + delta));
}

// The scale bar as the viewer has it: a child of the window over the view.
struct Scene {
    explicit Scene(QSize viewSize = QSize(800, 600))
    {
        // The view sits 20 pixels down the window, so placing over it differs from placing at the
        // window's origin.
        window.resize(viewSize + QSize(0, 20));
        view = testsupport::imageView(&window, QRect(QPoint(0, 20), viewSize));
        bar = new DScaleBar(&window);
        window.show();
    }
    QWidget window;
    QLabel *view = nullptr;
    DScaleBar *bar = nullptr;
};

} // namespace

class TestDScaleBar : public QObject {
    Q_OBJECT
private slots:
    void placedInView_data();
    void placedInView();
    void lineAndLabel_data();
    void lineAndLabel();
    void wideBarKeepsLabel();
    void labelFitsTheBar_data();
    void labelFitsTheBar();
    void drawnLineLength_data();
    void drawnLineLength();
    void unitsAndEmpty();
    void menuActions();
    void contextMenu();
    void customSize();
    void mouseDrags_data();
    void mouseDrags();
    void hoverCursor_data();
    void hoverCursor();
    void topLevelWindow();
    void drawBarForExport();
    void pictures();
};

// The rows fit a bar 40 pixels in from the view's right edge and 10 up from its bottom, moved by
// the offset: 800 − 40 − 120 = 640 and 600 − 10 − 60 = 530.
void TestDScaleBar::placedInView_data()
{
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("800x600") << QSize(800, 600) << QPoint() << QRect(640, 530, 120, 60);
    QTest::newRow("offset") << QSize(800, 600) << QPoint(3, 20) << QRect(643, 550, 120, 60);
    QTest::newRow("tall") << QSize(500, 900) << QPoint() << QRect(360, 840, 100, 50);
    QTest::newRow("odd") << QSize(1001, 777) << QPoint() << QRect(806, 690, 155, 77);
}

void TestDScaleBar::placedInView()
{
    QFETCH(QSize, view);
    QFETCH(QPoint, offset);
    QFETCH(QRect, geometry);
    Scene scene(view);
    QVERIFY(scene.bar->isHidden());
    // The earlier move shows that placeInView sets the place whatever it was before, and that it
    // shows the hidden bar.
    scene.bar->move(5, 5);
    scene.bar->placeInView(scene.view, offset);
    QCOMPARE(scene.bar->geometry(), geometry);
    QVERIFY(scene.bar->isVisible());
}

void TestDScaleBar::lineAndLabel_data()
{
    QTest::addColumn<double>("barSize");
    QTest::addColumn<double>("pixelSize");
    QTest::addColumn<bool>("hideValue");
    QTest::addColumn<double>("length");
    QTest::addColumn<double>("lineEnd");
    QTest::addColumn<bool>("runsOn");
    QTest::addColumn<QString>("label");
    // A 120 by 60 bar: margin 12, line at y 14.4, room for 96 pixels. The
    // automatic bar is the longest 1, 2 or 5 x 10^n that fits, in the metric
    // unit that keeps its number from 1 to 1000.
    const QString um = QStringLiteral("\u00B5m");
    // Room 96 × 0.5 = 48 µm: 50 does not fit, 20 does, so 40 pixels from x 12 to 52.
    QTest::newRow("auto") << 0.0 << 0.5 << false << 40.0 << 52.0 << false << "20 " + um;
    QTest::newRow("auto zoomed in") << 0.0 << 0.125 << false << 80.0 << 92.0 << false << "10 " + um;
    // 96 × 4 = 384 µm of room, so a 200 µm bar of 50 pixels.
    QTest::newRow("auto zoomed out") << 0.0 << 4.0 << false << 50.0 << 62.0 << false << "200 " + um;
    QTest::newRow("auto, 96 um of room") << 0.0 << 1.0 << false << 50.0 << 62.0 << false << "50 " + um;
    // 96 × 0.004 = 0.384 µm is below 1, so the room is 384 nm and the bar 200 nm, 50 pixels.
    QTest::newRow("auto in nanometres") << 0.0 << 0.004 << false << 50.0 << 62.0 << false << "200 nm";
    // 2400 µm is above 1000, so the room is 2.4 mm and the bar 2 mm, 80 pixels.
    QTest::newRow("auto in millimetres") << 0.0 << 25.0 << false << 80.0 << 92.0 << false << "2 mm";
    // The room is exactly 1 mm, and a length that just fits is taken.
    QTest::newRow("auto, exactly 1 mm of room") << 0.0 << 1000.0 / 96 << false << 96.0 << 108.0 << false << "1 mm";
    // A fixed length is marked with ~ and converted directly: 10 / 0.5 = 20 pixels.
    QTest::newRow("10 at 0.5") << 10.0 << 0.5 << false << 20.0 << 32.0 << false << "~ 10 " + um;
    // A fractional length is written with two decimals.
    QTest::newRow("2.5 at 0.5") << 2.5 << 0.5 << false << 5.0 << 17.0 << false << "~ 2.50 " + um;
    QTest::newRow("50 at 2") << 50.0 << 2.0 << false << 25.0 << 37.0 << false << "~ 50 " + um;
    // 50 / 0.25 = 200 pixels is more than the widget: the line stops at its right edge, x 120, and
    // runsOn is set, while length keeps the full 200.
    QTest::newRow("50 at 0.25 runs on") << 50.0 << 0.25 << false << 200.0 << 120.0 << true << "~ 50 " + um;
    // 1 / 0.003 = 333.3 is truncated to 333 pixels.
    QTest::newRow("1 at 0.003 truncated") << 1.0 << 0.003 << false << 333.0 << 120.0 << true << "~ 1 " + um;
    // Even a length of 1e9 pixels is drawn only to x 120.
    QTest::newRow("tiny pixel size") << 50.0 << 1e-300 << false << 1e9 << 120.0 << true << "~ 50 " + um;
    QTest::newRow("hidden value") << 10.0 << 0.5 << true << 20.0 << 32.0 << false << "";
    // Without a pixel size the line spans the 96-pixel room and there is no label.
    QTest::newRow("auto without pixel size") << 0.0 << 0.0 << false << 96.0 << 108.0 << false << "";
    // A fixed length cannot become pixels without a pixel size: the bar
    // spans the widget as in the automatic mode.
    QTest::newRow("fixed without pixel size") << 10.0 << 0.0 << false << 96.0 << 108.0 << false << "";
    QTest::newRow("fixed, negative pixel size") << 10.0 << -1.0 << false << 96.0 << 108.0 << false << "";
}

void TestDScaleBar::lineAndLabel()
{
    QFETCH(double, barSize);
    QFETCH(double, pixelSize);
    QFETCH(bool, hideValue);
    QFETCH(double, length);
    QFETCH(double, lineEnd);
    QFETCH(bool, runsOn);
    QFETCH(QString, label);
    Scene scene;
    DScaleBar *bar = scene.bar;
    bar->placeInView(scene.view);
    bar->setScale(pixelSize, QStringLiteral("um"));
    // Sizes with a menu entry are set through it; others, like 2.5, through the setSize slot
    // called by name.
    const QString sizeAction = barSize == 0 ? QStringLiteral("Auto") : QString::number(barSize);
    if (QAction *action = actionNamed(bar, sizeAction))
        action->trigger();
    else
        QMetaObject::invokeMethod(bar, "setSize", Q_ARG(double, barSize));
    QCOMPARE(bar->barSize(), barSize);
    if (hideValue)
        actionNamed(bar, QStringLiteral("Hide value"))->trigger();

    const DScaleBar::Drawing d = bar->drawing();
    QCOMPARE(d.line.p1(), QPointF(12, 14.4));
    QCOMPARE(d.line.p2(), QPointF(lineEnd, 14.4));
    QCOMPARE(d.length, length);
    QCOMPARE(d.penWidth, 7.5);
    QCOMPARE(d.runsOn, runsOn);
    QCOMPARE(d.label, label);
    if (!label.isEmpty()) {
        QCOMPARE(d.labelBaseline, QPointF(12, 46.5));
        // Twice the pen width, or smaller where the label would not fit.
        const QFont font(QStringLiteral("Helvetica [Cronyx]"), d.labelPointSize, QFont::Bold);
        QVERIFY(QFontMetricsF(font).horizontalAdvance(label) <= 96);
        QVERIFY(d.labelPointSize <= 15 && d.labelPointSize >= 6);
        // Labels of up to six characters, such as 20 µm, keep the full 15 points in a 120-pixel
        // bar.
        if (label.size() <= 6)
            QCOMPARE(d.labelPointSize, 15);
    }
    QVERIFY(!bar->grab().isNull());
}

// At 240 by 60 the margin is 24 and the line y 28.8; 192 pixels of room is 96 µm, so a 50 µm line
// of 100 pixels from 24 to 124. The label keeps 15 points and sits on the bottom edge less the
// font's descent.
void TestDScaleBar::wideBarKeepsLabel()
{
    Scene scene;
    scene.bar->placeInView(scene.view);
    scene.bar->setScale(0.5, QStringLiteral("um"));
    scene.bar->resize(240, 60);
    const DScaleBar::Drawing d = scene.bar->drawing();
    QCOMPARE(d.line, QLineF(24, 28.8, 124, 28.8));
    QCOMPARE(d.label, QStringLiteral("50 \u00B5m"));
    const QFontMetricsF metrics(QFont(QStringLiteral("Helvetica [Cronyx]"), 15, QFont::Bold));
    QCOMPARE(d.labelBaseline, QPointF(24, 60 - metrics.descent()));
}

void TestDScaleBar::labelFitsTheBar_data()
{
    QTest::addColumn<QSize>("view");
    QTest::addColumn<double>("pixelSize");
    QTest::addColumn<QString>("units");
    QTest::addColumn<QString>("label");
    // Labels that were cut before ("136.80 un", "1422.72 u").
    QTest::newRow("small view, 0.57 um") << QSize(500, 300) << 0.57 << "um" << "20 \u00B5m";
    QTest::newRow("small view, 5.928 um") << QSize(500, 300) << 5.928 << "um" << "200 \u00B5m";
    QTest::newRow("tiny view") << QSize(250, 200) << 0.3 << "um" << "5 \u00B5m";
    QTest::newRow("other units") << QSize(500, 300) << 0.57 << "units" << "20 units";
    QTest::newRow("large view") << QSize(1600, 1200) << 0.1 << "um" << "10 \u00B5m";
}

// The label shrinks to the bar's width (not below 6 points) and stays a
// round length.
void TestDScaleBar::labelFitsTheBar()
{
    QFETCH(QSize, view);
    QFETCH(double, pixelSize);
    QFETCH(QString, units);
    QFETCH(QString, label);
    Scene scene(view);
    scene.bar->placeInView(scene.view);
    scene.bar->setScale(pixelSize, units);
    const DScaleBar::Drawing d = scene.bar->drawing();
    QCOMPARE(d.label, label);
    // A tenth of the width, as the 12 of a 120-pixel bar; the label must fit between the two
    // margins.
    const double margin = scene.bar->width() / 10.0;
    QFont font(QStringLiteral("Helvetica [Cronyx]"), d.labelPointSize, QFont::Bold);
    QVERIFY2(QFontMetricsF(font).horizontalAdvance(d.label) <= scene.bar->width() - 2 * margin,
             qPrintable(QString::number(d.labelPointSize)));
    QVERIFY(d.labelPointSize >= std::min(6, int(2 * d.penWidth)) && d.labelPointSize <= int(2 * d.penWidth));
    // The line stands for the length the label says.
    QVERIFY(qAbs(d.length * pixelSize - label.split(' ').first().toDouble()) < 1e-6);
}

void TestDScaleBar::drawnLineLength_data()
{
    QTest::addColumn<double>("barSize");
    QTest::addColumn<double>("pixelSize");
    QTest::addColumn<int>("lastLit");
    // With its square cap the line reaches 7.5 / 2 beyond its end points.
    QTest::newRow("auto") << 0.0 << 0.5 << 52 + 3;
    QTest::newRow("10 at 0.5") << 10.0 << 0.5 << 32 + 3;
    QTest::newRow("50 at 2") << 50.0 << 2.0 << 37 + 3;
}

void TestDScaleBar::drawnLineLength()
{
    QFETCH(double, barSize);
    QFETCH(double, pixelSize);
    QFETCH(int, lastLit);
    Scene scene;
    scene.bar->placeInView(scene.view);
    scene.bar->setScale(pixelSize, QStringLiteral("um"));
    QMetaObject::invokeMethod(scene.bar, "setSize", Q_ARG(double, barSize));
    // With the background hidden only the line is white, so row 14 is lit where the line is drawn;
    // row 24 lies below its band of 14.4 ± 3.75.
    QMetaObject::invokeMethod(scene.bar, "setHideBackground", Q_ARG(bool, true));
    // Painted alone on black: the white line along y = 14.
    QImage image(scene.bar->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    scene.bar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int last = -1;
    for (int x = 0; x < image.width(); ++x) {
        if (qGray(image.pixel(x, 14)) > 128)
            last = x;
    }
    QCOMPARE(qGray(image.pixel(12, 14)), 255);
    QCOMPARE(last, lastLit);
    QCOMPARE(qGray(image.pixel(12, 24)), 0);
}

// The bar is empty until it has a positive pixel size; setScale without units keeps the last
// units, a negative size empties the bar but still sets its units, and setUnits() with no argument
// clears them.
void TestDScaleBar::unitsAndEmpty()
{
    DScaleBar bar;
    QVERIFY(bar.isEmpty());
    bar.setScale(0.5, QStringLiteral("um"));
    QVERIFY(!bar.isEmpty());
    bar.setScale(0.25);
    QCOMPARE(bar.units(), QStringLiteral("um"));
    bar.setScale(-1, QStringLiteral("nm"));
    QVERIFY(bar.isEmpty());
    QCOMPARE(bar.units(), QStringLiteral("nm"));
    bar.setUnits();
    QVERIFY(bar.units().isEmpty());
}

// Each size and colour entry sets the value it names, Auto giving 0; Hide value is a checkable
// toggle that turns off again on a second trigger.
void TestDScaleBar::menuActions()
{
    DScaleBar bar;
    const struct {
        const char *text;
        double size;
    } sizes[] = {{"1", 1}, {"5", 5}, {"10", 10}, {"20", 20}, {"50", 50}, {"Auto", 0}};
    for (const auto &entry : sizes) {
        actionNamed(&bar, QString::fromLatin1(entry.text))->trigger();
        QCOMPARE(bar.barSize(), entry.size);
    }
    const struct {
        const char *text;
        QColor colour;
    } colours[] = {{"Gray", QColor(128, 128, 128)}, {"Black", QColor(0, 0, 0)}, {"White", QColor(255, 255, 255)}};
    for (const auto &entry : colours) {
        actionNamed(&bar, QString::fromLatin1(entry.text))->trigger();
        QCOMPARE(bar.barColor(), entry.colour);
    }
    QAction *hideValue = actionNamed(&bar, QStringLiteral("Hide value"));
    QAction *hideBackground = actionNamed(&bar, QStringLiteral("Hide background"));
    QVERIFY(hideValue->isCheckable() && !hideValue->isChecked());
    hideValue->trigger();
    hideBackground->trigger();
    QVERIFY(bar.hideValue() && bar.hideBackground());
    QVERIFY(hideValue->isChecked());
    hideValue->trigger();
    QVERIFY(!bar.hideValue());
}

void TestDScaleBar::contextMenu()
{
    Scene scene;
    scene.bar->placeInView(scene.view);
    scene.bar->setScale(0.5, QStringLiteral("um"));
    QStringList seen;
    // The seen list is compared right after sendEvent, so the menu runs inside it and this zero
    // timer fires while it is open: it records the top entries, then each submenu's, saves
    // pictures, opens the Value submenu for one of them and closes the menu so sendEvent returns.
    // With no popup active, seen stays empty and the comparison fails.
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions())
            seen << (action->isSeparator() ? QStringLiteral("-") : action->text());
        for (QAction *action : menu->actions()) {
            if (!action->menu())
                continue;
            seen << action->text() + QLatin1Char(':');
            for (QAction *entry : action->menu()->actions())
                seen << (entry->isSeparator() ? QStringLiteral("-") : entry->text());
        }
        QVERIFY(scene.window.grab().save(testsupport::outPath(QStringLiteral("scalebar_menu_parent.png"))));
        QVERIFY(menu->grab().save(testsupport::outPath(QStringLiteral("scalebar_menu.png"))));
        menu->actions().at(0)->menu()->popup(menu->mapToGlobal(QPoint(menu->width(), 0)));
        QVERIFY(menu->actions().at(0)->menu()->grab().save(
            testsupport::outPath(QStringLiteral("scalebar_menu_value.png"))));
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(30, 30), scene.bar->mapToGlobal(QPoint(30, 30)));
    QCoreApplication::sendEvent(scene.bar, &event);
    QCOMPARE(seen, QStringList({"Value", "Bar color", "-", "Hide value", "Hide background", "Value:", "Auto",
                                "Custom", "-", "1", "5", "10", "20", "50", "Bar color:", "White", "Gray",
                                "Black"}));
}

void TestDScaleBar::customSize()
{
    Scene scene;
    scene.bar->placeInView(scene.view);
    QMetaObject::invokeMethod(scene.bar, "setSize", Q_ARG(double, 20));
    QString title;
    double initial = -1;
    // As with the menu, the dialog runs within trigger; the queued check reads it, sets 12.25 and
    // accepts.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        title = dialog->windowTitle() + QLatin1Char('|') + dialog->labelText();
        initial = dialog->doubleValue();
        QCOMPARE(dialog->doubleMaximum(), 10000.0);
        QCOMPARE(dialog->doubleDecimals(), 2);
        dialog->setDoubleValue(12.25);
        dialog->accept();
    });
    actionNamed(scene.bar, QStringLiteral("Custom"))->trigger();
    QCOMPARE(title, QStringLiteral("Custom size|Bar size (units):"));
    // The dialog starts from the current size, 20.
    QCOMPARE(initial, 20.0);
    QCOMPARE(scene.bar->barSize(), 12.25);
}

void TestDScaleBar::mouseDrags_data()
{
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QRect>("geometry");
    // The bar starts as 120 by 60 at (640, 530).
    QTest::newRow("move") << QPoint(50, 20) << QPoint(-30, -40) << QRect(610, 490, 120, 60);
    // A press 3 pixels from the right edge resizes, and both parts of the delta change the size:
    // 120 + 30 and 60 + 7.
    QTest::newRow("right edge") << QPoint(117, 20) << QPoint(30, 7) << QRect(640, 530, 150, 67);
    QTest::newRow("bottom edge diagonally") << QPoint(50, 57) << QPoint(12, 18) << QRect(640, 530, 132, 78);
    // Where the edges meet the bottom edge wins, and a negative delta shrinks the bar to 100 by
    // 50.
    QTest::newRow("corner is the bottom edge") << QPoint(118, 58) << QPoint(-20, -10) << QRect(640, 530, 100, 50);
}

void TestDScaleBar::mouseDrags()
{
    QFETCH(QPoint, press);
    QFETCH(QPoint, delta);
    QFETCH(QRect, geometry);
    Scene scene;
    scene.bar->placeInView(scene.view);
    drag(scene.bar, press, delta);
    QCOMPARE(scene.bar->geometry(), geometry);
    // After the drag the cursor is the pointing hand, as over the inside.
    QCOMPARE(scene.bar->cursor().shape(), Qt::PointingHandCursor);
    // Placing again puts it back.
    scene.bar->placeInView(scene.view);
    QCOMPARE(scene.bar->geometry(), QRect(640, 530, 120, 60));
    // Other buttons do not drag.
    sendMouse(scene.bar, QEvent::MouseButtonPress, press, Qt::RightButton);
    sendMouse(scene.bar, QEvent::MouseMove, press + delta, Qt::RightButton);
    QCOMPARE(scene.bar->geometry(), QRect(640, 530, 120, 60));
}

void TestDScaleBar::hoverCursor_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("shape");
    QTest::newRow("inside") << QPoint(50, 20) << int(Qt::PointingHandCursor);
    // x 116, four pixels from the right edge, is already in the resize band.
    QTest::newRow("right edge") << QPoint(116, 20) << int(Qt::SizeHorCursor);
    QTest::newRow("bottom edge") << QPoint(50, 55) << int(Qt::SizeVerCursor);
    QTest::newRow("bottom right") << QPoint(118, 58) << int(Qt::SizeVerCursor);
}

void TestDScaleBar::hoverCursor()
{
    QFETCH(QPoint, at);
    QFETCH(int, shape);
    Scene scene;
    scene.bar->placeInView(scene.view);
    // Mouse tracking lets moves without a button reach the bar and set the cursor.
    QVERIFY(scene.bar->hasMouseTracking());
    sendMouse(scene.bar, QEvent::MouseMove, at, Qt::NoButton);
    QCOMPARE(int(scene.bar->cursor().shape()), shape);
}

// Without a parent the bar is a frameless window at 0.7 opacity with a black dark role.
void TestDScaleBar::topLevelWindow()
{
    QWidget view;
    view.setGeometry(100, 50, 800, 600);
    DScaleBar bar;
    QVERIFY(bar.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(qAbs(bar.windowOpacity() - 0.7) < 0.01);
    QCOMPARE(bar.backgroundRole(), QPalette::Dark);
    QCOMPARE(bar.palette().color(QPalette::Inactive, QPalette::Dark), QColor(Qt::black));
    QCOMPARE(bar.windowTitle(), QStringLiteral("Scale bar"));
    // The view's geometry counts here: 100 + 800 − 40 − 120 + 1 = 741 and 50 + 600 − 10 − 60 + 2 =
    // 582.
    bar.placeInView(&view, QPoint(1, 2));
    // Without a parent the view's own position counts.
    QCOMPARE(bar.geometry(), QRect(741, 582, 120, 60));
    // Rounded corners cut from the window.
    QVERIFY(!bar.mask().isEmpty());
    QVERIFY(!bar.mask().contains(QPoint(0, 0)));
    QVERIFY(bar.mask().contains(QPoint(60, 30)));
    // The mask leaves out the corner pixel but includes (8, 0), so the rounding ends within 8
    // pixels of the corner.
    QVERIFY(bar.mask().contains(QPoint(8, 0)));
}

void TestDScaleBar::drawBarForExport()
{
    // The viewer paints the bar into a saved view at the bar's place.
    Scene scene;
    scene.bar->placeInView(scene.view);
    // 10 um: a line from 12 to 92.
    scene.bar->setScale(0.125, QStringLiteral("um"));
    // Makes the line black, which the pixel checks on the white image rely on.
    QMetaObject::invokeMethod(scene.bar, "setBrightColorBlack");
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.translate(200, 100);
    scene.bar->drawBar(&painter);
    // The painter comes back as it was given.
    QCOMPARE(painter.transform(), QTransform::fromTranslate(200, 100));
    QVERIFY(!painter.testRenderHint(QPainter::Antialiasing));
    painter.end();
    // (260, 114) lies on the line, (260, 200) is below the 60-pixel bar and stays white, and (199,
    // 114) left of the origin is untouched.
    QCOMPARE(qGray(image.pixel(200 + 60, 100 + 14)), 0);
    QCOMPARE(qGray(image.pixel(200 + 60, 100 + 100)), 255);
    QCOMPARE(qGray(image.pixel(199 + 0, 100 + 14)), 255);

    // On a device of twice the pixel density the bar keeps its geometry in
    // device-independent pixels: the line at y 14.4 lands on row 28 or 29.
    QImage dense(240, 120, QImage::Format_RGB32);
    // In device pixels the line runs from 24 to 184 and covers rows 21.3 to 36.3 (14.4 ± 3.75,
    // doubled), so rows 22, 29 and 35 are dark at x 120, while x 200 and row 40 are not.
    dense.setDevicePixelRatio(2);
    dense.fill(Qt::white);
    QPainter densePainter(&dense);
    scene.bar->drawBar(&densePainter);
    densePainter.end();
    QCOMPARE(qGray(dense.pixel(120, 29)), 0);
    QCOMPARE(qGray(dense.pixel(180, 29)), 0);
    QVERIFY(qGray(dense.pixel(200, 29)) > 150);
    // The 7.5-pixel line is 15 rows thick there; below it only the panel.
    QCOMPARE(qGray(dense.pixel(120, 22)), 0);
    QCOMPARE(qGray(dense.pixel(120, 35)), 0);
    QVERIFY(qGray(dense.pixel(120, 40)) > 150);
}

void TestDScaleBar::pictures()
{
    Scene scene(QSize(640, 420));
    DScaleBar *bar = scene.bar;
    bar->setScale(0.3225, QStringLiteral("um"));
    // The view's position as the offset puts the bar over the view within the window.
    bar->placeInView(scene.view, scene.view->pos());
    QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
    testsupport::savePicture(&scene.window, QStringLiteral("scalebar_auto.png"));
    actionNamed(bar, QStringLiteral("20"))->trigger();
    testsupport::savePicture(&scene.window, QStringLiteral("scalebar_20.png"));
    // At 0.1 µm a pixel the 20 µm bar needs 200 pixels, which the saved picture shows running on.
    bar->setScale(0.1);
    actionNamed(bar, QStringLiteral("Gray"))->trigger();
    testsupport::savePicture(&scene.window, QStringLiteral("scalebar_runs_on_gray.png"));
    actionNamed(bar, QStringLiteral("White"))->trigger();
    actionNamed(bar, QStringLiteral("5"))->trigger();
    actionNamed(bar, QStringLiteral("Hide background"))->trigger();
    bar->setGeometry(400, 340, 200, 60);
    testsupport::savePicture(&scene.window, QStringLiteral("scalebar_no_background_wide.png"));
    actionNamed(bar, QStringLiteral("Hide value"))->trigger();
    QVERIFY(scene.window.grab(bar->geometry().adjusted(-20, -20, 20, 20))
                .save(testsupport::outPath(QStringLiteral("scalebar_no_value.png"))));

    // The automatic bar over views of several sizes, from nanometres to
    // millimetres a pixel, in one picture to look at.
    const QList<QSize> views{QSize(400, 260), QSize(900, 600), QSize(1600, 1000)};
    const QList<double> sizes{0.0021, 0.0137, 0.0645, 0.3225, 1.29, 7.3, 48.0, 900.0};
    // One 340 by 200 cell per view and pixel size: three columns, eight rows, each with the bar
    // and a caption.
    QImage sheet(3 * 340, sizes.size() * 200, QImage::Format_RGB32);
    sheet.fill(QColor(40, 60, 40));
    QPainter painter(&sheet);
    for (int v = 0; v < views.size(); ++v) {
        Scene zoomed(views[v]);
        zoomed.bar->placeInView(zoomed.view);
        for (int i = 0; i < sizes.size(); ++i) {
            zoomed.bar->setScale(sizes[i], QStringLiteral("um"));
            painter.drawPixmap(v * 340 + 10, i * 200 + 10, zoomed.bar->grab());
            painter.setPen(Qt::yellow);
            painter.drawText(v * 340 + 10, i * 200 + 195,
                             QStringLiteral("%1 um/pixel, view %2 x %3")
                                 .arg(sizes[i])
                                 .arg(views[v].width())
                                 .arg(views[v].height()));
        }
    }
    painter.end();
    QVERIFY(sheet.save(testsupport::outPath(QStringLiteral("scalebar_sizes.png"))));

    // A large view gives a large bar.
    Scene large(QSize(1400, 1000));
    large.bar->setScale(0.08, QStringLiteral("um"));
    large.bar->placeInView(large.view, large.view->pos());
    QVERIFY(QTest::qWaitForWindowExposed(&large.window));
    QVERIFY(large.window.grab(QRect(1000, 700, 400, 320))
                .save(testsupport::outPath(QStringLiteral("scalebar_large.png"))));
}

QUILLARY_APP_TEST_MAIN(TestDScaleBar)
#include "tst_dscalebar.moc"
