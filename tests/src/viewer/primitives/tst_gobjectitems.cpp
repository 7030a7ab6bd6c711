// The shape items as views of their gobjects: which page they paint on,
// their pens, validity marks, what they show of a changed gobject, point
// markers and label colours. (Resizing and moving are the edit tool's.)
#include "itemtestsupport.h"
#include "glabel.h"
#include "gpoint.h"
#include "gpolyline.h"
#include "gshapes.h"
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
    if (kind == GobjectKind::Ellipse || kind == GobjectKind::Circle)
        g.setEllipse({0, 0}, 20, 15);
    else if (gobjectkind::isBox(kind))
        g.setCorners({-20, -15}, {20, 15});
    else
        g.setPosition({0, 0});
    g.pointShape = 1;
    g.setDescription(QStringLiteral("Label"));
    return g;
}

// A node holding a gobject and the item that draws it (the node owns it).
struct Drawn {
    // The gobject is copied into the node before the item is made, so createGobjectItem builds its
    // item from the finished geometry. The raw pointer is taken before ownership moves into the
    // node, and it stays valid only as long as the node does.
    explicit Drawn(const Gobject &g)
    {
        node.editGobject() = g;
        std::unique_ptr<VXGraphicsItemInfo> view = createGobjectItem(node);
        info = view.get();
        node.setView(std::move(view));
    }
    // Builds the shape from its kind name through gobjectAtOrigin.
    explicit Drawn(const QString &kind) : Drawn(gobjectAtOrigin(gobjectkind::fromName(kind))) {}
    QGraphicsItem *item() const { return info->graphicsItem(); }
    template <class Item>
    Item *as() const
    {
        // Yields null when the item is of another type; the tests dereference it without a check,
        // so a wrong type fails by crashing.
        return dynamic_cast<Item *>(info);
    }
    // The gobject changed, as a tool or the tree changes it.
    template <class F>
    void edit(F change)
    {
        // The change runs in full before changed() is called once, so the item is told about the
        // finished gobject and not a half-edited one.
        change(node.editGobject());
        node.changed();
    }

    // The node owns the view; info only points into it.
    TreeItem node;
    VXGraphicsItemInfo *info = nullptr;
};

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
    void itemsFollowTheirGobjects();
    void measurementTexts();
    void pointShapes();
    void labelOutlineColours_data();
    void labelOutlineColours();
    void pictureOfEveryKind();
};

void TestGobjectItems::pageVisibility_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"ellipse", "circle", "rectangle", "square", "point", "label"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// The current page is 2, so an item on page 3 paints nothing unless the layer shows all pages.
// Page -1 and page 2 both show. Hiding the item also paints nothing.
void TestGobjectItems::pageVisibility()
{
    QFETCH(QString, kind);
    Drawn d(kind);
    QGraphicsItem *item = d.item();
    VXGraphicsItemInfo *info = d.info;
    RecordingLayer layer;
    info->setLayer(&layer);
    info->setCurrentPage(2);

    d.node.setPage(3);
    QCOMPARE(paintedPixels(item), 0);
    layer.allPages = true;
    QVERIFY(paintedPixels(item) > 0);
    layer.allPages = false;
    d.node.setPage(-1);
    QVERIFY(paintedPixels(item) > 0);
    d.node.setPage(2);
    QVERIFY(paintedPixels(item) > 0);
    item->setVisible(false);
    QCOMPARE(paintedPixels(item), 0);
    item->setVisible(true);

    // The layer a scene belongs to counts as well.
    QGraphicsScene scene(&layer);
    scene.addItem(item);
    // With no layer of its own, the item takes the scene's parent layer, so allPages still shows
    // page 5.
    info->setLayer(nullptr);
    d.node.setPage(5);
    layer.allPages = true;
    QVERIFY(paintedPixels(item) > 0);
    // The scene is declared after d and is destroyed first; removing the item keeps QGraphicsScene
    // from deleting an item the node owns.
    scene.removeItem(item);
}

void TestGobjectItems::mixinSettings()
{
    Drawn e(Gobject(GobjectKind::Ellipse));
    e.node.setPage(4);
    // A negative page is refused and page 4 stays.
    e.node.setPage(-2);
    QCOMPARE(e.info->page(), 4);
    e.node.setLineStyle(QStringLiteral("dash-dotted"));
    // An unknown style name is ignored. The accepted name is kept both as text and as the number 4
    // in the gobject.
    e.node.setLineStyle(QStringLiteral("wavy"));
    QCOMPARE(e.info->lineStyle(), QStringLiteral("dash-dotted"));
    QCOMPARE(e.info->gobject().lineStyle, 4);
    Drawn label(QStringLiteral("label"));
    // Labels and points have no measurement text, whatever the factors.
    QCOMPARE(label.info->measurementText(1, 1), QString());
    Drawn point(QStringLiteral("point"));
    point.node.setLineWidth(2);
    QCOMPARE(point.info->lineWidth(), 2);
    QCOMPARE(point.info->measurementText(1, 1), QString());
}

