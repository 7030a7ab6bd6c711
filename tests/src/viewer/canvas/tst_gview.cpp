// The annotation layer itself: templates and edit schemas, the items it
// makes for each kind, painting order and painting area, loading gobject
// XML with the image's page axis, removing, selecting from the tree, hiding.
#include "gviewtestsupport.h"
#include "glabel.h"
#include "gpoint.h"
#include "gshapes.h"

#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "testsupport.h"

using gviewtest::Layer;

class TestGView : public QObject {
    Q_OBJECT
private slots:
    void editSchemaLists();
    void missingTemplatesFileKeepsModels();
    void addWithoutEditSchemaTellsTheUser();
    void viewsOfEveryKind_data();
    void viewsOfEveryKind();
    void paintsLowerZOverHigher();
    void paintsOnlyTheVisibleArea();
    void repaintFollowsChanges();
    void changesRepaintWhatTheyChange();
    void pointPicturesStayInTheirBudget_data();
    void pointPicturesStayInTheirBudget();
    void raiseAboveColliding();
    void loadGobjectsReplacesAndKeepsPages();
    void removeRows_data();
    void removeRows();
    void removingTheDrawnShapeForgetsIt();
    void treeSelection();
    void hideAndShowSelected();
    void measurementFollowsTreeSelection();
};

namespace {

QImage paintLayer(gView &layer, const QRegion &region, QSize size = {400, 300})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    layer.paint(&painter, region);
    return image;
}

// A gobject document of two filled rectangles overlapping at (60, 60).
const char *const kTwoRects = R"(<qom>
<gobject name="a" type="rectangle"><tag name="color" value="#ff0000"/><tag name="line_width" value="20"/>
  <vertex index="0" x="40" y="40"/><vertex index="1" x="80" y="80"/></gobject>
<gobject name="b" type="rectangle"><tag name="color" value="#0000ff"/><tag name="line_width" value="20"/>
  <vertex index="0" x="50" y="50"/><vertex index="1" x="90" y="90"/></gobject>
</qom>)";

// Two thin rectangles far apart.
const char *const kFarRects = R"(<qom>
<gobject name="a" type="rectangle"><tag name="color" value="#ff0000"/><tag name="line_width" value="2"/>
  <vertex index="0" x="40" y="40"/><vertex index="1" x="80" y="80"/></gobject>
<gobject name="b" type="rectangle"><tag name="color" value="#0000ff"/><tag name="line_width" value="2"/>
  <vertex index="0" x="300" y="200"/><vertex index="1" x="340" y="240"/></gobject>
</qom>)";

} // namespace

void TestGView::editSchemaLists()
{
    QWidget window;
    gView layer(&window);
    QVERIFY(layer.loadTemplates(gviewtest::shippedTemplates()));
    QSignalSpy spy(&layer, &gView::envUpdated);
    // No environment yet and none of that type: nothing to announce.
    layer.setEditSchema(QStringLiteral("no such schema"));
    QCOMPARE(spy.count(), 0);

    layer.setEditSchema(QStringLiteral("tracking"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy[0][0].toStringList(), QStringList({"polyline", "point"}));
    QCOMPARE(spy[0][2].toStringList(), QStringList({"Track", "Marker"}));
    // The schema lists templates by name and type; descriptions come with the other templates.
    QCOMPARE(spy[0][3].toStringList(), QStringList({"", ""}));
    QCOMPARE(spy[0][5].toStringList().first(), QStringLiteral("Outline of a region of interest"));
    // The other templates: every one but Track and Marker, in file order.
    const QStringList otherNames = spy[0][4].toStringList();
    QCOMPARE(otherNames.size(), layer.templateModel()->rowCount() - 2);
    QCOMPARE(otherNames.first(), QStringLiteral("Region"));
    QVERIFY(!otherNames.contains(QStringLiteral("Track")) && !otherNames.contains(QStringLiteral("Marker")));
    QVERIFY(otherNames.contains(QStringLiteral("Path")));
    QCOMPARE(spy[0][1].toStringList().size(), otherNames.size());
    QCOMPARE(spy[0][5].toStringList().size(), otherNames.size());

    // An unknown type keeps the environment and announces it again.
    layer.setEditSchema(QStringLiteral("no such schema"));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy[1][2].toStringList(), QStringList({"Track", "Marker"}));
}

