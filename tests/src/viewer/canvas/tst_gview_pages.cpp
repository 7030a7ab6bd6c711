// On a stack the view works on the page it shows: a gobject of another
// page, drawn there or read from a document, is not hit, selected, moved,
// marked or deleted by whatever is done at its place or to a selection
// that holds it (the whole tree is selected after a load). Choosing it in
// the tree shows its page instead.
#include "gviewtestsupport.h"

#include <QSignalSpy>
#include <QTest>

using gviewtest::Layer;

namespace {

// A point on page 0 where the presses go on page 1, and a point of page 1.
const QPointF kHidden(150.5, 100.5);
const QPointF kShown(60, 60);

QString pointsDocument()
{
    return QStringLiteral("<qom><gobject type=\"point\" name=\"off\"><vertex x=\"150.5\" y=\"100.5\" z=\"0\" p=\"0\"/>"
                          "</gobject><gobject type=\"point\" name=\"on\"><vertex x=\"60\" y=\"60\" z=\"1\" p=\"1\"/>"
                          "</gobject></qom>");
}

// The two points, row 0 on page 0 and row 1 on page 1, with page 1 shown:
// put down with the template ("drawn") or read from a document ("read").
void makePoints(Layer &f, const QString &source)
{
    if (source == QLatin1String("read")) {
        QVERIFY(f.layer.loadGobjects(pointsDocument()));
    } else {
        f.choose(QStringLiteral("point"));
        f.click(kHidden);
        f.layer.onPageChanged(1);
        f.click(kShown);
    }
    f.layer.onPageChanged(1);
    QCOMPARE(f.rows(), 2);
    QCOMPARE(f.gobject(0).page, 0);
    QCOMPARE(f.gobject(1).page, 1);
}

void selectAll(Layer &f)
{
    f.layer.onSelectionChanged({f.model().index(0, 0), f.model().index(1, 0)});
    QVERIFY(f.node(0)->isSelected() && f.node(1)->isSelected());
}

} // namespace

class TestGViewPages : public QObject {
    Q_OBJECT
private slots:
    void offPageGobjectsStayAsTheyAre_data();
    void offPageGobjectsStayAsTheyAre();
    void polylineIsHitWhereItShows();
    void choosingShowsTheGobjectsPage();
};

void TestGViewPages::offPageGobjectsStayAsTheyAre_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("road");
    for (const char *source : {"drawn", "read"})
        for (const char *road : {"drag at its place", "shift-click at its place", "band over it",
                                 "drag another after select all", "mark another after select all",
                                 "delete after select all"})
            QTest::addRow("%s, %s", source, road) << QString::fromLatin1(source) << QString::fromLatin1(road);
}

