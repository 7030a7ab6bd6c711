// The gobject value without any window: the kinds' table, geometry and
// pages, the measurements (the ellipse perimeter against ImageJ and the
// exact integral, the polylines against Python), the crossing test against
// every pair of segments, and the status-line texts.
#include "gobject.h"

#include <QRandomGenerator>
#include <QTest>

#include "testsupport.h"

#include <cmath>
#include <numbers>

// Lets data tables hold whole Gobject values in a column.
Q_DECLARE_METATYPE(Gobject)

namespace {

// Every vertex gets page -1, the value the page tests treat as all pages.
Gobject polylineOf(GobjectKind kind, const QList<QPointF> &points)
{
    Gobject g(kind);
    for (const QPointF &p : points)
        g.vertices.append({p.x(), p.y(), -1});
    return g;
}

// Every pair of segments, as the crossing rule states it.
bool simpleByPairs(const QList<GobjectPoint> &v, bool closed)
{
    const int n = int(v.size());
    auto at = [&v](int i) { return QPointF(v[i].x, v[i].y); };
    for (int a = 0; a + 1 < n; ++a)
        for (int k = a + 1; k <= (closed ? n - 1 : n - 2); ++k) {
            QPointF p;
            // Parallel lines, collinear ones included, give no intersection here, so overlapping
            // collinear segments never count as crossing.
            if (QLineF(at(a), at(a + 1)).intersects(QLineF(at(k), at((k + 1) % n)), &p) != QLineF::BoundedIntersection)
                continue;
            // The tolerance grows with the coordinates: at 1e6 it is 1e-6.
            const double tolerance = 1e-12 * std::max({1.0, std::abs(p.x()), std::abs(p.y())});
            auto same = [&](const QPointF &q) { return std::abs(q.x() - p.x()) <= tolerance && std::abs(q.y() - p.y()) <= tolerance; };
            // A meeting point is excused only where it is the start of one of the two segments.
            // Two segments ending at the same point cross: (4, 4)-(0, 0) and (4, -4)-(0, 0) meet
            // at neither start.
            if (!same(at(k)) && !same(at(a)))
                return false;
        }
    return true;
}

} // namespace

class TestGobject : public QObject
{
    Q_OBJECT

private slots:
    void kindTable();
    void measures_data();
    void measures();
    void ellipsePerimeterAgainstImageJ();
    void isSimple_data();
    void isSimple();
    void isSimpleAgreesWithEveryPair_data();
    void isSimpleAgreesWithEveryPair();
    void isSimpleOnAMillionVertices();
    void measuresAgreeWithPython();
    void pagesAndPlacing();
    void drawnOnPage_data();
    void drawnOnPage();
    void completeShapes_data();
    void completeShapes();
    void measurementTexts_data();
    void measurementTexts();
};

void TestGobject::kindTable()
{
    const QList<GobjectKindTraits> &all = gobjectkind::all();
    // Twelve kinds, each stored at the index equal to its own value.
    QCOMPARE(all.size(), 12);
    for (const GobjectKindTraits &t : all) {
        QCOMPARE(int(all.at(int(t.kind)).kind), int(t.kind));
        // Group is checked separately below, by the name cell.
        if (t.kind == GobjectKind::Group)
            continue;
        QCOMPARE(gobjectkind::fromName(gobjectkind::name(t.kind)), t.kind);
        // Every written type reads back as the kind, with its two flags.
        QCOMPARE(gobjectkind::refine(gobjectkind::folded(t.kind), t.freehand, t.simpleLine), t.kind);
        Gobject g(t.kind);
        // type() gives the kind's name, and foldedType() the name it is written under.
        QCOMPARE(g.type(), QLatin1String(t.name));
        QCOMPARE(g.foldedType(), QLatin1String(t.written));
    }
    QCOMPARE(gobjectkind::fromName(u"cell"), GobjectKind::Group);
    Gobject group;
    group.setType(QStringLiteral("cell"));
    QCOMPARE(group.kind(), GobjectKind::Group);
    QCOMPARE(group.type(), QStringLiteral("cell"));
    // A line style name survives the trip through its code; code 6 reads back as no style, and the
    // vertex shape -none- has code -1.
    QCOMPARE(gobjectkind::lineStyleName(gobjectkind::lineStyleCode(u"dash-dot-dotted")), QStringLiteral("dash-dot-dotted"));
    QCOMPARE(gobjectkind::lineStyleName(6), QStringLiteral("no style"));
    QCOMPARE(gobjectkind::vertexShapeCode(u"-none-"), -1);
}

