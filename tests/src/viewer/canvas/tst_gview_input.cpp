// Drawing with the annotation layer: each kind from its template (shapes
// spanning exactly from press to release, lines dragged out), the crossing
// warning, Shift toggling, the rubber band, Delete and undo of the last
// vertex, the context menu, automatic page advance and the tools.
#include "gviewtestsupport.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using gviewtest::Layer;

class TestGViewInput : public QObject {
    Q_OBJECT
private slots:
    void templatePressMakesSmallShape();
    void dragSpansFromPressToRelease_data();
    void dragSpansFromPressToRelease();
    void pointIsMovedByItsDrag();
    void onlyTheLeftButtonCreates();
    void polygonEndsOnDoubleClick();
    void crossingWarning_data();
    void crossingWarning();
    void lineEndsOnSecondRelease();
    void lineDraggedOut();
    void freehandAddsVertexPerMove();
    void pressOutsideImageIsClamped();
    void deleteRemovesLastVertexWhileDrawing();
    void deleteAsksPanelToRemoveSelection();
    void rightButtonMenu();
    void shiftTogglesWithoutPress();
    void rubberBandSelects();
    void editToolReportsAndMoves();
    void edgeResizeKeepsTheOtherEdges();
    void toolReleaseReported();
    void autoPageAdvance();
    void leavingTemplateMidShapeReenablesItems();
    void halfDrawnShapesFinishOrGo_data();
    void halfDrawnShapesFinishOrGo();
    void shapeDrawnFurtherAndLeftGetsItsVertices();
    void cursors();
};

void TestGViewInput::templatePressMakesSmallShape()
{
    Layer f;
    QSignalSpy rowsAdded(&f.model(), &QAbstractItemModel::rowsInserted);
    f.choose(QStringLiteral("ellipse"));
    f.click({100, 80});
    QCOMPARE(f.rows(), 1);
    QCOMPARE(rowsAdded.count(), 1);
    const auto *ellipse = dynamic_cast<QGraphicsEllipseItem *>(f.item(0));
    QVERIFY(ellipse);
    QCOMPARE(ellipse->pos(), QPointF(100, 80));
    QCOMPARE(ellipse->rect(), QRectF(-2.5, -2.5, 5, 5));
    QCOMPARE(ellipse->zValue(), 1.0);
    // Ready for the next one at once, and every item takes input again.
    QVERIFY(f.layer.isReadyToAdd() && f.layer.isTemplateMode());
    QVERIFY(ellipse->isEnabled());
    f.click({300, 200});
    QCOMPARE(f.rows(), 2);
}

void TestGViewInput::dragSpansFromPressToRelease_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<QPointF>("release");
    QTest::addColumn<QList<QPointF>>("vertices");
    QTest::newRow("rectangle") << "rectangle" << QPointF(20, 150) << QPointF(60, 185)
                               << QList<QPointF>{{20, 150}, {60, 185}};
    QTest::newRow("rectangle drawn up and left") << "rectangle" << QPointF(60, 185) << QPointF(20, 150)
                                                 << QList<QPointF>{{60, 185}, {20, 150}};
    QTest::newRow("ellipse from its centre") << "ellipse" << QPointF(100, 80) << QPointF(130, 70)
                                             << QList<QPointF>{{100, 80}, {130, 80}, {100, 90}};
    QTest::newRow("circle from its centre") << "circle" << QPointF(100, 80) << QPointF(103, 84)
                                            << QList<QPointF>{{100, 80}, {105, 80}};
    QTest::newRow("square from its corner") << "square" << QPointF(50, 60) << QPointF(40, 90)
                                            << QList<QPointF>{{50, 60}, {20, 90}};
}

