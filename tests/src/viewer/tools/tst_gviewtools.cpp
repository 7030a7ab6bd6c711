// The tools alone, each driven through a host of the test's own (a gobject
// model with items in a scene) with events in image pixels, and what they
// say recorded: no layer, no view, no window.
#include "itemtestsupport.h"
#include "gpolyline.h"
#include "drawingtool.h"
#include "selecttool.h"
#include "templatetool.h"

#include <QGraphicsEllipseItem>
#include <QTest>

namespace {

// Host answers the tool-host queries from its own fields: gobjects holds what the tools draw,
// SceneFactory items gives each row a graphics item in items.scene, and templates holds one
// gobject named "T" of each kind for the template tool. The page, skip and scale fields answer the
// page and scale queries, and the lists and counters record what watch connects.
struct Host : GobjectToolHost {
    Host()
    {
        // The view factory is set before any row is added, so every gobject gets an item that
        // hitTest can find.
        gobjects.setViewFactory(&items);
        for (const GobjectKind kind : {GobjectKind::Rectangle, GobjectKind::Line, GobjectKind::Point}) {
            Gobject t;
            t.setType(gobjectkind::name(kind));
            t.name = QStringLiteral("T");
            templates.addRow({}, t);
        }
    }

    TreeModel &model() override { return gobjects; }
    int currentPage() const override { return page; }
    // hitTest takes the topmost scene item at an image point, with no view transform, and maps it
    // back to its tree item; it returns null where there is no item or the item carries no info.
    TreeItem *hitTest(const QPointF &point) const override
    {
        const VXGraphicsItemInfo *info = itemInfo(items.scene.itemAt(point, QTransform()));
        return info ? info->treeItem() : nullptr;
    }
    double displayScale() const override { return scale; }

    // What the tool says is recorded.
    template <class Tool>
    Tool &watch(Tool &tool)
    {
        QObject::connect(&tool, &GobjectTool::cursorRequested, [this](ToolCursor c) { cursors << c; });
        QObject::connect(&tool, &GobjectTool::warning, [this](const QString &text) { warnings << text; });
        QObject::connect(&tool, &GobjectTool::selectionReported,
                         [this](const QModelIndexList &indexes) { selections << indexes; });
        QObject::connect(&tool, &GobjectTool::removalRequested, [this] { ++removals; });
        QObject::connect(&tool, &GobjectTool::released, [this](AnnotationTool t) { releases << t; });
        // The page recorded is page + skip + 1: with page 2 and skip 1 it is 4, as
        // polylineAdvancesPages expects.
        QObject::connect(&tool, &GobjectTool::pageAdvanceRequested, [this] { pages << page + skip + 1; });
        QObject::connect(&tool, &GobjectTool::drawn, [this](TreeItem *node) { drawnNodes << node; });
        QObject::connect(&tool, &GobjectTool::drawRequested, [this](TreeItem *node) { drawRequests << node; });
        return tool;
    }
    // drawingToolFor may return null, and a null tool is not watched; created tells the tool
    // whether the node is new, which decides whether a line left with one vertex is removed.
    std::unique_ptr<DrawingTool> drawingTool(TreeItem *node, bool created)
    {
        std::unique_ptr<DrawingTool> tool = drawingToolFor(*this, node, created);
        if (tool)
            watch(*tool);
        return tool;
    }
    // A gobject made from the template of the kind, as the layer makes it.
    std::function<TreeItem *()> maker(const QString &type)
    {
        // The returned function captures this and the type, and takes the first template of that
        // type; it returns null when no template matches.
        return [this, type]() -> TreeItem * {
            for (int r = 0; r < templates.rowCount(); ++r) {
                const TreeItem *t = templates.itemFromIndex(templates.index(r, 0));
                if (t->gobject().type() == type)
                    return gobjects.addFromTemplate(t);
            }
            return nullptr;
        };
    }

