// The polyline item: vertices with pages (the gobject's), what is drawn on
// which page, the loose end, the measure while drawing, its bounds and hit
// shape. (Picking and dragging vertices are the edit tool's.)
#include "itemtestsupport.h"
#include "gpolyline.h"

#include "testsupport.h"

#include <QGraphicsScene>
#include <QTest>

namespace {

// A polyline gobject of the kind through the points, and its item.
struct Line {
    explicit Line(GobjectKind kind, const QList<QPointF> &points = {}, int page = -1) : node(Gobject(kind))
    {
        for (const QPointF &p : points)
            node.editGobject().vertices.append({p.x(), p.y(), page});
        auto view = std::make_unique<gPolyline>(node);
        item = view.get();
        node.setView(std::move(view));
    }
    template <class F>
    void edit(F change)
    {
        change(node.editGobject());
        node.changed();
    }
    void add(double x, double y, int page)
    {
        edit([&](Gobject &g) { g.vertices.append({x, y, page}); });
    }

    TreeItem node;
    gPolyline *item = nullptr;
};

} // namespace

class TestGPolyline : public QObject
{
    Q_OBJECT

private slots:
    void verticesAndPages();
    void kindNamesAndDrawing();
    void segmentsShownByPage_data();
    void segmentsShownByPage();
    void closedWhileDrawing();
    void measurementText();
    void penAndBounds();
};

void TestGPolyline::verticesAndPages()
{
    Line line(GobjectKind::Polyline);
    QCOMPARE(line.item->commonPage(), -2);
    line.add(15, 25, 3);
    line.add(30, 40, 3);
    QCOMPARE(line.item->vertexCount(), 2);
    QCOMPARE(line.item->vertexAt(1).x, 30.0);
    QCOMPARE(line.item->vertexAt(1).y, 40.0);
    QCOMPARE(line.item->commonPage(), 3);
    const PolylineVertex past = line.item->vertexAt(2);
    QCOMPARE(past.x, -1.0);
    QCOMPARE(past.y, -1.0);
    QCOMPARE(past.page, 0);
    QCOMPARE(line.item->vertexAt(-1).page, 0);

    line.node.setPage(-2);
    QCOMPARE(line.item->commonPage(), 3);
    line.node.setPage(4);
    QCOMPARE(line.item->vertexAt(0).page, 4);
    QCOMPARE(line.item->page(), -1);
    line.add(0, 0, 5);
    QCOMPARE(line.item->commonPage(), -2);
}

void TestGPolyline::kindNamesAndDrawing()
{
    for (const GobjectKind kind : {GobjectKind::Polyline, GobjectKind::Polygon, GobjectKind::FreehandLine,
                                   GobjectKind::FreehandShape, GobjectKind::Line}) {
        Line line(kind);
        QCOMPARE(line.item->kindName(), gobjectkind::name(kind));
        QCOMPARE(line.item->isClosed(), gobjectkind::traits(kind).closed);
        QCOMPARE(line.item->isFreehand(), gobjectkind::traits(kind).freehand);
        line.item->setDrawing(true);
        QVERIFY(line.item->isDrawing());
        line.item->setDrawing(false);
        QVERIFY(!line.item->isDrawing());
    }
}

// Four vertices on pages 1, 2, 3 and -1; which segments show on page 3.
void TestGPolyline::segmentsShownByPage_data()
{
    QTest::addColumn<bool>("showPrevious");
    QTest::addColumn<int>("currentPage");
    QTest::addColumn<bool>("firstSegment");
    QTest::addColumn<bool>("lastSegment");
    QTest::newRow("earlier pages kept") << true << 3 << true << true;
    QTest::newRow("only this page") << false << 3 << false << true;
    QTest::newRow("page 1, earlier pages kept") << true << 1 << false << false;
}