void TestGobject::measures_data()
{
    QTest::addColumn<Gobject>("gobject");
    QTest::addColumn<double>("area");
    QTest::addColumn<double>("length");
    Gobject circle(GobjectKind::Circle);
    circle.setEllipse({50, 50}, 10, 10);
    // Area 100π ≈ 314.16, perimeter 20π ≈ 62.83.
    QTest::newRow("circle of radius 10") << circle << 100 * std::numbers::pi << 20 * std::numbers::pi;
    Gobject rectangle(GobjectKind::Rectangle);
    rectangle.setCorners({14, 13}, {10, 10});
    // Corners given bottom-right first still give width 4 and height 3: area 12, perimeter 14.
    QTest::newRow("rectangle 4 by 3, corners swapped") << rectangle << 12.0 << 14.0;
    const QList<QPointF> triangle = {{0, 0}, {4, 0}, {0, 3}};
    QTest::newRow("triangle as polygon") << polylineOf(GobjectKind::Polygon, triangle) << 6.0 << 12.0;
    QTest::newRow("triangle as freehand shape") << polylineOf(GobjectKind::FreehandShape, triangle) << 6.0 << 12.0;
    // An open line has no area, and its length lacks the closing edge: 4 + 5 = 9, against 4 + 5 +
    // 3 = 12 closed.
    QTest::newRow("triangle as polyline") << polylineOf(GobjectKind::Polyline, triangle) << 0.0 << 9.0;
    Gobject point(GobjectKind::Point);
    point.setPosition({3, 3});
    QTest::newRow("point") << point << 0.0 << 0.0;
}

void TestGobject::measures()
{
    QFETCH(Gobject, gobject);
    QFETCH(double, area);
    QFETCH(double, length);
    // QCOMPARE compares doubles fuzzily, so the π values need not match bit for bit.
    QCOMPARE(gobject.area(), area);
    QCOMPARE(gobject.length(), length);
}

// ImageJ gives 406.1 for the perimeter of a 200 x 20 ellipse (its own
// approximation, 0.08 % short); 2π·sqrt((a² + b²) / 2) gave 446.5.
void TestGobject::ellipsePerimeterAgainstImageJ()
{
    Gobject ellipse(GobjectKind::Ellipse);
    ellipse.setEllipse({300, 200}, 100, 10);
    // Semi-axes 100 and 10 give a 200 x 20 bounding rectangle.
    QCOMPARE(ellipse.shapeRect().size(), QSizeF(200, 20));
    const double ours = ellipse.length();
    // Within 0.1 % of 406.1, that is ±0.41.
    QVERIFY2(std::abs(ours - 406.1) < 0.001 * 406.1, qPrintable(QString::number(ours)));
    // Against the integral itself, at eccentricities from none to almost 1:
    // within 0.01 % up to 10 : 1, within 0.05 % to a line.
    for (const double b : {100.0, 50.0, 10.0, 1.0, 0.01}) {
        const double a = 100;
        // The midpoint rule over 200000 equal steps sums the speed sqrt(a² sin² t + b² cos² t)
        // along the outline. At b = a = 100, this gives 2π·100 ≈ 628.3.
        const int steps = 200000;
        double exact = 0;
        for (int i = 0; i < steps; ++i) {
            const double t = (i + 0.5) / steps * 2 * std::numbers::pi;
            exact += std::hypot(a * std::sin(t), b * std::cos(t));
        }
        // Multiplying by the step width 2π / steps turns the sum into the integral.
        exact *= 2 * std::numbers::pi / steps;
        // Relative tolerance 1e-4 for b ≥ 10 (up to 10 : 1), and 5e-4 for flatter ellipses, which
        // tend to 4a = 400.
        QVERIFY2(std::abs(ellipsePerimeter(a, b) - exact) < (b >= 10 ? 1e-4 : 5e-4) * exact,
                 qPrintable(QStringLiteral("b %1: %2 against %3").arg(b).arg(ellipsePerimeter(a, b)).arg(exact)));
    }
}