    // One gobject of the kind as the last top-level row, not placed.
    TreeItem *add(GobjectKind kind)
    {
        // The row is new, visible and unplaced: a Gobject of the kind with no placement yet, as
        // shapeOfAClick checks.
        TreeItem *node = gobjects.addRow({}, Gobject(kind));
        node->setVisible(true);
        return node;
    }
    // gobject(row) and node(row) read top-level rows only, and the row must exist.
    const Gobject &gobject(int row) { return gobjects.itemFromIndex(gobjects.index(row, 0))->gobject(); }
    TreeItem *node(int row) { return gobjects.itemFromIndex(gobjects.index(row, 0)); }

    SceneFactory items;
    TreeModel gobjects, templates;
    // page is what currentPage reports, skip only shifts the page recorded for an advance request,
    // and removals counts removal requests.
    int page = 0, skip = 0, removals = 0;
    // scale is what displayScale reports; editToolMovesTheGobjects sets it to 4 to show moves in
    // whole pixels when zoomed in.
    double scale = 1;
    QList<ToolCursor> cursors;
    QStringList warnings;
    QList<AnnotationTool> releases;
    QList<QModelIndexList> selections;
    QList<int> pages;
    QList<TreeItem *> drawnNodes, drawRequests;
};

// The defaults describe a left-button press with the left button held; moves pass Qt::NoButton as
// the button, and releases pass no buttons held.
ToolEvent at(QPointF p, Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons buttons = Qt::LeftButton,
             Qt::KeyboardModifiers modifiers = {})
{
    return ToolEvent{p, button, buttons, modifiers};
}

// Press, three evenly spaced moves with the left button still held, then a release: a drag from
// (20, 20) to (120, 120) moves through (53.3, 53.3), (86.7, 86.7) and (120, 120).
void drag(GobjectTool &tool, QPointF from, QPointF to)
{
    tool.press(at(from));
    for (int i = 1; i <= 3; ++i)
        tool.move(at(from + (to - from) * i / 3, Qt::NoButton));
    tool.release(at(to, Qt::LeftButton, {}));
}

// Only the coordinates are kept and each vertex's page is dropped.
QList<QPointF> points(const Gobject &g)
{
    QList<QPointF> p;
    for (const GobjectPoint &v : g.vertices)
        p << QPointF(v.x, v.y);
    return p;
}

} // namespace

class TestGViewTools : public QObject {
    Q_OBJECT
private slots:
    void shapeSpansThePressAndTheRelease();
    void shapeOfAClick();
    void placeAndMoveAPoint();
    void lineByClicksAndByADrag();
    void lineLeftWithOneVertexGoes();
    void freehandStroke();
    void polylineAdvancesPages();
    void selectToolBandShiftAndDelete();
    void templateToolMakesOneGobjectPerShape();
    void editToolResizesEllipsesAndCircles();
    void editToolResizeKeepsTheOppositeCorner();
    void editToolResizesSquares();
    void editToolMovesTheGobjects();
    void editToolPicksVertices_data();
    void editToolPicksVertices();
    void editToolWarnsOfCrossingsAndDrawsOnDoubleClick();
};

void TestGViewTools::shapeSpansThePressAndTheRelease()
{
    Host host;
    TreeItem *node = host.add(GobjectKind::Rectangle);
    std::unique_ptr<DrawingTool> tool = host.drawingTool(node, true);
    QCOMPARE(tool->target(), node);
    drag(*tool, {20.25, 150}, {60, 185.5});
    // The press and the release become the rectangle's two corners exactly, fractions included,
    // and the tool ends with no target.
    QCOMPARE(points(host.gobject(0)), (QList<QPointF>{{20.25, 150}, {60, 185.5}}));
    QVERIFY(tool->isFinished() && !tool->target());
    QCOMPARE(host.drawnNodes, QList<TreeItem *>{node});
    QVERIFY(itemOf(node)->isSelected());
    // The item shows it.
    QCOMPARE(itemOf(node)->sceneBoundingRect().center(), QPointF(40.125, 167.75));
}