// A dragged shape spans exactly from the press to the release; nothing of
// a small shape at the press point is added around it.
void TestGViewInput::dragSpansFromPressToRelease()
{
    QFETCH(QString, kind);
    QFETCH(QPointF, press);
    QFETCH(QPointF, release);
    QFETCH(QList<QPointF>, vertices);
    Layer f;
    f.choose(kind);
    f.drag(press, release);
    QCOMPARE(f.rows(), 1);
    QList<QPointF> drawn;
    for (const GobjectPoint &v : f.gobject(0).vertices)
        drawn.append(QPointF(v.x, v.y));
    QCOMPARE(drawn, vertices);
    // The item shows the same.
    QCOMPARE(f.item(0)->sceneBoundingRect().center(), f.gobject(0).shapeRect().center());
    QVERIFY(f.layer.isReadyToAdd());
}

void TestGViewInput::pointIsMovedByItsDrag()
{
    Layer f;
    f.choose(QStringLiteral("point"));
    f.drag({200, 200}, {220, 210});
    QCOMPARE(f.rows(), 1);
    QCOMPARE(f.item(0)->pos(), QPointF(220, 210));
    QCOMPARE(f.gobject(0).position(), QPointF(220, 210));
}

void TestGViewInput::onlyTheLeftButtonCreates()
{
    Layer f;
    f.choose(QStringLiteral("ellipse"));
    f.click({100, 80}, Qt::RightButton);
    f.click({100, 80}, Qt::MiddleButton);
    QCOMPARE(f.rows(), 0);
}

void TestGViewInput::polygonEndsOnDoubleClick()
{
    Layer f;
    f.choose(QStringLiteral("polygon"));
    f.click({0, 0});
    f.move({5, 2});
    f.click({10, 0});
    f.click({10, 10});
    QVERIFY(f.polyline(0)->isDrawing());
    // The loose end follows the mouse between presses.
    f.move({3, 9});
    QCOMPARE(f.polyline(0)->looseEnd(), QPointF(3, 9));
    f.doubleClick({0, 10});
    QCOMPARE(f.rows(), 1);
    gPolyline *polygon = f.polyline(0);
    QCOMPARE(polygon->vertexCount(), 4);
    QVERIFY(!polygon->isDrawing());
    const QList<QPointF> expected = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(QPointF(polygon->vertexAt(i).x, polygon->vertexAt(i).y), expected[i]);
    QVERIFY(gviewtest::notifications(f.window).isEmpty());
    // The next press starts another polygon.
    f.click({50, 50});
    QCOMPARE(f.rows(), 2);
}

void TestGViewInput::crossingWarning_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("warned");
    QTest::newRow("polygon") << "polygon" << true;
    QTest::newRow("polyline") << "polyline" << false;
    QTest::newRow("freehand shape") << "freehand shape" << true;
    QTest::newRow("freehand line") << "freehand line" << false;
}

void TestGViewInput::crossingWarning()
{
    QFETCH(QString, kind);
    QFETCH(bool, warned);
    Layer f;
    f.choose(kind);
    // A bow tie: the second and fourth edges cross.
    const QList<QPointF> bowTie = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
    if (kind.startsWith(QLatin1String("freehand"))) {
        f.press(bowTie[0]);
        for (int i = 1; i < bowTie.size(); ++i)
            f.move(bowTie[i], Qt::LeftButton);
        f.release(bowTie.last());
    } else {
        for (const QPointF &p : bowTie)
            f.click(p);
    }
    QCOMPARE(f.polyline(0)->vertexCount(), 4);
    const QStringList shown = gviewtest::notifications(f.window);
    QCOMPARE(shown.size(), warned ? 1 : 0);
    if (warned)
        QVERIFY(shown.first().contains(QStringLiteral("The boundaries intersect! (can't compute area)")));
}

void TestGViewInput::lineEndsOnSecondRelease()
{
    Layer f;
    f.choose(QStringLiteral("line"));
    f.click({20, 30});
    QVERIFY(f.polyline(0)->isDrawing());
    // A double click does not end a line.
    f.mouse(QEvent::MouseButtonDblClick, {20, 30}, Qt::LeftButton, Qt::LeftButton);
    f.release({20, 30});
    QVERIFY(f.polyline(0)->isDrawing());
    f.press({80, 90});
    QVERIFY(f.polyline(0)->isDrawing());
    f.release({80, 90});
    QVERIFY(!f.polyline(0)->isDrawing());
    QCOMPARE(f.polyline(0)->vertexCount(), 2);
    QCOMPARE(QPointF(f.polyline(0)->vertexAt(1).x, f.polyline(0)->vertexAt(1).y), QPointF(80, 90));
    f.click({100, 100});
    QCOMPARE(f.rows(), 2);
    QCOMPARE(f.polyline(1)->vertexCount(), 1);
}