void TestGView::missingTemplatesFileKeepsModels()
{
    Layer f;
    const int templates = f.layer.templateModel()->rowCount();
    QVERIFY(templates >= 12);
    QVERIFY(!f.layer.loadTemplates(QStringLiteral("/nonexistent/gobject_templates.tmpl")));
    QCOMPARE(f.layer.templateModel()->rowCount(), templates);
    QCOMPARE(f.layer.currentEnvironment()->gobject().type(), QStringLiteral("general"));
}

void TestGView::addWithoutEditSchemaTellsTheUser()
{
    QWidget window;
    gView layer(&window);
    layer.loadTemplates(gviewtest::shippedTemplates());
    QString shown;
    QTimer::singleShot(0, [&shown] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown = box->windowTitle() + QLatin1Char('|') + box->text();
        box->accept();
    });
    layer.onAddTemplate(QStringLiteral("ellipse"), QStringLiteral("Cell"));
    QCOMPARE(shown, QStringLiteral("Quillary|No edit schema is loaded"));
    QCOMPARE(layer.gobjectModel()->rowCount(), 0);
}

void TestGView::viewsOfEveryKind_data()
{
    QTest::addColumn<QString>("type");
    for (const GobjectKindTraits &t : gobjectkind::all())
        QTest::newRow(t.kind == GobjectKind::Group ? "group" : t.name) << QString::fromLatin1(t.name);
}

// A gobject of each kind added to the layer's model gets the item of its
// kind in the layer's scene; a group gets none.
void TestGView::viewsOfEveryKind()
{
    QFETCH(QString, type);
    Layer f;
    Gobject g;
    g.setType(type.isEmpty() ? QStringLiteral("cell") : type);
    TreeItem *node = f.model().addRow({}, g);
    QGraphicsItem *item = gView::itemOf(node);
    if (type.isEmpty()) {
        QVERIFY(!item && !node->view());
        return;
    }
    QVERIFY(item);
    QCOMPARE(item->scene(), f.layer.scene());
    QCOMPARE(itemInfo(item)->layer(), static_cast<GobjectLayer *>(&f.layer));
    QCOMPARE(itemInfo(item)->gobject().kind(), gobjectkind::fromName(type));
    QCOMPARE(&itemInfo(item)->gobject(), &node->gobject());
    if (auto *polyline = dynamic_cast<gPolyline *>(item))
        QCOMPARE(polyline->kindName(), type);
    // Not placed yet: not shown, not hit.
    QVERIFY(!item->isVisible());
    QCOMPARE(bool(dynamic_cast<gEllipse *>(item)), type == QLatin1String("ellipse") || type == QLatin1String("circle"));
    QCOMPARE(bool(dynamic_cast<gCircle *>(item)), type == QLatin1String("circle"));
    QCOMPARE(bool(dynamic_cast<gSquare *>(item)), type == QLatin1String("square"));
    QCOMPARE(bool(dynamic_cast<gPoint *>(item)), type == QLatin1String("point"));
    QCOMPARE(bool(dynamic_cast<gLabel *>(item)), type == QLatin1String("label"));
}

void TestGView::paintsLowerZOverHigher()
{
    Layer f;
    QVERIFY(f.layer.loadGobjects(QString::fromLatin1(kTwoRects)));
    f.item(0)->setZValue(1);
    f.item(1)->setZValue(2);
    // The outlines are 20 pixels wide and meet around (70, 70).
    const QImage image = paintLayer(f.layer, QRegion());
    QCOMPARE(QColor(image.pixel(80, 60)), QColor(255, 0, 0));
    f.item(0)->setZValue(3);
    QCoreApplication::processEvents();
    QCOMPARE(QColor(paintLayer(f.layer, QRegion()).pixel(80, 60)), QColor(0, 0, 255));
}