void TestGViewTools::shapeOfAClick()
{
    Host host;
    TreeItem *ellipse = host.add(GobjectKind::Ellipse);
    std::unique_ptr<DrawingTool> tool = host.drawingTool(ellipse, true);
    // Another button does nothing.
    tool->press(at({5, 5}, Qt::RightButton, Qt::RightButton));
    QVERIFY(!ellipse->gobject().isPlaced());
    // A click without a drag gives a 5 by 5 shape centred on the click: (100, 80) yields a
    // rectangle from (97.5, 77.5).
    tool->press(at({100, 80}));
    tool->release(at({100, 80}, Qt::LeftButton, {}));
    QCOMPARE(host.gobject(0).shapeRect(), QRectF(97.5, 77.5, 5, 5));
    QCOMPARE(host.cursors.last(), SizeAllCursor);
}

void TestGViewTools::placeAndMoveAPoint()
{
    Host host;
    TreeItem *point = host.add(GobjectKind::Point);
    std::unique_ptr<DrawingTool> tool = host.drawingTool(point, true);
    // The point ends where the button is released and not where it was pressed.
    drag(*tool, {200, 200}, {220, 210});
    QCOMPARE(host.gobject(0).position(), QPointF(220, 210));
    QCOMPARE(itemOf(point)->pos(), QPointF(220, 210));
    QVERIFY(tool->isFinished());
}

void TestGViewTools::lineByClicksAndByADrag()
{
    Host host;
    TreeItem *clicked = host.add(GobjectKind::Line);
    std::unique_ptr<DrawingTool> tool = host.drawingTool(clicked, true);
    // The first click leaves the line drawing with one vertex, and the second click ends it.
    tool->press(at({20, 30}));
    tool->release(at({20, 30}, Qt::LeftButton, {}));
    QVERIFY(!tool->isFinished());
    QVERIFY(static_cast<gPolyline *>(itemOf(clicked))->isDrawing());
    // A double click does not end a line.
    tool->doubleClick(at({20, 30}));
    QVERIFY(!tool->isFinished());
    tool->press(at({80, 90}));
    tool->release(at({80, 90}, Qt::LeftButton, {}));
    QVERIFY(tool->isFinished());
    QCOMPARE(points(host.gobject(0)), (QList<QPointF>{{20, 30}, {80, 90}}));
    QVERIFY(!static_cast<gPolyline *>(itemOf(clicked))->isDrawing());

    TreeItem *dragged = host.add(GobjectKind::Line);
    tool = host.drawingTool(dragged, true);
    drag(*tool, {5, 5}, {45, 35});
    QVERIFY(tool->isFinished());
    QCOMPARE(points(host.gobject(1)), (QList<QPointF>{{5, 5}, {45, 35}}));
}

void TestGViewTools::lineLeftWithOneVertexGoes()
{
    Host host;
    std::unique_ptr<DrawingTool> tool = host.drawingTool(host.add(GobjectKind::Line), true);
    tool->press(at({20, 30}));
    tool->release(at({20, 30}, Qt::LeftButton, {}));
    // Stopping a newly created line that has only one vertex removes its row.
    tool->stop();
    QCOMPARE(host.gobjects.rowCount(), 0);
    // One that existed before stays, whatever it holds.
    TreeItem *old = host.add(GobjectKind::Polyline);
    tool = host.drawingTool(old, false);
    tool->begin();
    tool->press(at({1, 1}));
    tool->stop();
    QCOMPARE(host.gobjects.rowCount(), 1);
}