// Pressed, dragged and released, a line runs from the press to the
// release; one left with a single vertex when another tool is chosen is
// no line and goes.
void TestGViewInput::lineDraggedOut()
{
    Layer f;
    f.choose(QStringLiteral("line"));
    f.drag({20, 30}, {80, 110});
    QCOMPARE(f.rows(), 1);
    QCOMPARE(f.polyline(0)->vertexCount(), 2);
    QCOMPARE(f.polyline(0)->vertexAt(1), (GobjectPoint{80, 110, 0}));
    QVERIFY(!f.polyline(0)->isDrawing());
    QVERIFY(f.layer.isReadyToAdd());
    f.click({150, 150});
    QCOMPARE(f.rows(), 2);
    f.use(AnnotationTool::Edit);
    QCOMPARE(f.rows(), 1);
    QVERIFY(f.model().toXml().contains(QStringLiteral("x=\"80\" y=\"110\"")));
}

void TestGViewInput::freehandAddsVertexPerMove()
{
    Layer f;
    f.choose(QStringLiteral("freehand line"));
    f.press({10, 10});
    for (int i = 1; i <= 5; ++i)
        f.move({10.0 + i, 10.0 + 2 * i}, Qt::LeftButton);
    f.release({15, 20});
    QCOMPARE(f.rows(), 1);
    QCOMPARE(f.polyline(0)->vertexCount(), 6);
    QVERIFY(!f.polyline(0)->isDrawing());
    // Moving without a button afterwards adds nothing.
    f.move({40, 40});
    QCOMPARE(f.polyline(0)->vertexCount(), 6);
    // The next stroke is a new gobject.
    f.drag({100, 100}, {120, 100}, 3);
    QCOMPARE(f.rows(), 2);
    QCOMPARE(f.polyline(1)->vertexCount(), 4);
}

void TestGViewInput::pressOutsideImageIsClamped()
{
    Layer f;
    f.choose(QStringLiteral("polyline"));
    f.click({-20, 50});
    f.click({450, 350});
    QCOMPARE(QPointF(f.polyline(0)->vertexAt(0).x, f.polyline(0)->vertexAt(0).y), QPointF(0, 50));
    QCOMPARE(QPointF(f.polyline(0)->vertexAt(1).x, f.polyline(0)->vertexAt(1).y), QPointF(399, 299));
}

void TestGViewInput::deleteRemovesLastVertexWhileDrawing()
{
    Layer f;
    QSignalSpy remove(&f.layer, &gView::removeSelected);
    f.choose(QStringLiteral("polygon"));
    f.click({10, 10});
    // The panel selects the new row in its tree.
    f.selectRow(0);
    f.click({50, 10});
    f.click({50, 50});
    f.key(Qt::Key_Delete);
    QCOMPARE(f.polyline(0)->vertexCount(), 2);
    f.key(Qt::Key_Backspace);
    QCOMPARE(f.polyline(0)->vertexCount(), 1);
    QCOMPARE(remove.count(), 0);
    // Drawing goes on after the undo.
    f.click({30, 60});
    QCOMPARE(f.polyline(0)->vertexCount(), 2);
    QCOMPARE(QPointF(f.polyline(0)->vertexAt(1).x, f.polyline(0)->vertexAt(1).y), QPointF(30, 60));
    // Other keys do nothing.
    f.key(Qt::Key_Escape);
    QCOMPARE(f.polyline(0)->vertexCount(), 2);
}

