// The shape items: which page they paint on, their pens, validity marks,
// resizing under the mouse, measurement texts, point markers and label
// colours.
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

std::unique_ptr<QGraphicsItem> makeItem(const QString &kind)
{
    std::unique_ptr<QGraphicsItem> item;
    if (kind == QLatin1String("ellipse"))
        item = std::make_unique<gEllipse>();
    else if (kind == QLatin1String("circle"))
        item = std::make_unique<gCircle>();
    else if (kind == QLatin1String("rectangle"))
        item = std::make_unique<gRect>();
    else if (kind == QLatin1String("square"))
        item = std::make_unique<gSquare>();
    else if (kind == QLatin1String("point"))
        item = std::make_unique<gPoint>(1);
    else if (kind == QLatin1String("label"))
        item = std::make_unique<gLabel>();
    if (auto *e = dynamic_cast<QGraphicsEllipseItem *>(item.get()))
        e->setRect(-20, -15, 40, 30);
    if (auto *r = dynamic_cast<QGraphicsRectItem *>(item.get()))
        r->setRect(-20, -15, 40, 30);
    if (auto *l = dynamic_cast<gLabel *>(item.get()))
        l->setText(QStringLiteral("Label"));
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

void TestGobjectItems::pageVisibility()
{
    QFETCH(QString, kind);
    std::unique_ptr<QGraphicsItem> item = makeItem(kind);
    VXGraphicsItemInfo *info = itemInfo(item.get());
    RecordingLayer layer;
    info->setLayer(&layer);
    info->setCurrentPage(2);

    info->setPage(3);
    QCOMPARE(paintedPixels(item.get()), 0);
    layer.allPages = true;
    QVERIFY(paintedPixels(item.get()) > 0);
    layer.allPages = false;
    info->setPage(-1);
    QVERIFY(paintedPixels(item.get()) > 0);
    info->setPage(2);
    QVERIFY(paintedPixels(item.get()) > 0);
    item->setVisible(false);
    QCOMPARE(paintedPixels(item.get()), 0);
    item->setVisible(true);

    // The layer a scene belongs to counts as well.
    QGraphicsScene scene(&layer);
    scene.addItem(item.get());
    info->setLayer(nullptr);
    info->setPage(5);
    layer.allPages = true;
    QVERIFY(paintedPixels(item.get()) > 0);
    scene.removeItem(item.get());
}

void TestGobjectItems::mixinSettings()
{
    gEllipse e;
    e.setPage(4);
    e.setPage(-2);
    QCOMPARE(e.page(), 4);
    e.setLineStyle(QStringLiteral("dash-dotted"));
    e.setLineStyle(QStringLiteral("wavy"));
    QCOMPARE(e.lineStyle(), QStringLiteral("dash-dotted"));
    QCOMPARE(e.lineStyleCode(), 4);
    gLabel label;
    QCOMPARE(label.lineWidth(), 0);
    QCOMPARE(label.lineWidthF(), 0.8);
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
    QCOMPARE(e.pen().widthF(), 1.5);
    QCOMPARE(e.pen().style(), Qt::DotLine);

    gRect r;
    QCOMPARE(r.pen().capStyle(), Qt::RoundCap);
    QCOMPARE(r.pen().joinStyle(), Qt::RoundJoin);
    r.setScale(4);
    r.setLineWidth(2);
    r.setLineStyle(QStringLiteral("dash-dot-dotted"));
    QCOMPARE(r.pen().widthF(), 0.5);
    QCOMPARE(r.pen().style(), Qt::DashDotDotLine);

    // A cosmetic pen, not 0.8 pixels.
    gLabel label;
    QCOMPARE(label.pen().widthF(), 0.0);
    QCOMPARE(label.pen().style(), Qt::SolidLine);

    gPoint yellow;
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
    QCOMPARE(c.pen(), custom);
    gSquare s;
    s.setPen(custom);
    s.setLineWidth(1);
    s.setLineStyle(QStringLiteral("solid"));
    s.setScale(1);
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
    QTest::newRow("label carries none") << "label" << "correct" << 0;
}

void TestGobjectItems::validityMarks()
{
    QFETCH(QString, kind);
    QFETCH(QString, validity);
    QFETCH(int, expected);
    std::unique_ptr<QGraphicsItem> item = makeItem(kind);
    TreeItem node({QStringLiteral("dummy")}, nullptr);
    node.setGobjectType(kind);
    if (!validity.isEmpty())
        node.setTag(QStringLiteral("validity"), validity);
    itemInfo(item.get())->setItem(&node);
    QImage picture;
    QVERIFY(paintedPixels(item.get(), &picture) > 0);
    QCOMPARE(hasColour(picture, qRgb(0, 128, 0)), expected == 1);
    QCOMPARE(hasColour(picture, qRgb(255, 0, 0)), expected == 2);
    itemInfo(item.get())->setItem(nullptr);
}

void TestGobjectItems::ellipseResize()
{
    QGraphicsScene scene;
    auto *e = new gEllipse;
    scene.addItem(e);
    e->setRect(-10, -10, 20, 20);
    e->setPos(50, 50);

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
    QCOMPARE(e->rect(), QRectF(-13, -10, 26, 20));
    sendMouse(e, QEvent::GraphicsSceneMouseMove, QPointF(8, 0));
    QCOMPARE(e->rect(), QRectF(-10, -10, 20, 20));
    // Inwards past the centre the width goes through zero.
    sendMouse(e, QEvent::GraphicsSceneMouseMove, QPointF(-3, 0));
    QCOMPARE(e->rect(), QRectF(1, -10, -2, 20));
    sendMouse(e, QEvent::GraphicsSceneMouseRelease, QPointF(-3, 0));
    QVERIFY(!e->isResizing());
    QVERIFY(e->flags() & QGraphicsItem::ItemIsMovable);
    QCOMPARE(e->pos(), QPointF(50, 50));
}

void TestGobjectItems::circleResize()
{
    QGraphicsScene scene;
    auto *c = new gCircle;
    scene.addItem(c);
    c->setRect(-10, -10, 20, 20);
    sendMouse(c, QEvent::GraphicsSceneMousePress, QPointF(0, 9));
    QVERIFY(c->isResizing());
    sendMouse(c, QEvent::GraphicsSceneMouseMove, QPointF(3, 4));
    QCOMPARE(c->rect(), QRectF(-5, -5, 10, 10));
    sendMouse(c, QEvent::GraphicsSceneMouseRelease, QPointF(3, 4));
}

void TestGobjectItems::rectangleResizeKeepsTheOppositeCorner()
{
    QGraphicsScene scene;
    auto *r = new gRect;
    scene.addItem(r);
    r->setRect(0, 0, 40, 30);
    // Grab near the bottom-right corner: the top-left one is the anchor.
    sendMouse(r, QEvent::GraphicsSceneMousePress, QPointF(39, 29));
    QVERIFY(r->isResizing());
    QCOMPARE(r->anchor(), QPointF(0, 0));
    sendMouse(r, QEvent::GraphicsSceneMouseMove, QPointF(45, 20));
    QCOMPARE(r->rect(), QRectF(0, 0, 46, 21));
    // Onto the anchor's row: nothing changes.
    sendMouse(r, QEvent::GraphicsSceneMouseMove, QPointF(50, 0));
    QCOMPARE(r->rect(), QRectF(0, 0, 46, 21));
    sendMouse(r, QEvent::GraphicsSceneMouseRelease, QPointF(50, 0));

    // Grab the top-left corner: the bottom-right one stays.
    r->setRect(0, 0, 40, 30);
    sendMouse(r, QEvent::GraphicsSceneMousePress, QPointF(1, 1));
    QCOMPARE(r->anchor(), QPointF(40, 30));
    sendMouse(r, QEvent::GraphicsSceneMouseMove, QPointF(-4, -6));
    QCOMPARE(r->rect(), QRectF(-5, -7, 45, 37));
    QCOMPARE(r->rect().bottomRight(), QPointF(40, 30));
    sendMouse(r, QEvent::GraphicsSceneMouseRelease, QPointF(-4, -6));
}

void TestGobjectItems::squareResize()
{
    QGraphicsScene scene;
    auto *s = new gSquare;
    scene.addItem(s);
    s->setRect(20, 20, 20, 20);
    sendMouse(s, QEvent::GraphicsSceneMousePress, QPointF(39, 39));
    QCOMPARE(s->anchor(), QPointF(20, 20));
    sendMouse(s, QEvent::GraphicsSceneMouseMove, QPointF(30, 24));
    QCOMPARE(s->rect(), QRectF(20, 20, 10, 10));
    sendMouse(s, QEvent::GraphicsSceneMouseMove, QPointF(12, 16));
    QCOMPARE(s->rect(), QRectF(12, 12, 8, 8));
    sendMouse(s, QEvent::GraphicsSceneMouseMove, QPointF(20, 30));
    QCOMPARE(s->rect(), QRectF(12, 12, 8, 8));
    sendMouse(s, QEvent::GraphicsSceneMouseRelease, QPointF(20, 30));
}

void TestGobjectItems::measurementTexts()
{
    gEllipse e;
    e.setRect(-10, -15, 20, 30);
    e.setPos(5, 6);
    QCOMPARE(e.measurementText(0.5, 2.0),
             QStringLiteral("Major axis: 30.00px 60.0000um  Minor axis: 20.00px 10.0000um  "
                            "Center: [5.00x6.00]px [2.5000x12.0000]um"));
    e.setRect(-15, -10, 30, 20);
    QVERIFY(e.measurementText(0.5, 2.0).startsWith(QStringLiteral("Major axis: 30.00px 15.0000um  Minor axis: 20.00px 40.0000um")));
    gCircle c;
    c.setRect(-10, -10, 20, 20);
    c.setPos(100, 50);
    QCOMPARE(c.measurementText(0.25, 1),
             QStringLiteral("Radius: 10.00px 2.5000um  Center: [100.00x50.00]px [25.0000x50.0000]um"));
    gRect r;
    r.setRect(-2, -1.5, 4, 3);
    r.setPos(10, 10);
    QCOMPARE(r.measurementText(2, 3),
             QStringLiteral("Width: 4.00px 8.0000um  Height: 3.00px 9.0000um  Center: [10.00x10.00]px [20.0000x30.0000]um"));
}

void TestGobjectItems::pointShapes()
{
    gPoint p;
    QVERIFY(p.setPointShape(2));
    QVERIFY(!p.setPointShape(3));
    QVERIFY(!p.setPointShape(-1));
    QCOMPARE(p.pointShape(), 2);
    QVERIFY(!p.shape().isEmpty());
    gPoint none(3);
    QVERIFY(none.shape().isEmpty());
    QCOMPARE(paintedPixels(&none), 0);
    gPoint circle(0);
    QVERIFY(circle.shape().elementCount() > 4);
    QVERIFY(paintedPixels(&circle) > 0);
}

void TestGobjectItems::labelOutlineColours_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("outlineValue");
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
    QImage image(600, 200, QImage::Format_RGB32);
    image.fill(QColor(40, 40, 60));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(2, 2);
    TreeItem correct({QStringLiteral("dummy")}, nullptr);
    correct.setTag(QStringLiteral("validity"), QStringLiteral("correct"));
    TreeItem incorrect({QStringLiteral("dummy")}, nullptr);
    incorrect.setTag(QStringLiteral("validity"), QStringLiteral("incorrect"));
    QGraphicsScene scene;
    const QStringList kinds = {QStringLiteral("ellipse"), QStringLiteral("circle"), QStringLiteral("rectangle"),
                               QStringLiteral("square"), QStringLiteral("point"), QStringLiteral("label")};
    auto *polyline = new gPolyline(true, false, false);
    for (const QPointF &p : {QPointF(0, 0), QPointF(30, -10), QPointF(20, 25), QPointF(-5, 20)})
        polyline->addVertex(p.x(), p.y(), -1);
    polyline->setVertexShape(2);
    for (int i = 0; i <= kinds.size(); ++i) {
        QGraphicsItem *item = i < kinds.size() ? makeItem(kinds[i]).release() : polyline;
        scene.addItem(item);
        item->setPos(30 + 36 * (i % 7), i < kinds.size() ? 25 : 55);
        if (auto *shape = dynamic_cast<QAbstractGraphicsShapeItem *>(item))
            shape->setPen(QPen(QColor(255, 200, 0), shape->pen().widthF()));
        if (auto *e = dynamic_cast<QGraphicsEllipseItem *>(item))
            e->setRect(-14, -10, 28, 20);
        if (auto *r = dynamic_cast<QGraphicsRectItem *>(item))
            r->setRect(-14, -10, 28, 20);
        if (auto *l = dynamic_cast<gLabel *>(item))
            l->setColor(QColor(120, 200, 255));
        VXGraphicsItemInfo *info = itemInfo(item);
        info->setScale(2);
        info->setLineWidth(2);
        info->setItem(i % 3 == 0 ? &correct : i % 3 == 1 ? &incorrect : nullptr);
        item->setSelected(i % 2 == 0);
        painter.save();
        painter.translate(item->pos());
        QStyleOptionGraphicsItem option;
        item->paint(&painter, &option, nullptr);
        painter.restore();
        info->setItem(nullptr);
    }
    painter.end();
    QVERIFY(image.save(testsupport::outPath(QStringLiteral("gobject-kinds.png"))));
}

QTEST_MAIN(TestGobjectItems)
#include "tst_gobjectitems.moc"
