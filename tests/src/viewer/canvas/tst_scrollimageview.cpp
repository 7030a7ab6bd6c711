// The scrolling image view: centring and grey border, painting in pieces,
// pan, click and wheel zoom, keys, draw-mode input to the overlay layer and
// repainting only what a scroll uncovers.
#include "recordinglayer.h"
#include "scrollImageView.h"
#include "testsupport.h"
#include "viewertestsupport.h"

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using viewertest::makeImage;

// Registers the vector type with Qt's meta-type system so the splitRegion data table can hold a
// whole list of expected rectangles in one column.
Q_DECLARE_METATYPE(std::vector<QRect>)

class TestScrollImageView : public QObject {
    Q_OBJECT
private slots:
    // QTest runs each slot ending in _data first and then runs the slot of the same name once for
    // every row that table added.
    void smallImageCentred_data();
    void smallImageCentred();
    void paintsScrolledAndZoomedImage_data();
    void paintsScrolledAndZoomedImage();
    void splitRegion_data();
    void splitRegion();
    void mouse_data();
    void mouse();
    void clickBesideCentredImageReachesLayer();
    void vertexStaysOnItsPixelAtEveryZoom_data();
    void vertexStaysOnItsPixelAtEveryZoom();
    void wheel_data();
    void wheel();
    void keys();
    void scrollingToSamePlaceOrFittingImage();
    void progressiveRepaintStops();
    void cursors();
    void scrollRepaintsOnlyUncoveredStrip();
};

namespace {

// Receives the keys the view leaves, as the viewer window would.
class KeyWindow : public QWidget {
public:
    // Holds keys in the order they arrived, so a test can check exactly which keys the view let
    // through to the window.
    std::vector<int> keys;

protected:
    // Only presses are recorded, so one press and release of a key adds one entry.
    void keyPressEvent(QKeyEvent *e) override { keys.push_back(e->key()); }
};

// A shown view with an 800 x 600 canvas over an 8-bit grey image whose
// samples vary with x and y, so misplaced pieces show.
struct Fixture {
    // The sample (x * 3 + y) % 251 gives pixel (1, 0) the value 3 and pixel (0, 1) the value 1, so
    // neighbours along x and along y differ and a piece painted at the wrong offset compares
    // unequal. The modulus keeps every sample inside 8 bits.
    explicit Fixture(QSize imageSize)
        : Fixture(makeImage<uint8_t>(imageSize.width(), imageSize.height(), 1, RasterPixelUnsigned,
                                     [](unsigned x, unsigned y, unsigned) { return (x * 3 + y) % 251; }))
    {
    }