void TestGViewPages::offPageGobjectsStayAsTheyAre()
{
    QFETCH(QString, source);
    QFETCH(QString, road);
    Layer f({400, 300}, 3);
    makePoints(f, source);
    if (QTest::currentTestFailed())
        return;
    f.use(AnnotationTool::Edit);
    const Gobject before = f.gobject(0);
    QSignalSpy selections(&f.layer, &gView::selectionUpdated);
    QSignalSpy removals(&f.layer, &gView::removeSelected);
    // What the tools panel would mark: the selection at the release.
    QList<TreeItem *> marked;
    connect(&f.layer, &gView::mouseReleaseOnTool, this, [&](AnnotationTool tool) {
        if (tool == AnnotationTool::SetCorrect)
            marked = f.model().selectedItems();
    });

    QVERIFY(!f.layer.hitTest(kHidden));
    QCOMPARE(f.layer.hitTest(kShown), f.node(1));
    if (road == QLatin1String("drag at its place")) {
        f.drag(kHidden, kHidden + QPointF(20, 10));
    } else if (road == QLatin1String("shift-click at its place")) {
        f.click(kHidden, Qt::LeftButton, Qt::ShiftModifier);
    } else if (road == QLatin1String("band over it")) {
        f.drag(kHidden - QPointF(30, 30), kHidden + QPointF(30, 30));
    } else if (road == QLatin1String("drag another after select all")) {
        selectAll(f);
        f.drag(kShown, kShown + QPointF(20, 10));
        QCOMPARE(f.gobject(1).position(), kShown + QPointF(20, 10));
    } else if (road == QLatin1String("mark another after select all")) {
        selectAll(f);
        f.use(AnnotationTool::SetCorrect);
        f.click(kShown);
        QCOMPARE(marked, QList<TreeItem *>{f.node(1)});
    } else if (road == QLatin1String("delete after select all")) {
        selectAll(f);
        f.key(Qt::Key_Delete);
        QCOMPARE(removals.count(), 1);
        QVERIFY(!selections.isEmpty());
        QCOMPARE(selections.last().at(0).value<QModelIndexList>(), QModelIndexList{f.model().index(1, 0)});
    }

    QCOMPARE(f.rows(), 2);
    QCOMPARE(f.gobject(0).vertices, before.vertices);
    QVERIFY(!f.gobject(0).hasTag(QStringLiteral("validity")));
    QVERIFY(!f.node(0)->isSelected());
    for (const QList<QVariant> &reported : std::as_const(selections))
        QVERIFY(!reported.at(0).value<QModelIndexList>().contains(f.model().index(0, 0)));
    // Back on its page it is there to be moved.
    f.layer.onPageChanged(0);
    f.use(AnnotationTool::Edit);
    QCOMPARE(f.layer.hitTest(kHidden), f.node(0));
    f.drag(kHidden, kHidden + QPointF(20, 10));
    QCOMPARE(f.gobject(0).position(), kHidden + QPointF(20, 10));
}

// A path through pages 2, 1 and 0, its vertices shown on their own pages
// only: on page 1 the segments to the other pages' vertices are not drawn
// and not hit, and the vertex of page 0 under the one of page 1, though
// later in the path, is not the one dragged.
void TestGViewPages::polylineIsHitWhereItShows()
{
    Layer f({400, 300}, 3);
    QVERIFY(f.layer.loadGobjects(QStringLiteral(
        "<qom><gobject type=\"polyline\" name=\"path\"><tag name=\"show_prev_points\" value=\"false\"/>"
        "<vertex index=\"0\" x=\"300\" y=\"100\" z=\"2\" p=\"2\"/><vertex index=\"1\" x=\"101\" y=\"101\" z=\"1\" p=\"1\"/>"
        "<vertex index=\"2\" x=\"100\" y=\"100\" z=\"0\" p=\"0\"/></gobject></qom>")));
    f.layer.onPageChanged(1);
    f.use(AnnotationTool::Edit);
    QCOMPARE(f.layer.hitTest({101, 101}), f.node(0));
    QVERIFY(!f.layer.hitTest({200, 100.5}));
    f.drag({101, 101}, {121, 131});
    const QList<GobjectPoint> &v = f.gobject(0).vertices;
    QCOMPARE(QPointF(v[1].x, v[1].y), QPointF(121, 131));
    QCOMPARE(QPointF(v[2].x, v[2].y), QPointF(100, 100));
    f.layer.onPageChanged(0);
    QVERIFY(!f.layer.hitTest({121, 131}));
    QCOMPARE(f.layer.hitTest({100, 100}), f.node(0));
}

void TestGViewPages::choosingShowsTheGobjectsPage()
{
    Layer f({400, 300}, 3);
    makePoints(f, QStringLiteral("read"));
    if (QTest::currentTestFailed())
        return;
    f.layer.onPageChanged(2);
    QSignalSpy moved(&f.layer, &gView::movePage);
    f.layer.onGobjectChosen(f.model().index(0, 0));
    QVERIFY(moved.wait(1000));
    QCOMPARE(moved.takeFirst().at(0).toInt(), 0);
    // One drawn on the page shown, or hidden: the page stays.
    f.layer.onPageChanged(1);
    f.layer.onGobjectChosen(f.model().index(1, 0));
    f.node(0)->setVisible(false);
    f.layer.onGobjectChosen(f.model().index(0, 0));
    QTest::qWait(50);
    QCOMPARE(moved.count(), 0);
}

QTEST_MAIN(TestGViewPages)
#include "tst_gview_pages.moc"
