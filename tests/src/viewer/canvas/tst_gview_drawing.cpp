// Drawing end to end: mouse events on the image view's canvas, through the
// view's draw mode into the annotation layer, at zoom 1/4, 1 and 4, read
// back from the gobject XML in image pixels exactly where they were drawn,
// and read again into the same text byte for byte, shapes moved across the
// image's edge included; and a picture of every kind.
#include "gviewtestsupport.h"
#include "scrollImageView.h"
#include "testsupport.h"

#include <QDomDocument>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

class TestGViewDrawing : public QObject {
    Q_OBJECT
private slots:
    void everyKindAtEveryZoom_data();
    void everyKindAtEveryZoom();
    void shapesMovedAcrossTheEdge_data();
    void shapesMovedAcrossTheEdge();
    void slowDragZoomedIn();
    void picture();
    void pointsReadLookAsTheirItems_data();
    void pointsReadLookAsTheirItems();
    void pointReadIsHitAndMoved();
};

namespace {

struct Drawn {
    QString type;
    QList<QPointF> vertices;
};

// The gobjects of a document with their vertices, in document order.
QList<Drawn> readBack(const QString &xml)
{
    QDomDocument document;
    if (!document.setContent(xml))
        return {};
    QList<Drawn> drawn;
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
        QObject::connect(&layer, &gView::changed, view, &DScrollImageView::onGraphicsLayerChanged);
        QObject::connect(&layer, &gView::setViewCursor, view, &DScrollImageView::onSetViewCursor);
        layer.loadTemplates(gviewtest::shippedTemplates());
        layer.setEditSchema(QStringLiteral("general"));
        const QScrollBar *v = view->findChild<QScrollBar *>(QStringLiteral("verticalScrollBar"));
        const QScrollBar *h = view->findChild<QScrollBar *>(QStringLiteral("horizontalScrollBar"));
        window.resize(800 + v->sizeHint().width(), 600 + h->sizeHint().height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // Zooms to 2^z with the image point at the canvas centre.
    void zoom(int z, QPointF centre)
    {
        manager.setZoom(z);
        view->setImageSize(QSize(manager.displayWidth(), manager.displayHeight()), centre * manager.scale());
        view->canvas()->repaint();
    }

    // The canvas point that shows the image point.
    QPointF canvasPoint(QPointF image) const
    {
        const QPointF scroll = view->scrollPosition();
        return image * manager.scale() - QPointF(std::round(scroll.x()), std::round(scroll.y())) +
               QPointF(view->centringOffset());
    }

    void mouse(QEvent::Type type, QPointF image, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        const QPointF at = canvasPoint(image);
        QMouseEvent e(type, at, view->canvas()->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(view->canvas(), &e);
    }
    void press(QPointF p) { mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
    // Pressed at one point, moved in steps and released at the other.
    void drag(QPointF from, QPointF to)
    {
        move(from, Qt::NoButton);
        press(from);
        for (int i = 1; i <= 4; ++i)
            move(from + (to - from) * i / 4, Qt::LeftButton);
        release(to);
    }
    void release(QPointF p) { mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
    void move(QPointF p, Qt::MouseButtons buttons) { mouse(QEvent::MouseMove, p, Qt::NoButton, buttons); }
    void click(QPointF p)
    {
        move(p, Qt::NoButton);
        press(p);
        release(p);
    }
    void doubleClick(QPointF p)
    {
        click(p);
        mouse(QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
        release(p);
    }

    // Draws one gobject of the kind through the points; returns the
    // vertices its XML should hold.
    QList<QPointF> draw(const QString &kind, const QList<QPointF> &points)
    {
        const QString type = kind.section(QLatin1Char(' '), 0, kind.startsWith(QLatin1String("freehand")) ? 1 : 0);
        layer.OnEnvSelectionChanged(type, gviewtest::templateName(type));
        const QPointF t = points.first();
        if (type.startsWith(QLatin1String("freehand"))) {
            press(t);
            for (int i = 1; i < points.size(); ++i)
                move(points[i], Qt::LeftButton);
            release(points.last());
            return points;
        }
        if (type == QLatin1String("polygon") || type == QLatin1String("polyline")) {
            for (int i = 0; i + 1 < points.size(); ++i)
                click(points[i]);
            doubleClick(points.last());
            return points;
        }
        if (kind == QLatin1String("line clicked")) {
            click(points[0]);
            click(points[1]);
            return points;
        }
        if (points.size() == 1) {
            click(t);
            return points;
        }
        // Shapes and the line dragged out: from the press to the release.
        const QPointF to = points[1], d = to - t;
        drag(t, to);
        if (type == QLatin1String("ellipse"))
            return {t, t + QPointF(std::abs(d.x()), 0), t + QPointF(0, std::abs(d.y()))};
        if (type == QLatin1String("circle"))
            return {t, t + QPointF(std::hypot(d.x(), d.y()), 0)};
        if (type == QLatin1String("square")) {
            const double side = std::max(std::abs(d.x()), std::abs(d.y()));
            return {t, t + QPointF(d.x() < 0 ? -side : side, d.y() < 0 ? -side : side)};
        }
        return {t, to};
    }

    QWidget window;
    WVImageManager manager;
    DScrollImageView *view = nullptr;
    gView layer{&window};
};

struct Case {
    QString kind;
    QList<QPointF> points;
};

// Image points on multiples of 4, so that zoom 1/4 can reach them exactly.
// Shapes are dragged from their first point to their second.
QList<Case> cases()
{
    return {
        {QStringLiteral("polygon"), {{64, 40}, {120, 40}, {120, 88}, {64, 88}}},
        {QStringLiteral("polyline"), {{140, 40}, {180, 60}, {200, 100}}},
        {QStringLiteral("line clicked"), {{68, 100}, {128, 140}}},
        {QStringLiteral("freehand line"), {{140, 120}, {144, 124}, {152, 128}, {160, 140}, {172, 144}}},
        {QStringLiteral("freehand shape"), {{200, 120}, {220, 120}, {228, 140}, {212, 156}, {196, 140}}},
        {QStringLiteral("ellipse"), {{80, 160}, {92, 168}}},
        {QStringLiteral("circle"), {{100, 160}, {112, 176}}},
        {QStringLiteral("rectangle"), {{136, 172}, {120, 160}}},
        {QStringLiteral("square"), {{140, 160}, {152, 168}}},
        {QStringLiteral("point"), {{160, 160}}},
        {QStringLiteral("label"), {{180, 160}}},
        {QStringLiteral("line dragged"), {{200, 64}, {232, 48}}},
    };
}

} // namespace

void TestGViewDrawing::everyKindAtEveryZoom_data()
{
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
    if (z == 2)
        QVERIFY(v.view->scrollPosition().x() > 0 && v.view->scrollPosition().y() > 0);
    if (z == -2)
        QVERIFY(!v.view->centringOffset().isNull());

    QList<Drawn> expected;
    for (const Case &c : cases()) {
        const QString type = c.kind.startsWith(QLatin1String("line")) ? QStringLiteral("line") : c.kind;
        expected << Drawn{gobjectkind::folded(gobjectkind::fromName(type)), v.draw(c.kind, c.points)};
    }

    const QString xml = v.layer.gobjectModel()->toXml();
    const QList<Drawn> drawn = readBack(xml);
    QCOMPARE(drawn.size(), expected.size());
    for (int g = 0; g < drawn.size(); ++g) {
        QCOMPARE(drawn[g].type, expected[g].type);
        QCOMPARE(drawn[g].vertices.size(), expected[g].vertices.size());
        // Exactly where drawn: a shape spans from the press to the release.
        for (int i = 0; i < drawn[g].vertices.size(); ++i)
            QVERIFY2(drawn[g].vertices[i] == expected[g].vertices[i],
                     qPrintable(QStringLiteral("%1 vertex %2 at (%3, %4), drawn at (%5, %6)")
                                    .arg(cases()[g].kind)
                                    .arg(i)
                                    .arg(drawn[g].vertices[i].x())
                                    .arg(drawn[g].vertices[i].y())
                                    .arg(expected[g].vertices[i].x())
                                    .arg(expected[g].vertices[i].y())));
    }

    // What was written reads back into the same document.
    gviewtest::Layer other;
    QVERIFY(other.layer.loadGobjects(xml));
    QCOMPARE(other.model().toXml(), xml);
}

void TestGViewDrawing::shapesMovedAcrossTheEdge_data()
{
    everyKindAtEveryZoom_data();
}

// A rectangle and an ellipse drawn near the top-left corner and moved with
// the edit tool so that they reach past the image: written with their
// negative coordinates, and read back to the same text.
void TestGViewDrawing::shapesMovedAcrossTheEdge()
{
    QFETCH(int, z);
    Viewer v;
    v.zoom(z, {60, 60});
    v.draw(QStringLiteral("rectangle"), {{16, 40}, {56, 80}});
    v.draw(QStringLiteral("ellipse"), {{40, 16}, {52, 24}});
    v.layer.selectTool(AnnotationTool::Edit);
    v.drag({36, 60}, {8, 60});
    v.drag({40, 16}, {40, 4});
    const QString xml = v.layer.gobjectModel()->toXml();
    const QList<Drawn> drawn = readBack(xml);
    QCOMPARE(drawn.size(), 2);
    QCOMPARE(drawn[0].vertices, (QList<QPointF>{{-12, 40}, {28, 80}}));
    QCOMPARE(drawn[1].vertices, (QList<QPointF>{{40, 4}, {52, 4}, {40, 12}}));
    gviewtest::Layer other;
    QVERIFY(other.layer.loadGobjects(xml));
    QCOMPARE(other.model().toXml(), xml);
}

void TestGViewDrawing::slowDragZoomedIn()
{
    Viewer v;
    v.zoom(2, {146, 105});
    v.layer.OnEnvSelectionChanged(QStringLiteral("rectangle"), QStringLiteral("Field"));
    // Every move is one screen pixel, a quarter of an image pixel.
    const QPointF start(120, 100);
    v.press(start);
    for (int i = 1; i <= 48; ++i)
        v.move(start + QPointF(i * 0.25, i * 0.25), Qt::LeftButton);
    v.release(start + QPointF(12, 12));
    const QList<Drawn> drawn = readBack(v.layer.gobjectModel()->toXml());
    QCOMPARE(drawn.size(), 1);
    // From the press to the release, to the quarter pixel.
    QCOMPARE(drawn[0].vertices, (QList<QPointF>{start, start + QPointF(12, 12)}));
}

void TestGViewDrawing::picture()
{
    Viewer v;
    v.zoom(1, {146, 105});
    for (const Case &c : cases())
        v.draw(c.kind, c.points);
    // Grow some shapes by dragging them from their centre, as a user would.
    v.layer.selectTool(AnnotationTool::Edit);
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
    for (int row = 0; row < model.rowCount(); row += 2)
        model.itemFromIndex(model.index(row, 0))->setSelected(true);
    v.view->canvas()->repaint();
    const QImage shot = v.window.grab().toImage();
    const QString path = testsupport::outPath(QStringLiteral("gview-every-kind.png"));
    QVERIFY(shot.save(path));
    qInfo("picture: %s", qPrintable(path));
    // Red of the selection frames and the yellow of the line both show.
    bool red = false;
    for (int y = 0; y < shot.height() && !red; ++y)
        for (int x = 0; x < shot.width() && !red; ++x)
            red = shot.pixel(x, y) == qRgb(255, 0, 0);
    QVERIFY(red);
}

namespace {

// Points of every marker, width, colour and validity, some over and some
// under two rectangles; whole and half pixels.
const char kPointsAndRects[] =
    "<qom><gobject type=\"rectangle\"><vertex index=\"0\" x=\"90\" y=\"90\"/>"
    "<vertex index=\"1\" x=\"130\" y=\"130\"/><tag name=\"line_width\" value=\"3\"/></gobject>"
    "<gobject type=\"point\"><vertex x=\"100\" y=\"100\"/><tag name=\"shape\" value=\"0\"/></gobject>"
    "<gobject type=\"point\"><tag name=\"color\" value=\"#00ff00\"/><vertex x=\"104.5\" y=\"102\"/>"
    "<tag name=\"shape\" value=\"1\"/><tag name=\"line_width\" value=\"2\"/></gobject>"
    "<gobject type=\"point\"><tag name=\"validity\" value=\"correct\"/><vertex x=\"160\" y=\"100.5\"/>"
    "<tag name=\"shape\" value=\"2\"/></gobject>"
    "<gobject type=\"point\"><tag name=\"validity\" value=\"incorrect\"/><vertex x=\"180\" y=\"140\"/></gobject>"
    "<gobject type=\"rectangle\"><vertex index=\"0\" x=\"150\" y=\"90\"/>"
    "<vertex index=\"1\" x=\"200\" y=\"150\"/></gobject>"
    "<gobject type=\"point\"><vertex x=\"120\" y=\"120\"/><tag name=\"line_width\" value=\"4\"/></gobject>"
    "<gobject type=\"point\"><tag name=\"color\" value=\"#3060c0\"/><vertex x=\"60.5\" y=\"60.5\"/></gobject>"
    "</qom>";

} // namespace

void TestGViewDrawing::pointsReadLookAsTheirItems_data()
{
    QTest::addColumn<int>("zoom");
    QTest::newRow("1/4") << -2;
    QTest::newRow("1") << 0;
    QTest::newRow("4") << 2;
}

void TestGViewDrawing::pointsReadLookAsTheirItems()
{
    QFETCH(int, zoom);
    Viewer v;
    v.zoom(zoom, {140, 115});
    QVERIFY2(v.layer.loadGobjects(QString::fromLatin1(kPointsAndRects)), qPrintable(v.layer.gobjectModel()->errorString()));
    TreeModel &model = *v.layer.gobjectModel();
    QCOMPARE(model.rowCount(), 8);
    // The points read have no items of their own yet: only the rectangles.
    QCOMPARE(v.layer.scene()->items().size(), 2);
    for (int row = 1; row < model.rowCount(); row += 2)
        model.itemFromIndex(model.index(row, 0))->setSelected(true);
    v.view->canvas()->repaint();
    const QImage drawnByTheLayer = v.window.grab().toImage();
    // Every point asked for its item now draws through it.
    for (int row = 0; row < model.rowCount(); ++row)
        QVERIFY(gView::itemOf(model.itemFromIndex(model.index(row, 0))));
    QCOMPARE(v.layer.scene()->items().size(), 8);
    v.view->canvas()->repaint();
    const QImage drawnByItems = v.window.grab().toImage();
    // A point copied from a picture is blended once, its strokes one by
    // one when drawn: where it overlaps another, a level may differ.
    QCOMPARE(drawnByTheLayer.size(), drawnByItems.size());
    int worst = 0;
    for (int y = 0; y < drawnByItems.height(); ++y)
        for (int x = 0; x < drawnByItems.width(); ++x) {
            const QRgb a = drawnByTheLayer.pixel(x, y), b = drawnByItems.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    if (worst > 2) {
        drawnByTheLayer.save(testsupport::outPath(QStringLiteral("points-by-layer.png")));
        drawnByItems.save(testsupport::outPath(QStringLiteral("points-by-items.png")));
    }
    QVERIFY2(worst <= 2, qPrintable(QStringLiteral("a level differs by %1").arg(worst)));
}

void TestGViewDrawing::pointReadIsHitAndMoved()
{
    Viewer v;
    v.zoom(1, {140, 115});
    // Two points on one spot: the one read later lies on top.
    QVERIFY(v.layer.loadGobjects(QStringLiteral("<qom><gobject name=\"under\" type=\"point\"><vertex x=\"100\" y=\"100\"/>"
                                                "</gobject><gobject name=\"over\" type=\"point\"><vertex x=\"100\" "
                                                "y=\"100\"/></gobject></qom>")));
    TreeModel &model = *v.layer.gobjectModel();
    TreeItem *under = model.itemFromIndex(model.index(0, 0)), *over = model.itemFromIndex(model.index(1, 0));
    QCOMPARE(v.layer.hitTest({101, 100}), over);
    QCOMPARE(v.layer.hitTest({140, 140}), nullptr);
    v.layer.selectTool(AnnotationTool::Edit);
    QSignalSpy selected(&v.layer, &gView::selectionUpdated);
    v.drag({101, 100}, {121, 110});
    QCOMPARE(over->gobject().position(), QPointF(120, 110));
    QCOMPARE(under->gobject().position(), QPointF(100, 100));
    QVERIFY(over->isSelected() && !under->isSelected());
    QVERIFY(!selected.isEmpty());
    QVERIFY(v.layer.gobjectModel()->toXml().contains(QStringLiteral("x=\"120\" y=\"110\"")));
}

QTEST_MAIN(TestGViewDrawing)
#include "tst_gview_drawing.moc"
