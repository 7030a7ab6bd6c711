// The drawing tools alone, each driven through a host of the test's own (a
// gobject model with items in a scene, and a record of what the tools ask
// for) with events in image pixels: no layer, no view, no window.
#include "annotations/itemtestsupport.h"
#include "gviewtools.h"
#include "primitives/gpolyline.h"

#include <QCoreApplication>
#include <QGraphicsSceneMouseEvent>
#include <QTest>

namespace {

// Implements the tool host with a real model and scene, and records each request a tool makes, as
// a list entry or a counter, for the tests to inspect.
struct Host : GobjectToolHost {
    Host()
    {
        // Each gobject added to the model gets a graphics item in items.scene through this
        // factory.
        model.setViewFactory(&items);
        // Makes three templates, all named T (a rectangle, a line and a point), which
        // addFromTemplate finds by type and name.
        for (const GobjectKind kind : {GobjectKind::Rectangle, GobjectKind::Line, GobjectKind::Point}) {
            Gobject t;
            t.setType(gobjectkind::name(kind));
            t.name = QStringLiteral("T");
            templates.addRow({}, t);
        }
    }

    TreeModel &gobjects() override { return model; }
    QGraphicsScene &graphicsScene() override { return items.scene; }
    int currentPage() const override { return page; }
    int pagesToSkip() const override { return skip; }
    TreeItem *addFromTemplate(const QString &type, const QString &name) override
    {
        // Searches linearly; returns null when no template matches both the type and the name.
        for (int r = 0; r < templates.rowCount(); ++r) {
            const TreeItem *t = templates.itemFromIndex(templates.index(r, 0));
            if (t->gobjectType() == type && t->name() == name)
                return model.addFromTemplate(t);
        }
        return nullptr;
    }
    void sendToScene(QEvent::Type type, const ToolEvent &e) override
    {
        QGraphicsSceneMouseEvent event(type);
        // Each event reports its own point as the button-down position, and the previous event's
        // point as the last position. The first event therefore carries (0, 0) as its last
        // position.
        event.setScenePos(e.point);
        event.setButtonDownScenePos(e.button, e.point);
        event.setLastScenePos(last);
        event.setButtons(e.buttons);
        event.setButton(e.button);
        event.setModifiers(e.modifiers);
        last = e.point;
        QCoreApplication::sendEvent(&items.scene, &event);
    }
    // Raises the item by one z step, regardless of what collides with it.
    void raiseAboveColliding(QGraphicsItem *item) override { item->setZValue(item->zValue() + 1); }
    void setCursorShape(ToolCursor c) override { cursors << c; }
    void warn(const QString &text) override { warnings << text; }
    void reportSelection(const QModelIndexList &indexes) override { selections << indexes; }
    void requestRemoval() override { ++removals; }
    void reportToolRelease(const QString &type) override { releases << type; }
    void requestPage(int p) override { pages << p; }
    void drawn(TreeItem *node) override { drawnNodes << node; }
    void repaint() override { ++repaints; }

    // One gobject of the kind as the last top-level row, not placed.
    TreeItem *add(GobjectKind kind)
    {
        // Appends an unplaced gobject as a top-level row and makes it visible.
        TreeItem *node = model.addRow({}, Gobject(kind));
        node->setVisible(true);
        return node;
    }
    // Reads the gobject at a top-level row of the model.
    const Gobject &gobject(int row) { return model.itemFromIndex(model.index(row, 0))->gobject(); }