void TestGView::paintsOnlyTheVisibleArea()
{
    Layer f;
    QVERIFY(f.layer.loadGobjects(QString::fromLatin1(kFarRects)));
    // At zoom 1/2 the view's region (0, 0)-(50, 50) is image (0, 0)-(100, 100):
    // it holds the first rectangle only.
    f.manager.setZoom(-1);
    QImage image = paintLayer(f.layer, QRegion(0, 0, 51, 51));
    QCOMPARE(QColor(image.pixel(40, 60)), QColor(255, 0, 0));
    QCOMPARE(QColor(image.pixel(300, 220)), QColor(Qt::white));
    // The overview's empty region paints everything.
    image = paintLayer(f.layer, QRegion());
    QCOMPARE(QColor(image.pixel(300, 220)), QColor(0, 0, 255));
    // Lines keep their screen width: 2 screen pixels are 4 image pixels at 1/2.
    QCOMPARE(itemInfo(f.item(0))->scale(), 0.5);
    QCOMPARE(QColor(image.pixel(301, 220)), QColor(0, 0, 255));
    QCOMPARE(QColor(image.pixel(303, 220)), QColor(Qt::white));
}

void TestGView::repaintFollowsChanges()
{
    Layer f;
    f.choose(QStringLiteral("point"));
    f.click({100, 100});
    f.click({200, 100});
    QImage image(400, 300, QImage::Format_RGB32);
    auto paint = [&] {
        // What the event loop does before a repaint.
        QCoreApplication::processEvents();
        image.fill(Qt::white);
        QPainter painter(&image);
        f.layer.paint(&painter, QRegion(0, 0, 400, 300));
    };
    auto marked = [&](int x, int y) { return image.pixel(x, y) != qRgb(255, 255, 255); };
    paint();
    QVERIFY(marked(100, 100) && marked(200, 100));
    // Hidden through the tree's check box.
    f.model().setData(f.model().index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    paint();
    QVERIFY(!marked(100, 100) && marked(200, 100));
    // A dragged point is shown where it is at every step.
    f.use(AnnotationTool::Edit);
    f.press({200, 100});
    paint();
    for (const QPoint p : {QPoint(220, 130), QPoint(240, 150)}) {
        f.move(p, Qt::LeftButton);
        paint();
        QVERIFY(marked(p.x(), p.y()));
        QVERIFY(!marked(200, 100));
    }
    f.release({240, 150});
    paint();
    QVERIFY(marked(240, 150) && !marked(220, 130));
    // A new shape while others stay.
    f.choose(QStringLiteral("freehand line"));
    f.press({50, 250});
    paint();
    for (int x = 60; x <= 150; x += 10) {
        f.move(QPointF(x, 250), Qt::LeftButton);
        paint();
        QVERIFY(marked(x - 5, 250));
    }
    f.release({150, 250});
    paint();
    QVERIFY(marked(145, 250) && marked(240, 150));
}

// After a change the layer paints anew only where gobjects changed: every
// step (selecting a point, a shape whose frame lies outside its bounds, a
// rectangle with its handles, dragging, hiding, a band, a validity mark)
// gives the picture a whole repaint gives. Before, every press repainted
// all the gobjects, twice (the view and the overview): with a million
// points a click took seconds.
void TestGView::changesRepaintWhatTheyChange()
{
    Layer f;
    QList<Gobject> gobjects;
    for (int i = 0; i < 300; ++i) {
        Gobject g(GobjectKind::Point);
        g.setPosition({10 + (i * 37) % 380 + (i % 7) / 7.0, 10.0 + (i * 53) % 280});
        gobjects.append(g);
    }
    Gobject ellipse(GobjectKind::Ellipse);
    ellipse.setEllipse({120, 120}, 40, 25);
    ellipse.lineWidth = 4;
    ellipse.colour = Qt::blue;
    Gobject rectangle(GobjectKind::Rectangle);
    rectangle.setCorners({250, 60}, {330, 140});
    rectangle.lineWidth = 3;
    gobjects << ellipse << rectangle;
    QVERIFY(f.layer.loadGobjects(gobjectxml::write(gobjects, {})));
    auto paint = [&f] {
        QCoreApplication::processEvents();
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        f.layer.paint(&painter, QRegion(0, 0, 400, 300));
        return image;
    };
    // Painted anew where changed, against painted whole (the projection
    // set as it is: a change of it paints everything).
    auto same = [&](const char *step) {
        const QImage changed = paint();
        f.layer.setProjectGraphicsToAllPages(false);
        const QImage whole = paint();
        if (changed != whole) {
            changed.save(testsupport::outPath(QStringLiteral("repaint-%1-changed.png").arg(QLatin1String(step))));
            whole.save(testsupport::outPath(QStringLiteral("repaint-%1-whole.png").arg(QLatin1String(step))));
        }
        return changed == whole;
    };
    paint();
    f.use(AnnotationTool::Edit);
    const QPointF first = gobjects.first().position();
    f.click(first);
    QVERIFY(same("point"));
    f.click({120, 96});
    QVERIFY(same("ellipse"));
    f.click({250, 100});
    QVERIFY(same("rectangle"));
    f.click(first);
    f.press(first);
    for (int i = 1; i <= 4; ++i) {
        f.move(first + QPointF(6 * i, 5 * i), Qt::LeftButton);
        QVERIFY(same("drag"));
    }
    f.release(first + QPointF(24, 20));
    QVERIFY(same("dropped"));
    f.model().setData(f.model().index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
    QVERIFY(same("hidden"));
    f.press({2, 2});
    f.move({200, 180}, Qt::LeftButton);
    f.release({200, 180});
    QVERIFY(!f.model().selectedItems().isEmpty());
    QVERIFY(same("band"));
    f.use(AnnotationTool::SetCorrect);
    f.click(first + QPointF(24, 20));
    f.node(0)->editGobject().setTag(QStringLiteral("validity"), QStringLiteral("correct"));
    f.node(0)->changed();
    QVERIFY(same("validity"));
}

// Points are copied from pictures of points alike, one per style and
// sixteenth of a pixel: wide points and points on many fractions of a pixel
// keep those pictures within the layer's 32 MiB, and every point is still
// drawn. 40 points of line width 500 took 2.4 GB, and a width of INT_MAX
// overflowed an int.
void TestGView::pointPicturesStayInTheirBudget_data()
{
    QTest::addColumn<int>("lineWidth");
    QTest::addColumn<int>("points");
    QTest::newRow("500 wide on 40 fractions") << 500 << 40;
    QTest::newRow("30 wide on 256 fractions") << 30 << 256;
    QTest::newRow("3 wide on 4,000 places") << 3 << 4000;
    QTest::newRow("INT_MAX wide") << 2147483647 << 2;
}

void TestGView::pointPicturesStayInTheirBudget()
{
    QFETCH(int, lineWidth);
    QFETCH(int, points);
    Layer f;
    QList<Gobject> gobjects;
    for (int i = 0; i < points; ++i) {
        Gobject g(GobjectKind::Point);
        g.colour = QColor(255, 0, 0);
        g.lineWidth = lineWidth;
        // Each on a sixteenth of a pixel of its own, then anywhere.
        g.setPosition({20 + (i % 16) / 16.0 + 40 * (i / 256 % 9), 20 + (i / 16 % 16) / 16.0 + 30 * (i / 2304)});
        gobjects.append(g);
    }
    QVERIFY(f.layer.loadGobjects(gobjectxml::write(gobjects, {})));
    const QImage image = paintLayer(f.layer, QRegion());
    QVERIFY2(f.layer.markPictureBytes() <= qint64(32) << 20, qPrintable(QString::number(f.layer.markPictureBytes())));
    if (lineWidth <= 30) {
        QVERIFY(f.layer.markPictureBytes() > 0);
        // The last point's ring, drawn as the first one's.
        const QPointF last = gobjects.last().position();
        const QColor ring = image.pixel(last.toPoint() + QPoint(0, int(2.5 * lineWidth + 1)));
        QVERIFY2(ring.red() > 200 && ring.green() < 100, qPrintable(ring.name()));
    }
    if (lineWidth == 500) {
        // Drawn directly: its ring of 500 pixels crosses the picture.
        QCOMPARE(f.layer.markPictureBytes(), 0);
        QCOMPARE(QColor(image.pixel(399, 299)), QColor(255, 0, 0));
    }
    // Painted again from what is kept.
    QCOMPARE(paintLayer(f.layer, QRegion()), image);
}

void TestGView::raiseAboveColliding()
{
    Layer f;
    f.choose(QStringLiteral("rectangle"));
    f.click({100, 100});
    QCOMPARE(f.item(0)->zValue(), 1.0);
    f.click({103, 100});
    QCOMPARE(f.item(1)->zValue(), 2.0);
    f.click({300, 200});
    QCOMPARE(f.item(2)->zValue(), 1.0);
}

void TestGView::loadGobjectsReplacesAndKeepsPages()
{
    Layer f({400, 300}, 5);
    f.layer.onPageChanged(3);
    QVERIFY(f.layer.loadGobjects(QString::fromLatin1(kTwoRects)));
    QCOMPARE(f.rows(), 2);
    // The page shown stays the page new gobjects go on.
    QCOMPARE(f.layer.currentPage(), 3);
    QCOMPARE(f.model().currentPage(), 3);
    QCOMPARE(f.layer.scene()->items().size(), 2);
    // A stack of depth planes writes vertex pages as z.
    QCOMPARE(f.model().pageAxis(), (PageAxis{true, false}));
    const QString polyline = QStringLiteral(
        "<qom><gobject type=\"polyline\"><vertex index=\"0\" x=\"1\" y=\"2\" z=\"2\" p=\"2\"/>"
        "<vertex index=\"1\" x=\"5\" y=\"6\" z=\"3\" p=\"3\"/></gobject></qom>");
    QVERIFY(f.layer.loadGobjects(polyline));
    QCOMPARE(f.rows(), 1);
    QCOMPARE(f.layer.scene()->items().size(), 1);
    QCOMPARE(f.polyline(0)->vertexAt(1).page, 3);
    const QString xml = f.model().toXml();
    QVERIFY2(xml.contains(QStringLiteral("z=\"3\"")) && xml.contains(QStringLiteral("p=\"3\"")), qPrintable(xml));

    QVERIFY(!f.layer.loadGobjects(QStringLiteral("<qom><gobject")));
    QCOMPARE(f.rows(), 0);
    QVERIFY(f.layer.scene()->items().isEmpty());
    // A field never filled is no refusal.
    QVERIFY(f.layer.loadGobjects(QString()));
}

void TestGView::removeRows_data()
{
    QTest::addColumn<QList<int>>("order");
    QTest::newRow("last row first, as the panel sends") << QList<int>{3, 1};
    QTest::newRow("first row first") << QList<int>{1, 3};
}

void TestGView::removeRows()
{
    QFETCH(QList<int>, order);
    Layer f;
    f.choose(QStringLiteral("ellipse"));
    for (int i = 0; i < 5; ++i)
        f.click({40.0 + 50 * i, 100});
    QList<QGraphicsItem *> kept = {f.item(0), f.item(2), f.item(4)};
    QModelIndexList indexes;
    for (int row : order)
        indexes << f.model().index(row, 0);
    f.layer.onRemoveTemplate(indexes);
    QCOMPARE(f.rows(), 3);
    for (int r = 0; r < 3; ++r)
        QCOMPARE(f.item(r), kept[r]);
    QCOMPARE(f.layer.scene()->items().size(), 3);
}

void TestGView::removingTheDrawnShapeForgetsIt()
{
    Layer f;
    f.choose(QStringLiteral("polygon"));
    f.click({10, 10});
    f.click({50, 10});
    QCOMPARE(f.layer.currentItem(), f.item(0));
    f.layer.onRemoveTemplate({f.model().index(0, 0)});
    QCOMPARE(f.layer.currentItem(), nullptr);
    QCOMPARE(f.rows(), 0);
    // The next press starts a new polygon.
    f.click({100, 100});
    QCOMPARE(f.rows(), 1);
    QCOMPARE(f.polyline(0)->vertexCount(), 1);
}

void TestGView::treeSelection()
{
    Layer f;
    f.choose(QStringLiteral("ellipse"));
    f.click({50, 50});
    f.use(AnnotationTool::Edit);
    // A gobject made from a template in the tree, never placed.
    f.layer.onAddTemplate(QStringLiteral("ellipse"), QStringLiteral("Cell"));
    f.layer.onAddTemplate(QStringLiteral("polygon"), QStringLiteral("Region"));
    f.layer.onAddTemplate(QStringLiteral("label"), QStringLiteral("Note"));

    f.selectRow(1);
    QCOMPARE(f.layer.currentItem(), f.item(1));
    QVERIFY(f.layer.isDrawing());
    // Not placed yet, it is not shown, so neither hit nor selected.
    QVERIFY(!f.item(1)->isVisible() && !f.item(0)->isSelected());
    f.click({200, 150});
    const auto *ellipse = static_cast<QGraphicsEllipseItem *>(f.item(1));
    QCOMPARE(ellipse->pos(), QPointF(200, 150));
    QCOMPARE(ellipse->rect(), QRectF(-2.5, -2.5, 5, 5));

    // A label not placed yet is placed by the next press too.
    f.selectRow(3);
    QCOMPARE(f.layer.currentItem(), f.item(3));
    f.click({300, 100});
    QCOMPARE(f.item(3)->pos(), QPointF(300, 100));

    // A polyline without vertices starts drawing; with vertices it ends.
    f.selectRow(2);
    QVERIFY(f.polyline(2)->isDrawing());
    QCOMPARE(f.layer.currentKind(), QStringLiteral("polygon"));
    f.click({10, 10});
    f.click({60, 10});
    f.click({35, 50});
    QCOMPARE(f.polyline(2)->vertexCount(), 3);
    f.selectRow(2);
    QVERIFY(!f.polyline(2)->isDrawing());
    QVERIFY(f.item(2)->isSelected() && !f.item(1)->isSelected());
}

void TestGView::hideAndShowSelected()
{
    Layer f;
    f.choose(QStringLiteral("circle"));
    f.click({50, 50});
    f.click({150, 50});
    f.item(1)->setSelected(true);
    QSignalSpy changed(&f.model(), &QAbstractItemModel::dataChanged);
    f.layer.onHideSelAction();
    QVERIFY(f.item(0)->isVisible() && !f.item(1)->isVisible());
    QVERIFY(!f.node(1)->isVisible());
    // The tree's check box follows.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(f.model().data(f.model().index(1, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // The context menu's first action hides too.
    f.item(0)->setSelected(true);
    f.layer.contextMenu()->actions().first()->trigger();
    QVERIFY(!f.item(0)->isVisible());
    QCOMPARE(f.layer.contextMenu()->actions().size(), 3);
    QCOMPARE(f.layer.contextMenu()->actions()[2]->text(), QStringLiteral("Property"));
}

void TestGView::measurementFollowsTreeSelection()
{
    Layer f;
    QCOMPARE(f.layer.measurementText(0.5, 0.5), QString());
    f.choose(QStringLiteral("ellipse"));
    f.click({50, 60});
    f.choose(QStringLiteral("label"));
    f.click({150, 60});
    f.selectRow(0);
    QCOMPARE(f.layer.measurementText(0.5, 0.25),
             QStringLiteral("Major axis: 5.00px 2.5000um  Minor axis: 5.00px 1.2500um  "
                            "Center: [50.00x60.00]px [25.0000x15.0000]um"));
    f.selectRow(1);
    QCOMPARE(f.layer.measurementText(0.5, 0.25), QString());
}

QTEST_MAIN(TestGView)
#include "tst_gview.moc"