void TestGViewTools::freehandStroke()
{
    Host host;
    TreeItem *shape = host.add(GobjectKind::FreehandShape);
    std::unique_ptr<DrawingTool> tool = host.drawingTool(shape, true);
    // The press and three moves with the button held give the stroke's four vertices.
    tool->press(at({0, 0}));
    for (const QPointF &p : {QPointF(10, 10), QPointF(10, 0), QPointF(0, 10)})
        tool->move(at(p, Qt::NoButton));
    // Moves without the button add nothing.
    tool->move(at({50, 50}, Qt::NoButton, {}));
    tool->release(at({0, 10}, Qt::LeftButton, {}));
    QCOMPARE(host.gobject(0).vertices.size(), 4);
    QVERIFY(tool->isFinished());
    // A bow tie: its edges cross, which the outline's area cannot stand.
    QCOMPARE(host.warnings, QStringList{QStringLiteral("The boundaries intersect! (can't compute area)")});
}

void TestGViewTools::polylineAdvancesPages()
{
    Host host;
    TreeItem *track = host.add(GobjectKind::Polyline);
    // With autoPageAdvance, each vertex takes the current page, and each click asks to advance to
    // page + skip + 1.
    track->editGobject().autoPageAdvance = true;
    host.page = 2;
    host.skip = 1;
    std::unique_ptr<DrawingTool> tool = host.drawingTool(track, true);
    tool->press(at({10, 10}));
    tool->release(at({10, 10}, Qt::LeftButton, {}));
    QCOMPARE(host.pages, QList<int>{4});
    QCOMPARE(host.gobject(0).vertices.first().page, 2);
    // One vertex is no track: a double click ends it once it has a second.
    tool->doubleClick(at({10, 10}));
    QVERIFY(!tool->isFinished());
    host.page = 4;
    tool->press(at({20, 20}));
    tool->release(at({20, 20}, Qt::LeftButton, {}));
    QCOMPARE(host.gobject(0).vertices.last().page, 4);
    tool->doubleClick(at({20, 20}));
    QVERIFY(tool->isFinished());
}

void TestGViewTools::selectToolBandShiftAndDelete()
{
    Host host;
    // Two circles of radius 5 are made, and changed() makes their items follow the edit; the band
    // from (20, 20) to (120, 120) encloses only the first one.
    for (const QPointF &p : {QPointF(50, 50), QPointF(200, 200)}) {
        TreeItem *node = host.add(GobjectKind::Circle);
        node->editGobject().setEllipse(p, 5, 5);
        node->changed();
    }
    SelectTool tool(host, AnnotationTool::Edit);
    host.watch(tool);
    drag(tool, {20, 20}, {120, 120});
    QVERIFY(itemOf(host.gobjects.itemFromIndex(host.gobjects.index(0, 0)))->isSelected());
    QVERIFY(!itemOf(host.gobjects.itemFromIndex(host.gobjects.index(1, 0)))->isSelected());
    QCOMPARE(host.selections.last(), QModelIndexList{host.gobjects.index(0, 0)});
    QCOMPARE(host.releases, QList<AnnotationTool>{AnnotationTool::Edit});
    // Shift adds the other one without moving it.
    tool.press(at({200, 200}, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier));
    tool.release(at({200, 200}, Qt::LeftButton, {}, Qt::ShiftModifier));
    QCOMPARE(host.gobjects.selectedIndexes().size(), 2);
    // Delete asks for one removal while something is selected, and nothing once the selection is
    // cleared.
    tool.key(Qt::Key_Delete);
    QCOMPARE(host.removals, 1);
    for (int r = 0; r < host.gobjects.rowCount(); ++r)
        host.node(r)->setSelected(false);
    tool.key(Qt::Key_Delete);
    QCOMPARE(host.removals, 1);
}