    SceneFactory items;
    TreeModel model, templates;
    int page = 0, skip = 0, removals = 0, repaints = 0;
    QPointF last;
    QList<ToolCursor> cursors;
    QStringList warnings, releases;
    QList<QModelIndexList> selections;
    QList<int> pages;
    QList<TreeItem *> drawnNodes;
};

// The defaults describe a left press with the left button held.
ToolEvent at(QPointF p, Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons buttons = Qt::LeftButton,
             Qt::KeyboardModifiers modifiers = {})
{
    return ToolEvent{p, button, buttons, modifiers, nullptr};
}

void drag(GobjectTool &tool, QPointF from, QPointF to)
{
    tool.press(at(from));
    for (int i = 1; i <= 3; ++i)
        tool.move(at(from + (to - from) * i / 3, Qt::NoButton));
    tool.release(at(to, Qt::LeftButton, {}));
}

QList<QPointF> points(const Gobject &g)
{
    QList<QPointF> p;
    // Only x and y are kept; the page of each vertex is dropped.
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
};

void TestGViewTools::shapeSpansThePressAndTheRelease()
{
    Host host;
    TreeItem *node = host.add(GobjectKind::Rectangle);
    // Every test passes true for a gobject just added; lineLeftWithOneVertexGoes passes false for
    // one that already existed.
    std::unique_ptr<GobjectTool> tool = drawingToolFor(host, node, true);
    QCOMPARE(tool->target(), node);
    drag(*tool, {20.25, 150}, {60, 185.5});
    QCOMPARE(points(host.gobject(0)), (QList<QPointF>{{20.25, 150}, {60, 185.5}}));
    // Once the shape is finished, the tool lets go of its target.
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
    std::unique_ptr<GobjectTool> tool = drawingToolFor(host, ellipse, true);
    // Another button does nothing.
    tool->press(at({5, 5}, Qt::RightButton, Qt::RightButton));
    QVERIFY(!ellipse->gobject().isPlaced());
    tool->press(at({100, 80}));
    tool->release(at({100, 80}, Qt::LeftButton, {}));
    // A click makes a 5 x 5 shape centred on the click: (100, 80) gives the rectangle from (97.5,
    // 77.5).
    QCOMPARE(host.gobject(0).shapeRect(), QRectF(97.5, 77.5, 5, 5));
    QCOMPARE(host.cursors.last(), SizeAllCursor);
}

void TestGViewTools::placeAndMoveAPoint()
{
    Host host;
    TreeItem *point = host.add(GobjectKind::Point);
    std::unique_ptr<GobjectTool> tool = drawingToolFor(host, point, true);
    drag(*tool, {200, 200}, {220, 210});
    // The point ends where the button was released, not where it was pressed.
    QCOMPARE(host.gobject(0).position(), QPointF(220, 210));
    QCOMPARE(itemOf(point)->pos(), QPointF(220, 210));
    QVERIFY(tool->isFinished());
}

void TestGViewTools::lineByClicksAndByADrag()
{
    Host host;
    TreeItem *clicked = host.add(GobjectKind::Line);
    std::unique_ptr<GobjectTool> tool = drawingToolFor(host, clicked, true);
    tool->press(at({20, 30}));
    tool->release(at({20, 30}, Qt::LeftButton, {}));
    // The first click only starts the line, and its item stays in drawing state until the second
    // vertex.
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
    tool = drawingToolFor(host, dragged, true);
    // A single drag also gives a two-vertex line, from the press point to the release point.
    drag(*tool, {5, 5}, {45, 35});
    QVERIFY(tool->isFinished());
    QCOMPARE(points(host.gobject(1)), (QList<QPointF>{{5, 5}, {45, 35}}));
}

void TestGViewTools::lineLeftWithOneVertexGoes()
{
    Host host;
    std::unique_ptr<GobjectTool> tool = drawingToolFor(host, host.add(GobjectKind::Line), true);
    tool->press(at({20, 30}));
    tool->release(at({20, 30}, Qt::LeftButton, {}));
    tool->stop();
    // Stopping with only one vertex removes the new line, leaving the model empty.
    QCOMPARE(host.model.rowCount(), 0);
    // One that existed before stays, whatever it holds.
    TreeItem *old = host.add(GobjectKind::Polyline);
    tool = drawingToolFor(host, old, false);
    // With false, the tool is started explicitly by begin(); after stop() the old polyline stays
    // even though it holds almost nothing.
    tool->begin();
    tool->press(at({1, 1}));
    tool->stop();
    QCOMPARE(host.model.rowCount(), 1);
}

void TestGViewTools::freehandStroke()
{
    Host host;
    TreeItem *shape = host.add(GobjectKind::FreehandShape);
    std::unique_ptr<GobjectTool> tool = drawingToolFor(host, shape, true);
    tool->press(at({0, 0}));
    for (const QPointF &p : {QPointF(10, 10), QPointF(10, 0), QPointF(0, 10)})
        tool->move(at(p, Qt::NoButton));
    // Moves without the button add nothing.
    tool->move(at({50, 50}, Qt::NoButton, {}));
    tool->release(at({0, 10}, Qt::LeftButton, {}));
    // Four vertices: the press at (0, 0) and three moves. The buttonless move adds none, and the
    // release at (0, 10) adds no duplicate.
    QCOMPARE(host.gobject(0).vertices.size(), 4);
    QVERIFY(tool->isFinished());
    // A bow tie: its edges cross, which the outline's area cannot stand.
    QCOMPARE(host.warnings, QStringList{QStringLiteral("The boundaries intersect! (can't compute area)")});
}

void TestGViewTools::polylineAdvancesPages()
{
    Host host;
    TreeItem *track = host.add(GobjectKind::Polyline);
    track->gobject().autoPageAdvance = true;
    host.page = 2;
    host.skip = 1;
    std::unique_ptr<GobjectTool> tool = drawingToolFor(host, track, true);
    tool->press(at({10, 10}));
    tool->release(at({10, 10}, Qt::LeftButton, {}));
    // With current page 2 and one page to skip, a click asks for page 4, while the vertex itself
    // is recorded on page 2.
    QCOMPARE(host.pages, QList<int>{4});
    QCOMPARE(host.gobject(0).vertices.first().page, 2);
    // For a polyline, unlike a line, the double click ends it.
    tool->doubleClick(at({10, 10}));
    QVERIFY(tool->isFinished());
}

void TestGViewTools::selectToolBandShiftAndDelete()
{
    Host host;
    for (const QPointF &p : {QPointF(50, 50), QPointF(200, 200)}) {
        TreeItem *node = host.add(GobjectKind::Circle);
        node->gobject().setEllipse(p, 5, 5);
        // changed() brings each item up to date with the circle just set, so the band test sees
        // the real geometry.
        node->changed();
    }
    SelectTool tool(host, QStringLiteral("Edit tool"));
    // The band from (20, 20) to (120, 120) encloses the circle at (50, 50) but not the one at
    // (200, 200).
    drag(tool, {20, 20}, {120, 120});
    QVERIFY(itemOf(host.model.itemFromIndex(host.model.index(0, 0)))->isSelected());
    QVERIFY(!itemOf(host.model.itemFromIndex(host.model.index(1, 0)))->isSelected());
    QCOMPARE(host.selections.last(), QModelIndexList{host.model.index(0, 0)});
    QCOMPARE(host.releases, QStringList{QStringLiteral("Edit tool")});
    // Shift adds the other one without moving it.
    tool.press(at({200, 200}, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier));
    tool.release(at({200, 200}, Qt::LeftButton, {}, Qt::ShiftModifier));
    QCOMPARE(host.model.selectedIndexes().size(), 2);
    // Delete requests removal only while something is selected, so the second Delete below leaves
    // the count at 1.
    tool.key(Qt::Key_Delete);
    QCOMPARE(host.removals, 1);
    host.items.scene.clearSelection();
    tool.key(Qt::Key_Delete);
    QCOMPARE(host.removals, 1);
}

void TestGViewTools::templateToolMakesOneGobjectPerShape()
{
    Host host;
    TemplateTool tool(host, QStringLiteral("rectangle"), QStringLiteral("T"));
    drag(tool, {10, 10}, {30, 40});
    QCOMPARE(host.model.rowCount(), 1);
    // The target is cleared after each shape, so the next drag creates a new gobject from the
    // template.
    QVERIFY(!tool.target());
    drag(tool, {50, 50}, {70, 60});
    QCOMPARE(host.model.rowCount(), 2);
    QCOMPARE(points(host.gobject(1)), (QList<QPointF>{{50, 50}, {70, 60}}));
    // Only the left button makes one.
    tool.press(at({90, 90}, Qt::RightButton, Qt::RightButton));
    QCOMPARE(host.model.rowCount(), 2);
    // A line left with one vertex when another tool is chosen goes.
    TemplateTool lines(host, QStringLiteral("line"), QStringLiteral("T"));
    lines.press(at({5, 5}));
    lines.release(at({5, 5}, Qt::LeftButton, {}));
    // The line stays in the model while only one vertex is placed.
    QCOMPARE(host.model.rowCount(), 3);
    lines.stop();
    QCOMPARE(host.model.rowCount(), 2);
}

QTEST_MAIN(TestGViewTools)
#include "tst_gviewtools.moc"