void TestGobject::isSimple_data()
{
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<bool>("simple");
    QTest::newRow("triangle") << true << QList<QPointF>{{0, 0}, {4, 0}, {0, 3}} << true;
    QTest::newRow("square") << true << QList<QPointF>{{0, 0}, {4, 0}, {4, 4}, {0, 4}} << true;
    // (0, 0)-(4, 4) and (4, 0)-(0, 4) cross at (2, 2), inside both.
    QTest::newRow("bow tie") << true << QList<QPointF>{{0, 0}, {4, 4}, {4, 0}, {0, 4}} << false;
    // The last segment ends at (0, 0), the start of the first, which is excused.
    QTest::newRow("open, back onto its start") << false << QList<QPointF>{{0, 0}, {4, 0}, {4, 4}, {0, 0}} << true;
    QTest::newRow("open zigzag crossing") << false << QList<QPointF>{{0, 0}, {4, 4}, {4, 0}, {0, 4}} << false;
    QTest::newRow("open bow tie without the closing edge") << false << QList<QPointF>{{0, 0}, {4, 4}, {0, 4}, {4, 0}}
                                                           << false;
    // A single vertex has no segments, so there is nothing to cross.
    QTest::newRow("one vertex") << true << QList<QPointF>{{1, 1}} << true;
    // The edge from (4, 4) ends at (2, 0), in the middle of the first edge and at neither start.
    // The closing edge lies along the first one and does not count.
    QTest::newRow("a segment ending on another") << true << QList<QPointF>{{0, 0}, {4, 0}, {4, 4}, {2, 0}} << false;
    QTest::newRow("large coordinates") << true
                                       << QList<QPointF>{{1e6, 1e6}, {1e6 + 7, 1e6 + 1}, {1e6 + 3, 1e6 + 9}} << true;
    QTest::newRow("every vertex on one spot") << true << QList<QPointF>{{5, 5}, {5, 5}, {5, 5}, {5, 5}} << true;
    QTest::newRow("every vertex on one spot, open") << false << QList<QPointF>{{5, 5}, {5, 5}, {5, 5}, {5, 5}} << true;
    // Every segment lies on one line, and collinear overlaps are never crossings.
    QTest::newRow("back and forth along a line") << true << QList<QPointF>{{0, 0}, {9, 0}, {1, 0}, {8, 0}, {2, 0}} << true;
    // The last segment, along y = 4, crosses the vertical ones at (3, 4).
    QTest::newRow("back and forth across a vertical") << false
                                                      << QList<QPointF>{{3, 0}, {3, 9}, {3, 1}, {3, 8}, {0, 4}, {5, 4}} << false;
    // Leaving a centre twice is no crossing; arriving at it twice is.
    QTest::newRow("out and back to a centre") << false << QList<QPointF>{{0, 0}, {4, 4}, {0, 0}, {4, -4}} << true;
    QTest::newRow("back to a centre twice") << false << QList<QPointF>{{0, 0}, {4, 4}, {0, 0}, {4, -4}, {0, 0}} << false;
    QTest::newRow("a vertex on an edge, arriving") << false << QList<QPointF>{{0, 0}, {4, 0}, {4, 4}, {2, 0}} << false;
    // The last edge passes through (2, 0), which is the start of the first segment, so it is
    // excused.
    QTest::newRow("a path beginning on its last edge") << false << QList<QPointF>{{2, 0}, {2, 4}, {4, 4}, {4, 0}, {0, 0}}
                                                       << true;
    // Close strokes, closed round their left ends: every stroke near all
    // the others, none crossing; then one stroke bent down across two more.
    QList<QPointF> strokes;
    // 1998 vertices alternate between x = 500 and x = 1500, rising 0.01 each. Two points at x =
    // 400 then close the zigzag round its left ends.
    for (int i = 0; i < 1998; ++i)
        strokes.append({i % 2 ? 1500.0 : 500.0, 500 + i * 0.01});
    strokes << QPointF(400, 500 + 1998 * 0.01) << QPointF(400, 499.99);
    QTest::newRow("close strokes") << true << strokes << true;
    // Vertex 1001 drops from 510.01 to 509.985, below vertex 999 (509.99, same x), so the stroke
    // into it crosses the stroke before.
    strokes[1001].ry() -= 0.025;
    QTest::newRow("close strokes, one bent across others") << true << strokes << false;
    QTest::newRow("a long edge crossing short ones")
        << true << QList<QPointF>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {1000, 0.5}, {1000, 2}, {2, -1}} << false;
}