    // The image goes to the manager before the view exists, and the window is shown and sized
    // before setImageSize, so the canvas already has its final size when the view computes its
    // scroll range.
    explicit Fixture(const DImage &image)
    {
        const QSize imageSize(int(image.width()), int(image.height()));
        manager.setDisplaySize({1024, 1024});
        viewertest::show(manager, image);
        view = new DScrollImageView(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        view->setImageManager(&manager);
        layer.imageSize = imageSize;
        view->setGraphicsLayer(&layer);
        // The window gets the canvas size plus the scroll bars' hinted thickness, so that the
        // canvas itself comes out at 800 x 600, as the comparison below checks.
        const QScrollBar *v = view->findChild<QScrollBar *>(QStringLiteral("verticalScrollBar"));
        const QScrollBar *h = view->findChild<QScrollBar *>(QStringLiteral("horizontalScrollBar"));
        window.resize(800 + v->sizeHint().width(), 600 + h->sizeHint().height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(view->canvas()->size(), QSize(800, 600));
        // Centring on the middle of a 2000 x 2000 image puts the scroll position at (1000 - 400,
        // 1000 - 300) = (600, 700), which the mouse test expects.
        view->setImageSize(imageSize, QPointF(imageSize.width() / 2.0, imageSize.height() / 2.0));
        // Handles the events posted so far, so every test starts from a settled view.
        QCoreApplication::processEvents();
    }

    // Sends the event straight to the canvas without the window system, with a global position
    // mapped from the same local point.
    void mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = {})
    {
        QMouseEvent e(type, pos, view->canvas()->mapToGlobal(pos), button, buttons, mods);
        QCoreApplication::sendEvent(view->canvas(), &e);
    }

    // Renders a single display pixel through the manager; this is the reference that grabbed
    // canvas pixels are compared against.
    QRgb rendered(int x, int y) { return manager.render(x, y, x, y).pixel(0, 0); }

    // Members are destroyed in reverse order, so the manager, declared first, outlives the window
    // and the view it owns.
    WVImageManager manager;
    KeyWindow window;
    // The window is the view's parent and deletes it, so the fixture never does.
    DScrollImageView *view = nullptr;
    RecordingLayer layer;
};

// The colour the canvas paints where no image lies.
const QRgb kGrey = qRgb(128, 128, 128);

} // namespace

void TestScrollImageView::smallImageCentred_data()
{
    QTest::addColumn<bool>("centre");
    QTest::addColumn<QPoint>("origin");
    // The centred origin is ((800 - 300) / 2, (600 - 200) / 2) = (250, 200).
    QTest::newRow("centred") << true << QPoint(250, 200);
    QTest::newRow("top-left") << false << QPoint(0, 0);
}

void TestScrollImageView::smallImageCentred()
{
    QFETCH(bool, centre);
    QFETCH(QPoint, origin);
    Fixture f({300, 200});
    f.view->setCenterSmallImages(centre);
    const QImage shot = f.view->canvas()->grab().toImage();

    // An image smaller than the canvas leaves nothing to scroll, so both bars have a maximum of 0.
    QCOMPARE(f.view->findChild<QScrollBar *>(QStringLiteral("horizontalScrollBar"))->maximum(), 0);
    QCOMPARE(f.view->findChild<QScrollBar *>(QStringLiteral("verticalScrollBar"))->maximum(), 0);
    QCOMPARE(f.view->centringOffset(), origin);
    // Image corners and a point inside land where they should; just outside is grey.
    for (QPoint p : {QPoint(0, 0), QPoint(299, 0), QPoint(0, 199), QPoint(299, 199), QPoint(17, 150)})
        QCOMPARE(shot.pixel(origin + p), f.rendered(p.x(), p.y()));
    // The pixel just right of the image, the pixel just below it and the far corner of the canvas
    // must all be border.
    for (QPoint p : {origin + QPoint(300, 0), origin + QPoint(0, 200), QPoint(799, 599)})
        QCOMPARE(shot.pixel(p), kGrey);
    // Only a centred image has a margin above and to its left; at origin (0, 0) the point (-1, -1)
    // is off the canvas.
    if (centre)
        QCOMPARE(shot.pixel(origin - QPoint(1, 1)), kGrey);

    f.layer.drawCross = true;
    const QImage crossed = f.view->grab().toImage();
    // Saves the shot to the test output folder so it can be looked at when a comparison fails.
    crossed.save(testsupport::outPath(QStringLiteral("small-%1.png").arg(centre ? "centred" : "left")));
    QCOMPARE(crossed.pixel(origin), qRgb(0, 0, 255)); // the cross starts at image (0, 0)

    // The layer draws in image pixels under the view's mapping and is told the visible part.
    QCOMPARE(f.layer.lastTransform.map(QPointF(0, 0)), QPointF(origin));
    // The image fits whole, so the visible part is the full 300 x 200 image.
    QCOMPARE(f.layer.lastRegion, QRegion(0, 0, 300, 200));
}

void TestScrollImageView::paintsScrolledAndZoomedImage_data()
{
    QTest::addColumn<int>("zoom");
    QTest::newRow("full size") << 0;
    QTest::newRow("zoomed in") << 1;
    QTest::newRow("zoomed out") << -1;
}

void TestScrollImageView::paintsScrolledAndZoomedImage()
{
    QFETCH(int, zoom);
    Fixture f({2000, 1500});
    f.manager.setZoom(zoom);
    QCOMPARE(f.manager.zoomLevel, zoom);
    // The view is given the zoomed display size, not the image size, because scroll positions are
    // measured in display pixels.
    const QSize zoomed(f.manager.displayWidth(), f.manager.displayHeight());
    f.view->setImageSize(zoomed, QPointF(zoomed.width() / 2.0, zoomed.height() / 2.0));
    f.view->scrollTo({123, 45}, true);
    QCOMPARE(f.view->scrollPosition(), QPointF(123, 45));
    const QImage shot = f.view->canvas()->grab().toImage();
    for (QPoint p : {QPoint(0, 1), QPoint(5, 300), QPoint(799, 598), QPoint(400, 17)})
        QCOMPARE(shot.pixel(p), f.rendered(p.x() + 123, p.y() + 45));
    const double s = f.manager.scale();
    // The layer's mapping scales image pixels by s and then shifts by minus the scroll position.
    // For example, s = 2 would send (100, 100) to (77, 155).
    QCOMPARE(f.layer.lastTransform.map(QPointF(100, 100)), QPointF(100 * s - 123, 100 * s - 45));
    // The region is the canvas rectangle at the scroll position in display coordinates, so it is
    // the same at every zoom.
    QCOMPARE(f.layer.lastRegion, QRegion(123, 45, 800, 600));
}

void TestScrollImageView::splitRegion_data()
{
    QTest::addColumn<QRegion>("region");
    QTest::addColumn<std::vector<QRect>>("pieces");
    // 3000 splits into widths 1024, 1024 and 3000 - 2048 = 952, and 1500 into heights 1024 and
    // 476. The pieces run row by row.
    QTest::newRow("3000 x 1500") << QRegion(0, 0, 3000, 1500)
                                 << std::vector<QRect>{{0, 0, 1024, 1024},   {1024, 0, 1024, 1024},
                                                       {2048, 0, 952, 1024}, {0, 1024, 1024, 476},
                                                       {1024, 1024, 1024, 476}, {2048, 1024, 952, 476}};
    // The cells start at the rectangle's own top (y = 7), not at multiples of 1024. That gives
    // starts 7, 1031 and 2055, and a last height of 7 + 2500 - 2055 = 452.
    QTest::newRow("one pixel wide") << QRegion(5, 7, 1, 2500)
                                    << std::vector<QRect>{{5, 7, 1, 1024}, {5, 1031, 1, 1024}, {5, 2055, 1, 452}};
    // Starting again at x = 1500, the 1100 wide rectangle splits into 1024 and 76, while the small
    // one stays whole.
    QTest::newRow("cells start at each rectangle")
        << (QRegion(0, 0, 10, 10) + QRegion(1500, 2000, 1100, 10))
        << std::vector<QRect>{{0, 0, 10, 10}, {1500, 2000, 1024, 10}, {2524, 2000, 76, 10}};
    // An empty region yields no pieces.
    QTest::newRow("empty") << QRegion() << std::vector<QRect>{};
}

void TestScrollImageView::splitRegion()
{
    QFETCH(QRegion, region);
    QFETCH(std::vector<QRect>, pieces);
    // splitRegion is static, so it is tested without any view.
    QCOMPARE(DScrollImageView::splitRegion(region, 1024), pieces);
}

void TestScrollImageView::mouse_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("alt");
    QTest::addColumn<bool>("withLayer");
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QPointF>("scrolled");
    QTest::addColumn<QString>("layerSees");
    // Dragging the mouse up and left by (40, 20) moves the scroll position by +(40, 20), so the
    // image follows the mouse.
    const QPointF none(0, 0), dragged(40, 20);
    // zoom is the expected zoom step (0 when none is requested), scrolled is the expected change
    // of scroll position, and layerSees lists the events the layer receives: P press, M move, R
    // release, D double click.
    QTest::newRow("view click") << 0 << false << true << "click" << 1 << none << "";
    QTest::newRow("view right click") << 0 << false << true << "right" << -1 << none << "";
    QTest::newRow("view drag") << 0 << false << true << "drag" << 0 << dragged << "";
    QTest::newRow("view double click") << 0 << false << true << "double" << 0 << none << "";
    // Mode 1 hands press, move, release and double click to the layer and neither zooms nor
    // scrolls. With Alt held, the view takes the click and the drag back as in mode 0, but a
    // double click still reaches the layer.
    QTest::newRow("draw click") << 1 << false << true << "click" << 0 << none << "PR";
    QTest::newRow("draw drag") << 1 << false << true << "drag" << 0 << none << "PMR";
    QTest::newRow("draw double click") << 1 << false << true << "double" << 0 << none << "D";
    QTest::newRow("draw alt click") << 1 << true << true << "click" << 1 << none << "";
    QTest::newRow("draw alt drag") << 1 << true << true << "drag" << 0 << dragged << "";
    QTest::newRow("draw alt double click") << 1 << true << true << "double" << 0 << none << "D";
    // In mode 1 with no layer, a gesture does nothing at all: no scroll, no zoom request.
    QTest::newRow("draw without layer click") << 1 << false << false << "click" << 0 << none << "";
    QTest::newRow("draw without layer drag") << 1 << false << false << "drag" << 0 << none << "";
}

