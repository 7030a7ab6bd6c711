// The polyline item: vertices with pages, what is drawn on which page, the
// loose end, picking and dragging vertices, self-intersection, the last
// segment's measure, and areas and lengths held against Python.
#include "itemtestsupport.h"
#include "primitives/gobjectmeasures.h"
#include "primitives/gpolyline.h"
#include "primitives/gshapes.h"

#include "testsupport.h"

#include <QGraphicsScene>
#include <QRandomGenerator>
#include <QTest>

namespace {

void addVertices(gPolyline &line, const QList<QPointF> &points, int page = -1)
{
    for (const QPointF &p : points)
        line.addVertex(p.x(), p.y(), page);
}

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
    void isSimple_data();
    void isSimple();
    void pickingAndDragging_data();
    void pickingAndDragging();
    void draggingIntoACrossingWarns();
    void freehandIgnoresVertexEditing();
    void measurementText();
    void penAndBounds();
    void measuresAgreeWithPython();
};

void TestGPolyline::verticesAndPages()
{
    gPolyline line(false, false, false);
    QCOMPARE(line.commonPage(), -2);
    line.setPos(10, 20);
    line.addVertex(15, 25, 3);
    line.addVertex(30, 40, 3);
    QCOMPARE(line.vertexCount(), 2);
    QCOMPARE(line.vertexAt(1).x, 30.0);
    QCOMPARE(line.vertexAt(1).y, 40.0);
    QCOMPARE(line.commonPage(), 3);
    const PolylineVertex past = line.vertexAt(2);
    QCOMPARE(past.x, -1.0);
    QCOMPARE(past.y, -1.0);
    QCOMPARE(past.page, 0);
    QCOMPARE(line.vertexAt(-1).page, 0);

    line.setPage(-2);
    QCOMPARE(line.commonPage(), 3);
    line.setPage(4);
    QCOMPARE(line.vertexAt(0).page, 4);
    QCOMPARE(line.page(), -1);
    line.addVertex(0, 0, 5);
    QCOMPARE(line.commonPage(), -2);

    line.removeLastVertex();
    line.removeLastVertex();
    QVERIFY(!line.isDrawing());
    line.removeLastVertex();
    QCOMPARE(line.vertexCount(), 0);
    QVERIFY(line.isDrawing());
}