void TestGViewTools::templateToolMakesOneGobjectPerShape()
{
    Host host;
    // Each drag makes a new gobject through the maker, and the tool has no target between shapes.
    TemplateTool tool(host, QStringLiteral("rectangle"), QStringLiteral("T"), host.maker(QStringLiteral("rectangle")));
    host.watch(tool);
    drag(tool, {10, 10}, {30, 40});
    QCOMPARE(host.gobjects.rowCount(), 1);
    QVERIFY(!tool.target());
    drag(tool, {50, 50}, {70, 60});
    QCOMPARE(host.gobjects.rowCount(), 2);
    QCOMPARE(points(host.gobject(1)), (QList<QPointF>{{50, 50}, {70, 60}}));
    // Only the left button makes one.
    tool.press(at({90, 90}, Qt::RightButton, Qt::RightButton));
    QCOMPARE(host.gobjects.rowCount(), 2);
    // A line left with one vertex when another tool is chosen goes.
    TemplateTool lines(host, QStringLiteral("line"), QStringLiteral("T"), host.maker(QStringLiteral("line")));
    lines.press(at({5, 5}));
    lines.release(at({5, 5}, Qt::LeftButton, {}));
    QCOMPARE(host.gobjects.rowCount(), 3);
    lines.stop();
    QCOMPARE(host.gobjects.rowCount(), 2);
}

// A gobject of the kind placed by `place`, drawn by its item.
template <class F>
TreeItem *placed(Host &host, GobjectKind kind, F place)
{
    TreeItem *node = host.add(kind);
    place(node->editGobject());
    node->changed();
    return node;
}

void TestGViewTools::editToolResizesEllipsesAndCircles()
{
    Host host;
    TreeItem *e = placed(host, GobjectKind::Ellipse, [](Gobject &g) { g.setEllipse({50, 50}, 10, 10); });
    SelectTool tool(host, AnnotationTool::Edit);
    host.watch(tool);
    // Near the centre: the press moves the gobject.
    tool.press(at({51, 51}));
    tool.release(at({51, 51}, Qt::LeftButton, {}));
    QCOMPARE(e->gobject().shapeRect(), QRectF(40, 40, 20, 20));

    // Two pixels inside the outline: the probe lies outside, so a resize
    // about the fixed centre.
    tool.press(at({58, 50}));
    tool.move(at({61, 50}));
    QCOMPARE(e->gobject().semiAxisX(), 13.0);
    QCOMPARE(e->gobject().semiAxisY(), 10.0);
    tool.move(at({58, 50}));
    QCOMPARE(e->gobject().semiAxisX(), 10.0);
    // Inwards past the centre the width goes through zero.
    tool.move(at({47, 50}));
    tool.release(at({47, 50}, Qt::LeftButton, {}));
    QCOMPARE(e->gobject().shapeRect(), QRectF(49, 40, 2, 20));
    QCOMPARE(static_cast<QGraphicsEllipseItem *>(itemOf(e))->rect(), QRectF(-1, -10, 2, 20));

    TreeItem *c = placed(host, GobjectKind::Circle, [](Gobject &g) { g.setEllipse({200, 200}, 10, 10); });
    // The press lies 1 pixel inside the circle's bottom; moving up 5 gives a radius of 10 - 5 = 5,
    // and the centre stays at (200, 200).
    tool.press(at({200, 209}));
    tool.move(at({203, 204}));
    tool.release(at({203, 204}, Qt::LeftButton, {}));
    QCOMPARE(c->gobject().semiAxisX(), 5.0);
    QCOMPARE(c->gobject().centre(), QPointF(200, 200));
}