void TestScrollImageView::mouse()
{
    QFETCH(int, mode);
    QFETCH(bool, alt);
    QFETCH(bool, withLayer);
    QFETCH(QString, gesture);
    QFETCH(int, zoom);
    QFETCH(QPointF, scrolled);
    QFETCH(QString, layerSees);
    Fixture f({2000, 2000});
    f.view->setInputMode(mode);
    if (!withLayer)
        f.view->setGraphicsLayer(nullptr);
    const QPointF start = f.view->scrollPosition();
    // (1000, 1000) centred on an 800 x 600 canvas.
    QCOMPARE(start, QPointF(600, 700));
    QSignalSpy zooms(f.view, &DScrollImageView::zoomChangeRequest);
    QSignalSpy cursor(f.view, &DScrollImageView::cursorMoved);
    const Qt::KeyboardModifiers mods = alt ? Qt::AltModifier : Qt::NoModifier;
    const QPointF p(400, 300);
    const Qt::MouseButton b = gesture == "right" ? Qt::RightButton : Qt::LeftButton;
    if (gesture == "double") {
        f.mouse(QEvent::MouseButtonDblClick, p, b, b, mods);
    } else {
        f.mouse(QEvent::MouseButtonPress, p, b, b, mods);
        if (gesture == "drag")
            f.mouse(QEvent::MouseMove, p - QPointF(40, 20), Qt::NoButton, b, mods);
        // The release comes at the end of the drag, with no buttons still held.
        f.mouse(QEvent::MouseButtonRelease, p - (gesture == "drag" ? QPointF(40, 20) : QPointF()), b, {}, mods);
    }

    QCOMPARE(f.view->scrollPosition(), start + scrolled);
    QCOMPARE(zooms.size(), zoom ? 1 : 0);
    if (zoom) {
        QCOMPARE(zooms[0][0].toInt(), zoom);
        QCOMPARE(zooms[0][1].toBool(), false);
        // The request carries the step, a false flag and the clicked point in zoomed-display
        // coordinates: (400, 300) + (600, 700) = (1000, 1000).
        QCOMPARE(zooms[0][2].toPointF(), p + start);
    }
    if (gesture == "drag") {
        QCOMPARE(cursor.size(), 1); // every mode reports the cursor
        // reported before the drag scrolls
        QCOMPARE(cursor[0][0].toPoint(), (p - QPointF(40, 20) + start).toPoint());
    }
    QString seen;
    for (const auto &m : f.layer.mice) {
        // Any event other than press, move or release is counted as a double click, the only other
        // type this test sends.
        seen += m.type == QEvent::MouseButtonPress ? 'P' : m.type == QEvent::MouseMove ? 'M'
              : m.type == QEvent::MouseButtonRelease ? 'R' : 'D';
        // The layer must receive the modifiers unchanged, including Alt in the rows where the view
        // keeps the gesture.
        QCOMPARE(m.modifiers, mods);
    }
    QCOMPARE(seen, layerSees);
    if (!f.layer.mice.empty()) {
        QCOMPARE(f.layer.mice[0].position, p + start); // zoomed-display coordinates
        QCOMPARE(f.layer.mice[0].button, b);
    }
}