void TestGPolyline::kindNamesAndDrawing()
{
    struct Kind {
        bool closed, freehand, simple;
        const char *name;
    };
    for (const Kind &k : {Kind{false, false, false, "polyline"}, Kind{true, false, false, "polygon"},
                          Kind{false, true, false, "freehand line"}, Kind{true, true, false, "freehand shape"},
                          Kind{false, false, true, "line"}}) {
        RecordingLayer layer;
        QGraphicsScene scene(&layer);
        auto *line = new gPolyline(k.closed, k.freehand, k.simple);
        scene.addItem(line);
        line->setDrawing(true);
        QCOMPARE(layer.current, line);
        QCOMPARE(layer.currentKind, QString::fromLatin1(k.name));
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
    gPolyline line(false, true, false); // freehand: no markers in the way
    line.setShowPrevPoints(showPrevious);
    line.setCurrentPage(currentPage);
    line.addVertex(-80, -60, 1);
    line.addVertex(-80, 60, 2);
    line.addVertex(80, 60, 3);
    line.addVertex(80, -60, -1);
    QImage picture;
    paintedPixels(&line, &picture);
    QCOMPARE(picture.pixel(20, 100) != qRgb(255, 255, 255), firstSegment);
    QCOMPARE(picture.pixel(180, 100) != qRgb(255, 255, 255), lastSegment);
}

void TestGPolyline::closedWhileDrawing()
{
    gPolyline polygon(true, true, false);
    polygon.setCurrentPage(0);
    addVertices(polygon, {{-80, -60}, {80, -60}, {80, 60}});
    QImage picture;
    // Drawn: the closing segment is left out and the loose end joins
    // vertex 0 (and the last vertex).
    polygon.setDrawing(true);
    polygon.moveLastVertex(-80, 60);
    paintedPixels(&polygon, &picture);
    QCOMPARE(picture.pixel(100, 100), qRgb(255, 255, 255)); // on the closing diagonal
    QVERIFY(picture.pixel(20, 100) != qRgb(255, 255, 255));   // loose end to vertex 0
    polygon.setDrawing(false);
    paintedPixels(&polygon, &picture);
    QVERIFY(picture.pixel(100, 100) != qRgb(255, 255, 255));
    QCOMPARE(picture.pixel(20, 100), qRgb(255, 255, 255));
    // Outside drawing the loose end does not follow.
    polygon.moveLastVertex(0, 0);
    QCOMPARE(polygon.looseEnd(), QPointF(-80, 60));
}

void TestGPolyline::isSimple_data()
{
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<bool>("simple");
    QTest::newRow("triangle") << true << QList<QPointF>{{0, 0}, {4, 0}, {0, 3}} << true;
    QTest::newRow("square") << true << QList<QPointF>{{0, 0}, {4, 0}, {4, 4}, {0, 4}} << true;
    QTest::newRow("bow tie") << true << QList<QPointF>{{0, 0}, {4, 4}, {4, 0}, {0, 4}} << false;
    QTest::newRow("open, back onto its start") << false << QList<QPointF>{{0, 0}, {4, 0}, {4, 4}, {0, 0}} << true;
    QTest::newRow("open zigzag crossing") << false << QList<QPointF>{{0, 0}, {4, 4}, {4, 0}, {0, 4}} << false;
    QTest::newRow("open bow tie without the closing edge") << false << QList<QPointF>{{0, 0}, {4, 4}, {0, 4}, {4, 0}}
                                                           << false;
    QTest::newRow("one vertex") << true << QList<QPointF>{{1, 1}} << true;
    QTest::newRow("a segment ending on another") << true << QList<QPointF>{{0, 0}, {4, 0}, {4, 4}, {2, 0}} << false;
    QTest::newRow("large coordinates") << true
                                       << QList<QPointF>{{1e6, 1e6}, {1e6 + 7, 1e6 + 1}, {1e6 + 3, 1e6 + 9}} << true;
}

void TestGPolyline::isSimple()
{
    QFETCH(bool, closed);
    QFETCH(QList<QPointF>, points);
    QFETCH(bool, simple);
    gPolyline line(closed, false, false);
    addVertices(line, points);
    QCOMPARE(line.isSimple(), simple);
}

void TestGPolyline::pickingAndDragging_data()
{
    QTest::addColumn<QPointF>("vertex");
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<bool>("picked");
    QTest::newRow("3 px") << QPointF(10, 10) << QPointF(13, 10) << true;
    QTest::newRow("3.1 px") << QPointF(9.9, 10) << QPointF(13, 10) << false;
    QTest::newRow("diagonal 2.83 px") << QPointF(10, 10) << QPointF(12, 12) << true;
    QTest::newRow("press truncated onto 3 px") << QPointF(10, 10) << QPointF(13.9, 10) << true;
    QTest::newRow("press truncated onto 4 px") << QPointF(10, 10) << QPointF(6.5, 10) << false;
}

void TestGPolyline::pickingAndDragging()
{
    QFETCH(QPointF, vertex);
    QFETCH(QPointF, press);
    QFETCH(bool, picked);
    QGraphicsScene scene;
    auto *line = new gPolyline(false, false, false);
    scene.addItem(line);
    line->addVertex(vertex.x(), vertex.y(), 2);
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
    auto *polygon = new gPolyline(true, false, false);
    scene.addItem(polygon);
    addVertices(*polygon, {{0, 0}, {40, 0}, {40, 40}, {0, 40}});
    sendMouse(polygon, QEvent::GraphicsSceneMousePress, QPointF(40, 40));
    sendMouse(polygon, QEvent::GraphicsSceneMouseMove, QPointF(30, 30));
    QVERIFY(layer.warnings.isEmpty());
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
    auto *freehand = new gPolyline(true, true, false);
    scene.addItem(freehand);
    addVertices(*freehand, {{0, 0}, {40, 0}, {40, 40}});
    sendMouse(freehand, QEvent::GraphicsSceneMousePress, QPointF(40, 40));
    QVERIFY(!freehand->isResizing());
    sendMouse(freehand, QEvent::GraphicsSceneMouseRelease, QPointF(40, 40));

    // An empty polyline starts drawing at the first press.
    auto *empty = new gPolyline(false, false, false);
    scene.addItem(empty);
    empty->setPos(5, 5);
    sendMouse(empty, QEvent::GraphicsSceneMousePress, QPointF(0, 0));
    QVERIFY(empty->isDrawing());
}

void TestGPolyline::measurementText()
{
    gPolyline line(false, false, true);
    QCOMPARE(line.measurementText(1, 1), QString());
    line.addVertex(3, 4, -1);
    // One vertex: measured from the origin.
    QCOMPARE(line.measurementText(0.5, 2),
             QStringLiteral("Line: [0.00x0.00]px-[3.00x4.00]px -> [0.0000x0.0000]um-[1.5000x8.0000]um  "
                            "Length: 5.0000px 2.5000um"));
    line.addVertex(6, 8, -1);
    QVERIFY(line.measurementText(1, 1).startsWith(QStringLiteral("Line: [3.00x4.00]px-[6.00x8.00]px")));
    // While drawing: from the last vertex to the loose end.
    line.setDrawing(true);
    line.moveLastVertex(6, 20);
    QVERIFY(line.measurementText(1, 1).endsWith(QStringLiteral("Length: 12.0000px 12.0000um")));
}

void TestGPolyline::penAndBounds()
{
    gPolyline line(false, false, false);
    line.setLineWidth(4);
    line.setScale(2);
    line.setLineStyle(QStringLiteral("dashed"));
    const QPen pen = line.segmentPen();
    QCOMPARE(pen.widthF(), 2.0);
    QCOMPARE(pen.style(), Qt::DashLine);
    QCOMPARE(pen.joinStyle(), Qt::RoundJoin);
    QCOMPARE(line.boundingRect(), QRectF());
    addVertices(line, {{0, 0}, {10, 20}});
    // Grown by w + m/2, with w = 2 and m = 2/2 + 3 * 2 = 7.
    QCOMPARE(line.boundingRect(), QRectF(-5.5, -5.5, 21, 31));
    // The shape covers the segments and the vertex squares, near and far.
    const QPainterPath shape = line.shape();
    for (const QPointF &p : {QPointF(5, 10), QPointF(0, 0), QPointF(10, 20), QPointF(-3, 0)})
        QVERIFY2(shape.contains(p), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    QVERIFY(!shape.contains(QPointF(10, 0)));
}

// Random polygons and polylines: areas, perimeters and lengths against an
// independent computation (trapezoids and math.hypot in Python).
void TestGPolyline::measuresAgreeWithPython()
{
    QRandomGenerator random(20261214);
    std::vector<std::unique_ptr<gPolyline>> lines;
    QByteArray input;
    for (int i = 0; i < 40; ++i) {
        const bool closed = i % 2 == 0;
        auto line = std::make_unique<gPolyline>(closed, false, false);
        line->setPos(random.bounded(100.0), random.bounded(100.0));
        const int n = 2 + int(random.bounded(60));
        for (int v = 0; v < n; ++v) {
            const double x = random.bounded(20000.0) - 5000, y = random.bounded(3000.0);
            line->addVertex(x, y, -1);
            input += QByteArray::number(x, 'g', 17) + ' ' + QByteArray::number(y, 'g', 17) + ' ';
        }
        input += closed ? "closed\n" : "open\n";
        lines.push_back(std::move(line));
    }
    const QByteArray script = R"(
import math, sys
for line in sys.stdin:
    parts = line.split()
    closed = parts[-1] == 'closed'
    v = [(float(parts[i]), float(parts[i + 1])) for i in range(0, len(parts) - 1, 2)]
    n = len(v)
    edges = [math.hypot(v[(i + 1) % n][0] - v[i][0], v[(i + 1) % n][1] - v[i][1]) for i in range(n if closed else n - 1)]
    area = abs(sum((v[(i + 1) % n][0] - v[i][0]) * (v[(i + 1) % n][1] + v[i][1]) for i in range(n))) / 2 if closed else 0.0
    print(repr(math.fsum(edges)), repr(area))
)";
    const testsupport::ToolResult r = testsupport::runTool(testsupport::python(), {QStringLiteral("-c"), QString::fromUtf8(script)}, input);
    QVERIFY2(r.ok, r.err.constData());
    const QList<QByteArray> rows = r.out.trimmed().split('\n');
    QCOMPARE(size_t(rows.size()), lines.size());
    for (int i = 0; i < rows.size(); ++i) {
        const QList<QByteArray> values = rows[i].split(' ');
        const double length = values[0].toDouble(), area = values[1].toDouble();
        const QString kind = lines[i]->isClosed() ? QStringLiteral("polygon") : QStringLiteral("polyline");
        const double ours = gobjectLength(lines[i].get(), kind);
        QVERIFY2(std::abs(ours - length) <= 1e-9 * length, qPrintable(QString::number(ours - length)));
        if (lines[i]->isClosed()) {
            const double ourArea = gobjectArea(lines[i].get(), kind);
            QVERIFY2(std::abs(ourArea - area) <= 1e-9 * area, qPrintable(QString::number(ourArea - area)));
        } else {
            QCOMPARE(gobjectArea(lines[i].get(), kind), 0.0);
        }
    }
    // The shapes by their rectangles; a resize may leave them negative.
    gEllipse circle;
    circle.setRect(10, 10, -20, -20);
    QCOMPARE(gobjectArea(&circle, QStringLiteral("circle")), M_PI * 100);
    gRect box;
    box.setRect(0, 0, -4, 3);
    QCOMPARE(gobjectArea(&box, QStringLiteral("rectangle")), 12.0);
    QCOMPARE(gobjectLength(&box, QStringLiteral("rectangle")), 14.0);
}

QTEST_MAIN(TestGPolyline)
#include "tst_gpolyline.moc"
