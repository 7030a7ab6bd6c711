// The polyline item: vertices with pages (the gobject's), what is drawn on
// which page, the loose end, picking and dragging vertices, the measure
// while drawing.
#include "itemtestsupport.h"
#include "primitives/gpolyline.h"

#include "testsupport.h"

#include <QGraphicsScene>
#include <QRandomGenerator>
#include <QTest>

namespace {

// Adds the points in the given order, all with the same page; left at its default, the page is -1,
// the page that measurementText and the fourth vertex in segmentsShownByPage also use.
void addVertices(gPolyline &line, const QList<QPointF> &points, int page = -1)
{
    for (const QPointF &p : points)
        line.addVertex(p.x(), p.y(), page);
}

} // namespace

// Each private slot is one test case; segmentsShownByPage and pickingAndDragging read their rows
// from the matching _data slot, and QTest runs them once per row.
class TestGPolyline : public QObject
{
    Q_OBJECT

private slots:
    void verticesAndPages();
    void kindNamesAndDrawing();
    void segmentsShownByPage_data();
    void segmentsShownByPage();
    void closedWhileDrawing();
    void pickingAndDragging_data();
    void pickingAndDragging();
    void draggingIntoACrossingWarns();
    void freehandIgnoresVertexEditing();
    void measurementText();
    void penAndBounds();
};

// The test expects commonPage to be -2 with no vertices, to be the shared page while every vertex
// has the same one, and to be -2 again once one vertex differs. vertexAt outside the list, here at
// 2 or -1, returns a vertex at (-1, -1) on page 0 and does not fail.
void TestGPolyline::verticesAndPages()
{
    gPolyline line(GobjectKind::Polyline);
    QCOMPARE(line.commonPage(), -2);
    // The position is set before any vertex, yet vertexAt(1) still reads (30, 40), so vertices are
    // stored as given and not offset by the item position.
    line.setPos(10, 20);
    line.addVertex(15, 25, 3);
    line.addVertex(30, 40, 3);
    QCOMPARE(line.vertexCount(), 2);
    QCOMPARE(line.vertexAt(1).x, 30.0);
    QCOMPARE(line.vertexAt(1).y, 40.0);
    QCOMPARE(line.commonPage(), 3);
    // Index 2 is one past the two vertices added above.
    const PolylineVertex past = line.vertexAt(2);
    QCOMPARE(past.x, -1.0);
    QCOMPARE(past.y, -1.0);
    QCOMPARE(past.page, 0);
    QCOMPARE(line.vertexAt(-1).page, 0);

    // setPage(-2) leaves the vertices alone, since commonPage still reads 3; setPage(4) puts
    // vertex 0 on page 4 while the item's own page() reads -1.
    line.setPage(-2);
    QCOMPARE(line.commonPage(), 3);
    line.setPage(4);
    QCOMPARE(line.vertexAt(0).page, 4);
    QCOMPARE(line.page(), -1);
    line.addVertex(0, 0, 5);
    QCOMPARE(line.commonPage(), -2);

    // With three vertices, two removals leave one and drawing stays off; the third removal empties
    // the line and turns drawing on, so an empty line counts as being drawn.
    line.removeLastVertex();
    line.removeLastVertex();
    QVERIFY(!line.isDrawing());
    line.removeLastVertex();
    QCOMPARE(line.vertexCount(), 0);
    QVERIFY(line.isDrawing());
}

// For each of the five kinds, the kind name and the closed and freehand flags must match the
// gobjectkind tables, and setDrawing(true) must report the item to the scene's layer as current.
// current is cleared before setDrawing(false), so the nullptr check shows that ending drawing does
// not report the item again.
void TestGPolyline::kindNamesAndDrawing()
{
    for (const GobjectKind kind : {GobjectKind::Polyline, GobjectKind::Polygon, GobjectKind::FreehandLine,
                                   GobjectKind::FreehandShape, GobjectKind::Line}) {
        // A new layer and scene for each kind keep one iteration's recorded state out of the next;
        // the scene is declared after the layer, so it is destroyed first.
        RecordingLayer layer;
        QGraphicsScene scene(&layer);
        // The scene takes ownership in addItem and deletes the item at the end of the iteration.
        auto *line = new gPolyline(kind);
        scene.addItem(line);
        QCOMPARE(line->kindName(), gobjectkind::name(kind));
        QCOMPARE(line->isClosed(), gobjectkind::traits(kind).closed);
        QCOMPARE(line->isFreehand(), gobjectkind::traits(kind).freehand);
        line->setDrawing(true);
        QCOMPARE(layer.current, line);
        layer.current = nullptr;
        line->setDrawing(false);
        QCOMPARE(layer.current, nullptr);
    }
}