void TestGobjectItems::pens()
{
    Drawn d(Gobject(GobjectKind::Ellipse));
    auto *e = d.as<gEllipse>();
    // The pen width is the line width divided by the scale: 1/1 here, 3/2 = 1.5 below, and 2/4 =
    // 0.5 for the rectangle.
    QCOMPARE(e->pen().widthF(), 1.0);
    d.node.setLineWidth(3);
    e->setScale(2);
    d.node.setLineStyle(QStringLiteral("dotted"));
    QCOMPARE(e->pen().widthF(), 1.5);
    QCOMPARE(e->pen().style(), Qt::DotLine);

    Drawn dr(Gobject(GobjectKind::Rectangle));
    auto *r = dr.as<gRect>();
    QCOMPARE(r->pen().capStyle(), Qt::RoundCap);
    QCOMPARE(r->pen().joinStyle(), Qt::RoundJoin);
    r->setScale(4);
    dr.node.setLineWidth(2);
    dr.node.setLineStyle(QStringLiteral("dash-dot-dotted"));
    QCOMPARE(r->pen().widthF(), 0.5);
    QCOMPARE(r->pen().style(), Qt::DashDotDotLine);

    // A cosmetic pen, not 0.8 pixels.
    Drawn label(Gobject(GobjectKind::Label));
    QCOMPARE(label.as<gLabel>()->pen().widthF(), 0.0);
    QCOMPARE(label.as<gLabel>()->pen().style(), Qt::SolidLine);

    // A point with line width 2 and scale 4 gets a 0.5 marker pen. It defaults to pointShape 0,
    // unlike gobjectAtOrigin's 1.
    Gobject marker(GobjectKind::Point);
    marker.lineWidth = 2;
    Drawn dp(marker);
    auto *yellow = dp.as<gPoint>();
    QCOMPARE(yellow->pen().color(), QColor(255, 255, 0));
    QCOMPARE(yellow->pointShape(), 0);
    yellow->setScale(4);
    // The tree gives points no line style; the gobject may hold one.
    dp.edit([](Gobject &p) { p.lineStyle = 2; });
    const QPen pen = yellow->markerPen();
    QCOMPARE(pen.widthF(), 0.5);
    QCOMPARE(pen.style(), Qt::DashLine);
    QCOMPARE(pen.capStyle(), Qt::RoundCap);
    // One pen width more than the marker: 6w + 2/scale.
    QCOMPARE(yellow->boundingRect(), QRectF(-1.75, -1.75, 3.5, 3.5));

    // A zoom of zero would make every line infinitely wide.
    e->setScale(0);
    // A zero scale is ignored, so the pen keeps the 1.5 it had at scale 2.
    QCOMPARE(e->pen().widthF(), 1.5);
}

void TestGobjectItems::sameSettingLeavesThePen()
{
    Drawn d(Gobject(GobjectKind::Circle));
    auto *c = d.as<gCircle>();
    // Setting the scale to the value it already has must not rebuild the pen, so a pen set by hand
    // in between survives.
    c->setScale(1.5);
    const QPen custom(QBrush(Qt::green), 7, Qt::DotLine);
    c->setPen(custom);
    c->setScale(1.5);
    QCOMPARE(c->pen(), custom);
}

void TestGobjectItems::validityMarks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("validity");
    QTest::addColumn<int>("expected"); // 0 none, 1 green, 2 red
    // Only the exact values "correct" (green) and "incorrect" (red) draw a mark. Any other value,
    // a missing tag or a label draws none.
    QTest::newRow("ellipse correct") << "ellipse" << "correct" << 1;
    QTest::newRow("rectangle incorrect") << "rectangle" << "incorrect" << 2;
    QTest::newRow("point correct") << "point" << "correct" << 1;
    QTest::newRow("square, other value") << "square" << "maybe" << 0;
    QTest::newRow("circle, no tag") << "circle" << "" << 0;
    QTest::newRow("label carries none") << "label" << "correct" << 0;
}

