// The shape items as views of their gobjects: which page they paint on,
// their pens, validity marks, resizing and moving under the mouse (written
// back into the gobject), point markers and label colours.
#include "itemtestsupport.h"
#include "primitives/glabel.h"
#include "primitives/gpoint.h"
#include "primitives/gpolyline.h"
#include "primitives/gshapes.h"
#include "treeitem.h"

#include <QGraphicsScene>
#include <QTest>

#include <memory>

#include "testsupport.h"

namespace {

// The gobject of the kind around the origin: shapes 40 by 30 (a circle of
// radius 20), a point with the rectangle marker, a label "Label".
Gobject gobjectAtOrigin(GobjectKind kind)
{
    Gobject g(kind);
    // Circle and ellipse alike get semi-axes 20 and 15.
    if (kind == GobjectKind::Ellipse || kind == GobjectKind::Circle)
        g.setEllipse({0, 0}, 20, 15);
    else if (gobjectkind::isBox(kind))
        g.setCorners({-20, -15}, {20, 15});
    else
        g.setPosition({0, 0});
    // The point shape and the description are set on every kind, whether or not the item uses
    // them.
    g.pointShape = 1;
    g.setDescription(QStringLiteral("Label"));
    return g;
}

// An item drawing its own gobject.
std::unique_ptr<QGraphicsItem> makeItem(const QString &kind)
{
    // The info object is released, and the returned unique_ptr owns its graphics item from then
    // on.
    std::unique_ptr<VXGraphicsItemInfo> info = createGobjectItem(gobjectkind::fromName(kind));
    info->gobject() = gobjectAtOrigin(info->kind());
    // The item takes up the newly assigned gobject only when gobjectChanged is called.
    info->gobjectChanged();
    return std::unique_ptr<QGraphicsItem>(info.release()->graphicsItem());
}

// A shape item in the scene with its own gobject placed by `place`.
template <class Item, class F>
Item *shapeIn(QGraphicsScene &scene, F place)
{
    // The item joins the scene first: sendMouse delivers through item->scene(), and the scene owns
    // the item from then on.
    auto *item = new Item;
    scene.addItem(item);
    place(item->gobject());
    item->gobjectChanged();
    return item;
}

} // namespace

class TestGobjectItems : public QObject
{
    Q_OBJECT

private slots:
    void pageVisibility_data();
    void pageVisibility();
    void mixinSettings();
    void pens();
    void sameSettingLeavesThePen();
    void validityMarks_data();
    void validityMarks();
    void ellipseResize();
    void circleResize();
    void rectangleResizeKeepsTheOppositeCorner();
    void squareResize();
    void movingMovesTheGobject();
    void measurementTexts();
    void pointShapes();
    void labelOutlineColours_data();
    void labelOutlineColours();
    void pictureOfEveryKind();
};

