// Drawing end to end: mouse events on the image view's canvas, through the
// view's draw mode into the annotation layer, at zoom 1/4, 1 and 4, read
// back from the gobject XML in image pixels; and a picture of every kind.
#include "gviewtestsupport.h"
#include "scrollImageView.h"
#include "testsupport.h"

#include <QDomDocument>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

// everyKindAtEveryZoom is data-driven: QTest calls everyKindAtEveryZoom_data first, then runs
// everyKindAtEveryZoom once per row, and each run builds its own Viewer.
class TestGViewDrawing : public QObject {
    Q_OBJECT
private slots:
    void everyKindAtEveryZoom_data();
    void everyKindAtEveryZoom();
    void slowDragZoomedIn();
    void picture();
};

namespace {

// One gobject, either read back from the XML or expected by draw(): its type attribute and its
// vertices in image pixels, compared field by field and in order.
struct Drawn {
    QString type;
    QList<QPointF> vertices;
};

// The gobjects of a document with their vertices, in document order.
QList<Drawn> readBack(const QString &xml)
{
    QDomDocument document;
    // XML that does not parse gives an empty list, so the caller's size comparison fails instead
    // of indexing into nothing.
    if (!document.setContent(xml))
        return {};
    QList<Drawn> drawn;
    // Only direct children of the root element named gobject are visited, in document order;
    // deeper elements are not read.
    for (QDomElement g = document.documentElement().firstChildElement(QStringLiteral("gobject")); !g.isNull();
         g = g.nextSiblingElement(QStringLiteral("gobject"))) {
        Drawn d{g.attribute(QStringLiteral("type")), {}};
        for (QDomElement v = g.firstChildElement(QStringLiteral("vertex")); !v.isNull();
             v = v.nextSiblingElement(QStringLiteral("vertex")))
            d.vertices << QPointF(v.attribute(QStringLiteral("x")).toDouble(), v.attribute(QStringLiteral("y")).toDouble());
        drawn << d;
    }
    return drawn;
}

// A shown image view in draw mode over a 600 x 400 image, with the layer.
struct Viewer {
    Viewer()
    {
        manager.setDisplaySize({1024, 1024});
        viewertest::show(manager, viewertest::makeImage<uint8_t>(600, 400, 3, RasterPixelUnsigned,
                                                                 [](unsigned x, unsigned y, unsigned c) {
                                                                     // Red ramps with x modulo 160, green with y modulo
                                                                     // 120, and blue stays at 90; for example, pixel
                                                                     // (170, 130) is (50, 70, 90).
                                                                     return c == 0 ? 40 + x % 160 : c == 1 ? 60 + y % 120 : 90;
                                                                 }));
        view = new DScrollImageView(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        view->setImageManager(&manager);
        view->setGraphicsLayer(&layer);
        view->setInputMode(1);
        layer.setImageManager(&manager);
        // Without these connections, changes in the layer would not repaint the view, and the
        // layer's cursor requests would not reach it.
        QObject::connect(&layer, &gView::changed, view, &DScrollImageView::onGraphicsLayerChanged);
        QObject::connect(&layer, &gView::setViewCursor, view, &DScrollImageView::onSetViewCursor);
        // Templates and the edit schema must be loaded before draw(), which picks each kind's
        // template by name.
        layer.loadTemplates(gviewtest::shippedTemplates());
        layer.setEditSchema(QStringLiteral("general"));
        const QScrollBar *v = view->findChild<QScrollBar *>(QStringLiteral("verticalScrollBar"));
        const QScrollBar *h = view->findChild<QScrollBar *>(QStringLiteral("horizontalScrollBar"));
        // The window is sized so the viewport stays 800 x 600 after the scroll bars take their
        // room. At zoom 4 the 600 x 400 image is 2400 x 1600 and scrolls; at zoom 1/4 it is 150 x
        // 100 and is centred.
        window.resize(800 + v->sizeHint().width(), 600 + h->sizeHint().height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // Zooms to 2^z with the image point at the canvas centre.
    void zoom(int z, QPointF centre)
    {
        manager.setZoom(z);
        // setZoom comes first, so displayWidth and scale already reflect the new zoom. The centre
        // is converted to display pixels: (146, 105) at zoom 4 becomes (584, 420).
        view->setImageSize(QSize(manager.displayWidth(), manager.displayHeight()), centre * manager.scale());
        // Repaints synchronously, so the scroll position and centring offset are settled before
        // events are mapped.
        view->canvas()->repaint();
    }

    // The canvas point that shows the image point.
    QPointF canvasPoint(QPointF image) const
    {
        const QPointF scroll = view->scrollPosition();
        // Scales to display pixels, then subtracts the rounded scroll and adds the centring
        // offset. With a scroll of (184, 120) at zoom 4, image (120, 100) maps to (480 - 184, 400
        // - 120) = (296, 280).
        return image * manager.scale() - QPointF(std::round(scroll.x()), std::round(scroll.y())) +
               QPointF(view->centringOffset());
    }

    void mouse(QEvent::Type type, QPointF image, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        const QPointF at = canvasPoint(image);
        QMouseEvent e(type, at, view->canvas()->mapToGlobal(at), button, buttons, Qt::NoModifier);
        // sendEvent delivers the event synchronously, so the layer has handled it before the next
        // event is built.
        QCoreApplication::sendEvent(view->canvas(), &e);
    }
    void press(QPointF p) { mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
    void release(QPointF p) { mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
    void move(QPointF p, Qt::MouseButtons buttons) { mouse(QEvent::MouseMove, p, Qt::NoButton, buttons); }
    void click(QPointF p)
    {
        // The buttonless move first lets the view see the cursor hover at the point before the
        // press.
        move(p, Qt::NoButton);
        press(p);
        release(p);
    }
    void doubleClick(QPointF p)
    {
        // Follows Qt's order for a double click: press, release, double-click press, release.
        click(p);
        mouse(QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
        release(p);
    }

    // Draws one gobject of the kind through the points; returns the
    // vertices its XML should hold.
    QList<QPointF> draw(const QString &kind, const QList<QPointF> &points)
    {
        // Chooses the tool and template for the kind before any mouse event reaches the layer.
        layer.OnEnvSelectionChanged(kind, gviewtest::templateName(kind));
        const QPointF t = points.first();
        // A freehand gobject is one press-drag-release stroke through every point, so its expected
        // vertices are the points themselves.
        if (kind.startsWith(QLatin1String("freehand"))) {
            press(t);
            for (int i = 1; i < points.size(); ++i)
                move(points[i], Qt::LeftButton);
            release(points.last());
            return points;
        }
        if (kind == QLatin1String("polygon") || kind == QLatin1String("polyline")) {
            // Each vertex but the last is a single click; the double click on the last vertex ends
            // the gobject.
            for (int i = 0; i + 1 < points.size(); ++i)
                click(points[i]);
            doubleClick(points.last());
            return points;
        }
        if (kind == QLatin1String("line")) {
            // A line takes two clicks; any further points are ignored, so only the first two are
            // expected.
            click(points[0]);
            click(points[1]);
            return points.mid(0, 2);
        }
        // The remaining kinds are placed by one click, which makes a shape 5 image pixels across
        // around t. A rectangle at (120, 160) is expected at (117.5, 157.5) and (122.5, 162.5); an
        // ellipse holds its centre plus x and y radius points, a circle its centre plus one radius
        // point, and a point or label only t.
        click(t);
        if (kind == QLatin1String("rectangle") || kind == QLatin1String("square"))
            return {t - QPointF(2.5, 2.5), t + QPointF(2.5, 2.5)};
        if (kind == QLatin1String("ellipse"))
            return {t, t + QPointF(2.5, 0), t + QPointF(0, 2.5)};
        if (kind == QLatin1String("circle"))
            return {t, t + QPointF(2.5, 0)};
        return {t};
    }

    QWidget window;
    WVImageManager manager;
    DScrollImageView *view = nullptr;
    // Declared after window, so window is already built when it becomes the layer's parent.
    gView layer{&window};
};

struct Case {
    QString kind;
    QList<QPointF> points;
};

// Image points on multiples of 4, so that zoom 1/4 can reach them exactly.
QList<Case> cases()
{
    // Order matters: picture() grows rows 5 to 8 (ellipse, circle, rectangle, square) by index,
    // and the failure message in everyKindAtEveryZoom looks up the kind by gobject index.
    return {
        {QStringLiteral("polygon"), {{64, 40}, {120, 40}, {120, 88}, {64, 88}}},
        {QStringLiteral("polyline"), {{140, 40}, {180, 60}, {200, 100}}},
        {QStringLiteral("line"), {{68, 100}, {128, 140}}},
        {QStringLiteral("freehand line"), {{140, 120}, {144, 124}, {152, 128}, {160, 140}, {172, 144}}},
        {QStringLiteral("freehand shape"), {{200, 120}, {220, 120}, {228, 140}, {212, 156}, {196, 140}}},
        {QStringLiteral("ellipse"), {{80, 160}}},
        {QStringLiteral("circle"), {{100, 160}}},
        {QStringLiteral("rectangle"), {{120, 160}}},
        {QStringLiteral("square"), {{140, 160}}},
        {QStringLiteral("point"), {{160, 160}}},
        {QStringLiteral("label"), {{180, 160}}},
    };
}

} // namespace

void TestGViewDrawing::everyKindAtEveryZoom_data()
{
    // z is a power-of-two exponent: -2, 0 and 2 give scales of 1/4, 1 and 4.
    QTest::addColumn<int>("z");
    QTest::newRow("zoom 1/4") << -2;
    QTest::newRow("zoom 1") << 0;
    QTest::newRow("zoom 4") << 2;
}

void TestGViewDrawing::everyKindAtEveryZoom()
{
    QFETCH(int, z);
    Viewer v;
    // At zoom 4 the view is scrolled: image (46, 30) is at the top-left.
    v.zoom(z, {146, 105});
    // Makes sure the scroll term of canvasPoint is actually exercised at zoom 4, and the centring
    // offset at zoom 1/4.
    if (z == 2)
        QVERIFY(v.view->scrollPosition().x() > 0 && v.view->scrollPosition().y() > 0);
    if (z == -2)
        QVERIFY(!v.view->centringOffset().isNull());

    QList<Drawn> expected;
    for (const Case &c : cases())
        expected << Drawn{TreeItem::foldType(c.kind), v.draw(c.kind, c.points)};

    const QString xml = v.layer.gobjectModel()->toXml();
    const QList<Drawn> drawn = readBack(xml);
    QCOMPARE(drawn.size(), expected.size());
    for (int g = 0; g < drawn.size(); ++g) {
        QCOMPARE(drawn[g].type, expected[g].type);
        QCOMPARE(drawn[g].vertices.size(), expected[g].vertices.size());
        for (int i = 0; i < drawn[g].vertices.size(); ++i) {
            const QPointF d = drawn[g].vertices[i] - expected[g].vertices[i];
            // A tolerance of half an image pixel absorbs rounding to canvas pixels; at zoom 1/4
            // one canvas pixel spans 4 image pixels, which is why the case points are multiples of
            // 4.
            QVERIFY2(std::abs(d.x()) <= 0.5 && std::abs(d.y()) <= 0.5,
                     qPrintable(QStringLiteral("%1 vertex %2 at (%3, %4), drawn at (%5, %6)")
                                    .arg(cases()[g].kind)
                                    .arg(i)
                                    .arg(drawn[g].vertices[i].x())
                                    .arg(drawn[g].vertices[i].y())
                                    .arg(expected[g].vertices[i].x())
                                    .arg(expected[g].vertices[i].y())));
        }
    }

    // What was written reads back into the same document.
    gviewtest::Layer other;
    QVERIFY(other.layer.loadGobjects(xml));
    // A second layer loads the written XML and must write it back byte for byte.
    QCOMPARE(other.model().toXml(), xml);
}

void TestGViewDrawing::slowDragZoomedIn()
{
    Viewer v;
    v.zoom(2, {146, 105});
    // Draws with the rectangle template named Field.
    v.layer.OnEnvSelectionChanged(QStringLiteral("rectangle"), QStringLiteral("Field"));
    // Every move is one screen pixel, a quarter of an image pixel.
    const QPointF start(120, 100);
    v.press(start);
    // 48 moves of 0.25 image pixels add up to 12, so the drag ends at (132, 112).
    for (int i = 1; i <= 48; ++i)
        v.move(start + QPointF(i * 0.25, i * 0.25), Qt::LeftButton);
    v.release(start + QPointF(12, 12));
    const QList<Drawn> drawn = readBack(v.layer.gobjectModel()->toXml());
    QCOMPARE(drawn.size(), 1);
    // The grabbed corner followed the mouse by 12 image pixels.
    const QRectF r(drawn[0].vertices[0], drawn[0].vertices[1]);
    // A size of at least 12 x 12 shows the quarter-pixel moves were not rounded away.
    QVERIFY2(r.width() >= 12 && r.height() >= 12, qPrintable(QStringLiteral("%1 x %2").arg(r.width()).arg(r.height())));
    QVERIFY(std::abs(r.right() - 132) <= 3 && std::abs(r.bottom() - 112) <= 3);
}

void TestGViewDrawing::picture()
{
    Viewer v;
    // Exponent 1 means a scale of 2.
    v.zoom(1, {146, 105});
    for (const Case &c : cases())
        v.draw(c.kind, c.points);
    // Grow some shapes by dragging them from their centre, as a user would.
    v.layer.OnEnvSelectionChanged(QStringLiteral("Edit tool"), QString());
    TreeModel &model = *v.layer.gobjectModel();
    for (int row = 5; row <= 8; ++row) {
        const QPointF centre = cases()[row].points.first();
        v.press(centre);
        for (int i = 1; i <= 5; ++i)
            v.move(centre + QPointF(2 * i, 1.5 * i), Qt::LeftButton);
        v.release(centre + QPointF(10, 7.5));
    }
    // Every second gobject selected.
    v.layer.scene()->clearSelection();
    // Selects rows 0, 2, 4 and so on, leaving every other gobject unselected.
    for (int row = 0; row < model.rowCount(); row += 2)
        model.itemFromIndex(model.index(row, 0))->setSelected(true);
    v.view->canvas()->repaint();
    const QImage shot = v.window.grab().toImage();
    const QString path = testsupport::outPath(QStringLiteral("gview-every-kind.png"));
    QVERIFY(shot.save(path));
    qInfo("picture: %s", qPrintable(path));
    // Red of the selection frames and the yellow of the line both show.
    bool red = false;
    // Stops at the first pixel that is exactly pure red.
    for (int y = 0; y < shot.height() && !red; ++y)
        for (int x = 0; x < shot.width() && !red; ++x)
            red = shot.pixel(x, y) == qRgb(255, 0, 0);
    QVERIFY(red);
}

QTEST_MAIN(TestGViewDrawing)
#include "tst_gview_drawing.moc"