void TestGViewTools::editToolResizeKeepsTheOppositeCorner()
{
    Host host;
    TreeItem *r = placed(host, GobjectKind::Rectangle, [](Gobject &g) { g.setCorners({0, 0}, {40, 30}); });
    SelectTool tool(host, AnnotationTool::Edit);
    // Grab near the bottom-right corner: the top-left one stays.
    tool.press(at({39, 29}));
    tool.move(at({45, 20}));
    QCOMPARE(r->gobject().shapeRect(), QRectF(0, 0, 46, 21));
    // Onto the fixed corner's row: nothing changes.
    tool.move(at({50, 0}));
    QCOMPARE(r->gobject().shapeRect(), QRectF(0, 0, 46, 21));
    tool.release(at({50, 0}, Qt::LeftButton, {}));
    QCOMPARE(r->gobject().shapeRect(), QRectF(0, 0, 46, 21));

    // Grab the top-left corner: the bottom-right one stays.
    r->editGobject().setCorners({0, 0}, {40, 30});
    r->changed();
    // Dragging from (1, 1) to (-4, -6) moves the top-left corner by (-5, -7), so the rectangle
    // grows to 45 by 37.
    tool.press(at({1, 1}));
    tool.move(at({-4, -6}));
    tool.release(at({-4, -6}, Qt::LeftButton, {}));
    QCOMPARE(r->gobject().shapeRect(), QRectF(-5, -7, 45, 37));
}

void TestGViewTools::editToolResizesSquares()
{
    Host host;
    TreeItem *s = placed(host, GobjectKind::Square, [](Gobject &g) { g.setCorners({20, 20}, {40, 40}); });
    SelectTool tool(host, AnnotationTool::Edit);
    tool.press(at({39, 39}));
    // The side follows the larger distance from the fixed corner (20, 20): (30, 24) gives 10, and
    // (12, 16) gives 8, which puts the square up and to the left of it.
    tool.move(at({30, 24}));
    QCOMPARE(s->gobject().shapeRect(), QRectF(20, 20, 10, 10));
    tool.move(at({12, 16}));
    QCOMPARE(s->gobject().shapeRect(), QRectF(12, 12, 8, 8));
    // Level with the fixed corner: nothing changes.
    tool.move(at({20, 30}));
    tool.release(at({20, 30}, Qt::LeftButton, {}));
    QCOMPARE(s->gobject().shapeRect(), QRectF(12, 12, 8, 8));
}

// A drag moves the gobject, off the image's edge too, and its item follows.
void TestGViewTools::editToolMovesTheGobjects()
{
    Host host;
    TreeItem *r = placed(host, GobjectKind::Rectangle, [](Gobject &g) { g.setCorners({10, 10}, {40, 30}); });
    TreeItem *line = placed(host, GobjectKind::Polygon,
                            [](Gobject &g) { g.vertices = {{100, 100, 1}, {110, 100, 1}, {100, 110, 1}}; });
    TreeItem *point = placed(host, GobjectKind::Point, [](Gobject &g) { g.setPosition({203, 204}); });
    // The polygon's page is shown: only what is drawn there can be dragged.
    host.page = 1;
    // Only the polygon is on page 1; the rectangle and the point carry page -1 and stay on it when
    // they are moved.
    host.gobjects.onPageChanged(1);
    SelectTool tool(host, AnnotationTool::Edit);
    // The travel is (-33, +4), so the rectangle's corners go from (10, 10) and (40, 30) to (-23,
    // 14) and (7, 34).
    drag(tool, {25, 20}, {-8, 24});
    QCOMPARE(r->gobject().vertices[0], (GobjectPoint{-23, 14, -1}));
    QCOMPARE(r->gobject().vertices[1], (GobjectPoint{7, 34, -1}));
    QCOMPARE(itemOf(r)->sceneBoundingRect().center(), QPointF(-8, 24));
    // Between the vertices of the polygon: the whole polygon moves.
    drag(tool, {105, 101}, {110, 99});
    // The travel is (+5, -2), so the third vertex goes from (100, 110) to (105, 108).
    QCOMPARE(line->gobject().vertices[2], (GobjectPoint{105, 108, 1}));
    drag(tool, {203, 204}, {193, 204});
    QCOMPARE(point->gobject().position(), QPointF(193, 204));
    QCOMPARE(itemOf(point)->pos(), QPointF(193, 204));
    // Zoomed in, the gobjects move by whole pixels.
    host.scale = 4;
    // A drag of 3.7 by 0.25 pixels moves the point 4 pixels right and none down.
    drag(tool, {193.2, 204}, {196.9, 204.25});
    QCOMPARE(point->gobject().position(), QPointF(197, 204));
}