void TestGPolyline::segmentsShownByPage()
{
    QFETCH(bool, showPrevious);
    QFETCH(int, currentPage);
    QFETCH(bool, firstSegment);
    QFETCH(bool, lastSegment);
    Line line(GobjectKind::FreehandLine); // no markers in the way
    line.edit([&](Gobject &g) {
        g.showPrevPoints = showPrevious;
        g.vertices = {{-80, -60, 1}, {-80, 60, 2}, {80, 60, 3}, {80, -60, -1}};
    });
    line.item->setCurrentPage(currentPage);
    QImage picture;
    paintedPixels(line.item, &picture);
    QCOMPARE(picture.pixel(20, 100) != qRgb(255, 255, 255), firstSegment);
    QCOMPARE(picture.pixel(180, 100) != qRgb(255, 255, 255), lastSegment);
}

void TestGPolyline::closedWhileDrawing()
{
    Line polygon(GobjectKind::FreehandShape, {{-80, -60}, {80, -60}, {80, 60}});
    polygon.item->setCurrentPage(0);
    QImage picture;
    // Drawn: the closing segment is left out and the loose end joins
    // vertex 0 (and the last vertex).
    polygon.item->setDrawing(true);
    polygon.item->setLooseEnd({-80, 60});
    paintedPixels(polygon.item, &picture);
    QCOMPARE(picture.pixel(100, 100), qRgb(255, 255, 255)); // on the closing diagonal
    QVERIFY(picture.pixel(20, 100) != qRgb(255, 255, 255));   // loose end to vertex 0
    polygon.item->setDrawing(false);
    paintedPixels(polygon.item, &picture);
    QVERIFY(picture.pixel(100, 100) != qRgb(255, 255, 255));
    QCOMPARE(picture.pixel(20, 100), qRgb(255, 255, 255));
}

// The whole length, and while drawing the length up to the loose end.
void TestGPolyline::measurementText()
{
    Line line(GobjectKind::Line);
    QCOMPARE(line.item->measurementText(1, 1), QString());
    line.add(3, 4, -1);
    QCOMPARE(line.item->measurementText(0.5, 2), QStringLiteral("Vertices: 1  Length: 0.0000px 0.0000um"));
    line.add(6, 8, -1);
    QCOMPARE(line.item->measurementText(0.5, 2), QStringLiteral("Vertices: 2  Length: 5.0000px 2.5000um"));
    line.item->setDrawing(true);
    line.item->setLooseEnd({6, 20});
    QCOMPARE(line.item->measurementText(1, 1), QStringLiteral("Vertices: 2  Length: 17.0000px 17.0000um"));
}

void TestGPolyline::penAndBounds()
{
    Line line(GobjectKind::Polyline);
    line.node.setLineWidth(4);
    line.item->setScale(2);
    line.node.setLineStyle(QStringLiteral("dashed"));
    const QPen pen = line.item->segmentPen();
    QCOMPARE(pen.widthF(), 2.0);
    QCOMPARE(pen.style(), Qt::DashLine);
    QCOMPARE(pen.joinStyle(), Qt::RoundJoin);
    QCOMPARE(line.item->boundingRect(), QRectF());
    line.add(0, 0, -1);
    line.add(10, 20, -1);
    // Grown by w + m/2, with w = 2 and m = 2/2 + 3 * 2 = 7.
    QCOMPARE(line.item->boundingRect(), QRectF(-5.5, -5.5, 21, 31));
    // The shape covers the segments and the vertex squares, near and far.
    const QPainterPath shape = line.item->shape();
    for (const QPointF &p : {QPointF(5, 10), QPointF(0, 0), QPointF(10, 20), QPointF(-3, 0)})
        QVERIFY2(shape.contains(p), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    QVERIFY(!shape.contains(QPointF(10, 0)));
    // The bounds follow the scale, and the scene is told first: it finds
    // the line where it now reaches and not where it no longer does.
    QGraphicsScene scene;
    scene.addItem(line.item);
    auto within = [&scene](const QRectF &r) { return scene.items(r, Qt::IntersectsItemBoundingRect); };
    QVERIFY(within(QRectF(-5, -5, 0.5, 0.5)).contains(line.item));
    line.item->setScale(8);
    QVERIFY(!within(QRectF(-5, -5, 0.5, 0.5)).contains(line.item));
    line.item->setScale(1);
    QVERIFY(within(QRectF(-8, -8, 0.5, 0.5)).contains(line.item));
    scene.removeItem(line.item);
}

QTEST_MAIN(TestGPolyline)
#include "tst_gpolyline.moc"