void TestGobject::isSimple()
{
    QFETCH(bool, closed);
    QFETCH(QList<QPointF>, points);
    QFETCH(bool, simple);
    // The gobject's answer and the pairwise reference must both give the expected result.
    const Gobject g = polylineOf(closed ? GobjectKind::Polygon : GobjectKind::Polyline, points);
    QCOMPARE(g.isSimple(), simple);
    QCOMPARE(simpleByPairs(g.vertices, closed), simple);
}

// The sweep may skip only pairs that cannot meet: random walks of every
// scale, open and closed, give the answer of every pair; so do paths on a
// small grid of whole numbers (where the arithmetic is exact), full of
// vertices visited again, segments through vertices and overlapping ones,
// and paths along one line.
void TestGobject::isSimpleAgreesWithEveryPair_data()
{
    QTest::addColumn<int>("layout");
    QTest::newRow("random walks") << 0;
    QTest::newRow("on a 4 by 4 grid") << 1;
    QTest::newRow("on a 3 by 3 grid") << 2;
    QTest::newRow("along one line, now and then off it") << 3;
}

void TestGobject::isSimpleAgreesWithEveryPair()
{
    QFETCH(int, layout);
    // A fixed seed for each layout gives the same paths on every run.
    QRandomGenerator random(4049 + layout);
    int crossed = 0;
    // Walks have 3 to 42 vertices and 400 trials; grid and line paths have 3 to 14 vertices and
    // 3000 trials.
    const int trials = layout == 0 ? 400 : 3000;
    for (int trial = 0; trial < trials; ++trial) {
        QList<GobjectPoint> v;
        const int n = 3 + int(random.bounded(layout == 0 ? 40 : 12));
        // The step scale is 10^(u - 2) for u in [0, 6), from 0.01 up to nearly 10^4.
        const double step = std::pow(10.0, random.bounded(6.0) - 2);
        double x = 0, y = 0;
        for (int i = 0; i < n; ++i) {
            if (layout == 0) {
                // Now and then a long jump, and now and then a vertex repeated.
                const double reach = random.bounded(10) == 0 ? 30 * step : step;
                // In one case out of eight the point does not move, which repeats the vertex.
                if (random.bounded(8)) {
                    x += (random.generateDouble() - 0.5) * reach;
                    y += (random.generateDouble() - 0.5) * reach;
                }
            } else if (layout == 3) {
                x = random.bounded(5);
                // y is 0 five times out of six, otherwise -1, 0 or 1.
                y = random.bounded(6) ? 0 : random.bounded(3) - 1;
            } else {
                x = random.bounded(layout == 1 ? 4 : 3);
                y = random.bounded(layout == 1 ? 4 : 3);
            }
            v.append({x, y, -1});
        }
        // Even trials are closed, odd ones open.
        const bool closed = trial % 2 == 0;
        const bool expected = simpleByPairs(v, closed);
        crossed += !expected;
        QString path;
        for (const GobjectPoint &p : v)
            path += QStringLiteral(" (%1, %2)").arg(p.x).arg(p.y);
        QVERIFY2(isSimplePath(v, closed) == expected,
                 qPrintable(QStringLiteral("trial %1, %2:%3").arg(trial).arg(closed ? "closed" : "open", path)));
    }
    // Both answers came up often.
    QVERIFY2(crossed > trials / 8 && crossed < trials * 7 / 8, qPrintable(QString::number(crossed)));
}