void TestGobjectItems::pageVisibility_data()
{
    QTest::addColumn<QString>("kind");
    // The six kinds whose items show their gobject on pages.
    for (const char *kind : {"ellipse", "circle", "rectangle", "square", "point", "label"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TestGobjectItems::pageVisibility()
{
    QFETCH(QString, kind);
    std::unique_ptr<QGraphicsItem> item = makeItem(kind);
    VXGraphicsItemInfo *info = itemInfo(item.get());
    RecordingLayer layer;
    info->setLayer(&layer);
    // The current page is 2, and each step below compares the item's page with it.
    info->setCurrentPage(2);

    info->setPage(3);
    // On another page nothing is painted, even though paint() is called directly.
    QCOMPARE(paintedPixels(item.get()), 0);
    layer.allPages = true;
    QVERIFY(paintedPixels(item.get()) > 0);
    layer.allPages = false;
    // Page -1 paints on every page.
    info->setPage(-1);
    QVERIFY(paintedPixels(item.get()) > 0);
    info->setPage(2);
    QVERIFY(paintedPixels(item.get()) > 0);
    item->setVisible(false);
    // A hidden item paints nothing, even when its paint() is called directly.
    QCOMPARE(paintedPixels(item.get()), 0);
    item->setVisible(true);

    // The layer a scene belongs to counts as well.
    QGraphicsScene scene(&layer);
    scene.addItem(item.get());
    // With the item's own layer cleared, the layer that is the scene's parent decides, and its
    // allPages lets page 5 paint.
    info->setLayer(nullptr);
    info->setPage(5);
    layer.allPages = true;
    QVERIFY(paintedPixels(item.get()) > 0);
    // The scene deletes its items when destroyed, and it goes before item, so the item must leave
    // it first or be deleted twice.
    scene.removeItem(item.get());
}

void TestGobjectItems::mixinSettings()
{
    gEllipse e;
    e.setPage(4);
    // Page -2 is ignored and page 4 stays, while -1 is accepted as "every page".
    e.setPage(-2);
    QCOMPARE(e.page(), 4);
    e.setLineStyle(QStringLiteral("dash-dotted"));
    // An unknown style name is ignored. "dash-dotted" stays and is stored in the gobject as style
    // 4.
    e.setLineStyle(QStringLiteral("wavy"));
    QCOMPARE(e.lineStyle(), QStringLiteral("dash-dotted"));
    QCOMPARE(e.gobject().lineStyle, 4);
    gLabel label;
    // Labels and points give no measurement text, and a point's default line width is 2.
    QCOMPARE(label.measurementText(1, 1), QString());
    gPoint point;
    QCOMPARE(point.lineWidth(), 2);
    QCOMPARE(point.measurementText(1, 1), QString());
}

void TestGobjectItems::pens()
{
    gEllipse e;
    QCOMPARE(e.pen().widthF(), 1.0);
    e.setLineWidth(3);
    e.setScale(2);
    e.setLineStyle(QStringLiteral("dotted"));
    // The width is divided by the zoom: 3 / 2 = 1.5.
    QCOMPARE(e.pen().widthF(), 1.5);
    QCOMPARE(e.pen().style(), Qt::DotLine);

    gRect r;
    QCOMPARE(r.pen().capStyle(), Qt::RoundCap);
    QCOMPARE(r.pen().joinStyle(), Qt::RoundJoin);
    r.setScale(4);
    r.setLineWidth(2);
    r.setLineStyle(QStringLiteral("dash-dot-dotted"));
    // 2 / 4 = 0.5.
    QCOMPARE(r.pen().widthF(), 0.5);
    QCOMPARE(r.pen().style(), Qt::DashDotDotLine);

    // A cosmetic pen, not 0.8 pixels.
    gLabel label;
    QCOMPARE(label.pen().widthF(), 0.0);
    QCOMPARE(label.pen().style(), Qt::SolidLine);

    gPoint yellow;
    // A fresh point is yellow with shape 0.
    QCOMPARE(yellow.pen().color(), QColor(255, 255, 0));
    QCOMPARE(yellow.pointShape(), 0);
    yellow.setScale(4);
    yellow.setLineStyle(QStringLiteral("dashed"));
    const QPen marker = yellow.markerPen();
    QCOMPARE(marker.widthF(), 0.5);
    QCOMPARE(marker.style(), Qt::DashLine);
    QCOMPARE(marker.capStyle(), Qt::RoundCap);
    // One pen width more than the marker: 6w + 2/scale.
    QCOMPARE(yellow.boundingRect(), QRectF(-1.75, -1.75, 3.5, 3.5));

    // A zoom of zero would make every line infinitely wide.
    e.setScale(0);
    // A zoom of 0 is ignored, and the earlier zoom 2 still gives 3 / 2 = 1.5.
    QCOMPARE(e.pen().widthF(), 1.5);
}

void TestGobjectItems::sameSettingLeavesThePen()
{
    gCircle c;
    c.setLineWidth(2);
    c.setLineStyle(QStringLiteral("dashed"));
    c.setScale(1.5);
    const QPen custom(QBrush(Qt::green), 7, Qt::DotLine);
    c.setPen(custom);
    c.setLineWidth(2);
    c.setLineStyle(QStringLiteral("dashed"));
    c.setScale(1.5);
    // Setting width, style and zoom to the values they already hold leaves a pen set in between
    // untouched.
    QCOMPARE(c.pen(), custom);
    gSquare s;
    s.setPen(custom);
    s.setLineWidth(1);
    s.setLineStyle(QStringLiteral("solid"));
    s.setScale(1);
    // A fresh square's defaults (width 1, solid, zoom 1) count as unchanged in the same way.
    QCOMPARE(s.pen(), custom);
}

void TestGobjectItems::validityMarks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("validity");
    QTest::addColumn<int>("expected"); // 0 none, 1 green, 2 red
    QTest::newRow("ellipse correct") << "ellipse" << "correct" << 1;
    QTest::newRow("rectangle incorrect") << "rectangle" << "incorrect" << 2;
    QTest::newRow("point correct") << "point" << "correct" << 1;
    QTest::newRow("square, other value") << "square" << "maybe" << 0;
    QTest::newRow("circle, no tag") << "circle" << "" << 0;
    // A label never shows a validity mark, even when tagged.
    QTest::newRow("label carries none") << "label" << "correct" << 0;
}

void TestGobjectItems::validityMarks()
{
    QFETCH(QString, kind);
    QFETCH(QString, validity);
    QFETCH(int, expected);
    std::unique_ptr<QGraphicsItem> item = makeItem(kind);
    // The item reads the validity tag from the tree node it is linked to, not from its own
    // gobject.
    TreeItem node({QStringLiteral("dummy")}, nullptr);
    node.gobject() = gobjectAtOrigin(gobjectkind::fromName(kind));
    if (!validity.isEmpty())
        node.setTag(QStringLiteral("validity"), validity);
    itemInfo(item.get())->setItem(&node);
    QImage picture;
    QVERIFY(paintedPixels(item.get(), &picture) > 0);
    QCOMPARE(hasColour(picture, qRgb(0, 128, 0)), expected == 1);
    QCOMPARE(hasColour(picture, qRgb(255, 0, 0)), expected == 2);
    // node is destroyed before item, so the link is dropped first and the item never holds a node
    // that is gone.
    itemInfo(item.get())->setItem(nullptr);
}

void TestGobjectItems::ellipseResize()
{
    QGraphicsScene scene;
    auto *e = shapeIn<gEllipse>(scene, [](Gobject &g) { g.setEllipse({50, 50}, 10, 10); });
    // The rectangle lies in item coordinates around the origin, and pos() is the centre.
    QCOMPARE(e->rect(), QRectF(-10, -10, 20, 20));
    QCOMPARE(e->pos(), QPointF(50, 50));

    // Near the centre: the press moves the item.
    sendMouse(e, QEvent::GraphicsSceneMousePress, QPointF(1, 1));
    QVERIFY(!e->isResizing());
    QVERIFY(e->flags() & QGraphicsItem::ItemIsMovable);
    sendMouse(e, QEvent::GraphicsSceneMouseRelease, QPointF(1, 1));

    // Two pixels inside the outline: the probe lies outside, so a resize.
    sendMouse(e, QEvent::GraphicsSceneMousePress, QPointF(8, 0));
    QVERIFY(e->isResizing());
    QVERIFY(!(e->flags() & QGraphicsItem::ItemIsMovable));
    sendMouse(e, QEvent::GraphicsSceneMouseMove, QPointF(11, 0));
    // Dragging from x 8 to 11 adds 3 to the semi-axis, 10 → 13, and the height stays.
    QCOMPARE(e->rect(), QRectF(-13, -10, 26, 20));
    QCOMPARE(e->gobject().semiAxisX(), 13.0);
    sendMouse(e, QEvent::GraphicsSceneMouseMove, QPointF(8, 0));
    QCOMPARE(e->rect(), QRectF(-10, -10, 20, 20));
    // Inwards past the centre the width goes through zero.
    sendMouse(e, QEvent::GraphicsSceneMouseMove, QPointF(-3, 0));
    // -3 lies 11 left of the press, so the semi-axis is 10 − 11 = -1 and the rectangle is (1, -10,
    // -2, 20).
    QCOMPARE(e->rect(), QRectF(1, -10, -2, 20));
    // On release the width is made positive (2) and written back around the unchanged centre,
    // giving x 49 to 51 and y 40 to 60.
    sendMouse(e, QEvent::GraphicsSceneMouseRelease, QPointF(-3, 0));
    QVERIFY(!e->isResizing());
    QVERIFY(e->flags() & QGraphicsItem::ItemIsMovable);
    QCOMPARE(e->pos(), QPointF(50, 50));
    QCOMPARE(e->gobject().shapeRect(), QRectF(49, 40, 2, 20));
    QCOMPARE(e->rect(), QRectF(-1, -10, 2, 20));
}

void TestGobjectItems::circleResize()
{
    QGraphicsScene scene;
    auto *c = shapeIn<gCircle>(scene, [](Gobject &g) { g.setEllipse({0, 0}, 10, 10); });
    sendMouse(c, QEvent::GraphicsSceneMousePress, QPointF(0, 9));
    QVERIFY(c->isResizing());
    sendMouse(c, QEvent::GraphicsSceneMouseMove, QPointF(3, 4));
    // The radius follows the pointer's distance from the centre: (3, 4) is 5 away, whatever axis
    // was grabbed.
    QCOMPARE(c->rect(), QRectF(-5, -5, 10, 10));
    sendMouse(c, QEvent::GraphicsSceneMouseRelease, QPointF(3, 4));
    QCOMPARE(c->gobject().semiAxisX(), 5.0);
}

void TestGobjectItems::rectangleResizeKeepsTheOppositeCorner()
{
    QGraphicsScene scene;
    auto corners = [](Gobject &g) { g.setCorners({0, 0}, {40, 30}); };
    auto *r = shapeIn<gRect>(scene, corners);
    // Item coordinates: the rectangle lies centred on the item's position.
    QCOMPARE(r->pos(), QPointF(20, 15));
    // Grab near the bottom-right corner: the top-left one is the anchor.
    sendMouse(r, QEvent::GraphicsSceneMousePress, QPointF(19, 14));
    QVERIFY(r->isResizing());
    QCOMPARE(r->anchor(), QPointF(-20, -15));
    sendMouse(r, QEvent::GraphicsSceneMouseMove, QPointF(25, 5));
    // The corner moves by the pointer's offset, not onto the pointer: (19, 14) → (25, 5) is (+6,
    // -9), so (20, 15) becomes (26, 6), giving 46 by 21.
    QCOMPARE(r->rect(), QRectF(-20, -15, 46, 21));
    // Onto the anchor's row: nothing changes.
    sendMouse(r, QEvent::GraphicsSceneMouseMove, QPointF(30, -15));
    QCOMPARE(r->rect(), QRectF(-20, -15, 46, 21));
    sendMouse(r, QEvent::GraphicsSceneMouseRelease, QPointF(30, -15));
    // Written back through the unchanged position (20, 15): the anchor (-20, -15) lands on (0, 0).
    QCOMPARE(r->gobject().shapeRect(), QRectF(0, 0, 46, 21));

    // Grab the top-left corner: the bottom-right one stays.
    corners(r->gobject());
    r->gobjectChanged();
    sendMouse(r, QEvent::GraphicsSceneMousePress, QPointF(-19, -14));
    QCOMPARE(r->anchor(), QPointF(20, 15));
    sendMouse(r, QEvent::GraphicsSceneMouseMove, QPointF(-24, -21));
    // The offset (-5, -7) moves (-20, -15) to (-25, -22), so the box is 45 wide and 37 high to the
    // anchor (20, 15).
    QCOMPARE(r->rect(), QRectF(-25, -22, 45, 37));
    sendMouse(r, QEvent::GraphicsSceneMouseRelease, QPointF(-24, -21));
    // Shifting by the position (20, 15) gives the top-left corner (-5, -7).
    QCOMPARE(r->gobject().shapeRect(), QRectF(-5, -7, 45, 37));
}

void TestGobjectItems::squareResize()
{
    QGraphicsScene scene;
    auto *s = shapeIn<gSquare>(scene, [](Gobject &g) { g.setCorners({20, 20}, {40, 40}); });
    sendMouse(s, QEvent::GraphicsSceneMousePress, QPointF(9, 9));
    QCOMPARE(s->anchor(), QPointF(-10, -10));
    sendMouse(s, QEvent::GraphicsSceneMouseMove, QPointF(0, -6));
    QCOMPARE(s->rect(), QRectF(-10, -10, 10, 10));
    sendMouse(s, QEvent::GraphicsSceneMouseMove, QPointF(-18, -14));
    QCOMPARE(s->rect(), QRectF(-18, -18, 8, 8));
    sendMouse(s, QEvent::GraphicsSceneMouseMove, QPointF(-10, 0));
    QCOMPARE(s->rect(), QRectF(-18, -18, 8, 8));
    sendMouse(s, QEvent::GraphicsSceneMouseRelease, QPointF(-10, 0));
    // Written back shifted by the item's position (30, 30): (-18, -18) becomes (12, 12).
    QCOMPARE(s->gobject().shapeRect(), QRectF(12, 12, 8, 8));
}

// A drag of the item (Qt's own move) moves the gobject it shows, off the
// image's edge too; the gobject's change moves the item back.
void TestGobjectItems::movingMovesTheGobject()
{
    QGraphicsScene scene;
    auto *r = shapeIn<gRect>(scene, [](Gobject &g) { g.setCorners({10, 10}, {40, 30}); });
    r->setPos(r->pos() + QPointF(-33, 4));
    // Each vertex follows the shift of (-33, 4): (10, 10) → (-23, 14). The result may lie at
    // negative coordinates.
    QCOMPARE(r->gobject().vertices[0], (GobjectPoint{-23, 14, -1}));
    QCOMPARE(r->gobject().vertices[1], (GobjectPoint{7, 34, -1}));
    r->gobject().translate({3, 0});
    r->gobjectChanged();
    // The old centre (25, 20) shifted by (-33, 4) is (-8, 24), and the extra 3 gives (-5, 24).
    QCOMPARE(r->sceneBoundingRect().center(), QPointF(-5, 24));

    auto *line = new gPolyline(GobjectKind::Polygon);
    scene.addItem(line);
    line->addVertex(0, 0, 1);
    line->addVertex(10, 0, 1);
    line->addVertex(0, 10, 1);
    line->setPos(5, -2);
    // The vertex reported follows the position: (0, 10) + (5, -2) = (5, 8).
    QCOMPARE(line->vertexAt(2), (GobjectPoint{5, 8, 1}));
    // The vertices span 0 to 10, centre (5, 5), which lies at (10, 3) in the scene.
    QCOMPARE(line->boundingRect().center(), line->mapFromScene(QPointF(10, 3)));

    auto *point = shapeIn<gPoint>(scene, [](Gobject &g) { g.setPosition({3, 4}); });
    point->moveBy(-10, 0);
    // (3, 4) moved by -10 in x is (-7, 4).
    QCOMPARE(point->gobject().position(), QPointF(-7, 4));
}

// The items report what their gobjects measure.
void TestGobjectItems::measurementTexts()
{
    QGraphicsScene scene;
    auto *e = shapeIn<gEllipse>(scene, [](Gobject &g) { g.setEllipse({5, 6}, 10, 15); });
    // The first factor scales x and the second y: the 30 px major axis runs along y, so 30 · 2 =
    // 60 um, and the minor axis gives 20 · 0.5 = 10 um.
    QCOMPARE(e->measurementText(0.5, 2.0),
             QStringLiteral("Major axis: 30.00px 60.0000um  Minor axis: 20.00px 10.0000um  "
                            "Center: [5.00x6.00]px [2.5000x12.0000]um"));
    auto *r = shapeIn<gRect>(scene, [](Gobject &g) { g.setCorners({8, 8.5}, {12, 11.5}); });
    QCOMPARE(r->measurementText(2, 3),
             QStringLiteral("Width: 4.00px 8.0000um  Height: 3.00px 9.0000um  Center: [10.00x10.00]px [20.0000x30.0000]um"));
}

void TestGobjectItems::pointShapes()
{
    gPoint p;
    QVERIFY(p.setPointShape(2));
    QVERIFY(!p.setPointShape(3));
    // Only shapes 0 to 2 are accepted, and a refused value leaves the shape at 2.
    QVERIFY(!p.setPointShape(-1));
    QCOMPARE(p.pointShape(), 2);
    QVERIFY(!p.shape().isEmpty());
    // The constructor accepts shape 3, which has no outline and paints nothing.
    gPoint none(3);
    none.gobject().setPosition({0, 0});
    none.gobjectChanged();
    QVERIFY(none.shape().isEmpty());
    QCOMPARE(paintedPixels(&none), 0);
    gPoint circle(0);
    QCOMPARE(paintedPixels(&circle), 0); // not placed yet
    circle.gobject().setPosition({0, 0});
    circle.gobjectChanged();
    QVERIFY(circle.shape().elementCount() > 4);
    QVERIFY(paintedPixels(&circle) > 0);
}

void TestGobjectItems::labelOutlineColours_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("outlineValue");
    // The outline keeps the fill's hue, and its brightness follows the fill's: black gets 255 and
    // white gets 0.
    QTest::newRow("black") << QColor(0, 0, 0) << 255;
    QTest::newRow("value 64") << QColor(64, 0, 0) << 191;
    QTest::newRow("value 100") << QColor(0, 100, 0) << 219;
    QTest::newRow("value 150") << QColor(0, 0, 150) << 41;
    QTest::newRow("value 200") << QColor(200, 100, 0) << 55;
    QTest::newRow("white") << QColor(255, 255, 255) << 0;
}

void TestGobjectItems::labelOutlineColours()
{
    QFETCH(QColor, colour);
    QFETCH(int, outlineValue);
    gLabel label;
    // First setting a different colour makes the second call a real change.
    label.setColor(colour == Qt::white ? Qt::black : Qt::white);
    label.setColor(colour);
    QCOMPARE(label.brush().color(), colour);
    QCOMPARE(label.pen().color().value(), outlineValue);
    QCOMPARE(label.pen().color().hsvHue(), colour.hsvHue());
    QCOMPARE(label.pen().widthF(), 0.0);
}

// Every kind painted at zoom 2, selected or marked, kept for a look.
void TestGobjectItems::pictureOfEveryKind()
{
    QImage image(640, 200, QImage::Format_RGB32);
    image.fill(QColor(40, 40, 60));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(2, 2);
    // With the factory set, each row added to the model gets its item in items.scene.
    TreeModel model;
    SceneFactory items;
    model.setViewFactory(&items);
    const QList<GobjectKind> kinds = {GobjectKind::Ellipse, GobjectKind::Circle,  GobjectKind::Rectangle,
                                      GobjectKind::Square,  GobjectKind::Point,   GobjectKind::Label,
                                      GobjectKind::Polygon, GobjectKind::Polyline, GobjectKind::Line,
                                      GobjectKind::FreehandShape, GobjectKind::FreehandLine};
    for (int i = 0; i < kinds.size(); ++i) {
        Gobject g(kinds[i]);
        // Eight per row, 36 apart; from i = 8 on, the second row starts at y 70.
        const QPointF at(20 + 36 * (i % 8), i < 8 ? 25 : 70);
        if (gobjectkind::isRound(kinds[i]))
            g.setEllipse(at, 14, 10);
        else if (gobjectkind::isBox(kinds[i]))
            g.setCorners(at - QPointF(14, 10), at + QPointF(14, kinds[i] == GobjectKind::Square ? 18 : 10));
        else if (g.isPolyline())
            for (const QPointF &p : {QPointF(-12, -10), QPointF(12, -14), QPointF(8, 12), QPointF(-10, 8)})
                g.vertices.append({at.x() + p.x(), at.y() + p.y(), -1});
        else
            g.setPosition(at - (kinds[i] == GobjectKind::Label ? QPointF(14, 8) : QPointF()));
        g.colour = kinds[i] == GobjectKind::Label ? QColor(120, 200, 255) : QColor(255, 200, 0);
        g.lineWidth = 2;
        // The line style cycles through 1 to 5 and the vertex shape through 0 to 3.
        g.lineStyle = 1 + i % 5;
        g.vertexShape = i % 4;
        g.fontSize = 10;
        g.setDescription(QStringLiteral("Label"));
        // i % 3 gives correct for 0, incorrect for 1 and no tag for 2.
        if (i % 3 < 2)
            g.setTag(QStringLiteral("validity"), i % 3 == 0 ? QStringLiteral("correct") : QStringLiteral("incorrect"));
        TreeItem *node = model.addRow({}, g);
        node->setVisible(true);
        node->setScale(2);
        node->setSelected(i % 2 == 0);
    }
    // Items are painted bottom first, each translated to its position because paint() draws in
    // item coordinates.
    for (QGraphicsItem *item : items.scene.items(Qt::AscendingOrder)) {
        painter.save();
        painter.translate(item->pos());
        QStyleOptionGraphicsItem option;
        item->paint(&painter, &option, nullptr);
        painter.restore();
    }
    painter.end();
    // Only the saving is checked; the picture is for looking at.
    QVERIFY(image.save(testsupport::outPath(QStringLiteral("gobject-kinds.png"))));
}

// A GUI application object is created, which painting text with fonts needs.
QTEST_MAIN(TestGobjectItems)
#include "tst_gobjectitems.moc"