// Four vertices on pages 1, 2, 3 and -1; which segments show on page 3.
void TestGPolyline::segmentsShownByPage_data()
{
    QTest::addColumn<bool>("showPrevious");
    QTest::addColumn<int>("currentPage");
    QTest::addColumn<bool>("firstSegment");
    QTest::addColumn<bool>("lastSegment");
    // In the first row, on page 3 with earlier pages kept, both the first segment (pages 1 to 2)
    // and the last segment (page 3 to page -1) are drawn. Without earlier pages, only the last one
    // is drawn. On page 1, neither of them is.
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
    gPolyline line(GobjectKind::FreehandLine); // no markers in the way
    line.setShowPrevPoints(showPrevious);
    line.setCurrentPage(currentPage);
    // The vertices are the corners of a 160 by 120 rectangle; the first segment is the left edge
    // at x = -80 and the last is the right edge at x = 80.
    line.addVertex(-80, -60, 1);
    line.addVertex(-80, 60, 2);
    line.addVertex(80, 60, 3);
    line.addVertex(80, -60, -1);
    QImage picture;
    // A pixel counts as drawn when it is not white; firstSegment is read at pixel (20, 100) and
    // lastSegment at (180, 100).
    paintedPixels(&line, &picture);
    QCOMPARE(picture.pixel(20, 100) != qRgb(255, 255, 255), firstSegment);
    QCOMPARE(picture.pixel(180, 100) != qRgb(255, 255, 255), lastSegment);
}

void TestGPolyline::closedWhileDrawing()
{
    // FreehandShape is a closed kind, so once drawing stops a segment runs from the last vertex
    // back to vertex 0.
    gPolyline polygon(GobjectKind::FreehandShape);
    polygon.setCurrentPage(0);
    addVertices(polygon, {{-80, -60}, {80, -60}, {80, 60}});
    QImage picture;
    // Drawn: the closing segment is left out and the loose end joins
    // vertex 0 (and the last vertex).
    polygon.setDrawing(true);
    // While drawing, this places the loose end at the fourth corner, (-80, 60).
    polygon.moveLastVertex(-80, 60);
    paintedPixels(&polygon, &picture);
    QCOMPARE(picture.pixel(100, 100), qRgb(255, 255, 255)); // on the closing diagonal
    QVERIFY(picture.pixel(20, 100) != qRgb(255, 255, 255));   // loose end to vertex 0
    // Once drawing has stopped, the closing segment from (80, 60) to (-80, -60) appears, and the
    // loose end's segment to vertex 0 is gone.
    polygon.setDrawing(false);
    paintedPixels(&polygon, &picture);
    QVERIFY(picture.pixel(100, 100) != qRgb(255, 255, 255));
    QCOMPARE(picture.pixel(20, 100), qRgb(255, 255, 255));
    // Outside drawing the loose end does not follow.
    polygon.moveLastVertex(0, 0);
    // The loose end keeps the point it was given while drawing was on.
    QCOMPARE(polygon.looseEnd(), QPointF(-80, 60));
}