void TestScrollImageView::clickBesideCentredImageReachesLayer()
{
    // A 300 x 200 image centred on the canvas, offset (250, 200), with mode 1 sending clicks to
    // the layer.
    Fixture f({300, 200});
    f.view->setInputMode(1);
    f.mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    f.mouse(QEvent::MouseButtonRelease, {790, 590}, Qt::LeftButton, {});
    QCOMPARE(f.layer.mice.size(), size_t(2));
    // The layer receives the canvas point minus the centring offset, (10, 10) - (250, 200), even
    // though that lies outside the image.
    QCOMPARE(f.layer.mice[0].position, QPointF(-240, -190));
    QCOMPARE(f.layer.mice[1].position, QPointF(540, 390));
    // viewToImage maps both points outside the image onto its nearest corner pixels, (0, 0) and
    // (299, 199).
    QCOMPARE(f.manager.viewToImage(f.layer.mice[0].position), QPointF(0, 0));
    QCOMPARE(f.manager.viewToImage(f.layer.mice[1].position), QPointF(299, 199));
}

void TestScrollImageView::vertexStaysOnItsPixelAtEveryZoom_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<bool>("smooth");
    // Smooth rows are made only for zooms above 0, giving three plain rows plus three zooms with
    // both, nine rows in all.
    for (int zoom : {-2, -1, 0, 1, 2, 3})
        for (bool smooth : {false, true})
            if (zoom > 0 || !smooth)
                QTest::newRow(qPrintable(QStringLiteral("z%1%2").arg(zoom).arg(smooth ? " smooth" : ""))) << zoom << smooth;
}