void TestGobjectItems::validityMarks()
{
    QFETCH(QString, kind);
    QFETCH(QString, validity);
    QFETCH(int, expected);
    Drawn d(kind);
    // An empty validity means no tag is set at all, which differs from a tag whose value is empty.
    if (!validity.isEmpty())
        d.edit([&validity](Gobject &g) { g.setTag(QStringLiteral("validity"), validity); });
    QImage picture;
    // paintedPixels also fills picture, which hasColour then searches for the exact mark colour.
    QVERIFY(paintedPixels(d.item(), &picture) > 0);
    QCOMPARE(hasColour(picture, qRgb(0, 128, 0)), expected == 1);
    QCOMPARE(hasColour(picture, qRgb(255, 0, 0)), expected == 2);
}

// A changed gobject is shown where it now is, and the scene knows its new
// extent before it changes: the scene finds the items at their new places.
void TestGobjectItems::itemsFollowTheirGobjects()
{
    QGraphicsScene scene;
    Drawn r(Gobject(GobjectKind::Rectangle));
    Drawn line(Gobject(GobjectKind::Polygon));
    Drawn point(Gobject(GobjectKind::Point));
    for (Drawn *d : {&r, &line, &point})
        scene.addItem(d->item());
    // Corners (-23,14) and (7,34) centre at ((-23+7)/2, (14+34)/2) = (-8,24).
    r.edit([](Gobject &g) { g.setCorners({-23, 14}, {7, 34}); });
    QCOMPARE(r.item()->sceneBoundingRect().center(), QPointF(-8, 24));
    // On the page shown, where its outline is drawn and can be hit.
    line.info->setCurrentPage(1);
    // The vertices span x 5..15 and y -2..8, so the bounding box centres at (10,3).
    line.edit([](Gobject &g) { g.vertices = {{5, -2, 1}, {15, -2, 1}, {5, 8, 1}}; });
    QCOMPARE(line.item()->sceneBoundingRect().center(), QPointF(10, 3));
    point.edit([](Gobject &g) { g.setPosition({-7, 4}); });
    QCOMPARE(point.item()->pos(), QPointF(-7, 4));
    // At every zoom the hit tests below must find the same items, so the extents must track the
    // scale.
    for (double scale : {2.0, 4.0, 8.0, 0.5}) {
        for (Drawn *d : {&r, &line, &point})
            d->info->setScale(scale);
        // The 1-by-1 rect at (-8,4) reaches (-7,4), the point's position, and touches no other
        // item.
        QCOMPARE(scene.items(QRectF(-8, 4, 1, 1)), QList<QGraphicsItem *>{point.item()});
        QVERIFY(scene.items(QRectF(9, 2, 2, 2)).contains(line.item()));
        // (-20,30) lies inside the rectangle, which spans x -23..7 and y 14..34.
        QCOMPARE(scene.items(QPointF(-20, 30)), QList<QGraphicsItem *>{r.item()});
    }
    // Once the point moves, its old place is empty. The scene must drop the old extent, not only
    // add the new one.
    point.edit([](Gobject &g) { g.setPosition({300, 300}); });
    QVERIFY(scene.items(QRectF(-8, 4, 1, 1)).isEmpty());
    QCOMPARE(scene.items(QRectF(299, 299, 2, 2)), QList<QGraphicsItem *>{point.item()});
}

// The items report what their gobjects measure.
void TestGobjectItems::measurementTexts()
{
    Gobject ellipse(GobjectKind::Ellipse);
    ellipse.setEllipse({5, 6}, 10, 15);
    Drawn e(ellipse);
    // The two arguments are the x and y factors from pixels to um. The radii 10 (x) and 15 (y)
    // give axes of 20 and 30 px. The major axis is 30 × 2.0 = 60 um, the minor is 20 × 0.5 = 10
    // um, and the centre is (5 × 0.5, 6 × 2.0) = (2.5, 12).
    QCOMPARE(e.info->measurementText(0.5, 2.0),
             QStringLiteral("Major axis: 30.00px 60.0000um  Minor axis: 20.00px 10.0000um  "
                            "Center: [5.00x6.00]px [2.5000x12.0000]um"));
    Gobject rect(GobjectKind::Rectangle);
    rect.setCorners({8, 8.5}, {12, 11.5});
    Drawn r(rect);
    // Corners (8,8.5) and (12,11.5) give 4 × 3 px. With factors 2 and 3 that is 8 by 9 um, and the
    // centre (10,10) becomes (20,30) um.
    QCOMPARE(r.info->measurementText(2, 3),
             QStringLiteral("Width: 4.00px 8.0000um  Height: 3.00px 9.0000um  Center: [10.00x10.00]px [20.0000x30.0000]um"));
}