void TestGobject::isSimpleOnAMillionVertices()
{
    // A circle's outline: simple, however many vertices.
    QList<GobjectPoint> circle;
    const int n = 1000000;
    circle.reserve(n);
    for (int i = 0; i < n; ++i) {
        const double t = 2 * std::numbers::pi * i / n;
        // A circle of radius 4000 around (5000, 5000).
        circle.append({5000 + 4000 * std::cos(t), 5000 + 4000 * std::sin(t), -1});
    }
    QVERIFY(isSimplePath(circle, true));
    // One vertex pulled across the middle makes its edges cross others.
    circle[n / 2] = {9500, 5000, -1};
    QVERIFY(!isSimplePath(circle, true));
}

// Random polygons and polylines: areas, perimeters and lengths against an
// independent computation (trapezoids and math.hypot in Python).
void TestGobject::measuresAgreeWithPython()
{
    QRandomGenerator random(20261214);
    QList<Gobject> gobjects;
    QByteArray input;
    for (int i = 0; i < 40; ++i) {
        const bool closed = i % 2 == 0;
        Gobject g(closed ? GobjectKind::Polygon : GobjectKind::Polyline);
        // Between 2 and 61 vertices; x in [-5000, 15000), y in [0, 3000).
        const int n = 2 + int(random.bounded(60));
        for (int v = 0; v < n; ++v) {
            const double x = random.bounded(20000.0) - 5000, y = random.bounded(3000.0);
            g.vertices.append({x, y, -1});
            // 17 significant digits let Python read back exactly the same double.
            input += QByteArray::number(x, 'g', 17) + ' ' + QByteArray::number(y, 'g', 17) + ' ';
        }
        input += closed ? "closed\n" : "open\n";
        gobjects.append(g);
    }
    // For each line, the script sums edge lengths from math.hypot with math.fsum, and for closed
    // shapes it takes the trapezoid area.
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
    // Runs the interpreter with the script as a -c argument and the vertices on standard input.
    const testsupport::ToolResult r = testsupport::runTool(testsupport::python(), {QStringLiteral("-c"), QString::fromUtf8(script)}, input);
    QVERIFY2(r.ok, r.err.constData());
    const QList<QByteArray> rows = r.out.trimmed().split('\n');
    QCOMPARE(rows.size(), gobjects.size());
    for (int i = 0; i < rows.size(); ++i) {
        const QList<QByteArray> values = rows[i].split(' ');
        const double length = values[0].toDouble(), area = values[1].toDouble();
        // The relative tolerance is 1e-9. For area the floor of 1 makes the zero area of open
        // lines an absolute check.
        QVERIFY2(std::abs(gobjects[i].length() - length) <= 1e-9 * length,
                 qPrintable(QString::number(gobjects[i].length() - length)));
        QVERIFY2(std::abs(gobjects[i].area() - area) <= 1e-9 * std::max(area, 1.0),
                 qPrintable(QString::number(gobjects[i].area() - area)));
    }
}