void TestGViewInput::deleteAsksPanelToRemoveSelection()
{
    Layer f;
    QSignalSpy remove(&f.layer, &gView::removeSelected);
    f.choose(QStringLiteral("circle"));
    f.click({50, 50});
    f.use(AnnotationTool::Edit);
    f.layer.scene()->clearSelection();
    f.key(Qt::Key_Delete);
    QCOMPARE(remove.count(), 0);
    f.item(0)->setSelected(true);
    f.key(Qt::Key_Delete);
    QCOMPARE(remove.count(), 1);
    // The layer only asks; the panel removes.
    QCOMPARE(f.rows(), 1);
}

void TestGViewInput::rightButtonMenu()
{
    Layer f;
    f.choose(QStringLiteral("square"));
    f.click({50, 50});
    f.use(AnnotationTool::Edit);
    const QPointF before = f.item(0)->pos();
    f.click({300, 200}, Qt::RightButton);
    QVERIFY(!f.layer.contextMenu()->isVisible());

    f.item(0)->setSelected(true);
    f.press({50, 50}, Qt::RightButton);
    f.release({50, 50}, Qt::RightButton);
    QVERIFY(f.layer.contextMenu()->isVisible());
    f.layer.contextMenu()->hide();
    QCOMPARE(f.item(0)->pos(), before);
    QVERIFY(f.item(0)->isSelected());
}

void TestGViewInput::shiftTogglesWithoutPress()
{
    Layer f;
    f.choose(QStringLiteral("rectangle"));
    f.click({50, 50});
    f.click({150, 50});
    f.use(AnnotationTool::Edit);
    QSignalSpy updated(&f.layer, &gView::selectionUpdated);
    f.layer.scene()->clearSelection();
    f.item(0)->setSelected(true);

    f.press({150, 50}, Qt::LeftButton, Qt::ShiftModifier);
    f.move({170, 70}, Qt::LeftButton);
    f.release({170, 70}, Qt::LeftButton, Qt::ShiftModifier);
    QVERIFY(f.item(0)->isSelected() && f.item(1)->isSelected());
    // The item got no press, so the drag did not move it.
    QCOMPARE(f.item(1)->pos(), QPointF(150, 50));
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated[0][0].value<QModelIndexList>().size(), 2);

    f.click({50, 50}, Qt::LeftButton, Qt::ShiftModifier);
    QVERIFY(!f.item(0)->isSelected() && f.item(1)->isSelected());
    QCOMPARE(updated.last()[0].value<QModelIndexList>(), QModelIndexList({f.model().index(1, 0)}));
}

void TestGViewInput::rubberBandSelects()
{
    Layer f;
    f.choose(QStringLiteral("circle"));
    f.click({50, 50});
    f.click({200, 200});
    f.use(AnnotationTool::Edit);
    QSignalSpy updated(&f.layer, &gView::selectionUpdated);
    f.drag({20, 20}, {120, 120});
    QVERIFY(f.item(0)->isSelected());
    QVERIFY(!f.item(1)->isSelected());
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated[0][0].value<QModelIndexList>(), QModelIndexList({f.model().index(0, 0)}));
    // A band that only cuts through an item leaves it out.
    f.drag({100, 100}, {201, 201});
    QVERIFY(!f.item(0)->isSelected() && !f.item(1)->isSelected());
    // Dragging backwards works the same.
    f.drag({250, 250}, {150, 150});
    QVERIFY(f.item(1)->isSelected());
}

void TestGViewInput::editToolReportsAndMoves()
{
    Layer f;
    f.choose(QStringLiteral("point"));
    f.click({60, 60});
    f.click({160, 60});
    f.use(AnnotationTool::Edit);
    QSignalSpy updated(&f.layer, &gView::selectionUpdated);
    f.drag({160, 60}, {180, 90});
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated[0][0].value<QModelIndexList>(), QModelIndexList({f.model().index(1, 0)}));
    QCOMPARE(f.item(1)->pos(), QPointF(180, 90));
    QCOMPARE(f.item(0)->pos(), QPointF(60, 60));
}