void TestGViewTools::editToolPicksVertices_data()
{
    QTest::addColumn<QPointF>("vertex");
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<bool>("picked");
    // The press picks a vertex that is at most 3 pixels away; each row gives the vertex, the press
    // point and whether it is picked, and the last two rows check truncated press points against
    // that limit.
    QTest::newRow("3 px") << QPointF(10, 10) << QPointF(13, 10) << true;
    QTest::newRow("3.1 px") << QPointF(9.9, 10) << QPointF(13, 10) << false;
    QTest::newRow("diagonal 2.83 px") << QPointF(10, 10) << QPointF(12, 12) << true;
    QTest::newRow("press truncated onto 3 px") << QPointF(10, 10) << QPointF(13.9, 10) << true;
    QTest::newRow("press truncated onto 4 px") << QPointF(10, 10) << QPointF(6.5, 10) << false;
}

void TestGViewTools::editToolPicksVertices()
{
    QFETCH(QPointF, vertex);
    QFETCH(QPointF, press);
    QFETCH(bool, picked);
    Host host;
    TreeItem *line = placed(host, GobjectKind::Polyline, [&](Gobject &g) {
        g.vertices = {{vertex.x(), vertex.y(), 2}, {60, 10, 2}};
    });
    // Both vertices are on page 2, and that page is shown so the polyline can be edited; the moved
    // vertex keeps page 2.
    host.page = 2;
    host.gobjects.onPageChanged(2);
    SelectTool tool(host, AnnotationTool::Edit);
    tool.press(at(press));
    tool.move(at({30, 35}));
    tool.release(at({30, 35}, Qt::LeftButton, {}));
    const GobjectPoint moved = line->gobject().vertices[0];
    QCOMPARE(QPointF(moved.x, moved.y) == QPointF(30, 35), picked);
    QCOMPARE(moved.page, 2);
    // A vertex picked moves alone.
    if (picked)
        QCOMPARE(line->gobject().vertices[1], (GobjectPoint{60, 10, 2}));
}

void TestGViewTools::editToolWarnsOfCrossingsAndDrawsOnDoubleClick()
{
    Host host;
    TreeItem *polygon = placed(host, GobjectKind::Polygon,
                               [](Gobject &g) { g.vertices = {{0, 0, -1}, {40, 0, -1}, {40, 40, -1}, {0, 40, -1}}; });
    SelectTool tool(host, AnnotationTool::Edit);
    host.watch(tool);
    // Dragging the corner at (40, 40) to (30, 30) keeps the square's edges apart, and dragging it
    // on to (-20, 20) makes two of them cross, which raises the warning.
    tool.press(at({40, 40}));
    tool.move(at({30, 30}));
    QVERIFY(host.warnings.isEmpty());
    tool.move(at({-20, 20}));
    QCOMPARE(host.warnings, QStringList{QStringLiteral("The boundaries intersect! (can't compute area)")});
    tool.release(at({-20, 20}, Qt::LeftButton, {}));
    // A double click asks for the polygon to be drawn further.
    tool.doubleClick(at({0, 0}));
    QCOMPARE(host.drawRequests, QList<TreeItem *>{polygon});

    // A freehand shape's vertices are not picked: the press moves it.
    TreeItem *freehand = placed(host, GobjectKind::FreehandShape,
                                [](Gobject &g) { g.vertices = {{100, 100, -1}, {140, 100, -1}, {140, 140, -1}}; });
    // A press on a freehand vertex moves the whole shape, so the first vertex goes from 100 to
    // 110.
    drag(tool, {140, 140}, {150, 140});
    QCOMPARE(freehand->gobject().vertices[0].x, 110.0);
}

QTEST_MAIN(TestGViewTools)
#include "tst_gviewtools.moc"