void TestGobjectItems::pointShapes()
{
    Gobject g(GobjectKind::Point);
    g.pointShape = 2;
    Drawn triangle(g);
    QCOMPARE(triangle.as<gPoint>()->pointShape(), 2);
    QVERIFY(!triangle.as<gPoint>()->shape().isEmpty());
    g.pointShape = 3;
    g.setPosition({0, 0});
    Drawn none(g);
    // Shape 3 has an empty outline and paints nothing, even once placed.
    QVERIFY(none.as<gPoint>()->shape().isEmpty());
    QCOMPARE(paintedPixels(none.item()), 0);
    Drawn circle(Gobject(GobjectKind::Point));
    QCOMPARE(paintedPixels(circle.item()), 0); // not placed yet
    circle.edit([](Gobject &p) { p.setPosition({0, 0}); });
    // A circle's path has more elements than a rectangle's four.
    QVERIFY(circle.as<gPoint>()->shape().elementCount() > 4);
    QVERIFY(paintedPixels(circle.item()) > 0);
}

void TestGobjectItems::labelOutlineColours_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("outlineValue");
    // The outline keeps the fill's hue, with a value that falls as the fill's value rises: black
    // gets 255 and white gets 0.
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
    Drawn d(Gobject(GobjectKind::Label));
    // A different colour is set first, so setting colour is always a real change, even when colour
    // is the default.
    d.node.setColor(colour == Qt::white ? Qt::black : Qt::white);
    d.node.setColor(colour);
    const gLabel &label = *d.as<gLabel>();
    QCOMPARE(label.brush().color(), colour);
    QCOMPARE(label.pen().color().value(), outlineValue);
    QCOMPARE(label.pen().color().hsvHue(), colour.hsvHue());
    // The outline pen stays cosmetic whatever the colour.
    QCOMPARE(label.pen().widthF(), 0.0);
}

// Every kind painted at zoom 2, selected or marked, kept for a look.
void TestGobjectItems::pictureOfEveryKind()
{
    QImage image(640, 200, QImage::Format_RGB32);
    image.fill(QColor(40, 40, 60));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // At scale 2, the 640-by-200 image holds a 320-by-100 layout.
    painter.scale(2, 2);
    TreeModel model;
    SceneFactory items;
    model.setViewFactory(&items);
    const QList<GobjectKind> kinds = {GobjectKind::Ellipse, GobjectKind::Circle,  GobjectKind::Rectangle,
                                      GobjectKind::Square,  GobjectKind::Point,   GobjectKind::Label,
                                      GobjectKind::Polygon, GobjectKind::Polyline, GobjectKind::Line,
                                      GobjectKind::FreehandShape, GobjectKind::FreehandLine};
    // Eleven kinds are placed in rows of eight: i = 7 sits at x 272, y 25, and i = 8 starts the
    // second row at x 20, y 70.
    for (int i = 0; i < kinds.size(); ++i) {
        Gobject g(kinds[i]);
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
        // Line style cycles through 1..5 and vertex shape through 0..3. Validity is correct for i
        // % 3 == 0, incorrect for 1, and absent for 2. Every even index is selected.
        g.colour = kinds[i] == GobjectKind::Label ? QColor(120, 200, 255) : QColor(255, 200, 0);
        g.lineWidth = 2;
        g.lineStyle = 1 + i % 5;
        g.vertexShape = i % 4;
        g.fontSize = 10;
        g.setDescription(QStringLiteral("Label"));
        if (i % 3 < 2)
            g.setTag(QStringLiteral("validity"), i % 3 == 0 ? QStringLiteral("correct") : QStringLiteral("incorrect"));
        TreeItem *node = model.addRow({}, g);
        node->setVisible(true);
        node->setScale(2);
        node->setSelected(i % 2 == 0);
    }
    // Items are painted by hand in ascending stacking order, translated to each item's position,
    // because the painter is not a scene view.
    for (QGraphicsItem *item : items.scene.items(Qt::AscendingOrder)) {
        painter.save();
        painter.translate(item->pos());
        QStyleOptionGraphicsItem option;
        item->paint(&painter, &option, nullptr);
        painter.restore();
    }
    painter.end();
    // The picture is only saved for a person to look at; the test checks nothing but that the save
    // succeeds.
    QVERIFY(image.save(testsupport::outPath(QStringLiteral("gobject-kinds.png"))));
}

QTEST_MAIN(TestGobjectItems)
#include "tst_gobjectitems.moc"