// A rectangle of odd width and height (its centre on a half pixel), resized
// by its right edge and then by its bottom edge: the edges not dragged stay
// on their whole pixels.
void TestGViewInput::edgeResizeKeepsTheOtherEdges()
{
    Layer f;
    QVERIFY(f.layer.loadGobjects(QStringLiteral("<qom><gobject type=\"rectangle\" name=\"r\">"
                                                "<vertex x=\"150\" y=\"185\"/><vertex x=\"171\" y=\"210\"/>"
                                                "</gobject></qom>")));
    f.use(AnnotationTool::Edit);
    f.drag({171, 197}, {175, 197});
    QCOMPARE(f.gobject(0).shapeRect(), QRectF(QPointF(150, 185), QPointF(175, 210)));
    f.drag({160, 210}, {160, 214});
    QCOMPARE(f.gobject(0).shapeRect(), QRectF(QPointF(150, 185), QPointF(175, 214)));
    QVERIFY(f.layer.gobjectModel()->toXml().contains(QStringLiteral("x=\"150\" y=\"185\"")));
}

void TestGViewInput::toolReleaseReported()
{
    Layer f;
    QSignalSpy tool(&f.layer, &gView::mouseReleaseOnTool);
    f.choose(QStringLiteral("ellipse"));
    f.click({60, 60});
    QCOMPARE(tool.count(), 0);
    f.use(AnnotationTool::SetCorrect);
    f.click({60, 60});
    QCOMPARE(tool.count(), 1);
    QCOMPARE(tool[0][0].value<AnnotationTool>(), AnnotationTool::SetCorrect);
    QVERIFY(f.item(0)->isSelected());
}

void TestGViewInput::autoPageAdvance()
{
    Layer f({400, 300}, 10);
    f.layer.setEditSchema(QStringLiteral("tracking"));
    QSignalSpy pages(&f.layer, &gView::movePage);
    // The viewer shows the page asked for, which comes back as the current page.
    QObject::connect(&f.layer, &gView::movePage, &f.layer, &gView::onPageChanged);
    f.layer.OnEnvSelectionChanged(QStringLiteral("polyline"), QStringLiteral("Track"));
    f.click({10, 10});
    f.click({20, 15});
    f.click({30, 25});
    QCOMPARE(pages.count(), 3);
    QCOMPARE(pages[2][0].toInt(), 3);
    QCOMPARE(f.polyline(0)->vertexCount(), 3);
    QVERIFY(f.polyline(0)->isDrawing());
    // One position per page: each vertex on the page it was set on.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(f.polyline(0)->vertexAt(i).page, i);
    // The double click ends the track without stepping on.
    f.mouse(QEvent::MouseButtonDblClick, {30, 25}, Qt::LeftButton, Qt::LeftButton);
    f.release({30, 25});
    QVERIFY(!f.polyline(0)->isDrawing());
    QCOMPARE(pages.count(), 3);

    // Pages to skip is added to the step.
    f.layer.onPageSkipChanged(2);
    f.click({50, 50});
    QCOMPARE(pages.last()[0].toInt(), 6);
}

void TestGViewInput::leavingTemplateMidShapeReenablesItems()
{
    Layer f;
    f.choose(QStringLiteral("point"));
    f.click({200, 200});
    f.choose(QStringLiteral("polygon"));
    f.click({10, 10});
    f.click({50, 10});
    f.use(AnnotationTool::Edit);
    QVERIFY(f.item(0)->isEnabled());
    // Two vertices are no polygon: left half drawn, it goes; the point can
    // be moved again.
    QCOMPARE(f.rows(), 1);
    f.drag({200, 200}, {210, 220});
    QCOMPARE(f.item(0)->pos(), QPointF(210, 220));
}