void TestScrollImageView::vertexStaysOnItsPixelAtEveryZoom()
{
    // One lit pixel on black; the view scrolled to a fractional position.
    // The layer's mapping puts the pixel's corner (an integer vertex) on the
    // corner of the pixels that show it, and a click on those pixels lands
    // inside it, at every zoom.
    QFETCH(int, zoom);
    QFETCH(bool, smooth);
    const QPoint lit(1000, 752);
    Fixture f(makeImage<uint8_t>(2000, 1500, 1, RasterPixelUnsigned, [&](unsigned x, unsigned y, unsigned) {
        return x == unsigned(lit.x()) && y == unsigned(lit.y()) ? 255 : 0;
    }));
    f.manager.smoothZoom = smooth;
    // The call returns whether the zoom was set; the test needs it set before reading the scale.
    QVERIFY(f.manager.setZoom(zoom, true));
    const double s = f.manager.scale();
    const QSize zoomed(f.manager.displayWidth(), f.manager.displayHeight());
    // Centring on the lit pixel's display position keeps it on the canvas at every zoom.
    f.view->setImageSize(zoomed, QPointF(lit) * s);
    // Scrolling to a fractional position puts the lit pixel near canvas (300.4, 200.6), so any
    // rounding in the mapping would shift its block.
    f.view->scrollTo(QPointF(lit) * s - QPointF(300.4, 200.6), true);
    f.view->setInputMode(1);
    const QImage shot = f.view->canvas()->grab().toImage();

    // The image area of what shows the lit pixel: itself, or the pyramid
    // pixel that holds it.
    const double extent = std::max(1.0, 1.0 / s);
    const QRectF litArea(QPointF(lit), QSizeF(extent, extent));
    const QRectF onCanvas = f.layer.lastTransform.mapRect(litArea);
    // The mapped area must fall on whole canvas pixels, or its corner would sit inside a displayed
    // pixel.
    QCOMPARE(onCanvas, QRectF(onCanvas.toRect()));
    const QRect block = onCanvas.toRect();
    QVERIFY(QRect(0, 0, 800, 600).contains(block));

    QRect lighted;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (qRed(shot.pixel(x, y)) > 0 && shot.pixel(x, y) != kGrey)
                lighted |= QRect(x, y, 1, 1);
    if (!smooth) {
        QCOMPARE(lighted, block);
    } else {
        // The tent spreads the pixel evenly around the centre of its block.
        QCOMPARE(lighted.center(), block.center());
        // Smoothing widens the block by s pixels on each side; with s = 2, a 2 x 2 block lights a
        // 6 x 6 area.
        QCOMPARE(lighted.size(), block.size() + QSize(2, 2) * int(s));
        for (int y = lighted.top(); y <= lighted.bottom(); ++y)
            for (int x = lighted.left(); x <= lighted.right(); ++x) {
                // The point reflected through the lit area's centre must have the same colour, so
                // the spread is symmetric.
                const QPoint mirror = lighted.topLeft() + lighted.bottomRight() - QPoint(x, y);
                QCOMPARE(shot.pixel(x, y), shot.pixel(mirror));
            }
    }

    // Pressing on the first and the last canvas pixel of the block must land inside the lit area
    // both times.
    for (QPoint press : {block.topLeft(), block.bottomRight()}) {
        f.layer.mice.clear();
        f.mouse(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        f.mouse(QEvent::MouseButtonRelease, press, Qt::LeftButton, {});
        QCOMPARE(f.layer.mice.size(), size_t(2));
        const QPointF at = f.manager.viewToImage(f.layer.mice[0].position);
        // QRectF::contains includes the right and bottom edges, so the extra checks keep the area
        // half-open: a point on the far edge belongs to the next pixel.
        QVERIFY2(litArea.contains(at) && at.x() < litArea.right() && at.y() < litArea.bottom(),
                 qPrintable(QStringLiteral("(%1, %2)").arg(at.x()).arg(at.y())));
    }
}

void TestScrollImageView::wheel_data()
{
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<int>("wheelToPan");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QPointF>("scrolled");
    QTest::newRow("towards the user zooms in") << QPoint(0, -120) << 0 << 1 << QPointF(0, 0);
    QTest::newRow("away zooms out") << QPoint(0, 120) << 0 << -1 << QPointF(0, 0);
    // With wheelToPan set, one notch of 120 scrolls 15 pixels in the opposite sense, so -120 moves
    // down by 15.
    QTest::newRow("pan down") << QPoint(0, -120) << 1 << 0 << QPointF(0, 15);
    // A delta of 20 gives 20 * 15 / 120 = 2.5, truncated to a step of 2.
    QTest::newRow("pan up, step truncated") << QPoint(0, 20) << 1 << 0 << QPointF(0, -2);
    // A horizontal delta scrolls sideways even without wheelToPan: 120 moves left by 15.
    QTest::newRow("horizontal scrolls left") << QPoint(120, 0) << 0 << 0 << QPointF(-15, 0);
}

void TestScrollImageView::wheel()
{
    QFETCH(QPoint, delta);
    QFETCH(int, wheelToPan);
    QFETCH(int, zoom);
    QFETCH(QPointF, scrolled);
    Fixture f({2000, 2000});
    f.view->setInputMode(1); // the wheel stays with the view in draw mode too
    f.view->setWheelToPan(wheelToPan);
    QSignalSpy zooms(f.view, &DScrollImageView::zoomChangeRequest);
    const QPointF start = f.view->scrollPosition();
    const QPointF p(100, 50);
    // The pixel delta is empty and the angle delta carries the turn, as a mouse wheel sends it.
    QWheelEvent e(p, f.view->canvas()->mapToGlobal(p), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(f.view->canvas(), &e);
    QCOMPARE(f.view->scrollPosition(), start + scrolled);
    QCOMPARE(zooms.size(), zoom ? 1 : 0);
    if (zoom) {
        QCOMPARE(zooms[0][0].toInt(), zoom);
        QCOMPARE(zooms[0][2].toPointF(), p + start);
    }
    // No wheel event reaches the layer, even in mode 1.
    QCOMPARE(f.layer.wheels, 0);
}

void TestScrollImageView::keys()
{
    Fixture f({2000, 2000});
    const QPointF start = f.view->scrollPosition();
    auto press = [&](int key) {
        // Both press and release are sent because the layer records releases too, as negated key
        // codes.
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(f.view->canvas(), &e);
        QKeyEvent r(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(f.view->canvas(), &r);
    };
    press(Qt::Key_Right);
    press(Qt::Key_Down);
    // Each arrow scrolls 80 pixels across or 60 down; Left cancels Right, and two Ups leave a net
    // -60.
    QCOMPARE(f.view->scrollPosition(), start + QPointF(80, 60));
    press(Qt::Key_Left);
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    QCOMPARE(f.view->scrollPosition(), start + QPointF(0, -60));
    press(Qt::Key_A); // the window's own key handling gets the rest
    // Only A reached the window; the view used the arrows itself.
    QCOMPARE(f.window.keys, std::vector<int>{Qt::Key_A});
    QVERIFY(f.layer.keys.empty());

    // In mode 1, arrows no longer scroll. Every key goes to the layer as its code on press and
    // minus its code on release, and none reaches the window.
    f.view->setInputMode(1);
    press(Qt::Key_Right);
    press(Qt::Key_A);
    QCOMPARE(f.view->scrollPosition(), start + QPointF(0, -60));
    QCOMPARE(f.layer.keys, (std::vector<int>{Qt::Key_Right, -Qt::Key_Right, Qt::Key_A, -Qt::Key_A}));
    QCOMPARE(f.window.keys.size(), size_t(1));

    f.view->setGraphicsLayer(nullptr); // draw mode without a layer: keys do nothing
    press(Qt::Key_Right);
    press(Qt::Key_A);
    QCOMPARE(f.view->scrollPosition(), start + QPointF(0, -60));
    QCOMPARE(f.window.keys.size(), size_t(1));
}

void TestScrollImageView::scrollingToSamePlaceOrFittingImage()
{
    Fixture big({2000, 2000});
    QSignalSpy moved(big.view, &DScrollImageView::viewAreaMoved);
    // Scrolling to where the view already is emits no move signal.
    big.view->scrollTo(big.view->scrollPosition());
    QCOMPARE(moved.size(), 0);
    big.view->scrollTo({-50, 5000}); // clamped to the bars' range
    // The vertical range ends at 2000 - 600 = 1400, and -50 clamps to 0.
    QCOMPARE(big.view->scrollPosition(), QPointF(0, 1400));
    QCOMPARE(moved.size(), 1);
    // The signal carries the visible rectangle in display coordinates: the canvas size at the new
    // position.
    QCOMPARE(moved[0][0].toRectF(), QRectF(0, 1400, 800, 600));

    Fixture small({300, 200});
    QSignalSpy smallMoved(small.view, &DScrollImageView::viewAreaMoved);
    // An image that fits cannot scroll, so the position stays at (0, 0) and no signal is sent.
    small.view->scrollTo({10, 10}, true);
    QCOMPARE(small.view->scrollPosition(), QPointF(0, 0));
    QCOMPARE(smallMoved.size(), 0);
    // The visible rectangle is the whole image, not the larger canvas.
    QCOMPARE(small.view->visibleRect(), QRectF(0, 0, 300, 200));
}

namespace {

// A running operation that the user cancels after a number of checks.
struct CancellingOperation : DViewerOperations {
    // With running false, every check answers cancelled without counting. Otherwise, checks 1 to
    // cancelAfter answer no and each later one yes.
    bool operationCancelled() override { return !running || ++checks > cancelAfter; }
    void operationStart() override { ++starts; }
    void operationStop() override { ++stops; }
    bool running = true;
    int cancelAfter = 0;
    // Counts of cancel checks and of operationStart and operationStop calls, read by the test.
    int checks = 0, starts = 0, stops = 0;
};

} // namespace

void TestScrollImageView::progressiveRepaintStops()
{
    Fixture f({2000, 2000});
    CancellingOperation op;
    op.cancelAfter = 1 + 1 + 4; // the first check, then the first row and four of its eight cells
    f.view->setViewerWindow(&op);
    // 100 pixel tiles split the 800 x 600 canvas into 6 rows of 8.
    f.view->setTileSize(100);
    f.view->setProgressiveRepaint(true);
    qint64 before = f.view->renderedArea();
    f.view->onUpdateScreen();
    // Four tiles of 100 x 100 were rendered before the cancel, 40000 pixels.
    QCOMPARE(f.view->renderedArea() - before, qint64(4 * 100 * 100));
    // The operation is started once and stopped once for the interrupted repaint.
    QCOMPARE(op.starts, 1);
    QCOMPARE(op.stops, 1);

    op.running = false; // no operation: the whole canvas, nothing started
    before = f.view->renderedArea();
    f.view->onUpdateScreen();
    // 800 * 600 = 480000 pixels, all tiles, and no further start.
    QCOMPARE(f.view->renderedArea() - before, qint64(800 * 600));
    QCOMPARE(op.starts, 1);
}

void TestScrollImageView::scrollRepaintsOnlyUncoveredStrip()
{
    WVImageManager manager;
    manager.setDisplaySize({1024, 1024});
    // 16-bit samples x * 7 + y differ from pixel to pixel, so an unrepainted strip would show
    // wrong values.
    viewertest::show(manager, makeImage<uint16_t>(8192, 8192, 1, RasterPixelUnsigned,
                                                 [](unsigned x, unsigned y, unsigned) { return x * 7 + y; }));
    KeyWindow window;
    auto *view = new DScrollImageView(&window);
    view->setGeometry(0, 0, 700, 500);
    view->setImageManager(&manager);
    window.resize(700, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    view->setImageSize({8192, 8192}, {4096, 4096});
    QCoreApplication::processEvents();
    const QSize c = view->canvas()->size();
    // Waits until at least one full canvas has been rendered, so later increases come only from
    // scrolling.
    QTRY_VERIFY(view->renderedArea() >= qint64(c.width()) * c.height());

    struct Step {
        QPointF by;
        qint64 area;
    };
    // Scrolling 100 to the right uncovers a strip 100 wide and as tall as the canvas. Scrolling by
    // (-30, -40) uncovers an L-shape whose corner would be counted twice; a 700 x 500 canvas would
    // give 15000 + 28000 - 1200 = 41800 pixels.
    for (const Step &s : {Step{{100, 0}, qint64(100) * c.height()},
                          Step{{-30, -40}, qint64(30) * c.height() + qint64(40) * c.width() - 30 * 40}}) {
        const qint64 before = view->renderedArea();
        view->scrollBy(s.by);
        QTRY_COMPARE(view->renderedArea() - before, s.area);
        // Waiting 50 ms more and checking again shows that no later repaint of the whole canvas
        // follows.
        QTest::qWait(50);
        QCOMPARE(view->renderedArea() - before, s.area);
    }
    // What stayed and what was painted together show the new position.
    const QImage screen = window.screen()->grabWindow(window.winId()).toImage();
    // After the last scroll up and left, (5, 5) lies in the newly painted strip, while the
    // bottom-right probe shows pixels moved by the scroll.
    const QPoint probe(5, 5);
    const QPointF at = view->scrollPosition() + QPointF(probe);
    QCOMPARE(screen.pixel(view->canvas()->mapTo(&window, probe)), manager.render(at.x(), at.y(), at.x(), at.y()).pixel(0, 0));
    const QPoint kept(c.width() - 5, c.height() - 5);
    const QPointF at2 = view->scrollPosition() + QPointF(kept);
    QCOMPARE(screen.pixel(view->canvas()->mapTo(&window, kept)), manager.render(at2.x(), at2.y(), at2.x(), at2.y()).pixel(0, 0));
}

void TestScrollImageView::cursors()
{
    Fixture f({2000, 2000});
    QWidget *canvas = f.view->canvas();
    f.mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    // Pressing in the default mode shows the move cursor.
    QCOMPARE(canvas->cursor().shape(), Qt::SizeAllCursor);
    f.view->setUseLargeCursors(true); // re-applies the shape in force
    QCOMPARE(canvas->cursor().shape(), Qt::BitmapCursor);
    // Large cursors are 128 x 128 pixmaps; this one has its hot spot at the centre.
    QCOMPARE(canvas->cursor().pixmap().size(), QSize(128, 128));
    QCOMPARE(canvas->cursor().hotSpot(), QPoint(64, 64));
    canvas->cursor().pixmap().save(testsupport::outPath(QStringLiteral("large-move.png")));
    f.mouse(QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton, {});
    // On release, the large arrow replaces the move cursor, with its hot spot near the tip.
    QCOMPARE(canvas->cursor().hotSpot(), QPoint(9, 8));
    canvas->cursor().pixmap().save(testsupport::outPath(QStringLiteral("large-arrow.png")));
    f.view->onSetViewCursor(Qt::CrossCursor);
    // A cross cursor set through the slot stays a plain shape while large cursors are on.
    QCOMPARE(canvas->cursor().shape(), Qt::CrossCursor);
    f.view->setUseLargeCursors(false);
    // 0 is Qt::ArrowCursor, so the default cursor returns.
    f.view->onSetViewCursor(0);
    QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
}

// Creates the application and runs every private slot; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestScrollImageView)
#include "tst_scrollimageview.moc"