void TestGPolyline::pickingAndDragging_data()
{
    QTest::addColumn<QPointF>("vertex");
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<bool>("picked");
    // The rows bracket a pick distance of 3: a press at exactly 3 picks the vertex and 3.1 does
    // not. The last two rows show the press being truncated before measuring: 13.9 becomes 13,
    // which is 3 from 10 and picks, while 6.5 becomes 6, which is 4 from 10 and does not.
    QTest::newRow("3 px") << QPointF(10, 10) << QPointF(13, 10) << true;
    QTest::newRow("3.1 px") << QPointF(9.9, 10) << QPointF(13, 10) << false;
    QTest::newRow("diagonal 2.83 px") << QPointF(10, 10) << QPointF(12, 12) << true;
    QTest::newRow("press truncated onto 3 px") << QPointF(10, 10) << QPointF(13.9, 10) << true;
    QTest::newRow("press truncated onto 4 px") << QPointF(10, 10) << QPointF(6.5, 10) << false;
}

// A left press within reach of vertex 0 starts resizing and clears ItemIsMovable, so the following
// move drags that vertex to (30, 35) and not the whole item. The vertex keeps its page 2. Release
// ends resizing and makes the item movable again. Without a pick, the vertex stays where it was.
void TestGPolyline::pickingAndDragging()
{
    QFETCH(QPointF, vertex);
    QFETCH(QPointF, press);
    QFETCH(bool, picked);
    QGraphicsScene scene;
    auto *line = new gPolyline(GobjectKind::Polyline);
    scene.addItem(line);
    line->addVertex(vertex.x(), vertex.y(), 2);
    // The second vertex is far from every press in the rows, so only vertex 0 can be picked.
    line->addVertex(60, 60, 2);
    sendMouse(line, QEvent::GraphicsSceneMousePress, press);
    QCOMPARE(line->isResizing(), picked);
    QCOMPARE(bool(line->flags() & QGraphicsItem::ItemIsMovable), !picked);
    sendMouse(line, QEvent::GraphicsSceneMouseMove, QPointF(30, 35));
    const PolylineVertex moved = line->vertexAt(0);
    QCOMPARE(QPointF(moved.x, moved.y), picked ? QPointF(30, 35) : vertex);
    QCOMPARE(moved.page, 2);
    sendMouse(line, QEvent::GraphicsSceneMouseRelease, QPointF(30, 35));
    QVERIFY(!line->isResizing());
    QVERIFY(line->flags() & QGraphicsItem::ItemIsMovable);
    // Other buttons pick nothing.
    sendMouse(line, QEvent::GraphicsSceneMousePress, QPointF(60, 60), Qt::RightButton);
    QVERIFY(!line->isResizing());
}

void TestGPolyline::draggingIntoACrossingWarns()
{
    RecordingLayer layer;
    QGraphicsScene scene(&layer);
    auto *polygon = new gPolyline(GobjectKind::Polygon);
    scene.addItem(polygon);
    // A square with side 40; the press at (40, 40) picks its third corner.
    addVertices(*polygon, {{0, 0}, {40, 0}, {40, 40}, {0, 40}});
    sendMouse(polygon, QEvent::GraphicsSceneMousePress, QPointF(40, 40));
    // At (30, 30) the corner stays inside the square and no edges cross, so no warning is
    // recorded.
    sendMouse(polygon, QEvent::GraphicsSceneMouseMove, QPointF(30, 30));
    QVERIFY(layer.warnings.isEmpty());
    // At (-20, 20) the edge from (40, 0) crosses the edge from (0, 40) to (0, 0) at about (0,
    // 13.3), which records exactly one warning with the text compared below.
    sendMouse(polygon, QEvent::GraphicsSceneMouseMove, QPointF(-20, 20));
    QCOMPARE(layer.warnings, QStringList{QStringLiteral("The boundaries intersect! (can't compute area) / 3000")});
    sendMouse(polygon, QEvent::GraphicsSceneMouseRelease, QPointF(-20, 20));
    // A double-click toggles drawing.
    sendMouse(polygon, QEvent::GraphicsSceneMouseDoubleClick, QPointF(0, 0));
    QVERIFY(polygon->isDrawing());
    QCOMPARE(layer.current, polygon);
    sendMouse(polygon, QEvent::GraphicsSceneMouseDoubleClick, QPointF(0, 0));
    QVERIFY(!polygon->isDrawing());
}