// A shape left half drawn when the gobjects are handed on (finishDrawing),
// or ended by its own gesture, is finished by its kind's rule when it has
// the vertices its kind needs (a polygon 3, the open kinds 2) and dropped
// when it has not: never kept as a shape of too few vertices.
void TestGViewInput::halfDrawnShapesFinishOrGo_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("kept");
    QTest::newRow("polygon of 1, handed on") << "polygon" << 1 << "hand on" << 0;
    QTest::newRow("polygon of 2, handed on") << "polygon" << 2 << "hand on" << 0;
    QTest::newRow("polygon of 3, handed on") << "polygon" << 3 << "hand on" << 3;
    QTest::newRow("polyline of 1, handed on") << "polyline" << 1 << "hand on" << 0;
    QTest::newRow("polyline of 2, handed on") << "polyline" << 2 << "hand on" << 2;
    QTest::newRow("line of 1, handed on") << "line" << 1 << "hand on" << 0;
    QTest::newRow("polygon of 2, another tool") << "polygon" << 2 << "tool" << 0;
    QTest::newRow("polygon of 3, another tool") << "polygon" << 3 << "tool" << 3;
    QTest::newRow("freehand shape clicked") << "freehand shape" << 1 << "release" << 0;
    QTest::newRow("freehand line clicked") << "freehand line" << 1 << "release" << 0;
}

void TestGViewInput::halfDrawnShapesFinishOrGo()
{
    QFETCH(QString, kind);
    QFETCH(int, presses);
    QFETCH(QString, end);
    QFETCH(int, kept);
    Layer f;
    f.choose(kind);
    const QList<QPointF> points{{20, 20}, {120, 30}, {70, 110}};
    for (int i = 0; i < presses; ++i)
        f.click(points[i]);
    if (end == QLatin1String("hand on"))
        f.layer.finishDrawing();
    else if (end == QLatin1String("tool"))
        f.use(AnnotationTool::Edit);
    QVERIFY(!f.layer.currentNode());
    QCOMPARE(f.rows(), kept ? 1 : 0);
    if (kept) {
        QCOMPARE(f.polyline(0)->vertexCount(), kept);
        QVERIFY(!f.polyline(0)->isDrawing());
    }
    const QString xml = f.layer.gobjectModel()->toXml();
    QCOMPARE(xml.count(QStringLiteral("<vertex")), kept);
}

// A double click before a polygon has 3 vertices leaves it being drawn; a
// polygon of the document drawn further and left with too few vertices
// gets back those it had.
void TestGViewInput::shapeDrawnFurtherAndLeftGetsItsVertices()
{
    Layer f;
    f.choose(QStringLiteral("polygon"));
    f.click({20, 20});
    f.doubleClick({120, 30});
    QVERIFY(f.polyline(0)->isDrawing());
    QCOMPARE(f.polyline(0)->vertexCount(), 2);
    f.click({70, 110});
    f.doubleClick({70, 110});
    QVERIFY(!f.polyline(0)->isDrawing());

    QVERIFY(f.layer.loadGobjects(QStringLiteral(
        "<qom><gobject type=\"polygon\" name=\"cell\"><vertex index=\"0\" x=\"10\" y=\"10\"/>"
        "<vertex index=\"1\" x=\"60\" y=\"12\"/><vertex index=\"2\" x=\"30\" y=\"70\"/></gobject></qom>")));
    f.use(AnnotationTool::Edit);
    // A double click on it draws it further; two Deletes take two vertices.
    f.mouse(QEvent::MouseButtonDblClick, {60, 12}, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(f.polyline(0)->isDrawing());
    f.node(0)->setSelected(true);
    f.key(Qt::Key_Delete);
    f.key(Qt::Key_Delete);
    QCOMPARE(f.polyline(0)->vertexCount(), 1);
    f.layer.finishDrawing();
    QCOMPARE(f.rows(), 1);
    QCOMPARE(f.polyline(0)->vertexCount(), 3);
    QVERIFY(!f.polyline(0)->isDrawing());
}

void TestGViewInput::cursors()
{
    Layer f;
    QSignalSpy cursor(&f.layer, &gView::setViewCursor);
    f.choose(QStringLiteral("polygon"));
    f.press({10, 10});
    QCOMPARE(cursor.last()[0].toInt(), 2);
    f.release({10, 10});
    QCOMPARE(cursor.last()[0].toInt(), 0);
    f.choose(QStringLiteral("ellipse"));
    f.press({100, 100});
    QCOMPARE(cursor.last()[0].toInt(), 9);
    f.release({100, 100});
    QCOMPARE(cursor.last()[0].toInt(), 0);
}

QTEST_MAIN(TestGViewInput)
#include "tst_gview_input.moc"