void TestGobject::pagesAndPlacing()
{
    Gobject line(GobjectKind::Polyline);
    QVERIFY(!line.isPlaced());
    // -2 means no common page: there are no vertices yet, and after the next assignment the pages
    // differ.
    QCOMPARE(line.commonPage(), -2);
    line.vertices = {{1, 1, 2}, {2, 2, 3}};
    QCOMPARE(line.commonPage(), -2);
    line.setPage(-2);
    // setPage(-2) leaves each vertex's page as it was.
    QCOMPARE(line.vertices[1].page, 3);
    line.setPage(4);
    QCOMPARE(line.commonPage(), 4);

    Gobject ellipse(GobjectKind::Ellipse);
    QVERIFY(!ellipse.isPlaced());
    QCOMPARE(ellipse.shapeRect(), QRectF());
    ellipse.page = 1;
    ellipse.setEllipse({10, 10}, -3, 4);
    QVERIFY(ellipse.isPlaced());
    // The negative radius counts by its size: centre (10, 10) with half sizes 3 and 4 gives (7, 6,
    // 6, 8).
    QCOMPARE(ellipse.shapeRect(), QRectF(7, 6, 6, 8));
    // New vertices take the gobject's page, 1.
    QCOMPARE(ellipse.vertices[2].page, 1);
    ellipse.translate({-20, 0.5});
    // (10, 10) moved by (-20, 0.5).
    QCOMPARE(ellipse.centre(), QPointF(-10, 10.5));

    Gobject tags;
    tags.tags = {{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("a"), QStringLiteral("2")}};
    // With a key repeated, the later value is read.
    QCOMPARE(tags.tagValue(QStringLiteral("a")), QStringLiteral("2"));
    tags.setTag(QStringLiteral("a"), QStringLiteral("3"));
    // setTag leaves two entries.
    QCOMPARE(tags.tags.size(), 2);
    tags.removeTag(QStringLiteral("a"));
    // removeTag removes every entry of that key.
    QVERIFY(tags.tags.isEmpty());
}

// Which pages a gobject is drawn on (page 3 of a stack shown, unless the
// row says otherwise), and the page to show for it.
void TestGobject::drawnOnPage_data()
{
    QTest::addColumn<Gobject>("gobject");
    QTest::addColumn<bool>("everyPage");
    QTest::addColumn<bool>("onPage3");
    QTest::addColumn<int>("firstPage");
    Gobject point(GobjectKind::Point);
    point.page = 2;
    point.setPosition({5, 5});
    QTest::newRow("point of page 2") << point << false << false << 2;
    // A point on page 2 appears on page 3 only when every page is shown.
    QTest::newRow("point of page 2, every page shown") << point << true << true << 2;
    point.setPage(3);
    QTest::newRow("point of page 3") << point << false << true << 3;
    point.setPage(-1);
    // Page -1 shows it on every page, and -1 is also its first page.
    QTest::newRow("point of all pages") << point << false << true << -1;
    Gobject path(GobjectKind::Polyline);
    path.vertices = {{1, 1, 1}, {2, 2, 2}, {3, 3, 4}};
    // The first page is the lowest of the vertices' pages.
    QTest::newRow("path through pages 1, 2, 4") << path << true << false << 1;
    path.showPrevPoints = true;
    QTest::newRow("path through pages 1, 2, 4, earlier shown") << path << false << true << 1;
    path.showPrevPoints = false;
    path.vertices[1].page = 3;
    QTest::newRow("path with a vertex of page 3") << path << false << true << 1;
    path.vertices = {{1, 1, -1}, {2, 2, 5}};
    // The all-pages vertex is passed over, so the first page is 5.
    QTest::newRow("path of all pages and page 5") << path << false << true << 5;
}