void TestGPolyline::freehandIgnoresVertexEditing()
{
    QGraphicsScene scene;
    auto *freehand = new gPolyline(GobjectKind::FreehandShape);
    scene.addItem(freehand);
    addVertices(*freehand, {{0, 0}, {40, 0}, {40, 40}});
    // The press is exactly on a vertex, yet a freehand kind does not start resizing.
    sendMouse(freehand, QEvent::GraphicsSceneMousePress, QPointF(40, 40));
    QVERIFY(!freehand->isResizing());
    sendMouse(freehand, QEvent::GraphicsSceneMouseRelease, QPointF(40, 40));

    // An empty polyline starts drawing at the first press.
    auto *empty = new gPolyline(GobjectKind::Polyline);
    scene.addItem(empty);
    empty->setPos(5, 5);
    sendMouse(empty, QEvent::GraphicsSceneMousePress, QPointF(0, 0));
    QVERIFY(empty->isDrawing());
}

// The whole length, and while drawing the length up to the loose end.
void TestGPolyline::measurementText()
{
    // An empty line gives an empty string. With one vertex the length is 0. (3, 4) to (6, 8) is 5
    // px, and with 0.5 as the first argument it shows as 2.5 um, so the um figure here is the px
    // length times the first argument. The second argument does not show in any of these results.
    gPolyline line(GobjectKind::Line);
    QCOMPARE(line.measurementText(1, 1), QString());
    line.addVertex(3, 4, -1);
    QCOMPARE(line.measurementText(0.5, 2), QStringLiteral("Vertices: 1  Length: 0.0000px 0.0000um"));
    line.addVertex(6, 8, -1);
    QCOMPARE(line.measurementText(0.5, 2), QStringLiteral("Vertices: 2  Length: 5.0000px 2.5000um"));
    line.setDrawing(true);
    // While drawing, the loose end at (6, 20) adds 12 to the 5 already measured, giving 17. The
    // vertex count stays 2, so the loose end is not counted as a vertex.
    line.moveLastVertex(6, 20);
    QCOMPARE(line.measurementText(1, 1), QStringLiteral("Vertices: 2  Length: 17.0000px 17.0000um"));
}

void TestGPolyline::penAndBounds()
{
    gPolyline line(GobjectKind::Polyline);
    // A line width of 4 at scale 2 gives a pen width of 2; the pen is dashed, with round joins.
    line.setLineWidth(4);
    line.setScale(2);
    line.setLineStyle(QStringLiteral("dashed"));
    const QPen pen = line.segmentPen();
    QCOMPARE(pen.widthF(), 2.0);
    QCOMPARE(pen.style(), Qt::DashLine);
    QCOMPARE(pen.joinStyle(), Qt::RoundJoin);
    QCOMPARE(line.boundingRect(), QRectF());
    // With the vertices at (0, 0) and (10, 20) and a margin of 2 + 7/2 = 5.5 on each side, the
    // rectangle starts at -5.5 and measures 10 + 11 = 21 by 20 + 11 = 31.
    addVertices(line, {{0, 0}, {10, 20}});
    // Grown by w + m/2, with w = 2 and m = 2/2 + 3 * 2 = 7.
    QCOMPARE(line.boundingRect(), QRectF(-5.5, -5.5, 21, 31));
    // The shape covers the segments and the vertex squares, near and far.
    const QPainterPath shape = line.shape();
    // (5, 10) is the segment's midpoint. (-3, 0) lies before the segment's start, so only vertex
    // 0's square can cover it.
    for (const QPointF &p : {QPointF(5, 10), QPointF(0, 0), QPointF(10, 20), QPointF(-3, 0)})
        QVERIFY2(shape.contains(p), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    // (10, 0) is 20/sqrt(5), about 8.9, away from the segment and beyond either vertex square.
    QVERIFY(!shape.contains(QPointF(10, 0)));
}

// QTEST_MAIN creates the application and runs every private slot; the moc include is needed
// because the Q_OBJECT class is defined in this source.
QTEST_MAIN(TestGPolyline)
#include "tst_gpolyline.moc"