void TestGobject::drawnOnPage()
{
    QFETCH(Gobject, gobject);
    QFETCH(bool, everyPage);
    QFETCH(bool, onPage3);
    QFETCH(int, firstPage);
    QCOMPARE(gobject.isOnPage(3, everyPage), onPage3);
    QCOMPARE(gobject.firstPage(), firstPage);
}

// A shape has its vertices; an open line two, a closed outline three.
void TestGobject::completeShapes_data()
{
    QTest::addColumn<Gobject>("gobject");
    QTest::addColumn<bool>("complete");
    const QList<QPointF> three{{0, 0}, {10, 0}, {5, 8}};
    for (const GobjectKind kind : {GobjectKind::Polyline, GobjectKind::Line, GobjectKind::FreehandLine,
                                   GobjectKind::Polygon, GobjectKind::FreehandShape}) {
        // Closed kinds need three vertices, open ones two.
        const bool closed = gobjectkind::traits(kind).closed;
        for (int n = 1; n <= 3; ++n)
            QTest::addRow("%s of %d", gobjectkind::traits(kind).name, n)
                << polylineOf(kind, three.mid(0, n)) << (n >= (closed ? 3 : 2));
    }
    Gobject ellipse(GobjectKind::Ellipse);
    // An ellipse with no vertices is incomplete.
    QTest::newRow("ellipse not placed") << ellipse << false;
    ellipse.setEllipse({5, 5}, 2, 3);
    QTest::newRow("ellipse") << ellipse << true;
}

void TestGobject::completeShapes()
{
    QFETCH(Gobject, gobject);
    QFETCH(bool, complete);
    QCOMPARE(gobject.isComplete(), complete);
}

void TestGobject::measurementTexts_data()
{
    QTest::addColumn<Gobject>("gobject");
    QTest::addColumn<QString>("text");
    Gobject ellipse(GobjectKind::Ellipse);
    ellipse.setEllipse({10, 20}, 10, 15);
    // Scales 0.5 for x and 2 for y: the 30 px vertical axis is 60 um, and the 20 px horizontal one
    // 10 um.
    QTest::newRow("ellipse, the taller axis with y's size")
        << ellipse << "Major axis: 30.00px 60.0000um  Minor axis: 20.00px 10.0000um  Center: [10.00x20.00]px [5.0000x40.0000]um";
    Gobject circle(GobjectKind::Circle);
    circle.setEllipse({4, 4}, 3, 3);
    QTest::newRow("circle") << circle << "Radius: 3.00px 1.5000um  Center: [4.00x4.00]px [2.0000x8.0000]um";
    Gobject rectangle(GobjectKind::Rectangle);
    rectangle.setCorners({265, 225}, {0, 0});
    // Width 265 × 0.5 = 132.5 um, height 225 × 2 = 450 um.
    QTest::newRow("rectangle") << rectangle
                               << "Width: 265.00px 132.5000um  Height: 225.00px 450.0000um  Center: [132.50x112.50]px [66.2500x225.0000]um";
    QTest::newRow("polyline: its whole length")
        << polylineOf(GobjectKind::Polyline, {{0, 0}, {3, 4}, {3, 10}}) << "Vertices: 3  Length: 11.0000px 5.5000um";
    QTest::newRow("polygon: perimeter and area")
        << polylineOf(GobjectKind::Polygon, {{0, 0}, {4, 0}, {0, 3}})
        << "Vertices: 3  Perimeter: 12.0000px 6.0000um  Area: 6.00px2 6.0000um2";
    // An unplaced shape gives an empty text.
    QTest::newRow("not placed") << Gobject(GobjectKind::Square) << "";
}

void TestGobject::measurementTexts()
{
    QFETCH(Gobject, gobject);
    QFETCH(QString, text);
    QCOMPARE(gobject.measurementText(0.5, 2), text);
}

QTEST_MAIN(TestGobject)
#include "tst_gobject.moc"
